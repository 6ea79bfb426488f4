// Start-up in a program folder that cannot take the package check script: the error box shows
// why, and the main window starts with R found instead of ending the program.
#include "app/rlocator.h"
#include "app/tform2.h"
#include "core/appcontext.h"
#include "testutil.h"

#include <QListWidget>
#include <QMenu>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarno;

class TestStartupFolder : public QObject
{
    Q_OBJECT
private slots:
    void scriptThatCannotBeWrittenIsShown();
};

void TestStartupFolder::scriptThatCannotBeWrittenIsShown()
{
    // This test has a binary folder of its own: a folder named check_pack.R stands where the
    // start-up writes the script, as a folder the user cannot write to would.
    QTemporaryDir fake;
    const QString home = test::makeFakeR(fake.path());
    qputenv("PATH", (home + QStringLiteral("/bin:/usr/bin:/bin")).toLocal8Bit());
    RLocator::installFolders.clear();
    const QString blocker =
        QCoreApplication::applicationDirPath() + QStringLiteral("/check_pack.R");
    QFile::remove(blocker);
    QVERIFY(QDir().mkpath(blocker));
    const auto removeBlocker = qScopeGuard([&blocker] { QDir(blocker).removeRecursively(); });

    test::ScriptedDialogs dialogs;
    TForm2 window;
    QCOMPARE(dialogs.errors.size(), 1);
    QVERIFY2(dialogs.errors.first().contains(QLatin1String("check_pack.R")),
             qPrintable(dialogs.errors.first()));
    QVERIFY(!window.startupAborted());
    QVERIFY(window.rp_known);
    QVERIFY(window.MenuItem1->isEnabled());
    QCOMPARE(window.rpath, home);
    QCOMPARE(window.stbv, 1.0);
}

QTEST_MAIN(TestStartupFolder)
#include "test_startupfolder.moc"
