// The CSV import window: reading a file into the preview and column list, editing the list,
// and importing into impdat, driven through its handlers with scripted dialogs.
#include "core/appcontext.h"
#include "data/impdatloader.h"
#include "db/datamodule.h"
#include "gui/datimp.h"
#include "gui/tform25.h"
#include "guitestutil.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarno;

// Checks the import window end to end: a CSV written to disk is handed over as the scripted
// dialog's answer, opening it fills the preview ListBox1 and the column list ListBox2, and the
// import is judged by reading impdat back from the database. Expected errors and notices are read
// from the scripted dialogs, which record them instead of waiting for a user. An answer must be
// queued before the click or handler call that opens the dialog. Window, dialogs and database are
// made anew around each test, so no test depends on the list or table another one left.
class TestDatimp : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void buttonsDoWhatTheySay();
    void openFileFillsPreviewAndColumnList();
    void cancelledDialogChangesNothing();
    void secondFileResetsTheList();
    void unreadableFileKeepsColumnList();
    void statementFollowsTheList();
    void removingAnEntryImportsTheRestByName();
    void blankHeaderFieldKeepsNamesInPlace();
    void reopeningAFileNamesTheDuplicates();
    void filesFromOtherSystems_data();
    void filesFromOtherSystems();
    void importTwiceGivesTheSameImpdat();
    void headerWithStatementStaysAName();
    void refusedFileKeepsImpdatAndGrid();
    void hugeBadValueGivesAShortMessage();
    void editTreatmentsShowsTreatmentWindow();

private:
    QString writeCsv(const QString& name, const QByteArray& bytes);
    QStringList entries() const;
    QStringList impdatRows();
    test::WindowDatabase* m_db = nullptr;
    test::ScriptedDialogs* m_dialogs = nullptr;
    Tdatimp* m_window = nullptr;
};

// QtTest calls this before each test function and, for a data-driven one, before each of its rows.
void TestDatimp::init()
{
    m_dialogs = new test::ScriptedDialogs;
    // The number format is shared by the whole program, and two tests switch it to German. Without
    // this reset a later test would inherit the decimal comma.
    mainValues().number_format = QLocale::c();
    m_window = new Tdatimp;
    m_db = new test::WindowDatabase;
}

// This also runs after a failed check, which returns early from the test, so tests need not free
// these three objects themselves. The window goes first, while the dialogs and the database still
// exist.
void TestDatimp::cleanup()
{
    delete m_window;
    delete m_dialogs;
    delete m_db;
}

// Takes raw bytes rather than a QString, so a test decides the line ends and the encoding itself.
// The returned full path can be queued directly as a dialog answer.
QString TestDatimp::writeCsv(const QString& name, const QByteArray& bytes)
{
    const QString path = m_db->filePath(name);
    test::writeFile(path, bytes);
    return path;
}

// The texts carry the number the window puts before each name, so comparing them checks numbering
// and order as well as names.
QStringList TestDatimp::entries() const
{
    QStringList texts;
    for (int i = 0; i < m_window->ListBox2->count(); ++i)
        texts << m_window->ListBox2->item(i)->text();
    return texts;
}

// Ordering by rowid keeps the rows in the order they were inserted. Cells are joined by "|" and an
// empty one reads "null", as in "7|null".
QStringList TestDatimp::impdatRows()
{
    return test::queryRows(QStringLiteral("select * from impdat order by rowid"));
}

void TestDatimp::buttonsDoWhatTheySay()
{
    m_window->show();
    // The file label says "?" until a file is open, then names it.
    QCOMPARE(m_window->fname->text(), "?");
    const QString path = writeCsv("lab.csv", "time_d;a\n0;1\n1;2\n");
    m_dialogs->fileAnswers.enqueue(path);
    m_window->Button1->click(); // open csv-file
    QCOMPARE(m_dialogs->filters, QStringList{"*.csv (*.csv)"});
    QCOMPARE(m_window->fname->text(), path);
    QCOMPARE(entries(), (QStringList{"0: time_d", "1: a"}));
    m_window->imp_button->click(); // import into sqlite DB
    QCOMPARE(m_dialogs->errors, QStringList{});
    QCOMPARE(impdatRows(), (QStringList{"0|1", "1|2"}));
    m_window->Edit12->setText("b");
    m_window->Button4->click(); // add to column list
    QCOMPARE(entries(), (QStringList{"0: time_d", "1: a", "2: b"}));
    m_window->ret_butt->click(); // return
    QVERIFY(!m_window->isVisible());
}

