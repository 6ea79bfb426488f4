// The native engine in a fitting run: the database's journal during and after a run, completed
// or aborted, readers during a run, one run at a time, values that are not numbers, and a fit
// planned on bounds that the pair's preparation no longer has.
#include "db/datamodule.h"
#include "db/experimentsession.h"
#include "db/owntables.h"
#include "db/runlock.h"
#include "fitting/fitrun.h"
#include "fitting/native/nativefitengine.h"
#include "synthetictreatments.h"
#include "testutil.h"

#include <QDir>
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
    void runEndsWithTheFileCompleteOnItsOwn_data();
    void runEndsWithTheFileCompleteOnItsOwn();
    void readersSeeEachPairWholeDuringARun();
    void secondRunWaitsOrIsRefused_data();
    void secondRunWaitsOrIsRefused();
    void refusesWhatIsNotANumber_data();
    void refusesWhatIsNotANumber();
    void fitPlannedOnOtherBoundsIsDoneAgain();
    void refitsLogReplacesALongerOne();
    void logsKeptAsThePolicySays_data();
    void logsKeptAsThePolicySays();
    void everyWindowHandsEachFitItsOwnResult_data();
    void everyWindowHandsEachFitItsOwnResult();

private:
    /// Runs `models` on treatments 1 and 2 to the run's end, keeping the logs `logs` says;
    /// `onFit` sees every ended fit.
    void run(const QStringList& models,
             const std::function<void(FitRun&, const FitRequest&, const FitOutcome&)>& onFit,
             LogPolicy logs = LogPolicy::All);
    QString path() const { return m_dir->filePath(QStringLiteral("inkubation.sqlite")); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TDataModule1> m_module;
    qsizetype m_windowSize = 256; ///< fits the engine of run() reads and fits ahead together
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
    const std::function<void(FitRun&, const FitRequest&, const FitOutcome&)>& onFit, LogPolicy logs)
{
    NativeFitEngine engine(*m_module);
    engine.setWindowSize(m_windowSize);
    FitRun run(*m_module, engine);
    run.setLogPolicy(logs);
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

void TestNativeFitEngine::runEndsWithTheFileCompleteOnItsOwn_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("abortAfterFirst");
    QTest::newRow("rollback journal, run completed") << "delete" << false;
    QTest::newRow("rollback journal, run aborted") << "delete" << true;
    QTest::newRow("truncated journal, run completed") << "truncate" << false;
    QTest::newRow("write-ahead log, run completed") << "wal" << false;
}

void TestNativeFitEngine::runEndsWithTheFileCompleteOnItsOwn()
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

    // Afterwards the file is in its rollback journal with the log folded in: a copy of the file
    // alone holds every fit. No lock is left: another connection writes.
    QCOMPARE(m_module->scalar("pragma journal_mode").toString(), QString("delete"));
    QVERIFY(!QFileInfo::exists(path() + "-wal"));
    const QString alone = m_dir->filePath("alone.sqlite");
    QVERIFY(QFile::copy(path(), alone));
    {
        TDataModule1 copy;
        copy.setDatabaseFile(alone);
        QCOMPARE(copy.scalar("select count(*) from fit_engine where engine = 'native'").toInt(),
                 completed);
    }
    TDataModule1 other;
    other.setDatabaseFile(path());
    QCOMPARE(other.exec("update master_treatments set wdh = 2 where ID = 1"), 1);
    QCOMPARE(m_module->scalar("select wdh from master_treatments where ID = 1").toInt(), 2);
}

void TestNativeFitEngine::readersSeeEachPairWholeDuringARun()
{
    // Another program opens the database while the run goes on: it reads without waiting,
    // changes nothing of the run's, and sees each pair as a whole fit, never as prepared.
    int ended = 0;
    QList<int> seen;
    run({"ICBM", "CCB"}, [&](FitRun&, const FitRequest&, const FitOutcome& outcome) {
        QVERIFY2(outcome.completed, qPrintable(outcome.reason));
        ++ended;
        TDataModule1 reader;
        QVERIFY(ExperimentSession::open(reader, path()).runInWork);
        seen << reader.scalar("select count(*) from master_res_stat").toInt();
        QCOMPARE(reader.scalar("select count(*) from fit_snapshot").toInt(), 0);
        QCOMPARE(reader.scalar("select count(*) from cink_varprm where error is null").toInt(), 0);
    });
    QCOMPARE(seen, QList<int>({1, 2, 3, 4}));
}

void TestNativeFitEngine::secondRunWaitsOrIsRefused_data()
{
    QTest::addColumn<bool>("wait");
    QTest::newRow("waits its turn") << true;
    QTest::newRow("refused at once") << false;
}

