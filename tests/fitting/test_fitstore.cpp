// Storing a completed fit from C++: the rows and their storage classes, a fit without PHUM,
// the refusals that leave everything as it was, and the engine table in a template copy.
#include "core/errors.h"
#include "db/datamodule.h"
#include "db/owntables.h"
#include "engine/fit.h"
#include "fitting/fitpreparation.h"
#include "fitting/fitstore.h"
#include "fitting/qualityrows.h"
#include "testutil.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <limits>

using namespace tarno;

namespace {

// The fit that most tests store, alone or with a quality, and then spoil or shorten. Its numbers
// are chosen to come back from SQLite as short texts, so the rows can be compared as strings.
StoredFit cnpFit()
{
    StoredFit fit;
    fit.treatmentId = 1;
    fit.model = QStringLiteral("CNP");
    fit.tMax = 42;
    // The order matters: the refusal test spoils entries 1 (k10) and 2 (plts) by position. The 3
    // of k10 is a termination code in the place of an error.
    fit.parameters = {{"k12", 0.25, 0.0125}, {"k10", 0.75, 3}, {"plts", 0.5, 0.03}};
    // Each row is a time, an observed and a predicted value and five more, the last one absent.
    // For t = 14.5 that gives 14.5, 29, 29.5, then 85.5, 7.25, 3.625, 1 and null.
    for (double t : {0.0, 7.0, 14.5})
        fit.series.append({t, 2 * t, 2 * t + 0.5, {100 - t, t / 2, t / 4, 1.0, std::nullopt}});
    fit.aic = 12.34;
    fit.rmse = 0.4567;
    fit.rrmse = 0.0876;
    fit.logLik = -5.43;
    fit.phum = 0.321;
    fit.mhum = 0.89;
    // A zero is a value and is stored as 0; only an unset optional becomes null.
    fit.thum = 0;
    return fit;
}

// Everything stored for treatment 1 and CNP as text: parameters by name, then the series and the
// statistics in the order they were inserted. typeof shows the storage class, which the printed
// value alone would hide (42 may be integer or real). Tests also take it before and after a
// refused store to prove that nothing changed.
QStringList pairRows()
{
    QStringList rows;
    for (const QString& sql :
         {"select pname, typeof(PVAL), PVAL, typeof(error), error, typeof(tmax), tmax, MINIMUM, "
          "MAXIMUM from cink_varprm where ID = 1 and model = 'CNP' order by pname",
          "select rownames, typeof(time), time, observed, predicted, y1, y2, y3, y4, y5, "
          "typeof(id), id from master_rslts where id = 1 and model = 'CNP' order by rowid",
          "select typeof(tmax), tmax, AIC, RMSE, RRMSE, logLik, PHUM, MHUM, THUM, SOC_LT, T_LT, "
          "SOC_SS from master_res_stat where id = 1 and model = 'CNP' order by rowid"})
        rows << test::queryRows(sql);
    return rows;
}

/// An engine result of CNP (k12, k10, plts) with every kind of interval and a posterior, each
/// with its own figures so that a mix-up shows: profile intervals about 0.2, bootstrap ones
/// about 0.6; the profile of plts reaches its bound.
engine::FitResult engineResult()
{
    engine::FitResult r;
    r.status = engine::FitStatus::Ok;
    for (const char* name : {"k12", "k10", "plts"})
        r.parameters.push_back({name, 0.5, 0.01, false});
    r.phum = 0.321;
    r.multiStart.starts = 16;
    // With 2.5 from the single start, the improvement comes to (2.5 - 2) / 2.5 = 0.2.
    r.multiStart.bestRss = 2;
    r.multiStart.singleStartRss = 2.5;
    // The flags name different parameters, so a list stored under the wrong flag shows.
    r.flags.onBound = {"k10"};
    r.flags.weaklyIdentified = {"plts", "PHUM"};
    // An infinite condition number is what a singular problem gives; the quality must leave it
    // empty.
    r.flags.conditionNumber = std::numeric_limits<double>::infinity();
    // The intervals go by position with the parameters. The gap is at k10, in the middle, so code
    // that skipped it without keeping count would give the interval of plts to k10.
    r.profile.parameters = {engine::ProfileInterval{0.21, 0.22}, std::nullopt,
                            engine::ProfileInterval{0.23, 1.0, false, true}};
    r.profile.phum = engine::ProfileInterval{0.25, 0.26, true, false};
    r.uncertainty.replicates = 20;
    // Here the gap is at plts, unlike in the profile, so the two methods differ in which names
    // they yield as well as in their figures.
    r.uncertainty.parameters = {engine::BootstrapInterval{0.61, 0.62},
                                engine::BootstrapInterval{0.63, 0.64}, std::nullopt};
    r.uncertainty.phum = engine::BootstrapInterval{0.65, 0.66};
    engine::Posterior p;
    p.chains = 4;
    p.samples = 250;
    p.burnIn = 250;
    // The worst of the estimates below: 1.03 is their largest R-hat and 180.5 their smallest
    // effective sample size, both of k10.
    p.rhat = 1.03;
    p.ess = 180.5;
    p.acceptance = 0.27;
    p.parameters = {{"k12", 0.5, 0.4, 0.6, 1.01, 400},
                    {"k10", 0.51, 0.41, 0.61, 1.03, 180.5},
                    {"plts", 0.52, 0.42, 0.62, 1.0, 900}};
    p.phum = engine::PosteriorEstimate{"PHUM", 0.33, 0.3, 0.36, 1.02, 300};
    // One row per draw, with the columns k12, k10, plts and PHUM. The second draw has no PHUM, and
    // its NaN has to survive the storing.
    p.draws = {{0.5, 0.51, 0.52, 0.33},
               {0.49, 0.5, 0.53, std::numeric_limits<double>::quiet_NaN()}};
    r.posterior = p;
    r.flags.notConverged = false; // the posterior's own figures say it
    r.retained = engine::RetainedCarbon{42, 0.6, 0.4};
    return r;
}

} // namespace

