// A pair's preparation and its earlier rows: a refit that R does not complete (killed at several
// points, refused, on a full disk, aborted, or cut off with the program) leaves the pair's rows,
// the database's integrity and the CNP record as they were, and the next fit completes.
#include "core/processrunner.h"
#include "db/datamodule.h"
#include "db/experimentsession.h"
#include "db/owntables.h"
#include "fitting/fitpreparation.h"
#include "fitting/fitrun.h"
#include "fitting/fitstore.h"
#include "fitting/r/rfitengine.h"
#include "results/cnprecord.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>

using namespace tarno;

namespace {

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestFitPreparation : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void prepareRebuildsThePairAndMarksTheTreatment();
    void prepareBindsTheModelCode();
    void refitThatDoesNotCompleteKeepsTheEarlierRows_data();
    void refitThatDoesNotCompleteKeepsTheEarlierRows();
    void firstFitThatFailsLeavesNoRows();
    void abortedRefitKeepsTheEarlierRows();
    void rowsOfAKilledProgramGoBackAtTheNextUse();
    void killedAtAnyMomentLeavesEveryTableOfThePairWhole_data();
    void killedAtAnyMomentLeavesEveryTableOfThePairWhole();
    void forgedKeptPairDeletesNothing();
    void databaseNeverFittedIsNotWritten();

private:
    /// Fits (1, model) with the stand-in acting as `mode` says; returns the outcome.
    FitOutcome fit(const QString& model, const QString& mode, const QString& tMax = "42");
    /// Every row of the pair in every per-pair table, in rowid order, with each value's storage
    /// class.
    QStringList pairRows(const QString& model);
    /// Stores a fit of (1, model) with a quality row and intervals as the native engine does,
    /// its values made from `value`; does not prepare or release the pair.
    void storeNativeFit(const QString& model, double value);
    /// Reopens the database as a new program would, through the one way every road opens it.
    void reopen();
    QStringList cnpRecord() { return test::queryRows(CnpRecord::statement(1)); }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
    std::unique_ptr<TDataModule1> m_module;
    std::unique_ptr<ProcessRunner> m_runner;
};

void TestFitPreparation::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_folder = m_dir->path() + '/';
    m_module = std::make_unique<TDataModule1>();
    DataModule1 = m_module.get();
    m_module->setDatabaseFile(test::makeDatabase(m_folder + "inkubation.sqlite"));
    m_runner = std::make_unique<ProcessRunner>();
    test::exec("insert into master_substrate values (1, 'wheat straw', 90, 45, 80, 400)");
    for (int id : {1, 2})
        test::exec("insert into master_treatments (ID, wdh, trtmnt, substrat, experiment, dauer, "
                   "ink_temp, state, clay, silt, klasse, soc_soil, long_name, substrat_id, c_fom) "
                   "values (:id, 1, 'S', 'S', 'experiment', 56, 20, -99, 15, 40, 'klasse', 5, "
                   "'straw on loam', 1, 100)",
                   {{"id", id}});
}

void TestFitPreparation::cleanup()
{
    m_runner.reset();
    DataModule1 = nullptr;
    m_module.reset();
    m_dir.reset();
}

FitOutcome TestFitPreparation::fit(const QString& model, const QString& mode, const QString& tMax)
{
    test::writeFile(m_folder + "standin_mode", mode.toUtf8());
    FitScripts scripts;
    scripts.fittingScript = test::standInScript();
    RFitEngine engine(*m_module, m_runner.get(), test::rHome(), scripts);
    FitRun run(*m_module, engine);
    QSignalSpy fits(&run, &FitRun::fitFinished);
    QSignalSpy finished(&run, &FitRun::runFinished);
    run.start({{1, "straw on loam"}}, {model}, tMax);
    if (finished.isEmpty() && !finished.wait(60000))
        qFatal("the fit did not end");
    if (fits.size() != 1 || !finished.first().first().toString().isEmpty())
        qFatal("the run stopped: %s", qPrintable(finished.first().first().toString()));
    return fits.first().at(1).value<FitOutcome>();
}

