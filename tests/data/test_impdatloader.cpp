// ImpdatColumns and ImpdatLoader: the column list, the creation statement and loading small
// lab files into impdat on a fresh experiment database.
#include "core/errors.h"
#include "data/csvreader.h"
#include "data/impdatloader.h"
#include "db/datamodule.h"
#include "testutil.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tarno;

namespace {

/// Feeds a named pipe once from a thread, as "cat lab.csv > pipe" does in a shell. A reader
/// that opened the pipe a second time would wait for a writer for ever: when the reader has
/// not finished after a while, the thread opens the pipe once more, so that such a reader
/// meets an empty pipe and the test fails instead of hanging, and says that it had to.
class PipeFeeder
{
public:
    // The pipe must already exist, since the thread starts here and opens it at once; without it
    // that open fails and the thread ends. The bytes are captured by value, so the thread does not
    // depend on the caller's array.
    PipeFeeder(const QString& path, const QByteArray& bytes)
        : m_path(QFile::encodeName(path)), m_thread([this, bytes] { feed(bytes); })
    {
    }
    // A std::thread destroyed while still joinable ends the program, so an early return from a
    // test must pass through finish() as well.
    ~PipeFeeder() { finish(); }
    /// Tells the thread that the reader has finished and waits for it; true when the reader
    /// had opened the pipe again and was let go.
    bool finish()
    {
        // Not joinable after the first call, so that the destructor's call after an explicit
        // finish() skips this block and just returns the stored answer.
        if (m_thread.joinable()) {
            {
                // Set under the mutex: otherwise the thread could check the flag, miss the
                // notification before it sleeps, and wait out its full time.
                std::lock_guard lock(m_mutex);
                m_finished = true;
            }
            m_changed.notify_all();
            // A reader that never came: open the pipe's other end, so that the thread's own
            // open returns.
            const int unblock = ::open(m_path.constData(), O_RDONLY | O_NONBLOCK);
            // The read end opened above stays open until the thread has ended. Closing it earlier
            // could leave the thread writing to a pipe without a reader, which raises SIGPIPE.
            m_thread.join();
            if (unblock >= 0)
                ::close(unblock);
        }
        return m_reopened;
    }

private:
    // Runs in the thread: waits in open until a reader comes, writes the bytes, closes to give the
    // reader its end of file, then waits for finish() or the time limit.
    void feed(const QByteArray& bytes)
    {
        // The bytes fit into the pipe's buffer, so that writing never waits for the reader.
        const int fd = ::open(m_path.constData(), O_WRONLY);
        if (fd < 0)
            return;
        // write may take fewer bytes than it is offered, so the loop goes on from the count
        // already written.
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n <= 0)
                break;
            done += n;
        }
        ::close(fd);
        std::unique_lock lock(m_mutex);
        // The predicate is tested before the first sleep, so a finish() that came earlier is seen
        // too. The result is false only when 20 seconds have passed with the flag still unset.
        if (m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_finished; }))
            return;
        // With O_NONBLOCK, opening a named pipe for writing fails when no reader has it open or is
        // waiting to open it. A successful open is thus the evidence for m_reopened, and closing
        // it again hands the waiting reader an end of file.
        const int again = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK);
        if (again >= 0) {
            m_reopened = true;
            ::close(again);
        }
    }

    QByteArray m_path;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_finished = false;
    // Written by the thread and read in finish() only after the join, which makes the thread's
    // write visible without the lock.
    bool m_reopened = false;
    // Declared last on purpose: members are initialised in this order, and the thread uses the
    // path, the mutex, the condition and the flags as soon as it starts.
    std::thread m_thread;
};

} // namespace

// QtTest runs each slot once for every row that the slot of the same name with "_data" adds, with
// init() before and cleanup() after each run. Rows therefore cannot affect one another. Tests of
// refusal first import a small table and afterwards check that its columns and rows are still
// there.
class TestImpdatLoader : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void columnEntries_data();
    void columnEntries();
    void headerBecomesColumnName_data();
    void headerBecomesColumnName();
    void load_data();
    void load();
    void sameName_data();
    void sameName();
    void mergeHeaders_data();
    void mergeHeaders();
    void refusedImportKeepsImpdat_data();
    void refusedImportKeepsImpdat();
    void damagedFileRefused_data();
    void damagedFileRefused();
    void fullDiskKeepsImpdat();
    void failedLoadKeepsEarlierRows();
    void importFileWithItsOwnColumns();
    void readOnceFromPipes_data();
    void readOnceFromPipes();
    void columnLimit_data();
    void columnLimit();
    void sqliteHasTheColumnLimit();
    void columnNamesFindAsLookup_data();
    void columnNamesFindAsLookup();

private:
    QString writeCsv(const QByteArray& bytes);
    QStringList rows();
    // The table name goes into the statement as it is, unquoted, so pass plain names only.
    int count(const QString& table);
    // Owned here: made in init() and deleted in cleanup(), so it is valid only while a test runs.
    test::ScratchDatabase* m_db = nullptr;
};

void TestImpdatLoader::init()
{
    m_db = new test::ScratchDatabase;
}

void TestImpdatLoader::cleanup()
{
    delete m_db;
}

