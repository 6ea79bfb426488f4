// Fuzz target: a lab file's bytes through the window's preview (lines and header fields) and
// the import into impdat on a scratch experiment database, in the C and German number formats.
#include "core/errors.h"
#include "data/csvreader.h"
#include "data/impdatloader.h"
#include "db/datamodule.h"
#include "db/experimentdatabase.h"

#include <QCoreApplication>
#include <QFile>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace tarno;

namespace {

QTemporaryDir* scratch = nullptr;
QString csvPath;
const QStringList keptColumns = {"x", "y"};
const QStringList keptRows = {"7|8"};

/// A broken rule is a finding: abort, so that libFuzzer keeps the input.
void require(bool holds, const char* rule)
{
    if (!holds) {
        std::fprintf(stderr, "fuzz_csvimport: %s\n", rule);
        std::abort();
    }
}

QStringList impdatRows()
{
    QSqlQuery q = DataModule1->query(QStringLiteral("select * from impdat order by rowid"));
    QStringList rows;
    while (q.next()) {
        QStringList values;
        for (int i = 0; i < q.record().count(); ++i)
            values << (q.isNull(i) ? QStringLiteral("null") : q.value(i).toString());
        rows << values.join(QLatin1Char('|'));
    }
    return rows;
}

/// impdat as every run starts from: what a refused import must leave.
void keepKnownImpdat()
{
    TDataModule1::Transaction transaction(*DataModule1);
    DataModule1->exec(QStringLiteral("drop table if exists impdat"));
    DataModule1->exec(ImpdatColumns::createStatement(keptColumns));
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
    scratch = new QTemporaryDir;
    const QString database = scratch->filePath(QStringLiteral("exp.sqlite"));
    QString why;
    if (!createExperimentDatabase(database, &why))
        qFatal("cannot create the scratch database: %s", qPrintable(why));
    DataModule1 = new TDataModule1;
    DataModule1->setDatabaseFile(database);
    csvPath = scratch->filePath(QStringLiteral("lab.csv"));
    // A scratch file: waiting for the disk at every commit would only slow the runs down.
    DataModule1->exec(QStringLiteral("pragma synchronous = off"));
    keepKnownImpdat();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        QFile file(csvPath);
        require(file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                    file.write(bytes) == bytes.size(),
                "cannot write the scratch file");
    }
    // The import window's preview and column list.
    try {
        const QStringList lines = CsvReader::lines(CsvReader::readFile(csvPath));
        if (!lines.isEmpty())
            ImpdatColumns::merge({}, CsvReader::headerFields(lines.first()));
    } catch (const Error&) {
    }

    const QLocale locale = size % 2 ? QLocale::c() : QLocale(QLocale::German, QLocale::Germany);
    try {
        const ImpdatLoader::FileImport done =
            ImpdatLoader(*DataModule1, locale).importFile(csvPath);
        require(done.rows > 0, "a file without data lines was imported");
        require(ImpdatColumns::current(*DataModule1) == done.columns,
                "impdat's columns are not the ones reported");
        require(impdatRows().size() == done.rows, "impdat's rows are not the ones reported");
        keepKnownImpdat();
    } catch (const Error&) {
        // DbError too: SQLite's own limits (2000 columns) refuse a file as well.
        require(ImpdatColumns::current(*DataModule1) == keptColumns,
                "a refused import changed impdat's columns");
        require(impdatRows() == keptRows, "a refused import changed impdat's rows");
    }
    return 0;
}
