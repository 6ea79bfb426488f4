// The treatment definition window: "prepare", the substrate choice, loading a listed
// treatment, "import treatment", "delete treatment" and "goto fitting" through its handlers.
#include "core/appcontext.h"
#include "data/impdatloader.h"
#include "db/datamodule.h"
#include "db/designtables.h"
#include "db/experimentsession.h"
#include "db/owntables.h"
#include "gui/fittinglists.h"
#include "gui/tform25.h"
#include "gui/tform3.h"
#include "guitestutil.h"

#include <QCheckBox>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarno;

// Drives the treatment definition window without a user. A typical test loads the sample table,
// runs "prepare" through Button1Click, fills the edits, triggers a button or its handler, and then
// compares the database, the status line Label13 and the dialogs recorded in m_dialogs. The
// private helpers do the shared first steps, and slots ending in _data supply the rows for the
// slot of the same name. The order matters: an import needs "prepare" first, because that fills
// the substrate list.
class TestTForm25 : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void defaultsReachTheStoredTreatment();
    void prepareWithoutImpdat();
    void prepareFillsGridsAndSubstrates();
    void substrateChoice_data();
    void substrateChoice();
    void importWithNewSubstrate();
    void importNeedsASubstrateChoice();
    void badFieldIsReportedAndWritesNothing();
    void clickedTreatmentFillsTheForm();
    void clickedTreatmentWithMissingSubstrate();
    void substrateDeletedAfterPrepareIsRefused();
    void deleteAsksFirst_data();
    void deleteAsksFirst();
    void gotoFittingShowsTheFittingWindow();
    void selectedColumnsBecomeReplicateJars();
    void savedChangesUpdateTheTreatment_data();
    void savedChangesUpdateTheTreatment();
    void importingAnImportedColumnAsks_data();
    void importingAnImportedColumnAsks();
    void changedInputsOfAFittedTreatment_data();
    void changedInputsOfAFittedTreatment();
    void changedTreatmentIsFittedAgain();
    void seriesCannotBeChangedInPlace();
    void prepareKeepsTheChosenSubstrate();
    void timeLimitNoteNamesTheFittingWindow();

private:
    void loadImpdat();
    /// Imports soil A with straw (substrate 1) as treatment 1 and makes it the listed current.
    void importSoilA();
    void clickTreatment(int row);
    // These three objects are owned here through plain pointers: init() creates them and cleanup()
    // deletes them, so they are replaced for every test and every data row.
    test::WindowDatabase* m_db = nullptr;
    // Stands in for the user at dialogs. A test queues its answers in askAnswers or confirmAnswers
    // before the action that asks, and afterwards reads what was shown from errors, messages and
    // questions.
    test::ScriptedDialogs* m_dialogs = nullptr;
    TForm25* m_window = nullptr;
};

// QtTest calls this before each test function and again before each data row, so no test sees
// treatments or substrates left by another. The window is built last, once the database session is
// open.
void TestTForm25::init()
{
    m_dialogs = new test::ScriptedDialogs;
    m_db = new test::WindowDatabase;
    // Opened as every road opens it, with the program's own tables.
    ExperimentSession::open(*DataModule1, DataModule1->databaseFile());
    m_window = new TForm25;
    // Two substrates share a name; the list resolves a name to the first of them.
    const QList<QVariantList> substrates = {{1, "straw", 90, 45, 80, 400},
                                            {2, "glucose", 100, 40, 0, 0},
                                            {3, "straw", 50, 20, 10, 100}};
    // The values go in by position: for the first straw, s[0] is id 1 and s[2] to s[5] are 90, 45,
    // 80 and 400. substrateChoice() expects these same numbers in the form.
    for (const QVariantList& s : substrates)
        DataModule1->ins_sbst.execSQL({{"id", s[0]},
                                       {"subst", s[1]},
                                       {"dm", s[2]},
                                       {"cdm", s[3]},
                                       {"cnr", s[4]},
                                       {"cpr", s[5]}});
}

// QtTest runs this after a failed test as well, so a check that returns early leaves nothing
// behind. The window goes first, while the database it was opened on still exists.
void TestTForm25::cleanup()
{
    delete m_window;
    delete m_dialogs;
    delete m_db;
}

