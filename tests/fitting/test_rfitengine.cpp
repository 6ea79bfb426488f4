// The R engine: why a fit through R did not complete, the R programs written beside the
// database, and one fit on a stand-in for the fitting script with what it reports.
#include "core/errors.h"
#include "db/datamodule.h"
#include "fitting/fitpreparation.h"
#include "fitting/fitstore.h"
#include "fitting/r/commandfile.h"
#include "fitting/r/rfitengine.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarno;

class TestRFitEngine : public QObject
{
    Q_OBJECT
private slots:
    void failureReason_data();
    void failureReason();
    void writeScriptsReplacesFiles();
    void completedFitReportsTheMarkerAndRecordsTheEngine();
    void failedFitReportsWhyWithTheScriptsLines();
    void logKeptAsThePolicySays_data();
    void logKeptAsThePolicySays();
    void workingFilesCarryTheRunsName();
    void valueThatIsNotANumberIsRefusedBeforeRStarts();
};

void TestRFitEngine::failureReason_data()
{
    QTest::addColumn<QStringList>("errorLines");
    QTest::addColumn<bool>("started");
    QTest::addColumn<bool>("crashed");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("expected");
    // The common start of the message for a child that did start. What follows is the exit code or
    // the signal, then the error text if there is one.
    const QString ended = QStringLiteral("R ended without completing the fit ");
    // "Execution halted" is R's closing line and tells nothing about the cause, so the expected
    // text leaves it out.
    QTest::newRow("top-level stop")
        << QStringList{"Error: unknown model code 'XYZ'", "Execution halted"} << true << false << 1
        << ended + "(exit code 1): Error: unknown model code 'XYZ'";
    // The message begins at the line with "Error" and goes on until "Calls:". Its two lines are
    // joined by a single space, and the package note and the warning before it are dropped.
    QTest::newRow("error in a call, with the call stack and warnings before")
        << QStringList{"Loading required package: DBI",
                       "Warning message:",
                       "In f() : a warning that is not the error",
                       "Error in ink_opt_soil(varprm, fixprm) : ",
                       "  ink_opt_soil: the solver stopped before the last output time (CCB)",
                       "Calls: nls.lm -> fn -> ink_opt_soil",
                       "Execution halted"}
        << true << false << 1
        << ended + "(exit code 1): Error in ink_opt_soil(varprm, fixprm) : ink_opt_soil: the "
                   "solver stopped before the last output time (CCB)";
    // Here "In addition:" ends the message, so the warning after it is not reported as a part of
    // the error.
    QTest::newRow("error followed by warnings")
        << QStringList{"Error in library(minpack.lm) : there is no package called 'minpack.lm'",
                       "In addition: Warning message:", "package 'x' was built under R 4.3",
                       "Execution halted"}
        << true << false << 1
        << ended + "(exit code 1): Error in library(minpack.lm) : there is no package called "
                   "'minpack.lm'";
    // Killed while it saved the figure: its last output line is not why it ended.
    QTest::newRow("killed") << QStringList{"Saving 7 x 7 in image"} << true << true << 9
                            << ended + "(signal 9)";
    QTest::newRow("crashed on a full disk")
        << QStringList{"Saving 7 x 7 in image", "double free or corruption (!prev)"} << true << true
        << 6 << ended + "(signal 6)";
    // When the output does hold an error line, it is given along with the signal.
    QTest::newRow("killed after an error message")
        << QStringList{"Error: database or disk is full"} << true << true << 9
        << ended + "(signal 9): Error: database or disk is full";
    QTest::newRow("silent non-zero exit")
        << QStringList{} << true << false << 2 << ended + "(exit code 2)";
    // Exit code 0 is still a failure in this place: a fit counts as complete by its marker, not by
    // how the process ended.
    QTest::newRow("silent success without marker")
        << QStringList{} << true << false << 0 << ended + "(exit code 0)";
    // The shell itself started, so started is true, yet R did not. Exit code 127 is what a shell
    // returns for a command it cannot find, and the message then says that R could not be started.
    QTest::newRow("the shell could not find R")
        << QStringList{"tmp_modcall.sh: 3: exec: /opt/R/bin/Rscript: not found"} << true << false
        << 127 << "R could not be started: tmp_modcall.sh: 3: exec: /opt/R/bin/Rscript: not found";
    // The same case on Windows, where cmd returns 9009. Its message comes in two lines, which are
    // joined.
    QTest::newRow("cmd could not find R")
        << QStringList{"'\"C:\\R\\bin\\RScript.exe\"' is not recognized as an internal or "
                       "external command,",
                       "operable program or batch file."}
        << true << false << 9009
        << "R could not be started: '\"C:\\R\\bin\\RScript.exe\"' is not recognized as an "
           "internal or external command, operable program or batch file.";
    // No process ran, so there is neither an exit code nor output to report, and the reason is the
    // error text of the runner.
    QTest::newRow("no interpreter") << QStringList{} << false << false << -1
                                    << "R could not be started: No such file or directory";
}

