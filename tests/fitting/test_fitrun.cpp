// A fitting run on a stand-in engine: the order of its fits, its counters and signals, the
// outcomes it reports with the pair's earlier rows put back, and its stops.
#include "core/errors.h"
#include "db/datamodule.h"
#include "fitting/fitpreparation.h"
#include "fitting/fitrun.h"
#include "fitting/fitrunlines.h"
#include "testutil.h"

#include <QDir>
#include <QQueue>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <functional>

using namespace tarno;

namespace {

/// An engine that fits nothing: it records what it is asked and reports the outcomes a test
/// queues, later from the event loop or at once inside start().
class StandInEngine : public FitEngine
{
public:
    QString name() const override { return QStringLiteral("stand-in"); }
    // The error is thrown last, so a refused plan is still recorded and counted.
    void plan(const FitPlan& plan) override
    {
        for (qsizetype k = 0; k < plan.size(); ++k)
            planned << plan.at(k);
        planCalls += 1;
        // Zero here means the plan came before the first fit; the initial -1 would mean that
        // plan() was never called.
        startsBeforePlan = started.size();
        if (!planError.isEmpty())
            throw Error(planError);
    }
    // A start error is thrown before anything is recorded, so a refused fit appears neither in
    // `started` nor as running. Otherwise the order is fixed: record the request, mark the fit as
    // running, take its outcome, run the hook, then report at once, later or not at all.
    void start(const FitRequest& request) override
    {
        if (!startError.isEmpty())
            throw Error(startError);
        started << request;
        m_running = true;
        // Outcomes are used up in the order of the starts, one for each fit; once the queue is
        // empty, the remaining fits complete.
        const FitOutcome outcome = outcomes.isEmpty() ? completed() : outcomes.dequeue();
        // The hook runs inside start(), when the run has prepared the pair but has no outcome yet.
        // A test uses it to look at or change the database in the middle of a fit.
        if (beforeReport)
            beforeReport(request);
        if (reportAtOnce) {
            report(outcome);
            return;
        }
        // The zero timer reports from the event loop, after start() has returned. The outcome is
        // captured by copy because the local is gone by then, and `this` as context drops the call
        // if the engine is destroyed first.
        if (!holdReports)
            QTimer::singleShot(0, this, [this, outcome] { report(outcome); });
    }
    void abort() override
    {
        // Adds 1 only if a fit was running, so the counter shows aborts that hit a fit and not
        // mere calls. Clearing the flag afterwards also makes report() drop an outcome whose timer
        // is still pending.
        aborted += m_running;
        m_running = false;
    }
    bool isRunning() const override { return m_running; }
    bool fitsOnRunConnection() const override { return onRunConnection; }
    void report(const FitOutcome& outcome)
    {
        if (!m_running)
            return;
        // The flag is cleared before the signal because a receiver may start the next fit from
        // within it; clearing it afterwards would mark that new fit as not running, and its report
        // would be lost.
        m_running = false;
        emit finished(outcome);
    }
    static FitOutcome completed() { return {true, {}, {}, {QStringLiteral("done")}, false, false}; }
    // The members after the list are left to their defaults, so whatever a test later reads about
    // the earlier rows has to be filled in by the run.
    static FitOutcome failed(const QString& reason) { return {false, reason, {}, {reason}}; }

