// The main window's menus with every program object in place: "show results" rebuilds the results
// window's list even when that window is already open, and another database empties open grids.
#include "app/startup.h"
#include "db/datamodule.h"
#include "fitting/r/rlocator.h"
#include "gui/datimp.h"
#include "gui/tform2.h"
#include "gui/tform25.h"
#include "gui/tform3.h"
#include "gui/tform4.h"
#include "gui/tform5.h"
#include "guitestutil.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarno;

// Creates every window of the program with createProgramObjects, drives them through the main
// window's menu entries and buttons, and checks what the other windows show and what the database
// holds afterwards. The windows and the data module are globals shared by the test methods, so
// each test builds the set anew and takes it down at its end. ScriptedDialogs answers the dialogs
// from queues and records the questions and errors, so an answer has to be queued before the click
// that needs it. The fitting tests share one prepared database and follow a run through its
// signal, its log and its progress text.
class TestMenus : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void showResultsRebuildsAnOpenWindow();
    void anotherDatabaseEmptiesTheOpenGrids();
    void everyListCutsLongNamesInTheMiddle();
    void quittingDuringARunAsks_data();
    void quittingDuringARunAsks();
    void anotherDatabaseEmptiesTheFittingWindow();

private:
    /// A database in `folder` with one treatment the built-in engine can fit, on every window.
    static void fittableDatabase(test::ScriptedDialogs& dialogs, const QString& folder,
                                 const QString& name);
};

void TestMenus::everyListCutsLongNamesInTheMiddle()
{
    // Two treatments that differ only near the end stay apart in every list and grid.
    test::ScriptedDialogs dialogs;
    QVERIFY(createProgramObjects());
    const QString a = QStringLiteral("Hal A1 + wheat straw, incubated at 20 °C");
    const QString b = QStringLiteral("Hal A1 + wheat straw, incubated at 25 °C");
    // Counted so that the test cannot pass by finding no views to look at.
    int views = 0;
    for (QWidget* window :
         std::initializer_list<QWidget*>{Form2, datimp, Form25, Form3, Form4, Form5}) {
        // findChildren searches nested panels too, and it returns the grids' header views as well,
        // because QHeaderView derives from QAbstractItemView.
        for (QAbstractItemView* view : window->findChildren<QAbstractItemView*>()) {
            ++views;
            QVERIFY2(view->textElideMode() == Qt::ElideMiddle,
                     qPrintable(window->objectName() + "/" + view->objectName()));
            const QFontMetrics metrics = view->fontMetrics();
            // Half the width of the first name forces both texts to be cut. Their only difference
            // is the digit in 20 and 25 near the end: cutting at the right would leave two equal
            // texts, while cutting in the middle keeps the end and so the difference.
            const int room = metrics.horizontalAdvance(a) / 2;
            QVERIFY(metrics.elidedText(a, view->textElideMode(), room) !=
                    metrics.elidedText(b, view->textElideMode(), room));
        }
    }
    QVERIFY(views >= 10);
    destroyProgramObjects();
}

void TestMenus::initTestCase()
{
    // Static, so that the folder with the fake R outlives this method; the later tests still start
    // it from there.
    static QTemporaryDir fake;
    const QString home = test::makeFakeR(fake.path());
    // The fake R's folder comes first, so it is found before an R in /usr/bin, while the system's
    // tools stay within reach.
    qputenv("PATH", (home + QStringLiteral("/bin:/usr/bin:/bin")).toLocal8Bit());
    RLocator::installFolders.clear();
}

void TestMenus::showResultsRebuildsAnOpenWindow()
{
    test::ScriptedDialogs dialogs;
    QTemporaryDir work;
    QVERIFY(createProgramObjects());
    // The menu entry creates its file in wpath, and the name is appended directly, hence the
    // closing slash.
    Form2->wpath = work.path() + QLatin1Char('/');
    dialogs.newFileAnswers << QStringLiteral("trial.sqlite");
    Form2->MenuItem4->trigger();
    QVERIFY(Form2->MenuItem2->isEnabled());
    test::exec(QStringLiteral("insert into master_treatments (ID, trtmnt, substrat, long_name) "
                              "values (1, 'T1', 'T1', 'x')"));
    test::exec(QStringLiteral(
        "insert into master_res_stat (model, id, RMSE, PHUM) values ('ICBM', 1, 0.5, 0.4)"));

    // While a fit holds the database the list cannot be read: one error, an empty list.
    DataModule1->holdClosed(QStringLiteral("a fit is running"));
    // The text given to holdClosed is the one that must come back in the error list. The window
    // still opens, only with nothing in it.
    Form2->MenuItem10->trigger();
    QVERIFY(Form4->isVisible());
    QCOMPARE(Form4->ComboBox1->count(), 0);
    QCOMPARE(dialogs.errors, QStringList{"a fit is running"});

    // Once it is free, "show results" on the open window fills the list.
    DataModule1->release();
    // Form4 is still visible here, so showing it again would not be enough: the menu entry itself
    // has to read the list anew.
    Form2->MenuItem10->trigger();
    QCOMPARE(Form4->ComboBox1->count(), 1);
    // The item carries the treatment's ID as its data, here the 1 inserted above.
    QCOMPARE(Form4->ComboBox1->currentData().toInt(), 1);
    // The error list accumulates, so a size of 1 means that the second call added no error.
    QCOMPARE(dialogs.errors.size(), 1);
    destroyProgramObjects();
}