// Puts the sample table into the database. Tests rely on its details: seven times, the last of
// them (28.5) just beyond day 28, and an empty cell for soil B at day 7. Up to day 28 soil A
// therefore has 6 values and soil B has 5.
void TestTForm25::loadImpdat()
{
    const QString csv = m_db->filePath("lab.csv");
    test::writeFile(csv, "time_d;soil A;soil B\n0;0;0\n1;5;4\n3;12;9\n7;20;\n14;31;25\n"
                         "28;40;38\n28.5;41;39\n");
    // The C locale fixes the decimal point, so "28.5" reads the same whatever the regional
    // settings of the machine. The names passed are those of the header line.
    ImpdatLoader(*DataModule1, QLocale::c()).rebuild({"time_d", "soil A", "soil B"}, csv);
}

// Sends a real mouse click to the middle of the cell in column 1 of the given row. visualRect()
// gives a usable position only when the grid is laid out, so the window must be shown and exposed
// before this is called.
void TestTForm25::clickTreatment(int row)
{
    const QModelIndex index = m_window->Grid2->model()->index(row, 1);
    QTest::mouseClick(m_window->Grid2->viewport(), Qt::LeftButton, {},
                      m_window->Grid2->visualRect(index).center());
}

void TestTForm25::defaultsReachTheStoredTreatment()
{
    // The form as it opens, with only a name typed: the treatment stored carries its preset
    // temperature, texture, soil carbon and added carbon, and the whole series (day 200).
    loadImpdat();
    m_window->Button1Click();
    m_window->Edit2->setText("soil A");
    m_window->Button2->click();
    QCOMPARE(m_dialogs->errors, QStringList{});
    // queryRows() returns one string per row with the columns joined by "|", so the six presets
    // are checked in a single comparison.
    QCOMPARE(test::queryRows("select ink_temp, clay, silt, soc_soil, c_fom, dauer from "
                             "master_treatments where id = 1"),
             QStringList{"20|6|6|1.3|100|200"});
}

// No table is loaded here. "prepare" then reports this and leaves the substrate list empty,
// although init() has stored three substrates.
void TestTForm25::prepareWithoutImpdat()
{
    m_window->Button1Click();
    QCOMPARE(m_window->Label13->text(), " no data for import available");
    QCOMPARE(m_window->CB_substrate->count(), 0);
}

void TestTForm25::prepareFillsGridsAndSubstrates()
{
    loadImpdat();
    // A treatment that exists before "prepare" shows that the lower grid is filled too, and that
    // its row becomes the current one: id 4 is expected below.
    test::exec("insert into master_treatments (ID, trtmnt, long_name) values (4, 'x', 'old')");
    m_window->Button1Click();
    QCOMPARE(m_window->Label13->text(), " reaady to import new treatments ");
    QCOMPARE(m_window->Grid1->model()->columnCount(), 3);
    QCOMPARE(m_window->Grid1->model()->rowCount(), 7);
    QCOMPARE(m_window->Grid1->columnWidth(2), 75);
    QStringList items;
    for (int i = 0; i < m_window->CB_substrate->count(); ++i)
        items << m_window->CB_substrate->itemText(i);
    // Entry 0 stands for a new substrate, so stored substrates start at entry 1. Other tests pick
    // by these positions: 1 is the first straw, 2 is glucose and 3 is the second straw.
    QCOMPARE(items, (QStringList{" - new substrate -", "straw", "glucose", "straw"}));
    QCOMPARE(m_window->CB_substrate->currentIndex(), 0);
    // With the new substrate entry chosen, the id shown is -1, which is also what an import stores
    // as substrat_id.
    QCOMPARE(m_window->Label15->text(), "-1");
    QCOMPARE(m_window->Edit6->text(), "?");
    QCOMPARE(m_window->Edit9->text(), "0");
    QCOMPARE(m_window->Grid2->model()->rowCount(), 1);
    QCOMPARE(m_window->currentTreatmentId(), std::optional<qint64>(4));
}

void TestTForm25::substrateChoice_data()
{
    QTest::addColumn<int>("entry");
    QTest::addColumn<QStringList>("shown"); // Label15, Edit6, Edit7, Edit8, Edit9, Edit11
    QTest::newRow("new substrate") << 0 << QStringList{"-1", "?", "0", "0", "0", "0"};
    QTest::newRow("glucose") << 2 << QStringList{"2", "glucose", "100", "40", "0", "0"};
    // Entry 3 was made from the substrate with id 3 (50, 20, 10, 100), yet id 1 and its values are
    // expected, because the lookup goes by name and stops at the first "straw".
    QTest::newRow("second straw resolves to the first")
        << 3 << QStringList{"1", "straw", "90", "45", "80", "400"};
}

