// The fitting run window with a stand-in for the fitting script: selection buttons, the run's
// order and list lines, the files around each fit, failures, and a run that is left or ended.
#include "db/experimentsession.h"
#include "fitfixture.h"
#include "fitting/fitpreparation.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSpinBox>
#include <QSqlError>
#include <QtTest>
#include <cerrno>
#include <csignal>

using namespace tarno;
using test::FitFixture;

namespace {

// Closes the block of lines that a completed fit adds to ListBox3. A failed fit ends with a line
// about its stored results instead, so the expected lists below carry no separator after a
// failure.
const QString SEPARATOR = QString(34, QLatin1Char('='));

QString marker(const QString& model, const QString& id)
{
    return QStringLiteral("\"1\",\"%1\",\"%2\",\"RMSE=1.25\"").arg(model, id);
}

// The empty first cell stands over the row number "1" that opens each data line.
const QString MARKER_HEADER = QStringLiteral("\"\",\"model\",\"trtmnt\",\"opterr\"");

// The stand-in stores nothing the built-in engine could check: the fixture's treatments have no
// observations, and the fitting list says so after the marker.
QString uncheckable(const QString& id, const QString& tMax = QStringLiteral("999"))
{
    // The default of 999 fits the tests that leave Edit6 alone. A test that types its own limit
    // has to pass it here too, as the two by two run does with 30.5.
    return QStringLiteral("the built-in engine could not check this fit: treatment %1 has no "
                          "observations up to t_max = %2")
        .arg(id, tMax);
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestTForm3 : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void listsFilledFromTheDatabase();
    void selectionButtons_data();
    void selectionButtons();
    void nothingCheckedSaysSoAndWritesNothing_data();
    void nothingCheckedSaysSoAndWritesNothing();
    void twoByTwoRunsFourFitsInOrder();
    void failedFitShowsRsLastError();
    void failedRefitKeepsThePreviousResults();
    void wrongRpath();
    void invalidTimeLimitStopsBeforeAnything_data();
    void invalidTimeLimitStopsBeforeAnything();
    void showingAgainRefillsBothLists();
    void exitDuringRunNoKeepsTheRun_data();
    void exitDuringRunNoKeepsTheRun();
    void exitDuringRunYesStopsIt_data();
    void exitDuringRunYesStopsIt();
    void nativeRefusalIsListed();
    void closingDuringRunEndsR();
    void anotherDatabaseMidRunStopsTheRun();
    void fitCutOffByAKilledProgramIsUndoneWhenShown();
    void longTreatmentNamesStayApart();
    void engineDefaultFollowsR_data();
    void engineDefaultFollowsR();
    void nativeEngineFitsWithoutR();
    void engineOptionsReachTheStoredFit_data();
    void engineOptionsReachTheStoredFit();
    void closingANativeRunAsks_data();
    void closingANativeRunAsks();
    void timeLimitPerTreatment_data();
    void timeLimitPerTreatment();
    void ownTimeLimitsReachR();
    void anotherDatabaseEmptiesTheWindow();
    void refitChecksTheTreatmentAndItsModels();

private:
    /// Leaves the window as `how` says: "exit" clicks the button, "title bar" closes it.
    void leave(const QString& how);
    /// Two treatments of the built-in engine's series, ids 4 and 5, stored maximum times given.
    void addNativeTreatments(double dauer4, double dauer5);
    // Collects the messages, errors and questions of the window and answers questions from
    // confirmAnswers. An answer has to be queued before the action that asks.
    test::ScriptedDialogs* m_dialogs = nullptr;
    // Owns the window, its folder and its database for one test or data row; set in init() and
    // deleted in cleanup().
    FitFixture* f = nullptr;
};

void TestTForm3::init()
{
    // Created before the fixture and deleted after it, so dialogs raised while the window is set
    // up or torn down are still collected.
    m_dialogs = new test::ScriptedDialogs;
    f = new FitFixture;
    // Set before any run can start, so that no test calls the actual fitting script.
    f->form->scripts.fittingScript = test::standInScript();
    // The treatments go in before show(), because showing the window is what fills its lists. A
    // treatment added later needs a hide() and show() to appear. These three have no observations,
    // which is why their fits are listed as uncheckable.
    f->addTreatment(1, QStringLiteral("soil A + straw"), QStringLiteral("A"));
    f->addTreatment(2, QStringLiteral("soil B + straw"), QStringLiteral("B"));
    f->addTreatment(3, QStringLiteral("soil C + straw"), QStringLiteral("C"));
    f->form->show();
}

void TestTForm3::cleanup()
{
    // The window goes first, so an error it reports while being destroyed is still in the list
    // checked next. That check makes any unexpected error fail the test; a test that provokes one
    // has to clear m_dialogs->errors itself.
    delete f;
    f = nullptr;
    QVERIFY2(m_dialogs->errors.isEmpty(), qPrintable(m_dialogs->errors.join(QLatin1Char('\n'))));
    delete m_dialogs;
}

void TestTForm3::leave(const QString& how)
{
    // Only the exact text "exit" clicks the button; any other value closes the window. Both ways
    // have to lead to the same question during a run, and the data rows run each of them.
    if (how == QLatin1String("exit"))
        QTest::mouseClick(f->form->exit, Qt::LeftButton);
    else
        f->form->close(); // what the title bar's close button sends
}

void TestTForm3::addNativeTreatments(double dauer4, double dauer5)
{
    // With withoutR set, the window offers the built-in engine alone. The caller has to set
    // withoutR back to false once its run no longer needs it.
    mainValues().withoutR = true;
    mainValues().rpath.clear();
    const QList<double> times = {0, 1, 2, 4, 7, 14, 21, 28};
    const QList<double> values = {0, 6.1, 10.9, 17.2, 23.0, 30.4, 34.1, 36.5};
    // The 1 after the values is the substrate's id. The built-in engine refuses a treatment whose
    // substrate it cannot find, as nativeRefusalIsListed() shows with -1.
    f->addTreatment(4, QStringLiteral("soil D + straw"), QStringLiteral("D"), times, values, 1,
                    dauer4);
    f->addTreatment(5, QStringLiteral("soil E + straw"), QStringLiteral("E"), times, values, 1,
                    dauer5);
    // Showing again refills the treatment list and the engine box; without it neither the two new
    // treatments nor the change to withoutR would reach the window.
    f->form->hide();
    f->form->show();
    // No further starts and no intervals leave just the basic fit. The defaults, 16 further starts
    // and profile intervals, would make each run longer without adding to what the callers test.
    f->form->startsBox->setValue(0);
    f->form->intervalChoice->setCurrentText(QStringLiteral("none"));
}

void TestTForm3::listsFilledFromTheDatabase()
{
    TForm3& w = *f->form;
    // Shown once: both lists filled from the database, ids attached, nothing checked.
    QCOMPARE(FitFixture::lines(w.modsel),
             QStringList({"CCB", "CTOOL", "ICBM", "ROTHC", "YASSO", "CENTURY", "CNP"}));
    // The id is not the row number plus one: the seventh model carries id 8. Code that needs a
    // model's id therefore has to read the item's user data and not count rows.
    QCOMPARE(w.modsel->item(6)->data(Qt::UserRole).toInt(), 8);
    QCOMPARE(FitFixture::lines(w.treatments),
             QStringList({"soil A + straw", "soil B + straw", "soil C + straw"}));
    // Here row and id do run together, row 2 for id 3, but only until a treatment is deleted;
    // showingAgainRefillsBothLists() covers that case.
    QCOMPARE(w.treatments->item(2)->data(Qt::UserRole).toInt(), 3);
    QVERIFY(!FitFixture::checks(w.treatments).contains(true));
}

void TestTForm3::selectionButtons_data()
{
    // Each row names a button by its object name, says which list it belongs to and gives that
    // list's marks after the click.
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("onModels");
    QTest::addColumn<QList<bool>>("expected");
    // Before each click the first and third items of both lists are checked.
    QTest::newRow("treatments all") << "Button6" << false << QList<bool>{true, true, true};
    QTest::newRow("treatments non") << "Button7" << false << QList<bool>{false, false, false};
    // Inverting turns checked, unchecked, checked into unchecked, checked, unchecked. An "all" or
    // "none" button wired here by mistake would give a different result, because the start is
    // mixed.
    QTest::newRow("treatments invert") << "Button8" << false << QList<bool>{false, true, false};
    QTest::newRow("models all") << "Button9" << true
                                << QList<bool>{true, true, true, true, true, true, true};
    QTest::newRow("models non") << "Button10" << true
                                << QList<bool>{false, false, false, false, false, false, false};
    // The models start with CCB and ICBM checked, rows 0 and 2, so inverting clears those two and
    // checks the other five.
    QTest::newRow("models invert")
        << "Button11" << true << QList<bool>{false, true, false, true, true, true, true};
}

void TestTForm3::selectionButtons()
{
    QFETCH(QString, button);
    QFETCH(bool, onModels);
    QFETCH(QList<bool>, expected);
    FitFixture::check(f->form->treatments, {"soil A + straw", "soil C + straw"});
    FitFixture::check(f->form->modsel, {"CCB", "ICBM"});
    // The button is looked up by its object name at run time, so a renamed button shows up as a
    // null pointer here and not as a compile error.
    auto* key = f->form->findChild<QPushButton*>(button);
    QVERIFY(key);
    // Page 0 holds the models and page 1 the treatments. The page is turned first so that the
    // click falls on a visible button.
    f->form->TabControl1->setCurrentIndex(onModels ? 0 : 1);
    QTest::mouseClick(key, Qt::LeftButton);
    QListWidget* changed = onModels ? f->form->modsel : f->form->treatments;
    QListWidget* other = onModels ? f->form->treatments : f->form->modsel;
    QCOMPARE(FitFixture::checks(changed), expected);
    // The other list has to keep its two marks: a button acts on its own list only.
    QCOMPARE(FitFixture::checks(other).count(true), 2);
}

void TestTForm3::nothingCheckedSaysSoAndWritesNothing_data()
{
    // The texts are the beginnings of the messages, since the test compares with startsWith().
    QTest::addColumn<QStringList>("treatments");
    QTest::addColumn<QStringList>("models");
    QTest::addColumn<QString>("message");
    QTest::newRow("no treatment") << QStringList{} << QStringList{"CCB"}
                                  << "no treatment is checked";
    QTest::newRow("no model") << QStringList{"soil A + straw", "soil C + straw"} << QStringList{}
                              << "no model is checked";
    QTest::newRow("neither") << QStringList{} << QStringList{}
                             << "no model and no treatment is checked";
}

void TestTForm3::nothingCheckedSaysSoAndWritesNothing()
{
    QFETCH(QStringList, treatments);
    QFETCH(QStringList, models);
    QFETCH(QString, message);
    FitFixture::check(f->form->treatments, treatments);
    FitFixture::check(f->form->modsel, models);
    // A line from before the click shows whether the lists are left alone: a start that cleared
    // them before checking the selection would lose it.
    f->form->ListBox2->addItem(QStringLiteral("earlier run"));
    QTest::mouseClick(f->form->Button5, Qt::LeftButton);
    QCOMPARE(m_dialogs->messages.size(), 1);
    QVERIFY2(m_dialogs->messages.first().startsWith(message),
             qPrintable(m_dialogs->messages.first()));
    QVERIFY(!f->form->running());
    QCOMPARE(FitFixture::lines(f->form->ListBox2), QStringList({"earlier run"}));
    // Neither the script nor the model library may be written to the folder before the selection
    // has been accepted.
    QVERIFY(!QFileInfo::exists(f->folder + "c_inkub_opt15.R"));
    QVERIFY(!QFileInfo::exists(f->folder + "ensmodlib_4.r"));
    // The marks survive the refusal, so the user only adds what is missing: two treatments stay
    // checked in the "no model" row and none in the others.
    QCOMPARE(FitFixture::checks(f->form->treatments).count(true), treatments.size());
    QVERIFY(f->calls().isEmpty());
    // Preparing a fit puts rows into cink_varprm, so an empty table shows that no pair was
    // prepared.
    QCOMPARE(test::scalar("select count(*) from cink_varprm").toInt(), 0);
}

void TestTForm3::twoByTwoRunsFourFitsInOrder()
{
    // A marker left by another program's run, and no `out` folder yet: the run's own marker
    // does not exist before the fit, and `out` is made.
    test::writeFile(f->folder + "optresult.csv", "stale");
    test::writeFile(f->folder + "standin_inspect", "");
    // Marks a treatment that is not part of the run as the current one. The run has to take that
    // mark away, or a script looking for state -1 would find two treatments.
    test::exec(QStringLiteral("update master_treatments set state = -1 where id = 3"));
    FitFixture::check(f->form->treatments, {"soil A + straw", "soil B + straw"});
    FitFixture::check(f->form->modsel, {"CCB", "ICBM"});
    // The blanks around the number have to be accepted and dropped: the calls below are expected
    // to carry "30.5".
    f->form->Edit6->setText(QStringLiteral(" 30.5 "));

    // The values are gathered while the run goes on and compared after it, because a failing
    // QCOMPARE inside a lambda leaves only the lambda and not the test.
    QList<bool> connectedWhileR;
    QList<bool> controlsEnabled;
    connect(f->form.get(), &TForm3::fitStarted, this, [&] {
        connectedWhileR << DataModule1->connected();
        // Joined with "or", so one control left enabled is enough to record true. The false
        // expected below therefore means that all four were disabled.
        controlsEnabled << (f->form->Button5->isEnabled() || f->form->treatments->isEnabled() ||
                            f->form->Button9->isEnabled() || f->form->Edit6->isEnabled());
        QCOMPARE(f->form->progressLabel()->text().isEmpty(), false);
    });
    QVERIFY(f->run());

    const QList<QStringList> calls = f->calls();
    QCOMPARE(calls.size(), 4);
    // Treatments form the outer loop and models the inner one: both models of treatment 1 are
    // fitted before treatment 2 begins.
    const QList<QPair<QString, QString>> order = {
        {"CCB", "1"}, {"ICBM", "1"}, {"CCB", "2"}, {"ICBM", "2"}};
    for (int i = 0; i < 4; ++i) {
        const QStringList& c = calls.at(i);
        // The first six fields are the script's arguments in their order, with the database path,
        // the model, the treatment id and the time limit from the third on. The limit at index 5
        // is read again in ownTimeLimitsReachR().
        QCOMPARE(c.mid(0, 6), QStringList({"5", f->folder, f->databasePath, order.at(i).first,
                                           order.at(i).second, "30.5"}));
        // Prepared before R started: `out` there, no marker, the library written, this
        // treatment the only current one, the pair's two template rows.
        QCOMPARE(c.mid(6), QStringList({"out=TRUE", "marker=FALSE", "library=TRUE",
                                        "current=" + order.at(i).second, "rows=2"}));
    }
    // The program has closed its database connection by the time each fit is announced and leaves
    // the file to R. It has to be connected again once the run is over, which the check after the
    // next one makes sure of.
    QCOMPARE(connectedWhileR, QList<bool>({false, false, false, false}));
    QCOMPARE(controlsEnabled, QList<bool>({false, false, false, false}));
    QVERIFY(DataModule1->connected());
    QVERIFY(f->form->Button5->isEnabled() && f->form->treatments->isEnabled());

    // A treatment is announced once, ahead of its models, and not again for each model. The blanks
    // at the ends of the lines are part of the texts.
    QCOMPARE(
        FitFixture::lines(f->form->ListBox2),
        QStringList({QStringLiteral("folder: ") + f->folder, "soil A + straw will be processed ",
                     "model: CCB", "model: ICBM", "soil B + straw will be processed ", "model: CCB",
                     "model: ICBM", " job finished "}));
    QStringList expected3;
    for (const auto& [model, id] : order)
        expected3 << MARKER_HEADER << marker(model, id) << uncheckable(id, "30.5") << SEPARATOR;
    QCOMPARE(FitFixture::lines(f->form->ListBox3), expected3);
    // Four fits of four lines each make 16 lines, so the last one is row 15. It has to be the
    // current row, which keeps the newest result in view during a long run.
    QCOMPARE(f->form->ListBox3->currentRow(), 15);
    QCOMPARE(f->form->progressBar()->value(), f->form->progressBar()->maximum());
    QCOMPARE(f->form->progressBar()->text(), QStringLiteral("4 of 4 fits completed"));

    // The model marks stay; the treatments are taken and unchecked.
    QCOMPARE(FitFixture::checks(f->form->modsel).count(true), 2);
    QVERIFY(!FitFixture::checks(f->form->treatments).contains(true));
    // Only treatment 2, the last one fitted, is still current. Treatment 3, marked by hand before
    // the run, has lost its mark, and the next check finds it back at 0 together with treatment 1.
    QCOMPARE(
        test::scalar("select group_concat(id) from master_treatments where state = -1").toString(),
        QStringLiteral("2"));
    QCOMPARE(test::scalar("select count(*) from master_treatments where state = 0").toInt(), 2);
    QCOMPARE(test::scalar("select count(*) from cink_varprm").toInt(), 8);
    // The prepared rows take tmax from the treatment's stored maximum time and not from the 30.5
    // typed in the window, which reaches the script as an argument only. The error stays null
    // until a fit stores one.
    QCOMPARE(
        test::scalar("select count(*) from cink_varprm v join master_treatments t on t.id = v.id "
                     "where v.tmax = t.dauer and v.error is null")
            .toInt(),
        8);
    QVERIFY(QFileInfo(f->folder + "out").isDir());
    // The run's own command file and marker went with each child.
    QCOMPARE(QDir(f->folder).entryList({"tmp_modcall*", "optresult_*"}, QDir::Files),
             QStringList());
}

void TestTForm3::failedFitShowsRsLastError()
{
    FitFixture::check(f->form->treatments, {"soil B + straw"});
    FitFixture::check(f->form->modsel, {"CCB", "CTOOL", "ICBM"});
    QList<bool> connectedAfter;
    // Records whether the database is open at the end of each fit. Taking back a failed fit's rows
    // needs the connection, so it has to be open again by then and not only when the whole run
    // ends.
    connect(f->form.get(), &TForm3::fitFinished, this,
            [&] { connectedAfter << DataModule1->connected(); });
    QVERIFY(f->run());
    // The failed pair gives four lines without a marker or separator. Its third line carries the
    // exit code and R's own last error, which is what helps the user to find the cause.
    QCOMPARE(FitFixture::lines(f->form->ListBox3),
             QStringList({MARKER_HEADER, marker("CCB", "2"), uncheckable("2"), SEPARATOR,
                          " please check your data ! ", " R script produced an error ",
                          "R ended without completing the fit (exit code 1): Error: no "
                          "convergence in the stand-in",
                          " nothing was stored for this pair ", MARKER_HEADER, marker("ICBM", "2"),
                          uncheckable("2"), SEPARATOR}));
    // The failed fit's prepared rows were taken away again, which needed the connection.
    QCOMPARE(connectedAfter, QList<bool>({true, true, true}));
    // Without the clean-up the template rows would stay behind and could pass for a fit of this
    // pair.
    QCOMPARE(test::scalar("select count(*) from cink_varprm where model = 'CTOOL'").toInt(), 0);
    QCOMPARE(f->calls().size(), 3);
}

void TestTForm3::failedRefitKeepsThePreviousResults()
{
    FitFixture::check(f->form->treatments, {"soil A + straw"});
    FitFixture::check(f->form->modsel, {"CNP"});
    test::writeFile(f->folder + "standin_mode", "store");
    QVERIFY(f->run());
    const QStringList before = test::queryRows("select * from cink_varprm where id = 1");
    // Makes sure there is something to lose: comparing two empty results at the end would prove
    // nothing.
    QCOMPARE(before.size(), 3);

    test::writeFile(f->folder + "standin_mode", "die:series");
    // The run unchecks each treatment as it takes it, so soil A has to be checked again for the
    // second run. CNP is still checked, because model marks stay.
    FitFixture::check(f->form->treatments, {"soil A + straw"});
    QVERIFY(f->run());
    // Only the second run's lines are listed, so a new run starts with an empty list. The last
    // line differs from that of a first fit: the pair had results before, and they were kept.
    QCOMPARE(FitFixture::lines(f->form->ListBox3),
             QStringList({" please check your data ! ", " R script produced an error ",
                          "R ended without completing the fit (signal 9)",
                          " previous results of this pair were kept "}));
    QCOMPARE(f->form->ListBox3->currentRow(), 3);
    QCOMPARE(test::queryRows("select * from cink_varprm where id = 1"), before);
}

void TestTForm3::wrongRpath()
{
    // A folder that does not exist. The program looks for bin/Rscript below it and cannot start
    // the child at all, which is a different road from a script that starts and fails.
    mainValues().rpath = f->dir.filePath(QStringLiteral("no R here"));
    FitFixture::check(f->form->treatments, {"soil A + straw"});
    FitFixture::check(f->form->modsel, {"ICBM"});
    QVERIFY(f->run());
    const QStringList lines = FitFixture::lines(f->form->ListBox3);
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.mid(0, 2),
             QStringList({" please check your data ! ", " R script produced an error "}));
    // Only the beginning and the path are compared, as the rest of the reason may depend on the
    // system.
    QVERIFY2(lines.at(2).startsWith(QStringLiteral("R could not be started: ")) &&
                 lines.at(2).contains(QStringLiteral("no R here/bin/Rscript")),
             qPrintable(lines.at(2)));
    QCOMPARE(lines.at(3), QStringLiteral(" nothing was stored for this pair "));
    // A fit that could not start is a failed fit, not a broken run: the run still goes on to its
    // normal last line.
    QCOMPARE(FitFixture::lines(f->form->ListBox2).last(), QStringLiteral(" job finished "));
}

