// Tests of the delimited export (escaping, encoding, replacing the file) and of the name of
// the CNP record file.
#include "core/errors.h"
#include "results/cnprecord.h"
#include "results/csvexport.h"
#include "testutil.h"

#include <QFile>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>

using namespace tarno;

// Runs the delimited export and the record file's name against expected results, mostly byte for
// byte. Qt Test calls each _data() slot before the slot of the same name and then runs that slot
// once per row. The save tests build a small grid in memory, write it into a temporary folder that
// is deleted when the test returns, and read the raw bytes back or check that no file appeared.
class TestCsvExport : public QObject
{
    Q_OBJECT
private slots:
    void escapeCell_data();
    void escapeCell();
    void savesBomCrLfAndUnescapedHeaders();
    void replacesLongerFile();
    void noGrid();
    void unwritableFolder();
    void fileName_data();
    void fileName();
};

void TestCsvExport::escapeCell_data()
{
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "straw"
                           << "straw";
    QTest::newRow("decimal comma") << "0,25"
                                   << "0.25";
    // The comma is replaced in any text, not just in numbers; with ';' as separator neither cell
    // needs quotes afterwards.
    QTest::newRow("comma in text") << "soil a, straw"
                                   << "soil a. straw";
    QTest::newRow("separator") << "a;b"
                               << "\"a;b\"";
    QTest::newRow("double quote") << "5\" core"
                                  << "\"5\"\" core\"";
    // All rules at once: the inner quotes are doubled, 1,5 becomes 1.5, and the separator puts the
    // whole cell in quotes.
    QTest::newRow("quote, separator and comma") << "\"x\";1,5"
                                                << "\"\"\"x\"\";1.5\"";
    QTest::newRow("line feed") << "a\nb"
                               << "\"a\nb\"";
    QTest::newRow("carriage return") << "a\rb"
                                     << "\"a\rb\"";
    QTest::newRow("empty") << ""
                           << "";
}

void TestCsvExport::escapeCell()
{
    QFETCH(QString, cell);
    QFETCH(QString, expected);
    QCOMPARE(CsvExport::escapeCell(cell, QLatin1Char(';')), expected);
}

void TestCsvExport::savesBomCrLfAndUnescapedHeaders()
{
    QStandardItemModel grid(2, 3);
    // Headers go out as they stand, so "a;b" gets no quotes and "c,d" keeps its comma, unlike the
    // cells below.
    grid.setHorizontalHeaderLabels({"a;b", "c,d", "Größe"});
    const QStringList cells = {"1,5", "x\"y", "Bodenprobe ä", "", "-99", "t;u"};
    // Fills row by row: index 4, "-99", lands in row 1, column 1. The grid takes ownership of the
    // items.
    for (int i = 0; i < cells.size(); ++i)
        grid.setItem(i / 3, i % 3, new QStandardItem(cells.at(i)));
    QTemporaryDir dir;
    const QString path = dir.filePath("out.csv");
    CsvExport::save(&grid, path, QLatin1Char(';'));

    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray expected =
        QByteArray("\xEF\xBB\xBF") + QString("a;b;c,d;Größe\r\n"
                                             "1.5;\"x\"\"y\";Bodenprobe ä\r\n"
                                             ";-99;\"t;u\"\r\n")
                                         .toUtf8();
    QCOMPARE(f.readAll(), expected);
}

void TestCsvExport::replacesLongerFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("out.csv");
    // The new content is 9 bytes (3 of BOM, 3 per line), so any of the 4096 old bytes left behind
    // would show in the comparison.
    test::writeFile(path, QByteArray(4096, 'x'));
    QStandardItemModel grid(1, 1);
    grid.setHorizontalHeaderLabels({"h"});
    grid.setItem(0, 0, new QStandardItem("v"));
    CsvExport::save(&grid, path, QLatin1Char(';'));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("\xEF\xBB\xBFh\r\nv\r\n"));
}

void TestCsvExport::noGrid()
{
    QTemporaryDir dir;
    // Caught by hand because the message is compared too; QFAIL ends the test if save() returns
    // normally.
    try {
        CsvExport::save(nullptr, dir.filePath("x.csv"), QLatin1Char(';'));
        QFAIL("no error raised");
    } catch (const Error& e) {
        QCOMPARE(e.message(), QString("Grid not assigned"));
    }
    QVERIFY(!QFile::exists(dir.filePath("x.csv")));
}

void TestCsvExport::unwritableFolder()
{
    // A real grid, though without rows, so the error has to come from the path.
    QStandardItemModel grid(0, 1);
    QTemporaryDir dir;
    QVERIFY_THROWS_EXCEPTION(
        Error, CsvExport::save(&grid, dir.filePath("missing/x.csv"), QLatin1Char(';')));
}

void TestCsvExport::fileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("slash") << "soil a/straw"
                           << "soil a_straw.csv";
    QTest::newRow("every forbidden character") << "a\\b/c:d*e?f\"g<h>i|j"
                                               << "a_b_c_d_e_f_g_h_i_j.csv";
    // The literal is split because "\x01c" would be read as the single character 0x1C.
    QTest::newRow("control characters") << "a\tb\x01"
                                           "c"
                                        << "a_b_c.csv";
    // Replacing before trimming would turn the trailing tab into an underscore.
    QTest::newRow("trimmed first") << "  rye 2021 \t"
                                   << "rye 2021.csv";
    QTest::newRow("comma and semicolon are allowed") << "a, b; c"
                                                     << "a, b; c.csv";
    QTest::newRow("empty name gives the id") << "   "
                                             << "12.csv";
}

void TestCsvExport::fileName()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    // The slashes of the folder stay; only the name is cleaned.
    QCOMPARE(CnpRecord::fileName("/data/exp/", name, 12), "/data/exp/" + expected);
}

QTEST_GUILESS_MAIN(TestCsvExport)
#include "test_csvexport.moc"