    QList<FitRequest> planned;
    int planCalls = 0;
    qsizetype startsBeforePlan = -1;
    QList<FitRequest> started;
    QQueue<FitOutcome> outcomes;
    QString planError;
    QString startError;
    bool reportAtOnce = false;
    // Leaves the fit running with no report, which gives a test a fit that it can abort.
    bool holdReports = false;
    bool onRunConnection = false;
    int aborted = 0;
    std::function<void(const FitRequest&)> beforeReport;

private:
    bool m_running = false;
};

// Treatment 3 stands before 1 on purpose: a run that sorted by id instead of keeping the given
// order would fail the comparisons.
const QList<FitTreatment> TREATMENTS = {{3, QStringLiteral("soil C")},
                                        {1, QStringLiteral("soil A")}};
const QStringList MODELS = {QStringLiteral("CCB"), QStringLiteral("ICBM"), QStringLiteral("CNP")};

// Returns the pair's parameter rows as one text, or an empty text if it has none. The rowid order
// makes a comparison of two calls cover the order of the rows as well as their values, but only of
// the three columns selected.
QString pairRows(int id, const QString& model)
{
    return test::queryRows(QStringLiteral("select pname, PVAL, error from cink_varprm where ID = "
                                          ":id and model = :model order by rowid"),
                           {{QStringLiteral("id"), id}, {QStringLiteral("model"), model}})
        .join(QLatin1Char(';'));
}

} // namespace

// Qt Test calls init() and cleanup() around each test and each of its data rows, so no run sees
// rows written by another.
class TestFitRun : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void timeLimit_data();
    void timeLimit();
    void runsEveryModelOnEveryTreatmentInOrder();
    void runsOnlyItsPart_data();
    void runsOnlyItsPart();
    void reportsAtOnceWithoutNesting();
    void failedFitGetsThePairsRowsBack_data();
    void failedFitGetsThePairsRowsBack();
    void stopsBeforeTheNextFitWhenAnotherDatabaseIsOpened();
    void stopsBetweenFitsWhenAnotherDatabaseIsOpened();
    void engineThatCannotStartStopsTheRun();
    void refusesBeforeWritingAnything_data();
    void refusesBeforeWritingAnything();
    void abortPutsTheRowsBackAndReportsNothing();

private:
    void addTreatment(int id);
    /// Starts `run` and waits for its end; returns the stop reason.
    QString runToEnd(FitRun& run, const QList<FitTreatment>& treatments, const QStringList& models,
                     const FitShard& shard = {});
    test::ScratchDatabase* m_db = nullptr;
};

void TestFitRun::init()
{
    // The scratch database has to exist before the treatments are inserted, since test::exec needs
    // a database to write to.
    m_db = new test::ScratchDatabase;
    for (int id : {1, 2, 3})
        addTreatment(id);
}

void TestFitRun::cleanup()
{
    delete m_db;
    m_db = nullptr;
}

// The state starts at -99 and not at -1, the mark of the current treatment, so a treatment found
// with -1 during a run was marked by that run.
void TestFitRun::addTreatment(int id)
{
    test::exec(QStringLiteral("insert into master_treatments (ID, trtmnt, dauer, state, long_name, "
                              "substrat_id, c_fom) values (:id, 'T', 42, -99, 'T', 1, 100)"),
               {{QStringLiteral("id"), id}});
}

// Returns an empty text for a run that went through all its fits. A run that hangs gives a text of
// its own, so the caller's comparison fails instead of the test blocking.
QString TestFitRun::runToEnd(FitRun& run, const QList<FitTreatment>& treatments,
                             const QStringList& models, const FitShard& shard)
{
    // The spy is attached before start() because a run may end inside that call, for example when
    // the engine cannot start or reports at once.
    QSignalSpy finished(&run, &FitRun::runFinished);
    run.start(treatments, models, QStringLiteral("42"), shard);
    // The spy is checked first because wait() waits for a further signal: if the run had already
    // ended, it would sit out the whole 10 seconds and return false.
    if (finished.isEmpty() && !finished.wait(10000))
        return QStringLiteral("(the run did not end)");
    return finished.first().first().toString();
}

// The accepted texts consist of digits with at most one point and at least one digit, so "7." and
// ".5" pass while "." does not. Signs, exponents, commas and blanks are refused, even where a
// number parser might take them.
void TestFitRun::timeLimit_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("integer") << "999" << true;
    QTest::newRow("decimal") << "30.5" << true;
    QTest::newRow("trailing point") << "7." << true;
    QTest::newRow("leading point") << ".5" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("point only") << "." << false;
    QTest::newRow("two points") << "1.2.3" << false;
    QTest::newRow("sign") << "-5" << false;
    QTest::newRow("exponent") << "1e3" << false;
    QTest::newRow("comma") << "12,5" << false;
    QTest::newRow("inner blank") << "1 2" << false;
}