void TestTForm3::invalidTimeLimitStopsBeforeAnything_data()
{
    QTest::addColumn<QString>("text");
    // Blanks around a number are accepted, but blanks alone leave nothing to convert.
    QTest::newRow("empty") << "  ";
    QTest::newRow("letters") << "abc";
    QTest::newRow("two points") << "1.2.3";
    QTest::newRow("negative") << "-5";
    QTest::newRow("exponent") << "1e3";
    QTest::newRow("decimal comma") << "12,5";
}

void TestTForm3::invalidTimeLimitStopsBeforeAnything()
{
    QFETCH(QString, text);
    FitFixture::check(f->form->treatments, {"soil A + straw"});
    FitFixture::check(f->form->modsel, {"ICBM"});
    // As in the test of the empty selection, this line has to survive, which shows that the limit
    // is checked before the lists are cleared.
    f->form->ListBox2->addItem(QStringLiteral("earlier run"));
    f->form->Edit6->setText(text);
    QTest::mouseClick(f->form->Button5, Qt::LeftButton);
    QCOMPARE(m_dialogs->messages.size(), 1);
    QVERIFY(m_dialogs->messages.first().contains(QStringLiteral("max. ink. time")));
    QCOMPARE(FitFixture::lines(f->form->ListBox2), QStringList({"earlier run"}));
    QVERIFY(!f->form->running());
    QVERIFY(!QFileInfo::exists(f->folder + "c_inkub_opt15.R"));
    // The treatment is still checked, so the user can correct the limit and start again without a
    // new selection.
    QCOMPARE(FitFixture::checks(f->form->treatments).first(), true);
}