void TestDatimp::openFileFillsPreviewAndColumnList()
{
    // Doubled quotes inside a quoted field stand for one, so the third name is soil "B". The
    // semicolon that ends the header adds no fourth column.
    const QString path = writeCsv("lab.csv", "time_d;soil A;\"soil \"\"B\"\"\";\n0;1;2\n1;3;4\n");
    m_dialogs->fileAnswers.enqueue(path);
    m_window->Button1Click();
    QCOMPARE(m_dialogs->filters, QStringList{"*.csv (*.csv)"});
    QCOMPARE(m_window->fname->text(), path);
    QCOMPARE(m_window->ListBox1->count(), 3);
    QCOMPARE(m_window->ListBox1->item(1)->text(), "0;1;2");
    QCOMPARE(entries(), (QStringList{"0: time_d", "1: soil A", "2: soil \"B\""}));
    // After opening, the last entry is the selected one and its name stands in the edit field.
    QCOMPARE(m_window->ListBox2->currentRow(), 2);
    QCOMPARE(m_window->Edit12->text(), "soil \"B\"");
}

void TestDatimp::cancelledDialogChangesNothing()
{
    const QString path = writeCsv("lab.csv", "time_d;a\n0;1\n");
    m_dialogs->fileAnswers.enqueue(path);
    m_window->Button1Click();
    // A null string plays the part of a dialog closed without a choice.
    m_dialogs->fileAnswers.enqueue(QString());
    m_window->Button1Click();
    QCOMPARE(m_window->fname->text(), path);
    QCOMPARE(m_window->ListBox1->count(), 2);
    QCOMPARE(entries(), (QStringList{"0: time_d", "1: a"}));
}

void TestDatimp::secondFileResetsTheList()
{
    // Both answers are queued at once; each opening takes the next one.
    m_dialogs->fileAnswers.enqueue(writeCsv("first.csv", "time_d;a\n0;1\n"));
    m_dialogs->fileAnswers.enqueue(writeCsv("second.csv", "b;;c\n0;1;2\n"));
    m_window->Button1Click();
    m_window->ListBox2->setCurrentRow(1);
    m_window->ListBox2DblClick();
    m_window->Button1Click();
    // A blank header field is named by its place counted from 1, while the entries are numbered
    // from 0, hence "1: column_2".
    QCOMPARE(entries(), (QStringList{"0: b", "1: column_2", "2: c"}));
    QCOMPARE(m_window->ListBox1->item(0)->text(), "b;;c"); // the preview shows the last file
    QCOMPARE(m_dialogs->messages, QStringList{});
}

void TestDatimp::unreadableFileKeepsColumnList()
{
    m_dialogs->fileAnswers.enqueue(writeCsv("lab.csv", "time_d;a\n"));
    m_window->Button1->click();
    // This path is never written, so opening it must fail and leave the earlier file's columns
    // listed.
    m_dialogs->fileAnswers.enqueue(m_db->filePath("gone.csv"));
    m_window->Button1->click();
    QCOMPARE(m_dialogs->errors.size(), 1);
    QVERIFY(m_dialogs->errors.first().contains("gone.csv"));
    QCOMPARE(entries(), (QStringList{"0: time_d", "1: a"}));
}

void TestDatimp::statementFollowsTheList()
{
    m_window->Edit12->setText("time_d");
    m_window->Button4Click();
    m_window->Edit12->setText(" soil A ");
    m_window->Button4Click();
    QCOMPARE(m_window->Memo1->toPlainText(),
             "create table impdat (\n  \"time_d\" float8,\n  \"soil A\" float8\n)");
    // An entry added while the first is selected is numbered after it.
    m_window->ListBox2->setCurrentRow(0);
    m_window->Edit12->setText("x");
    m_window->Button4Click();
    // The list keeps a typed name with its blanks, hence the two spaces after "1:"; the statement
    // trims them.
    QCOMPARE(entries(), (QStringList{"0: time_d", "1:  soil A ", "1: x"}));
    // A double click removes the selected entry, here " soil A ", and the statement is built again
    // from what remains.
    m_window->ListBox2->setCurrentRow(1);
    m_window->ListBox2DblClick();
    QCOMPARE(m_window->Memo1->toPlainText(),
             "create table impdat (\n  \"time_d\" float8,\n  \"x\" float8\n)");
}