void TestTForm25::substrateChoice()
{
    QFETCH(int, entry);
    QFETCH(QStringList, shown);
    loadImpdat();
    m_window->Button1Click();
    m_window->CB_substrate->setCurrentIndex(entry);
    // Setting the index in code opens no popup, so the handler for its closing is called by hand.
    // The same pair of calls is used wherever a test chooses a substrate.
    m_window->CB_substrateClosePopup();
    const QStringList texts = {m_window->Label15->text(), m_window->Edit6->text(),
                               m_window->Edit7->text(),   m_window->Edit8->text(),
                               m_window->Edit9->text(),   m_window->Edit11->text()};
    QCOMPARE(texts, shown);
}

// The substrate choice is left as "prepare" sets it, on the new substrate entry. The import still
// goes through and stores -1 as the substrate.
void TestTForm25::importWithNewSubstrate()
{
    loadImpdat();
    m_window->Button1Click();
    m_window->Edit2->setText("soil A");
    // Day 28 lies just before the last time of the table, so 6 of soil A's 7 values are copied and
    // the one at 28.5 is named in the status line.
    m_window->inktime->setText("28");
    m_window->Button2->click();
    QCOMPARE(m_dialogs->errors, QStringList{});
    QCOMPARE(test::count("select substrat_id from master_treatments where id = 1"), -1);
    QCOMPARE(test::count("select count(*) from master_inkres where id = 1"), 6);
    // Written, and the status line says that it cannot be fitted so.
    QCOMPARE(m_window->Label13->text(), " treatment 1 imported: 6 observations copied; left out "
                                        "beyond day 28: time 28.5; it has no substrate and "
                                        "cannot be fitted: choose a substrate and save the "
                                        "treatment again ");
    QCOMPARE(m_window->Grid2->model()->rowCount(), 1);
}

// A column name is typed but the substrate list is still empty, so there is no current entry. The
// refusal comes as a message, not as an error, and no treatment is written.
void TestTForm25::importNeedsASubstrateChoice()
{
    loadImpdat();
    m_window->Edit2->setText("soil A");
    m_window->Button2Click(); // "prepare" has not filled the substrate list yet
    QCOMPARE(m_dialogs->messages, QStringList{" please select a substrat !"});
    QCOMPARE(test::count("select count(*) from master_treatments"), 0);
}

// Checks that a refused value leaves both tables untouched, and that the same window can import
// once the value is corrected.
void TestTForm25::badFieldIsReportedAndWritesNothing()
{
    loadImpdat();
    m_window->Button1Click();
    m_window->Edit2->setText("soil A");
    m_window->inktime->setText("-5");
    m_window->Button2->click();
    QCOMPARE(m_dialogs->errors,
             QStringList{"maximum time (days): \"-5\" must be greater than 0; nothing was "
                         "written"});
    QCOMPARE(test::count("select count(*) from master_inkres"), 0);
    QCOMPARE(test::count("select count(*) from master_treatments"), 0);
    // A decimal comma is read in the maximum time as in every other field.
    m_window->inktime->setText("28,5");
    m_window->Button2->click();
    // The list of errors is not cleared in between, so a size of 1 means that the second attempt
    // added none.
    QCOMPARE(m_dialogs->errors.size(), 1);
    QCOMPARE(test::scalar("select dauer from master_treatments where id = 1").toDouble(), 28.5);
}

// Stores a treatment, overwrites the form with other values, and then clicks the treatment in the
// list. Whatever matches afterwards must have come from the database and not from what was typed
// before.
void TestTForm25::clickedTreatmentFillsTheForm()
{
    loadImpdat();
    m_window->Button1Click();
    m_window->Edit2->setText("soil B");
    m_window->inktime->setText("28");
    m_window->Edit4->setText("loam with glucose");
    m_window->ink_temp->setText("15,5");
    m_window->CB_substrate->setCurrentIndex(2);
    m_window->CB_substrateClosePopup();
    m_window->Button2Click();
    m_window->Edit1->setText("hours");
    for (QLineEdit* e :
         {m_window->Edit2, m_window->inktime, m_window->Edit4, m_window->ink_temp, m_window->Edit6})
        e->setText("changed");
    // Moves the choice away from glucose, so that index 2 further down can only be the work of the
    // click.
    m_window->CB_substrate->setCurrentIndex(0);

    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    clickTreatment(0);
    QCOMPARE(m_dialogs->errors, QStringList{});
    QCOMPARE(m_window->Edit2->text(), "soil B");
    QCOMPARE(m_window->inktime->text(), "28");
    QCOMPARE(m_window->Edit4->text(), "loam with glucose");
    // Typed as "15,5" and shown as "15.5": the form shows the stored number and not the text as it
    // was entered.
    QCOMPARE(m_window->ink_temp->text(), "15.5");
    QCOMPARE(m_window->Edit10->text(), "100");
    QCOMPARE(m_window->Edit1->text(), "hours"); // the time column name is left as it was
    QCOMPARE(m_window->CB_substrate->currentIndex(), 2);
    QCOMPARE(m_window->Edit6->text(), "glucose");
    QCOMPARE(m_window->Label15->text(), "2");
}

