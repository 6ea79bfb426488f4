// The main window: R discovery with a fake R, the package check, the R folder entry, and
// creating and opening experiment databases.
#include "app/rlocator.h"
#include "app/tform2.h"
#include "core/appcontext.h"
#include "db/datamodule.h"
#include "testutil.h"

#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace tarno;

namespace {

// Starts the main window against a fake R in a temporary folder and checks what it logs, enables
// and stores, then lets it create and open databases. For each test, init makes a scratch folder,
// scripted dialogs and a data module, and cleanup removes them again. makeWindow sets PATH and
// then constructs the window, whose constructor already looks for R and checks the packages.
// Answers and environment variables that steer the start-up therefore have to be set before
// makeWindow is called. The tests mostly read the log in ListBox1 through this helper, which
// copies its rows in order.
QStringList lines(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Item views receive mouse events through their viewport, so the event goes there and not to the
// list itself. sendEvent returns after the event has been handled, so a test can check the result
// on the next line.
void doubleClick(QListWidget* list)
{
    QMouseEvent event(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(list->viewport(), &event);
}

} // namespace

class TestTForm2 : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void discoveryFindsR();
    void missingPackageIsCounted();
    void noRAsksAndNoEndsTheProgram();
    void noRYesGoesOnWithoutR();
    void rFolderEntry_data();
    void rFolderEntry();
    void secondExitRunsNoCheck();
    void brokenRFolderIsNotReportedComplete();
    void checkAskedForDuringACheckRunsOnce();
    void createThenOpen();
    void createRefusesExistingName();
    void createWithUnchangedDefaultName();
    void openCancelledChangesNothing();
    void openNonDatabaseShowsEngineError();
    void usageText();

private:
    // Called at most once in a test, because m_window holds, and cleanup deletes, a single window.
    TForm2* makeWindow(bool withR = true);
    QTemporaryDir m_fake;
    QString m_fakeHome;
    // PATH as it was before the tests; makeWindow replaces it and cleanup puts it back.
    QByteArray m_path;
    QTemporaryDir* m_work = nullptr;
    test::ScriptedDialogs* m_dialogs = nullptr;
    TForm2* m_window = nullptr;
    // These two lists take the place of the fitting window's lists. They belong to the test object
    // and outlive the data module of each test.
    QListWidget m_treatments;
    QListWidget m_models;
};

void TestTForm2::initTestCase()
{
    m_fakeHome = test::makeFakeR(m_fake.path());
    // Read before the first makeWindow call changes it.
    m_path = qgetenv("PATH");
    // Only R on PATH counts; the usual folders would find the machine's real R.
    RLocator::installFolders.clear();
}

void TestTForm2::init()
{
    m_work = new QTemporaryDir;
    // Present before a window is built, because the start-up may already ask about a missing R.
    m_dialogs = new test::ScriptedDialogs;
    DataModule1 = new TDataModule1;
    DataModule1->setFittingLists(&m_treatments, &m_models);
    // missingPackageIsCounted sets this variable, and the process would otherwise carry it into
    // the tests that follow.
    qunsetenv("FAKE_R_MISSING");
}

void TestTForm2::cleanup()
{
    // The window goes first, while the data module and the dialogs it works with still exist. If a
    // test stopped before makeWindow, the pointer is null and the delete does nothing.
    delete m_window;
    m_window = nullptr;
    delete DataModule1;
    DataModule1 = nullptr;
    delete m_dialogs;
    delete m_work;
    qputenv("PATH", m_path);
    // These values are global to the program, so they are set back to their defaults for the next
    // test.
    mainValues() = MainValues{};
}

TForm2* TestTForm2::makeWindow(bool withR)
{
    // Without R, PATH holds only an empty folder, so the machine's own R stays out of sight.
    const QString path = withR ? m_fakeHome + QStringLiteral("/bin:/usr/bin:/bin") : m_work->path();
    qputenv("PATH", path.toLocal8Bit());
    // The constructor searches PATH, so the line above has to come before it.
    m_window = new TForm2;
    // The program's folder is the test binary's; databases go to a scratch folder instead.
    m_window->wpath = m_work->path() + QLatin1Char('/');
    return m_window;
}

void TestTForm2::discoveryFindsR()
{
    TForm2* w = makeWindow();
    QCOMPARE(w->rscript->text(), m_fakeHome);
    QCOMPARE(w->rpath, m_fakeHome);
    QVERIFY(w->rp_known);
    // This flag is no sign that R works: rFolderEntry finds it true for a folder without R as
    // well.
    QVERIFY(w->rpok);
    QVERIFY(w->MenuItem1->isEnabled());
    // These two entries wait for a database; createThenOpen sees them enabled once one is open.
    QVERIFY(!w->MenuItem5->isEnabled());
    QVERIFY(!w->MenuItem2->isEnabled());
    QVERIFY(w->zoom->isEnabled());
    const QStringList shown = lines(w->ListBox1);
    QCOMPARE(shown.first(), QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + "/"));
    QCOMPARE(w->workdir->text(), shown.first());
    QVERIFY(shown.contains(m_fakeHome));
    QVERIFY(shown.contains(QStringLiteral("checking availability of R packages:")));
    QCOMPARE(shown.last(), QStringLiteral("0 packages missing "));
    // The newest line is the current one, which keeps the end of the log in view.
    QCOMPARE(w->ListBox1->currentRow(), w->ListBox1->count() - 1);
    QVERIFY(m_dialogs->questions.isEmpty());
}

