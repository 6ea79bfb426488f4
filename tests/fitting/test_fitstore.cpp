// Storing a completed fit from C++: the rows and their storage classes, a fit without PHUM,
// the refusals that leave everything as it was, and the engine table in a template copy.
#include "core/errors.h"
#include "db/datamodule.h"
#include "db/owntables.h"
#include "fitting/fitpreparation.h"
#include "fitting/fitstore.h"
#include "testutil.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <limits>

using namespace tarno;

namespace {

StoredFit cnpFit()
{
    StoredFit fit;
    fit.treatmentId = 1;
    fit.model = QStringLiteral("CNP");
    fit.tMax = 42;
    fit.parameters = {{"k12", 0.25, 0.0125}, {"k10", 0.75, 3}, {"plts", 0.5, 0.03}};
    for (double t : {0.0, 7.0, 14.5})
        fit.series.append({t, 2 * t, 2 * t + 0.5, {100 - t, t / 2, t / 4, 1.0, std::nullopt}});
    fit.aic = 12.34;
    fit.rmse = 0.4567;
    fit.rrmse = 0.0876;
    fit.logLik = -5.43;
    fit.phum = 0.321;
    fit.mhum = 0.89;
    fit.thum = 0;
    return fit;
}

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

} // namespace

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

private:
    test::ScratchDatabase* m_db = nullptr;
};

void TestFitStore::init()
{
    m_db = new test::ScratchDatabase;
    test::exec("insert into master_treatments (ID, trtmnt, dauer, state, long_name, substrat_id, "
               "c_fom) values (1, 'A', 56, -99, 'A', 1, 100)");
    FitPreparation(*DataModule1).prepare(1, "CNP");
    FitPreparation(*DataModule1).release(1, "CNP");
    // Rows of an earlier fit that the store replaces.
    test::exec("insert into master_rslts (time, observed, predicted, model, id) values "
               "(99, 1, 1, 'CNP', 1)");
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
    again.tMax = 30.5;
    again.series.removeLast();
    store.store(again, "R");
    const QStringList rows = pairRows();
    QCOMPARE(rows.size(), 6);
    QVERIFY(rows.at(0).contains("|real|30.5|"));
    QCOMPARE(test::scalar("select count(*) from fit_engine").toInt(), 1);
    QCOMPARE(store.engineOf(1, "CNP"), QStringLiteral("R"));
}

void TestFitStore::storesAFitWithoutPhum()
{
    StoredFit fit = cnpFit();
    fit.phum.reset();
    fit.mhum.reset();
    fit.thum.reset();
    FitStore(*DataModule1).store(fit, "native");
    QCOMPARE(test::queryRows("select RMSE, PHUM, MHUM, THUM from master_res_stat where id = 1"),
             QStringList({"0.4567|null|null|null"}));
}

void TestFitStore::refusesAndChangesNothing_data()
{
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
        fit.parameters.append({"k99", 1, 1});
        break;
    }
    const QStringList before = pairRows();
    const int tables = test::scalar("select count(*) from sqlite_master").toInt();
    try {
        FitStore(*DataModule1).store(fit, "native");
        QFAIL("stored");
    } catch (const Error& e) {
        QVERIFY2(e.message().contains(message), qPrintable(e.message()));
    }
    QCOMPARE(pairRows(), before);
    QCOMPARE(test::scalar("select count(*) from sqlite_master").toInt(), tables);
}