// Each call writes to the same path, so an earlier returned path then names the newer content. The
// file name matters: expected messages such as "the header of lab.csv has no field" contain it.
QString TestImpdatLoader::writeCsv(const QByteArray& bytes)
{
    const QString path = m_db->filePath("lab.csv");
    test::writeFile(path, bytes);
    return path;
}

// impdat's rows in order, each as "v1|v2|...", null written as "null".
QStringList TestImpdatLoader::rows()
{
    // Selecting every column in table order lets the comparison check the order of columns too,
    // and ordering by rowid gives the rows as they were appended.
    return test::queryRows(QStringLiteral("select * from impdat order by rowid"));
}

int TestImpdatLoader::count(const QString& table)
{
    return test::count("select count(*) from " + table);
}

void TestImpdatLoader::columnEntries_data()
{
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("header");
    // The index selected counts from 0 with -1 for no selection, and the entry shows it plus one:
    // -1 gives "0: " and 2 gives "3: ".
    QTest::newRow("nothing selected") << -1 << "time_d"
                                      << "0: time_d"
                                      << "time_d";
    QTest::newRow("third selected") << 2 << "soil A"
                                    << "3: soil A"
                                    << "soil A";
    // entryText keeps the text as typed, so three blanks follow the colon: its own and the two
    // typed. Trimming happens only in headerOf.
    QTest::newRow("blanks trimmed from the header") << 0 << "  a b "
                                                    << "1:   a b "
                                                    << "a b";
    // Only the first colon ends the number; one inside the header must survive the way back.
    QTest::newRow("a colon in the header") << 4 << "ratio C:N"
                                           << "5: ratio C:N"
                                           << "ratio C:N";
}

void TestImpdatLoader::columnEntries()
{
    QFETCH(int, selected);
    QFETCH(QString, typed);
    QFETCH(QString, entry);
    QFETCH(QString, header);
    QCOMPARE(ImpdatColumns::entryText(selected, typed), entry);
    QCOMPARE(ImpdatColumns::headerOf(entry), header);
}

void TestImpdatLoader::headerBecomesColumnName_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("identifier");
    QTest::newRow("plain") << "time_d"
                           << "\"time_d\"";
    QTest::newRow("blank inside") << "soil A"
                                  << "\"soil A\"";
    QTest::newRow("double quote") << "soil \"A\""
                                  << "\"soil \"\"A\"\"\"";
    // Unless the inner quote is doubled, the name would end after the a and the rest would run as
    // a statement. The count of master_treatments at the end of the test shows that the table is
    // still there.
    QTest::newRow("statement in a header") << "a\"; drop table master_treatments; --"
                                           << "\"a\"\"; drop table master_treatments; --\"";
    QTest::newRow("SQL keyword") << "select"
                                 << "\"select\"";
}

// Checks the quoting twice: as text, and by creating a real table with the header and reading its
// name back.
void TestImpdatLoader::headerBecomesColumnName()
{
    QFETCH(QString, header);
    QFETCH(QString, identifier);
    QCOMPARE(ImpdatColumns::quotedIdentifier(header), identifier);
    ImpdatLoader loader(*DataModule1, QLocale::c());
    // The header as the file writes it: in double quotes, inner ones doubled.
    QString field = header;
    field.replace('"', "\"\"");
    // For soil "A" the file's header line is t;"soil ""A""", which the reader must turn back into
    // the plain name before it is matched with the column list. The 1 returned is the number of
    // rows loaded.
    QCOMPARE(loader.rebuild({"t", header}, writeCsv("t;\"" + field.toUtf8() + "\"\n1;2\n")), 1);
    QCOMPARE(ImpdatColumns::current(*DataModule1), (QStringList{"t", header}));
    QCOMPARE(rows(), QStringList{"1|2"});
    QCOMPARE(count("master_treatments"), 0); // still there, still empty
}

