// TreatmentStore and SeriesStatus: checking the treatment form, copying a column of impdat
// into a treatment, the status report, and deleting a treatment with all its rows.
#include "core/errors.h"
#include "data/impdatloader.h"
#include "data/treatmentstore.h"
#include "db/datamodule.h"
#include "db/experimentsession.h"
#include "db/designtables.h"
#include "testutil.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarno;

// Runs TreatmentStore on a scratch database whose impdat table init loads from a small lab file,
// and SeriesStatus on hand-made rows. A typical test takes the valid form from input, changes a
// field, imports it and reads the stored observations back with series. Refused forms must leave
// master_treatments empty, and where it is checked master_inkres too, so an import writes all or
// nothing. The declaration below serves the data column of seriesReport, which holds lists of
// ImpdatObservation.
Q_DECLARE_METATYPE(tarno::ImpdatObservation)

namespace {

// A lab file: two soils, one with a missing cell, a column without values, a last time point
// that lies within day 28, and a series that falls.
const QByteArray LAB_FILE = "time_d;soil A;soil B;empty;falling\n"
                            "0;0;0;;0\n"
                            "1;5;5;;5\n"
                            "3;12;;;12\n"
                            "7;20;18;;9\n"
                            "14;31;25;;31\n"
                            "28;40;41;;40\n"
                            "28.5;41;42;;41\n";

// Builds a valid form for one column of impdat, which tests then spoil or extend in single fields.
// The values go in by position: time column, treatment column, maximum time, long name,
// temperature, clay, silt, SOC and substrate id. Members not listed keep their defaults, among
// them the experiment name and the replicate columns.
TreatmentInput input(const QString& column)
{
    return {"time_d", column, "28", "long " + column, "20", "6", "6", "1.3", "-1"};
}

} // namespace

class TestTreatmentStore : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void idsCountOnFromTheLargest();
    void copiesWholeDaysOnly();
    void nullCellsGiveNullObservations();
    void treatmentRow();
    void formTexts_data();
    void formTexts();
    void columnLookup_data();
    void columnLookup();
    void deletedIdStartsClean();
    void failingTreatmentRowLeavesNoSeries();
    void substrateMustStillBeListed_data();
    void substrateMustStillBeListed();
    void findSubstrate_data();
    void findSubstrate();
    void experimentAsGiven();
    void impdatExists();
    void seriesReport_data();
    void seriesReport();
    void replicateJars();
    void replicateColumnsChecked_data();
    void replicateColumnsChecked();
    void deletingTakesJarsAndGroups();

private:
    // Not a slot, so Qt Test does not take it for a test.
    QStringList series(qint64 id);
    test::ScratchDatabase* m_db = nullptr;
};

// Runs before each test function and each data row, so ids start at 1 again in every case and
// impdat holds the lab file afresh.
void TestTreatmentStore::init()
{
    m_db = new test::ScratchDatabase;
    // Opened as every road opens it, with the program's own tables.
    ExperimentSession::open(*DataModule1, DataModule1->databaseFile());
    const QString csv = m_db->filePath("lab.csv");
    test::writeFile(csv, LAB_FILE);
    // The names are given in the order of the file's header. The C locale reads the point in 28.5
    // as the decimal mark.
    ImpdatLoader(*DataModule1, QLocale::c())
        .rebuild({"time_d", "soil A", "soil B", "empty", "falling"}, csv);
}

void TestTreatmentStore::cleanup()
{
    delete m_db;
}

// The treatment's observations as "time:value", in time order.
QStringList TestTreatmentStore::series(qint64 id)
{
    QStringList result;
    for (QSqlQuery q = DataModule1->query("select time, obsval, s_ix from master_inkres "
                                          "where id = :id order by time",
                                          {{"id", id}});
         q.next();) {
        // One row with another s_ix replaces the whole result by this text, which equals no
        // expected series, so the comparison in the caller fails and shows the reason.
        if (q.value(2).toInt() != 5)
            return {"s_ix is not 5"};
        // A null is spelled out, because its toString would be empty and look like an empty text.
        result << q.value(0).toString() + ":" +
                      (q.value(1).isNull() ? QStringLiteral("null") : q.value(1).toString());
    }
    return result;
}

