// The package check as the machine's R runs it: an installed package and a missing one.
#include "core/processrunner.h"
#include "fitting/r/rpackagecheck.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace tarno;

class TestRPackageCheckR : public QObject
{
    Q_OBJECT
private slots:
    void realR();
};

void TestRPackageCheckR::realR()
{
    // The script itself, as the machine's R runs it.
    const QString home = qEnvironmentVariable("TARNO_R_HOME", QStringLiteral("/usr/lib/R"));
    QTemporaryDir elsewhere;
    ProcessRunner runner;
    runner.setWorkingDirectory(elsewhere.path());
    RPackageCheck check(runner, home);
    const QList<RPackageCheck::Result> results =
        check.checkAll({QStringLiteral("minpack.lm"), QStringLiteral("tarnoNoSuchPackage")});
    QCOMPARE(results.size(), 2);
    QVERIFY2(results[0].status == RPackageCheck::Status::Installed, qPrintable(results[0].reason));
    QCOMPARE(results[1].status, RPackageCheck::Status::Missing);
}

QTEST_MAIN(TestRPackageCheckR)
#include "test_rpackagecheck_r.moc"