// Each expected string is one row as rows() writes it, and the length of the list is also the row
// count that rebuild must return.
void TestImpdatLoader::load_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QStringList>("expected");
    const QStringList two{"t", "a"};
    const QLocale c = QLocale::c();
    const QLocale de(QLocale::German, QLocale::Germany);
    QTest::newRow("quoted values")
        << QByteArray("t;a\n\"1\";\"2.5\"\n") << two << c << QStringList{"1|2.5"};
    // Line "3" has one field for three columns; the missing ones become null. More fields than the
    // header has are refused instead, see refusedImportKeepsImpdat_data.
    QTest::newRow("fewer fields give nulls")
        << QByteArray("t;a;b\n1;2\n3\n") << QStringList{"t", "a", "b"} << c
        << QStringList{"1|2|null", "3|null|null"};
    // A cell of blanks only, as in "2; ", counts as empty and gives null, not 0 or an error.
    QTest::newRow("empty cells are null") << QByteArray("t;a\n1;\n2; \n;3\n") << two << c
                                          << QStringList{"1|null", "2|null", "null|3"};
    QTest::newRow("blanks around numbers")
        << QByteArray("t;a\n 1 ;\t2.5 \n") << two << c << QStringList{"1|2.5"};
    QTest::newRow("decimal comma, German locale")
        << QByteArray("t;a\n0;0\n1,5;12,25\n") << two << de << QStringList{"0|0", "1.5|12.25"};
    // If the mark were left in the text it would become part of the first name, and the list's "t"
    // would find no field.
    QTest::newRow("byte-order mark")
        << QByteArray("\xEF\xBB\xBFt;a\n1;2\n") << two << c << QStringList{"1|2"};
    QTest::newRow("CRLF line ends")
        << QByteArray("t;a\r\n1;2\r\n3;4\r\n") << two << c << QStringList{"1|2", "3|4"};
    QTest::newRow("blank lines skipped")
        << QByteArray("t;a\n\n1;2\n  \r\n3;4\n\n") << two << c << QStringList{"1|2", "3|4"};
    // The last separator makes a third, blank field in the header and in each line, so the field
    // counts agree; the column list simply does not name it.
    QTest::newRow("trailing separator on every line")
        << QByteArray("t;a;\n1;2;\n3;4;\n") << two << c << QStringList{"1|2", "3|4"};
    // Fields 1;2;3 belong to t, a and b; the list asks for b and then t, which gives 3|1.
    QTest::newRow("columns taken by name, in the list's order")
        << QByteArray("t;a;b\n1;2;3\n") << QStringList{"b", "t"} << c << QStringList{"3|1"};
    // "n.d." is not a number and would be refused if read, so this row passes only while unlisted
    // columns are left unparsed.
    QTest::newRow("a dropped column is not read")
        << QByteArray("t;a;b\n1;n.d.;3\n") << QStringList{"t", "b"} << c << QStringList{"1|3"};
    QTest::newRow("names matched as SQLite matches them")
        << QByteArray("time_D;Soil\n1;2\n") << QStringList{"TIME_d", "soil"} << c
        << QStringList{"1|2"};
    QTest::newRow("lone CR line ends")
        << QByteArray("t;a\r1;2\r3;4\r") << two << c << QStringList{"1|2", "3|4"};
    // The byte E4 followed by a plain letter is not valid UTF-8, so the text has to be read as
    // Windows-1252, where it is "ä".
    QTest::newRow("Windows-1252 header")
        << QByteArray("t;Bodenw\xe4rme\n1;2\n") << QStringList{"t", QStringLiteral("Bodenwärme")}
        << c << QStringList{"1|2"};
    // The second field has no name and is called column_2 by its place. Had it been skipped, the 9
    // would have landed in a; here a takes the empty last field and is null.
    QTest::newRow("blank header field keeps the later names in place")
        << QByteArray("t;;a\n1;9;\n") << QStringList{"t", "column_2", "a"} << c
        << QStringList{"1|9|null"};
    // These are too small for a double and become 0, whereas a number too large, such as 2e308, is
    // refused.
    QTest::newRow("below the smallest double, read as 0")
        << QByteArray("t;a\n1;1e-400\n2;-3E-999\n") << two << c << QStringList{"1|0", "2|0"};
    QTest::newRow("below the smallest double, German locale")
        << QByteArray("t;a\n1;1,5e-400\n") << two << de << QStringList{"1|0"};
    // For SQLite A and a are the same column name, so the second gets its place added: third
    // field, hence A_column_3.
    QTest::newRow("header repeated in the file, named by its place")
        << QByteArray("t;a;A\n1;2;3\n") << QStringList{"t", "a", "A_column_3"} << c
        << QStringList{"1|2|3"};
}

void TestImpdatLoader::load()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, headers);
    QFETCH(QLocale, locale);
    QFETCH(QStringList, expected);
    ImpdatLoader loader(*DataModule1, locale);
    QCOMPARE(loader.rebuild(headers, writeCsv(file)), expected.size());
    QCOMPARE(rows(), expected);
}

void TestImpdatLoader::sameName_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow("spelt alike") << "time_d"
                                 << "time_d" << true;
    QTest::newRow("ASCII case") << "Soil A"
                                << "sOIL a" << true;
    // SQLite folds the case of ASCII letters only, so these two can stand side by side in one
    // table.
    QTest::newRow("umlaut case") << QStringLiteral("Ä") << QStringLiteral("ä") << false;
    QTest::newRow("sharp s") << QStringLiteral("ß") << "ss" << false;
    QTest::newRow("longer") << "a"
                            << "a " << false;
}

// Holds sameName to SQLite's own judgement: if the two disagreed, a column list could pass the
// loader's check and fail on creating the table, or be refused without need.
void TestImpdatLoader::sameName()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    QCOMPARE(ImpdatColumns::sameName(a, b), same);
    QCOMPARE(ImpdatColumns::sameName(b, a), same);
    // SQLite must agree: one table with both names exists exactly when they differ.
    bool created = true;
    // SQLite refuses a table with a duplicate column name, which arrives here as a DbError; that
    // is the only way created becomes false.
    try {
        test::exec("create table names (" + ImpdatColumns::quotedIdentifier(a) + ", " +
                   ImpdatColumns::quotedIdentifier(b) + ")");
    } catch (const DbError&) {
        created = false;
    }
    QCOMPARE(created, !same);
}