void TestTreatmentStore::idsCountOnFromTheLargest()
{
    TreatmentStore store(*DataModule1);
    QCOMPARE(store.importTreatment(input("soil A")).id, 1);
    QCOMPARE(store.importTreatment(input("soil A")).id, 2);
    QCOMPARE(series(2), series(1));
    // Leaves ids 1 and 7. The next id 8 shows that the store counts on from the largest id, where
    // counting rows would give 3.
    test::exec("update master_treatments set id = 7 where id = 2");
    QCOMPARE(store.importTreatment(input("soil B")).id, 8);
}

void TestTreatmentStore::copiesWholeDaysOnly()
{
    const SeriesStatus report = TreatmentStore(*DataModule1).importTreatment(input("soil A"));
    QCOMPARE(series(1), (QStringList{"0:0", "1:5", "3:12", "7:20", "14:31", "28:40"}));
    // The file has seven time points. 28.5 lies beyond the bound 28, so six are copied and the
    // seventh is reported in leftOutTimes.
    QCOMPARE(report.copied, 6);
    QCOMPARE(report.bound, 28);
    QCOMPARE(report.leftOutTimes, QList<double>{28.5});
    QCOMPARE(report.statusText(), " treatment 1 imported: 6 observations copied; left out "
                                  "beyond day 28: time 28.5 ");
}

void TestTreatmentStore::nullCellsGiveNullObservations()
{
    TreatmentStore store(*DataModule1);
    const SeriesStatus gap = store.importTreatment(input("soil B"));
    // The missing cell at day 3 keeps its place in the series as a null, so six rows are stored
    // although the status counts only five observations.
    QCOMPARE(series(1), (QStringList{"0:0", "1:5", "3:null", "7:18", "14:25", "28:41"}));
    // An empty cell is written as a null but is no observation.
    QVERIFY2(gap.statusText().startsWith(" treatment 1 imported: 5 observations copied;"),
             qPrintable(gap.statusText()));
    const SeriesStatus empty = store.importTreatment(input("empty"));
    // Even a column without values gives one row for each of the six time points within the bound.
    QCOMPARE(test::count("select count(*) from master_inkres where id = 2 and obsval is null"), 6);
    QVERIFY2(empty.statusText().startsWith(" treatment 2 imported: 0 observations copied;"),
             qPrintable(empty.statusText()));
    QVERIFY(empty.statusText().contains("warning: the series holds no value"));
}

void TestTreatmentStore::treatmentRow()
{
    // The import checks that the chosen substrate is listed, so substrate 3 has to exist before
    // the form names it.
    DataModule1->ins_sbst.execSQL(
        {{"id", 3}, {"subst", "straw"}, {"dm", 90}, {"cdm", 45}, {"cnr", 80}, {"cpr", 400}});
    // The blanks are deliberate: trtmnt must hold the trimmed column name, while substrat keeps
    // the text as typed. The long name has two blanks in a row because "long " is joined to " soil
    // A ".
    TreatmentInput typed = input(" soil A ");
    typed.temperature = "12,5";
    typed.substrateId = "3";
    TreatmentStore(*DataModule1).importTreatment(typed);
    QSqlQuery q = DataModule1->query("select ID, wdh, trtmnt, substrat, experiment, dauer, "
                                     "ink_temp, state, clay, silt, klasse, soc_soil, long_name, "
                                     "substrat_id, c_fom from master_treatments");
    QVERIFY(q.next());
    const QVariantList expected = {1,   1,   "soil A", " soil A ", "experiment",    28.0, 12.5, -99,
                                   6.0, 6.0, "klasse", 1.3,        "long  soil A ", 3,    100.0};
    // Comparing as text makes the test independent of the column types: 28.0 and 28 both read
    // "28".
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(q.value(i).toString(), expected[i].toString());
    // A second row would mean that the import wrote the treatment twice.
    QVERIFY(!q.next());
}

