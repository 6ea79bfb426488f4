// The joint fitting run through the run set-up: the database's run lock (waited for, or refused
// at once), one report per model and mode from the set-up's threads, the same fits on one
// thread as on two, a stop mid-run, and the set-ups and requests it refuses.
#include "core/errors.h"
#include "db/datamodule.h"
#include "db/owntables.h"
#include "db/runlock.h"
#include "fitting/groupfit.h"
#include "synthetictreatments.h"
#include "testutil.h"

#include <QSet>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace tarno;

Q_DECLARE_METATYPE(tarno::GroupFitOutcome)
Q_DECLARE_METATYPE(tarno::FitSetup)

class TestGroupFitJob : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void heldDatabaseWaitsOrRefuses_data();
    void heldDatabaseWaitsOrRefuses();
    void reportsEveryModelAndMode();
    void cancelStopsBeforeTheNextFit();
    void refusedBeforeWriting_data();
    void refusedBeforeWriting();

private:
    QString path() const { return m_dir->filePath(QStringLiteral("inkubation.sqlite")); }
    int storedFits() const
    {
        return m_module->scalar(QStringLiteral("select count(*) from fit_group_fit")).toInt();
    }
    /// A quick set-up: few starts, no intervals.
    static FitSetup quick(int jobs);
    static GroupFitRequest request(const QStringList& models);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TDataModule1> m_module;
};

void TestGroupFitJob::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_module = std::make_unique<TDataModule1>();
    m_module->setDatabaseFile(test::makeDatabase(path()));
    OwnTables::ensure(*m_module);
    test::insertSyntheticSubstrate(*m_module);
    // One soil at three temperatures, made by CCB with its own temperature factor.
    QVERIFY(test::insertTemperatureSeries(*m_module, 60));
}

void TestGroupFitJob::cleanup()
{
    m_module.reset();
    m_dir.reset();
}

FitSetup TestGroupFitJob::quick(int jobs)
{
    FitSetup setup;
    setup.options.starts = 2;
    setup.options.intervals = engine::IntervalMethod::None;
    setup.jobs = jobs;
    return setup;
}

GroupFitRequest TestGroupFitJob::request(const QStringList& models)
{
    GroupFitRequest r;
    r.treatments = {1, 2, 3};
    r.models = models;
    r.modes = {engine::TemperatureMode::Model, engine::TemperatureMode::Q10};
    return r;
}

void TestGroupFitJob::heldDatabaseWaitsOrRefuses_data()
{
    QTest::addColumn<bool>("wait");
    QTest::newRow("waits its turn") << true;
    QTest::newRow("refused at once") << false;
}

void TestGroupFitJob::heldDatabaseWaitsOrRefuses()
{
    QFETCH(bool, wait);
    // Another program's run holds the database.
    auto other = std::make_unique<RunLock>(path());
    QVERIFY(other->tryLock());
    GroupFitJob job(*m_module, quick(1));
    job.setWaitForDatabase(wait);
    QSignalSpy waiting(&job, &GroupFitJob::waitingForDatabase);
    QSignalSpy started(&job, &GroupFitJob::fitStarted);
    QSignalSpy finished(&job, &GroupFitJob::runFinished);
    if (!wait) {
        try {
            job.start(request({"CCB"}));
            QFAIL("the joint run was not refused");
        } catch (const Error& e) {
            QVERIFY2(e.message().endsWith("is busy: another program is fitting it"),
                     qPrintable(e.message()));
            QVERIFY2(e.message().contains(QStringLiteral("inkubation.sqlite")),
                     qPrintable(e.message()));
        }
        QVERIFY(!job.isRunning());
        QCOMPARE(job.groupId(), 0);
        // Nothing written: not even the group.
        QCOMPARE(m_module->scalar(QStringLiteral("select count(*) from fit_group")).toInt(), 0);
        // The lock is still the other program's.
        QVERIFY(!RunLock(path()).tryLock());
        return;
    }
    job.start(request({"CCB"}));
    QCOMPARE(waiting.size(), 1);
    QVERIFY(job.isRunning());
    QTest::qWait(500);
    QCOMPARE(started.size(), 0);
    QCOMPARE(job.groupId(), 0);
    other.reset(); // the other program ends
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().first().toString(), QString());
    QCOMPARE(storedFits(), 2);
    // The lock has gone with the run.
    QVERIFY(RunLock(path()).tryLock());
}