void TestDatimp::removingAnEntryImportsTheRestByName()
{
    // With "a" removed, "b" keeps its own values; a name typed that the file lacks is refused
    // by name and the impdat of the import before stays.
    m_dialogs->fileAnswers.enqueue(writeCsv("lab.csv", "t;a;b\n1;2;\n3;n.d.;5\n"));
    m_window->Button1Click();
    m_window->ListBox2->setCurrentRow(1);
    m_window->ListBox2DblClick();
    m_window->imp_button->click();
    QCOMPARE(m_dialogs->errors, QStringList{});
    QCOMPARE(ImpdatColumns::current(*DataModule1), (QStringList{"t", "b"}));
    QCOMPARE(impdatRows(), (QStringList{"1|null", "3|5"}));
    m_window->Edit12->setText("c");
    m_window->Button4Click();
    m_window->imp_button->click();
    QCOMPARE(m_dialogs->errors.size(), 1);
    QVERIFY2(m_dialogs->errors.first().startsWith("the header of lab.csv has no field named \"c\""),
             qPrintable(m_dialogs->errors.first()));
    QCOMPARE(ImpdatColumns::current(*DataModule1), (QStringList{"t", "b"}));
    QCOMPARE(impdatRows(), (QStringList{"1|null", "3|5"}));
}

void TestDatimp::blankHeaderFieldKeepsNamesInPlace()
{
    m_dialogs->fileAnswers.enqueue(writeCsv("lab.csv", "t;;a\n1;9;\n"));
    m_window->Button1Click();
    QCOMPARE(entries(), (QStringList{"0: t", "1: column_2", "2: a"}));
    m_window->imp_buttonClick();
    QSqlQuery q = DataModule1->query("select column_2, a from impdat");
    QVERIFY(q.next());
    // Row "1;9;" has its 9 under the blank header field. Were that field skipped instead of named,
    // the 9 would slip into "a".
    QCOMPARE(q.value(0).toDouble(), 9.0);
    QVERIFY(q.value(1).isNull());
}

void TestDatimp::reopeningAFileNamesTheDuplicates()
{
    // SQLite compares column names without regard to case, so "A" clashes with "a" and gets its
    // place, 4, added to its name.
    const QString path = writeCsv("lab.csv", "time_d;;a;A\n0;1;2;3\n");
    m_dialogs->fileAnswers.enqueue(path);
    m_dialogs->fileAnswers.enqueue(path);
    m_window->Button1Click();
    const QStringList first = {"0: time_d", "1: column_2", "2: a", "3: A_column_4"};
    QCOMPARE(entries(), first);
    QCOMPARE(m_dialogs->messages,
             QStringList{" repeated in the file's header, named by their place: "
                         "\"A_column_4\" "});
    // The second opening must compare the names only within the file. Compared with the entries
    // still listed from the first opening, each name would count as a repeat.
    m_window->Button1Click();
    QCOMPARE(entries(), first);
    QCOMPARE(m_dialogs->messages.size(), 2);
    QCOMPARE(m_dialogs->messages.last(), m_dialogs->messages.first());
    m_window->imp_buttonClick();
    QCOMPARE(m_dialogs->errors, QStringList{});
    // The renamed column still gets its value 3, although the header itself says only "A".
    QCOMPARE(impdatRows(), QStringList{"0|1|2|3"});
}

void TestDatimp::filesFromOtherSystems_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QStringList>("rows");
    // The "2,5" depends on the German number format set in the test and must arrive as 2.5.
    QTest::newRow("lone CR line ends") << QByteArray("time_d;a\r0;1\r1;2,5\r")
                                       << QStringList{"time_d", "a"} << QStringList{"0|1", "1|2.5"};
    // In Windows-1252 byte E4 is "ä" and 96 an en dash; in Latin-1 96 would be a control
    // character, so this row tells the two encodings apart. The literal is split after \x96
    // because a hex escape takes in each hex digit that follows, and "C" is one.
    QTest::newRow("Windows-1252 header")
        << QByteArray("time_d;Bodenw\xe4rme;CO\x96"
                      "C\n0;1;2\n")
        << QStringList{"time_d", QStringLiteral("Bodenwärme"), QStringLiteral("CO–C")}
        << QStringList{"0|1|2"};
}

void TestDatimp::filesFromOtherSystems()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, headers);
    QFETCH(QStringList, rows);
    mainValues().number_format = QLocale(QLocale::German, QLocale::Germany);
    m_dialogs->fileAnswers.enqueue(writeCsv("lab.csv", file));
    m_window->Button1Click();
    // The preview holds the header and the data lines; the line end that closes the file adds no
    // empty line.
    QCOMPARE(m_window->ListBox1->count(), rows.size() + 1);
    QCOMPARE(m_window->columnHeaders(), headers);
    m_window->imp_button->click();
    QCOMPARE(m_dialogs->errors, QStringList{});
    QCOMPARE(ImpdatColumns::current(*DataModule1), headers);
    QCOMPARE(impdatRows(), rows);
}