void TestRFitEngine::failureReason()
{
    QFETCH(QStringList, errorLines);
    QFETCH(bool, started);
    QFETCH(bool, crashed);
    QFETCH(int, exitCode);
    QFETCH(QString, expected);
    // Filled by hand, so the wording can be checked for signals and for both platforms' shells
    // without starting a process.
    ProcessRunner::Outcome outcome;
    outcome.started = started;
    outcome.crashed = crashed;
    outcome.exitCode = exitCode;
    outcome.errorLines = errorLines;
    if (!started)
        outcome.errorString = QStringLiteral("No such file or directory");
    QCOMPARE(RFitEngine::failureReason(outcome), expected);
}

void TestRFitEngine::writeScriptsReplacesFiles()
{
    QTemporaryDir dir;
    const QString folder = dir.path() + '/';
    // A large file already stands where the script will go. If it were overwritten without being
    // cut, its remaining bytes would follow a shorter script and the comparison below would fail.
    test::writeFile(folder + "c_inkub_opt15.R", QByteArray(200000, 'x'));
    FitScripts scripts;
    scripts.writeTo(folder);
    // Gives an empty array when the file cannot be opened, so a script that was not written
    // differs from its source.
    auto bytes = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    QCOMPARE(bytes(folder + "c_inkub_opt15.R"),
             bytes(test::sourceDir() + "/rscripts/c_inkub_opt15.R"));
    QCOMPARE(bytes(folder + "ensmodlib_4.r"), bytes(test::sourceDir() + "/rscripts/ensmodlib_4.r"));

    // Two ways to fail: a source script that does not exist, and then, with the default scripts, a
    // target folder that does not exist. Both must throw instead of leaving R to run without its
    // programs.
    scripts.fittingScript = dir.filePath("missing.R");
    QVERIFY_THROWS_EXCEPTION(Error, scripts.writeTo(folder));
    QVERIFY_THROWS_EXCEPTION(Error, FitScripts{}.writeTo(dir.filePath("no such folder/")));
}

namespace {

/// A database with one treatment, prepared for a fit of (1, model), and the request for it.
struct EngineFixture
{
    explicit EngineFixture(const QString& model)
    {
        // The members are built before this body runs, so the scratch database is already there to
        // take the treatment.
        test::exec("insert into master_treatments (ID, trtmnt, dauer, state, long_name, "
                   "substrat_id, c_fom) values (1, 'A', 56, -99, 'A', 1, 100)");
        request.treatmentId = 1;
        request.model = model;
        request.tMax = QStringLiteral("42");
        request.databasePath =
            QDir::toNativeSeparators(QFileInfo(DataModule1->databaseFile()).absoluteFilePath());
        // Taken from the database's path, as the working files lie beside it. Tests append file
        // names directly to it.
        request.folder = FitRequest::folderOf(request.databasePath);
        scripts.fittingScript = test::standInScript();
        // Comes after the insert, because the pair it prepares needs its treatment row.
        FitPreparation(*DataModule1).prepare(1, model);
    }
    /// Runs the fit and returns its outcome; `whileRunning` sees the engine at work.
    FitOutcome run(const std::function<void()>& whileRunning = {})
    {
        // Declared before the engine, which keeps a pointer to it and is destroyed first.
        ProcessRunner runner;
        RFitEngine engine(*DataModule1, &runner, test::rHome(), scripts);
        engine.setLogPolicy(logs);
        // Connected before start(), since a refused fit sends its signal from within that call and
        // would otherwise be missed.
        QSignalSpy finished(&engine, &FitEngine::finished);
        engine.start(request);
        // Called after start() and before the wait, so the callback sees the state while the child
        // is at work.
        if (whileRunning)
            whileRunning();
        // A refusal is reported within start().
        if (finished.isEmpty() && !finished.wait(60000))
            qFatal("the stand-in did not end");
        return finished.first().first().value<FitOutcome>();
    }