void TestGroupFitJob::reportsEveryModelAndMode()
{
    qRegisterMetaType<GroupFitOutcome>();
    // An unknown model ends with its reason; the others are fitted on two threads.
    const GroupFitRequest asked = request({"CCB", "NOSUCH", "ICBM"});
    GroupFitJob job(*m_module, quick(2));
    QSignalSpy started(&job, &GroupFitJob::fitStarted);
    QSignalSpy finished(&job, &GroupFitJob::fitFinished);
    QSignalSpy runStarted(&job, &GroupFitJob::runStarted);
    const QList<GroupFitOutcome> outcomes = job.exec(asked);
    QCOMPARE(runStarted.size(), 1);
    QCOMPARE(runStarted.first().first().toInt(), 6);
    QCOMPARE(job.total(), 6);
    QCOMPARE(job.done(), 6);
    QCOMPARE(finished.size(), 6);
    // Each fit begun once; the unknown model fails at reading or in the engine.
    QSet<QString> begun;
    for (const QList<QVariant>& args : started)
        begun << args[0].toString() + ' ' + args[1].toString();
    QCOMPARE(begun.size(), started.size());
    for (const char* fit : {"CCB model", "CCB q10", "ICBM model", "ICBM q10"})
        QVERIFY2(begun.contains(fit), fit);

    // In the request's order, whatever order the threads ended in.
    const QStringList order = {"CCB model",  "CCB q10",    "NOSUCH model",
                               "NOSUCH q10", "ICBM model", "ICBM q10"};
    QCOMPARE(outcomes.size(), order.size());
    for (qsizetype i = 0; i < outcomes.size(); ++i) {
        const GroupFitOutcome& o = outcomes[i];
        QCOMPARE(o.model + ' ' + QString::fromStdString(engine::temperatureModeName(o.mode)),
                 order[i]);
        QCOMPARE(o.stored, o.model != "NOSUCH");
        QCOMPARE(o.reason.isEmpty(), o.stored);
    }
    QCOMPARE(storedFits(), 4);
    QVERIFY(job.groupId() > 0);
    // Reported and stored in that order too, so that the group lists its fits by model, then
    // mode.
    QStringList reported;
    for (const QList<QVariant>& args : finished) {
        const GroupFitOutcome o = args[0].value<GroupFitOutcome>();
        reported << o.model + ' ' + QString::fromStdString(engine::temperatureModeName(o.mode));
    }
    QCOMPARE(reported, order);
    QStringList stored;
    for (QSqlQuery q = m_module->query(QStringLiteral(
             "select model || ' ' || temperature from fit_group_fit order by rowid"));
         q.next();)
        stored << q.value(0).toString();
    QCOMPARE(stored, (QStringList{"CCB model", "CCB q10", "ICBM model", "ICBM q10"}));

    // One thread fits the same as two, and stores into the same group.
    GroupFitJob serial(*m_module, quick(1));
    const QList<GroupFitOutcome> again = serial.exec(asked);
    QCOMPARE(serial.groupId(), job.groupId());
    for (qsizetype i = 0; i < outcomes.size(); ++i) {
        if (!outcomes[i].stored)
            continue;
        QVERIFY(again[i].stored);
        QVERIFY(test::fuzzyCompare(again[i].result.rss, outcomes[i].result.rss, 1e-12));
        QVERIFY(test::fuzzyCompare(again[i].result.aic, outcomes[i].result.aic, 1e-12));
    }
    QCOMPARE(storedFits(), 4);
}

void TestGroupFitJob::cancelStopsBeforeTheNextFit()
{
    qRegisterMetaType<GroupFitOutcome>();
    auto job = std::make_unique<GroupFitJob>(*m_module, quick(1));
    QSignalSpy finished(job.get(), &GroupFitJob::fitFinished);
    QSignalSpy ended(job.get(), &GroupFitJob::runFinished);
    connect(job.get(), &GroupFitJob::fitFinished, job.get(), [&] { job->cancel(); });
    job->start(request({"CCB", "ICBM"}));
    QVERIFY(ended.wait(60000));
    QCOMPARE(ended.first().first().toString(), GroupFitJob::cancelMessage());
    QVERIFY(!job->isRunning());
    // The lock is free at once, though the thread may still end its fit in work.
    QVERIFY(RunLock(path()).tryLock());
    job.reset(); // waits for that fit, and drops it
    QCoreApplication::processEvents();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(storedFits(), 1);
}

void TestGroupFitJob::refusedBeforeWriting_data()
{
    QTest::addColumn<FitSetup>("setup");
    QTest::addColumn<QList<int>>("treatments");
    QTest::addColumn<bool>("modes");
    QTest::addColumn<QString>("message");

    FitSetup r = quick(1);
    r.road = FitSetup::Road::R;
    r.rHome = "/usr/lib/R";
    QTest::newRow("the R road") << r << QList<int>{1, 2} << true << "built-in engine only";
    FitSetup starts = quick(1);
    starts.options.starts = -1;
    QTest::newRow("invalid options") << starts << QList<int>{1, 2} << true << "starts";
    FitSetup tMax = quick(1);
    tMax.tMax = "thirty";
    QTest::newRow("a bad time limit") << tMax << QList<int>{1, 2} << true << "max. ink. time";
    FitSetup threads = quick(-1);
    QTest::newRow("negative threads") << threads << QList<int>{1, 2} << true << "threads";
    QTest::newRow("no treatments") << quick(1) << QList<int>{} << true << "needs treatments";
    QTest::newRow("no modes") << quick(1) << QList<int>{1, 2} << false << "temperature mode";
    QTest::newRow("an unknown treatment")
        << quick(1) << QList<int>{1, 9} << true << "the database has no treatment 9";
}

void TestGroupFitJob::refusedBeforeWriting()
{
    QFETCH(FitSetup, setup);
    QFETCH(QList<int>, treatments);
    QFETCH(bool, modes);
    QFETCH(QString, message);
    GroupFitJob job(*m_module, setup);
    GroupFitRequest r = request({"CCB"});
    r.treatments = treatments;
    if (!modes)
        r.modes.clear();
    try {
        job.start(r);
        QFAIL("the joint run was not refused");
    } catch (const Error& e) {
        QVERIFY2(e.message().contains(message, Qt::CaseInsensitive), qPrintable(e.message()));
    }
    QVERIFY(!job.isRunning());
    QVERIFY(RunLock(path()).tryLock());
}

QTEST_GUILESS_MAIN(TestGroupFitJob)
#include "test_groupfitjob.moc"