// Each test and each data row runs between init and cleanup on a database of its own, so tests may
// drop tables or leave rows behind. They go from the plain rows of a fit, through refusals and the
// engine table, to the quality and posterior that qualityOf makes from an engine result.
class TestFitStore : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void storesTheScriptsRows();
    void storesAFitWithoutPhum();
    void refusesAndChangesNothing_data();
    void refusesAndChangesNothing();
    void engineTableInATemplateCopy();
    void storesQualityBesideTheRows();
    void addsTheNewQualityColumnsToAnOldTable();
    void qualityTakesTheChosenIntervals_data();
    void qualityTakesTheChosenIntervals();
    void qualityCarriesFlagsAndPosterior();
    void storesPosteriorAndNewFlags();

private:
    // Owned here: init makes it and cleanup deletes it, also after a failed test. DataModule1 is
    // used only between the two.
    test::ScratchDatabase* m_db = nullptr;
};

void TestFitStore::init()
{
    m_db = new test::ScratchDatabase;
    test::exec("insert into master_treatments (ID, trtmnt, dauer, state, long_name, substrat_id, "
               "c_fom) values (1, 'A', 56, -99, 'A', 1, 100)");
    // The parameter rows and their bounds must exist before a fit is stored, since a parameter
    // without a row is refused.
    FitPreparation(*DataModule1).prepare(1, "CNP");
    FitPreparation(*DataModule1).release(1, "CNP");
    // Rows of an earlier fit that the store replaces.
    test::exec("insert into master_rslts (time, observed, predicted, model, id) values "
               "(99, 1, 1, 'CNP', 1)");
    // Neither the time 99 above nor this RMSE of 9 occurs in cnpFit, so a row left over would show
    // in pairRows.
    test::exec("insert into master_res_stat (model, id, RMSE) values ('CNP', 1, 9)");
}

void TestFitStore::cleanup()
{
    delete m_db;
    m_db = nullptr;
}

