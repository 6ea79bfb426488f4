// Tests of reading a treatment's results: the treatment list, the PHUM means (the window's
// statement and the reader agree) and their lines, the models, the stored series, and the flags
// of a quality table older or newer than the reader.
#include "db/experimentsession.h"
#include "db/owntables.h"
#include "fitting/fitstore.h"
#include "results/modelcomparison.h"
#include "results/resultsreader.h"
#include "resultsfixture.h"

#include <QTest>
#include <cmath>

using namespace tarno;
using tarno::test::ResultsFixture;

// Drives ResultsReader against a database that ResultsFixture fills and the global DataModule1
// gives access to. A slot that reads data builds its fixture first, writes rows through it or
// through FitStore, and then asks a temporary reader, so tables changed halfway through a test are
// read afresh. Results are compared with hand-worked numbers or with exact text, which means that
// a changed label, flag key or line format breaks a test here. Slots with a _data partner run once
// per row of that partner's table.
class TestResultsReader : public QObject
{
    Q_OBJECT
private slots:
    void treatmentItems();
    void noResults();
    // Qt Test finds the table by its name: it calls means_data() first and then means() for each
    // row, so the two names must change together.
    void means_data();
    void means();
    void meansLines();
    void longName();
    void modelsAndSeries();
    void flagsFromTheColumnsTheTableHas();
    void readsBackWhatTheStoreWrote();
    void upgradedOldDatabaseStillReads();
    void doubtfulFlagsLeaveFitsOutOfTheMeans_data();
    void doubtfulFlagsLeaveFitsOutOfTheMeans();
    void engineMixAndItsMeans();
    void jarsFlagsWhereTheColumnsExist();
};

namespace {

/// ResultsFit's flags as "key" or "key(name/name)" for comparing in one line.
QStringList shownFlags(const ResultsFlags& flags)
{
    // The order of flags.raised is kept, so a comparison with the result checks the order of the
    // flags as well as their presence.
    QStringList shown;
    for (const QString& key : flags.raised) {
        // Flags about single parameters carry names, others do not: on_bound with k10 becomes
        // "on_bound(k10)", while not_converged stays a bare key.
        const QStringList names = flags.namesOf(key);
        shown << (names.isEmpty() ? key : key + '(' + names.join('/') + ')');
    }
    return shown;
}

} // namespace

void TestResultsReader::treatmentItems()
{
    // The ids 12 and 3 are stored in descending order. As text "12" would sort before "3", so
    // finding K first below shows that the list is ordered by number.
    ResultsFixture fx;
    // The trailing blank here and the leading one in " K" must reach the list untrimmed; the
    // expected texts below contain them.
    fx.treatment(12, "T1", "T1 ", "soil a", 1);
    fx.treatment(3, "K", " K", "control", 1);
    // Seven models for treatment 12 against one for treatment 3 make N a count of each treatment's
    // own fits, 7 and 1, and not of all the fits stored.
    for (const char* model : {"ICBM", "YASSO", "CCB", "CTOOL", "ROTHC", "CENTURY", "CNP"})
        fx.stat(12, model, 1.0, 0.3);
    fx.stat(3, "CCB", 1.0, 0.3);
    // Has no row of statistics and so must not be listed, which leaves two items out of three
    // treatments.
    fx.treatment(5, "none", "none", "no fits", 1);

    const auto items = ResultsReader(*DataModule1).treatmentItems();
    QCOMPARE(items.size(), 2);
    QCOMPARE(items.at(0).text, QString("3 K:  K; N=1"));
    QCOMPARE(items.at(0).id, 3);
    QCOMPARE(items.at(1).text, QString("12 T1: T1 ; N=7"));
    QCOMPARE(items.at(1).id, 12);
}

void TestResultsReader::noResults()
{
    ResultsFixture fx;
    // A treatment without any fit is stored, so the list is empty for want of results and not for
    // want of treatments.
    fx.treatment(1, "T1", "T1", "soil a", 1);
    const auto items = ResultsReader(*DataModule1).treatmentItems();
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.at(0).text, QString("no results avaiable"));
    // The placeholder entry carries -99 in place of a treatment id. A caller may pass that id
    // straight on, so the calls below must answer with nothing rather than fail.
    QCOMPARE(items.at(0).id, -99);
    QVERIFY(ResultsReader(*DataModule1).models(-99).isEmpty());
    const auto means = ResultsReader(*DataModule1).phumMeans(-99);
    QVERIFY(means.arithmetic.isNull());
    QVERIFY(means.weighted.isNull());
}

