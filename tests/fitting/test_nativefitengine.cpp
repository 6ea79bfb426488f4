// The native engine in a fitting run: the database's journal during and after a run, completed
// or aborted, and a fit planned on bounds that the pair's preparation no longer has.
#include "db/datamodule.h"
#include "fitting/fitrun.h"
#include "fitting/native/nativefitengine.h"
#include "synthetictreatments.h"
#include "testutil.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>

using namespace tarno;

/// NativeFitEngine driven by a fitting run on a scratch database.
class TestNativeFitEngine : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void runLeavesTheJournalAsItFoundIt_data();
    void runLeavesTheJournalAsItFoundIt();
    void fitPlannedOnOtherBoundsIsDoneAgain();

private:
    /// Runs `models` on treatments 1 and 2 to the run's end; `onFit` sees every ended fit.
    void run(const QStringList& models,
             const std::function<void(FitRun&, const FitRequest&, const FitOutcome&)>& onFit);
    QString path() const { return m_dir->filePath(QStringLiteral("inkubation.sqlite")); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TDataModule1> m_module;
};

void TestNativeFitEngine::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_module = std::make_unique<TDataModule1>();
    m_module->setDatabaseFile(test::makeDatabase(path()));
    test::insertSyntheticSubstrate(*m_module);
    for (int id : {1, 2}) {
        test::SyntheticTreatment t;
        t.id = id;
        t.model = "ICBM";
        t.name = QStringLiteral("treatment %1").arg(id);
        t.soc = id == 1 ? 5 : 0;
        t.truth = test::syntheticTruth(t.model);
        QVERIFY(test::makeSyntheticSeries(t, 17 + id, 0.3));
        test::insertSyntheticTreatment(*m_module, t);
    }
}

void TestNativeFitEngine::cleanup()
{
    m_module.reset();
    m_dir.reset();
}

void TestNativeFitEngine::run(
    const QStringList& models,
    const std::function<void(FitRun&, const FitRequest&, const FitOutcome&)>& onFit)
{
    NativeFitEngine engine(*m_module);
    FitRun run(*m_module, engine);
    connect(&run, &FitRun::fitFinished, this,
            [&](const FitRequest& r, const FitOutcome& o) { onFit(run, r, o); });
    QSignalSpy finished(&run, &FitRun::runFinished);
    QSignalSpy fits(&run, &FitRun::fitFinished);
    run.start({{1, QStringLiteral("treatment 1")}, {2, QStringLiteral("treatment 2")}}, models,
              QStringLiteral("999"));
    // An aborted run reports no end; its fits have ended by the time the spy has seen them.
    QTRY_VERIFY_WITH_TIMEOUT(!run.isRunning(), 60000);
    QVERIFY(fits.size() >= 1);
}

void TestNativeFitEngine::runLeavesTheJournalAsItFoundIt_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("abortAfterFirst");
    QTest::newRow("rollback journal, run completed") << "delete" << false;
    QTest::newRow("rollback journal, run aborted") << "delete" << true;
    QTest::newRow("truncated journal, run completed") << "truncate" << false;
    QTest::newRow("write-ahead log, run completed") << "wal" << false;
}

void TestNativeFitEngine::runLeavesTheJournalAsItFoundIt()
{
    QFETCH(QString, mode);
    QFETCH(bool, abortAfterFirst);
    QCOMPARE(m_module->scalar("pragma journal_mode = " + mode).toString(), mode);

    // While the run stores its fits, commits go to the write-ahead log; a run of one fit per
    // pair would otherwise wait for the disk three times a fit.
    QStringList modesSeen;
    int completed = 0;
    run({"ICBM", "CCB"}, [&](FitRun& r, const FitRequest& request, const FitOutcome& outcome) {
        completed += outcome.completed;
        if (completed == 1)
            modesSeen << m_module->scalar("pragma journal_mode").toString();
        QVERIFY(QFileInfo::exists(
            NativeFitEngine::logPath(m_dir->path(), request.treatmentId, request.model)));
        if (abortAfterFirst)
            r.abort();
    });
    QCOMPARE(completed, abortAfterFirst ? 1 : 4);
    QCOMPARE(modesSeen, QStringList{"wal"});
    QCOMPARE(m_module->scalar("select count(*) from fit_engine where engine = 'native'").toInt(),
             completed);

    // Afterwards the file is as it was, and no lock is left: another connection writes.
    QCOMPARE(m_module->scalar("pragma journal_mode").toString(), mode);
    if (mode != "wal")
        QVERIFY(!QFileInfo::exists(path() + "-wal"));
    TDataModule1 other;
    other.setDatabaseFile(path());
    QCOMPARE(other.exec("update master_treatments set wdh = 2 where ID = 1"), 1);
    QCOMPARE(m_module->scalar("select wdh from master_treatments where ID = 1").toInt(), 2);
}

void TestNativeFitEngine::fitPlannedOnOtherBoundsIsDoneAgain()
{
    // The run planned both fits on the template's bounds; before the second pair is prepared,
    // k10's upper bound drops below its true value 0.05.
    run({"ICBM"}, [&](FitRun&, const FitRequest& request, const FitOutcome& outcome) {
        QVERIFY2(outcome.completed, qPrintable(outcome.reason));
        if (request.treatmentId == 1)
            m_module->exec("update cink_varprm_tmpl set MAXIMUM = 0.04 where model = 'ICBM' and "
                           "pname = 'k10'");
    });
    const double first =
        m_module->scalar("select PVAL from cink_varprm where ID = 1 and pname = 'k10'").toDouble();
    const double second =
        m_module->scalar("select PVAL from cink_varprm where ID = 2 and pname = 'k10'").toDouble();
    QVERIFY2(first > 0.045 && first < 0.055, qPrintable(QString::number(first)));
    QVERIFY(test::fuzzyCompare(
        m_module->scalar("select MAXIMUM from cink_varprm where ID = 2 and pname = 'k10'")
            .toDouble(),
        0.04, 1e-12));
    QVERIFY2(second <= 0.04 * (1 + 1e-12), qPrintable(QString::number(second, 'g', 12)));
}

QTEST_GUILESS_MAIN(TestNativeFitEngine)
#include "test_nativefitengine.moc"