void TestTForm2::missingPackageIsCounted()
{
    qputenv("FAKE_R_MISSING", "ggplot2");
    TForm2* w = makeWindow();
    const QStringList shown = lines(w->ListBox1);
    QCOMPARE(shown.last(), QStringLiteral("1 packages missing "));
    QCOMPARE(shown.at(shown.size() - 2), QStringLiteral(" please install ggplot2 package in R "));
    // Six packages are checked: five answer TRUE and the sixth, ggplot2, is the one reported
    // missing.
    QCOMPARE(shown.count(QStringLiteral("[1] TRUE")), 5);
}

void TestTForm2::noRAsksAndNoEndsTheProgram()
{
    TForm2* w = makeWindow(false);
    // No answer was queued, and the scripted dialogs take that as No.
    QCOMPARE(m_dialogs->questions,
             QStringList{"TARNO can't localise Rscript, do you want to edit manually ?"});
    QVERIFY(w->startupAborted());
    QVERIFY(!w->rp_known);
}

void TestTForm2::noRYesGoesOnWithoutR()
{
    m_dialogs->confirmAnswers << true;
    TForm2* w = makeWindow(false);
    QVERIFY(!w->startupAborted());
    QVERIFY(!w->rp_known);
    // A question mark stands in rpath for an unknown folder, while the edit field stays empty.
    QCOMPARE(w->rpath, QStringLiteral("?"));
    QCOMPARE(w->rscript->text(), QString());
    QVERIFY(!w->MenuItem1->isEnabled());
    QVERIFY(!w->rpok);
}

void TestTForm2::rFolderEntry_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("known");
    const QString home = QDir(QDir::tempPath()).filePath(QStringLiteral("unused"));
    // HOME is a marker that rFolderEntry replaces with the fake R's folder. The closing slash is
    // cut off before the path is stored.
    QTest::newRow("trailing separator")
        << QStringLiteral("HOME/") << QStringLiteral("HOME") << true;
    QTest::newRow("plain folder") << QStringLiteral("HOME") << QStringLiteral("HOME") << true;
    QTest::newRow("empty") << QString() << QString() << false;
    // A folder without R is stored all the same, also without its slash; only the known flag and
    // the menu entry tell the difference.
    QTest::newRow("no R there") << QStringLiteral("/nonexistent/R/")
                                << QStringLiteral("/nonexistent/R") << false;
}

void TestTForm2::rFolderEntry()
{
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(bool, known);
    // Yes lets the start-up go on without R, so that the folder can be typed afterwards.
    m_dialogs->confirmAnswers << true;
    TForm2* w = makeWindow(false);
    typed.replace(QLatin1String("HOME"), m_fakeHome);
    stored.replace(QLatin1String("HOME"), m_fakeHome);
    w->rscript->setText(typed);
    w->rscriptExit();
    QCOMPARE(w->rpath, stored);
    QCOMPARE(w->rp_known, known);
    QCOMPARE(w->MenuItem1->isEnabled(), known);
    QVERIFY(w->rpok);
    // A wrong folder raises no error box.
    QVERIFY(m_dialogs->errors.isEmpty());
}

