// Start-up in a program folder that cannot take a file: the package check writes nothing
// there, so it runs as anywhere else and the main window starts with R found.
#include "core/appcontext.h"
#include "fitting/r/rlocator.h"
#include "gui/tform2.h"
#include "guitestutil.h"

#include <QListWidget>
#include <QMenu>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarno;

class TestStartupFolder : public QObject
{
    Q_OBJECT
private slots:
    void checkWritesNothingBesideTheProgram();
};

void TestStartupFolder::checkWritesNothingBesideTheProgram()
{
    // This test has a binary folder of its own. A folder named check_pack.R stands where a
    // script beside the program would go, as a folder the user cannot write to would refuse it
    // (the tests may run as root, for whom no permission bit refuses anything).
    QTemporaryDir fake;
    const QString home = test::makeFakeR(fake.path());
    qputenv("PATH", (home + QStringLiteral("/bin:/usr/bin:/bin")).toLocal8Bit());
    RLocator::installFolders.clear();
    const QString programFolder = QCoreApplication::applicationDirPath();
    const QString blocker = programFolder + QStringLiteral("/check_pack.R");
    QFile::remove(blocker);
    QVERIFY(QDir().mkpath(blocker));
    const auto removeBlocker = qScopeGuard([&blocker] { QDir(blocker).removeRecursively(); });
    const auto entries = [&programFolder] {
        return QDir(programFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    };
    const QStringList before = entries();

    test::ScriptedDialogs dialogs;
    TForm2 window;
    QVERIFY(QTest::qWaitFor([&window] { return !window.packageCheckRunning(); }, 30000));
    QCOMPARE(dialogs.errors, QStringList{});
    QVERIFY(!window.startupAborted());
    QVERIFY(window.rp_known);
    QVERIFY(window.MenuItem1->isEnabled());
    QCOMPARE(window.rpath, home);
    QCOMPARE(window.stbv, 1.0);
    QCOMPARE(window.ListBox1->item(window.ListBox1->count() - 1)->text(),
             QStringLiteral("R packages: all 6 installed (double-click: R's answer)"));
    QCOMPARE(entries(), before);
}

QTEST_MAIN(TestStartupFolder)
#include "test_startupfolder.moc"