    // The first member, so it is created before the others and destroyed after them.
    test::ScratchDatabase db;
    FitRequest request;
    FitScripts scripts;
    LogPolicy logs = LogPolicy::All;
};

} // namespace

void TestRFitEngine::completedFitReportsTheMarkerAndRecordsTheEngine()
{
    EngineFixture f("ICBM");
    // A failed QVERIFY in here leaves only the lambda: the test is marked as failed, but run()
    // still waits for the engine to end.
    const FitOutcome outcome = f.run([] {
        // R alone has the file while it fits; a reader is told why it cannot read.
        QVERIFY(!DataModule1->connected());
        try {
            test::scalar("select count(*) from cink_varprm");
            QFAIL("the database was open while R fitted");
        } catch (const DbError& e) {
            QVERIFY(e.message().contains("a fit is running in R"));
        }
    });
    QVERIFY(outcome.completed);
    QVERIFY(outcome.reason.isEmpty());
    QCOMPARE(outcome.lines.mid(0, 2), QStringList({"\"\",\"model\",\"trtmnt\",\"opterr\"",
                                                   "\"1\",\"ICBM\",\"1\",\"RMSE=1.25\""}));
    // The stand-in stores no fit the built-in engine could check, and the list says so.
    QCOMPARE(outcome.lines.size(), 3);
    QVERIFY2(outcome.lines.at(2).startsWith("the built-in engine could not check this fit: "),
             qPrintable(outcome.lines.at(2)));
    // The stand-in writes no log.
    QCOMPARE(outcome.logPath, QString());
    // The engine has opened the database again by the time it reports, so the caller can read the
    // results at once.
    QVERIFY(DataModule1->connected());
    QCOMPARE(FitStore(*DataModule1).engineOf(1, "ICBM"), QStringLiteral("R"));
}

void TestRFitEngine::failedFitReportsWhyWithTheScriptsLines()
{
    EngineFixture f("CTOOL");
    QDir().mkpath(f.request.folder + "out");
    test::writeFile(RFitEngine::logPath(f.request.folder, 1, "CTOOL"), "log\n");
    const FitOutcome outcome = f.run();
    QVERIFY(!outcome.completed);
    const QString reason = QStringLiteral(
        "R ended without completing the fit (exit code 1): Error: no convergence in the stand-in");
    QCOMPARE(outcome.reason, reason);
    // The reason also closes the list of lines, so it can be read there without the separate
    // field.
    QCOMPARE(outcome.lines,
             QStringList({" please check your data ! ", " R script produced an error ", reason}));
    // The default policy of the fixture keeps logs, and the outcome then names the file.
    QCOMPARE(outcome.logPath, RFitEngine::logPath(f.request.folder, 1, "CTOOL"));
    // Nothing is recorded for a fit that did not complete; restoring is the run's part.
    QCOMPARE(FitStore(*DataModule1).engineOf(1, "CTOOL"), QString());
    QVERIFY(!outcome.previousKept);
}