// Each row is a list of (RMSE, PHUM) pairs; a NaN stands for a missing value.
void TestResultsReader::means_data()
{
    // A point serves as the pair: x is the RMSE, y the PHUM. The expected values are QVariants
    // because a mean can be missing, which a plain double could not express.
    QTest::addColumn<QList<QPointF>>("fits");
    QTest::addColumn<QVariant>("arithmetic");
    QTest::addColumn<QVariant>("weighted");
    const double nan = qQNaN();
    // With a single fit the weight cancels out: (0.3/4) / (1/4) is 0.3 again, so both means agree
    // whatever the RMSE.
    QTest::newRow("one model gives its PHUM twice")
        << QList<QPointF>{{2, 0.3}} << QVariant(0.3) << QVariant(0.3);
    // Weights 1/1 and 1/4: (0.2 + 0.6/4) / 1.25 = 0.28.
    QTest::newRow("weighted by 1/RMSE^2")
        << QList<QPointF>{{1, 0.2}, {2, 0.6}} << QVariant(0.4) << QVariant(0.28);
    // 1/0^2 has no finite value, so the fit with RMSE 0 is left out of the weighted mean, which is
    // then 0.2 alone. The arithmetic mean still takes both: (0.2 + 0.8) / 2 = 0.5.
    QTest::newRow("RMSE 0 counts in the arithmetic mean only")
        << QList<QPointF>{{1, 0.2}, {0, 0.8}} << QVariant(0.5) << QVariant(0.2);
    QTest::newRow("missing RMSE counts in the arithmetic mean only")
        << QList<QPointF>{{1, 0.2}, {nan, 0.8}} << QVariant(0.5) << QVariant(0.2);
    // A model without PHUM weighs nothing: its weight alone would pull the mean towards 0.
    QTest::newRow("missing PHUM has no weight")
        << QList<QPointF>{{1, 0.2}, {1, nan}} << QVariant(0.2) << QVariant(0.2);
    // RMSE 0.5 would weigh 4. Were that weight counted without its PHUM, the mean would be (0.2 +
    // 0.15) / 5.25, about 0.067, instead of 0.35 / 1.25 = 0.28.
    QTest::newRow("missing PHUM beside two weighted models")
        << QList<QPointF>{{1, 0.2}, {0.5, nan}, {2, 0.6}} << QVariant(0.4) << QVariant(0.28);
    // Squaring hides the sign: -1 would weigh 1 and give 0.5. The expected 0.2 holds only if the
    // sign is tested before the weight is formed.
    QTest::newRow("negative RMSE has no weight")
        << QList<QPointF>{{1, 0.2}, {-1, 0.8}} << QVariant(0.5) << QVariant(0.2);
    // No fit has a usable weight, so the weighted mean must be null and not 0 or the result of a
    // division by zero.
    QTest::newRow("only RMSE 0: no weighted mean")
        << QList<QPointF>{{0, 0.4}} << QVariant(0.4) << QVariant();
}

void TestResultsReader::means()
{
    QFETCH(QList<QPointF>, fits);
    QFETCH(QVariant, arithmetic);
    QFETCH(QVariant, weighted);
    ResultsFixture fx;
    fx.treatment(1, "T1", "T1", "soil a", 1);
    // One model code per fit of a row, taken by index. A data row with more than three fits needs
    // more codes here, or at(i) runs past the end.
    const QStringList models = {"CCB", "CNP", "ICBM"};
    for (int i = 0; i < fits.size(); ++i) {
        // Turns the NaN of the data table into a null QVariant, so that the fixture receives a
        // missing value and not a number.
        auto value = [](double v) { return qIsNaN(v) ? QVariant() : QVariant(v); };
        fx.stat(1, models.at(i), value(fits.at(i).x()), value(fits.at(i).y()));
    }
    // The window's statement and the reader every output reads through give the same figures.
    const auto means = ResultsReader(*DataModule1).phumMeans(1);
    // The member all covers every fit of the treatment, flagged or not, which is what makes it
    // comparable with phumMeans().
    const PhumSummary read = ResultsReader(*DataModule1).treatment(1).all;
    for (const auto& [actual, expected] :
         {std::pair{means.arithmetic, arithmetic}, std::pair{means.weighted, weighted},
          std::pair{read.arithmetic, arithmetic}, std::pair{read.weighted, weighted}}) {
        QCOMPARE(actual.isNull(), expected.isNull());
        if (!expected.isNull())
            QVERIFY2(test::fuzzyCompare(actual.toDouble(), expected.toDouble()),
                     qPrintable(actual.toString()));
    }
}

