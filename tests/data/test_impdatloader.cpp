// ImpdatColumns and ImpdatLoader: the column list, the creation statement and loading small
// lab files into impdat on a fresh experiment database.
#include "core/errors.h"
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
    void refusedLoadLeavesImpdatEmpty_data();
    void refusedLoadLeavesImpdatEmpty();
    void failedLoadKeepsEarlierRows();
    void duplicateHeadersLeaveNoImpdat();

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
    DataModule1->hqry.setSQL("select count(*) from " + table);
    return DataModule1->hqry.scalar().toInt();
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
    QCOMPARE(loader.rebuild({"t", header}, writeCsv("t;x\n1;2\n")), 1);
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
    QTest::newRow("fields by position, whatever the header says")
        << QByteArray("a;t\n1;2\n") << two << c << QStringList{"1|2"};
    QTest::newRow("header line only") << QByteArray("t;a\n") << two << c << QStringList{};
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

void TestImpdatLoader::refusedLoadLeavesImpdatEmpty_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("message");
    const QLocale c = QLocale::c();
    QTest::newRow("more fields than columns")
        << QByteArray("t;a\n1;2\n3;4\n5;6;7\n") << c
        << "line 4 has 3 fields, but impdat has only 2 columns";
    QTest::newRow("bad number") << QByteArray("t;a\n1;2\n3;x1\n") << c
                                << "line 3, column \"a\": \"x1\" is not a number";
    QTest::newRow("decimal comma, C locale")
        << QByteArray("t;a\n1;2,5\n") << c << "line 2, column \"a\": \"2,5\" is not a number";
    QTest::newRow("decimal point, German locale")
        << QByteArray("t;a\n1;2.5\n") << QLocale(QLocale::German, QLocale::Germany)
        << "line 2, column \"a\": \"2.5\" is not a number";
    QTest::newRow("line numbers count blank lines")
        << QByteArray("t;a\n\n1;2\n\nfoo;3\n") << c << "line 5, column \"t\": \"foo\"";
    QTest::newRow("separator inside quotes is no separator")
        << QByteArray("t;a\n1;\"2;3\"\n") << c << "\"2;3\" is not a number";
}

void TestImpdatLoader::refusedLoadLeavesImpdatEmpty()
{
    QFETCH(QByteArray, file);
    QFETCH(QLocale, locale);
    QFETCH(QString, message);
    ImpdatLoader loader(*DataModule1, locale);
    try {
        loader.rebuild({"t", "a"}, writeCsv(file));
        QFAIL("the load was not refused");
    } catch (const Error& e) {
        QVERIFY2(e.message().contains(message), qPrintable(e.message()));
    }
    QCOMPARE(count("impdat"), 0);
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

void TestImpdatLoader::duplicateHeadersLeaveNoImpdat()
{
    ImpdatLoader loader(*DataModule1, QLocale::c());
    loader.rebuild({"t", "a"}, writeCsv("t;a\n1;2\n"));
    QVERIFY_THROWS_EXCEPTION(DbError, loader.rebuild({"t", "T"}, writeCsv("t;a\n1;2\n")));
    QVERIFY(ImpdatColumns::current(*DataModule1).isEmpty());
    QVERIFY_THROWS_EXCEPTION(Error, loader.rebuild({}, writeCsv("t;a\n1;2\n")));
    QVERIFY(ImpdatColumns::current(*DataModule1).isEmpty());
}

QTEST_GUILESS_MAIN(TestImpdatLoader)
#include "test_impdatloader.moc"