void TestTForm3::showingAgainRefillsBothLists()
{
    FitFixture::check(f->form->treatments, {"soil A + straw"});
    FitFixture::check(f->form->modsel, {"ICBM", "CNP"});
    // With no run under way, leaving asks nothing and just hides the window; the same object is
    // shown again below.
    QTest::mouseClick(f->form->exit, Qt::LeftButton);
    QVERIFY(!f->form->isVisible());
    // One treatment goes and another comes, so the list keeps its length of three while its
    // contents change. A check of the count alone would miss a list that was not refilled.
    test::exec(QStringLiteral("delete from master_treatments where id = 2"));
    f->addTreatment(7, QStringLiteral("soil G"), QStringLiteral("G"));
    f->form->show();
    QCOMPARE(FitFixture::lines(f->form->treatments),
             QStringList({"soil A + straw", "soil C + straw", "soil G"}));
    // Row 2 now belongs to id 7. Ids taken from the row number would fit the wrong treatment.
    QCOMPARE(f->form->treatments->item(2)->data(Qt::UserRole).toInt(), 7);
    // Still seven models and not 14: the list is emptied before it is filled again.
    QCOMPARE(f->form->modsel->count(), 7);
    QVERIFY(!FitFixture::checks(f->form->treatments).contains(true));
    QVERIFY(!FitFixture::checks(f->form->modsel).contains(true));
}