// Each row changes one field of the valid form of input("soil A"). The error is searched for
// anywhere in the message, so a row may give only the part that matters to it.
void TestTreatmentStore::formTexts_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error"); // empty: accepted
    QTest::newRow("comma in temperature") << "temperature"
                                          << "20,5"
                                          << "";
    QTest::newRow("comma in clay") << "clay"
                                   << "6,5"
                                   << "";
    QTest::newRow("comma in silt") << "silt"
                                   << "7,25"
                                   << "";
    QTest::newRow("comma in SOC") << "soc"
                                  << "1,3"
                                  << "";
    // One rule for every number field of the window: a comma is a decimal mark everywhere.
    QTest::newRow("comma in maximum time") << "maxTime"
                                           << "28,5"
                                           << "";
    // The fraction is accepted but does not reach day 28.5: formTexts expects six observations
    // here too, so the bound works as the whole day 28.
    QTest::newRow("point in maximum time") << "maxTime"
                                           << "28.5"
                                           << "";
    QTest::newRow("grouped number quoted as typed") << "temperature"
                                                    << "1.234,5"
                                                    << "temperature: \"1.234,5\" is not a number";
    QTest::newRow("grouped maximum time quoted as typed")
        << "maxTime"
        << "1.234,5"
        << "maximum time (days): \"1.234,5\" is not a number";
    QTest::newRow("clay -5") << "clay"
                             << "-5"
                             << "soil clay %: \"-5\" is outside 0 to 100 %; nothing was written";
    QTest::newRow("silt 150") << "silt"
                              << "150"
                              << "soil silt %: \"150\" is outside 0 to 100 %";
    // Silt keeps its 6 from the valid form: 94.5 + 6 = 100.5. The clay value alone would pass its
    // own range.
    QTest::newRow("clay and silt above 100 together")
        << "clay"
        << "94,5"
        << "soil clay % and soil silt % add up to 100.5 %, more than 100 %";
    // 94 + 6 = 100, the largest sum allowed.
    QTest::newRow("clay 94") << "clay"
                             << "94"
                             << "";
    QTest::newRow("SOC 1e308") << "soc"
                               << "1e308"
                               << "soil SOC %: \"1e308\" is outside 0 to 100 %";
    // 1e308 in the row above still fits a double and fails on the range. 1e309 does not fit, so it
    // is refused as a text that is no number.
    QTest::newRow("SOC beyond double") << "soc"
                                       << "1e309"
                                       << "soil SOC %: \"1e309\" is not a number";
    QTest::newRow("temperature 1e308") << "temperature"
                                       << "1e308"
                                       << "temperature: \"1e308\" is outside -30 to 60 °C";
    QTest::newRow("temperature -30") << "temperature"
                                     << "-30"
                                     << "";
    QTest::newRow("temperature 60,5") << "temperature"
                                      << "60,5"
                                      << "temperature: \"60,5\" is outside";
    QTest::newRow("maximum time -5") << "maxTime"
                                     << "-5"
                                     << "maximum time (days): \"-5\" must be greater than 0";
    QTest::newRow("maximum time 0") << "maxTime"
                                    << "0"
                                    << "maximum time (days): \"0\" must be greater than 0";
    // The x at the end makes the text invalid. The quotation must stop after 60 digits, so a
    // pasted text cannot flood the message.
    QTest::newRow("long text quoted short")
        << "soc" << QString(5000, QLatin1Char('7')) + "x"
        << "soil SOC %: \"" + QString(60, QLatin1Char('7')) + QChar(0x2026) + "\" is not a number";
    QTest::newRow("text in temperature") << "temperature"
                                         << "warm"
                                         << "temperature: \"warm\" is not a number";
    QTest::newRow("empty clay") << "clay"
                                << ""
                                << "soil clay %: \"\" is not a number";
    QTest::newRow("two commas in SOC") << "soc"
                                       << "1,3,1"
                                       << "soil SOC %";
    QTest::newRow("unknown time column") << "timeColumn"
                                         << "time"
                                         << "time column \"time\" is not a column of impdat";
    QTest::newRow("unknown treatment column") << "treatmentColumn"
                                              << "soil C"
                                              << "treatment column \"soil C\" is not a column";
    // The letters a to z match in either case, so "SOIL a" finds the column "soil A".
    QTest::newRow("treatment column in other case") << "treatmentColumn"
                                                    << "SOIL a"
                                                    << "";
    QTest::newRow("fraction as substrate id") << "substrateId"
                                              << "2.5"
                                              << "substrate id: \"2.5\" is not a whole number";
    QTest::newRow("label text as substrate id") << "substrateId"
                                                << "Label15"
                                                << "substrate id";
}