void TestTForm2::secondExitRunsNoCheck()
{
    m_dialogs->confirmAnswers << true;
    TForm2* w = makeWindow(false);
    w->rscript->setText(m_fakeHome);
    w->rscriptExit();
    const int after = w->ListBox1->count();
    QCOMPARE(w->ListBox1->item(after - 1)->text(), QStringLiteral("0 packages missing "));
    w->rscript->setText(QStringLiteral("/elsewhere"));
    // A check has already run, so leaving the field again adds nothing to the log, even though the
    // folder has changed.
    w->rscriptExit();
    QCOMPARE(w->ListBox1->count(), after);
    QVERIFY(w->rp_known); // never cleared once set
    // The menu entry runs a check whether or not one has run before.
    w->MenuItem12->trigger();
    QVERIFY(w->ListBox1->count() > after);
}

void TestTForm2::brokenRFolderIsNotReportedComplete()
{
    m_dialogs->confirmAnswers << true;
    TForm2* w = makeWindow(false);
    // The scratch folder exists but holds no R, so none of the six checks can start. Each has to
    // count as missing; otherwise the log would end with "0 packages missing".
    w->rscript->setText(m_work->path());
    w->rscriptExit();
    const QStringList shown = lines(w->ListBox1);
    QCOMPARE(shown.last(), QStringLiteral("6 packages missing "));
    QCOMPARE(shown.filter(QStringLiteral("R could not be run from the folder ")).size(), 6);
}

void TestTForm2::checkAskedForDuringACheckRunsOnce()
{
    TForm2* w = makeWindow();
    // The constructor has already logged one full check; the lines counted below start after it.
    const int before = w->ListBox1->count();
    // While the first check waits for R, the menu entry asks again: the running check answers
    // for both, and no child of it is ended before it has answered.
    qputenv("FAKE_R_SLEEP", "0.1");
    // Set up before the trigger, because trigger returns only when the check is over. The timer
    // can fire in between because the check lets events through while it waits for R.
    QTimer::singleShot(250, w, [w] { w->MenuItem12->trigger(); });
    w->MenuItem12->trigger();
    qunsetenv("FAKE_R_SLEEP");
    const QStringList shown = lines(w->ListBox1).mid(before);
    QCOMPARE(shown.count(QStringLiteral("checking availability of R packages:")), 1);
    // One TRUE for each of the six packages: the second request neither repeated nor cut short an
    // answer.
    QCOMPARE(shown.count(QStringLiteral("[1] TRUE")), 6);
    QCOMPARE(shown.filter(QStringLiteral("R could not be run")), QStringList{});
    QCOMPARE(shown.last(), QStringLiteral("0 packages missing "));
    // Once it has ended, the menu entry runs a check again.
    w->MenuItem12->trigger();
    // Counted from the same starting row, so this is one closing line from each of the two checks.
    QCOMPARE(lines(w->ListBox1).mid(before).count(QStringLiteral("0 packages missing ")), 2);
}

void TestTForm2::createThenOpen()
{
    TForm2* w = makeWindow();
    m_dialogs->inputAnswers << QStringLiteral("trial.sqlite");
    w->MenuItem4->trigger();
    // The recorded input reads title, label and default text, joined by bars.
    QCOMPARE(m_dialogs->inputs, QStringList{"enter database name|dbfile|*.sqlite"});
    const QString path = m_work->filePath(QStringLiteral("trial.sqlite"));
    QFile created(path);
    QVERIFY(created.open(QIODevice::ReadOnly));
    // A new database is an exact copy of the template.
    QVERIFY(created.readAll() == test::templateBytes());
    QCOMPARE(w->Edit1->text(), path);
    QVERIFY(w->MenuItem5->isEnabled());
    QVERIFY(w->MenuItem2->isEnabled());
    // The template brings seven models but no treatments.
    QCOMPARE(m_models.count(), 7);
    QCOMPARE(m_treatments.count(), 0);
    QVERIFY(m_dialogs->errors.isEmpty());

    // Open a second database in a sub-folder: the working folder follows it.
    QDir(m_work->path()).mkdir(QStringLiteral("sub"));
    const QString other = test::makeDatabase(m_work->filePath(QStringLiteral("sub/other.sqlite")));
    m_dialogs->fileAnswers << other;
    w->MenuItem3->trigger();
    QCOMPARE(m_dialogs->filters, QStringList{"sqlite (*.sqlite)"});
    QCOMPARE(w->Edit1->text(), other);
    QCOMPARE(DataModule1->databaseFile(), other);
    // wpath keeps its closing slash, because file names are appended to it directly.
    QCOMPARE(w->wpath, m_work->filePath(QStringLiteral("sub/")));
    QVERIFY(DataModule1->connected());
}

