// The child process runner: output lines as they arrive, kept error output, exit status and a
// program that cannot start.
#include "core/processrunner.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarno;

// Small shell commands are run through ProcessRunner, by the blocking run() and by start(), which
// reports its end with a signal. Output lines arrive through a signal during the run, while error
// lines and the exit state are read from the outcome afterwards.
class TestProcessRunner : public QObject
{
    Q_OBJECT
private slots:
    void linesAndErrorOutput();
    void workingDirectory();
    void programThatCannotStart();
    void asynchronousStartSignalsFinished();
};

void TestProcessRunner::linesAndErrorOutput()
{
    ProcessRunner runner;
    QStringList out;
    // Connected before run(), because the lines are sent while it blocks.
    connect(&runner, &ProcessRunner::outputLine, this, [&out](const QString& l) { out << l; });
    const auto outcome = runner.run(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"),
         QStringLiteral("printf 'one\\r\\ntwo\\n'; echo oops >&2; printf 'last'; exit 3")});
    // CRLF is removed as a whole, and "last" is delivered although no line end follows it.
    QCOMPARE(out, (QStringList{"one", "two", "last"}));
    QVERIFY(outcome.started);
    QCOMPARE(outcome.exitCode, 3);
    // A program that started but returned 3 is still not ok().
    QVERIFY(!outcome.ok());
    QCOMPARE(outcome.errorLines, QStringList{"oops"});
    QVERIFY(!runner.isRunning());
}

void TestProcessRunner::workingDirectory()
{
    QTemporaryDir dir;
    ProcessRunner runner;
    runner.setWorkingDirectory(dir.path());
    QString printed;
    connect(&runner, &ProcessRunner::outputLine, this,
            [&printed](const QString& l) { printed = l; });
    QVERIFY(runner.run(QStringLiteral("/bin/pwd"), {}).ok());
    // The temporary path may contain symbolic links that pwd prints resolved, so both sides are
    // made canonical.
    QCOMPARE(QFileInfo(printed).canonicalFilePath(), QFileInfo(dir.path()).canonicalFilePath());
}

void TestProcessRunner::programThatCannotStart()
{
    ProcessRunner runner;
    const auto outcome = runner.run(QStringLiteral("/nonexistent/program"), {});
    QVERIFY(!outcome.started);
    QVERIFY(!outcome.ok());
    QVERIFY(!outcome.errorString.isEmpty());
}

void TestProcessRunner::asynchronousStartSignalsFinished()
{
    ProcessRunner runner;
    QSignalSpy finished(&runner, &ProcessRunner::finished);
    runner.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 0")});
    QVERIFY(finished.wait(10000));
    // Exactly one signal per run; the outcome is read after it.
    QCOMPARE(finished.count(), 1);
    QVERIFY(runner.outcome().ok());
}

QTEST_GUILESS_MAIN(TestProcessRunner)
#include "test_processrunner.moc"