void TestImpdatLoader::mergeHeaders_data()
{
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QStringList>("file");
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<QString>("note");
    QTest::newRow("empty list") << QStringList{} << QStringList{"t", "a"} << QStringList{"t", "a"}
                                << "";
    // The note lists names as the new file spells them, so "A" appears although the list holds
    // "a".
    QTest::newRow("the same file again")
        << QStringList{"time_d", "column_2", "a"} << QStringList{"time_d", "column_2", "A"}
        << QStringList{}
        << " already in the column list, not added again: \"time_d\", \"column_2\", \"A\" ";
    QTest::newRow("a second file")
        << QStringList{"time_d", "a"} << QStringList{"TIME_D", "b"} << QStringList{"b"}
        << " already in the column list, not added again: \"TIME_D\" ";
    QTest::newRow("umlauts differ in case only")
        << QStringList{QStringLiteral("Ä")} << QStringList{QStringLiteral("ä")}
        << QStringList{QStringLiteral("ä")} << "";
    // Blanks are trimmed before the comparison: the fourth field " a " becomes "a", repeats the
    // second and is named a_column_4.
    QTest::newRow("repeated in the file")
        << QStringList{} << QStringList{"t", "a", "A", " a "}
        << QStringList{"t", "a", "A_column_3", "a_column_4"}
        << " repeated in the file's header, named by their place: \"A_column_3\", "
           "\"a_column_4\" ";
}

void TestImpdatLoader::mergeHeaders()
{
    QFETCH(QStringList, listed);
    QFETCH(QStringList, file);
    QFETCH(QStringList, added);
    QFETCH(QString, note);
    const ImpdatColumns::Merge merge = ImpdatColumns::merge(listed, file);
    QCOMPARE(merge.added, added);
    QCOMPARE(merge.note(), note);
}

// The message column holds a part of the expected error text, not always the whole of it.
void TestImpdatLoader::refusedImportKeepsImpdat_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("message");
    const QLocale c = QLocale::c();
    const QStringList two{"t", "a"};
    QTest::newRow("more fields than columns")
        << QByteArray("t;a\n1;2\n3;4\n5;6;7\n") << two << c
        << "line 4 has 3 fields, but the header has only 2; nothing was imported";
    QTest::newRow("bad number") << QByteArray("t;a\n1;2\n3;x1\n") << two << c
                                << "line 3, column \"a\": \"x1\" is not a number";
    // The same spelling of a decimal that the German locale accepts in load_data; the locale
    // decides, and nothing is guessed from the value.
    QTest::newRow("decimal comma, C locale") << QByteArray("t;a\n1;2,5\n") << two << c
                                             << "line 2, column \"a\": \"2,5\" is not a number";
    QTest::newRow("decimal point, German locale")
        << QByteArray("t;a\n1;2.5\n") << two << QLocale(QLocale::German, QLocale::Germany)
        << "line 2, column \"a\": \"2.5\" is not a number";
    QTest::newRow("line numbers count blank lines")
        << QByteArray("t;a\n\n1;2\n\nfoo;3\n") << two << c << "line 5, column \"t\": \"foo\"";
    QTest::newRow("line numbers count lone CR lines")
        << QByteArray("t;a\r1;2\r3;x\r") << two << c << "line 3, column \"a\": \"x\"";
    QTest::newRow("separator inside quotes is no separator")
        << QByteArray("t;a\n1;\"2;3\"\n") << two << c << "\"2;3\" is not a number";
    // The length is passed because a QByteArray made from a bare literal stops at the first NUL.
    // The escape \000 uses all three octal digits, so the 3 after it is an ordinary character; the
    // message shows the NUL as \0.
    QTest::newRow("NUL in a value") << QByteArray("t;a\n1;2\0003\n", 11) << two << c
                                    << "line 2, column \"a\": \"2\\03\" is not a number; "
                                       "nothing was imported";
    QTest::newRow("Windows-1252 value")
        << QByteArray("t;a\n1;\xb5g\n") << two << c << QStringLiteral("\"µg\" is not a number");
    QTest::newRow("beyond the largest double") << QByteArray("t;a\n1;2e308\n") << two << c
                                               << "line 2, column \"a\": \"2e308\" is not a number";
    // The message quotes the first 60 characters and an ellipsis, so a huge cell does not make a
    // huge message; the test also checks that each message stays below 400 characters.
    QTest::newRow("ten megabytes in one value")
        << QByteArray("t;a\n1;") + QByteArray(10'000'000, 'x') + "\n"
        << two << c << "\"" + QString(60, QLatin1Char('x')) + QChar(0x2026) + "\" is not a number";
    QTest::newRow("a listed name the file lacks")
        << QByteArray("t;b\n1;2\n") << QStringList{"t", "a", "b"} << c
        << "the header of lab.csv has no field named \"a\": remove that entry";
    QTest::newRow("names typed for another file")
        << QByteArray("time;value\n1;2\n") << two << c
        << "the header of lab.csv has no field named \"t\", \"a\": remove those entries";
    // t and T would be the same column in SQLite. Entries are counted from 1 in the message.
    QTest::newRow("two entries of one name")
        << QByteArray("t;a\n1;2\n") << QStringList{"t", "T"} << c
        << "the column list names \"t\" twice (entries 1 and 2)";
    QTest::newRow("empty column list")
        << QByteArray("t;a\n1;2\n") << QStringList{} << c << "the column list is empty";
}

