// The substrate editor window: the current row in the edits, "add record", "update" and
// "delete" through its buttons, with the user's number format.
#include "core/appcontext.h"
#include "db/datamodule.h"
#include "gui/tform5.h"
#include "guitestutil.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarno;

// Clicks the buttons and fills the edits of a real TForm5 window over a test database, then checks
// both what the window shows and what master_substrate holds. Qt Test runs init() before and
// cleanup() after every test function and every data row, so ids start again at 1 each time.
// shown() reads the window, while substrate() reads the table without going through it, so a value
// that is displayed but not stored is noticed. The scripted dialogs supply the answers and record
// the errors, messages and questions that the tests compare.
class TestTForm5 : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void idFollowsTheTableAndExitCloses();
    void addOnEmptyTableShowsTheNewRow();
    void twoAddsInARow();
    void updateWritesTheShownRowInTheUsersFormat();
    void unreadableNumberWritesNothing();
    void implausibleValueWritesNothing();
    void substrateInUseIsNotDeleted();
    void deleteUnusedSubstrate();
    void deleteWithNoSubstrateListed();
    void valuesTypedBeforeAddAreNotLost_data();
    void valuesTypedBeforeAddAreNotLost();

private:
    QStringList shown() const;
    QString substrate(int id);
    test::WindowDatabase* m_db = nullptr;
    test::ScriptedDialogs* m_dialogs = nullptr;
    TForm5* m_window = nullptr;
};

// The German format makes the comma the decimal separator, which the typed texts such as "88,5"
// rely on. The database exists before the window, because the window already shows the state of
// the table when a test begins.
void TestTForm5::init()
{
    m_dialogs = new test::ScriptedDialogs;
    mainValues().number_format = QLocale(QLocale::German, QLocale::Germany);
    m_db = new test::WindowDatabase;
    m_window = new TForm5;
    m_window->show();
}

// Runs after a failed check too, which a delete at the end of a test would not, since QCOMPARE
// returns early. The window goes first, so the dialogs and the database outlive it.
void TestTForm5::cleanup()
{
    delete m_window;
    delete m_dialogs;
    delete m_db;
}

// Label15 and the five edits.
QStringList TestTForm5::shown() const
{
    return {m_window->Label15->text(), m_window->Edit6->text(), m_window->Edit7->text(),
            m_window->Edit8->text(),   m_window->Edit9->text(), m_window->Edit11->text()};
}

// Returns "none" when no row has this id, otherwise columns 1 to 5 joined by spaces, so a blank
// record reads "? 0 0 0 0". With "select *" the result depends on the column order of the table.
// Numbers come out with a decimal point whatever the user's format is.
QString TestTForm5::substrate(int id)
{
    QSqlQuery q =
        DataModule1->query("select * from master_substrate where substrat_id = :id", {{"id", id}});
    if (!q.next())
        return "none";
    QStringList values;
    for (int i = 1; i < 6; ++i)
        values << q.value(i).toString();
    return values.join(' ');
}

void TestTForm5::idFollowsTheTableAndExitCloses()
{
    // The id shown follows the table: "?" while it is empty, the new row's id after "add
    // record", "?" again once "delete" has emptied it.
    QCOMPARE(m_window->Label15->text(), "?");
    m_window->Button1->click();
    QCOMPARE(m_window->Label15->text(), "1");
    m_window->Button3->click();
    QCOMPARE(m_dialogs->errors, QStringList{});
    // The row itself must be gone, not just its id from the label.
    QCOMPARE(substrate(1), "none");
    QCOMPARE(m_window->Label15->text(), "?");
    // "exit" leaves the window.
    QVERIFY(m_window->isVisible());
    m_window->Button2->click();
    QVERIFY(!m_window->isVisible());
}

void TestTForm5::addOnEmptyTableShowsTheNewRow()
{
    m_window->Button1->click();
    QCOMPARE(m_dialogs->errors, QStringList{});
    QCOMPARE(shown(), (QStringList{"1", "?", "0", "0", "0", "0"}));
    QCOMPARE(m_window->Grid1->model()->rowCount(), 1);
}