void TestTreatmentStore::formTexts()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, error);
    TreatmentInput typed = input("soil A");
    // Maps the field names of the rows to the members of typed. A name missing here would give a
    // null pointer, which the assignment below would write through, so a new field in
    // formTexts_data needs an entry.
    const QHash<QString, QString*> fields = {{"temperature", &typed.temperature},
                                             {"clay", &typed.clay},
                                             {"silt", &typed.silt},
                                             {"soc", &typed.soc},
                                             {"maxTime", &typed.maxTime},
                                             {"timeColumn", &typed.timeColumn},
                                             {"treatmentColumn", &typed.treatmentColumn},
                                             {"substrateId", &typed.substrateId}};
    *fields.value(field) = text;
    TreatmentStore store(*DataModule1);
    if (error.isEmpty()) {
        store.importTreatment(typed);
        // Every accepted row leaves the series as it is, so one expected count serves them all:
        // the six time points from day 0 to day 28.
        QCOMPARE(series(1).size(), 6);
        return;
    }
    try {
        store.importTreatment(typed);
        QFAIL("the form was accepted");
    } catch (const Error& e) {
        QVERIFY2(e.message().contains(error), qPrintable(e.message()));
    }
    // A refused form must leave neither a treatment without observations nor observations without
    // a treatment.
    QCOMPARE(test::count("select count(*) from master_treatments"), 0);
    QCOMPARE(test::count("select count(*) from master_inkres"), 0);
}

void TestTreatmentStore::columnLookup_data()
{
    QTest::addColumn<QString>("typed");
    // Found columns give the two observations joined by a comma; otherwise this is the start of
    // the message.
    QTest::addColumn<QString>("series"); // the treatment's values, or the error
    // Ä and ä are two separate columns of the same table. Folding the case of umlauts would make
    // them one and could pick the wrong series.
    QTest::newRow("exact upper umlaut") << QStringLiteral("Ä") << "1,2";
    QTest::newRow("exact lower umlaut") << QStringLiteral("ä") << "7,8";
    QTest::newRow("ASCII case folded") << "SOIL"
                                       << "4,5";
    QTest::newRow("trimmed") << QStringLiteral(" ä ") << "7,8";
    // The file has only the lower-case ö, so the upper-case letter must find nothing.
    QTest::newRow("umlaut case is not folded")
        << QStringLiteral("Ö") << QStringLiteral("treatment column \"Ö\" is not a column");
}

void TestTreatmentStore::columnLookup()
{
    QFETCH(QString, typed);
    // This local name hides the method series within the test, so the stored values are read with
    // a query of their own.
    QFETCH(QString, series);
    const QString csv = m_db->filePath("umlauts.csv");
    // The bytes are UTF-8: C3 84 is Ä, C3 A4 is ä and C3 B6 is ö. At times 0 and 1 the columns
    // hold 1 and 2, 7 and 8, 4 and 5, and 0 and 0.
    test::writeFile(csv, "time_d;\xC3\x84;\xC3\xA4;Soil;\xC3\xB6\n0;1;7;4;0\n1;2;8;5;0\n");
    // This replaces the impdat table that init has loaded, so the columns of the lab file are gone
    // here.
    ImpdatLoader(*DataModule1, QLocale::c())
        .rebuild({"time_d", QStringLiteral("Ä"), QStringLiteral("ä"), "Soil", QStringLiteral("ö")},
                 csv);
    try {
        TreatmentStore(*DataModule1).importTreatment(input(typed));
    } catch (const Error& e) {
        // This also covers rows that expect values: an unexpected message does not start with
        // "1,2", so the check fails and prints it.
        QVERIFY2(e.message().startsWith(series), qPrintable(e.message()));
        return;
    }
    // The inner query puts the values in time order before they are joined. The cast turns 1.0
    // into 1, so the text matches the table.
    QCOMPARE(test::scalar("select group_concat(cast(obsval as int)) from (select obsval from "
                          "master_inkres where id = 1 order by time)")
                 .toString(),
             series);
}