void TestFitRun::timeLimit()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(FitRequest::isTimeLimit(text), valid);
}

void TestFitRun::runsEveryModelOnEveryTreatmentInOrder()
{
    StandInEngine engine;
    FitRun run(*DataModule1, engine);
    QStringList events;
    // The plan is checked inside the signal, which shows that the engine had been told the plan by
    // the time the run announced itself.
    connect(&run, &FitRun::runStarted, this, [&](const QString& folder) {
        events << "run " + folder;
        QCOMPARE(engine.planCalls, 1);
    });
    connect(&run, &FitRun::treatmentTaken, this,
            [&](const FitTreatment& t) { events << QStringLiteral("take %1").arg(t.id); });
    // group_concat lists all treatments marked as current. With exactly one, such as "3", the text
    // converts to its id; with two, "1,3" would convert to 0 and fail the comparison.
    connect(&run, &FitRun::fitStarted, this, [&](const FitRequest& r) {
        events << QStringLiteral("start %1 %2 %3/%4")
                      .arg(r.treatmentId)
                      .arg(r.model)
                      .arg(run.done())
                      .arg(run.total());
        // Prepared before the engine starts: this treatment the only current one, the pair's
        // rows from the template.
        QCOMPARE(
            test::scalar("select group_concat(id) from master_treatments where state = -1").toInt(),
            r.treatmentId);
        QVERIFY(!pairRows(r.treatmentId, r.model).isEmpty());
    });
    // The counter has already been raised when this signal comes: the first fit starts at 0/6 and
    // ends at 1/6.
    connect(&run, &FitRun::fitFinished, this, [&](const FitRequest& r, const FitOutcome& o) {
        events << QStringLiteral("end %1 %2 %3 %4/%5")
                      .arg(r.treatmentId)
                      .arg(r.model)
                      .arg(o.completed)
                      .arg(run.done())
                      .arg(run.total());
    });

    QCOMPARE(runToEnd(run, TREATMENTS, MODELS), QString());
    // absolutePath() returns the folder without a closing slash, so one is added before the
    // separators are converted; the run is expected to hand out the folder in that form.
    const QString folder = QDir::toNativeSeparators(
        QFileInfo(DataModule1->databaseFile()).absolutePath() + QLatin1Char('/'));
    // Treatments form the outer loop and models the inner one: 2 treatments with 3 models give 6
    // fits, and each treatment is announced once, before its first fit.
    QCOMPARE(events, QStringList({"run " + folder, "take 3", "start 3 CCB 0/6", "end 3 CCB 1 1/6",
                                  "start 3 ICBM 1/6", "end 3 ICBM 1 2/6", "start 3 CNP 2/6",
                                  "end 3 CNP 1 3/6", "take 1", "start 1 CCB 3/6", "end 1 CCB 1 4/6",
                                  "start 1 ICBM 4/6", "end 1 ICBM 1 5/6", "start 1 CNP 5/6",
                                  "end 1 CNP 1 6/6"}));
    // The engine was told the whole run first, in the same order, with one request each.
    QCOMPARE(engine.startsBeforePlan, 0);
    QCOMPARE(engine.planned.size(), 6);
    for (int i = 0; i < 6; ++i) {
        const FitRequest& p = engine.planned.at(i);
        const FitRequest& s = engine.started.at(i);
        QCOMPARE(p.treatmentId, s.treatmentId);
        QCOMPARE(p.model, s.model);
        QCOMPARE(s.tMax, QStringLiteral("42"));
        QCOMPARE(s.folder, folder);
        QCOMPARE(s.databasePath, QDir::toNativeSeparators(
                                     QFileInfo(DataModule1->databaseFile()).absoluteFilePath()));
    }
    // Index 3 is the first fit of the second treatment, since the three models of treatment 3 take
    // indexes 0 to 2. This shows that the text changes along with the id.
    QCOMPARE(engine.started.at(3).treatmentText, QStringLiteral("soil A"));
    QVERIFY(!run.isRunning());
    // Completed fits keep nothing back.
    for (const FitRequest& r : engine.started)
        QVERIFY(!FitPreparation(*DataModule1).isKept(r.treatmentId, r.model));
}

