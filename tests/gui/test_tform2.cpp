// The main window: R discovery with a fake R, the package check, the R folder entry, going on
// without R, and creating and opening experiment databases.
#include "core/appcontext.h"
#include "core/processrunner.h"
#include "db/datamodule.h"
#include "db/experimentsession.h"
#include "db/owntables.h"
#include "db/runlock.h"
#include "fitting/fitrun.h"
#include "fitting/native/nativefitengine.h"
#include "fitting/r/rlocator.h"
#include "fitting/r/rpackagecheck.h"
#include "gui/fittinglists.h"
#include "gui/tform2.h"
#include "guitestutil.h"
#include "synthetictreatments.h"

#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace tarno;

namespace {

QStringList lines(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

/// A double-click at `at` in the list's viewport; by default on its first line.
void doubleClick(QListWidget* list, QPointF at = QPointF(5, 5))
{
    QMouseEvent event(QEvent::MouseButtonDblClick, at, list->viewport()->mapToGlobal(at),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(list->viewport(), &event);
}

const QString ALL_INSTALLED =
    QStringLiteral("R packages: all 6 installed (double-click: R's answer)");

/// The start folder of a window whose settings list no database: the user's home.
QString homeFolder()
{
    return QDir::toNativeSeparators(QDir::homePath() + QLatin1Char('/'));
}

QString guideFile()
{
    QFile file(QStringLiteral(TARNO_SOURCE_DIR "/resources/using_tarno.txt"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

/// An experiment of two treatments, copied to `parts` files beside it: what a cluster run
/// starts from.
QStringList experimentAndCopies(const QString& path, int parts)
{
    {
        TDataModule1 module;
        module.setDatabaseFile(test::makeDatabase(path));
        test::insertSyntheticSubstrate(module);
        for (int id : {1, 2}) {
            test::SyntheticTreatment t;
            t.id = id;
            t.model = "ICBM";
            t.name = QStringLiteral("treatment %1").arg(id);
            t.truth = test::syntheticTruth(t.model);
            if (!test::makeSyntheticSeries(t, 30 + id, 0.3))
                return {};
            test::insertSyntheticTreatment(module, t);
        }
    }
    QStringList copies;
    for (int k = 1; k <= parts; ++k) {
        copies << QFileInfo(path).absolutePath() + QStringLiteral("/shard_%1.sqlite").arg(k);
        QFile::copy(path, copies.last());
    }
    return copies;
}

/// Fits part k of n (ICBM and CCB on both treatments, plain fits on the built-in engine) in
/// the copy at `path`, as `tarno-cli fit --shard k/n` does; with `cutAfter` > 0 the run is cut
/// off after that many fits, as a cancelled job leaves it. Gives the fits that ended.
int fitPart(const QString& path, int k, int n, int cutAfter = 0)
{
    TDataModule1 module;
    ExperimentSession::open(module, path);
    NativeFitEngine engine(module, engine::FitOptions{}.asTheScript());
    FitRun run(module, engine);
    run.setLogPolicy(LogPolicy::None);
    run.setRecord(QStringLiteral("native"), QStringLiteral("plain"));
    int fits = 0;
    QObject::connect(&run, &FitRun::fitFinished, [&] {
        if (++fits == cutAfter)
            run.abort();
    });
    run.start({{1, QStringLiteral("treatment 1")}, {2, QStringLiteral("treatment 2")}},
              {QStringLiteral("ICBM"), QStringLiteral("CCB")}, QStringLiteral("999"),
              *FitShard::parse(QStringLiteral("%1/%2").arg(k).arg(n)));
    QElapsedTimer clock;
    clock.start();
    while (run.isRunning() && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return fits;
}

} // namespace

class TestTForm2 : public QObject
{
    Q_OBJECT
private slots:
    void windowComesBeforeTheCheck();
    void enterContinuesWithoutR();
    void initTestCase();
    void init();
    void cleanup();
    void discoveryFindsR();
    void missingPackageIsCounted();
    void noRAsksAndNoEndsTheProgram();
    void noRYesGoesOnWithoutR();
    void continueWithoutR();
    void rFolderEntry_data();
    void rFolderEntry();
    void leavingTheRBoxForAnotherControl();
    void secondExitRunsNoCheck();
    void brokenRFolderIsNotReportedComplete();
    void checkAskedForDuringACheckRunsOnce();
    void checkAfterOpeningADatabaseElsewhere();
    void createThenOpen();
    void createRefusesExistingName();
    void createWithUnchangedDefaultName();
    void createRefusesNamesThatAreNoFile_data();
    void createRefusesNamesThatAreNoFile();
    void createUnderAnAbsolutePath();
    void openCancelledChangesNothing();
    void openRefusesFilesThatAreNoExperimentDatabase_data();
    void openRefusesFilesThatAreNoExperimentDatabase();
    void guideIsFoundWhereverTheWorkingFolderIs();
    void packageDetailsOnDemand();
    void workingFolderIsChosenNotTyped();
    void recentDatabases();
    void recentListKeepsTheNewestFive();
    void startsInTheLastDatabasesFolder();
    void mergePartsOfARun_data();
    void mergePartsOfARun();
    void mergeWaitsForNoFitOfTheDatabase();

private:
    /// The main window, once its package check (if R was found) has ended.
    TForm2* makeWindow(bool withR = true);
    static bool waitForCheck(TForm2* w);
    QTemporaryDir m_fake;
    QString m_fakeHome;
    QByteArray m_path;
    QTemporaryDir* m_work = nullptr;
    test::ScriptedDialogs* m_dialogs = nullptr;
    TForm2* m_window = nullptr;
    QListWidget m_treatments;
    QListWidget m_models;
};

void TestTForm2::initTestCase()
{
    // Left by builds that wrote the check script beside the program; it must not come back.
    QFile::remove(QCoreApplication::applicationDirPath() + QStringLiteral("/check_pack.R"));
    m_fakeHome = test::makeFakeR(m_fake.path());
    m_path = qgetenv("PATH");
    // Only R on PATH counts; the usual folders would find the machine's real R.
    RLocator::installFolders.clear();
}

void TestTForm2::init()
{
    m_work = new QTemporaryDir;
    m_dialogs = new test::ScriptedDialogs;
    DataModule1 = new TDataModule1;
    showFittingLists(*DataModule1, &m_treatments, &m_models);
    qunsetenv("FAKE_R_MISSING");
}

void TestTForm2::cleanup()
{
    delete m_window;
    m_window = nullptr;
    delete DataModule1;
    DataModule1 = nullptr;
    delete m_dialogs;
    delete m_work;
    qputenv("PATH", m_path);
    mainValues() = MainValues{};
}

TForm2* TestTForm2::makeWindow(bool withR)
{
    // Without R, PATH holds only an empty folder, so the machine's own R stays out of sight.
    const QString path = withR ? m_fakeHome + QStringLiteral("/bin:/usr/bin:/bin") : m_work->path();
    qputenv("PATH", path.toLocal8Bit());
    m_window = new TForm2;
    // The program's folder is the test binary's; databases go to a scratch folder instead.
    m_window->wpath = m_work->path() + QLatin1Char('/');
    waitForCheck(m_window);
    return m_window;
}

bool TestTForm2::waitForCheck(TForm2* w)
{
    return QTest::qWaitFor([w] { return !w->packageCheckRunning(); }, 30000);
}

void TestTForm2::windowComesBeforeTheCheck()
{
    // The check runs in the background: the window is there while R still answers, and the
    // list gets the check's lines, in their order, when R has ended. One R answers for all.
    const QString log = m_work->filePath(QStringLiteral("r-runs.log"));
    qputenv("FAKE_R_LOG", log.toLocal8Bit());
    qputenv("FAKE_R_SLEEP", "0.5");
    qputenv("FAKE_R_MISSING", "Metrics");
    const QString path = m_fakeHome + QStringLiteral("/bin:/usr/bin:/bin");
    qputenv("PATH", path.toLocal8Bit());
    m_window = new TForm2;
    qunsetenv("FAKE_R_SLEEP");
    qunsetenv("FAKE_R_LOG");
    QVERIFY(m_window->packageCheckRunning());
    QVERIFY(m_window->MenuItem1->isEnabled());
    QCOMPARE(lines(m_window->ListBox1).filter(QStringLiteral("packages")), QStringList{});
    QSignalSpy checked(m_window, &TForm2::packagesChecked);
    QVERIFY(checked.wait(30000));
    // One line in the list; R's own lines, in their order, behind it.
    const QStringList shown = lines(m_window->ListBox1);
    QCOMPARE(shown.last(), QStringLiteral("R packages: 1 of 6 missing: please install Metrics in "
                                          "R (double-click: R's answer)"));
    QCOMPARE(shown.filter(QStringLiteral("[1]")), QStringList{});
    QStringList expected;
    for (const QString& package : RPackageCheck::requiredPackages) {
        expected << QStringLiteral("[1] \"%1\"").arg(package);
        if (package == QLatin1String("Metrics"))
            expected << QStringLiteral("[1] FALSE")
                     << QStringLiteral(" please install Metrics package in R ");
        else
            expected << QStringLiteral("[1] TRUE");
    }
    QCOMPARE(m_window->ListBox1->item(m_window->ListBox1->count() - 1)->toolTip(),
             expected.join(QLatin1Char('\n')));
    QVERIFY(m_window->rpok);
    QFile runs(log);
    QVERIFY(runs.open(QIODevice::ReadOnly));
    QCOMPARE(runs.readAll(), QByteArray("run\n"));
}

void TestTForm2::enterContinuesWithoutR()
{
    TForm2* w = makeWindow(false);
    QCOMPARE(m_dialogs->askDefaults, QList<Dialogs::Answer>{Dialogs::Answer::Other});
    Q_UNUSED(w);
}

void TestTForm2::discoveryFindsR()
{
    TForm2* w = makeWindow();
    QCOMPARE(w->rscript->text(), m_fakeHome);
    QCOMPARE(w->rpath, m_fakeHome);
    QVERIFY(w->rp_known);
    QVERIFY(w->rpok);
    QVERIFY(w->MenuItem1->isEnabled());
    QVERIFY(!w->MenuItem5->isEnabled());
    QVERIFY(!w->MenuItem2->isEnabled());
    QVERIFY(w->zoom->isEnabled());
    const QStringList shown = lines(w->ListBox1);
    // The first screen names the working folder and says what to do first.
    QCOMPARE(shown.first(), QStringLiteral("working folder: ") + homeFolder());
    QCOMPARE(w->workdir->text(), homeFolder());
    QVERIFY(shown.at(1).startsWith(QStringLiteral("To begin: database → create new database, or "
                                                  "open database")));
    QVERIFY(shown.contains(m_fakeHome));
    QCOMPARE(shown.last(), ALL_INSTALLED);
    QCOMPARE(w->ListBox1->currentRow(), w->ListBox1->count() - 1);
    QVERIFY(m_dialogs->questions.isEmpty());
    QVERIFY(!mainValues().withoutR);
}

void TestTForm2::missingPackageIsCounted()
{
    qputenv("FAKE_R_MISSING", "ggplot2");
    TForm2* w = makeWindow();
    const QStringList shown = lines(w->ListBox1);
    QCOMPARE(shown.last(), QStringLiteral("R packages: 1 of 6 missing: please install ggplot2 in "
                                          "R (double-click: R's answer)"));
    const QStringList details = w->ListBox1->item(w->ListBox1->count() - 1)->toolTip().split('\n');
    QCOMPARE(details.count(QStringLiteral("[1] TRUE")), 5);
    QCOMPARE(details.last(), QStringLiteral(" please install ggplot2 package in R "));
}

void TestTForm2::noRAsksAndNoEndsTheProgram()
{
    TForm2* w = makeWindow(false);
    QCOMPARE(m_dialogs->questions,
             QStringList{"TARNO can't localise Rscript, do you want to edit manually ?"});
    QCOMPARE(m_dialogs->others, QStringList{"continue without R"});
    QVERIFY(w->startupAborted());
    QVERIFY(!w->rp_known);
    QVERIFY(!mainValues().withoutR);
}

void TestTForm2::noRYesGoesOnWithoutR()
{
    m_dialogs->askAnswers << Dialogs::Answer::Yes;
    TForm2* w = makeWindow(false);
    QVERIFY(!w->startupAborted());
    QVERIFY(!w->rp_known);
    QCOMPARE(w->rpath, QStringLiteral("?"));
    QCOMPARE(w->rscript->text(), QString());
    QVERIFY(!w->MenuItem1->isEnabled());
    QVERIFY(!w->rpok);
    QVERIFY(!mainValues().withoutR);
}

void TestTForm2::continueWithoutR()
{
    m_dialogs->askAnswers << Dialogs::Answer::Other;
    TForm2* w = makeWindow(false);
    QVERIFY(!w->startupAborted());
    QVERIFY(mainValues().withoutR);
    QVERIFY(!w->rp_known);
    QVERIFY(w->MenuItem1->isEnabled());
    QVERIFY(!w->MenuItem5->isEnabled());
    QVERIFY(!w->MenuItem2->isEnabled());
    QVERIFY(!w->rpok);
    QCOMPARE(lines(w->ListBox1).filter(QStringLiteral("checking availability")), QStringList{});
    QCOMPARE(lines(w->ListBox1).last(),
             QStringLiteral("continuing without R: the R package check is skipped"));

    // A database can be made and used.
    m_dialogs->newFileAnswers << QStringLiteral("noR.sqlite");
    w->MenuItem4->trigger();
    QVERIFY(DataModule1->connected());
    QVERIFY(w->MenuItem5->isEnabled());
    QVERIFY(w->MenuItem2->isEnabled());

    // Leaving the R box empty keeps the menu and runs no check.
    w->rscriptExit();
    QVERIFY(w->MenuItem1->isEnabled());
    QVERIFY(!w->rpok);
    QCOMPARE(lines(w->ListBox1).filter(QStringLiteral("R packages:")), QStringList{});

    // Entering R later ends the session without R, and the check runs as after any entry.
    w->rscript->setText(m_fakeHome);
    w->rscriptExit();
    QVERIFY(waitForCheck(w));
    QVERIFY(w->rp_known);
    QVERIFY(!mainValues().withoutR);
    QCOMPARE(lines(w->ListBox1).last(), ALL_INSTALLED);
    QVERIFY(m_dialogs->errors.isEmpty());
}

void TestTForm2::rFolderEntry_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("known");
    QTest::addColumn<bool>("told"); // a message says that no R is there
    QTest::newRow("trailing separator")
        << QStringLiteral("HOME/") << QStringLiteral("HOME") << true << false;
    QTest::newRow("plain folder") << QStringLiteral("HOME") << QStringLiteral("HOME") << true
                                  << false;
    QTest::newRow("R's program") << QStringLiteral("HOME/bin/R") << QStringLiteral("HOME") << true
                                 << false;
    QTest::newRow("R's bin folder")
        << QStringLiteral("HOME/bin/") << QStringLiteral("HOME") << true << false;
    QTest::newRow("prefix holding bin/R")
        << QStringLiteral("PREFIX") << QStringLiteral("HOME") << true << false;
    QTest::newRow("empty") << QString() << QString() << false << false;
    QTest::newRow("no R there") << QStringLiteral("/nonexistent/R/")
                                << QStringLiteral("/nonexistent/R") << false << true;
    QTest::newRow("folder without R")
        << QStringLiteral("PARENT") << QStringLiteral("PARENT") << false << true;
    QTest::newRow("a program that is not R")
        << QStringLiteral("/bin/sh") << QStringLiteral("/bin/sh") << false << true;
}

void TestTForm2::rFolderEntry()
{
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(bool, known);
    QFETCH(bool, told);
    m_dialogs->askAnswers << Dialogs::Answer::Yes;
    TForm2* w = makeWindow(false);
    // A prefix (like /usr) holds bin/R as a link to R's program; R's home is elsewhere.
    const QString prefix = m_work->filePath(QStringLiteral("prefix"));
    QDir().mkpath(prefix + QStringLiteral("/bin"));
    QVERIFY(QFile::link(m_fakeHome + QStringLiteral("/bin/R"), prefix + QStringLiteral("/bin/R")));
    for (QString* text : {&typed, &stored}) {
        text->replace(QLatin1String("HOME"), m_fakeHome);
        text->replace(QLatin1String("PREFIX"), prefix);
        text->replace(QLatin1String("PARENT"), m_fake.path());
    }
    w->rscript->setText(typed);
    w->rscriptExit();
    QVERIFY(waitForCheck(w));
    QCOMPARE(w->rpath, stored);
    QCOMPARE(w->rp_known, known);
    QCOMPARE(w->MenuItem1->isEnabled(), known);
    if (known)
        QCOMPARE(w->rscript->text(), stored);
    QVERIFY(w->rpok);
    QVERIFY(m_dialogs->errors.isEmpty());
    if (told)
        QCOMPARE(m_dialogs->messages,
                 QStringList{QStringLiteral("no R found at %1: enter R's program (such as "
                                            "/usr/bin/R) or a folder that holds bin/R")
                                 .arg(stored)});
    else
        QCOMPARE(m_dialogs->messages, QStringList{});
}

void TestTForm2::leavingTheRBoxForAnotherControl()
{
    m_dialogs->askAnswers << Dialogs::Answer::Yes;
    TForm2* w = makeWindow(false);
    w->show();
    QVERIFY(QTest::qWaitForWindowActive(w));
    w->rscript->setFocus();
    QTRY_VERIFY(w->rscript->hasFocus());
    w->rscript->setText(m_fakeHome.left(m_fakeHome.size() - 1));

    // Another program takes the focus with a half-typed folder: nothing is checked.
    QWidget other;
    auto* otherEdit = new QLineEdit(&other);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    otherEdit->setFocus();
    QTRY_VERIFY(otherEdit->hasFocus());
    QVERIFY(!w->rpok);
    QCOMPARE(w->rpath, QStringLiteral("?"));
    QVERIFY(m_dialogs->messages.isEmpty());

    // Back in the main window, the folder is typed whole and the user moves on to the "?"
    // button: that is leaving the box.
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    QTRY_VERIFY(w->rscript->hasFocus());
    w->rscript->setText(m_fakeHome);
    w->Button2->setFocus();
    QTRY_VERIFY(w->rpok);
    QCOMPARE(w->rpath, m_fakeHome);
    QVERIFY(w->rp_known);
    QCOMPARE(lines(w->ListBox1).last(), ALL_INSTALLED);
}

void TestTForm2::secondExitRunsNoCheck()
{
    m_dialogs->askAnswers << Dialogs::Answer::Yes;
    TForm2* w = makeWindow(false);
    w->rscript->setText(m_fakeHome);
    w->rscriptExit();
    QVERIFY(waitForCheck(w));
    const int after = w->ListBox1->count();
    QCOMPARE(w->ListBox1->item(after - 1)->text(), ALL_INSTALLED);
    w->rscript->setText(QStringLiteral("/elsewhere"));
    w->rscriptExit();
    QVERIFY(!w->packageCheckRunning());
    QCOMPARE(w->ListBox1->count(), after);
    QVERIFY(w->rp_known); // never cleared once set
    w->MenuItem12->trigger();
    QVERIFY(waitForCheck(w));
    QVERIFY(w->ListBox1->count() > after);
}

void TestTForm2::brokenRFolderIsNotReportedComplete()
{
    m_dialogs->askAnswers << Dialogs::Answer::Yes;
    TForm2* w = makeWindow(false);
    w->rscript->setText(m_work->path());
    w->rscriptExit();
    QVERIFY(waitForCheck(w));
    const QStringList shown = lines(w->ListBox1);
    QVERIFY2(shown.last().startsWith(QStringLiteral("R packages: 6 of 6 missing: R could not be "
                                                    "run from the folder %1: ")
                                         .arg(m_work->path())),
             qPrintable(shown.last()));
    const QStringList details = w->ListBox1->item(w->ListBox1->count() - 1)->toolTip().split('\n');
    QCOMPARE(details.filter(QStringLiteral("R could not be run from the folder ")).size(), 6);
}

void TestTForm2::checkAskedForDuringACheckRunsOnce()
{
    TForm2* w = makeWindow();
    const int before = w->ListBox1->count();
    // While the first check waits for R, the menu entry asks again: the running check answers
    // for both, and its child is not ended before it has answered.
    qputenv("FAKE_R_SLEEP", "0.3");
    QTimer::singleShot(100, w, [w] { w->MenuItem12->trigger(); });
    w->MenuItem12->trigger();
    qunsetenv("FAKE_R_SLEEP");
    QTest::qWait(150);
    QVERIFY(waitForCheck(w));
    const QStringList shown = lines(w->ListBox1).mid(before);
    QCOMPARE(shown, QStringList{ALL_INSTALLED});
    QCOMPARE(
        w->ListBox1->item(w->ListBox1->count() - 1)->toolTip().count(QStringLiteral("[1] TRUE")),
        6);
    // Once it has ended, the menu entry runs a check again.
    w->MenuItem12->trigger();
    QVERIFY(waitForCheck(w));
    QCOMPARE(lines(w->ListBox1).mid(before).count(ALL_INSTALLED), 2);
}

void TestTForm2::checkAfterOpeningADatabaseElsewhere()
{
    TForm2* w = makeWindow();
    // R runs in the start folder; the database, and so the working folder, is elsewhere.
    QCOMPARE(w->cmd1->workingDirectory(), homeFolder());
    QDir(m_work->path()).mkdir(QStringLiteral("elsewhere"));
    const QString other =
        test::makeDatabase(m_work->filePath(QStringLiteral("elsewhere/other.sqlite")));
    m_dialogs->fileAnswers << other;
    w->MenuItem3->trigger();
    QCOMPARE(w->wpath, m_work->filePath(QStringLiteral("elsewhere/")));
    const int before = w->ListBox1->count();
    w->MenuItem12->trigger();
    QVERIFY(waitForCheck(w));
    QCOMPARE(lines(w->ListBox1).mid(before), QStringList{ALL_INSTALLED});
    // Nothing was written beside the program or into the database's folder but the lock file
    // that opening the database looks at.
    QVERIFY(!QFile::exists(QCoreApplication::applicationDirPath() + "/check_pack.R"));
    QCOMPARE(QDir(m_work->filePath(QStringLiteral("elsewhere"))).entryList(QDir::Files),
             QStringList({"other.sqlite", "other.sqlite.lock"}));
}

void TestTForm2::createThenOpen()
{
    TForm2* w = makeWindow();
    m_dialogs->newFileAnswers << QStringLiteral("trial.sqlite");
    w->MenuItem4->trigger();
    // A save dialog in the working folder; the name typed there is taken below that folder.
    QCOMPARE(m_dialogs->newFileDialogs,
             QStringList{"create new database|sqlite (*.sqlite)|" + m_work->path() + "/"});
    QCOMPARE(m_dialogs->inputs, QStringList{});
    const QString path = m_work->filePath(QStringLiteral("trial.sqlite"));
    QFile created(path);
    QVERIFY(created.open(QIODevice::ReadOnly));
    // Written from the template, then opened as every road opens it: brought up to date.
    QCOMPARE(created.read(16), test::templateBytes().left(16));
    QCOMPARE(test::scalar("pragma user_version").toInt(), OwnTables::schemaVersion);
    QCOMPARE(w->Edit1->text(), path);
    QVERIFY(w->MenuItem5->isEnabled());
    QVERIFY(w->MenuItem2->isEnabled());
    QCOMPARE(m_models.count(), 7);
    QCOMPARE(m_treatments.count(), 0);
    QVERIFY(m_dialogs->errors.isEmpty());
    QCOMPARE(lines(w->ListBox1).last(), QStringLiteral("database created: %1").arg(path));

    // Open a second database in a sub-folder: the working folder follows it.
    QDir(m_work->path()).mkdir(QStringLiteral("sub"));
    const QString other = test::makeDatabase(m_work->filePath(QStringLiteral("sub/other.sqlite")));
    m_dialogs->fileAnswers << other;
    w->MenuItem3->trigger();
    QCOMPARE(m_dialogs->filters, QStringList{"sqlite (*.sqlite)"});
    // The dialog opened in the working folder of that moment.
    QCOMPARE(m_dialogs->folders, QStringList{m_work->path() + "/"});
    QCOMPARE(w->Edit1->text(), other);
    QCOMPARE(DataModule1->databaseFile(), other);
    QCOMPARE(w->wpath, m_work->filePath(QStringLiteral("sub/")));
    QCOMPARE(w->workdir->text(), w->wpath);
    QVERIFY(DataModule1->connected());
}

void TestTForm2::createRefusesExistingName()
{
    TForm2* w = makeWindow();
    const QString path = m_work->filePath(QStringLiteral("kept.sqlite"));
    test::writeFile(path, "not touched");
    m_dialogs->newFileAnswers << QStringLiteral("kept.sqlite");
    w->MenuItem4->trigger();
    QCOMPARE(m_dialogs->messages,
             QStringList{"file is already existing ! please select other name"});
    QFile kept(path);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("not touched"));
    QCOMPARE(w->Edit1->text(), QStringLiteral("no database connected"));
    QVERIFY(!w->MenuItem5->isEnabled());
}

void TestTForm2::createWithUnchangedDefaultName()
{
    TForm2* w = makeWindow();
    m_dialogs->newFileAnswers << QStringLiteral("*.sqlite");
    w->MenuItem4->trigger();
    QCOMPARE(m_dialogs->messages, QStringList{"no database found ! "});
    QVERIFY(!QFile::exists(m_work->filePath(QStringLiteral("*.sqlite"))));
    QVERIFY(!DataModule1->connected());
    QCOMPARE(w->Edit1->text(), QStringLiteral("no database connected"));
    // Cancel changes nothing and shows nothing.
    w->MenuItem4->trigger();
    QCOMPARE(m_dialogs->messages.size(), 1);
}

void TestTForm2::createRefusesNamesThatAreNoFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("blank") << QStringLiteral("  ");
    QTest::newRow("existing folder") << QStringLiteral("sub");
    QTest::newRow("folder with separator") << QStringLiteral("sub/");
    QTest::newRow("below a missing folder") << QStringLiteral("none/x.sqlite");
}

void TestTForm2::createRefusesNamesThatAreNoFile()
{
    QFETCH(QString, name);
    TForm2* w = makeWindow();
    QDir(m_work->path()).mkdir(QStringLiteral("sub"));
    const QStringList before =
        QDir(m_work->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    m_dialogs->newFileAnswers << name;
    w->MenuItem4->trigger();
    QCOMPARE(m_dialogs->messages, QStringList{"no database found ! "});
    QCOMPARE(QDir(m_work->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    QVERIFY(QDir(m_work->filePath(QStringLiteral("sub"))).isEmpty());
    QVERIFY(!DataModule1->connected());
    QCOMPARE(w->Edit1->text(), QStringLiteral("no database connected"));
    QVERIFY(!w->MenuItem5->isEnabled());
}

void TestTForm2::createUnderAnAbsolutePath()
{
    TForm2* w = makeWindow();
    QTemporaryDir elsewhere;
    const QString path = elsewhere.filePath(QStringLiteral("abs.sqlite"));
    m_dialogs->newFileAnswers << path;
    w->MenuItem4->trigger();
    QVERIFY(m_dialogs->messages.isEmpty());
    QFile created(path);
    QVERIFY(created.open(QIODevice::ReadOnly));
    // Written from the template, then opened as every road opens it: brought up to date.
    QCOMPARE(created.read(16), test::templateBytes().left(16));
    QCOMPARE(test::scalar("pragma user_version").toInt(), OwnTables::schemaVersion);
    QCOMPARE(w->Edit1->text(), path);
    QCOMPARE(DataModule1->databaseFile(), path);
    QCOMPARE(w->wpath, elsewhere.path() + "/");
    QVERIFY(w->MenuItem5->isEnabled());
    QVERIFY(QDir(m_work->path()).isEmpty());
    // The same full path again is an existing file.
    m_dialogs->newFileAnswers << path;
    w->MenuItem4->trigger();
    QCOMPARE(m_dialogs->messages,
             QStringList{"file is already existing ! please select other name"});
}

void TestTForm2::openCancelledChangesNothing()
{
    TForm2* w = makeWindow();
    w->MenuItem3->trigger();
    QCOMPARE(w->Edit1->text(), QStringLiteral("no database connected"));
    QVERIFY(!w->MenuItem2->isEnabled());
    QVERIFY(m_dialogs->errors.isEmpty());
}

void TestTForm2::openRefusesFilesThatAreNoExperimentDatabase_data()
{
    QTest::addColumn<QByteArray>("bytes"); // "TABLE" makes an SQLite file without the tables
    QTest::addColumn<QString>("reason");
    QTest::newRow("empty file") << QByteArray() << "the file is empty";
    QTest::newRow("CSV") << QByteArray("time_d;co2\n1;2\n") << "it is not an SQLite database";
    QTest::newRow("noise") << QByteArray(4096, 'x') << "it is not an SQLite database";
    QTest::newRow("other SQLite database")
        << QByteArray("TABLE") << "it has no table master_treatments, master_mod_list";
}

void TestTForm2::openRefusesFilesThatAreNoExperimentDatabase()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    TForm2* w = makeWindow();
    m_dialogs->newFileAnswers << QStringLiteral("kept.sqlite");
    w->MenuItem4->trigger();
    const QString kept = m_work->filePath(QStringLiteral("kept.sqlite"));
    QCOMPARE(DataModule1->databaseFile(), kept);
    const QString bogus = m_work->filePath(QStringLiteral("bogus.sqlite"));
    if (bytes == "TABLE") {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "other");
        db.setDatabaseName(bogus);
        QVERIFY(db.open());
        QSqlQuery(QStringLiteral("create table notes (x)"), db);
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
        QFile f(bogus);
        QVERIFY(f.open(QIODevice::ReadOnly));
        bytes = f.readAll();
    } else {
        test::writeFile(bogus, bytes);
    }
    m_dialogs->fileAnswers << bogus;
    w->MenuItem3->trigger();
    QCOMPARE(m_dialogs->messages,
             QStringList{QStringLiteral("%1 is not an experiment database: %2. The database "
                                        "connected before stays connected.")
                             .arg(bogus, reason)});
    QVERIFY(m_dialogs->errors.isEmpty());
    // The previous database is still the one in use, and the refused file is as it was.
    QCOMPARE(w->Edit1->text(), kept);
    QCOMPARE(DataModule1->databaseFile(), kept);
    QVERIFY(DataModule1->connected());
    QCOMPARE(w->wpath, m_work->path() + "/");
    QVERIFY(w->MenuItem5->isEnabled());
    QVERIFY(w->MenuItem2->isEnabled());
    QCOMPARE(m_models.count(), 7);
    QFile refused(bogus);
    QVERIFY(refused.open(QIODevice::ReadOnly));
    QCOMPARE(refused.readAll(), bytes);
}

void TestTForm2::guideIsFoundWhereverTheWorkingFolderIs()
{
    // The guide is the program's own text: it is shown in the program's folder, after a
    // database elsewhere was opened, and from the help menu, and it is the text in the sources.
    const QStringList guide = guideFile().split('\n', Qt::SkipEmptyParts);
    QVERIFY(guide.size() > 10);
    TForm2* w = makeWindow();
    QDir(m_work->path()).mkdir(QStringLiteral("elsewhere"));
    m_dialogs->fileAnswers << test::makeDatabase(m_work->filePath("elsewhere/other.sqlite"));
    w->MenuItem3->trigger();
    QCOMPARE(w->wpath, m_work->filePath(QStringLiteral("elsewhere/")));
    for (int way = 0; way < 2; ++way) {
        w->ListBox1->clear();
        if (way == 0)
            doubleClick(w->ListBox1);
        else
            w->helpGuide->trigger();
        QCOMPARE(lines(w->ListBox1).filter(QRegularExpression(QStringLiteral("\\S"))), guide);
    }
    QVERIFY(m_dialogs->errors.isEmpty());
    // The guide says what PHUM is as the README does, not "the share of the added carbon
    // humified".
    const QString text = guideFile().simplified();
    QVERIFY(text.contains("PHUM is the fitted model's instantaneous humification efficiency"));
    QVERIFY(!text.contains("share of the added carbon humified"));
}

void TestTForm2::packageDetailsOnDemand()
{
    qputenv("FAKE_R_MISSING", "Metrics");
    TForm2* w = makeWindow();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    const int summaryRow = w->ListBox1->count() - 1;
    QListWidgetItem* summary = w->ListBox1->item(summaryRow);
    const QPointF at = w->ListBox1->visualItemRect(summary).center();
    // A double-click on the summary opens R's lines below it, a second closes them again.
    doubleClick(w->ListBox1, at);
    const QStringList opened = lines(w->ListBox1).mid(summaryRow + 1);
    QCOMPARE(opened.size(), 13); // six answers of two lines and the request to install Metrics
    QCOMPARE(opened.first(), QStringLiteral("    [1] \"DBI\""));
    QVERIFY(opened.contains(QStringLiteral("     please install Metrics package in R ")));
    doubleClick(w->ListBox1, w->ListBox1->visualItemRect(w->ListBox1->item(summaryRow)).center());
    QCOMPARE(w->ListBox1->count(), summaryRow + 1);
    QVERIFY(m_dialogs->errors.isEmpty());
}

void TestTForm2::workingFolderIsChosenNotTyped()
{
    TForm2* w = makeWindow();
    QVERIFY(w->workdir->isReadOnly());
    QDir(m_work->path()).mkdir(QStringLiteral("chosen"));
    const QString chosen = m_work->filePath(QStringLiteral("chosen"));
    // Cancel keeps the folder; a chosen one is shown and used.
    const QString before = w->wpath;
    w->workdirButton->click();
    QCOMPARE(w->wpath, before);
    m_dialogs->folderAnswers << chosen;
    w->workdirButton->click();
    QCOMPARE(m_dialogs->folderDialogs, QStringList({before, before}));
    QCOMPARE(w->wpath, chosen + "/");
    QCOMPARE(w->workdir->text(), chosen + "/");
    // A name without a folder lands in the chosen folder, which the dialog opened in.
    m_dialogs->newFileAnswers << QStringLiteral("here.sqlite");
    w->MenuItem4->trigger();
    QVERIFY(m_dialogs->newFileDialogs.first().endsWith("|" + chosen + "/"));
    QVERIFY(QFile::exists(chosen + "/here.sqlite"));
    QCOMPARE(DataModule1->databaseFile(), chosen + "/here.sqlite");
    QVERIFY(m_dialogs->errors.isEmpty());
}

void TestTForm2::recentDatabases()
{
    TForm2* w = makeWindow();
    const auto recentEntries = [w] {
        emit w->MenuItem1->aboutToShow();
        QStringList texts;
        for (QAction* a : w->recentMenu->actions())
            texts << (a->isEnabled() ? a->text() : "disabled:" + a->text());
        return texts;
    };
    QCOMPARE(recentEntries(), QStringList{"disabled:(none yet)"});
    m_dialogs->newFileAnswers << QStringLiteral("first.sqlite") << QStringLiteral("second.sqlite");
    w->MenuItem4->trigger();
    w->MenuItem4->trigger();
    const QString first = m_work->filePath("first.sqlite");
    const QString second = m_work->filePath("second.sqlite");
    QCOMPARE(recentEntries(), QStringList({second, first}));
    // A file that is gone is not offered.
    const QString third = test::makeDatabase(m_work->filePath("third.sqlite"));
    m_dialogs->fileAnswers << third;
    w->MenuItem3->trigger();
    QVERIFY(QFile::remove(third));
    QCOMPARE(recentEntries(), QStringList({second, first}));
    // An entry opens its database, which moves to the top.
    w->recentMenu->actions().at(1)->trigger();
    QCOMPARE(DataModule1->databaseFile(), first);
    QCOMPARE(w->Edit1->text(), first);
    QCOMPARE(recentEntries(), QStringList({first, second}));
    QVERIFY(m_dialogs->errors.isEmpty());
}

void TestTForm2::recentListKeepsTheNewestFive()
{
    for (int i = 1; i <= 7; ++i)
        RecentDatabases::add(
            test::makeDatabase(m_work->filePath(QStringLiteral("db%1.sqlite").arg(i))));
    RecentDatabases::add(m_work->filePath("db4.sqlite"));
    QStringList expected;
    for (int i : {4, 7, 6, 5, 3})
        expected << m_work->filePath(QStringLiteral("db%1.sqlite").arg(i));
    QCOMPARE(RecentDatabases::list(), expected);
}

void TestTForm2::startsInTheLastDatabasesFolder()
{
    QDir(m_work->path()).mkdir(QStringLiteral("last"));
    RecentDatabases::add(test::makeDatabase(m_work->filePath("last/kept.sqlite")));
    qputenv("PATH", (m_fakeHome + QStringLiteral("/bin:/usr/bin:/bin")).toLocal8Bit());
    m_window = new TForm2;
    waitForCheck(m_window);
    QCOMPARE(m_window->wpath, m_work->filePath(QStringLiteral("last/")));
    QCOMPARE(m_window->workdir->text(), m_window->wpath);
    QCOMPARE(lines(m_window->ListBox1).first(), "working folder: " + m_window->wpath);
}

void TestTForm2::mergePartsOfARun_data()
{
    QTest::addColumn<int>("cutAfter");     // fits of part 2 before it is cut off; 0: whole
    QTest::addColumn<bool>("partTwoGiven"); // the copy of part 2 is chosen
    QTest::addColumn<bool>("answerYes");    // the answer to "merge the pairs that were fitted?"
    QTest::addColumn<int>("mergedPairs");
    QTest::addColumn<int>("missingPairs");
    QTest::newRow("both parts whole") << 0 << true << false << 4 << 0;
    QTest::newRow("part 2 cut off, no partial merge") << 1 << true << false << 0 << 0;
    QTest::newRow("part 2 cut off, partial merge") << 1 << true << true << 3 << 1;
    QTest::newRow("part 2 missing, partial merge") << 0 << false << true << 2 << 2;
}

void TestTForm2::mergePartsOfARun()
{
    // What `tarno-cli merge` does, from the main window: the copies that fitted the two parts
    // of a run of 2 treatments × 2 models are chosen, and their results come into the open
    // database; a part cut off or missing is refused, naming it, or merged in part when asked.
    QFETCH(int, cutAfter);
    QFETCH(bool, partTwoGiven);
    QFETCH(bool, answerYes);
    QFETCH(int, mergedPairs);
    QFETCH(int, missingPairs);
    const QString experiment = m_work->filePath(QStringLiteral("experiment.sqlite"));
    const QStringList copies = experimentAndCopies(experiment, 2);
    QCOMPARE(copies.size(), 2);
    QCOMPARE(fitPart(copies.at(0), 1, 2), 2);
    QCOMPARE(fitPart(copies.at(1), 2, 2, cutAfter), cutAfter > 0 ? cutAfter : 2);

    TForm2* w = makeWindow(false);
    m_dialogs->fileAnswers << experiment;
    w->MenuItem3->trigger();
    QCOMPARE(w->Edit1->text(), experiment);
    QVERIFY(w->MenuItem2->isEnabled());
    m_dialogs->filesAnswers << (partTwoGiven ? copies : copies.mid(0, 1));
    m_dialogs->confirmAnswers << answerYes;
    const QStringList before = m_dialogs->questions;
    const QStringList beforeMessages = m_dialogs->messages;
    w->mergeParts->trigger();
    // The merge runs in the background; the window takes no second one meanwhile.
    QVERIFY(!w->mergeParts->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(w->mergeParts->isEnabled(), 60000);
    const QStringList questions = m_dialogs->questions.mid(before.size());
    const QStringList messages = m_dialogs->messages.mid(beforeMessages.size());

    // The chooser opens in the database's folder.
    QCOMPARE(m_dialogs->filesDialogs.size(), 1);
    QVERIFY(m_dialogs->filesDialogs.first().endsWith(QStringLiteral("|sqlite (*.sqlite)|") +
                                                     m_work->path() + QLatin1Char('/')));
    const bool whole = cutAfter == 0 && partTwoGiven;
    // A refusal is asked about, naming what is missing; a whole run is merged without a question.
    QCOMPARE(questions.size(), whole ? 0 : 1);
    if (!whole)
        QVERIFY2(questions.first().contains(partTwoGiven ? QFileInfo(copies.at(1)).fileName()
                                                         : QStringLiteral("2/2")),
                 qPrintable(questions.first()));
    QCOMPARE(test::scalar("select count(*) from fit_engine").toInt(), mergedPairs);
    if (mergedPairs == 0) {
        QVERIFY(messages.isEmpty());
        return;
    }
    QCOMPARE(messages.size(), 1);
    const QString said = messages.first();
    QVERIFY2(said.contains(QStringLiteral("shard_1.sqlite: 2 pairs merged")), qPrintable(said));
    if (missingPairs > 0)
        QVERIFY2(said.contains(QStringLiteral("%1 pairs of the run are missing").arg(missingPairs)),
                 qPrintable(said));
    else
        QVERIFY2(!said.contains(QStringLiteral("missing")), qPrintable(said));
    // The message list keeps the summary, each missing pair on a line of its own.
    const QStringList listed = lines(w->ListBox1);
    QVERIFY(listed.contains(QStringLiteral("merged into %1:").arg(experiment)));
    QCOMPARE(int(std::count_if(listed.begin(), listed.end(),
                               [](const QString& l) {
                                   return QRegularExpression(QStringLiteral("^[12];(ICBM|CCB)$"))
                                       .match(l)
                                       .hasMatch();
                               })),
             missingPairs);
}

void TestTForm2::mergeWaitsForNoFitOfTheDatabase()
{
    // While another program fits the open database, the merge is refused and writes nothing.
    const QString experiment = m_work->filePath(QStringLiteral("experiment.sqlite"));
    const QStringList copies = experimentAndCopies(experiment, 1);
    QCOMPARE(fitPart(copies.at(0), 1, 1), 4);
    TForm2* w = makeWindow(false);
    m_dialogs->fileAnswers << experiment;
    w->MenuItem3->trigger();
    RunLock other(experiment);
    QVERIFY(other.tryLock());
    m_dialogs->filesAnswers << copies;
    const qsizetype shown = m_dialogs->messages.size();
    w->mergeParts->trigger();
    QCOMPARE(m_dialogs->messages.mid(shown),
             QStringList{FitRun::busyMessage(QDir::toNativeSeparators(experiment))});
    QVERIFY(w->mergeParts->isEnabled());
    QCOMPARE(test::scalar("select count(*) from fit_engine").toInt(), 0);
    // Once the other program has ended, the same merge goes ahead.
    other.unlock();
    m_dialogs->filesAnswers << copies;
    w->mergeParts->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(w->mergeParts->isEnabled(), 60000);
    QCOMPARE(test::scalar("select count(*) from fit_engine").toInt(), 4);
}

QTEST_MAIN(TestTForm2)
#include "test_tform2.moc"