void TestTreatmentStore::deletedIdStartsClean()
{
    TreatmentStore store(*DataModule1);
    store.importTreatment(input("soil A"));
    store.importTreatment(input("soil B"));
    // Results of fits of both treatments.
    for (int id : {1, 2}) {
        // Both treatments get the same results, so the checks after the deletion can tell rows
        // that had to go from rows that had to stay.
        test::exec(
            "insert into cink_varprm (ID, model, pname, PVAL) values (:id, 'CCB', 'k12', 0.3)",
            {{"id", id}});
        test::exec("insert into master_rslts (time, observed, predicted, model, id) values "
                   "(1, 5, 4.9, 'CCB', :id)",
                   {{"id", id}});
        test::exec("insert into master_res_stat (model, id, PHUM) values ('CCB', :id, 0.4)",
                   {{"id", id}});
    }
    // Deleting the largest id frees it: the next import gets 1 + 1 = 2 again. Any row left under
    // id 2 would then pass for a result of the new treatment.
    store.deleteTreatment(2);
    const QStringList tables = {"master_treatments", "master_inkres", "cink_varprm", "master_rslts",
                                "master_res_stat"};
    for (const QString& table : tables) {
        QCOMPARE(test::count("select count(*) from " + table + " where id = 2"), 0);
        // A deletion that forgot its condition on the id would pass the check above but fail here.
        QVERIFY(test::count("select count(*) from " + table + " where id = 1") > 0);
    }
    // Another column is imported under the reused id, so series(2) can tell new observations from
    // leftovers: day 7 holds 9 here, where soil B had 18.
    QCOMPARE(store.importTreatment(input("falling")).id, 2);
    QCOMPARE(series(2), (QStringList{"0:0", "1:5", "3:12", "7:9", "14:31", "28:40"}));
    // mid(2) skips master_treatments and master_inkres, which the new import has filled itself.
    // The three result tables must still be empty for id 2.
    for (const QString& table : tables.mid(2))
        QCOMPARE(test::count("select count(*) from " + table + " where id = 2"), 0);
}

void TestTreatmentStore::failingTreatmentRowLeavesNoSeries()
{
    // The trigger makes the database refuse the treatment row itself, a failure that no check of
    // the form can catch beforehand. Observations written in the same import must then disappear
    // as well.
    test::exec("create trigger refuse before insert on master_treatments "
               "begin select raise(abort, 'treatment refused'); end");
    QVERIFY_THROWS_EXCEPTION(DbError,
                             TreatmentStore(*DataModule1).importTreatment(input("soil A")));
    QCOMPARE(test::count("select count(*) from master_inkres"), 0);
    QCOMPARE(test::count("select count(*) from master_treatments"), 0);
}

void TestTreatmentStore::substrateMustStillBeListed_data()
{
    // The window's substrate list is filled by "prepare" only: a substrate deleted since, or
    // deleted and its id handed to a new one, must not become the treatment's substrate.
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("shownName");
    QTest::addColumn<QString>("error"); // empty: accepted
    QTest::newRow("listed, name shown") << "2"
                                        << "straw"
                                        << "";
    // A null name means that the caller has none to compare, so the id alone decides.
    QTest::newRow("listed, no name given") << "2" << QString() << "";
    // -1 stands for no listed substrate: nothing has this id in the list, yet the form is accepted
    // and the -1 is stored.
    QTest::newRow("new substrate") << "-1"
                                   << "?"
                                   << "";
    QTest::newRow("deleted since") << "5"
                                   << "manure"
                                   << "substrate 5 is no longer in the substrate list";
    // The id exists, so only the comparison of the shown name with the stored one reveals that it
    // means something else by now.
    QTest::newRow("id handed to another substrate")
        << "2"
        << "manure"
        << "substrate 2 is now \"straw\", not \"manure\"";
}