void TestResultsReader::meansLines()
{
    // Needs no database, as meansLines() is static. The text is compared letter for letter,
    // including the leading blanks and the spelling.
    QCOMPARE(ResultsReader::meansLines("soil a", {QVariant(0.25), QVariant(0.5)}),
             QStringList({"soil a", "humus building efficiency (Marvek et al. 2020):",
                          "      arithmetic mean :0.25", "      weigthed mean :0.5"}));
    // The number of lines stays at four: an empty name keeps its line, and a null mean leaves its
    // label with nothing after the colon.
    QCOMPARE(ResultsReader::meansLines("", {QVariant(0.125), QVariant()}),
             QStringList({"", "humus building efficiency (Marvek et al. 2020):",
                          "      arithmetic mean :0.125", "      weigthed mean :"}));
}

void TestResultsReader::longName()
{
    ResultsFixture fx;
    fx.treatment(2, "T2", "T2", "soil b", 1);
    // Sixty characters go in and 55 are expected back, so the cut falls inside the name. The name
    // of treatment 2 is shorter and must come back whole.
    fx.treatment(7, "T7", "T7", QString(60, 'x'), 1);
    QCOMPARE(ResultsReader(*DataModule1).longName(2), QString("soil b"));
    QCOMPARE(ResultsReader(*DataModule1).longName(7), QString(55, 'x'));
    // No treatment 4 exists; an unknown id gives an empty string.
    QCOMPARE(ResultsReader(*DataModule1).longName(4), QString());
}

void TestResultsReader::modelsAndSeries()
{
    ResultsFixture fx;
    // CNP gets two parameter rows but may appear once in models(1). ICBM belongs to treatment 2
    // and must not appear there at all.
    fx.parameter(1, "CNP", "k12", 0.1, 0.01);
    fx.parameter(1, "CNP", "k10", 0.1, 0.01);
    fx.parameter(1, "CCB", "k10", 0.1, -111);
    fx.parameter(2, "ICBM", "k10", 0.1, 0.01);
    // The times go in as 14, 1, 7, so the ascending series expected below shows that the reader
    // orders the points itself.
    fx.point(1, "CNP", 14, 20, 21);
    fx.point(1, "CNP", 1, 5, 4.5);
    fx.point(1, "CNP", 7, 12, 12.5);
    // A code that merely begins with CCB. The series of CCB must stay empty, so the model has to
    // match as a whole; the 99s would make a stray point easy to spot.
    fx.point(1, "CCBX", 7, 99, 99);
    fx.point(2, "CNP", 7, 99, 99);
    // A model code as the file stores it is bound, so a quote in it cannot end the statement.
    fx.parameter(1, "C'B", "k10", 0.1, 0.01);
    fx.point(1, "C'B", 3, 1, 2);

    QStringList models = ResultsReader(*DataModule1).models(1);
    // Sorted here so that the test does not depend on the order in which models() returns the
    // codes.
    models.sort();
    QCOMPARE(models, QStringList({"C'B", "CCB", "CNP"}));

    const auto cnp = ResultsReader(*DataModule1).series(1, "CNP");
    QCOMPARE(cnp.observed, QList<QPointF>({{1, 5}, {7, 12}, {14, 20}}));
    QCOMPARE(cnp.predicted, QList<QPointF>({{1, 4.5}, {7, 12.5}, {14, 21}}));
    QVERIFY(ResultsReader(*DataModule1).series(1, "CCB").observed.isEmpty());
    QCOMPARE(ResultsReader(*DataModule1).series(1, "C'B").observed, QList<QPointF>({{3, 1}}));
}