void TestTForm3::exitDuringRunNoKeepsTheRun_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("exit") << "exit";
    QTest::newRow("title bar") << "title bar";
}

void TestTForm3::exitDuringRunNoKeepsTheRun()
{
    QFETCH(QString, how);
    FitFixture::check(f->form->treatments, {"soil A + straw", "soil C + straw"});
    FitFixture::check(f->form->modsel, {"ICBM"});
    // Set up before the click, so that the signal cannot be missed however soon the run ends.
    QSignalSpy finished(f->form.get(), &TForm3::runFinished);
    QTest::mouseClick(f->form->Button5, Qt::LeftButton);
    QVERIFY(f->form->running());
    // A second start while R runs changes nothing.
    f->form->Button5Click();
    // Three lines are the folder, the treatment and the first model. A second start would have
    // cleared or lengthened the list.
    QCOMPARE(FitFixture::lines(f->form->ListBox2).size(), 3);
    // Leaving asks; No keeps the window and the run.
    m_dialogs->confirmAnswers << false;
    // The question is asked and answered inside this call, which is why the answer is queued
    // first.
    leave(how);
    QCOMPARE(m_dialogs->questions.size(), 1);
    QVERIFY(m_dialogs->questions.first().startsWith("a fitting run is under way: stop it?"));
    QVERIFY(f->form->isVisible());
    QVERIFY(f->form->running());
    // Soil A lost its mark when its fit began, and soil C still has its own because it is waiting
    // its turn. The question changes neither.
    QCOMPARE(FitFixture::checks(f->form->treatments), QList<bool>({false, false, true}));
    QVERIFY(finished.wait(60000));
    // One call for each treatment: the second start added none, and answering No did not repeat or
    // skip a fit.
    QCOMPARE(f->calls().size(), 2);
    QCOMPARE(FitFixture::lines(f->form->ListBox3),
             QStringList({MARKER_HEADER, marker("ICBM", "1"), uncheckable("1"), SEPARATOR,
                          MARKER_HEADER, marker("ICBM", "3"), uncheckable("3"), SEPARATOR}));
}

void TestTForm3::exitDuringRunYesStopsIt_data()
{
    // Qt Test finds data by the test's name plus _data, so this test needs a function of its own
    // to share the rows.
    exitDuringRunNoKeepsTheRun_data();
}