void TestNativeFitEngine::secondRunWaitsOrIsRefused()
{
    QFETCH(bool, wait);
    // Another program's run holds the database.
    auto other = std::make_unique<RunLock>(path());
    QVERIFY(other->tryLock());
    NativeFitEngine engine(*m_module);
    FitRun run(*m_module, engine);
    run.setWaitForDatabase(wait);
    QSignalSpy waiting(&run, &FitRun::waitingForDatabase);
    QSignalSpy started(&run, &FitRun::fitStarted);
    QSignalSpy finished(&run, &FitRun::runFinished);
    const QList<FitTreatment> treatments = {{1, QStringLiteral("treatment 1")}};
    if (!wait) {
        try {
            run.start(treatments, {"ICBM"}, "999");
            QFAIL("the run was not refused");
        } catch (const Error& e) {
            QVERIFY2(e.message().endsWith("is busy: another program is fitting it"),
                     qPrintable(e.message()));
        }
        QVERIFY(!run.isRunning());
        QCOMPARE(m_module->scalar("select count(*) from master_res_stat").toInt(), 0);
        return;
    }
    run.start(treatments, {"ICBM"}, "999");
    QCOMPARE(waiting.size(), 1);
    QVERIFY(run.isRunning());
    QTest::qWait(500);
    QCOMPARE(started.size(), 0);
    other.reset(); // the other program ends
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.first().first().toString(), QString());
    QCOMPARE(m_module->scalar("select count(*) from master_res_stat").toInt(), 1);
    // The lock has gone with the run.
    QVERIFY(RunLock(path()).tryLock());
}

void TestNativeFitEngine::refusesWhatIsNotANumber_data()
{
    QTest::addColumn<QString>("tamper");
    QTest::addColumn<QString>("named"); // what the refusal must name
    QTest::newRow("an observation") << "update master_inkres set obsval = 'n/a' where rowid = 3"
                                    << "master_inkres row 3, column obsval holds the text 'n/a'";
    QTest::newRow("the first of two observations")
        << "update master_inkres set obsval = 'n/a' || rowid where rowid in (5, 3)"
        << "master_inkres row 3, column obsval holds the text 'n/a3'";
    QTest::newRow("a time as a blob") << "update master_inkres set time = x'00ff' where rowid = 2"
                                      << "master_inkres row 2, column time holds a blob";
    QTest::newRow("clay") << "update master_treatments set clay = 'fifteen' where ID = 1"
                          << "master_treatments row 1, column clay holds the text 'fifteen'";
    QTest::newRow("the substrate's dry matter")
        << "update master_substrate set dm = 'abc' where substrat_id = (select substrat_id from "
           "master_treatments where ID = 1)"
        << "column dm holds the text 'abc'";
    QTest::newRow("a bound")
        << "update cink_varprm_tmpl set MAXIMUM = 'x' where model = 'ICBM' and pname = 'k10'"
        << "column MAXIMUM holds the text 'x'";
    QTest::newRow("a fixed parameter")
        << "update cink_fixprm set pval = '' where model = 'ICBM' and rowid = (select min(rowid) "
           "from cink_fixprm where model = 'ICBM')"
        << "column pval holds the text ''";
}