void TestFitStore::storesTheScriptsRows()
{
    FitStore store(*DataModule1);
    // No quality is given here: the rows and the engine can be stored without one.
    store.store(cnpFit(), "native");
    // tmax of cink_varprm is an integer column, the termination code in error a whole number,
    // as the script's values become; the bounds stay the template's.
    QCOMPARE(pairRows(),
             QStringList({"k10|real|0.75|integer|3|integer|42|1e-05|0.5",
                          "k12|real|0.25|real|0.0125|integer|42|1e-05|2.5",
                          "plts|real|0.5|real|0.03|integer|42|0|1",
                          "null|real|0|0|0.5|100|0|0|1|null|integer|1",
                          "null|real|7|14|14.5|93|3.5|1.75|1|null|integer|1",
                          "null|real|14.5|29|29.5|85.5|7.25|3.625|1|null|integer|1",
                          "real|42|12.34|0.4567|0.0876|-5.43|0.321|0.89|0|null|null|null"}));
    QCOMPARE(store.engineOf(1, "CNP"), QStringLiteral("native"));

    // A fit to a shorter time replaces every row of the pair and its engine.
    StoredFit again = cnpFit();
    // SQLite's integer affinity turns 42 into an integer but keeps 30.5 as a real, because the
    // conversion would lose the fraction.
    again.tMax = 30.5;
    again.series.removeLast();
    store.store(again, "R");
    const QStringList rows = pairRows();
    // Three parameters, two times and one row of statistics; it was seven with the third time.
    QCOMPARE(rows.size(), 6);
    QVERIFY(rows.at(0).contains("|real|30.5|"));
    // The engine is kept once per pair: recording R replaced native and added no second row.
    QCOMPARE(test::scalar("select count(*) from fit_engine").toInt(), 1);
    QCOMPARE(store.engineOf(1, "CNP"), QStringLiteral("R"));
}

void TestFitStore::storesAFitWithoutPhum()
{
    StoredFit fit = cnpFit();
    // An unset PHUM is a legitimate result and becomes null, whereas a PHUM that is not a number
    // is refused in the next test.
    fit.phum.reset();
    fit.mhum.reset();
    fit.thum.reset();
    FitStore(*DataModule1).store(fit, "native");
    QCOMPARE(test::queryRows("select RMSE, PHUM, MHUM, THUM from master_res_stat where id = 1"),
             QStringList({"0.4567|null|null|null"}));
}

void TestFitStore::refusesAndChangesNothing_data()
{
    // The number selects a case of the switch in the test, and the message is a part of the
    // expected refusal that names the offending value.
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("message");
    QTest::newRow("fitted value not a number") << 0 << "the fitted value of k10";
    QTest::newRow("infinite error") << 1 << "the error of plts";
    QTest::newRow("RMSE not a number") << 2 << "RMSE";
    QTest::newRow("PHUM not a number") << 3 << "PHUM";
    QTest::newRow("parameter without a row") << 4 << "treatment 1 has no parameter k99";
}

void TestFitStore::refusesAndChangesNothing()
{
    QFETCH(int, fault);
    QFETCH(QString, message);
    StoredFit fit = cnpFit();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    switch (fault) {
    case 0:
        fit.parameters[1].value = nan;
        break;
    case 1:
        fit.parameters[2].error = std::numeric_limits<double>::infinity();
        break;
    case 2:
        fit.rmse = nan;
        break;
    case 3:
        fit.phum = nan;
        break;
    case 4:
        // It comes after three parameters that do have rows, so updates made before k99 is reached
        // and not undone would show in the comparison.
        fit.parameters.append({"k99", 1, 1});
        break;
    }
    const QStringList before = pairRows();
    // Tables are counted as well as rows, because the engine table is made on demand and a refused
    // store must not leave a new one behind.
    const int tables = test::scalar("select count(*) from sqlite_master").toInt();
    try {
        FitStore(*DataModule1).store(fit, "native");
        QFAIL("stored");
    } catch (const Error& e) {
        // The wording around the named value is free; the exception type and the name are what is
        // fixed.
        QVERIFY2(e.message().contains(message), qPrintable(e.message()));
    }
    QCOMPARE(pairRows(), before);
    QCOMPARE(test::scalar("select count(*) from sqlite_master").toInt(), tables);
}

