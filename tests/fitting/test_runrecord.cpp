// The record a fitting run keeps of itself: its part and pairs, the pairs whose fit ended
// (written in the pair's own transaction), whether it reached its end, and a resumed run that
// fits exactly the pairs left.
#include "core/errors.h"
#include "db/datamodule.h"
#include "fitting/fitrun.h"
#include "fitting/runrecord.h"
#include "testutil.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using namespace tarno;

namespace {

/// An engine that completes every fit from the event loop, on the run's connection or not,
/// and lets a test act after a given number of fits.
class CountingEngine : public FitEngine
{
public:
    QString name() const override { return QStringLiteral("counting"); }
    void start(const FitRequest& request) override
    {
        started << request;
        m_running = true;
        if (holdAfter >= 0 && started.size() > holdAfter)
            return; // the fit stays in work, as one cut off by a kill
        const bool completes =
            !failing.contains(QStringLiteral("%1;%2").arg(request.treatmentId).arg(request.model));
        QTimer::singleShot(0, this, [this, completes] {
            if (!m_running)
                return;
            m_running = false;
            if (completes)
                emit finished({true, {}, {}, {QStringLiteral("done")}, false, false});
            else
                emit finished({false, QStringLiteral("too few observations"), {}, {}, true, false});
        });
    }
    void abort() override { m_running = false; }
    bool isRunning() const override { return m_running; }
    bool fitsOnRunConnection() const override { return onRunConnection; }

    QList<FitRequest> started;
    int holdAfter = -1;  ///< fits that end before the next stays in work; -1: all end
    QStringList failing; ///< pairs ("1;ICBM") whose fit does not complete
    bool onRunConnection = true;

private:
    bool m_running = false;
};

const QList<FitTreatment> TREATMENTS = {{1, QStringLiteral("A")}, {2, QStringLiteral("B")}};
const QStringList MODELS = {QStringLiteral("CCB"), QStringLiteral("ICBM"), QStringLiteral("CNP")};

QStringList pairsOf(const QList<FitRequest>& requests)
{
    QStringList pairs;
    for (const FitRequest& r : requests)
        pairs << QStringLiteral("%1;%2").arg(r.treatmentId).arg(r.model);
    return pairs;
}

QStringList pairsOf(const QList<RunRecord::Pair>& list)
{
    QStringList pairs;
    for (const RunRecord::Pair& p : list)
        pairs << QStringLiteral("%1;%2").arg(p.first).arg(p.second);
    return pairs;
}

} // namespace

class TestRunRecord : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void wholeRunIsRecorded_data();
    void wholeRunIsRecorded();
    void cutOffRunResumesExactlyTheMissingPairs_data();
    void cutOffRunResumesExactlyTheMissingPairs();
    void failedPairEndsAndIsNotFittedAgain_data();
    void failedPairEndsAndIsNotFittedAgain();
    void partsOfOneRunShareTheirKey();

private:
    /// Starts `run` and waits until it ends or `engine` holds a fit in work.
    void runUntilIdle(FitRun& run, CountingEngine& engine, const FitShard& shard = {});
    test::ScratchDatabase* m_db = nullptr;
};

void TestRunRecord::init()
{
    m_db = new test::ScratchDatabase;
    for (int id : {1, 2})
        test::exec(QStringLiteral("insert into master_treatments (ID, trtmnt, dauer, state, "
                                  "long_name, substrat_id, c_fom) values (:id, 'T', 42, -99, "
                                  "'T', 1, 100)"),
                   {{QStringLiteral("id"), id}});
}

void TestRunRecord::cleanup()
{
    delete m_db;
    m_db = nullptr;
}

void TestRunRecord::runUntilIdle(FitRun& run, CountingEngine& engine, const FitShard& shard)
{
    run.start(TREATMENTS, MODELS, QStringLiteral("42"), shard);
    QTRY_VERIFY_WITH_TIMEOUT(
        !run.isRunning() || (engine.holdAfter >= 0 && engine.started.size() > engine.holdAfter),
        10000);
}