void TestImpdatLoader::refusedImportKeepsImpdat()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, headers);
    QFETCH(QLocale, locale);
    QFETCH(QString, message);
    // A table with other columns than the refused files have, so that a half-done import would
    // show in the column names as well as in the rows.
    ImpdatLoader(*DataModule1, QLocale::c()).rebuild({"x", "y", "z"}, writeCsv("x;y;z\n7;8;9\n"));
    ImpdatLoader loader(*DataModule1, locale);
    try {
        loader.rebuild(headers, writeCsv(file));
        // QFAIL returns from the test function and throws nothing, so the catch below does not
        // swallow it.
        QFAIL("the import was not refused");
    } catch (const Error& e) {
        QVERIFY2(e.message().contains(message), qPrintable(e.message().left(500)));
        QVERIFY2(e.message().size() < 400, qPrintable(e.message().left(500)));
    }
    // rebuild replaces the table, so a refusal has to leave the old columns in place and not just
    // avoid adding rows.
    QCOMPARE(ImpdatColumns::current(*DataModule1), (QStringList{"x", "y", "z"}));
    QCOMPARE(rows(), QStringList{"7|8|9"});
}

void TestImpdatLoader::damagedFileRefused_data()
{
    // Files a lab exports cut off, empty or in another encoding, opened as the window and
    // tarno-cli open them; "%1" stands for the file's path.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("message");
    const QString noRows = "the file has no data lines below its header line; nothing was imported";
    // Widens ASCII text to two bytes a character: "t" becomes 74 00 in little-endian order and 00
    // 74 in big-endian.
    const auto utf16 = [](const char* text, bool bigEndian) {
        QByteArray bytes;
        for (const char* c = text; *c; ++c)
            bytes += bigEndian ? QByteArray(1, '\0') + *c : QByteArray(1, *c) + '\0';
        return bytes;
    };
    const QString utf16Message = "%1 is UTF-16 text, which cannot be read here; save it as "
                                 "UTF-8 (in a spreadsheet: \"CSV UTF-8\") and open it again";
    QTest::newRow("header line only") << QByteArray("t;a\n") << noRows;
    QTest::newRow("header without a line end") << QByteArray("t;a") << noRows;
    QTest::newRow("header and blank lines") << QByteArray("t;a\n\n \r\n\t\n") << noRows;
    // Without a header line there are no columns to take from the file, so the complaint is about
    // the column list and not about missing data lines.
    QTest::newRow("empty file") << QByteArray()
                                << "the column list is empty: open a csv file or add column "
                                   "headers before the import";
    QTest::newRow("unclosed quote at the end of the file")
        << QByteArray("t;a\n1;\"2")
        << "line 2: field 2 opens a quote that the line does not close; nothing was imported";
    QTest::newRow("unclosed quote at the end of a line")
        << QByteArray("t;a\n1;2\n\"3;4\n5;6\n")
        << "line 3: field 1 opens a quote that the line does not close; nothing was imported";
    // Within quotes, two quotes in a row stand for one quote character, so the field "2"" is still
    // open when the line ends.
    QTest::newRow("a doubled quote is no closing one")
        << QByteArray("t;a\r\n1;\"2\"\"\r\n")
        << "line 2: field 2 opens a quote that the line does not close; nothing was imported";
    QTest::newRow("unclosed quote in the header")
        << QByteArray("t;\"a\n1;2\n")
        << "line 1: field 2 opens a quote that the line does not close; nothing was imported";
    QTest::newRow("NUL in a header") << QByteArray("t;a\0b\n1;2\n", 11)
                                     << "column list entry 2 (\"a\\0b\") holds a NUL character "
                                        "(byte 0), which no column name can: the file's header "
                                        "line is damaged or not text; nothing was imported";
    QTest::newRow("UTF-16 little-endian with its mark")
        << "\xFF\xFE" + utf16("t;a\r\n1;2\r\n", false) << utf16Message;
    QTest::newRow("UTF-16 big-endian with its mark")
        << "\xFE\xFF" + utf16("t;a\r\n1;2\r\n", true) << utf16Message;
    // With no mark at the start, the encoding can be told only from the NUL bytes between the
    // characters.
    QTest::newRow("UTF-16 little-endian without a mark")
        << utf16("time;soil\n1;2\n", false) << utf16Message;
    QTest::newRow("UTF-16 big-endian without a mark")
        << utf16("time;soil\n1;2\n", true) << utf16Message;
    const auto utf32 = [](const char* text, bool bigEndian) {
        QByteArray bytes;
        for (const char* c = text; *c; ++c)
            bytes += bigEndian ? QByteArray(3, '\0') + *c : *c + QByteArray(3, '\0');
        return bytes;
    };
    const QString utf32Message = "%1 is UTF-32 text, which cannot be read here; save it as "
                                 "UTF-8 (in a spreadsheet: \"CSV UTF-8\") and open it again";
    // This mark begins with the same two bytes as the UTF-16 little-endian one, so the four-byte
    // mark has to be tested first or the file would be reported as UTF-16.
    QTest::newRow("UTF-32 little-endian with its mark")
        << QByteArray("\xFF\xFE\0\0", 4) + utf32("t;a\r\n1;2\r\n", false) << utf32Message;
    QTest::newRow("UTF-32 big-endian with its mark")
        << QByteArray("\0\0\xFE\xFF", 4) + utf32("t;a\r\n1;2\r\n", true) << utf32Message;
    QTest::newRow("UTF-32 little-endian without a mark")
        << utf32("time;soil\n1;2\n", false) << utf32Message;
    QTest::newRow("UTF-32 big-endian without a mark")
        << utf32("time;soil\n1;2\n", true) << utf32Message;
    const QString binary = "%1 is a binary file, not a text file (its first bytes hold NUL or "
                           "other control bytes): choose the lab file saved as CSV";
    // NUL bytes alone must not be enough to call a file UTF-16 or UTF-32; with no text between
    // them it is binary.
    QTest::newRow("all NUL") << QByteArray(3000, '\0') << binary;
    QTest::newRow("a spreadsheet (zip) file")
        << QByteArray("PK\x03\x04\x14\0\x06\0\x08\0\0\0!\0b\xEE\x9DhO\x01\0\0\x90\x04\0\0\x13\0"
                      "\x08\x02[Content_Types].xml",
                      49)
        << binary;
}

