// The package check against stand-in R installations (an installed and a missing package, R
// that cannot run, fails, crashes or answers nothing): shell scripts, no R (test_rpackagecheck_r
// asks the machine's R).
#include "core/processrunner.h"
#include "fitting/r/rpackagecheck.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarno;

// The status column of the data table passes through QTest as a metatype. The macro has to stand
// at global scope, ahead of the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(RPackageCheck::Status)

namespace {

/// An R home whose bin/R is the shell script `body`.
QString makeR(const QString& folder, const QByteArray& body)
{
    const QString home = folder + QStringLiteral("/R");
    QDir().mkpath(home + QStringLiteral("/bin"));
    const QString program = home + QStringLiteral("/bin/R");
    test::writeFile(program, "#!/bin/sh\n" + body);
    // Without the execute bit the script could not be started, and a row would test a failed start
    // instead of what its body does.
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return home;
}

} // namespace

class TestRPackageCheck : public QObject
{
    Q_OBJECT
private slots:
    void answers_data();
    void answers();
    void allPackagesInOneR();
    void answersFromLines_data();
    void answersFromLines();
    void scriptLivesOutsideEveryWorkingFolder();
};

void TestRPackageCheck::answers_data()
{
    QTest::addColumn<QString>("home"); // "FAKE": the shared stand-in; else a script body
    QTest::addColumn<QString>("package");
    QTest::addColumn<RPackageCheck::Status>("status");
    QTest::addColumn<QString>("reason");
    using S = RPackageCheck::Status;
    QTest::newRow("installed") << "FAKE"
                               << "DBI" << S::Installed << "";
    QTest::newRow("missing") << "FAKE"
                             << "ggplot2" << S::Missing << "";
    // NONE becomes an empty home, MISSING a path that does not exist: the first has to be reported
    // as not given, the second as a failed start.
    QTest::newRow("no R folder") << "NONE"
                                 << "DBI" << S::NoAnswer << "no R folder given";
    QTest::newRow("R not there") << "MISSING"
                                 << "DBI" << S::NoAnswer << "No such file";
    // The reason must carry R's own error line from stderr, so a report showing just the exit code
    // or "Execution halted" fails this row.
    QTest::newRow("R stops with an error")
        << "echo '[1] \"DBI\"'; echo 'Error in rownames(x) : bad library' >&2; "
           "echo 'Execution halted' >&2; exit 1\n"
        << "DBI" << S::NoAnswer << "Error in rownames(x) : bad library";
    // Only the last line counts: a FALSE followed by an error is no answer.
    QTest::newRow("answer then a failure") << "echo '[1] FALSE'; exit 1\n"
                                           << "DBI" << S::NoAnswer << "exit code 1";
    // The script exits with 0 here, so a clean exit alone must not count as an answer.
    QTest::newRow("R answers nothing") << "echo 'WARNING: ignoring environment value of R_HOME'\n"
                                       << "DBI" << S::NoAnswer << "R printed no answer for DBI";
    QTest::newRow("R crashes") << "kill -9 $$\n"
                               << "DBI" << S::NoAnswer << "crash";
}

void TestRPackageCheck::answers()
{
    QFETCH(QString, home);
    QFETCH(QString, package);
    QFETCH(RPackageCheck::Status, status);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    if (home == QLatin1String("FAKE")) {
        home = test::makeFakeR(dir.path());
        // Child processes inherit this variable. It is set for the "installed" row too, where DBI
        // is not the package named in it.
        qputenv("FAKE_R_MISSING", "ggplot2");
    } else if (home == QLatin1String("NONE")) {
        home.clear();
    } else if (home == QLatin1String("MISSING")) {
        home = dir.filePath(QStringLiteral("no R here"));
    } else {
        home = makeR(dir.path(), home.toUtf8());
    }
    ProcessRunner runner;
    RPackageCheck check(runner, home);
    const QList<RPackageCheck::Result> results = check.checkAll({package});
    // Unset before the first QCOMPARE, because a failing check returns from the function and would
    // leave the variable set for the tests that follow.
    qunsetenv("FAKE_R_MISSING");
    QCOMPARE(results.size(), 1);
    const RPackageCheck::Result& result = results.first();
    QCOMPARE(result.package, package);
    QCOMPARE(result.status, status);
    // An empty expected reason needs its own branch: contains("") is true for every string and
    // would check nothing.
    if (reason.isEmpty())
        QVERIFY(result.reason.isEmpty());
    else
        QVERIFY2(result.reason.contains(reason, Qt::CaseInsensitive), qPrintable(result.reason));
    // What R printed about the package goes with its answer (the main window lists it).
    if (status != RPackageCheck::Status::NoAnswer)
        QCOMPARE(result.lines, (QStringList{QStringLiteral("[1] \"%1\"").arg(package),
                                            status == RPackageCheck::Status::Installed
                                                ? QStringLiteral("[1] TRUE")
                                                : QStringLiteral("[1] FALSE")}));
}

