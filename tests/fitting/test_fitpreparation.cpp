// A pair's preparation and its earlier rows, without R: the preparation rebuilds the pair from
// the template, and a program killed at any moment of a native fit leaves every table of the pair
// whole for the next program to open.
#include "db/datamodule.h"
#include "db/experimentsession.h"
#include "db/owntables.h"
#include "fitpreparationfixture.h"
#include "fitting/fitpreparation.h"
#include "fitting/fitstore.h"
#include "testutil.h"

#include <QtTest>
#include <memory>

using namespace tarno;

class TestFitPreparation : public QObject, test::PreparationFixture
{
    Q_OBJECT
private slots:
    void init() { setUpDatabase(); }
    void cleanup() { tearDownDatabase(); }
    void prepareRebuildsThePairAndMarksTheTreatment();
    void prepareBindsTheModelCode();
    void killedAtAnyMomentLeavesEveryTableOfThePairWhole_data();
    void killedAtAnyMomentLeavesEveryTableOfThePairWhole();
    void forgedKeptPairDeletesNothing();
    void databaseNeverFittedIsNotWritten();

private:
    /// Stores a fit of (1, model) with a quality row and intervals as the native engine does,
    /// its values made from `value`; does not prepare or release the pair.
    void storeNativeFit(const QString& model, double value);
    /// Reopens the database as a new program would, through the one way every road opens it.
    void reopen();
};

void TestFitPreparation::storeNativeFit(const QString& model, double value)
{
    StoredFit fit;
    fit.treatmentId = 1;
    fit.model = model;
    fit.tMax = 42;
    for (const QString& name :
         test::queryRows("select pname from cink_varprm where id = 1 and model = :m order by rowid",
                         {{"m", model}}))
        fit.parameters.append({name, value, value / 10});
    for (int t : {0, 7, 14})
        fit.series.append({double(t), 1.0 * t, value * t, {value, std::nullopt}});
    fit.aic = value;
    fit.rmse = value;
    fit.rrmse = value;
    fit.logLik = -value;
    fit.phum = value / 2;
    FitQuality quality;
    quality.starts = 16;
    quality.rss = value * value;
    quality.bootstrap = 200;
    quality.onBound = QStringList{"k1"};
    for (const StoredFit::Parameter& p : fit.parameters)
        quality.intervals.append({p.name, Interval{value * 0.9, value * 1.1}});
    // As a treatment of three jars stores it, so that every per-pair table holds a row.
    ReplicateRow jars;
    jars.replicates = 3;
    jars.test = ReplicateRow::Test{value, value / 4, 1, 6, value * 2, false};
    quality.replicates = jars;
    // ... and as a fit that drew a posterior.
    StoredPosterior posterior;
    posterior.chains = 4;
    posterior.samples = 100;
    posterior.rhat = 1.001;
    posterior.ess = 420;
    for (const StoredFit::Parameter& p : fit.parameters)
        posterior.parameters.append({p.name, value, value * 0.8, value * 1.2, 1.001, 420});
    posterior.drawNames = QStringList{fit.parameters.first().name};
    posterior.draws = {{value}, {value * 1.1}};
    quality.posterior = posterior;
    FitStore(*m_module).store(fit, "native", quality);
}

void TestFitPreparation::reopen()
{
    const QString path = m_module->databaseFile();
    m_module = std::make_unique<TDataModule1>();
    DataModule1 = m_module.get();
    ExperimentSession::open(*m_module, path);
}

void TestFitPreparation::prepareRebuildsThePairAndMarksTheTreatment()
{
    test::exec("update master_treatments set state = -1 where id = 2");
    // Rows of an earlier fit of the pair, one of a parameter the template no longer has, and
    // rows of other pairs that must stay.
    test::exec("insert into cink_varprm (ID, model, pname, MINIMUM, MAXIMUM, PVAL, tmax, error) "
               "values (1, 'CCB', 'k12', 0, 1, 0.9, 42, 0.01), (1, 'CCB', 'old', 0, 1, 0.5, 42, "
               "-111), (1, 'ICBM', 'k10', 0, 1, 0.2, 42, 0.02), (2, 'CCB', 'k12', 0, 1, 0.3, 42, "
               "0.03)");
    FitPreparation preparation(*m_module);
    for (int round = 0; round < 2; ++round)
        preparation.prepare(1, "CCB");
    QCOMPARE(test::queryRows("select pname, MINIMUM, MAXIMUM, PVAL, tmax, error from cink_varprm "
                             "where ID = 1 and model = 'CCB' order by pname"),
             QStringList({"k10|1e-05|0.5|0.066|56|null", "k12|1e-05|2.5|0.26|56|null"}));
    QCOMPARE(test::scalar("select count(*) from cink_varprm").toInt(), 4);
    QCOMPARE(test::queryRows("select ID, state from master_treatments order by ID"),
             QStringList({"1|-1", "2|0"}));
    // The rows from before the first preparation are the ones kept, not the prepared ones.
    QVERIFY(preparation.restore(1, "CCB"));
    QCOMPARE(test::queryRows("select pname, PVAL from cink_varprm where ID = 1 and model = 'CCB' "
                             "order by rowid"),
             QStringList({"k12|0.9", "old|0.5"}));
    QVERIFY(!preparation.isKept(1, "CCB"));
}