void TestFitStore::engineTableInATemplateCopy()
{
    // A template copy has no engine table until an engine is recorded.
    QTemporaryDir dir;
    // A module of its own instead of DataModule1, on a file that init has not touched. Being
    // declared after dir, it is destroyed first, while the folder still exists.
    TDataModule1 module;
    module.setDatabaseFile(test::makeDatabase(dir.filePath("fresh.sqlite")));
    FitStore store(module);
    // Asking for the engine must work without the table: the answer is an empty string, and the
    // count below shows that the question did not create it.
    QCOMPARE(store.engineOf(1, "ICBM"), QString());
    QCOMPARE(module.scalar("select count(*) from sqlite_master where name = 'fit_engine'").toInt(),
             0);
    // The second call replaces the first, as treatment and model are the same; the third is for
    // another treatment and gets its own row.
    store.recordEngine(1, "ICBM", "R");
    store.recordEngine(1, "ICBM", "native");
    store.recordEngine(2, "ICBM", "R");
    QStringList rows;
    // A date and time to the second takes 19 characters, so the recorded time must hold more than
    // that. The exact time cannot be compared, only its length.
    for (QSqlQuery q = module.query("select id, model, engine, length(fitted_at) > 19 from "
                                    "fit_engine order by id");
         q.next();)
        rows << QStringLiteral("%1|%2|%3|%4")
                    .arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                         q.value(3).toString());
    QCOMPARE(rows, QStringList({"1|ICBM|native|1", "2|ICBM|R|1"}));
    QStringList columns;
    // pk is the place of a column in the primary key, with 0 for none. Treatment and model form
    // the key, the engine does not, and so a pair has one engine at a time.
    for (QSqlQuery q = module.query("select name, type, pk from pragma_table_info('fit_engine')");
         q.next();)
        columns << q.value(0).toString() + ' ' + q.value(1).toString() + ' ' +
                       q.value(2).toString();
    QCOMPARE(columns,
             QStringList({"id INTEGER 1", "model TEXT 2", "engine TEXT 0", "fitted_at TEXT 0"}));
}

void TestFitStore::storesQualityBesideTheRows()
{
    // Filled in by hand, so this test covers only the storing; the improvement is given, though it
    // agrees with (4 - 2.5) / 4 = 0.375.
    FitQuality quality;
    quality.starts = 16;
    quality.rss = 2.5;
    quality.rssSingle = 4;
    quality.improvement = 0.375;
    // Stored as one text with commas, "k10,plts".
    quality.onBound = {"k10", "plts"};
    quality.betterOptimumFound = true;
    quality.conditionNumber = 1e12;
    quality.bootstrap = 200;
    quality.phumLower = 0.3;
    // In a quality figure a value that is not a number becomes null. In the fit's own figures it
    // would refuse the whole store.
    quality.phumUpper = std::numeric_limits<double>::quiet_NaN();
    quality.retainedLast = 0.61;
    quality.retained365 = 0.4;
    quality.lastTime = 42;
    quality.lackOfFit = true;
    quality.gradientNorm = 2.5e-6;
    quality.intervals = {{"k12", {0.2, 0.3}}, {"k10", {0.5, 0.75}}, {"plts", {0.4, 0.6}}};
    FitStore store(*DataModule1);
    store.store(cnpFit(), "native", quality);
    // The flag for PHUM at its limit was not set above and is stored as 0, not null: null is left
    // for rows older than the column.
    QCOMPARE(test::queryRows("select lack_of_fit, phum_at_limit, gradient_norm from fit_quality"),
             QStringList({"1|0|2.5e-06"}));
    QCOMPARE(test::queryRows("select starts, rss, rss_single, improvement, on_bound, "
                             "no_better_than_mean, not_identifiable, better_optimum_found, "
                             "condition_number, bootstrap, phum_lo, phum_hi, retained_last, "
                             "retained_365, last_time from fit_quality where id = 1 and "
                             "model = 'CNP' and engine = 'native'"),
             QStringList({"16|2.5|4|0.375|k10,plts|0|0|1|1e+12|200|0.3|null|0.61|0.4|42"}));
    QCOMPARE(test::queryRows("select pname, lo, hi from fit_interval where id = 1 and "
                             "model = 'CNP' order by pname"),
             QStringList({"k10|0.5|0.75", "k12|0.2|0.3", "plts|0.4|0.6"}));

    // A refit replaces the pair's quality and intervals; a refused store leaves them.
    quality.intervals.removeLast();
    // An empty list is stored as an empty text. QCOMPARE treats a null and an empty QString as
    // equal, so the check below would accept a null as well.
    quality.onBound.clear();
    // One interval fewer than before: if the store only overwrote matching names, plts would stay
    // and the count would be 3.
    store.store(cnpFit(), "native", quality);
    QCOMPARE(test::scalar("select count(*) from fit_interval").toInt(), 2);
    QCOMPARE(test::scalar("select on_bound from fit_quality").toString(), QString());
    StoredFit bad = cnpFit();
    bad.rmse = std::numeric_limits<double>::infinity();
    // Changed together with the bad RMSE, so that the 16 read back shows that the quality was
    // refused along with the fit.
    quality.starts = 3;
    QVERIFY_THROWS_EXCEPTION(Error, store.store(bad, "native", quality));
    QCOMPARE(test::scalar("select starts from fit_quality").toInt(), 16);
}