void TestRPackageCheck::allPackagesInOneR()
{
    QTemporaryDir dir;
    const QString home = test::makeFakeR(dir.path());
    const QString log = dir.filePath(QStringLiteral("runs.log"));
    qputenv("FAKE_R_MISSING", "minpack.lm");
    qputenv("FAKE_R_LOG", log.toLocal8Bit());
    ProcessRunner runner;
    RPackageCheck check(runner, home);
    // The spy is connected before start(), so the signal cannot be missed.
    QSignalSpy finished(&check, &RPackageCheck::finished);
    check.start(RPackageCheck::requiredPackages);
    QVERIFY(check.isRunning()); // start() returns while R works
    QVERIFY(finished.wait(30000));
    qunsetenv("FAKE_R_MISSING");
    qunsetenv("FAKE_R_LOG");
    const auto results = finished.first().first().value<QList<RPackageCheck::Result>>();
    QStringList answered;
    for (const RPackageCheck::Result& r : results)
        answered << r.package + (r.status == RPackageCheck::Status::Installed ? "+" : "-");
    // Results are expected in the order of requiredPackages, with the one missing package in its
    // place and the packages after it still answered.
    QCOMPARE(answered,
             (QStringList{"DBI+", "RSQLite+", "deSolve+", "minpack.lm-", "Metrics+", "ggplot2+"}));
    QFile runs(log);
    QVERIFY(runs.open(QIODevice::ReadOnly));
    // The log holds a single "run" line for six packages; one start per package would leave more.
    QCOMPARE(runs.readAll(), QByteArray("run\n"));
}

void TestRPackageCheck::answersFromLines_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("ok");
    // "?" stands for NoAnswer.
    QTest::addColumn<QStringList>("statuses"); // per package of {a, b}: + installed, - missing, ?
    QTest::newRow("both answered") << QStringList{"[1] \"a\"", "[1] TRUE", "[1] \"b\"", "[1] FALSE"}
                                   << true << QStringList{"+", "-"};
    QTest::newRow("a warning before the first name")
        << QStringList{"WARNING: ignoring environment value of R_HOME", "[1] \"a\"", "[1] TRUE",
                       "[1] \"b\"", "[1] TRUE"}
        << true << QStringList{"+", "+"};
    QTest::newRow("R stopped after the first")
        << QStringList{"[1] \"a\"", "[1] TRUE"} << true << QStringList{"+", "?"};
    // With ok false even complete pairs of lines are dropped, and both packages end without an
    // answer.
    QTest::newRow("answers, but R failed")
        << QStringList{"[1] \"a\"", "[1] TRUE", "[1] \"b\"", "[1] TRUE"} << false
        << QStringList{"?", "?"};
    // "a" is followed by another name, so it stays open; the TRUE belongs to "b", the name just
    // before it, and must not slide back to "a".
    QTest::newRow("a name without its answer")
        << QStringList{"[1] \"a\"", "[1] \"b\"", "[1] TRUE"} << true << QStringList{"?", "+"};
}

void TestRPackageCheck::answersFromLines()
{
    QFETCH(QStringList, lines);
    QFETCH(bool, ok);
    QFETCH(QStringList, statuses);
    const QList<RPackageCheck::Result> results =
        RPackageCheck::answers({"a", "b"}, lines, ok, QStringLiteral("R crashed"));
    QStringList got;
    for (const RPackageCheck::Result& r : results) {
        got << (r.status == RPackageCheck::Status::Installed ? "+"
                : r.status == RPackageCheck::Status::Missing ? "-"
                                                             : "?");
        // A reason is present exactly when there is no answer, also in the rows where ok is true
        // and a package merely lacks its line.
        QCOMPARE(r.reason.isEmpty(), r.status != RPackageCheck::Status::NoAnswer);
    }
    QCOMPARE(got, statuses);
}

void TestRPackageCheck::scriptLivesOutsideEveryWorkingFolder()
{
    // R starts in a folder that holds no script: the check must give R the script's full path.
    QTemporaryDir fake;
    QTemporaryDir rFolder;
    const QString home = test::makeFakeR(fake.path());
    ProcessRunner runner;
    runner.setWorkingDirectory(rFolder.path());
    // Declared outside the block, so the path can still be tested after the check is destroyed.
    QString script;
    {
        RPackageCheck check(runner, home);
        QCOMPARE(check.checkAll({QStringLiteral("deSolve")}).first().status,
                 RPackageCheck::Status::Installed);
        // A second call on the same object shows that the script is still usable after the first
        // one.
        QCOMPARE(check.checkAll({QStringLiteral("Metrics")}).first().status,
                 RPackageCheck::Status::Installed);
        script = check.scriptPath();
        QVERIFY(QDir::isAbsolutePath(script));
        QVERIFY(QFile::exists(script));
        QVERIFY(!script.startsWith(QCoreApplication::applicationDirPath()));
    }
    QVERIFY(QDir(rFolder.path()).isEmpty());
    // The temporary folder goes with the check.
    QVERIFY(!QFile::exists(script));
}

// Creates the application object that finished.wait() and applicationDirPath() rely on.
QTEST_MAIN(TestRPackageCheck)
#include "test_rpackagecheck.moc"