void TestRunRecord::wholeRunIsRecorded_data()
{
    QTest::addColumn<bool>("onRunConnection");
    QTest::newRow("built-in road: the pair's transaction") << true;
    QTest::newRow("R road: after the stored fit") << false;
}

void TestRunRecord::wholeRunIsRecorded()
{
    QFETCH(bool, onRunConnection);
    CountingEngine engine;
    engine.onRunConnection = onRunConnection;
    FitRun run(*DataModule1, engine);
    run.setRecord(QStringLiteral("native"), QStringLiteral("starts 3"),
                  {{QStringLiteral("t-max"), QStringLiteral("42")}});
    runUntilIdle(run, engine);
    QVERIFY(run.runId() > 0);

    const std::optional<RunRecord> record = RunRecords(*DataModule1).last();
    QVERIFY(record);
    QCOMPARE(record->id, run.runId());
    QVERIFY(record->whole);
    QCOMPARE(record->shardText(), QStringLiteral("1/1"));
    QCOMPARE(record->engine, QStringLiteral("native"));
    QCOMPARE(record->description, QStringLiteral("starts 3"));
    QCOMPARE(record->settings.value(QStringLiteral("t-max")).toString(), QStringLiteral("42"));
    QCOMPARE(pairsOf(record->pairs), pairsOf(engine.started));
    QCOMPARE(record->ended.size(), 6);
    QVERIFY(record->missingPairs().isEmpty());
    QVERIFY(RunRecords(*DataModule1).incompleteTreatments().isEmpty());
}

void TestRunRecord::cutOffRunResumesExactlyTheMissingPairs_data()
{
    QTest::addColumn<int>("completeBefore");
    QTest::addColumn<QList<int>>("incomplete");
    QTest::newRow("cut in the first treatment") << 2 << QList<int>{1, 2};
    QTest::newRow("cut in the second treatment") << 4 << QList<int>{2};
    QTest::newRow("cut before any fit ended") << 0 << QList<int>{1, 2};
}

void TestRunRecord::cutOffRunResumesExactlyTheMissingPairs()
{
    QFETCH(int, completeBefore);
    QFETCH(QList<int>, incomplete);
    qint64 runId = 0;
    QStringList all;
    {
        CountingEngine engine;
        engine.holdAfter = completeBefore;
        FitRun run(*DataModule1, engine);
        runUntilIdle(run, engine);
        QVERIFY(run.isRunning());
        runId = run.runId();
        // Ended with the fit in work: its pair's transaction is rolled back with the record of
        // it, as a kill would leave it.
        run.abort();
        all = pairsOf(RunRecords(*DataModule1).last()->pairs);
    }
    const std::optional<RunRecord> cut = RunRecords(*DataModule1).last();
    QVERIFY(cut);
    QVERIFY(!cut->whole);
    QCOMPARE(cut->ended.size(), completeBefore);
    QCOMPARE(pairsOf(cut->missingPairs()), all.mid(completeBefore));
    QCOMPARE(RunRecords(*DataModule1).incompleteTreatments(), incomplete);

    CountingEngine engine;
    FitRun resumed(*DataModule1, engine);
    resumed.setResumeRun(runId);
    runUntilIdle(resumed, engine);
    QCOMPARE(pairsOf(engine.started), all.mid(completeBefore));
    QCOMPARE(resumed.runId(), runId);
    const std::optional<RunRecord> after = RunRecords(*DataModule1).last();
    QCOMPARE(after->id, runId);
    QVERIFY(after->whole);
    QVERIFY(after->missingPairs().isEmpty());
    QVERIFY(RunRecords(*DataModule1).incompleteTreatments().isEmpty());

    // A resume with other pairs than the record's is refused before it fits.
    FitRun other(*DataModule1, engine);
    other.setResumeRun(runId);
    QVERIFY_THROWS_EXCEPTION(Error, other.start(TREATMENTS, MODELS.mid(1), QStringLiteral("42")));
}