void TestNativeFitEngine::refusesWhatIsNotANumber()
{
    QFETCH(QString, tamper);
    QFETCH(QString, named);
    QVERIFY(m_module->exec(tamper) >= 1);
    QStringList reasons;
    run({"ICBM"}, [&](FitRun&, const FitRequest& request, const FitOutcome& outcome) {
        if (request.treatmentId == 1 || !tamper.contains("master_"))
            reasons << outcome.reason;
        QVERIFY(!outcome.completed || (request.treatmentId == 2 && tamper.contains("master_")));
    });
    QVERIFY(!reasons.isEmpty());
    for (const QString& reason : reasons)
        QVERIFY2(reason.contains(named) && reason.endsWith("not a number"), qPrintable(reason));
    // Nothing of a refused fit is stored.
    QCOMPARE(m_module->scalar("select count(*) from master_res_stat where id = 1").toInt(), 0);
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

void TestNativeFitEngine::refitsLogReplacesALongerOne()
{
    // A log of an earlier fit, longer than any fit's.
    const QString log = NativeFitEngine::logPath(m_dir->path(), 1, "ICBM");
    QVERIFY(QDir(m_dir->path()).mkpath("out"));
    {
        QFile earlier(log);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        QVERIFY(earlier.write(QByteArray(20000, 'x') + "\nearlier fit\n") > 20000);
    }
    QString reported;
    run({"ICBM"}, [&](FitRun&, const FitRequest& request, const FitOutcome& outcome) {
        QVERIFY2(outcome.completed, qPrintable(outcome.reason));
        if (request.treatmentId == 1)
            reported = outcome.logPath;
    });
    QCOMPARE(reported, log);
    QFile written(log);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray text = written.readAll();
    QVERIFY2(text.startsWith("model ICBM\n") && text.endsWith('\n') && !text.contains("xxxxxxxx") &&
                 !text.contains("earlier fit") && text.size() < 20000,
             text.left(200).constData());
}

void TestNativeFitEngine::logsKeptAsThePolicySays_data()
{
    // Treatment 1's fit completes; treatment 2's is refused (an observation is not a number).
    QTest::addColumn<LogPolicy>("policy");
    QTest::addColumn<bool>("earlierLogs");  // both pairs have a log of an earlier fit
    QTest::addColumn<QList<int>>("logged"); // the treatments whose log is there afterwards
    QTest::newRow("all") << LogPolicy::All << false << QList<int>{1, 2};
    QTest::newRow("failed") << LogPolicy::Failed << false << QList<int>{2};
    QTest::newRow("none") << LogPolicy::None << false << QList<int>{};
    // A log left from an earlier fit would pass for this one's.
    QTest::newRow("failed, earlier logs") << LogPolicy::Failed << true << QList<int>{2};
    QTest::newRow("none, earlier logs") << LogPolicy::None << true << QList<int>{};
}

void TestNativeFitEngine::logsKeptAsThePolicySays()
{
    QFETCH(LogPolicy, policy);
    QFETCH(bool, earlierLogs);
    QFETCH(QList<int>, logged);
    QVERIFY(m_module->exec("update master_inkres set obsval = 'n/a' where rowid = (select "
                           "min(rowid) from master_inkres where id = 2)") == 1);
    const auto logOf = [&](int id) { return NativeFitEngine::logPath(m_dir->path(), id, "ICBM"); };
    if (earlierLogs) {
        QVERIFY(QDir(m_dir->path()).mkpath("out"));
        for (int id : {1, 2})
            test::writeFile(logOf(id), "earlier fit\n");
    }
    QHash<int, QString> reported;
    QHash<int, bool> completed;
    run(
        {"ICBM"},
        [&](FitRun&, const FitRequest& request, const FitOutcome& outcome) {
            reported[request.treatmentId] = outcome.logPath;
            completed[request.treatmentId] = outcome.completed;
        },
        policy);
    QCOMPARE(completed, (QHash<int, bool>{{1, true}, {2, false}}));
    for (int id : {1, 2}) {
        const bool kept = logged.contains(id);
        QCOMPARE(QFileInfo::exists(logOf(id)), kept);
        // The outcome names the log only where there is one.
        QCOMPARE(reported.value(id), kept ? logOf(id) : QString());
        if (kept) {
            QFile log(logOf(id));
            QVERIFY(log.open(QIODevice::ReadOnly));
            QVERIFY(!log.readAll().contains("earlier fit"));
        }
    }
    // A run that keeps no log makes no folder for them.
    if (!earlierLogs && logged.isEmpty())
        QVERIFY(!QFileInfo::exists(m_dir->filePath("out")));
}

void TestNativeFitEngine::everyWindowHandsEachFitItsOwnResult_data()
{
    // Six fits: treatment 1 with three models, then treatment 2.
    QTest::addColumn<int>("window");
    QTest::newRow("one fit a window") << 1;
    QTest::newRow("two fits, the next window opened at the second") << 2;
    QTest::newRow("windows across the treatments") << 4;
    QTest::newRow("the window larger than the run") << 256;
}

void TestNativeFitEngine::everyWindowHandsEachFitItsOwnResult()
{
    QFETCH(int, window);
    const QStringList models = {"ICBM", "CCB", "CNP"};
    // Each pair fitted alone, in a run of its own: what the pair's fit must store.
    QHash<QString, double> alone;
    for (int id : {1, 2})
        for (const QString& model : models) {
            NativeFitEngine engine(*m_module);
            FitRun run(*m_module, engine);
            QSignalSpy finished(&run, &FitRun::runFinished);
            run.start({{id, QStringLiteral("treatment %1").arg(id)}}, {model}, "999");
            QVERIFY(!finished.isEmpty() || finished.wait(30000));
            alone[QStringLiteral("%1 %2").arg(id).arg(model)] =
                m_module
                    ->scalar("select RMSE from master_res_stat where id = :id and model = :model",
                             {{"id", id}, {"model", model}})
                    .toDouble();
        }
    m_windowSize = window;
    QStringList order;
    run(models, [&](FitRun&, const FitRequest& request, const FitOutcome& outcome) {
        QVERIFY2(outcome.completed, qPrintable(outcome.reason));
        const QString pair = QStringLiteral("%1 %2").arg(request.treatmentId).arg(request.model);
        order << pair;
        const double rmse =
            m_module
                ->scalar("select RMSE from master_res_stat where id = :id and model = :model",
                         {{"id", request.treatmentId}, {"model", request.model}})
                .toDouble();
        QVERIFY2(alone.value(pair) > 0 && test::fuzzyCompare(rmse, alone.value(pair), 1e-9),
                 qPrintable(QStringLiteral("%1: %2 against %3 alone")
                                .arg(pair)
                                .arg(rmse, 0, 'g', 12)
                                .arg(alone.value(pair), 0, 'g', 12)));
    });
    QCOMPARE(order, QStringList({"1 ICBM", "1 CCB", "1 CNP", "2 ICBM", "2 CCB", "2 CNP"}));
}

QTEST_GUILESS_MAIN(TestNativeFitEngine)
#include "test_nativefitengine.moc"