void TestFitPreparation::prepareBindsTheModelCode()
{
    test::exec("insert into cink_varprm (ID, model, pname) values (1, 'ICBM', 'k10'), "
               "(1, 'CCB', 'k12')");
    // A model code from a foreign database file is a value, never statement text.
    FitPreparation(*m_module).prepare(1, "ICBM' or model <> '");
    QCOMPARE(test::scalar("select count(*) from cink_varprm").toInt(), 2);
    QCOMPARE(test::scalar("select count(*) from master_treatments where state = -1").toInt(), 1);
}

void TestFitPreparation::killedAtAnyMomentLeavesEveryTableOfThePairWhole_data()
{
    QTest::addColumn<QString>("moment");
    QTest::addColumn<bool>("newFit"); // whether the pair must hold the new fit after the open
    QTest::newRow("after the preparation") << "prepared" << false;
    QTest::newRow("while R marks the parameters") << "marked" << false;
    // The moment at which the quality row and intervals of the new fit used to stay beside the
    // earlier fit's other rows.
    QTest::newRow("after the new fit was stored") << "stored" << false;
    QTest::newRow("after the release") << "released" << true;
}

void TestFitPreparation::killedAtAnyMomentLeavesEveryTableOfThePairWhole()
{
    QFETCH(QString, moment);
    QFETCH(bool, newFit);
    FitPreparation preparation(*m_module);
    preparation.prepare(1, "CNP");
    storeNativeFit("CNP", 0.125);
    preparation.release(1, "CNP");
    const QStringList before = pairRows("CNP");
    for (const QString& table : OwnTables::perPairTables())
        QVERIFY2(!before.filter(QRegularExpression("^" + table + ": ")).isEmpty(),
                 qPrintable(table + " holds no row of the earlier fit"));

    preparation.prepare(1, "CNP");
    if (moment == "marked")
        test::exec("update cink_varprm set error = -111 where id = 1 and model = 'CNP'");
    if (moment == "stored" || moment == "released")
        storeNativeFit("CNP", 0.5);
    const QStringList fitted = pairRows("CNP");
    if (moment == "released")
        preparation.release(1, "CNP");
    // The program is killed here: the next program to open the database is any road.
    reopen();
    QCOMPARE(pairRows("CNP"), newFit ? fitted : before);
    QCOMPARE(FitSnapshots(*m_module).count(), 0);
    for (const QString& table : OwnTables::perPairTables())
        QCOMPARE(test::scalar("select count(*) from " + OwnTables::keptCopyOf(table)).toInt(), 0);
}

void TestFitPreparation::forgedKeptPairDeletesNothing()
{
    FitPreparation preparation(*m_module);
    preparation.prepare(1, "CNP");
    storeNativeFit("CNP", 0.125);
    preparation.release(1, "CNP");
    const QStringList fitted = pairRows("CNP");
    // A kept-pair row that no preparation made: it keeps nothing while the pair holds a fit.
    test::exec("insert into fit_snapshot (id, model, taken_at) values (1, 'CNP', 'x')");
    // And kept rows under no kept pair.
    test::exec("insert into fit_snapshot_rslts (time, observed, predicted, model, id) values "
               "(1, 1, 1, 'ICBM', 1)");
    reopen();
    QCOMPARE(pairRows("CNP"), fitted);
    QCOMPARE(pairRows("ICBM"), QStringList());
    QCOMPARE(FitSnapshots(*m_module).count(), 0);
    FitPreparation(*m_module).prepare(2, "CNP");
    QCOMPARE(pairRows("CNP"), fitted);
}

void TestFitPreparation::databaseNeverFittedIsNotWritten()
{
    const QByteArray bytes = test::fileBytes(m_module->databaseFile());
    QCOMPARE(FitPreparation(*m_module).restoreInterrupted(), 0);
    QVERIFY(!FitPreparation(*m_module).isKept(1, "CNP"));
    FitPreparation(*m_module).release(1, "CNP");
    QCOMPARE(FitPreparation(*m_module).restore(1, "CNP"), false);
    m_module->close();
    QCOMPARE(test::fileBytes(m_module->databaseFile()), bytes);
}

QTEST_GUILESS_MAIN(TestFitPreparation)
#include "test_fitpreparation.moc"