void TestFitStore::engineTableInATemplateCopy()
{
    // A template copy has no engine table until an engine is recorded.
    QTemporaryDir dir;
    TDataModule1 module;
    module.setDatabaseFile(test::makeDatabase(dir.filePath("fresh.sqlite")));
    FitStore store(module);
    QCOMPARE(store.engineOf(1, "ICBM"), QString());
    QCOMPARE(module.scalar("select count(*) from sqlite_master where name = 'fit_engine'").toInt(),
             0);
    store.recordEngine(1, "ICBM", "R");
    store.recordEngine(1, "ICBM", "native");
    store.recordEngine(2, "ICBM", "R");
    QStringList rows;
    for (QSqlQuery q = module.query("select id, model, engine, length(fitted_at) > 19 from "
                                    "fit_engine order by id");
         q.next();)
        rows << QStringLiteral("%1|%2|%3|%4")
                    .arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                         q.value(3).toString());
    QCOMPARE(rows, QStringList({"1|ICBM|native|1", "2|ICBM|R|1"}));
    QStringList columns;
    for (QSqlQuery q = module.query("select name, type, pk from pragma_table_info('fit_engine')");
         q.next();)
        columns << q.value(0).toString() + ' ' + q.value(1).toString() + ' ' +
                       q.value(2).toString();
    QCOMPARE(columns,
             QStringList({"id INTEGER 1", "model TEXT 2", "engine TEXT 0", "fitted_at TEXT 0"}));
}

void TestFitStore::storesQualityBesideTheRows()
{
    FitQuality quality;
    quality.starts = 16;
    quality.rss = 2.5;
    quality.rssSingle = 4;
    quality.improvement = 0.375;
    quality.onBound = {"k10", "plts"};
    quality.betterOptimumFound = true;
    quality.conditionNumber = 1e12;
    quality.bootstrap = 200;
    quality.phumLower = 0.3;
    quality.phumUpper = std::numeric_limits<double>::quiet_NaN();
    quality.retainedLast = 0.61;
    quality.retained365 = 0.4;
    quality.lastTime = 42;
    quality.lackOfFit = true;
    quality.gradientNorm = 2.5e-6;
    quality.intervals = {{"k12", {0.2, 0.3}}, {"k10", {0.5, 0.75}}, {"plts", {0.4, 0.6}}};
    FitStore store(*DataModule1);
    store.store(cnpFit(), "native", quality);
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
    quality.onBound.clear();
    store.store(cnpFit(), "native", quality);
    QCOMPARE(test::scalar("select count(*) from fit_interval").toInt(), 2);
    QCOMPARE(test::scalar("select on_bound from fit_quality").toString(), QString());
    StoredFit bad = cnpFit();
    bad.rmse = std::numeric_limits<double>::infinity();
    quality.starts = 3;
    QVERIFY_THROWS_EXCEPTION(Error, store.store(bad, "native", quality));
    QCOMPARE(test::scalar("select starts from fit_quality").toInt(), 16);
}

void TestFitStore::addsTheNewQualityColumnsToAnOldTable()
{
    // A database fitted before the flags lack_of_fit and phum_at_limit and the gradient norm
    // existed keeps its rows and gains the columns when it is next opened for writing.
    test::exec("drop table fit_quality");
    test::exec("pragma user_version = 0");
    test::exec("create table fit_quality (id INTEGER, model TEXT, engine TEXT, starts INTEGER, "
               "rss REAL, rss_single REAL, improvement REAL, on_bound TEXT, "
               "no_better_than_mean INTEGER, not_identifiable INTEGER, better_optimum_found "
               "INTEGER, condition_number REAL, bootstrap INTEGER, phum_lo REAL, phum_hi REAL, "
               "retained_last REAL, retained_365 REAL, last_time REAL, "
               "PRIMARY KEY (id, model, engine))");
    test::exec("insert into fit_quality (id, model, engine, starts) values (7, 'ICBM', 'R', 0)");
    QVERIFY(OwnTables::ensure(*DataModule1));
    FitQuality quality;
    quality.phumAtLimit = true;
    FitStore(*DataModule1).store(cnpFit(), "native", quality);
    QCOMPARE(test::queryRows("select id, starts, lack_of_fit, phum_at_limit from fit_quality "
                             "order by id"),
             QStringList({"1|0|0|1", "7|0|null|null"}));
}

QTEST_GUILESS_MAIN(TestFitStore)
#include "test_fitstore.moc"