QStringList TestFitPreparation::pairRows(const QString& model)
{
    QStringList rows;
    for (const QString& table : OwnTables::perPairTables()) {
        if (test::scalar("select count(*) from sqlite_master where name = :t", {{"t", table}})
                .toInt() == 0)
            continue;
        QStringList columns;
        for (QSqlQuery q = m_module->query("pragma table_info(" + table + ")"); q.next();)
            columns << QStringLiteral("typeof(%1) || ':' || coalesce(%1, 'null')")
                           .arg(q.value(1).toString());
        // When a fit took place is no part of its results.
        columns.removeIf([](const QString& c) { return c.contains("fitted_at"); });
        for (const QString& row :
             test::queryRows("select " + columns.join(", ") + " from " + table +
                                 " where id = 1 and model = :model order by rowid",
                             {{"model", model}}))
            rows << table + ": " + row;
    }
    return rows;
}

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

void TestFitPreparation::refitThatDoesNotCompleteKeepsTheEarlierRows_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("reason"); // a pattern of the whole reason
    const QString killed = QStringLiteral("R ended without completing the fit \\(signal 9\\)");
    QTest::newRow("killed after the parameters") << "die:varprm" << killed;
    QTest::newRow("killed after the series") << "die:series" << killed;
    QTest::newRow("killed before the marker") << "die:statistics" << killed;
    QTest::newRow("killed within its transaction") << "die:transaction" << killed;
    QTest::newRow("refused") << "refuse"
                             << "R ended without completing the fit \\(exit code 1\\): Error: "
                                "treatment 1 has no observations up to t_max = 0";
    QTest::newRow("disk full") << "full"
                               << "R ended without completing the fit \\(exit code 1\\): "
                                  "Error.*database or disk is full.*";
    // R's last words before the C library ended it are no error message of R's.
    QTest::newRow("crashed") << "abort"
                             << "R ended without completing the fit \\(signal 6\\)";
}

void TestFitPreparation::refitThatDoesNotCompleteKeepsTheEarlierRows()
{
    QFETCH(QString, mode);
    QFETCH(QString, reason);
    QVERIFY(fit("CNP", "store").completed);
    // What an earlier fit of the other road left in the quality tables is kept too.
    test::exec("insert into fit_quality (id, model, engine, starts, rss) values "
               "(1, 'CNP', 'native', 16, 0.25)");
    test::exec("insert into fit_interval (id, model, engine, pname, lo, hi) values "
               "(1, 'CNP', 'native', 'k1', 0.1, 0.2)");
    const QStringList before = pairRows("CNP");
    const QStringList record = cnpRecord();
    QCOMPARE(before.filter(QRegularExpression("^cink_varprm: .*real:0.001$")).size(), 3);
    QCOMPARE(record.size(), 1);

    const FitOutcome outcome = fit("CNP", mode);
    QVERIFY(!outcome.completed);
    QVERIFY2(QRegularExpression("^" + reason + "$").match(outcome.reason).hasMatch(),
             qPrintable(outcome.reason));
    QVERIFY(outcome.previousKept);
    QVERIFY(outcome.hadPrevious);
    QCOMPARE(test::scalar("pragma integrity_check").toString(), QStringLiteral("ok"));
    QCOMPARE(pairRows("CNP"), before);
    QCOMPARE(cnpRecord(), record);
    QVERIFY(!FitPreparation(*m_module).isKept(1, "CNP"));

    // The next fit completes, with its own values.
    QVERIFY(fit("CNP", "store").completed);
    QVERIFY(pairRows("CNP") != before);
    QCOMPARE(
        test::scalar("select count(*) from master_rslts where id = 1 and model = 'CNP'").toInt(),
        3);
    // The earlier fit's quality and intervals do not stay beside an R fit, which has none.
    QCOMPARE(
        test::scalar("select count(*) from fit_quality where id = 1 and model = 'CNP'").toInt(), 0);
    QCOMPARE(
        test::scalar("select count(*) from fit_interval where id = 1 and model = 'CNP'").toInt(),
        0);
    QVERIFY(cnpRecord() != record);
    QCOMPARE(FitStore(*m_module).engineOf(1, "CNP"), QStringLiteral("R"));
}