void TestResultsReader::flagsFromTheColumnsTheTableHas()
{
    ResultsFixture fx;
    fx.treatment(1, "T1", "T1", "soil a", 1);
    // The stored results of CCB would raise both derived flags: its last figure is 1.3, and k10
    // lies at 0.5, the upper end of its range from 0 to 0.5. CNP, with 0.2 and k10 at 0.25, would
    // raise neither.
    fx.stat(1, "CCB", 1.0, 0.3, 10, 1.3);
    fx.bounded(1, "CCB", "k10", 0, 0.5, 0.5);
    fx.stat(1, "CNP", 1.0, 0.4, 12, 0.2);
    fx.bounded(1, "CNP", "k10", 0, 0.5, 0.25);
    // An older table without the identifiability columns, and one column no reader knows yet.
    fx.run("create table fit_engine (id INTEGER, model TEXT, engine TEXT, fitted_at TEXT)");
    fx.run("create table fit_quality (id INTEGER, model TEXT, engine TEXT, on_bound TEXT, "
           "no_better_than_mean INTEGER, some_new_flag INTEGER, phum_lo REAL, phum_hi REAL, "
           "retained_last REAL, retained_365 REAL, last_time REAL)");
    fx.run("insert into fit_engine values (1, 'CCB', 'native', ''), (1, 'CNP', 'native', '')");
    // CCB's record leaves its bounds and its comparison with the mean unrecorded.
    fx.run("insert into fit_quality values (1, 'CCB', 'native', null, null, 1, 0.2, 0.4, 0.6, "
           "0.5, 42), (1, 'CNP', 'native', 'k12', 0, 1, null, null, null, 0.3, 42)");

    const TreatmentResults t = ResultsReader(*DataModule1).treatment(1);
    // A failed QCOMPARE returns from the slot, so the indexes 0 and 1 below are reached only when
    // both fits exist.
    QCOMPARE(t.fits.size(), 2);
    const ResultsFit& ccb = t.fits[0];
    // The fit has a record, so its flags do not count as derived, even though two of them had to
    // be worked out because their columns are null.
    QVERIFY(!ccb.flags.derived);
    // Unrecorded: checked on the stored results, as for a fit without a record.
    QCOMPARE(ccb.flags.onBound, QStringList({"k10"}));
    // some_new_flag is 1 in this record and is absent here: a column unknown to the reader is
    // passed over without raising anything.
    QCOMPARE(ccb.flags.raised, QStringList({"on_bound", "no_better_than_mean"}));
    QVERIFY(ccb.phumInterval && test::fuzzyCompare(ccb.phumInterval->upper, 0.4));
    const ResultsFit& cnp = t.fits[1];
    // A recorded value wins over the check on stored results: k12 comes from the record, while the
    // stored k10 at 0.25 touches no bound. The recorded 0 likewise settles the comparison with the
    // mean.
    QCOMPARE(cnp.flags.raised, QStringList({"on_bound"}));
    QCOMPARE(cnp.flags.onBound, QStringList({"k12"}));
    QVERIFY(!cnp.phumInterval);
    QVERIFY(cnp.retained365 && test::fuzzyCompare(*cnp.retained365, 0.3));
    // Both doubtful: the means without flagged fits have nothing left.
    QCOMPARE(t.unflagged.leftOut, 2);
    QVERIFY(t.unflagged.arithmetic.isNull());
}

