// A pair's preparation and its earlier rows on the R road: a refit that R does not complete
// (killed at several points, refused, on a full disk, aborted, or cut off with the program) leaves
// the pair's rows, the database's integrity and the CNP record as they were, and the next fit
// completes. The fits run the stand-in for the fitting script through the real Rscript.
#include "core/processrunner.h"
#include "db/datamodule.h"
#include "fitpreparationfixture.h"
#include "fitting/fitpreparation.h"
#include "fitting/fitrun.h"
#include "fitting/fitstore.h"
#include "fitting/r/rfitengine.h"
#include "testutil.h"

#include <QSignalSpy>
#include <QtTest>
#include <csignal>
#include <memory>

using namespace tarno;

class TestFitPreparationR : public QObject, test::PreparationFixture
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void refitThatDoesNotCompleteKeepsTheEarlierRows_data();
    void refitThatDoesNotCompleteKeepsTheEarlierRows();
    void firstFitThatFailsLeavesNoRows();
    void abortedRefitKeepsTheEarlierRows();
    void rowsOfAKilledProgramGoBackAtTheNextUse();

private:
    /// Fits (1, model) with the stand-in acting as `mode` says; returns the outcome.
    FitOutcome fit(const QString& model, const QString& mode, const QString& tMax = "42");

    std::unique_ptr<ProcessRunner> m_runner;
};

void TestFitPreparationR::init()
{
    setUpDatabase();
    m_runner = std::make_unique<ProcessRunner>();
}

void TestFitPreparationR::cleanup()
{
    m_runner.reset();
    tearDownDatabase();
}

FitOutcome TestFitPreparationR::fit(const QString& model, const QString& mode, const QString& tMax)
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

void TestFitPreparationR::refitThatDoesNotCompleteKeepsTheEarlierRows_data()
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

void TestFitPreparationR::refitThatDoesNotCompleteKeepsTheEarlierRows()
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

void TestFitPreparationR::firstFitThatFailsLeavesNoRows()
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

void TestFitPreparationR::abortedRefitKeepsTheEarlierRows()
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
        QTRY_VERIFY_WITH_TIMEOUT(test::fileBytes(m_folder + "pid.txt").trimmed().size() > 0, 30000);
        QVERIFY(!m_module->connected());
        // What closing the program mid-fit does: the run goes, and R with it.
    }
    const pid_t pid = test::fileBytes(m_folder + "pid.txt").trimmed().toInt();
    QCOMPARE(::kill(pid, 0), -1);
    QCOMPARE(pairRows("CNP"), before);
    QCOMPARE(test::scalar("pragma integrity_check").toString(), QStringLiteral("ok"));
}

void TestFitPreparationR::rowsOfAKilledProgramGoBackAtTheNextUse()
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

QTEST_GUILESS_MAIN(TestFitPreparationR)
#include "test_fitpreparation_r.moc"
