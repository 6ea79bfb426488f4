// Fuzz target: a lab file's bytes through the reader (content and limits), the window's preview
// (lines and header fields) and the import into impdat on a database in memory, in the C and
// German number formats.
#include "core/errors.h"
#include "data/csvreader.h"
#include "data/impdatloader.h"
#include "db/datamodule.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QSqlRecord>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace tarno;

namespace {

const QString csvName = QStringLiteral("lab.csv");

/// impdat's columns and its rows in order, each row as "v1|v2|..." with null as "null".
struct Impdat
{
    QStringList columns;
    QStringList rows;
    bool operator==(const Impdat&) const = default;
};

// impdat as the last import left it: what a refused import must leave.
Impdat kept = {{"x", "y"}, {"7|8"}};

/// A broken rule is a finding: abort, so that libFuzzer keeps the input.
void require(bool holds, const char* rule)
{
    if (!holds) {
        std::fprintf(stderr, "fuzz_csvimport: %s\n", rule);
        std::abort();
    }
}

Impdat impdat()
{
    QSqlQuery q = DataModule1->query(QStringLiteral("select * from impdat order by rowid"));
    // Qt's record drops double quotes from names: the columns as the table has them.
    Impdat table{ImpdatColumns::current(*DataModule1), {}};
    const int columns = q.record().count();
    while (q.next()) {
        QStringList values;
        for (int i = 0; i < columns; ++i)
            values << (q.isNull(i) ? QStringLiteral("null") : q.value(i).toString());
        table.rows << values.join(QLatin1Char('|'));
    }
    return table;
}

/// impdat before the first import.
void makeFirstImpdat()
{
    TDataModule1::Transaction transaction(*DataModule1);
    DataModule1->exec(QStringLiteral("drop table if exists impdat"));
    DataModule1->exec(ImpdatColumns::createStatement(kept.columns));
    DataModule1->exec(QStringLiteral("insert into impdat values (7, 8)"));
    transaction.commit();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The SQLite driver is a plugin, which Qt loads through the application object. Its own
    // arguments, so that Qt takes none of libFuzzer's.
    static int argc = 1;
    static char name[] = "fuzz_csvimport";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    // The loader reads and writes impdat alone, so an experiment's other tables add nothing
    // here; in memory, the disk is not the measure of the runs, and a transaction still rolls
    // a refused import back.
    DataModule1 = new TDataModule1;
    DataModule1->setDatabaseFile(QStringLiteral(":memory:"));
    makeFirstImpdat();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The file's bytes as CsvReader::readFile reads them, from memory: a file written for
    // every input would make the disk, not the code, the measure of the runs.
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer file(&bytes);
    file.open(QIODevice::ReadOnly);
    QByteArray read;
    try {
        read = CsvReader::readDevice(file, csvName);
    } catch (const Error&) {
        return 0;
    }
    // The import window's preview and column list.
    const QStringList lines = CsvReader::lines(read);
    if (!lines.isEmpty())
        ImpdatColumns::merge({}, CsvReader::headerFields(lines.first()));

    static const QLocale german(QLocale::German, QLocale::Germany);
    const QLocale& locale = size % 2 ? QLocale::c() : german;
    try {
        const ImpdatLoader::FileImport done =
            ImpdatLoader(*DataModule1, locale).importText(read, csvName);
        require(done.rows > 0, "a file without data lines was imported");
        const Impdat now = impdat();
        require(now.columns == done.columns, "impdat's columns are not the ones reported");
        require(now.rows.size() == done.rows, "impdat's rows are not the ones reported");
        // The next input starts from this impdat: no table is made again for every input.
        kept = now;
    } catch (const Error&) {
        // DbError too: a limit of SQLite's the loader does not check refuses a file as well.
        require(impdat() == kept, "a refused import changed impdat");
    }
    return 0;
}