void TestImpdatLoader::damagedFileRefused()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, message);
    ImpdatLoader loader(*DataModule1, QLocale::c());
    loader.rebuild({"x", "y"}, writeCsv("x;y\n7;8\n"));
    // Written only after the good import, because both files share one path.
    const QString path = writeCsv(file);
    try {
        loader.importFile(path);
        QFAIL("the file was not refused");
    } catch (const Error& e) {
        // Here the whole message is compared. The path is put in only where "%1" occurs, as
        // QString::arg warns when it finds no place marker.
        QCOMPARE(e.message(), message.contains("%1") ? message.arg(path) : message);
    }
    // Appending the file to impdat as it stands is refused alike.
    QVERIFY_THROWS_EXCEPTION(Error, loader.load(path));
    QCOMPARE(ImpdatColumns::current(*DataModule1), (QStringList{"x", "y"}));
    QCOMPARE(rows(), QStringList{"7|8"});
}

void TestImpdatLoader::fullDiskKeepsImpdat()
{
    ImpdatLoader loader(*DataModule1, QLocale::c());
    loader.rebuild({"t", "a"}, writeCsv("t;a\n1;2\n"));
    // The database may grow by a few pages only, as on a disk that is nearly full.
    const int pages = test::scalar("pragma page_count").toInt();
    // SQLite refuses to grow the database beyond this many pages and reports it as full, which
    // stands in for a full disk.
    test::scalar(QStringLiteral("pragma max_page_count = %1").arg(pages + 2));
    QByteArray big = "t;a\n";
    // 20,000 lines, such as 1500;1.500, need far more room than the two extra pages, so the
    // failure comes in the middle of the load.
    for (int i = 0; i < 20000; ++i)
        big += QByteArray::number(i) + ";" + QByteArray::number(i * 0.001, 'f', 3) + "\n";
    try {
        loader.rebuild({"t", "a"}, writeCsv(big));
        QFAIL("the import did not fill the database");
    } catch (const DbError& e) {
        QVERIFY2(e.message().contains("full"), qPrintable(e.message()));
    }
    // The old row can only be back if replacing the table and loading the rows are undone
    // together.
    QCOMPARE(rows(), QStringList{"1|2"});
    QCOMPARE(test::scalar("pragma integrity_check").toString(), "ok");
}

void TestImpdatLoader::failedLoadKeepsEarlierRows()
{
    // load() alone appends in one transaction: a refused file adds nothing to rows already
    // there, and the connection takes the next statement.
    ImpdatLoader loader(*DataModule1, QLocale::c());
    loader.rebuild({"t", "a"}, writeCsv("t;a\n1;2\n"));
    QVERIFY_THROWS_EXCEPTION(Error, loader.load(writeCsv("t;a\n3;4\n5;bad\n")));
    QCOMPARE(rows(), QStringList{"1|2"});
    // The count returned is of the rows added by this call, not of those in the table, which then
    // holds two.
    QCOMPARE(loader.load(writeCsv("t;a\n3;4\n")), 1);
    QCOMPARE(rows(), (QStringList{"1|2", "3|4"}));
}