void TestMenus::anotherDatabaseEmptiesTheOpenGrids()
{
    test::ScriptedDialogs dialogs;
    QTemporaryDir work;
    QVERIFY(createProgramObjects());
    Form2->wpath = work.path() + QLatin1Char('/');
    // Database B: a substrate and a treatment under id 1 that must stay as they are.
    dialogs.newFileAnswers << QStringLiteral("b.sqlite");
    Form2->MenuItem4->trigger();
    // Both databases use id 1 for their substrate and treatment. A window that kept A's id after
    // the change would therefore hit a real row of B, which the last checks would reveal.
    test::exec(QStringLiteral("insert into master_substrate values (1, 'glucose', 100, 40, 0, 0)"));
    test::exec(QStringLiteral("insert into master_treatments (ID, trtmnt, long_name) values "
                              "(1, 'B1', 'kept')"));
    // Database A, shown in the substrate editor and the treatment window.
    dialogs.newFileAnswers << QStringLiteral("a.sqlite");
    // Creating A also makes it the open database, so the inserts that follow go to A and no longer
    // to B.
    Form2->MenuItem4->trigger();
    test::exec(QStringLiteral("insert into master_substrate values (1, 'straw', 90, 45, 80, 400)"));
    test::exec(QStringLiteral("create table impdat (time_d float8, x float8)"));
    test::exec(QStringLiteral("insert into master_treatments (ID, trtmnt, long_name) values "
                              "(1, 'A1', 'a')"));
    // Form5 fills its edits when it is shown, so A's substrate has to be in the table before this
    // line.
    Form5->show();
    Form2->MenuItem7->trigger();
    QCOMPARE(Form5->Edit6->text(), QStringLiteral("straw"));
    QCOMPARE(Form25->Grid2->model()->rowCount(), 1);

    // Open B while both windows stay open: they list nothing of A any more.
    dialogs.fileAnswers << work.filePath(QStringLiteral("b.sqlite"));
    Form2->MenuItem3->trigger();
    QCOMPARE(dialogs.errors, QStringList{});
    QCOMPARE(Form5->Grid1->model()->rowCount(), 0);
    QCOMPARE(Form5->Label15->text(), QStringLiteral("?"));
    QCOMPARE(Form5->Edit6->text(), QString());
    QCOMPARE(Form25->Grid2->model()->rowCount(), 0);
    QCOMPARE(Form25->Grid1->model()->rowCount(), 0);

    // Update, delete substrate and delete treatment touch nothing of B.
    Form5->Button5->click();
    Form5->Button3->click();
    Form25->Button6->click();
    // No question was asked either: with nothing selected, the delete buttons stop before they ask
    // for confirmation.
    QVERIFY(dialogs.questions.isEmpty());
    // queryRows joins the columns of a row with a bar. An update carried over from A would show
    // here as straw or as a dm of 90.
    QCOMPARE(test::queryRows(QStringLiteral("select substrate, dm from master_substrate")),
             QStringList{"glucose|100"});
    QCOMPARE(test::queryRows(QStringLiteral("select trtmnt from master_treatments")),
             QStringList{"B1"});
    destroyProgramObjects();
}

// Needs the program objects to exist, since it works through Form2 and DataModule1. It leaves the
// new database open and its one treatment listed in the fitting window.
void TestMenus::fittableDatabase(test::ScriptedDialogs& dialogs, const QString& folder,
                                 const QString& name)
{
    Form2->wpath = folder + QLatin1Char('/');
    dialogs.newFileAnswers << name;
    Form2->MenuItem4->trigger();
    test::exec(QStringLiteral("insert into master_substrate values (1, 'straw', 90, 45, 80, 400)"));
    // substrat_id 1 refers to the straw row inserted just before.
    test::exec(QStringLiteral(
        "insert into master_treatments (ID, wdh, trtmnt, substrat, experiment, dauer, ink_temp, "
        "state, clay, silt, klasse, soc_soil, long_name, substrat_id, c_fom) values (1, 1, 'T1', "
        "'T1', 'e', 56, 20, -99, 15, 40, 'k', 5, 'soil + straw', 1, 100)"));
    // Pairs of time and observed value. The curve flattens steadily, from 6.1 per unit of time in
    // the first step to (36.5 - 34.1) / 7, about 0.34, in the last.
    const QList<std::pair<double, double>> series = {{0, 0},    {1, 6.1},   {2, 10.9},  {4, 17.2},
                                                     {7, 23.0}, {14, 30.4}, {21, 34.1}, {28, 36.5}};
    for (const auto& [time, value] : series)
        test::exec(QStringLiteral("insert into master_inkres (id, time, s_ix, obsval) values "
                                  "(1, :t, 5, :v)"),
                   {{QStringLiteral("t"), time}, {QStringLiteral("v"), value}});
    // The rows went in by plain SQL after the file was opened, so this has to come last: the
    // callers then find the treatment in Form3's list.
    DataModule1->initialize();
}