void TestTForm3::exitDuringRunYesStopsIt()
{
    QFETCH(QString, how);
    // Stands for an earlier fit of the pair that is about to be interrupted. Preparing the new fit
    // replaces it, and stopping has to bring it back.
    test::exec("insert into cink_varprm (ID, model, pname, MINIMUM, MAXIMUM, PVAL, tmax, error) "
               "values (1, 'ROTHC', 'fh', 0.25, 0.98, 0.61, 42, 0.02)");
    const QStringList before = test::queryRows("select * from cink_varprm");
    FitFixture::check(f->form->treatments, {"soil A + straw"});
    FitFixture::check(f->form->modsel, {"ROTHC", "YASSO"});
    QSignalSpy finished(f->form.get(), &TForm3::runFinished);
    QTest::mouseClick(f->form->Button5, Qt::LeftButton);
    const QString pidFile = f->folder + "pid.txt";
    QTRY_VERIFY_WITH_TIMEOUT(fileBytes(pidFile).trimmed().size() > 0, 30000);
    const pid_t pid = fileBytes(pidFile).trimmed().toInt();

    m_dialogs->confirmAnswers << true;
    leave(how);
    QVERIFY(!f->form->isVisible());
    QVERIFY(!f->form->running());
    // The signal has already come when leave() returns: stopping is finished before the window is
    // gone, and nothing is left to arrive later.
    QCOMPARE(finished.size(), 1);
    // R is ended, the next fit never starts, and the pair has its earlier rows again.
    QTRY_COMPARE(::kill(pid, 0), -1);
    // Only ROTHC was started. YASSO was still waiting and has to be dropped with the run.
    QCOMPARE(f->calls().size(), 1);
    QCOMPARE(test::queryRows("select * from cink_varprm"), before);
    QCOMPARE(FitFixture::lines(f->form->ListBox2).last(),
             QStringLiteral(" run stopped by the user "));
    // The fit that was cut off counts as not run, together with the one that never began, which
    // gives 2. It is not reported as a failure.
    QCOMPARE(f->form->progressBar()->text(), QStringLiteral("0 of 2 fits completed, 2 not run"));
    QVERIFY(f->form->Button5->isEnabled());
}

void TestTForm3::nativeRefusalIsListed()
{
    // Saved with " - new substrate -": substrate id -1, which no substrate has.
    mainValues().withoutR = true;
    const QList<double> times = {0, 1, 2, 4, 7, 14, 21, 28};
    const QList<double> values = {0, 6.1, 10.9, 17.2, 23.0, 30.4, 34.1, 36.5};
    // The last argument is the substrate id that does not exist. The treatment does have
    // observations, so the substrate is the only reason for the refusal.
    f->addTreatment(4, QStringLiteral("soil D + nothing"), QStringLiteral("D"), times, values, -1);
    f->addTreatment(5, QStringLiteral("soil E + straw"), QStringLiteral("E"), times, values);
    f->form->hide();
    f->form->show();
    // The path to R is not cleared in this test: withoutR alone is enough to take R out of the
    // box.
    QCOMPARE(f->form->engineChoice->count(), 1); // no R to choose without R
    QCOMPARE(f->form->engineChoice->currentText(), TForm3::ENGINE_NATIVE);
    FitFixture::check(f->form->treatments, {"soil D + nothing", "soil E + straw"});
    FitFixture::check(f->form->modsel, {"ICBM"});
    QVERIFY(f->run());
    mainValues().withoutR = false;
    const QStringList report = FitFixture::lines(f->form->ListBox3);
    // Searched for and not compared as a whole, because the list also holds the lines of the fit
    // that succeeds, with an error value that is computed.
    QVERIFY2(report.contains(
                 " did not complete: treatment 4 was not found together with its substrate "),
             qPrintable(report.join('\n')));
    const qsizetype refusal =
        report.indexOf(" did not complete: treatment 4 was not found together with its substrate ");
    // The refusal is followed at once by the note on stored results, as for a failed R script;
    // this pair had none from before.
    QCOMPARE(report.value(refusal + 1), QStringLiteral(" nothing was stored for this pair "));
    // A refused fit is counted apart from the completed ones, and the run still reached soil E.
    QCOMPARE(f->form->progressBar()->text(),
             QStringLiteral("1 of 2 fits completed, 1 did not complete"));
    // With R back, the box offers it again.
    f->form->hide();
    f->form->show();
    QCOMPARE(f->form->engineChoice->count(), 2);
}

void TestTForm3::closingDuringRunEndsR()
{
    // The results of an earlier fit of the pair.
    test::exec("insert into cink_varprm (ID, model, pname, MINIMUM, MAXIMUM, PVAL, tmax, error) "
               "values (1, 'ROTHC', 'fh', 0.25, 0.98, 0.61, 42, 0.02)");
    const QStringList before = test::queryRows("select * from cink_varprm");
    FitFixture::check(f->form->treatments, {"soil A + straw"});
    FitFixture::check(f->form->modsel, {"ROTHC", "YASSO"});
    QTest::mouseClick(f->form->Button5, Qt::LeftButton);
    const QString pidFile = f->folder + "pid.txt";
    QTRY_VERIFY_WITH_TIMEOUT(fileBytes(pidFile).trimmed().size() > 0, 30000);
    const pid_t pid = fileBytes(pidFile).trimmed().toInt();
    // Signal 0 sends nothing and only asks whether the process exists. Seeing it alive here gives
    // the opposite answer below its meaning.
    QCOMPARE(::kill(pid, 0), 0);

    // What closing TARNO does: the program objects are destroyed, the window first.
    f->form.reset();
    // Checked once and without waiting, unlike after a stop by the user: the destructor may not
    // return before the child has ended, since nobody would look after it later.
    QCOMPARE(::kill(pid, 0), -1);
    // "No such process", which rules out the other reason for -1, a process that exists but may
    // not be signalled.
    QCOMPARE(errno, ESRCH);
    QCOMPARE(f->calls().size(), 1);
    QCOMPARE(QDir(f->folder).entryList({"optresult*"}, QDir::Files), QStringList());
    // R works on the same database file, so ending it part way must not leave the file damaged.
    QCOMPARE(test::scalar("pragma integrity_check").toString(), QStringLiteral("ok"));
    // Treatment 1 stays the current one; only the pair's rows are put back.
    QCOMPARE(test::scalar("select id from master_treatments where state = -1").toInt(), 1);
    // The pair's earlier results are back, not the rows prepared for the fit that was cut off.
    QCOMPARE(test::queryRows("select * from cink_varprm"), before);
}

void TestTForm3::fitCutOffByAKilledProgramIsUndoneWhenShown()
{
    // Earlier results of one pair, which the preparation below replaces with template rows.
    test::exec("insert into cink_varprm (ID, model, pname, PVAL, error) values "
               "(2, 'ICBM', 'k10', 0.04, 0.001)");
    const QStringList before = test::queryRows("select * from cink_varprm");
    // Prepared and handed to R; then the program was killed and nothing put the rows back.
    FitPreparation(*DataModule1).prepare(2, "ICBM");
    // The FitPreparation object is already gone here and the prepared rows are still in place: its
    // destruction undoes nothing, just as with a program that was killed.
    QVERIFY(test::queryRows("select * from cink_varprm") != before);
    // The next program opens the database as every road does, and shows the window.
    ExperimentSession::open(*DataModule1, DataModule1->databaseFile());
    f->form->hide();
    f->form->show();
    QCOMPARE(test::queryRows("select * from cink_varprm"), before);
    // The kept copy has to go once it is put back. Otherwise a later showing could restore it over
    // newer results.
    QVERIFY(!FitPreparation(*DataModule1).isKept(2, "ICBM"));
}