void TestFitRun::runsOnlyItsPart_data()
{
    // The run's order: 3 CCB, 3 ICBM, 3 CNP, 1 CCB, 1 ICBM, 1 CNP.
    QTest::addColumn<QString>("part");
    QTest::addColumn<QStringList>("events");
    // Part k of n takes the fits at positions k, k+n, k+2n and so on in the whole run's order.
    // Here 1/2 takes positions 1, 3 and 5, which are 3 CCB, 3 CNP and 1 ICBM, and the total counts
    // only those 3.
    QTest::newRow("1/2") << "1/2"
                         << QStringList{"take 3", "3 CCB 0/3", "3 CNP 1/3", "take 1", "1 ICBM 2/3"};
    QTest::newRow("2/4 begins and ends within a treatment")
        << "2/4" << QStringList{"take 3", "3 ICBM 0/2", "take 1", "1 CNP 1/2"};
    QTest::newRow("3/3") << "3/3" << QStringList{"take 3", "3 CNP 0/2", "take 1", "1 CNP 1/2"};
    // Only position 6 belongs to this part, so treatment 3 has no fit in it and must not be
    // announced at all.
    QTest::newRow("only the second treatment") << "6/6" << QStringList{"take 1", "1 CNP 0/1"};
    // The run has 6 fits and position 7 does not exist. Such a part is no error: the run ends
    // normally with an empty reason.
    QTest::newRow("a part without fits") << "7/7" << QStringList{};
}

void TestFitRun::runsOnlyItsPart()
{
    QFETCH(QString, part);
    QFETCH(QStringList, events);
    StandInEngine engine;
    FitRun run(*DataModule1, engine);
    QStringList seen;
    connect(&run, &FitRun::treatmentTaken, this,
            [&](const FitTreatment& t) { seen << QStringLiteral("take %1").arg(t.id); });
    connect(&run, &FitRun::fitStarted, this, [&](const FitRequest& r) {
        seen << QStringLiteral("%1 %2 %3/%4")
                    .arg(r.treatmentId)
                    .arg(r.model)
                    .arg(run.done())
                    .arg(run.total());
    });
    // The parse result is dereferenced without a check, so every part text in the data has to be a
    // valid one.
    QCOMPARE(runToEnd(run, TREATMENTS, MODELS, *FitShard::parse(part)), QString());
    QCOMPARE(seen, events);
    // The engine plans the part only, and only its pairs were prepared.
    QCOMPARE(engine.planned.size(), events.size() - events.filter("take").size());
    QCOMPARE(engine.started.size(), engine.planned.size());
    // Both sides are truth values: a part with fits must leave parameter rows behind, and the part
    // without fits must leave the table empty.
    QCOMPARE(test::scalar("select count(*) from cink_varprm").toInt() > 0, !events.isEmpty());
}

void TestFitRun::reportsAtOnceWithoutNesting()
{
    StandInEngine engine;
    engine.reportAtOnce = true;
    FitRun run(*DataModule1, engine);
    int depth = 0;
    int deepest = 0;
    // The depth is 1 between a fit's start signal and its end signal. If a second fit were
    // announced before the first had ended, it would reach 2, and `deepest` would keep that value.
    connect(&run, &FitRun::fitStarted, this, [&] { deepest = std::max(deepest, ++depth); });
    connect(&run, &FitRun::fitFinished, this, [&] { --depth; });
    QCOMPARE(runToEnd(run, TREATMENTS, MODELS), QString());
    QCOMPARE(run.done(), 6);
    // Each fit ended before the next began, although the engine reported inside start().
    QCOMPARE(deepest, 1);
}

