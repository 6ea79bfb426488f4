// The treatment definition window: "prepare", the substrate choice, loading a listed
// treatment, "import treatment", "delete treatment" and "goto fitting" through its handlers.
#include "core/appcontext.h"
#include "data/impdatloader.h"
#include "db/datamodule.h"
#include "db/designtables.h"
#include "gui/tform25.h"
#include "gui/tform3.h"
#include "guitestutil.h"

#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarno;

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

private:
    void loadImpdat();
    void clickTreatment(int row);
    test::WindowDatabase* m_db = nullptr;
    test::ScriptedDialogs* m_dialogs = nullptr;
    TForm25* m_window = nullptr;
};

void TestTForm25::init()
{
    m_dialogs = new test::ScriptedDialogs;
    m_db = new test::WindowDatabase;
    m_window = new TForm25;
    // Two substrates share a name; the list resolves a name to the first of them.
    const QList<QVariantList> substrates = {{1, "straw", 90, 45, 80, 400},
                                            {2, "glucose", 100, 40, 0, 0},
                                            {3, "straw", 50, 20, 10, 100}};
    for (const QVariantList& s : substrates)
        DataModule1->ins_sbst.execSQL({{"id", s[0]},
                                       {"subst", s[1]},
                                       {"dm", s[2]},
                                       {"cdm", s[3]},
                                       {"cnr", s[4]},
                                       {"cpr", s[5]}});
}

void TestTForm25::cleanup()
{
    delete m_window;
    delete m_dialogs;
    delete m_db;
}

void TestTForm25::loadImpdat()
{
    const QString csv = m_db->filePath("lab.csv");
    test::writeFile(csv, "time_d;soil A;soil B\n0;0;0\n1;5;4\n3;12;9\n7;20;\n14;31;25\n"
                         "28;40;38\n28.5;41;39\n");
    ImpdatLoader(*DataModule1, QLocale::c()).rebuild({"time_d", "soil A", "soil B"}, csv);
}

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
    QCOMPARE(test::queryRows("select ink_temp, clay, silt, soc_soil, c_fom, dauer from "
                             "master_treatments where id = 1"),
             QStringList{"20|6|6|1.3|100|200"});
}

void TestTForm25::prepareWithoutImpdat()
{
    m_window->Button1Click();
    QCOMPARE(m_window->Label13->text(), " no data for import available");
    QCOMPARE(m_window->CB_substrate->count(), 0);
}

void TestTForm25::prepareFillsGridsAndSubstrates()
{
    loadImpdat();
    test::exec("insert into master_treatments (ID, trtmnt, long_name) values (4, 'x', 'old')");
    m_window->Button1Click();
    QCOMPARE(m_window->Label13->text(), " reaady to import new treatments ");
    QCOMPARE(m_window->Grid1->model()->columnCount(), 3);
    QCOMPARE(m_window->Grid1->model()->rowCount(), 7);
    QCOMPARE(m_window->Grid1->columnWidth(2), 75);
    QStringList items;
    for (int i = 0; i < m_window->CB_substrate->count(); ++i)
        items << m_window->CB_substrate->itemText(i);
    QCOMPARE(items, (QStringList{" - new substrate -", "straw", "glucose", "straw"}));
    QCOMPARE(m_window->CB_substrate->currentIndex(), 0);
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
    m_window->CB_substrateClosePopup();
    const QStringList texts = {m_window->Label15->text(), m_window->Edit6->text(),
                               m_window->Edit7->text(),   m_window->Edit8->text(),
                               m_window->Edit9->text(),   m_window->Edit11->text()};
    QCOMPARE(texts, shown);
}

void TestTForm25::importWithNewSubstrate()
{
    loadImpdat();
    m_window->Button1Click();
    m_window->Edit2->setText("soil A");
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

void TestTForm25::importNeedsASubstrateChoice()
{
    loadImpdat();
    m_window->Edit2->setText("soil A");
    m_window->Button2Click(); // "prepare" has not filled the substrate list yet
    QCOMPARE(m_dialogs->messages, QStringList{" please select a substrat !"});
    QCOMPARE(test::count("select count(*) from master_treatments"), 0);
}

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
    QCOMPARE(m_dialogs->errors.size(), 1);
    QCOMPARE(test::scalar("select dauer from master_treatments where id = 1").toDouble(), 28.5);
}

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
    m_window->CB_substrate->setCurrentIndex(0);

    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    clickTreatment(0);
    QCOMPARE(m_dialogs->errors, QStringList{});
    QCOMPARE(m_window->Edit2->text(), "soil B");
    QCOMPARE(m_window->inktime->text(), "28");
    QCOMPARE(m_window->Edit4->text(), "loam with glucose");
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
    test::exec("insert into master_treatments (ID, trtmnt, substrat_id) values (1, 'a', 9)");
    m_window->refresh_trtmnt_list();
    m_window->Grid2CellClick();
    QCOMPARE(m_window->CB_substrate->currentIndex(), -1);
    QCOMPARE(m_window->Edit6->text(), "");
    QCOMPARE(m_window->Label15->text(), "?");
    m_window->Button2Click();
    QCOMPARE(m_dialogs->messages, QStringList{" please select a substrat !"});
}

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
    m_window->Button2Click();
    test::exec("insert into master_res_stat (model, id, PHUM) values ('CCB', 2, 0.4)");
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
    m_window->replicates->clear();
    m_window->refresh_trtmnt_list();
    m_window->Grid2->setCurrentIndex(m_window->Grid2->model()->index(0, 0));
    m_window->Grid2CellClick();
    QCOMPARE(m_window->replicates->text(), "soil B");
}

QTEST_MAIN(TestTForm25)
#include "test_tform25.moc"