void TestTForm3::longTreatmentNamesStayApart()
{
    const QString tail = QStringLiteral(" incubated at 20 °C with wheat straw of the 2024 harvest");
    // The two names differ in a single character near the front and share a long tail, so a label
    // cut short in the wrong place would make them look alike.
    f->addTreatment(4, "Hal wheat straw 1" + tail, "H1");
    f->addTreatment(5, "Hal wheat straw 3" + tail, "H3");
    f->form->hide();
    f->form->show();
    f->form->TabControl1->setCurrentIndex(1);
    // Item positions mean something only after the page has been laid out, so the page is turned
    // and the window exposed before anything is measured.
    QVERIFY(QTest::qWaitForWindowExposed(f->form.get()));
    QListWidget* list = f->form->treatments;
    QCOMPARE(list->count(), 5);
    for (int i = 0; i < list->count(); ++i) {
        // The whole name is there to read, and no label runs into the next one.
        QCOMPARE(list->item(i)->toolTip(), list->item(i)->text());
        const QRect rect = list->visualItemRect(list->item(i));
        QVERIFY(rect.width() <= list->gridSize().width());
        // Starting at i + 1 compares each pair once: 10 pairs for the five items.
        for (int j = i + 1; j < list->count(); ++j)
            QVERIFY2(!rect.intersects(list->visualItemRect(list->item(j))),
                     qPrintable(QStringLiteral("items %1 and %2 overlap").arg(i).arg(j)));
    }
    // Guards the test itself: with a name that fits into its cell, the overlap checks above would
    // pass without showing anything.
    QVERIFY(list->fontMetrics().horizontalAdvance(list->item(3)->text()) >
            list->gridSize().width());
}

void TestTForm3::anotherDatabaseMidRunStopsTheRun()
{
    FitFixture::check(f->form->treatments, {"soil A + straw"});
    FitFixture::check(f->form->modsel, {"ICBM", "YASSO"});
    // The run is expected to end by itself here, so its end is waited for and not forced by a
    // question.
    QSignalSpy finished(f->form.get(), &TForm3::runFinished);
    QTest::mouseClick(f->form->Button5, Qt::LeftButton);
    // What opening a database in the main window does while R runs.
    const QString other = test::makeDatabase(f->dir.filePath("other.sqlite"));
    DataModule1->close();
    DataModule1->setDatabaseFile(other);
    QVERIFY(finished.wait(60000));
    // The change is noticed when the fit comes back and is reported as an error, not passed over.
    // The list is then cleared, or cleanup() would fail the test.
    QCOMPARE(m_dialogs->errors.size(), 1);
    QVERIFY(m_dialogs->errors.first().contains("another experiment database"));
    m_dialogs->errors.clear();
    // YASSO was never started: its rows would have gone into the wrong database.
    QCOMPARE(f->calls().size(), 1);
    QCOMPARE(FitFixture::lines(f->form->ListBox3).size(), 3);
    QVERIFY(f->form->Button5->isEnabled());
    // The other database was not prepared for a fit.
    QCOMPARE(test::scalar("select count(*) from cink_varprm").toInt(), 0);
}

void TestTForm3::engineDefaultFollowsR_data()
{
    QTest::addColumn<bool>("withoutR");
    QTest::addColumn<bool>("rFound");
    QTest::addColumn<QString>("expected");
    // Three situations and two defaults. The last two rows both lead to the built-in engine, but
    // only "continue without R" also takes R out of the box, so only there is a change of choice
    // left out.
    QTest::newRow("R found") << false << true << TForm3::ENGINE_R;
    QTest::newRow("R not found") << false << false << TForm3::ENGINE_NATIVE;
    QTest::newRow("continue without R") << true << false << TForm3::ENGINE_NATIVE;
}

void TestTForm3::engineDefaultFollowsR()
{
    QFETCH(bool, withoutR);
    QFETCH(bool, rFound);
    QFETCH(QString, expected);
    mainValues().withoutR = withoutR;
    if (!rFound)
        mainValues().rpath.clear();
    f->form->hide();
    f->form->show();
    QCOMPARE(f->form->engineChoice->currentText(), expected);

    // The user's choice outlives showings while R can be chosen, whether R is found or not...
    if (!withoutR) {
        // Picks the engine that is not the default of this row, so that a box merely keeping its
        // default would not pass.
        const QString other =
            expected == TForm3::ENGINE_R ? TForm3::ENGINE_NATIVE : TForm3::ENGINE_R;
        f->form->engineChoice->setCurrentText(other);
        // Setting the text from code does not emit activated(), which Qt keeps for choices made by
        // the user. It is emitted by hand so that the window takes this as the user's own choice.
        emit f->form->engineChoice->activated(f->form->engineChoice->currentIndex());
        mainValues().rpath = rFound ? QString() : test::rHome();
        f->form->hide();
        f->form->show();
        QCOMPARE(f->form->engineChoice->currentText(), other);
    }
    // ...and after "continue without R" the built-in engine is the only one offered.
    mainValues().withoutR = true;
    // The box is filled when the window is shown, so the new setting has no effect until then.
    f->form->hide();
    f->form->show();
    QCOMPARE(f->form->engineChoice->count(), 1);
    QCOMPARE(f->form->engineChoice->currentText(), TForm3::ENGINE_NATIVE);
    mainValues().withoutR = false;
}

