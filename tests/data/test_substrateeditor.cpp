// SubstrateEditor and SubstrateValues: adding, changing and deleting substrates, and reading
// the editor's texts in a regional number format.
#include "core/errors.h"
#include "data/substrateeditor.h"
#include "db/datamodule.h"
#include "testutil.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarno;

// Runs SubstrateEditor on a scratch database and reads the rows of master_substrate back as text
// lines to compare them whole. Qt Test calls init before and cleanup after each test function and
// each data row, so every case starts with no substrates and must insert what it needs. The last
// test needs no stored rows: it passes six texts and a locale to SubstrateValues::read and checks
// either the values or the message of the Error thrown.
class TestSubstrateEditor : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void addOnEmptyTable();
    void addsCountOnFromTheLargest();
    void updateTouchesOneRow();
    void substrateInUseIsNotDeleted();
    void updateRefusesImplausibleValues();
    void addWithValues();
    void readTexts_data();
    void readTexts();

private:
    // This is a plain private method and not a slot, so Qt Test does not run it as a test.
    QStringList substrates();
    test::ScratchDatabase* m_db = nullptr;
};

void TestSubstrateEditor::init()
{
    m_db = new test::ScratchDatabase;
}

// Qt Test calls this after a failed test as well, so the database is released in either case.
void TestSubstrateEditor::cleanup()
{
    delete m_db;
}

// master_substrate as "id name dm c_dm cnr cpr" lines, in id order.
QStringList TestSubstrateEditor::substrates()
{
    QStringList rows;
    // The columns are read by position, so the six wanted ones must stay the first six of the
    // table, in the order id, name, dm, c_dm, cnr, cpr.
    for (QSqlQuery q = DataModule1->query("select * from master_substrate order by substrat_id");
         q.next();) {
        QStringList values;
        for (int i = 0; i < 6; ++i)
            values << q.value(i).toString();
        rows << values.join(' ');
    }
    return rows;
}

void TestSubstrateEditor::addOnEmptyTable()
{
    // The blank row holds zeros, even for the two ratios, which update would refuse because they
    // must be greater than 0.
    QCOMPARE(SubstrateEditor(*DataModule1).addRecord(), 1);
    QCOMPARE(substrates(), QStringList{"1 ? 0 0 0 0"});
}

void TestSubstrateEditor::addsCountOnFromTheLargest()
{
    // Id 7 is inserted without any lower ids, so the expected 8 shows that the largest id counts
    // and not the number of rows.
    DataModule1->ins_sbst.execSQL(
        {{"id", 7}, {"subst", "straw"}, {"dm", 1}, {"cdm", 2}, {"cnr", 3}, {"cpr", 4}});
    SubstrateEditor editor(*DataModule1);
    QCOMPARE(editor.addRecord(), 8);
    QCOMPARE(editor.addRecord(), 9);
    QCOMPARE(substrates(), (QStringList{"7 straw 1 2 3 4", "8 ? 0 0 0 0", "9 ? 0 0 0 0"}));
}

void TestSubstrateEditor::updateTouchesOneRow()
{
    SubstrateEditor editor(*DataModule1);
    editor.addRecord();
    editor.addRecord();
    editor.addRecord();
    // The values carry the id of the row to change. Taking the middle of three rows shows that
    // neither neighbour is touched.
    editor.update({2, "wheat straw", 88.5, 44.25, 80, 350});
    QCOMPARE(substrates(),
             (QStringList{"1 ? 0 0 0 0", "2 wheat straw 88.5 44.25 80 350", "3 ? 0 0 0 0"}));
}

void TestSubstrateEditor::substrateInUseIsNotDeleted()
{
    SubstrateEditor editor(*DataModule1);
    editor.addRecord();
    editor.addRecord();
    // The loops run 1 + 2 = 3 times and each insert names substrate 2, so substrate 1 stays
    // unused.
    for (int id : {1, 2})
        for (int i = 0; i < id; ++i) {
            test::exec("insert into master_treatments (ID, substrat_id) values ((select "
                       "coalesce(max(id),0)+1 from master_treatments), :s)",
                       {{"s", 2}});
        }
    QCOMPARE(editor.treatmentsUsing(2), 3);
    // The result is the number of treatments that still use the substrate. With 3 nothing is
    // deleted; 0 means the row is gone.
    QCOMPARE(editor.remove(2), 3);
    QCOMPARE(substrates().size(), 2);
    QCOMPARE(editor.remove(1), 0);
    QCOMPARE(substrates(), QStringList{"2 ? 0 0 0 0"});
    // The next id is again above every id in use, and no treatment points at it.
    QCOMPARE(editor.addRecord(), 3);
}