void TestResultsReader::readsBackWhatTheStoreWrote()
{
    ResultsFixture fx;
    fx.treatment(1, "T1", "T1", "soil a", 1);
    // The parameter rows exist before the store runs. Their order k12, k10, plts is not
    // alphabetical, and the indexes 0 to 2 into r.parameters below rely on it.
    for (const char* name : {"k12", "k10", "plts"})
        fx.parameter(1, "CNP", name, 0, 0);
    StoredFit fit;
    fit.treatmentId = 1;
    fit.model = "CNP";
    fit.tMax = 42;
    fit.parameters = {{"k12", 0.25, 0.01}, {"k10", 0.75, 0.02}, {"plts", 0.5, 0.03}};
    fit.series = {{7, 10, 10.5, {}}, {14, 20, 19, {}}};
    fit.aic = 12;
    fit.rmse = 0.5;
    fit.rrmse = 0.1;
    fit.logLik = -3;
    fit.phum = 0.321;
    FitQuality q;
    q.onBound = {"k10"};
    q.weaklyIdentified = {"plts", "PHUM"};
    q.notConverged = true;
    q.intervalMethod = "profile";
    // One third has no exact decimal or binary form, so a bound shortened on its way through the
    // table would come back different.
    q.phumLower = 1.0 / 3;
    q.phumUpper = 0.4;
    // k10 is left out on purpose of the checks below: its parameter must come back without an
    // interval, not with one from 0 to 0.
    q.intervals = {{"k12", {0.2, 0.3}}, {"plts", {0.45, 1}}};
    StoredPosterior p;
    p.chains = 4;
    p.samples = 250;
    p.burnIn = 250;
    p.rhat = 1.0312345678901;
    p.ess = 180.25;
    p.acceptance = 0.234;
    p.parameters = {{"k12", 0.26, 0.2, 0.31, 1.01, 400},
                    {"k10", 0.74, 0.6, 0.75, 1.03, 180.25},
                    {"plts", 0.5, 0.4, 0.99, 1.0, 900}};
    p.phum = StoredPosterior::Estimate{"ignored", 0.33, 0.3, 0.36, 1.02, 300};
    p.drawNames = {"k12", "k10", "plts", "PHUM"};
    // Each draw holds its values in the order of drawNames, PHUM last. The second draw has no
    // PHUM, and the NaN in its place must survive storage so that the columns stay aligned.
    p.draws = {{0.25, 0.75, 0.5, 0.33}, {0.26, 0.74, 0.49, std::nan("")}};
    q.posterior = p;
    FitStore(*DataModule1).store(fit, "native", q);

    const TreatmentResults t = ResultsReader(*DataModule1).treatment(1);
    QCOMPARE(t.fits.size(), 1);
    const ResultsFit& r = t.fits[0];
    QCOMPARE(r.engine, QString("native"));
    QCOMPARE(r.intervalMethod, QString("profile"));
    // The whole list is compared, so it also shows that the store and the reader add no flag
    // beyond the three set in q.
    QCOMPARE(shownFlags(r.flags),
             QStringList({"on_bound(k10)", "weakly_identified(plts/PHUM)", "not_converged"}));
    QVERIFY(r.flags.doubtful());
    QVERIFY(r.phumInterval);
    QVERIFY(test::fuzzyCompare(r.phumInterval->lower, 1.0 / 3));
    QVERIFY(r.parameters[0].interval && test::fuzzyCompare(r.parameters[0].interval->upper, 0.3));
    QVERIFY(!r.parameters[1].interval);
    QVERIFY(r.parameters[2].interval && test::fuzzyCompare(r.parameters[2].interval->upper, 1));

    QVERIFY(r.posterior);
    const ResultsPosterior& rp = *r.posterior;
    QCOMPARE(rp.chains, 4);
    QCOMPARE(rp.samples, 250);
    QCOMPARE(rp.burnIn, 250);
    QVERIFY(rp.rhat && test::fuzzyCompare(*rp.rhat, 1.0312345678901));
    QVERIFY(rp.ess && test::fuzzyCompare(*rp.ess, 180.25));
    QVERIFY(rp.acceptance && test::fuzzyCompare(*rp.acceptance, 0.234));
    QCOMPARE(rp.parameters.size(), 3);
    for (qsizetype i = 0; i < 3; ++i) {
        const StoredPosterior::Estimate& want = p.parameters[i];
        const ResultsEstimate& got = rp.parameters[i];
        QCOMPARE(got.name, want.name);
        QVERIFY(test::fuzzyCompare(got.median, want.median));
        QVERIFY(test::fuzzyCompare(got.interval.lower, want.lower));
        QVERIFY(test::fuzzyCompare(got.interval.upper, want.upper));
        QVERIFY(got.rhat && test::fuzzyCompare(*got.rhat, want.rhat));
        QVERIFY(got.ess && test::fuzzyCompare(*got.ess, want.ess));
    }
    // PHUM is stored under its own name, whatever the estimate called it.
    QVERIFY(rp.phum);
    QCOMPARE(rp.phum->name, QString("PHUM"));
    QVERIFY(test::fuzzyCompare(rp.phum->interval.upper, 0.36));
    QCOMPARE(rp.drawNames, p.drawNames);
    QCOMPARE(rp.draws.size(), 2);
    QCOMPARE(rp.draws[0], p.draws[0]);
    // NaN is unequal to itself, so the missing value is asked for with isnan.
    QVERIFY(std::isnan(rp.draws[1][3]));
    // One engine: nothing mixed.
    QCOMPARE(t.engines, QStringList({"native"}));
    // These are the flags of the treatment as a whole; the three flags of the fit do not show up
    // among them.
    QVERIFY(t.flags.isEmpty());
}