void TestTForm5::twoAddsInARow()
{
    m_window->Button1->click();
    m_window->Button1->click();
    QCOMPARE(shown(), (QStringList{"2", "?", "0", "0", "0", "0"}));
    // Rows count from 0, so row 1 is the second record, the one with id 2.
    QCOMPARE(m_window->Grid1->currentIndex().row(), 1);
    QCOMPARE(substrate(1), "? 0 0 0 0");
    QCOMPARE(substrate(2), "? 0 0 0 0");
    QCOMPARE(m_dialogs->questions, QStringList{}); // nothing typed, nothing to ask
}

void TestTForm5::updateWritesTheShownRowInTheUsersFormat()
{
    // Three records with the middle one selected: a write to the first, the last or every row
    // would show up in the checks below.
    m_window->Button1->click();
    m_window->Button1->click();
    m_window->Button1->click();
    m_window->Grid1->setCurrentIndex(m_window->Grid1->model()->index(1, 0));
    QCOMPARE(m_window->Label15->text(), "2");
    m_window->Edit6->setText("wheat straw");
    m_window->Edit7->setText("88,5");
    m_window->Edit8->setText("44,25");
    m_window->Edit9->setText("80");
    m_window->Edit11->setText("1234,5");
    m_window->Button5->click();
    QCOMPARE(m_dialogs->errors, QStringList{});
    QCOMPARE(substrate(1), "? 0 0 0 0");
    QCOMPARE(substrate(2), "wheat straw 88.5 44.25 80 1234.5");
    QCOMPARE(substrate(3), "? 0 0 0 0");
    // The list reopens on its first row; the changed row reads back in the user's format.
    QCOMPARE(m_window->Label15->text(), "1");
    // The row has to be selected again, because the update moved the current row back to the
    // first.
    m_window->Grid1->setCurrentIndex(m_window->Grid1->model()->index(1, 0));
    QCOMPARE(shown(), (QStringList{"2", "wheat straw", "88,5", "44,25", "80", "1234,5"}));
}

void TestTForm5::unreadableNumberWritesNothing()
{
    m_window->Button1->click();
    // A readable change beside the unreadable one: it must not be written either.
    m_window->Edit6->setText("straw");
    m_window->Edit8->setText("44.5"); // a point is no decimal separator in German
    m_window->Button5->click();
    // The count is checked first, because first() on an empty list is not allowed.
    QCOMPARE(m_dialogs->errors.size(), 1);
    QVERIFY(m_dialogs->errors.first().contains("C in DM (%): \"44.5\" is not a number"));
    QCOMPARE(substrate(1), "? 0 0 0 0");
    QCOMPARE(m_window->Edit6->text(), "straw"); // the typed texts stay for correction
}

void TestTForm5::implausibleValueWritesNothing()
{
    m_window->Button1->click();
    m_window->Edit6->setText("straw");
    m_window->Edit7->setText("91,5");
    m_window->Edit8->setText("45");
    m_window->Edit9->setText("80");
    m_window->Edit11->setText("0"); // the blank record's zero, left as it was
    m_window->Button5->click();
    QCOMPARE(m_dialogs->errors,
             QStringList{"C/P ratio: \"0\" must be greater than 0; nothing was written"});
    QCOMPARE(substrate(1), "? 0 0 0 0");
    QCOMPARE(m_window->Edit11->text(), "0");
}

void TestTForm5::substrateInUseIsNotDeleted()
{
    m_window->Button1->click();
    m_window->Button1->click();
    // Two treatments refer to substrate 2, which gives the count in the message; substrate 1 stays
    // unused.
    for (int id : {1, 2}) {
        test::exec("insert into master_treatments (ID, substrat_id) values (:id, 2)", {{"id", id}});
    }
    m_window->Grid1->setCurrentIndex(m_window->Grid1->model()->index(1, 0));
    m_window->Button3->click();
    QCOMPARE(m_dialogs->messages,
             QStringList{" substrate 2 is used by 2 treatment(s) and was not deleted "});
    QCOMPARE(substrate(2), "? 0 0 0 0");
    QCOMPARE(m_window->Label15->text(), "2");
    // A later substrate can never be taken for the one the treatments use.
    m_window->Button1->click();
    QCOMPARE(m_window->Label15->text(), "3");
}