void TestFitRun::failedFitGetsThePairsRowsBack_data()
{
    // An engine writing from another program (R) finds the earlier rows copied aside; one on the
    // run's connection (the built-in engine) fits inside the pair's transaction, which keeps them
    // by itself.
    QTest::addColumn<bool>("onRunConnection");
    QTest::newRow("another program writes") << false;
    QTest::newRow("the run's connection writes") << true;
}

// Three fits run on treatment 1: one fails with earlier rows present, one fails without any, and
// one completes. They must end with the old rows, no rows and the engine's rows respectively.
void TestFitRun::failedFitGetsThePairsRowsBack()
{
    QFETCH(bool, onRunConnection);
    // (1, ICBM) has the rows of an earlier fit; (1, CCB) has none.
    test::exec("insert into cink_varprm (ID, model, pname, MINIMUM, MAXIMUM, PVAL, tmax, error) "
               "values (1, 'ICBM', 'k10', 0.001, 0.3, 0.042, 42, 0.003), "
               "(1, 'ICBM', 'k12', 0.001, 3, 0.5, 42, 0.01)");
    // This row in a second table is read back after the failed fit, because an earlier fit
    // consists of more than its parameter rows.
    test::exec("insert into master_res_stat (model, id, RMSE, PHUM) values ('ICBM', 1, 0.7, 0.3)");
    const QString earlier = pairRows(1, "ICBM");

    StandInEngine engine;
    engine.onRunConnection = onRunConnection;
    // The queue follows the model order passed to the run below, so ICBM and CCB fail and CNP
    // completes.
    engine.outcomes << StandInEngine::failed("R ended without completing the fit (signal 9)")
                    << StandInEngine::failed("R ended without completing the fit (exit code 1)")
                    << StandInEngine::completed();
    // The engine writes over the prepared rows before it fails, as R does.
    QList<int> keptWhileFitting;
    // The values 99 and -111 differ from both earlier rows, so a failed pair can only match its
    // old text again if the rows were really put back.
    engine.beforeReport = [&](const FitRequest& r) {
        keptWhileFitting << test::scalar("select count(*) from fit_snapshot").toInt();
        test::exec("update cink_varprm set PVAL = 99, error = -111 where ID = :id and model = "
                   ":model",
                   {{"id", r.treatmentId}, {"model", r.model}});
    };
    FitRun run(*DataModule1, engine);
    QList<FitOutcome> outcomes;
    QStringList progress;
    connect(&run, &FitRun::fitFinished, this, [&](const FitRequest& r, const FitOutcome& o) {
        outcomes << o;
        progress << FitRunLines::progress(run.done(), run.total(), r, o);
    });
    QCOMPARE(runToEnd(run, {{1, "soil A"}}, {"ICBM", "CCB", "CNP"}), QString());
    // What a program without the lists prints of each fit, counted as the run counts.
    QCOMPARE(progress, QStringList({"fit 1 of 3: ICBM on treatment 1: failed",
                                    "fit 2 of 3: CCB on treatment 1: failed",
                                    "fit 3 of 3: CNP on treatment 1: completed"}));

    QCOMPARE(outcomes.size(), 3);
    QCOMPARE(outcomes.at(0).reason,
             QStringLiteral("R ended without completing the fit (signal 9)"));
    // Both failed outcomes were built by the same helper, yet hadPrevious differs between ICBM and
    // CCB, so the run itself sets it from what the pair held before the fit.
    QVERIFY(outcomes.at(0).previousKept && outcomes.at(0).hadPrevious);
    QCOMPARE(pairRows(1, "ICBM"), earlier);
    QCOMPARE(
        test::scalar("select PHUM from master_res_stat where id = 1 and model = 'ICBM'").toDouble(),
        0.3);
    // previousKept is true here as well: the state before the fit was "no rows", and that state is
    // what was brought back.
    QVERIFY(outcomes.at(1).previousKept && !outcomes.at(1).hadPrevious);
    QCOMPARE(pairRows(1, "CCB"), QString());
    // A completed fit keeps what it wrote.
    QVERIFY(outcomes.at(2).completed && !outcomes.at(2).previousKept);
    QVERIFY(pairRows(1, "CNP").contains("|99|-111"));
    QCOMPARE(test::scalar("pragma integrity_check").toString(), QStringLiteral("ok"));
    // One count was taken in each of the three fits. With copies set aside it stays at 1 and does
    // not grow to 2 or 3, so each pair's copy is gone before the next pair is prepared.
    QCOMPARE(keptWhileFitting, QList<int>(3, onRunConnection ? 0 : 1));
    QCOMPARE(test::scalar("select count(*) from fit_snapshot").toInt(), 0);
}