void TestRunRecord::failedPairEndsAndIsNotFittedAgain_data()
{
    // The run's order: 1;CCB 1;ICBM 1;CNP 2;CCB 2;ICBM 2;CNP. The fit of 1;ICBM fails; the run is
    // cut with the fit after `endBefore` fits in work.
    QTest::addColumn<bool>("onRunConnection");
    QTest::addColumn<int>("endBefore");
    QTest::newRow("built-in road, cut right after the failure") << true << 2;
    QTest::newRow("built-in road, cut later") << true << 4;
    QTest::newRow("R road, cut right after the failure") << false << 2;
    QTest::newRow("R road, cut later") << false << 4;
}

void TestRunRecord::failedPairEndsAndIsNotFittedAgain()
{
    QFETCH(bool, onRunConnection);
    QFETCH(int, endBefore);
    qint64 runId = 0;
    QStringList all;
    {
        CountingEngine engine;
        engine.onRunConnection = onRunConnection;
        engine.failing = {QStringLiteral("1;ICBM")};
        engine.holdAfter = endBefore;
        FitRun run(*DataModule1, engine);
        runUntilIdle(run, engine);
        QVERIFY(run.isRunning());
        runId = run.runId();
        run.abort();
        all = pairsOf(RunRecords(*DataModule1).last()->pairs);
    }
    const std::optional<RunRecord> cut = RunRecords(*DataModule1).last();
    // The failed pair has ended: its fit was made, and it has its earlier results back.
    QVERIFY(cut->ended.contains({1, QStringLiteral("ICBM")}));
    QCOMPARE(pairsOf(cut->missingPairs()), all.mid(endBefore));

    CountingEngine engine;
    engine.onRunConnection = onRunConnection;
    engine.failing = {QStringLiteral("1;ICBM")};
    FitRun resumed(*DataModule1, engine);
    resumed.setResumeRun(runId);
    runUntilIdle(resumed, engine);
    QCOMPARE(pairsOf(engine.started), all.mid(endBefore));
    const std::optional<RunRecord> after = RunRecords(*DataModule1).last();
    QVERIFY(after->whole);
    QVERIFY(after->missingPairs().isEmpty());
    QVERIFY(RunRecords(*DataModule1).incompleteTreatments().isEmpty());
}

void TestRunRecord::partsOfOneRunShareTheirKey()
{
    QStringList keys;
    QList<QStringList> own;
    for (const QString& text : {QStringLiteral("1/4"), QStringLiteral("3/4")}) {
        CountingEngine engine;
        FitRun run(*DataModule1, engine);
        run.setRecord(QStringLiteral("native"), QStringLiteral("starts 3"));
        runUntilIdle(run, engine, *FitShard::parse(text));
        const std::optional<RunRecord> record = RunRecords(*DataModule1).last();
        QCOMPARE(record->shardText(), text);
        QCOMPARE(record->pairs.size(), 6);
        QCOMPARE(pairsOf(record->ownPairs()), pairsOf(engine.started));
        keys << record->key;
        own << pairsOf(record->ownPairs());
    }
    QCOMPARE(keys.at(0), keys.at(1));
    QCOMPARE(own.at(0), (QStringList{"1;CCB", "2;ICBM"}));
    QCOMPARE(own.at(1), (QStringList{"1;CNP"}));
    // Another option or another N makes another run.
    QVERIFY(RunRecords::runKey({{1, "CCB"}}, "native", "starts 3", 4) !=
            RunRecords::runKey({{1, "CCB"}}, "native", "starts 4", 4));
    QVERIFY(RunRecords::runKey({{1, "CCB"}}, "native", "starts 3", 4) !=
            RunRecords::runKey({{1, "CCB"}}, "native", "starts 3", 3));
}

QTEST_GUILESS_MAIN(TestRunRecord)
#include "test_runrecord.moc"