void TestTreatmentStore::substrateMustStillBeListed()
{
    QFETCH(QString, id);
    QFETCH(QString, shownName);
    QFETCH(QString, error);
    // Substrate 2, straw, is the only one listed, which makes id 5 the deleted one and "manure"
    // the outdated name.
    DataModule1->ins_sbst.execSQL(
        {{"id", 2}, {"subst", "straw"}, {"dm", 90}, {"cdm", 45}, {"cnr", 80}, {"cpr", 400}});
    TreatmentInput typed = input("soil A");
    typed.substrateId = id;
    typed.substrateName = shownName;
    TreatmentStore store(*DataModule1);
    if (error.isEmpty()) {
        store.importTreatment(typed);
        // The query returns the stored id itself and not a number of rows; with a single treatment
        // there is a single value.
        QCOMPARE(test::count("select substrat_id from master_treatments"), id.toInt());
        return;
    }
    try {
        store.importTreatment(typed);
        QFAIL("a substrate that is not listed was accepted");
    } catch (const Error& e) {
        QVERIFY2(e.message().contains(error), qPrintable(e.message()));
    }
    QCOMPARE(test::count("select count(*) from master_treatments"), 0);
    QCOMPARE(test::count("select count(*) from master_inkres"), 0);
}

void TestTreatmentStore::findSubstrate_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("id"); // 0: none found
    QTest::newRow("by id") << "2" << qint64(2);
    // "3" is the id of manure and also the name of substrate 4. The id wins.
    QTest::newRow("an id before a name that looks like one") << "3" << qint64(3);
    // Both 2 and 6 are called straw, and the smaller id is expected.
    QTest::newRow("by name: the first of two") << "straw" << qint64(2);
    // No substrate has the id 2024, so the text is tried as a name and finds substrate 5.
    QTest::newRow("a number that is no id is a name") << "2024" << qint64(5);
    QTest::newRow("names are matched exactly") << "Straw" << qint64(0);
    QTest::newRow("unknown") << "rye" << qint64(0);
}

void TestTreatmentStore::findSubstrate()
{
    QFETCH(QString, text);
    QFETCH(qint64, id);
    // The ids run from 2 upwards without a gap, because the name check below finds the row of an
    // id at index id - 2. Substrate 5 is at index 3.
    const QList<std::pair<int, QString>> rows = {
        {2, "straw"}, {3, "manure"}, {4, "3"}, {5, "2024"}, {6, "straw"}};
    for (const auto& [key, name] : rows)
        DataModule1->ins_sbst.execSQL(
            {{"id", key}, {"subst", name}, {"dm", 90}, {"cdm", 45}, {"cnr", 80}, {"cpr", 400}});
    const auto found = TreatmentStore(*DataModule1).findSubstrate(text);
    QCOMPARE(found.has_value(), id != 0);
    if (found) {
        QCOMPARE(found->first, id);
        // The name as the substrate list shows it, for the check at the import.
        QCOMPARE(found->second, rows.at(int(id) - 2).second);
    }
}

void TestTreatmentStore::experimentAsGiven()
{
    TreatmentInput typed = input("soil A");
    TreatmentStore store(*DataModule1);
    // The first import leaves the experiment at its default, which is stored as the text
    // "experiment".
    store.importTreatment(typed);
    typed.experiment = "field trial 2024";
    store.importTreatment(typed);
    QCOMPARE(test::scalar("select group_concat(experiment, '|') from master_treatments").toString(),
             QString("experiment|field trial 2024"));
}

void TestTreatmentStore::impdatExists()
{
    TreatmentStore store(*DataModule1);
    QVERIFY(store.impdatExists());
    // The same store object is asked before and after the drop, so its answer must come from the
    // database and not from an earlier call.
    test::exec("drop table impdat");
    QVERIFY(!store.impdatExists());
    QVERIFY_THROWS_EXCEPTION(Error, store.importTreatment(input("soil A")));
}

using Rows = QList<ImpdatObservation>;