void TestDatimp::importTwiceGivesTheSameImpdat()
{
    m_dialogs->fileAnswers.enqueue(writeCsv("lab.csv", "time_d;a\n0;1\n1;2,5\n7;\n"));
    mainValues().number_format = QLocale(QLocale::German, QLocale::Germany);
    m_window->Button1Click();
    m_window->imp_buttonClick();
    const QStringList first = impdatRows();
    m_window->imp_buttonClick();
    QCOMPARE(first, (QStringList{"0|1", "1|2.5", "7|null"}));
    // The second import replaces the table's contents; appending would give six rows.
    QCOMPARE(impdatRows(), first);
    QCOMPARE(m_window->Grid1->model()->rowCount(), 3);
    QCOMPARE(m_window->Grid1->model()->columnCount(), 2);
    QCOMPARE(m_window->Grid1->columnWidth(1), 75);
}

void TestDatimp::headerWithStatementStaysAName()
{
    const QString header = "a\"; drop table master_treatments; --";
    // The field is quoted in the file because it contains semicolons, which would otherwise split
    // it into several columns.
    const QString path =
        writeCsv("lab.csv", "time_d;\"a\"\"; drop table master_treatments; --\"\n1;2\n");
    m_dialogs->fileAnswers.enqueue(path);
    m_window->Button1Click();
    QCOMPARE(m_window->columnHeaders(), (QStringList{"time_d", header}));
    m_window->imp_buttonClick();
    QCOMPARE(m_dialogs->errors, QStringList{});
    QCOMPARE(ImpdatColumns::current(*DataModule1), (QStringList{"time_d", header}));
    QCOMPARE(impdatRows(), QStringList{"1|2"});
    QCOMPARE(test::scalar("select count(*) from master_treatments").toInt(), 0);
}

void TestDatimp::refusedFileKeepsImpdatAndGrid()
{
    m_dialogs->fileAnswers.enqueue(writeCsv("good.csv", "t;a\n1;2\n3;4\n"));
    m_window->Button1Click();
    m_window->imp_buttonClick();
    QCOMPARE(m_window->Grid1->model()->rowCount(), 2);
    // The file changes after it was opened, and the error below names the new value, so the import
    // reads the file again rather than relying on what opening it loaded.
    test::writeFile(m_window->fname->text(), "t;a\n1;2\n3;n.d.\n");
    m_window->imp_button->click();
    QCOMPARE(m_dialogs->errors.size(), 1);
    QVERIFY2(m_dialogs->errors.first().contains("line 3, column \"a\": \"n.d.\""),
             qPrintable(m_dialogs->errors.first()));
    // The row before the bad one, "1;2", was valid, yet the earlier import stays complete: a
    // refused file changes nothing.
    QCOMPARE(impdatRows(), (QStringList{"1|2", "3|4"}));
    QCOMPARE(m_window->Grid1->model()->rowCount(), 2);
}

void TestDatimp::hugeBadValueGivesAShortMessage()
{
    const QByteArray value = "12" + QByteArray(10'000'000, 'x');
    m_dialogs->fileAnswers.enqueue(writeCsv("lab.csv", "t;a\n1;" + value + "\n"));
    m_window->Button1Click();
    m_window->imp_button->click();
    QCOMPARE(m_dialogs->errors.size(), 1);
    const QString& error = m_dialogs->errors.first();
    // On failure only the first 300 characters are printed, so that a message holding the ten
    // million character value would not flood the test log.
    QVERIFY2(error.size() < 200, qPrintable(error.left(300)));
    // The quoted value is cut to 60 characters, the "12" and 58 of the x, followed by an ellipsis.
    QVERIFY2(error.contains("\"12" + QString(58, QLatin1Char('x')) + QChar(0x2026) + "\""),
             qPrintable(error));
}

void TestDatimp::editTreatmentsShowsTreatmentWindow()
{
    // The handler shows the window behind this global pointer, so it must be set before the call.
    // It is cleared after the delete so that it does not dangle.
    Form25 = new TForm25;
    m_window->show();
    m_window->Button2Click();
    QVERIFY(Form25->isVisible());
    QVERIFY(!m_window->isVisible());
    QCOMPARE(Form25->Label13->text(), "Label13"); // shown without "prepare"
    delete Form25;
    Form25 = nullptr;
}

QTEST_MAIN(TestDatimp)
#include "test_datimp.moc"