void TestRFitEngine::logKeptAsThePolicySays_data()
{
    // The stand-in completes ICBM and fails CTOOL.
    QTest::addColumn<QString>("model");
    QTest::addColumn<LogPolicy>("policy");
    QTest::addColumn<bool>("kept");
    // Of the four cases, the policy for failed fits is tried with both endings: it deletes the log
    // of a completed fit and keeps that of a failed one.
    QTest::newRow("completed, all") << "ICBM" << LogPolicy::All << true;
    QTest::newRow("completed, failed only") << "ICBM" << LogPolicy::Failed << false;
    QTest::newRow("failed, failed only") << "CTOOL" << LogPolicy::Failed << true;
    QTest::newRow("failed, none") << "CTOOL" << LogPolicy::None << false;
}

void TestRFitEngine::logKeptAsThePolicySays()
{
    QFETCH(QString, model);
    QFETCH(LogPolicy, policy);
    QFETCH(bool, kept);
    EngineFixture f(model);
    // Set before run(), which hands the policy to the engine just before it starts.
    f.logs = policy;
    // The log as the fitting script leaves it, whatever becomes of the fit.
    const QString log = RFitEngine::logPath(f.request.folder, 1, model);
    QDir().mkpath(f.request.folder + "out");
    test::writeFile(log, "log\n");
    const FitOutcome outcome = f.run();
    QCOMPARE(outcome.completed, model == QLatin1String("ICBM"));
    QCOMPARE(QFileInfo::exists(log), kept);
    // The path is empty when the log was deleted, so an outcome does not point to a file that is
    // gone.
    QCOMPARE(outcome.logPath, kept ? log : QString());
}

void TestRFitEngine::workingFilesCarryTheRunsName()
{
    EngineFixture f("ICBM");
    // Set up by hand instead of through run(), because the test needs the name of the engine that
    // does the work.
    ProcessRunner runner;
    RFitEngine engine(*DataModule1, &runner, test::rHome(), f.scripts);
    RFitEngine other(*DataModule1, &runner, test::rHome(), f.scripts);
    // Two engines, in this program or another, never name a file alike.
    QVERIFY(engine.runName() != other.runName());
    // The process id keeps programs apart that run at the same time; the rest of the name keeps
    // apart the engines within one program.
    QVERIFY(engine.runName().startsWith(QString::number(QCoreApplication::applicationPid()) + "_"));
    QSignalSpy finished(&engine, &FitEngine::finished);
    engine.start(f.request);
    // The command file exists as soon as start() returns, and its name contains the run's name.
    QVERIFY(QFileInfo::exists(f.request.folder + CommandFile::fileName(engine.runName())));
    QVERIFY(finished.wait(60000));
    QVERIFY(finished.first().first().value<FitOutcome>().completed);
    // The stand-in wrote the run's own marker, and the run's files went with the child.
    QVERIFY(QFile(f.request.folder + "calls.txt").exists());
    // By the time finished is sent, the command file and the result marker are deleted. The
    // patterns have no run name in them, so a leftover under any name would show.
    QCOMPARE(QDir(f.request.folder).entryList({"tmp_modcall*", "optresult*"}, QDir::Files),
             QStringList());
}

void TestRFitEngine::valueThatIsNotANumberIsRefusedBeforeRStarts()
{
    EngineFixture f("ICBM");
    // SQLite stores a text in a numeric column if it cannot be converted, so such a value can
    // really be in the table.
    test::exec("update master_treatments set clay = 'x' where ID = 1");
    // The refusal arrives within start(), the case for which run() looks at the spy before it
    // waits.
    const FitOutcome outcome = f.run();
    QVERIFY(!outcome.completed);
    QCOMPARE(
        outcome.reason,
        QStringLiteral("master_treatments row 1, column clay holds the text 'x', not a number"));
    QVERIFY(!QFile(f.request.folder + "calls.txt").exists());
    // After a refusal the database must be usable without the caller opening it again.
    QVERIFY(DataModule1->connected());
}

QTEST_GUILESS_MAIN(TestRFitEngine)
#include "test_rfitengine.moc"