void TestImpdatLoader::importFileWithItsOwnColumns()
{
    // The header names its columns, a blank field by its place and a repeated one by its place
    // too, as the import window fills its column list from a file; numbers in the file's format.
    ImpdatLoader loader(*DataModule1, QLocale(QLocale::German, QLocale::Germany));
    const ImpdatLoader::FileImport done =
        loader.importFile(writeCsv("time_d;T1;;T1\n0;1,5;2;3\n7;4;;6,25\n"));
    // blankHeaderName counts fields from 0: the blank third field is 2, and the second T1, the
    // fourth field, is 3.
    const QStringList columns = {"time_d", "T1", CsvReader::blankHeaderName(2),
                                 "T1_" + CsvReader::blankHeaderName(3)};
    QCOMPARE(done.columns, columns);
    QCOMPARE(ImpdatColumns::current(*DataModule1), columns);
    QCOMPARE(done.rows, 2);
    QCOMPARE(rows(), QStringList({"0|1.5|2|3", "7|4|null|6.25"}));

    QVERIFY2(done.note.contains("T1_" + CsvReader::blankHeaderName(3)), qPrintable(done.note));
    // Merge::note() puts a blank before its text, see mergeHeaders_data; the note of a file import
    // must begin with the text itself.
    QVERIFY(!done.note.startsWith(' '));
    // A file that cannot be read leaves impdat as it was.
    QVERIFY_THROWS_EXCEPTION(Error, loader.importFile(m_db->filePath("missing.csv")));
    QCOMPARE(rows().size(), 2);

    // A name with a noncharacter (found by the fuzz target): the columns reported are the ones
    // the table holds, and the loader finds them again by those names.
    const ImpdatLoader::FileImport odd =
        loader.importFile(writeCsv("\xEF\xBF\xBFZeit;Btet\n0;1\n2;3\n"));
    QCOMPARE(odd.columns, ImpdatColumns::current(*DataModule1));
    QCOMPARE(odd.columns.first(), QStringLiteral("\uFFFDZeit"));
    QCOMPARE(loader.rebuild(odd.columns, writeCsv("\xEF\xBF\xBFZeit;Btet\n4;5\n")), 1);
    QCOMPARE(rows(), QStringList{"4|5"});
}

void TestImpdatLoader::readOnceFromPipes_data()
{
    // A named pipe (mkfifo) and a pipe named by /dev/fd, which is what a shell's process
    // substitution "<(cat lab.csv)" hands over; either can be read only once.
    QTest::addColumn<bool>("named");
    QTest::addColumn<QString>("road");
    // Two kinds of pipe with three ways of loading make six rows; road is the name of the
    // ImpdatLoader method to call.
    for (const bool named : {true, false})
        for (const QString road : {"importFile", "rebuild", "load"})
            QTest::addRow("%s, %s", named ? "named pipe" : "/dev/fd", qPrintable(road))
                << named << road;
}

