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

using namespace tarno;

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

private:
    QString writeCsv(const QByteArray& bytes);
    QStringList rows();
    int count(const QString& table);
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

QString TestImpdatLoader::writeCsv(const QByteArray& bytes)
{
    const QString path = m_db->filePath("lab.csv");
    test::writeFile(path, bytes);
    return path;
}

// impdat's rows in order, each as "v1|v2|...", null written as "null".
QStringList TestImpdatLoader::rows()
{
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
    QTest::newRow("nothing selected") << -1 << "time_d"
                                      << "0: time_d"
                                      << "time_d";
    QTest::newRow("third selected") << 2 << "soil A"
                                    << "3: soil A"
                                    << "soil A";
    QTest::newRow("blanks trimmed from the header") << 0 << "  a b "
                                                    << "1:   a b "
                                                    << "a b";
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
    QTest::newRow("statement in a header") << "a\"; drop table master_treatments; --"
                                           << "\"a\"\"; drop table master_treatments; --\"";
    QTest::newRow("SQL keyword") << "select"
                                 << "\"select\"";
}

void TestImpdatLoader::headerBecomesColumnName()
{
    QFETCH(QString, header);
    QFETCH(QString, identifier);
    QCOMPARE(ImpdatColumns::quotedIdentifier(header), identifier);
    ImpdatLoader loader(*DataModule1, QLocale::c());
    // The header as the file writes it: in double quotes, inner ones doubled.
    QString field = header;
    field.replace('"', "\"\"");
    QCOMPARE(loader.rebuild({"t", header}, writeCsv("t;\"" + field.toUtf8() + "\"\n1;2\n")), 1);
    QCOMPARE(ImpdatColumns::current(*DataModule1), (QStringList{"t", header}));
    QCOMPARE(rows(), QStringList{"1|2"});
    QCOMPARE(count("master_treatments"), 0); // still there, still empty
}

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
    QTest::newRow("fewer fields give nulls")
        << QByteArray("t;a;b\n1;2\n3\n") << QStringList{"t", "a", "b"} << c
        << QStringList{"1|2|null", "3|null|null"};
    QTest::newRow("empty cells are null") << QByteArray("t;a\n1;\n2; \n;3\n") << two << c
                                          << QStringList{"1|null", "2|null", "null|3"};
    QTest::newRow("blanks around numbers")
        << QByteArray("t;a\n 1 ;\t2.5 \n") << two << c << QStringList{"1|2.5"};
    QTest::newRow("decimal comma, German locale")
        << QByteArray("t;a\n0;0\n1,5;12,25\n") << two << de << QStringList{"0|0", "1.5|12.25"};
    QTest::newRow("byte-order mark")
        << QByteArray("\xEF\xBB\xBFt;a\n1;2\n") << two << c << QStringList{"1|2"};
    QTest::newRow("CRLF line ends")
        << QByteArray("t;a\r\n1;2\r\n3;4\r\n") << two << c << QStringList{"1|2", "3|4"};
    QTest::newRow("blank lines skipped")
        << QByteArray("t;a\n\n1;2\n  \r\n3;4\n\n") << two << c << QStringList{"1|2", "3|4"};
    QTest::newRow("trailing separator on every line")
        << QByteArray("t;a;\n1;2;\n3;4;\n") << two << c << QStringList{"1|2", "3|4"};
    QTest::newRow("columns taken by name, in the list's order")
        << QByteArray("t;a;b\n1;2;3\n") << QStringList{"b", "t"} << c << QStringList{"3|1"};
    QTest::newRow("a dropped column is not read")
        << QByteArray("t;a;b\n1;n.d.;3\n") << QStringList{"t", "b"} << c << QStringList{"1|3"};
    QTest::newRow("names matched as SQLite matches them")
        << QByteArray("time_D;Soil\n1;2\n") << QStringList{"TIME_d", "soil"} << c
        << QStringList{"1|2"};
    QTest::newRow("lone CR line ends")
        << QByteArray("t;a\r1;2\r3;4\r") << two << c << QStringList{"1|2", "3|4"};
    QTest::newRow("Windows-1252 header")
        << QByteArray("t;Bodenw\xe4rme\n1;2\n") << QStringList{"t", QStringLiteral("Bodenwärme")}
        << c << QStringList{"1|2"};
    QTest::newRow("blank header field keeps the later names in place")
        << QByteArray("t;;a\n1;9;\n") << QStringList{"t", "column_2", "a"} << c
        << QStringList{"1|9|null"};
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
    QTest::newRow("umlaut case") << QStringLiteral("Ä") << QStringLiteral("ä") << false;
    QTest::newRow("sharp s") << QStringLiteral("ß") << "ss" << false;
    QTest::newRow("longer") << "a"
                            << "a " << false;
}