void TestTForm25::clickedTreatmentWithMissingSubstrate()
{
    loadImpdat();
    m_window->Button1Click();
    // Substrate 9 is not among the ids 1 to 3 from init(). The row is inserted past the window, so
    // the list has to be refreshed before the row can be loaded.
    test::exec("insert into master_treatments (ID, trtmnt, substrat_id) values (1, 'a', 9)");
    m_window->refresh_trtmnt_list();
    m_window->Grid2CellClick();
    // An index of -1 means no choice at all, unlike entry 0, which stands for a new substrate.
    // That is why the import below is refused with the same message as before "prepare".
    QCOMPARE(m_window->CB_substrate->currentIndex(), -1);
    QCOMPARE(m_window->Edit6->text(), "");
    QCOMPARE(m_window->Label15->text(), "?");
    m_window->Button2Click();
    QCOMPARE(m_dialogs->messages, QStringList{" please select a substrat !"});
}

// The deleted id is given to another substrate, so looking only at whether id 2 exists would let
// the import through and attach manure where glucose was chosen. The form's outdated choice has to
// be noticed.
void TestTForm25::substrateDeletedAfterPrepareIsRefused()
{
    loadImpdat();
    m_window->Button1Click();
    m_window->Edit2->setText("soil A");
    m_window->CB_substrate->setCurrentIndex(2); // glucose, id 2
    m_window->CB_substrateClosePopup();
    // The substrate editor deletes glucose and a new substrate receives its id.
    test::exec("delete from master_substrate where substrat_id = 2");
    test::exec("insert into master_substrate values (2, 'manure', 20, 35, 15, 60)");
    m_window->Button2->click();
    QCOMPARE(m_dialogs->errors.size(), 1);
    QVERIFY2(m_dialogs->errors.first().contains("press \"prepare\""),
             qPrintable(m_dialogs->errors.first()));
    QCOMPARE(test::count("select count(*) from master_treatments"), 0);
    QCOMPARE(test::count("select count(*) from master_inkres"), 0);
    // After "prepare" the list shows what the table holds, and the import goes through.
    m_window->Button1Click();
    // Searched by name, so the test does not depend on where the new row lands in the list.
    m_window->CB_substrate->setCurrentIndex(m_window->CB_substrate->findText("manure"));
    m_window->CB_substrateClosePopup();
    m_window->Button2->click();
    QCOMPARE(m_dialogs->errors.size(), 1);
    QCOMPARE(test::count("select substrat_id from master_treatments where id = 1"), 2);
}

void TestTForm25::deleteAsksFirst_data()
{
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QList<int>>("remaining");
    QTest::newRow("No deletes nothing") << false << QList<int>{1, 2};
    QTest::newRow("Yes deletes the current treatment") << true << QList<int>{1};
}

void TestTForm25::deleteAsksFirst()
{
    QFETCH(bool, yes);
    QFETCH(QList<int>, remaining);
    loadImpdat();
    m_window->Button1Click();
    m_window->Edit2->setText("soil A");
    m_window->Button2Click();
    // The answer must be queued before the click handler runs, because the question is asked
    // inside it: soil A is already treatment 1. The second import then becomes treatment 2.
    m_dialogs->askAnswers.enqueue(Dialogs::Answer::Other); // a further treatment of soil A
    m_window->Button2Click();
    // Drops the question about the repeated import, so that the comparison below sees only the one
    // about deletion.
    m_dialogs->questions.clear();
    // A fit result stored for treatment 2 shows whether deleting a treatment also removes what
    // belongs to it in other tables.
    test::exec("insert into master_res_stat (model, id, PHUM) values ('CCB', 2, 0.4)");
    // Row 1 is the second treatment, id 2. The button deletes the current row, and the question
    // must name that id.
    m_window->Grid2->setCurrentIndex(m_window->Grid2->model()->index(1, 0));
    m_dialogs->confirmAnswers.enqueue(yes);
    m_window->Button6->click();
    QCOMPARE(m_dialogs->questions, QStringList{"?treatment id 2 will be deleted ! proceed ?"});
    QList<int> ids;
    for (QSqlQuery q = DataModule1->query("select id from master_treatments order by id");
         q.next();)
        ids << q.value(0).toInt();
    QCOMPARE(ids, remaining);
    QCOMPARE(m_window->Grid2->model()->rowCount(), remaining.size());
    QCOMPARE(test::count("select count(*) from master_res_stat where id = 2"), yes ? 0 : 1);
    QCOMPARE(test::count("select count(*) from master_inkres where id = 2"), yes ? 0 : 6);
}