// The database changes while a fit is under way, so its outcome arrives when the data module
// already points to another file. The run must then leave the pair's rows alone and stop.
void TestFitRun::stopsBeforeTheNextFitWhenAnotherDatabaseIsOpened()
{
    const QString other = test::makeDatabase(m_db->filePath("other.sqlite"));
    const QString first = DataModule1->databaseFile();
    StandInEngine engine;
    // What opening a database in the main window does while the first fit runs.
    engine.beforeReport = [&](const FitRequest&) {
        // This runs inside the engine's start(), so the switch is complete before the run receives
        // the outcome of this fit.
        DataModule1->close();
        DataModule1->setDatabaseFile(other);
    };
    FitRun run(*DataModule1, engine);
    QSignalSpy fits(&run, &FitRun::fitFinished);
    const QString reason = runToEnd(run, TREATMENTS, MODELS);
    QVERIFY2(reason.startsWith("another experiment database was opened"), qPrintable(reason));
    QCOMPARE(engine.started.size(), 1);
    QCOMPARE(fits.size(), 1);
    // The fit that was under way is still reported and counted; the total stays at the 6 planned
    // fits although 5 of them never start.
    QCOMPARE(run.done(), 1);
    QCOMPARE(run.total(), 6);
    // The other database was neither prepared for a fit nor given the first one's rows.
    QCOMPARE(test::scalar("select count(*) from cink_varprm").toInt(), 0);
    // In LIKE the underscore stands for any one character, so this pattern finds every name that
    // starts with "fit" and has at least one character more.
    QCOMPARE(test::scalar("select count(*) from sqlite_master where name like 'fit_%'").toInt(), 0);
    // The fitted pair stays kept in its own database until that is used again.
    DataModule1->close();
    DataModule1->setDatabaseFile(first);
    QVERIFY(FitPreparation(*DataModule1).isKept(3, "CCB"));
    // The return value is the number of pairs put back, here the one pair that was being fitted
    // during the switch.
    QCOMPARE(FitPreparation(*DataModule1).restoreInterrupted(), 1);
    // The pair had no rows before the run, so putting it back removes the prepared rows and leaves
    // the table empty.
    QCOMPARE(test::scalar("select count(*) from cink_varprm").toInt(), 0);
}

// Unlike the test above, the first fit's outcome has already been dealt with when the database
// changes. Only the check before the next fit can notice the switch, hence the different reason.
void TestFitRun::stopsBetweenFitsWhenAnotherDatabaseIsOpened()
{
    const QString other = test::makeDatabase(m_db->filePath("other.sqlite"));
    StandInEngine engine;
    FitRun run(*DataModule1, engine);
    // Between the first fit's end and the second's start.
    connect(&run, &FitRun::fitFinished, this, [&] {
        DataModule1->close();
        DataModule1->setDatabaseFile(other);
    });
    const QString reason = runToEnd(run, TREATMENTS, MODELS);
    QVERIFY2(reason.contains("the run stops before its next fit"), qPrintable(reason));
    QCOMPARE(engine.started.size(), 1);
    QCOMPARE(test::scalar("select count(*) from sqlite_master where name like 'fit_%'").toInt(), 0);
}