void TestFitStore::addsTheNewQualityColumnsToAnOldTable()
{
    // A database fitted before the flags lack_of_fit and phum_at_limit and the gradient norm
    // existed keeps its rows and gains the columns when it is next opened for writing.
    test::exec("drop table fit_quality");
    // SQLite keeps this number in the file apart from the tables, so replacing the table does not
    // change it and it has to be set back by hand.
    test::exec("pragma user_version = 0");
    // The key includes the engine, as the old rows have it. Apart from the columns named above,
    // weakly_identified, not_converged and interval_method are missing too.
    test::exec("create table fit_quality (id INTEGER, model TEXT, engine TEXT, starts INTEGER, "
               "rss REAL, rss_single REAL, improvement REAL, on_bound TEXT, "
               "no_better_than_mean INTEGER, not_identifiable INTEGER, better_optimum_found "
               "INTEGER, condition_number REAL, bootstrap INTEGER, phum_lo REAL, phum_hi REAL, "
               "retained_last REAL, retained_365 REAL, last_time REAL, "
               "PRIMARY KEY (id, model, engine))");
    // Another treatment and model than the fit stored below, so neither the new columns nor the
    // store may lose this row.
    test::exec("insert into fit_quality (id, model, engine, starts) values (7, 'ICBM', 'R', 0)");
    // Brings the table up to date before the store writes to columns it did not have.
    QVERIFY(OwnTables::ensure(*DataModule1));
    FitQuality quality;
    quality.phumAtLimit = true;
    FitStore(*DataModule1).store(cnpFit(), "native", quality);
    // The old row has null in the new columns, as nobody knows its flags; the new row has 0 and 1.
    QCOMPARE(test::queryRows("select id, starts, lack_of_fit, phum_at_limit from fit_quality "
                             "order by id"),
             QStringList({"1|0|0|1", "7|0|null|null"}));
}