void TestTForm25::gotoFittingShowsTheFittingWindow()
{
    TForm3 fitting;
    Form3 = &fitting;
    // Form3 is a global pointer to a local window here. The guard resets it even when a check
    // returns early, and as it is declared after the window it runs before the window is
    // destroyed.
    const auto forget = qScopeGuard([] { Form3 = nullptr; });
    m_window->show();
    m_window->Button4->click();
    QVERIFY(fitting.isVisible());
    QVERIFY(!m_window->isVisible());
}

void TestTForm25::selectedColumnsBecomeReplicateJars()
{
    loadImpdat();
    m_window->Button1Click();
    // The time column and both soils selected: the time column is no jar.
    QItemSelectionModel* selection = m_window->Grid1->selectionModel();
    // The columns are selected in the order 0, 2, 1, but soil A is expected first. The jars
    // therefore follow the order of the columns in the table, not the order of selection. The
    // Columns flag widens each single cell to its whole column.
    for (int column : {0, 2, 1})
        selection->select(m_window->Grid1->model()->index(0, column),
                          QItemSelectionModel::Select | QItemSelectionModel::Columns);
    m_window->jarsFromSelection->click();
    QCOMPARE(m_window->Edit2->text(), "soil A");
    QCOMPARE(m_window->replicates->text(), "soil B");
    m_window->inktime->setText("28");
    m_window->Button2->click();
    QCOMPARE(m_dialogs->errors, QStringList{});
    // soil B's empty cell at day 7 is no observation.
    QVERIFY2(m_window->Label13->text().contains("2 replicate jars, 5 more observations"),
             qPrintable(m_window->Label13->text()));
    QCOMPARE(replicateColumns(*DataModule1, 1), (QStringList{"soil A", "soil B"}));

    // A typed list, and the list shown again for a clicked treatment.
    m_window->replicates->setText(" soil A ;; ");
    m_window->Edit2->setText("soil B");
    m_window->Button2->click();
    QCOMPARE(replicateColumns(*DataModule1, 2), (QStringList{"soil B", "soil A"}));
    // Emptied so that the text checked at the end must come from loading treatment 1.
    m_window->replicates->clear();
    m_window->refresh_trtmnt_list();
    m_window->Grid2->setCurrentIndex(m_window->Grid2->model()->index(0, 0));
    m_window->Grid2CellClick();
    // Only soil B is listed, because the treatment's first jar, soil A, belongs in Edit2.
    QCOMPARE(m_window->replicates->text(), "soil B");
}

// The starting point for the tests that change a stored treatment. It loads the table and runs
// "prepare" itself, so callers need no further setup for that.
void TestTForm25::importSoilA()
{
    loadImpdat();
    m_window->Button1Click();
    m_window->Edit2->setText("soil A");
    m_window->inktime->setText("28");
    m_window->CB_substrate->setCurrentIndex(1); // straw, id 1
    m_window->CB_substrateClosePopup();
    m_window->Button2->click();
    QCOMPARE(m_dialogs->errors, QStringList{});
    QCOMPARE(m_window->currentTreatmentId(), std::optional<qint64>(1));
    // Loads treatment 1 back into the form, as a click in the list does. A test can then change a
    // single edit and save, knowing that the other fields hold the stored values.
    m_window->Grid2CellClick();
}

// Each row gives an edit's object name, the text typed, the database column it belongs to and the
// text expected back. "2,4" is stored as 2.4, so the decimal comma is covered here too.
void TestTForm25::savedChangesUpdateTheTreatment_data()
{
    QTest::addColumn<QString>("control"); // the edit changed, by object name
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("stored");
    QTest::newRow("soil organic carbon") << "Edit5"
                                         << "2,4"
                                         << "soc_soil"
                                         << "2.4";
    QTest::newRow("temperature") << "ink_temp"
                                 << "12"
                                 << "ink_temp"
                                 << "12";
    QTest::newRow("clay") << "clay"
                          << "22"
                          << "clay"
                          << "22";
    QTest::newRow("silt") << "silt"
                          << "35.5"
                          << "silt"
                          << "35.5";
    QTest::newRow("maximum time") << "inktime"
                                  << "14"
                                  << "dauer"
                                  << "14";
    QTest::newRow("long name") << "Edit4"
                               << "loam, straw at 12 °C"
                               << "long_name"
                               << "loam, straw at 12 °C";
}