void TestTForm3::nativeEngineFitsWithoutR()
{
    mainValues().withoutR = true;
    mainValues().rpath.clear();
    const QList<double> times = {0, 1, 2, 4, 7, 14, 21, 28};
    const QList<double> values = {0, 6.1, 10.9, 17.2, 23.0, 30.4, 34.1, 36.5};
    f->addTreatment(4, QStringLiteral("soil D + straw"), QStringLiteral("D"), times, values);
    f->form->hide();
    f->form->show();
    QCOMPARE(f->form->engineChoice->currentText(), TForm3::ENGINE_NATIVE);
    FitFixture::check(f->form->treatments, {"soil D + straw"});
    FitFixture::check(f->form->modsel, {"CCB", "ICBM"});
    QVERIFY(f->run());
    mainValues().withoutR = false;

    // No R was run: the stand-in records every call it gets.
    QVERIFY(f->calls().isEmpty());
    QStringList expected;
    for (const QString model : {"CCB", "ICBM"}) {
        const double rmse = test::scalar(QStringLiteral("select RMSE from master_res_stat where "
                                                        "id = 4 and model = '%1'")
                                             .arg(model))
                                .toDouble();
        // A wide range on purpose: it rules out a missing value, which would read as 0, and a fit
        // that misses the curve, without tying the test to exact numbers.
        QVERIFY(rmse > 0 && rmse < 5);
        // Three lines for each fit and not four: the line about the check by the built-in engine
        // belongs to R fits. The error is written with up to 15 significant digits, and the
        // expected text is built from the stored value in the same form.
        expected << MARKER_HEADER
                 << QStringLiteral("\"1\",\"%1\",\"4\",\"RMSE=%2\"")
                        .arg(model)
                        .arg(QString::number(rmse, 'g', 15))
                 << SEPARATOR;
        QCOMPARE(test::scalar(QStringLiteral("select engine from fit_engine where id = 4 and "
                                             "model = '%1'")
                                  .arg(model))
                     .toString(),
                 QStringLiteral("native"));
        // One result row for each observation, the one at time 0 included, so eight for each
        // model.
        QCOMPARE(test::scalar(QStringLiteral("select count(*) from master_rslts where id = 4 and "
                                             "model = '%1'")
                                  .arg(model))
                     .toInt(),
                 times.size());
        QVERIFY(QFileInfo::exists(f->folder + "out/native4" + model + ".txt"));
        // By default the built-in engine adds its further starts and the profile intervals.
        const QString quality = QStringLiteral(" from fit_quality where id = 4 and model = '%1' "
                                               "and engine = 'native'")
                                    .arg(model);
        QCOMPARE(test::scalar("select starts" + quality).toInt(), 16);
        QCOMPARE(test::scalar("select interval_method" + quality).toString(),
                 QStringLiteral("profile"));
        // No refits are recorded, because the intervals come from the profile and not from a
        // bootstrap.
        QCOMPARE(test::scalar("select bootstrap" + quality).toInt(), 0);
        // Also fails when a bound is missing: the comparison then gives null, which reads as
        // false.
        QVERIFY(test::scalar("select phum_lo <= phum_hi" + quality).toBool());
        QVERIFY(test::scalar(QStringLiteral("select count(*) from fit_interval where id = 4 and "
                                            "model = '%1'")
                                 .arg(model))
                    .toInt() > 0);
    }
    QCOMPARE(FitFixture::lines(f->form->ListBox3), expected);
    QCOMPARE(f->form->progressBar()->text(), QStringLiteral("2 of 2 fits completed"));
}

void TestTForm3::engineOptionsReachTheStoredFit_data()
{
    QTest::addColumn<int>("starts");
    QTest::addColumn<QString>("intervals");
    QTest::addColumn<int>("refits");
    QTest::addColumn<int>("draws");
    QTest::addColumn<int>("storedRefits");
    QTest::addColumn<bool>("withIntervals");
    // The refits asked for and those stored are separate columns: 200 is typed into the box here
    // but 0 is stored, as no bootstrap is chosen.
    QTest::newRow("one start, no intervals") << 0 << "none" << 200 << 0 << 0 << false;
    QTest::newRow("bootstrap of 20") << 2 << "bootstrap" << 20 << 0 << 20 << true;
    QTest::newRow("profile and a posterior") << 1 << "profile" << 200 << 300 << 0 << true;
}

void TestTForm3::engineOptionsReachTheStoredFit()
{
    QFETCH(int, starts);
    QFETCH(QString, intervals);
    QFETCH(int, refits);
    QFETCH(int, draws);
    QFETCH(int, storedRefits);
    QFETCH(bool, withIntervals);
    mainValues().withoutR = true;
    mainValues().rpath.clear();
    f->addTreatment(4, QStringLiteral("soil D + straw"), QStringLiteral("D"),
                    {0, 1, 2, 4, 7, 14, 21, 28}, {0, 6.1, 10.9, 17.2, 23.0, 30.4, 34.1, 36.5});
    f->form->hide();
    f->form->show();
    // The refits count only where the bootstrap is chosen.
    f->form->intervalChoice->setCurrentText(intervals);
    // The box for the refits has to follow the choice of intervals at once, without a new showing.
    QCOMPARE(f->form->bootstrapBox->isEnabled(), intervals == QStringLiteral("bootstrap"));
    f->form->startsBox->setValue(starts);
    f->form->bootstrapBox->setValue(refits);
    f->form->mcmcBox->setValue(draws);
    FitFixture::check(f->form->treatments, {"soil D + straw"});
    FitFixture::check(f->form->modsel, {"ICBM"});
    QVERIFY(f->run());
    mainValues().withoutR = false;

    const QString pair = QStringLiteral(" where id = 4 and model = 'ICBM'");
    QCOMPARE(test::scalar("select starts from fit_quality" + pair).toInt(), starts);
    QCOMPARE(test::scalar("select interval_method from fit_quality" + pair).toString(), intervals);
    QCOMPARE(test::scalar("select bootstrap from fit_quality" + pair).toInt(), storedRefits);
    QCOMPARE(test::scalar("select count(*) from fit_interval" + pair).toInt() > 0, withIntervals);
    // One posterior row for the pair when draws were asked for and none at 0, so 0 switches the
    // posterior off.
    QCOMPARE(test::scalar("select count(*) from fit_posterior" + pair).toInt(), draws > 0 ? 1 : 0);
    if (draws > 0)
        QCOMPARE(test::scalar("select samples from fit_posterior" + pair).toInt(), draws);
}

void TestTForm3::closingANativeRunAsks_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("stop");
    // Both ways of leaving are crossed with both answers, as the answer alone may decide what
    // happens.
    QTest::newRow("exit, No") << "exit" << false;
    QTest::newRow("exit, Yes") << "exit" << true;
    QTest::newRow("title bar, No") << "title bar" << false;
    QTest::newRow("title bar, Yes") << "title bar" << true;
}

void TestTForm3::closingANativeRunAsks()
{
    // The built-in engine fits in the background too: a run under way is never hidden unasked.
    QFETCH(QString, how);
    QFETCH(bool, stop);
    addNativeTreatments(56, 56);
    FitFixture::check(f->form->treatments, {"soil D + straw", "soil E + straw"});
    FitFixture::check(f->form->modsel, {"CCB", "ICBM", "CNP"});
    QSignalSpy finished(f->form.get(), &TForm3::runFinished);
    QTest::mouseClick(f->form->Button5, Qt::LeftButton);
    // The click has returned and the run is still going, which shows that the fits do not block
    // the window.
    QVERIFY(f->form->running());
    m_dialogs->confirmAnswers << stop;
    leave(how);
    mainValues().withoutR = false;
    QCOMPARE(m_dialogs->questions.size(), 1);
    QVERIFY(m_dialogs->questions.first().startsWith("a fitting run is under way: stop it?"));
    // The window is hidden only after Yes. After No it stays, and the run goes on to its end
    // below.
    QCOMPARE(f->form->isVisible(), !stop);
    if (stop) {
        QVERIFY(!f->form->running());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(FitFixture::lines(f->form->ListBox2).last(),
                 QStringLiteral(" run stopped by the user "));
        // Two treatments and three models would give six stored fits. Fewer than six shows that
        // the run was really cut short and not just hidden.
        QVERIFY(test::scalar("select count(*) from master_res_stat").toInt() < 6);
    } else {
        QVERIFY(f->form->running());
        QVERIFY(finished.wait(60000));
        QCOMPARE(f->form->progressBar()->text(), QStringLiteral("6 of 6 fits completed"));
        QCOMPARE(test::scalar("select count(*) from master_res_stat").toInt(), 6);
    }
}