void TestFitStore::qualityTakesTheChosenIntervals_data()
{
    // The method travels as an int and is cast back in the test.
    QTest::addColumn<int>("method");
    QTest::addColumn<int>("refits");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("intervals"); // pname lo hi
    QTest::addColumn<QList<double>>("phum");    // lo, hi; empty for none
    QTest::addColumn<int>("bootstrap");
    // k10 has no profile interval and is left out, not stored empty. The 200 refits asked for do
    // not count, since a profile makes none: bootstrap is 0.
    QTest::newRow("profile") << int(engine::IntervalMethod::Profile) << 200 << "profile"
                             << QStringList({"k12 0.21 0.22", "plts 0.23 1"})
                             << QList<double>({0.25, 0.26}) << 0;
    // plts is the one missing here, and the figures about 0.6 prove that the profile's were not
    // taken.
    QTest::newRow("bootstrap") << int(engine::IntervalMethod::Bootstrap) << 20 << "bootstrap"
                               << QStringList({"k12 0.61 0.62", "k10 0.63 0.64"})
                               << QList<double>({0.65, 0.66}) << 20;
    // Bootstrap without refits counts as no method at all, even though the engine result handed in
    // still holds bootstrap intervals.
    QTest::newRow("bootstrap of no refits") << int(engine::IntervalMethod::Bootstrap) << 0 << "none"
                                            << QStringList() << QList<double>() << 0;
    QTest::newRow("none") << int(engine::IntervalMethod::None) << 200 << "none" << QStringList()
                          << QList<double>() << 0;
}

void TestFitStore::qualityTakesTheChosenIntervals()
{
    QFETCH(int, method);
    QFETCH(int, refits);
    QFETCH(QString, name);
    QFETCH(QStringList, intervals);
    QFETCH(QList<double>, phum);
    QFETCH(int, bootstrap);
    engine::FitOptions options;
    options.intervals = engine::IntervalMethod(method);
    options.bootstrap = refits;
    const FitQuality q = qualityOf(engineResult(), options);
    QCOMPARE(q.intervalMethod, name);
    // The name worked out from the options alone must agree with the one in the quality, the case
    // of no refits included.
    QCOMPARE(intervalMethodName(options), name);
    QStringList got;
    // arg writes 1.0 as "1", hence "plts 0.23 1" in the expected list.
    for (const ParameterInterval& i : q.intervals)
        got << QStringLiteral("%1 %2 %3").arg(i.name).arg(i.interval.lower).arg(i.interval.upper);
    QCOMPARE(got, intervals);
    // PHUM has both ends or neither; no row may give half an interval.
    QCOMPARE(bool(q.phumLower), !phum.isEmpty());
    QCOMPARE(bool(q.phumUpper), !phum.isEmpty());
    if (!phum.isEmpty()) {
        QVERIFY(test::fuzzyCompare(*q.phumLower, phum[0]));
        QVERIFY(test::fuzzyCompare(*q.phumUpper, phum[1]));
    }
    QCOMPARE(q.bootstrap, bootstrap);
}

void TestFitStore::qualityCarriesFlagsAndPosterior()
{
    engine::FitResult r = engineResult();
    // Default options will do here: flags, posterior and retained carbon do not depend on the
    // interval method.
    const FitQuality q = qualityOf(r, {});
    QCOMPARE(q.onBound, QStringList({"k10"}));
    QCOMPARE(q.weaklyIdentified, QStringList({"plts", "PHUM"}));
    QVERIFY(!q.conditionNumber); // singular: stored empty
    QVERIFY(test::fuzzyCompare(q.improvement, 0.2));
    // R-hat 1.03 and ESS 180 are no mixing, whatever the result's flag says.
    QVERIFY(q.notConverged);
    QVERIFY(q.posterior);
    const StoredPosterior& p = *q.posterior;
    QCOMPARE(p.chains, 4);
    QCOMPARE(p.samples, 250);
    QCOMPARE(p.burnIn, 250);
    QCOMPARE(p.parameters.size(), 3);
    QCOMPARE(p.parameters[1].name, QString("k10"));
    QVERIFY(test::fuzzyCompare(p.parameters[1].upper, 0.61));
    QVERIFY(p.phum && test::fuzzyCompare(p.phum->median, 0.33));
    // The names follow the columns of the draws, parameters first and PHUM last. The stored draws
    // are read back by this order.
    QCOMPARE(p.drawNames, QStringList({"k12", "k10", "plts", "PHUM"}));
    QCOMPARE(p.draws.size(), 2);
    QVERIFY(std::isnan(p.draws[1][3]));
    QVERIFY(q.retained365 && test::fuzzyCompare(*q.retained365, 0.4));

    // A posterior of a fit without PHUM has no PHUM column; a fit drawn without one, none.
    r.phum.reset();
    // The estimate and the last column of each draw go together; removing one alone would leave
    // names and values of different lengths.
    r.posterior->phum.reset();
    for (std::vector<double>& row : r.posterior->draws)
        row.pop_back();
    // With an R-hat this near 1 and a large effective sample size the posterior counts as
    // converged, so notConverged turns false through these two figures alone.
    r.posterior->rhat = 1.001;
    r.posterior->ess = 1200;
    const FitQuality noPhum = qualityOf(r, {});
    QCOMPARE(noPhum.posterior->drawNames, QStringList({"k12", "k10", "plts"}));
    QVERIFY(!noPhum.notConverged);
    r.posterior.reset();
    QVERIFY(!qualityOf(r, {}).posterior);
}