void TestImpdatLoader::sameName()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    QCOMPARE(ImpdatColumns::sameName(a, b), same);
    QCOMPARE(ImpdatColumns::sameName(b, a), same);
    // SQLite must agree: one table with both names exists exactly when they differ.
    bool created = true;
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
    QTest::newRow("NUL in a value") << QByteArray("t;a\n1;2\0003\n", 11) << two << c
                                    << "line 2, column \"a\": \"2\\03\" is not a number; "
                                       "nothing was imported";
    QTest::newRow("Windows-1252 value")
        << QByteArray("t;a\n1;\xb5g\n") << two << c << QStringLiteral("\"µg\" is not a number");
    QTest::newRow("ten megabytes in one value")
        << QByteArray("t;a\n1;") + QByteArray(10'000'000, 'x') + "\n"
        << two << c << "\"" + QString(60, QLatin1Char('x')) + QChar(0x2026) + "\" is not a number";
    QTest::newRow("a listed name the file lacks")
        << QByteArray("t;b\n1;2\n") << QStringList{"t", "a", "b"} << c
        << "the header of lab.csv has no field named \"a\": remove that entry";
    QTest::newRow("names typed for another file")
        << QByteArray("time;value\n1;2\n") << two << c
        << "the header of lab.csv has no field named \"t\", \"a\": remove those entries";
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
    ImpdatLoader(*DataModule1, QLocale::c()).rebuild({"x", "y", "z"}, writeCsv("x;y;z\n7;8;9\n"));
    ImpdatLoader loader(*DataModule1, locale);
    try {
        loader.rebuild(headers, writeCsv(file));
        QFAIL("the import was not refused");
    } catch (const Error& e) {
        QVERIFY2(e.message().contains(message), qPrintable(e.message().left(500)));
        QVERIFY2(e.message().size() < 400, qPrintable(e.message().left(500)));
    }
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
    QTest::newRow("empty file") << QByteArray()
                                << "the column list is empty: open a csv file or add column "
                                   "headers before the import";
    QTest::newRow("unclosed quote at the end of the file")
        << QByteArray("t;a\n1;\"2")
        << "line 2: field 2 opens a quote that the line does not close; nothing was imported";
    QTest::newRow("unclosed quote at the end of a line")
        << QByteArray("t;a\n1;2\n\"3;4\n5;6\n")
        << "line 3: field 1 opens a quote that the line does not close; nothing was imported";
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
    QTest::newRow("UTF-16 little-endian without a mark")
        << utf16("time;soil\n1;2\n", false) << utf16Message;
    QTest::newRow("UTF-16 big-endian without a mark")
        << utf16("time;soil\n1;2\n", true) << utf16Message;
}

void TestImpdatLoader::damagedFileRefused()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, message);
    ImpdatLoader loader(*DataModule1, QLocale::c());
    loader.rebuild({"x", "y"}, writeCsv("x;y\n7;8\n"));
    const QString path = writeCsv(file);
    try {
        loader.importFile(path);
        QFAIL("the file was not refused");
    } catch (const Error& e) {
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
    test::scalar(QStringLiteral("pragma max_page_count = %1").arg(pages + 2));
    QByteArray big = "t;a\n";
    for (int i = 0; i < 20000; ++i)
        big += QByteArray::number(i) + ";" + QByteArray::number(i * 0.001, 'f', 3) + "\n";
    try {
        loader.rebuild({"t", "a"}, writeCsv(big));
        QFAIL("the import did not fill the database");
    } catch (const DbError& e) {
        QVERIFY2(e.message().contains("full"), qPrintable(e.message()));
    }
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
    const QStringList columns = {"time_d", "T1", CsvReader::blankHeaderName(2),
                                 "T1_" + CsvReader::blankHeaderName(3)};
    QCOMPARE(done.columns, columns);
    QCOMPARE(ImpdatColumns::current(*DataModule1), columns);
    QCOMPARE(done.rows, 2);
    QCOMPARE(rows(), QStringList({"0|1.5|2|3", "7|4|null|6.25"}));
    QVERIFY2(done.note.contains("T1_" + CsvReader::blankHeaderName(3)), qPrintable(done.note));
    QVERIFY(!done.note.startsWith(' '));
    // A file that cannot be read leaves impdat as it was.
    QVERIFY_THROWS_EXCEPTION(Error, loader.importFile(m_db->filePath("missing.csv")));
    QCOMPARE(rows().size(), 2);
}

QTEST_GUILESS_MAIN(TestImpdatLoader)
#include "test_impdatloader.moc"