void TestTForm2::createRefusesExistingName()
{
    TForm2* w = makeWindow();
    const QString path = m_work->filePath(QStringLiteral("kept.sqlite"));
    test::writeFile(path, "not touched");
    m_dialogs->inputAnswers << QStringLiteral("kept.sqlite");
    w->MenuItem4->trigger();
    QCOMPARE(m_dialogs->messages,
             QStringList{"file is already existing ! please select other name"});
    // Read back to show that the refusal came before anything was written to the file.
    QFile kept(path);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("not touched"));
    QCOMPARE(w->Edit1->text(), QStringLiteral("no database connected"));
    QVERIFY(!w->MenuItem5->isEnabled());
}

void TestTForm2::createWithUnchangedDefaultName()
{
    TForm2* w = makeWindow();
    // The default text is only a pattern. Accepted as it stands, it must not become a file of that
    // literal name.
    m_dialogs->inputAnswers << QStringLiteral("*.sqlite");
    w->MenuItem4->trigger();
    QCOMPARE(m_dialogs->messages, QStringList{"no database found ! "});
    QVERIFY(!QFile::exists(m_work->filePath(QStringLiteral("*.sqlite"))));
    QVERIFY(!DataModule1->connected());
    QCOMPARE(w->Edit1->text(), QStringLiteral("no database connected"));
    // Cancel changes nothing and shows nothing.
    w->MenuItem4->trigger();
    QCOMPARE(m_dialogs->messages.size(), 1);
}

void TestTForm2::openCancelledChangesNothing()
{
    TForm2* w = makeWindow();
    // No file answer is queued, so the file dialog counts as cancelled.
    w->MenuItem3->trigger();
    QCOMPARE(w->Edit1->text(), QStringLiteral("no database connected"));
    QVERIFY(!w->MenuItem2->isEnabled());
    QVERIFY(m_dialogs->errors.isEmpty());
}

void TestTForm2::openNonDatabaseShowsEngineError()
{
    TForm2* w = makeWindow();
    const QString bogus = m_work->filePath(QStringLiteral("notes.sqlite"));
    // 4096 bytes without the SQLite file header, which the engine rejects when it first reads the
    // file.
    test::writeFile(bogus, QByteArray(4096, 'x'));
    m_dialogs->fileAnswers << bogus;
    w->MenuItem3->trigger();
    QCOMPARE(m_dialogs->errors.size(), 1);
    QVERIFY2(m_dialogs->errors.first().contains(QLatin1String("not a database")),
             qPrintable(m_dialogs->errors.first()));
    QVERIFY(!w->MenuItem5->isEnabled());
    QVERIFY(!w->MenuItem2->isEnabled());
    // The field shows the chosen file even though opening failed; the disabled menu entries are
    // what tell that no database is in use.
    QCOMPARE(w->Edit1->text(), bogus);
}

void TestTForm2::usageText()
{
    TForm2* w = makeWindow();
    const int before = w->ListBox1->count();
    // The text file is not in the scratch folder yet, so this gives an error and leaves the log as
    // it was.
    doubleClick(w->ListBox1);
    QCOMPARE(m_dialogs->errors.size(), 1);
    QCOMPARE(w->ListBox1->count(), before);
    test::writeFile(w->wpath + QStringLiteral("using_tarno.txt"), "first line\nsecond line\n");
    doubleClick(w->ListBox1);
    // The text replaces the log rather than being added to it.
    QCOMPARE(lines(w->ListBox1), (QStringList{"first line", "second line"}));
}

QTEST_MAIN(TestTForm2)
#include "test_tform2.moc"