void TestFitPreparation::firstFitThatFailsLeavesNoRows()
{
    QVERIFY(fit("ICBM", "store").completed);
    const QStringList icbm = pairRows("ICBM");
    const FitOutcome outcome = fit("CNP", "die:series");
    QVERIFY(outcome.previousKept);
    QVERIFY(!outcome.hadPrevious);
    QCOMPARE(pairRows("CNP"), QStringList());
    QCOMPARE(cnpRecord(), QStringList());
    QCOMPARE(pairRows("ICBM"), icbm);
}

void TestFitPreparation::abortedRefitKeepsTheEarlierRows()
{
    QVERIFY(fit("CNP", "store").completed);
    const QStringList before = pairRows("CNP");
    test::writeFile(m_folder + "standin_mode", "wait");
    FitScripts scripts;
    scripts.fittingScript = test::standInScript();
    RFitEngine engine(*m_module, m_runner.get(), test::rHome(), scripts);
    {
        FitRun run(*m_module, engine);
        run.start({{1, "straw on loam"}}, {"CNP"}, "42");
        QTRY_VERIFY_WITH_TIMEOUT(fileBytes(m_folder + "pid.txt").trimmed().size() > 0, 30000);
        QVERIFY(!m_module->connected());
        // What closing the program mid-fit does: the run goes, and R with it.
    }
    const pid_t pid = fileBytes(m_folder + "pid.txt").trimmed().toInt();
    QCOMPARE(::kill(pid, 0), -1);
    QCOMPARE(pairRows("CNP"), before);
    QCOMPARE(test::scalar("pragma integrity_check").toString(), QStringLiteral("ok"));
}

void TestFitPreparation::rowsOfAKilledProgramGoBackAtTheNextUse()
{
    QVERIFY(fit("CNP", "store").completed);
    const QStringList before = pairRows("CNP");
    const QStringList record = cnpRecord();
    // The program is killed after it prepared the pair, while R fits: nothing puts the rows
    // back before the next start.
    FitPreparation(*m_module).prepare(1, "CNP");
    test::exec("update cink_varprm set error = -111 where id = 1 and model = 'CNP'");
    QVERIFY(pairRows("CNP") != before);
    const QString path = m_module->databaseFile();
    m_module = std::make_unique<TDataModule1>();
    DataModule1 = m_module.get();
    m_module->setDatabaseFile(path);

    FitPreparation preparation(*m_module);
    QVERIFY(preparation.isKept(1, "CNP"));
    QCOMPARE(preparation.restoreInterrupted(), 1);
    QCOMPARE(pairRows("CNP"), before);
    QCOMPARE(cnpRecord(), record);
    QCOMPARE(preparation.restoreInterrupted(), 0);
    QCOMPARE(pairRows("CNP"), before);

    // The next preparation of any pair puts back what a killed program left first.
    preparation.prepare(1, "CNP");
    preparation.prepare(2, "ICBM");
    QCOMPARE(pairRows("CNP"), before);
    QVERIFY(preparation.isKept(2, "ICBM"));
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
    QCOMPARE(KeptFits(*m_module).count(), 0);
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
    QCOMPARE(KeptFits(*m_module).count(), 0);
    FitPreparation(*m_module).prepare(2, "CNP");
    QCOMPARE(pairRows("CNP"), fitted);
}

void TestFitPreparation::databaseNeverFittedIsNotWritten()
{
    const QByteArray bytes = fileBytes(m_module->databaseFile());
    QCOMPARE(FitPreparation(*m_module).restoreInterrupted(), 0);
    QVERIFY(!FitPreparation(*m_module).isKept(1, "CNP"));
    FitPreparation(*m_module).release(1, "CNP");
    QCOMPARE(FitPreparation(*m_module).restore(1, "CNP"), false);
    m_module->close();
    QCOMPARE(fileBytes(m_module->databaseFile()), bytes);
}

QTEST_GUILESS_MAIN(TestFitPreparation)
#include "test_fitpreparation.moc"
