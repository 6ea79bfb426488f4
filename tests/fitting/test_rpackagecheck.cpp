// The package check against stand-in R installations (an installed and a missing package, R
// that cannot run, fails, crashes or answers nothing) and against the machine's R.
#include "core/processrunner.h"
#include "fitting/r/rpackagecheck.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarno;

Q_DECLARE_METATYPE(RPackageCheck::Status)

namespace {

/// An R home whose bin/R is the shell script `body`.
QString makeR(const QString& folder, const QByteArray& body)
{
    const QString home = folder + QStringLiteral("/R");
    QDir().mkpath(home + QStringLiteral("/bin"));
    const QString program = home + QStringLiteral("/bin/R");
    test::writeFile(program, "#!/bin/sh\n" + body);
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
    void scriptLivesOutsideEveryWorkingFolder();
    void realR();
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
    QTest::newRow("no R folder") << "NONE"
                                 << "DBI" << S::NoAnswer << "no R folder given";
    QTest::newRow("R not there") << "MISSING"
                                 << "DBI" << S::NoAnswer << "No such file";
    QTest::newRow("R stops with an error")
        << "echo '[1] \"DBI\"'; echo 'Error in rownames(x) : bad library' >&2; "
           "echo 'Execution halted' >&2; exit 1\n"
        << "DBI" << S::NoAnswer << "Error in rownames(x) : bad library";
    // Only the last line counts: a FALSE followed by an error is no answer.
    QTest::newRow("answer then a failure") << "echo '[1] FALSE'; exit 1\n"
                                           << "DBI" << S::NoAnswer << "exit code 1";
    QTest::newRow("R answers nothing") << "echo 'WARNING: ignoring environment value of R_HOME'\n"
                                       << "DBI" << S::NoAnswer << "exit code 0 and no answer";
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
        qputenv("FAKE_R_MISSING", "ggplot2");
    } else if (home == QLatin1String("NONE")) {
        home.clear();
    } else if (home == QLatin1String("MISSING")) {
        home = dir.filePath(QStringLiteral("no R here"));
    } else {
        home = makeR(dir.path(), home.toUtf8());
    }
    ProcessRunner runner;
    QStringList printed;
    connect(&runner, &ProcessRunner::outputLine, this,
            [&printed](const QString& line) { printed << line; });
    RPackageCheck check(runner, home);
    const RPackageCheck::Result result = check.check(package);
    qunsetenv("FAKE_R_MISSING");
    QCOMPARE(result.status, status);
    if (reason.isEmpty())
        QVERIFY(result.reason.isEmpty());
    else
        QVERIFY2(result.reason.contains(reason, Qt::CaseInsensitive), qPrintable(result.reason));
    // What R printed still reaches whoever listens to the runner (the main window's list).
    if (status != RPackageCheck::Status::NoAnswer)
        QCOMPARE(printed.first(), QStringLiteral("[1] \"%1\"").arg(package));
}

void TestRPackageCheck::scriptLivesOutsideEveryWorkingFolder()
{
    // R starts in a folder that holds no script: the check must give R the script's full path.
    QTemporaryDir fake;
    QTemporaryDir rFolder;
    const QString home = test::makeFakeR(fake.path());
    ProcessRunner runner;
    runner.setWorkingDirectory(rFolder.path());
    QString script;
    {
        RPackageCheck check(runner, home);
        QCOMPARE(check.check(QStringLiteral("deSolve")).status, RPackageCheck::Status::Installed);
        QCOMPARE(check.check(QStringLiteral("Metrics")).status, RPackageCheck::Status::Installed);
        script = check.scriptPath();
        QVERIFY(QDir::isAbsolutePath(script));
        QVERIFY(QFile::exists(script));
        QVERIFY(!script.startsWith(QCoreApplication::applicationDirPath()));
    }
    QVERIFY(QDir(rFolder.path()).isEmpty());
    // The temporary folder goes with the check.
    QVERIFY(!QFile::exists(script));
}

void TestRPackageCheck::realR()
{
    // The script itself, as the machine's R runs it.
    const QString home = qEnvironmentVariable("TARNO_R_HOME", QStringLiteral("/usr/lib/R"));
    QTemporaryDir elsewhere;
    ProcessRunner runner;
    runner.setWorkingDirectory(elsewhere.path());
    RPackageCheck check(runner, home);
    const RPackageCheck::Result installed = check.check(QStringLiteral("minpack.lm"));
    QVERIFY2(installed.status == RPackageCheck::Status::Installed, qPrintable(installed.reason));
    QCOMPARE(check.check(QStringLiteral("tarnoNoSuchPackage")).status,
             RPackageCheck::Status::Missing);
}

QTEST_MAIN(TestRPackageCheck)
#include "test_rpackagecheck.moc"