void TestFitStore::storesPosteriorAndNewFlags()
{
    engine::FitOptions options;
    options.intervals = engine::IntervalMethod::Profile;
    // The whole way is tested here, from the engine's result through qualityOf to the tables.
    const FitQuality quality = qualityOf(engineResult(), options);
    FitStore store(*DataModule1);
    store.store(cnpFit(), "native", quality);
    QCOMPARE(test::queryRows("select weakly_identified, not_converged, interval_method, "
                             "bootstrap, phum_lo, phum_hi from fit_quality"),
             QStringList({"plts,PHUM|1|profile|0|0.25|0.26"}));
    // The draws are one blob of doubles: 2 draws of 4 values at 8 bytes each make 64 bytes.
    QCOMPARE(test::queryRows("select engine, chains, samples, burn_in, rhat, ess, acceptance, "
                             "draw_names, length(draws) from fit_posterior"),
             QStringList({"native|4|250|250|1.03|180.5|0.27|k12,k10,plts,PHUM|64"}));
    // PHUM is stored as one more estimate, after the parameters.
    QCOMPARE(test::queryRows("select pname, median, lo, hi, rhat, ess from "
                             "fit_posterior_estimate order by rowid"),
             QStringList({"k12|0.5|0.4|0.6|1.01|400", "k10|0.51|0.41|0.61|1.03|180.5",
                          "plts|0.52|0.42|0.62|1|900", "PHUM|0.33|0.3|0.36|1.02|300"}));
    const QByteArray blob = test::scalar("select draws from fit_posterior").toByteArray();
    // The width has to be passed in and must equal the number of draw names: 64 bytes are 8
    // values, and 4 to a draw gives 2 draws.
    const QList<QList<double>> draws = OwnTables::unpackDraws(blob, 4);
    QCOMPARE(draws.size(), 2);
    QCOMPARE(draws[0], QList<double>({0.5, 0.51, 0.52, 0.33}));
    // Inside the blob a NaN keeps its bits, whereas SQLite would turn one in a column of its own
    // into null.
    QVERIFY(std::isnan(draws[1][3]));

    // A refit without a posterior takes the earlier one away, whichever engine drew it; a
    // refused store leaves it.
    FitQuality plain = quality;
    plain.posterior.reset();
    StoredFit bad = cnpFit();
    bad.aic = std::numeric_limits<double>::quiet_NaN();
    QVERIFY_THROWS_EXCEPTION(Error, store.store(bad, "native", plain));
    // Three parameters and PHUM, all still there after the refusal.
    QCOMPARE(test::scalar("select count(*) from fit_posterior_estimate").toInt(), 4);
    // The engine name differs from the one that stored the posterior, so a removal limited to the
    // same engine would leave the old draws beside the new fit.
    store.store(cnpFit(), "other", plain);
    QCOMPARE(test::scalar("select count(*) from fit_posterior").toInt(), 0);
    QCOMPARE(test::scalar("select count(*) from fit_posterior_estimate").toInt(), 0);
}

// Runs on a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestFitStore)
#include "test_fitstore.moc"