void TestTForm25::savedChangesUpdateTheTreatment()
{
    QFETCH(QString, control);
    QFETCH(QString, typed);
    QFETCH(QString, column);
    QFETCH(QString, stored);
    importSoilA();
    // None of the data rows changes these four columns, so they must read the same after saving.
    const QStringList others =
        test::queryRows("select id, trtmnt, substrat_id, c_fom from master_treatments");
    // The edit is found by its object name. Renaming it in the window makes findChild() return
    // null, and the next check stops the test before the pointer is used.
    auto* edit = m_window->findChild<QLineEdit*>(control);
    QVERIFY(edit);
    edit->setText(typed);
    m_window->updateButton->click();
    QCOMPARE(m_dialogs->errors, QStringList{});
    QCOMPARE(m_dialogs->questions, QStringList{}); // no fits to ask about
    // The same treatment, changed in place: no second one, its series as it was.
    QCOMPARE(test::count("select count(*) from master_treatments"), 1);
    QCOMPARE(
        test::scalar(QStringLiteral("select %1 from master_treatments where id = 1").arg(column))
            .toString(),
        stored);
    QCOMPARE(test::queryRows("select id, trtmnt, substrat_id, c_fom from master_treatments"),
             others);
    // Holds for the maximum time of 14 as well: saving changes dauer alone, and the six copied
    // observations stay, including the one at day 28.
    QCOMPARE(test::count("select count(*) from master_inkres where id = 1"), 6);
    QCOMPARE(m_window->Label13->text(), QStringLiteral(" treatment 1 updated"));
    QCOMPARE(m_window->currentTreatmentId(), std::optional<qint64>(1));
    // Saved again unchanged, nothing is written.
    m_window->updateButton->click();
    QCOMPARE(m_window->Label13->text(), QStringLiteral(" treatment 1 is unchanged "));
}

void TestTForm25::importingAnImportedColumnAsks_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("treatments");
    QTest::addColumn<QString>("soc1"); // treatment 1's stored SOC afterwards
    QTest::newRow("Yes saves into the treatment there is")
        << int(Dialogs::Answer::Yes) << 1 << "3.5";
    QTest::newRow("No writes nothing") << int(Dialogs::Answer::No) << 1 << "1.3";
    QTest::newRow("a further treatment on request") << int(Dialogs::Answer::Other) << 2 << "1.3";
}

void TestTForm25::importingAnImportedColumnAsks()
{
    QFETCH(int, answer);
    QFETCH(int, treatments);
    QFETCH(QString, soc1);
    importSoilA();
    m_window->Edit5->setText("3.5");
    // The answers travel through the data table as int and are turned back into the enum here.
    m_dialogs->askAnswers.enqueue(Dialogs::Answer(answer));
    m_window->Button2->click();
    QCOMPARE(m_dialogs->errors, QStringList{});
    QCOMPARE(m_dialogs->questions,
             QStringList{"column \"soil A\" is already treatment 1 (?). Yes: save the form into "
                         "treatment 1; No: write nothing"});
    QCOMPARE(m_dialogs->others, QStringList{"import as a further treatment"});
    QCOMPARE(m_dialogs->askDefaults, QList<Dialogs::Answer>{Dialogs::Answer::Yes});
    QCOMPARE(test::count("select count(*) from master_treatments"), treatments);
    QCOMPARE(test::scalar("select soc_soil from master_treatments where id = 1").toString(), soc1);
}

void TestTForm25::changedInputsOfAFittedTreatment_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("written");
    QTest::addColumn<int>("fitsLeft"); // rows of master_res_stat of treatment 1
    QTest::newRow("SOC, No writes nothing")
        << "Edit5"
        << "2.4" << true << int(Dialogs::Answer::No) << false << 2;
    QTest::newRow("SOC, fits removed on request")
        << "Edit5"
        << "2.4" << true << int(Dialogs::Answer::Other) << true << 0;
    QTest::newRow("maximum time, fits removed on request")
        << "inktime"
        << "21" << true << int(Dialogs::Answer::Other) << true << 0;
    // No question is expected for this row. The "No" queued for it would, if a question did come
    // up, keep the name from being written and so fail the test.
    QTest::newRow("long name only: the fits stay")
        << "Edit4"
        << "renamed" << false << int(Dialogs::Answer::No) << true << 2;
}