void TestImpdatLoader::readOnceFromPipes()
{
    QFETCH(bool, named);
    QFETCH(QString, road);
    const QByteArray lab = "time_d;T1;T2\n0;0;0\n1;2.5;3\n7;9;11.25\n";
    ImpdatLoader loader(*DataModule1, QLocale::c());
    // The earlier row -1|-1 tells the ways apart: load keeps it and appends, while importFile and
    // rebuild replace it.
    loader.rebuild({"time_d", "T1"}, writeCsv("time_d;T1\n-1;-1\n"));
    const auto run = [&](const QString& path) -> qint64 {
        if (road == "importFile")
            return loader.importFile(path).rows;
        if (road == "rebuild")
            return loader.rebuild({"T2", "time_d"}, path);
        return loader.load(path);
    };
    // importFile takes all three columns. rebuild is given T2 and time_d, so 1;2.5;3 becomes 3|1.
    // load fills the columns the table already has, time_d and T1, and leaves T2 out.
    const QStringList expected = road == "importFile" ? QStringList{"0|0|0", "1|2.5|3", "7|9|11.25"}
                                 : road == "rebuild"  ? QStringList{"0|0", "3|1", "11.25|7"}
                                                      : QStringList{"-1|-1", "0|0", "1|2.5", "7|9"};
    qint64 loaded = -1;
    QString refused;
    if (named) {
        const QString path = m_db->filePath("lab.fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        // The feeder's open waits until run() opens the pipe for reading, so it has to work in a
        // thread of its own.
        PipeFeeder feeder(path, lab);
        try {
            loaded = run(path);
        } catch (const Error& e) {
            refused = e.message();
        }
        // Asked before the error text is checked, so that a second opening is reported as such and
        // not as whatever error the empty pipe caused.
        QVERIFY2(!feeder.finish(), "the pipe was opened a second time");
    } else {
        int ends[2];
        QCOMPARE(::pipe(ends), 0);
        // Written in full before anyone reads, which works in one thread only because these few
        // bytes fit into the pipe's buffer. The write end must be closed before the load, or the
        // reader would wait for more and never see the end of the file.
        QCOMPARE(::write(ends[1], lab.constData(), size_t(lab.size())), ssize_t(lab.size()));
        ::close(ends[1]);
        try {
            // The read end has to stay open until the load is over, since the path refers to this
            // very descriptor.
            loaded = run(QStringLiteral("/dev/fd/%1").arg(ends[0]));
        } catch (const Error& e) {
            refused = e.message();
        }
        ::close(ends[0]);
    }
    QVERIFY2(refused.isEmpty(), qPrintable(refused));
    QCOMPARE(loaded, 3);
    QCOMPARE(rows(), expected);
}

void TestImpdatLoader::columnLimit_data()
{
    // A header of many fields: refused by its count before any table is made (and at once: the
    // names are matched through a hash), or loaded when the columns chosen are few.
    QTest::addColumn<int>("fields");
    QTest::addColumn<QStringList>("chosen"); // empty: every field, as importFile takes them
    QTest::addColumn<QString>("message");    // empty: loaded
    QTest::newRow("100,000 fields") << 100'000 << QStringList{}
                                    << "the header of lab.csv has 100000 fields, more than the "
                                       "2000 columns a table of SQLite can have";
    QTest::newRow("2001 fields") << 2001 << QStringList{} << "has 2001 fields";
    QTest::newRow("2000 fields") << 2000 << QStringList{} << "";
    // The width of the file does not matter as long as the chosen columns are few; C99999 also
    // shows that the look-up by hash ignores ASCII case.
    QTest::newRow("three chosen of 100,000")
        << 100'000 << QStringList{"C99999", "c0", "c50000"} << "";
    // "every" is replaced by all generated names in columnLimit(), so here the column list itself
    // is too long, and the message speaks of the list and not of the header.
    QTest::newRow("a column list of 2001 entries")
        << 2001 << QStringList{"every"}
        << "the column list has 2001 entries, but a table of "
           "SQLite can have at most 2000 columns";
}

void TestImpdatLoader::columnLimit()
{
    QFETCH(int, fields);
    QFETCH(QStringList, chosen);
    QFETCH(QString, message);
    QStringList names;
    QByteArray header;
    QByteArray values;
    // Column ck holds the number k, so a value found in a wrong column shows at once: C99999, c0,
    // c50000 must give 99999|0|50000.
    for (int k = 0; k < fields; ++k) {
        names << QStringLiteral("c%1").arg(k);
        header += (k ? ";c" : "c") + QByteArray::number(k);
        values += (k ? ";" : "") + QByteArray::number(k);
    }
    if (chosen == QStringList{"every"})
        chosen = names;
    ImpdatLoader loader(*DataModule1, QLocale::c());
    loader.rebuild({"x"}, writeCsv("x\n7\n"));
    const QString path = writeCsv(header + "\n" + values + "\n");
    try {
        if (chosen.isEmpty()) {
            QCOMPARE(loader.importFile(path).rows, 1);
            QCOMPARE(ImpdatColumns::current(*DataModule1), names);
        } else {
            QCOMPARE(loader.rebuild(chosen, path), 1);
            QCOMPARE(rows(), QStringList{"99999|0|50000"});
        }
        // Reached only when the load succeeded, which is right just for the rows without an
        // expected message.
        QVERIFY2(message.isEmpty(), "the header was not refused");
    } catch (const Error& e) {
        QVERIFY2(!message.isEmpty(), qPrintable(e.message()));
        QVERIFY2(e.message().contains(message), qPrintable(e.message()));
        // The refusal must come before the old table with its single column x is touched.
        QCOMPARE(ImpdatColumns::current(*DataModule1), QStringList{"x"});
    }
}

void TestImpdatLoader::sqliteHasTheColumnLimit()
{
    // The limit is SQLite's own, not one of ours: a table of one column more is refused by
    // SQLite itself, so the loader refuses nothing SQLite would take.
    const auto table = [](qsizetype columns) {
        QStringList names;
        for (qsizetype k = 0; k < columns; ++k)
            names << QStringLiteral("c%1").arg(k);
        // Uses the loader's own statement, so its real column definitions are tested. The
        // generated names do not contain "impdat", so the replacement changes only the table name.
        return ImpdatColumns::createStatement(names).replace("impdat", "wide");
    };
    test::exec(table(ImpdatColumns::mostColumns));
    // Without this the second statement would fail because the table exists, not because of its
    // columns.
    test::exec("drop table wide");
    try {
        test::exec(table(ImpdatColumns::mostColumns + 1));
        QFAIL("SQLite took a column beyond the limit");
    } catch (const DbError& e) {
        QVERIFY2(e.message().contains("too many columns"), qPrintable(e.message()));
    }
}

void TestImpdatLoader::columnNamesFindAsLookup_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("name");
    QTest::addColumn<qsizetype>("index");
    // Holds two spellings of one SQLite name and one exact repeat, so the order of preference
    // shows: the exact spelling first, then the first name equal for SQLite.
    const QStringList names = {"time_d", "Soil", "soil", QStringLiteral("Ä"), "time_d"};
    // Index 1, "Soil", is the same name for SQLite, but the exact spelling at 2 wins. The cast is
    // needed because QtTest wants the type given in addColumn.
    QTest::newRow("spelt alike") << names << "soil" << qsizetype(2);
    QTest::newRow("first of a spelling") << names << "time_d" << qsizetype(0);
    QTest::newRow("the same for SQLite: the first") << names << "SOIL" << qsizetype(1);
    QTest::newRow("umlauts are not folded") << names << QStringLiteral("ä") << qsizetype(-1);
    QTest::newRow("missing") << names << "soil " << qsizetype(-1);
    QTest::newRow("empty list") << QStringList{} << "t" << qsizetype(-1);
}

void TestImpdatLoader::columnNamesFindAsLookup()
{
    QFETCH(QStringList, names);
    QFETCH(QString, name);
    QFETCH(qsizetype, index);
    QCOMPARE(ColumnNames(names).indexOf(name), index);
    // The hash finds what the one-by-one look-up finds.
    const std::optional<QString> found = ImpdatColumns::lookup(names, name);
    // lookup returns the name as the list spells it; indexOf compares exactly and gives the first
    // such entry, which is the index that ColumnNames must return too.
    QCOMPARE(found ? names.indexOf(*found) : qsizetype(-1), index);
}

// Makes a main without a GUI application, so the tests run without a display. The moc output is
// included below because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestImpdatLoader)
#include "test_impdatloader.moc"