void TestMenus::quittingDuringARunAsks_data()
{
    // The column is both the answer given to the question and the outcome expected from it.
    QTest::addColumn<bool>("quit");
    QTest::newRow("No keeps TARNO and the run") << false;
    QTest::newRow("Yes stops the run and quits") << true;
}

void TestMenus::quittingDuringARunAsks()
{
    QFETCH(bool, quit);
    test::ScriptedDialogs dialogs;
    QVERIFY(createProgramObjects());
    QTemporaryDir work;
    fittableDatabase(dialogs, work.path(), QStringLiteral("run.sqlite"));
    Form2->show();
    Form3->show();
    Form3->engineChoice->setCurrentText(TForm3::ENGINE_NATIVE);
    // One treatment and the seven models of a new database make seven fits, which is the tally
    // expected when the run is left to finish.
    for (QListWidget* list : {Form3->treatments, Form3->modsel})
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setCheckState(Qt::Checked);
    // Connected before the click, so that no end of the run can be missed.
    QSignalSpy finished(Form3, &TForm3::runFinished);
    QSignalSpy quitting(qApp, &QCoreApplication::aboutToQuit);
    Form3->Button5->click();
    QVERIFY(Form3->running());
    // Queued before "exit" is clicked, because the question is asked and answered within that
    // click.
    dialogs.confirmAnswers << quit;
    Form2->Button1->click(); // "exit"
    QCOMPARE(dialogs.questions.size(), 1);
    QVERIFY(dialogs.questions.first().startsWith("a fitting run is under way: stop it and quit"));
    QCOMPARE(Form2->isVisible(), !quit);
    QCOMPARE(Form3->running(), !quit);
    if (quit) {
        // The run has already ended and reported it when the click returns; nothing is waited for
        // here.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(Form3->ListBox2->item(Form3->ListBox2->count() - 1)->text(),
                 QStringLiteral(" run stopped by the user "));
    } else {
        // After No the run needs the event loop to go on, and wait provides it for up to a minute.
        QVERIFY(finished.wait(60000));
        QCOMPARE(Form3->progressBar()->text(), QStringLiteral("7 of 7 fits completed"));
    }
    QCOMPARE(dialogs.errors, QStringList{});
    destroyProgramObjects();
}

void TestMenus::anotherDatabaseEmptiesTheFittingWindow()
{
    // After a run on A, opening B shows none of A's lines, log or tally.
    test::ScriptedDialogs dialogs;
    QVERIFY(createProgramObjects());
    QTemporaryDir work;
    fittableDatabase(dialogs, work.path(), QStringLiteral("a.sqlite"));
    Form3->show();
    Form3->engineChoice->setCurrentText(TForm3::ENGINE_NATIVE);
    Form3->startsBox->setValue(0);
    Form3->intervalChoice->setCurrentText(QStringLiteral("none"));
    // One treatment and one model give a single fit, hence "1 of 1" below.
    Form3->treatments->item(0)->setCheckState(Qt::Checked);
    Form3->modsel->item(0)->setCheckState(Qt::Checked);
    QSignalSpy finished(Form3, &TForm3::runFinished);
    Form3->Button5->click();
    // A single fit may be over before the click returns. wait only sees signals that come after it
    // is called, so the ones already counted are looked at first.
    QVERIFY(finished.size() == 1 || finished.wait(60000));
    QCOMPARE(Form3->progressBar()->text(), QStringLiteral("1 of 1 fits completed"));
    dialogs.newFileAnswers << QStringLiteral("b.sqlite");
    // This creates B rather than opening an existing file, so the treatment list must come out
    // empty as well.
    Form2->MenuItem4->trigger();
    QCOMPARE(Form3->ListBox2->count(), 0);
    QCOMPARE(Form3->ListBox3->count(), 0);
    QCOMPARE(Form3->progressBar()->text(), QString());
    QCOMPARE(Form3->treatments->count(), 0);
    QCOMPARE(dialogs.errors, QStringList{});
    destroyProgramObjects();
}

QTEST_MAIN(TestMenus)
#include "test_menus.moc"