void TestTreatmentStore::seriesReport_data()
{
    QTest::addColumn<Rows>("rows");
    QTest::addColumn<qint64>("bound");
    QTest::addColumn<int>("copied");
    QTest::addColumn<QString>("status");
    // Empty braces in place of a number give a missing time or a missing value.
    const auto row = [](std::optional<double> t, std::optional<double> v) {
        return ImpdatObservation{t, v};
    };
    // Two equal values in a row, 3 and 3, are no fall. The status says treatment 0 because the
    // report is made from rows alone, without an import that gives an id.
    QTest::newRow("rising") << Rows{row(0, 0), row(1, 3), row(2, 3)} << qint64(2) << 3
                            << " treatment 0 imported: 3 observations copied ";
    // The series falls twice, from 5 to 4 and from 4 to 1. Only the first fall, at time 2, is
    // named.
    QTest::newRow("falls") << Rows{row(0, 0), row(1, 5), row(2, 4), row(3, 1)} << qint64(3) << 4
                           << " treatment 0 imported: 4 observations copied; warning: the "
                              "cumulative series falls at time 2, is it the right column? ";
    // Sorted by time the values are 0, 6, 5, which fall at time 2. In the order given, 5, 0, 6,
    // the fall would be reported at time 0.
    QTest::newRow("falls in time order, not in file order")
        << Rows{row(2, 5), row(0, 0), row(1, 6)} << qint64(2) << 3
        << " treatment 0 imported: 3 observations copied; warning: the cumulative series "
           "falls at time 2, is it the right column? ";
    // The 3 at time 2 is compared with the last value before the gap, 4. The gap itself is not
    // counted, so two observations remain.
    QTest::newRow("gaps do not hide a fall")
        << Rows{row(0, 4), row(1, {}), row(2, 3)} << qint64(2) << 2
        << " treatment 0 imported: 2 observations copied; warning: the cumulative series falls "
           "at time 2";
    QTest::newRow("no value") << Rows{row(0, {}), row(1, {})} << qint64(1) << 0
                              << " treatment 0 imported: 0 observations copied; warning: the "
                                 "series holds no value ";
    QTest::newRow("no row") << Rows{} << qint64(0) << 0 << "holds no value";
    // The 3 without a time is a lost measurement and is counted. The row that has neither time nor
    // value loses nothing and is passed over.
    QTest::newRow("measurement without time")
        << Rows{row(0, 0), row({}, 3), row({}, {})} << qint64(0) << 1
        << "; left out: 1 measurements without time ";
    // Time 1.5 is beyond the bound 1, but its cell is empty, so the status must not mention it.
    QTest::newRow("empty cell beyond the bound is no loss")
        << Rows{row(0, 0), row(1, 1), row(1.5, {})} << qint64(1) << 2
        << " treatment 0 imported: 2 observations copied ";
    // Six times lie beyond day 0. The status lists the first five and counts the rest as "1 more".
    QTest::newRow("many left out")
        << Rows{row(0, 0),   row(0.1, 1), row(0.2, 1), row(0.3, 1),
                row(0.4, 1), row(0.5, 1), row(0.6, 1)}
        << qint64(0) << 1 << "beyond day 0: time 0.1, 0.2, 0.3, 0.4, 0.5, and 1 more";
}

void TestTreatmentStore::seriesReport()
{
    QFETCH(Rows, rows);
    QFETCH(qint64, bound);
    QFETCH(int, copied);
    QFETCH(QString, status);
    const SeriesStatus report = SeriesStatus::of(rows, bound);
    QCOMPARE(report.copied, copied);
    QVERIFY2(report.statusText().contains(status), qPrintable(report.statusText()));
}

void TestTreatmentStore::replicateJars()
{
    TreatmentInput jars = input("soil A");
    // The blanks around "falling" must be trimmed, as the column names read back below show.
    jars.replicateColumns = {"soil B", " falling "};
    const SeriesStatus report = TreatmentStore(*DataModule1).importTreatment(jars);
    // The first jar is the treatment's series exactly as a treatment of one column.
    QCOMPARE(series(1), (QStringList{"0:0", "1:5", "3:12", "7:20", "14:31", "28:40"}));
    // The treatment's own column counts as the first jar, so two replicate columns make three
    // jars.
    QCOMPARE(report.replicates, 3);
    // soil B's empty cell at day 3 is copied as a null, and not counted.
    QCOMPARE(report.replicateCopied, 11);
    // 11 is the sum of 5 values from soil B and 6 from falling; the 6 of the first jar are
    // reported apart.
    QVERIFY(report.statusText().contains("3 replicate jars, 11 more observations"));
    QCOMPARE(replicateColumns(*DataModule1, 1), (QStringList{"soil A", "soil B", "falling"}));
    // Jar 1 is not among these points, since its series is in master_inkres. Asking for 28.5 as
    // well shows that the bound of 28 days holds for the replicate jars: no row comes back for it.
    QCOMPARE(test::queryRows("select jar || ':' || time || ':' || coalesce(obsval, 'null') "
                             "from treatment_replicate_point where id = 1 and time in (3, 28.5) "
                             "order by jar, time"),
             (QStringList{"2:3.0:null", "3:3.0:12.0"}));
    // A treatment of one column writes nothing beside today's rows.
    TreatmentStore(*DataModule1).importTreatment(input("soil B"));
    // The names are stored only for treatments with replicates, so the list is empty here and does
    // not hold the single column.
    QVERIFY(replicateColumns(*DataModule1, 2).isEmpty());
    QCOMPARE(test::count("select count(*) from treatment_replicate where id = 2"), 0);
}