// Changing a value the fits depend on must ask first, while a new long name must not. Treatment 1
// gets two fits, one parameter row and one place in a joint fit, so that each kind of leftover can
// be counted afterwards.
void TestTForm25::changedInputsOfAFittedTreatment()
{
    QFETCH(QString, control);
    QFETCH(QString, typed);
    QFETCH(bool, asked);
    QFETCH(int, answer);
    QFETCH(bool, written);
    QFETCH(int, fitsLeft);
    importSoilA();
    // Two fits of treatment 1 and a joint fit it took part in, and a fit of another treatment.
    OwnTables::ensure(*DataModule1);
    for (const char* sql :
         {"insert into master_res_stat (model, id, PHUM) values ('ICBM', 1, 0.3)",
          "insert into master_res_stat (model, id, PHUM) values ('CNP', 1, 0.4)",
          "insert into master_res_stat (model, id, PHUM) values ('CNP', 9, 0.5)",
          "insert into cink_varprm (ID, model, pname, PVAL) values (1, 'CNP', 'k10', 0.1)",
          "insert into fit_group (group_id) values (3)",
          "insert into fit_group_member (group_id, id) values (3, 1)"})
        test::exec(QString::fromLatin1(sql));
    // A snapshot of the whole table, so that "No" is checked against every column and not only the
    // one edited.
    const QStringList before = test::queryRows("select * from master_treatments");
    m_window->findChild<QLineEdit*>(control)->setText(typed);
    m_dialogs->askAnswers.enqueue(Dialogs::Answer(answer));
    m_window->updateButton->click();
    QCOMPARE(m_dialogs->errors, QStringList{});
    if (asked) {
        // The question counts only what belongs to treatment 1: the two models and one joint fit.
        // The CNP fit of treatment 9 plays no part in it.
        QCOMPARE(m_dialogs->questions,
                 QStringList{"treatment 1 has fits of ICBM, CNP and 1 joint fit(s) fitted with its "
                             "earlier values, which would no longer describe it. Yes: save and "
                             "fit them again now; No: write nothing"});
        QCOMPARE(m_dialogs->others, QStringList{"save, remove the fits"});
    } else {
        QCOMPARE(m_dialogs->questions, QStringList{});
    }
    QCOMPARE(test::queryRows("select * from master_treatments") != before, written);
    QCOMPARE(test::count("select count(*) from master_res_stat where id = 1"), fitsLeft);
    // There are two fits but only one parameter row and one group member, so halving gives the
    // expected count: 2 / 2 = 1 when all stay, 0 / 2 = 0 when they are removed.
    QCOMPARE(test::count("select count(*) from cink_varprm where id = 1"), fitsLeft / 2);
    QCOMPARE(test::count("select count(*) from fit_group_member"), fitsLeft / 2);
    // Another treatment's fit is never touched.
    QCOMPARE(test::count("select count(*) from master_res_stat where id = 9"), 1);
    if (written && fitsLeft == 0)
        QCOMPARE(m_window->Label13->text(),
                 QStringLiteral(" treatment 1 updated; its fits were removed: fit it again "));
}

void TestTForm25::changedTreatmentIsFittedAgain()
{
    // "Yes": the fits made with the earlier SOC go, and the fitting window fits the same
    // models to the treatment again (here with the built-in engine).
    mainValues().withoutR = true;
    TForm3 fitting;
    Form3 = &fitting;
    // withoutR and Form3 are shared by the whole program. Both are put back however the test ends,
    // so later tests do not inherit them.
    const auto forget = qScopeGuard([] {
        Form3 = nullptr;
        mainValues().withoutR = false;
    });
    // The fitting window's lists are filled before the import, so treatment 1 is not yet among
    // them at this point.
    showFittingLists(*DataModule1, fitting.treatments, fitting.modsel);
    importSoilA();
    // An RMSE of -1 marks the old row. The new fit has the same id and model, so the positive RMSE
    // checked below is what tells it from this one.
    test::exec("insert into master_res_stat (model, id, PHUM, RMSE) values ('ICBM', 1, 0.3, -1)");
    fitting.show();
    fitting.startsBox->setValue(0);
    fitting.intervalChoice->setCurrentText(QStringLiteral("none"));
    // Must be connected before the click, or a run that ends within the click would be missed.
    QSignalSpy finished(&fitting, &TForm3::runFinished);
    m_window->Edit5->setText("2.4");
    m_dialogs->askAnswers.enqueue(Dialogs::Answer::Yes);
    m_window->updateButton->click();
    QCOMPARE(m_dialogs->errors, QStringList{});
    // Covers both cases: the run has already finished, or it is waited for, up to 60 seconds.
    // Waiting alone would time out if the signal had come earlier.
    QVERIFY(finished.size() == 1 || finished.wait(60000));
    QCOMPARE(test::scalar("select soc_soil from master_treatments where id = 1").toString(),
             QStringLiteral("2.4"));
    // Exactly one row is expected: the earlier fit is replaced, not joined by a second one.
    QCOMPARE(test::queryRows("select id, model from master_res_stat"), QStringList{"1|ICBM"});
    QVERIFY(test::scalar("select RMSE from master_res_stat where id = 1").toDouble() > 0);
    QCOMPARE(fitting.progressBar()->text(), QStringLiteral("1 of 1 fits completed"));
    QVERIFY2(m_window->Label13->text().contains("are being fitted again"),
             qPrintable(m_window->Label13->text()));
}