void TestResultsReader::upgradedOldDatabaseStillReads()
{
    // A database of schema version 2 (the fixture's tables without the three new columns) with
    // a native fit, bootstrap intervals and an R fit from before engines were recorded.
    ResultsFixture fx;
    fx.treatment(1, "T1", "T1", "soil a", 1);
    fx.stat(1, "CNP", 1.0, 0.4, 12, 0.2);
    fx.bounded(1, "CNP", "k10", 0, 0.5, 0.25);
    fx.stat(1, "ICBM", 2.0, 0.6, 14, 0.3);
    fx.run("create table fit_engine (id INTEGER, model TEXT, engine TEXT, fitted_at TEXT, "
           "PRIMARY KEY (id, model))");
    fx.run("create table fit_quality (id INTEGER, model TEXT, engine TEXT, starts INTEGER, "
           "rss REAL, rss_single REAL, improvement REAL, on_bound TEXT, no_better_than_mean "
           "INTEGER, not_identifiable INTEGER, better_optimum_found INTEGER, condition_number "
           "REAL, bootstrap INTEGER, phum_lo REAL, phum_hi REAL, retained_last REAL, "
           "retained_365 REAL, last_time REAL, lack_of_fit INTEGER, phum_at_limit INTEGER, "
           "gradient_norm REAL, PRIMARY KEY (id, model, engine))");
    fx.run("insert into fit_engine values (1, 'CNP', 'native', 'x')");
    // The empty text in on_bound means that the check was made and found nothing, unlike null,
    // which means unrecorded. The columns not named here, such as rss, stay null.
    fx.run("insert into fit_quality (id, model, engine, starts, on_bound, no_better_than_mean, "
           "not_identifiable, better_optimum_found, bootstrap, phum_lo, phum_hi, lack_of_fit, "
           "phum_at_limit) values (1, 'CNP', 'native', 16, '', 0, 1, 0, 200, 0.35, 0.45, 0, 0)");
    // The upgrade is chosen by this number, so it is set last, once the old tables are in place,
    // and before the session opens the file.
    fx.run("pragma user_version = 2");

    const QString path = DataModule1->databaseFile();
    QVERIFY(ExperimentSession::open(*DataModule1, path).upgraded);
    QCOMPARE(test::scalar("pragma user_version").toInt(), OwnTables::schemaVersion);
    const TreatmentResults t = ResultsReader(*DataModule1).treatment(1);
    QCOMPARE(t.fits.size(), 2);
    const ResultsFit& cnp = t.fits[0];
    QCOMPARE(cnp.model, QString("CNP"));
    // What the old row recorded reads as before; its 200 refits say its intervals' method.
    QCOMPARE(shownFlags(cnp.flags), QStringList({"not_identifiable"}));
    QCOMPARE(cnp.intervalMethod, QString("bootstrap"));
    QVERIFY(cnp.phumInterval && test::fuzzyCompare(cnp.phumInterval->lower, 0.35));
    QVERIFY(!cnp.posterior);
    // The fit without a record keeps the derived flags and no method.
    const ResultsFit& icbm = t.fits[1];
    QVERIFY(icbm.flags.derived);
    QVERIFY(icbm.intervalMethod.isEmpty());
    // ICBM has no engine on record. It adds no empty name to the list, and an unknown engine
    // beside a native one does not count as a mix.
    QCOMPARE(t.engines, QStringList({"native"}));
}

void TestResultsReader::doubtfulFlagsLeaveFitsOutOfTheMeans_data()
{
    // CCB's row (PHUM 0.3 unless none) is varied; CNP (PHUM 0.5) stays unflagged.
    QTest::addColumn<QString>("column");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("ccbPhum");
    QTest::addColumn<QStringList>("flags");
    // With CCB at 0.3 and CNP at 0.5 the mean tells who took part: 0.4 is both, 0.5 is CNP alone.
    QTest::addColumn<int>("leftOut");
    QTest::addColumn<double>("unflaggedMean");
    QTest::newRow("weakly identified") << "weakly_identified" << QVariant("k10,PHUM") << true
                                       << QStringList({"weakly_identified(k10/PHUM)"}) << 1 << 0.5;
    QTest::newRow("not converged")
        << "not_converged" << QVariant(1) << true << QStringList({"not_converged"}) << 1 << 0.5;
    // The mean is 0.5 as in the doubtful rows, but leftOut is 0: a fit without PHUM had nothing to
    // contribute, so it is not counted as left out.
    QTest::newRow("no PHUM is no doubt")
        << "" << QVariant() << false << QStringList({"no_phum"}) << 0 << 0.5;
    QTest::newRow("better optimum is no doubt")
        << "better_optimum_found" << QVariant(1) << true << QStringList({"better_optimum_found"})
        << 0 << 0.4;
    QTest::newRow("nothing") << "" << QVariant() << true << QStringList() << 0 << 0.4;
}