void TestTForm5::deleteUnusedSubstrate()
{
    m_window->Button1->click();
    m_window->Button1->click();
    m_window->Button3->click(); // the current row is the one just added
    QCOMPARE(m_dialogs->messages, QStringList{});
    QCOMPARE(substrate(2), "none");
    QCOMPARE(substrate(1), "? 0 0 0 0");
    // The remaining row becomes the current one.
    QCOMPARE(m_window->Label15->text(), "1");
}

void TestTForm5::deleteWithNoSubstrateListed()
{
    m_window->Button3->click();
    m_window->Button5->click();
    QCOMPARE(m_dialogs->messages, QStringList{});
    QCOMPARE(m_dialogs->errors.size(), 1); // the update cannot read the id "?"
    // Shows that the update did not insert a record in place of the missing one.
    QCOMPARE(test::scalar("select count(*) from master_substrate").toInt(), 0);
}

void TestTForm5::valuesTypedBeforeAddAreNotLost_data()
{
    QTest::addColumn<bool>("onListedRow"); // typed over a listed blank row, else on an empty table
    QTest::addColumn<QString>("cdm");      // the typed C in DM
    // An answer travels as an int and is cast back to Dialogs::Answer in the test.
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("first");  // substrate 1 afterwards
    QTest::addColumn<QString>("second"); // substrate 2 afterwards
    QTest::addColumn<QString>("name");   // the name edit afterwards
    QTest::addColumn<int>("errors");
    const int yes = int(Dialogs::Answer::Yes);
    const int no = int(Dialogs::Answer::No);
    const int other = int(Dialogs::Answer::Other);
    // The texts typed in the test as substrate() returns them: "91,5" becomes 91.5 and "45,25"
    // becomes 45.25.
    const QString added = QStringLiteral("wheat straw 91.5 45.25 80 400");
    QTest::newRow("empty table, Yes adds them") << false << "45,25" << yes << added << "none"
                                                << "wheat straw" << 0;
    QTest::newRow("empty table, No adds a blank") << false << "45,25" << no << "? 0 0 0 0"
                                                  << "none"
                                                  << "?" << 0;
    // Other stands for the third button, "keep editing": no record is added and the name edit
    // keeps its text.
    QTest::newRow("empty table, keep editing writes nothing") << false << "45,25" << other << "none"
                                                              << "none"
                                                              << "wheat straw" << 0;
    // The listed record stays blank, since the typed values go into a new record 2 and not over
    // record 1.
    QTest::newRow("over a listed row, Yes adds a second")
        << true << "45,25" << yes << "? 0 0 0 0" << added << "wheat straw" << 0;
    // Yes with a value that cannot be read must not leave a blank record behind either, so
    // substrate 1 is "none" and one error is reported.
    QTest::newRow("unreadable value, Yes writes nothing and keeps them")
        << false << "45.25" << yes << "none"
        << "none"
        << "wheat straw" << 1;
}

void TestTForm5::valuesTypedBeforeAddAreNotLost()
{
    QFETCH(bool, onListedRow);
    QFETCH(QString, cdm);
    QFETCH(int, answer);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, name);
    QFETCH(int, errors);
    // This first click asks nothing, as nothing has been typed yet, so the single question
    // expected below comes from the second click.
    if (onListedRow)
        m_window->Button1->click();
    m_window->Edit6->setText("wheat straw");
    m_window->Edit7->setText("91,5");
    m_window->Edit8->setText(cdm);
    m_window->Edit9->setText("80");
    m_window->Edit11->setText("400");
    // Queued before the click, because the question is asked and answered while the click is being
    // handled.
    m_dialogs->askAnswers << Dialogs::Answer(answer);
    m_window->Button1->click();
    QCOMPARE(m_dialogs->questions,
             QStringList{"the values typed (\"wheat straw\") are not saved. Yes: add them as a new "
                         "substrate; No: add a blank substrate and drop them"});
    QCOMPARE(m_dialogs->others, QStringList{"keep editing"});
    QCOMPARE(m_dialogs->errors.size(), errors);
    // On an empty table the new record gets id 1, over a listed row it gets id 2, so both ids are
    // checked in every case.
    QCOMPARE(substrate(1), first);
    QCOMPARE(substrate(2), second);
    QCOMPARE(m_window->Edit6->text(), name);
}

// Supplies main() with the application object that widgets need. The moc file is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestTForm5)
#include "test_tform5.moc"