void TestTForm25::seriesCannotBeChangedInPlace()
{
    importSoilA();
    const QStringList before = test::queryRows("select * from master_treatments");
    // The first pair changes the treatment's column, the second keeps the column and adds a jar.
    // Each also changes Edit5, so the comparison below proves that an acceptable change is not
    // saved along with a refused one.
    for (const auto& [column, jars] : {std::pair{"soil B", ""}, std::pair{"soil A", "soil B"}}) {
        m_window->Edit2->setText(column);
        m_window->replicates->setText(jars);
        m_window->Edit5->setText("4");
        m_window->updateButton->click();
    }
    QCOMPARE(m_dialogs->errors.size(), 2);
    QVERIFY2(m_dialogs->errors.at(0).contains("its series cannot be changed in place"),
             qPrintable(m_dialogs->errors.at(0)));
    QVERIFY2(m_dialogs->errors.at(1).contains("its jars cannot be changed in place"),
             qPrintable(m_dialogs->errors.at(1)));
    m_dialogs->errors.clear();
    QCOMPARE(test::queryRows("select * from master_treatments"), before);
    // Without a chosen treatment there is nothing to save into.
    m_window->Grid2->setCurrentIndex({});
    m_window->updateButton->click();
    QCOMPARE(m_dialogs->messages, QStringList{"choose the treatment to change in the list below, "
                                              "then save its changes"});
}

void TestTForm25::prepareKeepsTheChosenSubstrate()
{
    // "edit treatments" runs "prepare" each time it opens the window: the substrate chosen
    // stays, as the other fields do.
    loadImpdat();
    m_window->Button1Click();
    m_window->CB_substrate->setCurrentIndex(2);
    m_window->CB_substrateClosePopup();
    m_window->Edit5->setText("2.2");
    m_window->Button1Click();
    QCOMPARE(m_window->CB_substrate->currentIndex(), 2);
    QCOMPARE(m_window->Label15->text(), QStringLiteral("2"));
    QCOMPARE(m_window->Edit5->text(), QStringLiteral("2.2"));
    // A substrate deleted meanwhile is no choice any more.
    test::exec("delete from master_substrate where substrat_id = 2");
    m_window->Button1Click();
    QCOMPARE(m_window->CB_substrate->currentIndex(), 0);
    QCOMPARE(m_window->Label15->text(), QStringLiteral("-1"));
}

void TestTForm25::timeLimitNoteNamesTheFittingWindow()
{
    m_window->show();
    // isVisible() is true only when the parent window is shown too, so the window comes up first.
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    QVERIFY(m_window->inktimeNote->isVisible());
    QVERIFY(m_window->inktimeNote->text().contains("max. ink. time"));
    QVERIFY(m_window->inktimeNote->text().contains("each treatment's maximum time"));
    TForm3 fitting;
    // The captions are read from a real fitting window instead of being repeated here. Renaming
    // one of them there without adapting the note makes this test fail.
    QVERIFY(m_window->inktimeNote->text().contains(fitting.Label7->text()));
    QVERIFY(m_window->inktimeNote->text().contains(fitting.ownTimeLimits->text()));
}

// Supplies main() with a QApplication, which the widgets need. The include after it brings in the
// generated meta-object code, necessary because the Q_OBJECT class is defined in this source file
// and not in a header.
QTEST_MAIN(TestTForm25)
#include "test_tform25.moc"