void TestResultsReader::doubtfulFlagsLeaveFitsOutOfTheMeans()
{
    QFETCH(QString, column);
    QFETCH(QVariant, value);
    QFETCH(bool, ccbPhum);
    QFETCH(QStringList, flags);
    QFETCH(int, leftOut);
    QFETCH(double, unflaggedMean);
    ResultsFixture fx;
    fx.treatment(1, "T1", "T1", "soil a", 1);
    fx.stat(1, "CCB", 1.0, ccbPhum ? QVariant(0.3) : QVariant(), 10, 0.5);
    fx.stat(1, "CNP", 1.0, 0.5, 12, 0.2);
    // Both fits get an engine and a quality row for that same engine, so the flags come from
    // records and the update below changes one column of CCB alone.
    for (const char* model : {"CCB", "CNP"}) {
        fx.engine(1, model, "native");
        fx.quality(1, model, "native", {});
    }
    // A column name cannot be bound in SQL, so it is put into the text, while the value is bound.
    // The rows with an empty column name leave the record as the fixture wrote it.
    if (!column.isEmpty())
        fx.run(QStringLiteral("update fit_quality set %1 = :v where model = 'CCB'").arg(column),
               {{"v", value}});
    const TreatmentResults t = ResultsReader(*DataModule1).treatment(1);
    QCOMPARE(shownFlags(t.fits[0].flags), flags);
    QVERIFY(shownFlags(t.fits[1].flags).isEmpty());
    QCOMPARE(t.unflagged.leftOut, leftOut);
    QVERIFY(test::fuzzyCompare(t.unflagged.arithmetic.toDouble(), unflaggedMean));
    // The spread follows the same choice: a doubtful CCB leaves it too.
    const int withPhum = ccbPhum ? 2 : 1;
    // A spread is expected even when a single PHUM is left; its count then says 1.
    QVERIFY(t.all.spread && t.unflagged.spread);
    QCOMPARE(t.all.spread->count, withPhum);
    QCOMPARE(t.unflagged.spread->count, leftOut > 0 ? 1 : withPhum);
    QCOMPARE(t.fits[0].intervalMethod, QString("bootstrap"));
}

void TestResultsReader::engineMixAndItsMeans()
{
    ResultsFixture fx;
    fx.treatment(1, "T1", "T1", "soil a", 1);
    fx.stat(1, "CCB", 1.0, 0.3);
    fx.stat(1, "CNP", 1.0, 0.5);
    fx.stat(1, "ICBM", 1.0, QVariant());
    fx.stat(1, "YASSO", 1.0, 0.4);
    fx.engine(1, "CCB", "native");
    fx.engine(1, "CNP", "native");
    // ICBM by R has no PHUM: the means take native fits only, though the treatment mixes.
    fx.engine(1, "ICBM", "R");
    // YASSO fitted before engines were recorded names no engine.
    TreatmentResults t = ResultsReader(*DataModule1).treatment(1);
    // R comes first although native was stored first, as capitals sort before small letters. YASSO
    // adds no name, though its PHUM does count in the means.
    QCOMPARE(t.engines, QStringList({"R", "native"}));
    QCOMPARE(t.flags, QStringList({MIXED_ENGINES_FLAG}));
    // The engines of a mean are those whose fits have a PHUM in it, so this list can be shorter
    // than t.engines, which decides the mixed flag.
    QCOMPARE(t.all.engines, QStringList({"native"}));
    // Giving ICBM a PHUM brings its fit into the means, and R with it.
    fx.run("update master_res_stat set PHUM = 0.6 where model = 'ICBM'");
    t = ResultsReader(*DataModule1).treatment(1);
    QCOMPARE(t.all.engines, QStringList({"R", "native"}));
    // One engine left: no flag.
    fx.run("update fit_engine set engine = 'native' where model = 'ICBM'");
    t = ResultsReader(*DataModule1).treatment(1);
    QCOMPARE(t.engines, QStringList({"native"}));
    QVERIFY(t.flags.isEmpty());
    QCOMPARE(treatmentFlagKinds().size(), 1);
    QCOMPARE(treatmentFlagKinds()[0].key, MIXED_ENGINES_FLAG);
}