void TestSubstrateEditor::updateRefusesImplausibleValues()
{
    // The same rules hold for values that come without texts, as from another program.
    SubstrateEditor editor(*DataModule1);
    editor.addRecord();
    // Each of the two calls has one bad value, dry matter 150 and then C/P ratio 0, so the refusal
    // can come from nothing else.
    QVERIFY_THROWS_EXCEPTION(Error, editor.update({1, "straw", 150, 44, 80, 350}));
    QVERIFY_THROWS_EXCEPTION(Error, editor.update({1, "straw", 88, 44, 80, 0}));
    QCOMPARE(substrates(), QStringList{"1 ? 0 0 0 0"});
}

void TestSubstrateEditor::addWithValues()
{
    DataModule1->ins_sbst.execSQL(
        {{"id", 7}, {"subst", "straw"}, {"dm", 1}, {"cdm", 2}, {"cnr", 3}, {"cpr", 4}});
    SubstrateEditor editor(*DataModule1);
    // The values' own id does not count: a new substrate never takes an id in use.
    QCOMPARE(editor.add({7, "rye straw", 88.5, 44.25, 80, 350}), 8);
    QCOMPARE(substrates(), (QStringList{"7 straw 1 2 3 4", "8 rye straw 88.5 44.25 80 350"}));
    // Values out of range leave not even the blank row that adding starts with.
    QVERIFY_THROWS_EXCEPTION(Error, editor.add({0, "glucose", 100, 140, 0, 0}));
    QCOMPARE(substrates().size(), 2);
}

void TestSubstrateEditor::readTexts_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QStringList>("texts"); // id, name, dm, cdm, cnr, cpr
    QTest::addColumn<QString>("error");     // empty: read
    const QLocale de(QLocale::German, QLocale::Germany);
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    QTest::newRow("German commas")
        << de << QStringList{"4", "Stroh", "88,5", "44,25", "80", "350"} << "";
    // The percentages include both ends, 0 and 100. The ratios exclude 0, so 0,001 lies just
    // inside.
    QTest::newRow("bounds included")
        << de << QStringList{"4", "Stroh", "100", "0", "0,001", "1"} << "";
    QTest::newRow("dry matter above 100")
        << de << QStringList{"4", "Stroh", "100,5", "44", "80", "350"}
        << "DM cont. (%): \"100,5\" is outside 0 to 100 %; nothing was written";
    QTest::newRow("negative carbon in DM")
        << en << QStringList{"4", "straw", "88", "-1", "80", "350"}
        << "C in DM (%): \"-1\" is outside 0 to 100 %";
    QTest::newRow("C/N ratio 0") << en << QStringList{"4", "straw", "88", "44", "0", "350"}
                                 << "C/N ratio: \"0\" must be greater than 0; nothing was written";
    QTest::newRow("negative C/P ratio")
        << de << QStringList{"4", "Stroh", "88", "44", "80", "-350,5"}
        << "C/P ratio: \"-350,5\" must be greater than 0";
    QTest::newRow("dry matter 1e308")
        << en << QStringList{"4", "straw", "1e308", "44", "80", "350"} << "DM cont. (%): \"1e308\"";
    // The point is the group separator in German and 88.5 is no valid grouping. The C/P ratio 0 is
    // out of range too, but the message must name the earlier field.
    QTest::newRow("German point refused")
        << de << QStringList{"4", "Stroh", "88.5", "44", "80", "0"}
        << "DM cont. (%): \"88.5\" is not a number; nothing was written";
    QTest::newRow("English comma refused")
        << en << QStringList{"4", "straw", "88", "44", "80", "1,5"} << "C/P ratio: \"1,5\"";
    QTest::newRow("empty number refused")
        << en << QStringList{"4", "straw", "88", "", "80", "0"} << "C in DM (%)";
    // The four numbers are empty as well, yet the message has to be about the id.
    QTest::newRow("no substrate listed")
        << en << QStringList{"?", "", "", "", "", ""} << "substrate id \"?\"";
}

void TestSubstrateEditor::readTexts()
{
    QFETCH(QLocale, locale);
    QFETCH(QStringList, texts);
    QFETCH(QString, error);
    // The texts fill the input by position, so each row needs exactly six in the order given at
    // the column.
    const SubstrateInput input{texts[0], texts[1], texts[2], texts[3], texts[4], texts[5]};
    if (error.isEmpty()) {
        const SubstrateValues values = SubstrateValues::read(input, locale);
        // Id and name are fixed, so each accepted row must use 4 and Stroh.
        QCOMPARE(values.id, 4);
        QCOMPARE(values.name, "Stroh");
        QCOMPARE(values.dm, locale.toDouble(texts[2]));
        QCOMPARE(values.cnr, locale.toDouble(texts[4]));
        return;
    }
    try {
        SubstrateValues::read(input, locale);
        QFAIL("the texts were read");
    } catch (const Error& e) {
        QVERIFY2(e.message().contains(error), qPrintable(e.message()));
    }
}

QTEST_GUILESS_MAIN(TestSubstrateEditor)
#include "test_substrateeditor.moc"