void TestTForm3::timeLimitPerTreatment_data()
{
    QTest::addColumn<bool>("own");      // "each treatment's maximum time" checked
    QTest::addColumn<QString>("limit"); // the window's own limit
    QTest::addColumn<double>("tmax4");  // the limit treatment 4 was fitted to
    QTest::addColumn<double>("tmax5");
    QTest::addColumn<int>("points4"); // observations of treatment 4 that took part
    // The series was measured at 0, 1, 2, 4, 7, 14, 21 and 28. A limit of 14 takes the first six,
    // the one at exactly 14 included; a limit of 7 in the next row takes five.
    QTest::newRow("the window's limit") << false << "14" << 14.0 << 14.0 << 6;
    QTest::newRow("each treatment's own") << true << "14" << 7.0 << 28.5 << 5;
    // The window's limit is not used when each treatment brings its own, so text that would
    // otherwise stop the run must not matter.
    QTest::newRow("own, the window's limit not a number") << true << "abc" << 7.0 << 28.5 << 5;
}

void TestTForm3::timeLimitPerTreatment()
{
    QFETCH(bool, own);
    QFETCH(QString, limit);
    QFETCH(double, tmax4);
    QFETCH(double, tmax5);
    QFETCH(int, points4);
    addNativeTreatments(7, 28.5);
    f->form->Edit6->setText(limit);
    f->form->ownTimeLimits->setChecked(own);
    // The window's own limit cannot be edited while the treatments' limits apply.
    QCOMPARE(f->form->Edit6->isEnabled(), !own);
    FitFixture::check(f->form->treatments, {"soil D + straw", "soil E + straw"});
    FitFixture::check(f->form->modsel, {"ICBM"});
    QVERIFY(f->run());
    mainValues().withoutR = false;
    QCOMPARE(m_dialogs->messages, QStringList{});
    QCOMPARE(f->form->progressBar()->text(), QStringLiteral("2 of 2 fits completed"));
    QVERIFY(test::fuzzyCompare(
        test::scalar("select tmax from master_res_stat where id = 4").toDouble(), tmax4));
    QVERIFY(test::fuzzyCompare(
        test::scalar("select tmax from master_res_stat where id = 5").toDouble(), tmax5));
    QCOMPARE(test::scalar("select count(*) from master_rslts where id = 4").toInt(), points4);
    // The run's list names the kind of limit only when the treatments' own are used, so the
    // absence of the line counts as well.
    QCOMPARE(FitFixture::lines(f->form->ListBox2)
                 .contains(QStringLiteral("time limit: each treatment's maximum time")),
             own);
}

void TestTForm3::ownTimeLimitsReachR()
{
    // The R road gets each treatment's own limit as the script's t_max.
    test::exec(QStringLiteral("update master_treatments set dauer = 28.5 where id = 3"));
    FitFixture::check(f->form->treatments, {"soil A + straw", "soil C + straw"});
    FitFixture::check(f->form->modsel, {"ICBM"});
    f->form->ownTimeLimits->setChecked(true);
    QVERIFY(f->run());
    const QList<QStringList> calls = f->calls();
    QCOMPARE(calls.size(), 2);
    // Treatment 1 still has the fixture's maximum time of 56. Whole numbers reach the script
    // without decimals, while 28.5 keeps its own.
    QCOMPARE(calls.at(0).value(5), QStringLiteral("56"));
    QCOMPARE(calls.at(1).value(5), QStringLiteral("28.5"));

    // A treatment without a stored time is named, and nothing runs.
    test::exec(QStringLiteral("update master_treatments set dauer = null where id = 2"));
    FitFixture::check(f->form->treatments, {"soil B + straw"});
    // Emptied by hand, because the lines of the first run are still there. The count of 0 at the
    // end then shows that the refused start wrote nothing.
    f->form->ListBox2->clear();
    f->form->Button5->click();
    QCOMPARE(m_dialogs->errors.size(), 1);
    QVERIFY2(m_dialogs->errors.first().contains("treatment 2 (soil B + straw) has no maximum time"),
             qPrintable(m_dialogs->errors.first()));
    m_dialogs->errors.clear();
    QVERIFY(!f->form->running());
    // Still the two calls of the first run: the missing time is found before any fit starts.
    QCOMPARE(f->calls().size(), 2);
    QCOMPARE(f->form->ListBox2->count(), 0);
}

void TestTForm3::anotherDatabaseEmptiesTheWindow()
{
    addNativeTreatments(56, 56);
    FitFixture::check(f->form->treatments, {"soil D + straw"});
    FitFixture::check(f->form->modsel, {"ICBM"});
    QVERIFY(f->run());
    mainValues().withoutR = false;
    QCOMPARE(f->form->progressBar()->text(), QStringLiteral("1 of 1 fits completed"));
    // The list has to hold something first, or finding it empty afterwards would prove nothing.
    QVERIFY(f->form->ListBox3->count() > 0);
    // What the main window tells the window when it has opened another database.
    f->form->databaseOpened();
    QCOMPARE(f->form->ListBox2->count(), 0);
    QCOMPARE(f->form->ListBox3->count(), 0);
    QCOMPARE(f->form->progressBar()->text(), QString());
    QCOMPARE(f->form->progressBar()->value(), 0);
    QCOMPARE(f->form->progressLabel()->text(), QString());
}

void TestTForm3::refitChecksTheTreatmentAndItsModels()
{
    addNativeTreatments(56, 56);
    // Marks that do not belong to the refit. It has to replace them and not add to them, or soil A
    // and CCB would be fitted as well.
    FitFixture::check(f->form->treatments, {"soil A + straw", "soil E + straw"});
    FitFixture::check(f->form->modsel, {"CCB"});
    QSignalSpy finished(f->form.get(), &TForm3::runFinished);
    f->form->refit(5, {"ICBM", "CNP"});
    // The run may already be over when refit() returns. Waiting then would run into the time
    // limit, since wait() looks for a new signal, so the signals already received are checked
    // first.
    QVERIFY(!finished.isEmpty() || finished.wait(60000));
    mainValues().withoutR = false;
    // Exactly the two pairs asked for are stored, so neither the treatment nor the model marked
    // before took part.
    QCOMPARE(test::queryRows("select id, model from master_res_stat order by model"),
             QStringList({"5|CNP", "5|ICBM"}));
    QCOMPARE(FitFixture::checks(f->form->modsel).count(true), 2);
}

// Creates the QApplication that the widgets need and runs the private slots as tests.
QTEST_MAIN(TestTForm3)
#include "test_tform3.moc"