void TestResultsReader::jarsFlagsWhereTheColumnsExist()
{
    ResultsFixture fx;
    fx.treatment(1, "T1", "T1", "soil a", 1);
    fx.stat(1, "CNP", 1.0, 0.4);
    fx.engine(1, "CNP", "native");
    fx.quality(1, "CNP", "native", {});
    // fit_replicate as it was before the jars' flags.
    fx.run("create table fit_replicate (id INTEGER, model TEXT, engine TEXT, replicates INTEGER, "
           "jar_bootstrap INTEGER, lof_f REAL, lof_p REAL, lof_df INTEGER, pure_error_df "
           "INTEGER, pure_error_ss REAL, lack_of_fit INTEGER, PRIMARY KEY (id, model, engine))");
    fx.run("insert into fit_replicate (id, model, engine, replicates, lack_of_fit) values "
           "(1, 'CNP', 'native', 3, 0)");
    // Without the jars' columns the reader must neither fail nor raise a flag; the recorded
    // lack_of_fit of 0 raises none either.
    QVERIFY(ResultsReader(*DataModule1).treatment(1).fits[0].flags.raised.isEmpty());
    fx.run("alter table fit_replicate add column jars_differ INTEGER");
    fx.run("alter table fit_replicate add column jars_suspect INTEGER");
    // Runs before the R row is added, so it touches the native row alone.
    fx.run("update fit_replicate set jars_differ = 1, jars_suspect = 1");
    // Another engine's row describes replaced results.
    fx.run("insert into fit_replicate (id, model, engine, jars_differ) values (1, 'CNP', 'R', 0)");
    const TreatmentResults t = ResultsReader(*DataModule1).treatment(1);
    QCOMPARE(t.fits[0].flags.raised, QStringList({JARS_DIFFER_FLAG, JARS_SUSPECT_FLAG}));
    QVERIFY(t.fits[0].flags.doubtful());
    // The wording for readers has blanks where the stored keys have underscores.
    QCOMPARE(t.fits[0].flags.words(), QStringList({"jars differ", "jars suspect"}));
    fx.run("update fit_replicate set jars_suspect = 0 where engine = 'native'");
    QCOMPARE(ResultsReader(*DataModule1).treatment(1).fits[0].flags.raised,
             QStringList({JARS_DIFFER_FLAG}));
    // The flags can be known while the test's figures are not: the columns for F, the degrees of
    // freedom and p do not exist yet, so the test is absent rather than filled with zeros.
    QVERIFY(!ResultsReader(*DataModule1).treatment(1).fits[0].jarsTest);

    // The jars' test itself, once its columns are there: F with its degrees of freedom and p,
    // beside the pure-error test in the one text every view shows.
    for (const char* column : {"jars_f REAL", "jars_df1 INTEGER", "jars_df2 INTEGER", "jars_p REAL"})
        fx.run(QStringLiteral("alter table fit_replicate add column %1").arg(column));
    fx.run("update fit_replicate set lof_f = 0.8, lof_p = 0.6, jars_f = 5.25, jars_df1 = 6, "
           "jars_df2 = 18, jars_p = 0.0025 where engine = 'native'");
    const ResultsFit fit = ResultsReader(*DataModule1).treatment(1).fits[0];
    QVERIFY(fit.jarsTest.has_value());
    QVERIFY(test::fuzzyCompare(fit.jarsTest->F, 5.25));
    QCOMPARE(fit.jarsTest->df1, 6);
    QCOMPARE(fit.jarsTest->df2, 18);
    QVERIFY(test::fuzzyCompare(fit.jarsTest->p, 0.0025));
    ResultsFit shown = fit;
    // The pure-error pair, F and then p, is set on a copy with the figures of the row, so the
    // check of the text does not rest on how the reader fills this field.
    shown.lackOfFitTest = std::pair{0.8, 0.6};
    QCOMPARE(ModelComparison::lackOfFitText(shown),
             QStringLiteral("F 0.8, p 0.6: fits the jars; jars: F(6, 18) 5.25, p 0.0025: jars "
                            "differ"));
}

// Runs the slots under a QCoreApplication, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestResultsReader)
#include "test_resultsreader.moc"