void TestTreatmentStore::replicateColumnsChecked_data()
{
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<QString>("message");
    QTest::newRow("not in impdat")
        << QStringList{"soil C"} << "replicate column \"soil C\" is not a column of impdat";
    QTest::newRow("the time column")
        << QStringList{"time_d"} << "replicate column \"time_d\" is the time column";
    // soil A is already the treatment column of the form, so naming it once more as a replicate
    // counts as a repetition.
    QTest::newRow("the treatment column again")
        << QStringList{"soil A"} << "replicate column \"soil A\" is named twice";
    QTest::newRow("twice") << QStringList{"soil B", "soil B"}
                           << "replicate column \"soil B\" is named twice";
}

void TestTreatmentStore::replicateColumnsChecked()
{
    QFETCH(QStringList, columns);
    QFETCH(QString, message);
    TreatmentInput jars = input("soil A");
    jars.replicateColumns = columns;
    try {
        TreatmentStore(*DataModule1).importTreatment(jars);
        QFAIL("the replicate columns were accepted");
    } catch (const Error& e) {
        // The whole message is compared here, so a change of its wording has to be made in the
        // table too.
        QCOMPARE(e.message(), message);
    }
    QCOMPARE(test::count("select count(*) from master_treatments"), 0);
}

void TestTreatmentStore::deletingTakesJarsAndGroups()
{
    TreatmentStore store(*DataModule1);
    // Both treatments get a replicate jar, so the deletion of one can be checked against the rows
    // of the other.
    for (const char* first : {"soil A", "soil B"}) {
        TreatmentInput jars = input(first);
        jars.replicateColumns = {"falling"};
        store.importTreatment(jars);
    }
    // Two joint fits: one of both treatments, one of the first alone.
    test::exec("insert into fit_group (group_id) values (1), (2)");
    // Group 1 joins treatments 1 and 2, group 2 holds treatment 1 alone.
    test::exec("insert into fit_group_member (group_id, id, position) values (1, 1, 1), "
               "(1, 2, 2), (2, 1, 1)");
    test::exec("insert into fit_group_fit (group_id, model, temperature) values (1, 'CCB', "
               "'model'), (2, 'CCB', 'model')");
    // Deleting treatment 2 takes the whole of group 1 with it, because a joint fit does not hold
    // without one of its members. That includes the member row of treatment 1 in this group,
    // although treatment 1 itself stays.
    store.deleteTreatment(2);
    for (const char* table : {"treatment_replicate", "treatment_replicate_point"}) {
        QCOMPARE(test::count(QStringLiteral("select count(*) from %1 where id = 2").arg(table)), 0);
        QVERIFY(test::count(QStringLiteral("select count(*) from %1 where id = 1").arg(table)) > 0);
    }
    // Group 2 never contained the deleted treatment, so its group, fit and member rows must all
    // survive.
    QCOMPARE(test::queryRows("select group_id from fit_group"), QStringList{"2"});
    QCOMPARE(test::queryRows("select group_id from fit_group_fit"), QStringList{"2"});
    QCOMPARE(test::queryRows("select group_id || ':' || id from fit_group_member"),
             QStringList{"2:1"});
}

QTEST_GUILESS_MAIN(TestTreatmentStore)
#include "test_treatmentstore.moc"