// The engine throws after the run has prepared the pair. The run has to turn that exception into
// its stop reason, as runToEnd() does not catch it, and has to undo the preparation.
void TestFitRun::engineThatCannotStartStopsTheRun()
{
    StandInEngine engine;
    engine.startError = QStringLiteral("cannot write tmp_modcall.sh: disk full");
    FitRun run(*DataModule1, engine);
    QCOMPARE(runToEnd(run, TREATMENTS, MODELS), engine.startError);
    QCOMPARE(run.done(), 0);
    // The preparation of the pair that did not start is undone.
    QCOMPARE(test::scalar("select count(*) from cink_varprm").toInt(), 0);
    QVERIFY(!FitPreparation(*DataModule1).isKept(3, "CCB"));
}

void TestFitRun::refusesBeforeWritingAnything_data()
{
    QTest::addColumn<QList<FitTreatment>>("treatments");
    QTest::addColumn<QStringList>("models");
    QTest::addColumn<QString>("tMax");
    QTest::addColumn<QString>("message");
    QTest::newRow("no treatment") << QList<FitTreatment>{} << MODELS << "42"
                                  << "no treatment is checked";
    QTest::newRow("no model") << TREATMENTS << QStringList{} << "42"
                              << "no model is checked";
    QTest::newRow("neither") << QList<FitTreatment>{} << QStringList{} << "42"
                             << "no model and no treatment is checked";
    // "1e3" is one of the texts that isTimeLimit() refuses, so the run must not get as far as
    // planning with it.
    QTest::newRow("time limit") << TREATMENTS << MODELS << "1e3"
                                << "max. ink. time";
}

// Unusable input is answered by an exception from start() itself and not by a stop reason. The
// message is compared by its beginning only.
void TestFitRun::refusesBeforeWritingAnything()
{
    QFETCH(QList<FitTreatment>, treatments);
    QFETCH(QStringList, models);
    QFETCH(QString, tMax);
    QFETCH(QString, message);
    StandInEngine engine;
    FitRun run(*DataModule1, engine);
    QSignalSpy started(&run, &FitRun::runStarted);
    try {
        run.start(treatments, models, tMax);
        QFAIL("the run started");
    } catch (const Error& e) {
        QVERIFY2(e.message().startsWith(message), qPrintable(e.message()));
    }
    QCOMPARE(engine.planCalls, 0);
    QVERIFY(started.isEmpty());
    QVERIFY(!run.isRunning());
}

void TestFitRun::abortPutsTheRowsBackAndReportsNothing()
{
    test::exec("insert into cink_varprm (ID, model, pname, PVAL, error) values "
               "(3, 'CCB', 'k12', 0.9, 0.01)");
    const QString earlier = pairRows(3, "CCB");
    StandInEngine engine;
    // Without a report the first fit stays under way, so abort() meets a running engine and a
    // prepared pair.
    engine.holdReports = true;
    FitRun run(*DataModule1, engine);
    QSignalSpy fits(&run, &FitRun::fitFinished);
    QSignalSpy finished(&run, &FitRun::runFinished);
    run.start(TREATMENTS, MODELS, "42");
    QVERIFY(run.isRunning());
    // The rows already differ when start() returns, so the pair has been prepared; without this
    // check, the comparison after the abort could pass without anything having been put back.
    QVERIFY(pairRows(3, "CCB") != earlier);
    run.abort();
    QCOMPARE(engine.aborted, 1);
    QVERIFY(!run.isRunning());
    QCOMPARE(pairRows(3, "CCB"), earlier);
    QVERIFY(fits.isEmpty() && finished.isEmpty());
    // A report that arrives after the abort is not taken for the next fit's.
    emit engine.finished(StandInEngine::completed());
    // The signal above is emitted directly because the engine's report() would drop it after an
    // abort. Processing the events also gives a queued delivery the chance to arrive before the
    // checks.
    QCoreApplication::processEvents();
    QVERIFY(fits.isEmpty());
    QCOMPARE(engine.started.size(), 1);
}

// A main function without a GUI is enough: the tests need an event loop for the timers and
// signals, but no display.
QTEST_GUILESS_MAIN(TestFitRun)
#include "test_fitrun.moc"
