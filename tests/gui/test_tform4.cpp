// Tests of the results window: activation and treatment list, statistics grid, PHUM lines,
// model choice with parameters and chart, the CNP record export and the report's questions.
#include "core/numberformat.h"
#include "db/owntables.h"
#include "fitting/fitpreparation.h"
#include "fitting/runrecord.h"
#include "gui/chartwidget.h"
#include "gui/comparetab.h"
#include "gui/tform4.h"
#include "guitestutil.h"
#include "results/modelstyle.h"
#include "resultsfixture.h"

#include <QBrush>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLegend>
#include <QLineSeries>
#include <QListWidget>
#include <QPushButton>
#include <QScatterSeries>
#include <QScopeGuard>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTest>

using namespace tarno;
using tarno::test::ResultsFixture;

namespace {

// Reads the text the model holds for column c, top row first. The delegate's rounding is not
// applied here, so a test that cares about the drawn digits has to ask the delegate itself. An
// empty model gives an empty list.
QStringList column(const QTableView* grid, int c)
{
    QStringList texts;
    for (int r = 0; r < grid->model()->rowCount(); ++r)
        texts << grid->model()->index(r, c).data().toString();
    return texts;
}

// Lists the horizontal header texts in column order. Tests compare the whole list, or look up a
// column's index in it so that they do not depend on its position.
QStringList headers(const QTableView* grid)
{
    QStringList texts;
    for (int c = 0; c < grid->model()->columnCount(); ++c)
        texts << grid->model()->headerData(c, Qt::Horizontal).toString();
    return texts;
}

// Lists the item texts from top to bottom, so that a test can address a line of the list by its
// position.
QStringList lines(const QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

// Acts as a user picking an entry. QComboBox sends activated only on user interaction, not on
// setCurrentIndex, so the signal is emitted by hand after the index is set; without it a slot
// connected to activated would not run. The text must match exactly, and one that is not in the
// list fails the test before any signal goes out.
void choose(QComboBox* box, const QString& text)
{
    const int index = box->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    box->setCurrentIndex(index);
    emit box->activated(index);
}

} // namespace

// Each test declares its ResultsFixture before the form. The form therefore finds the database in
// place when it is built, and is destroyed before the fixture, since locals go in reverse order.
// Rows written after the form is shown reach it only once it reads again, which several tests use
// on purpose.
class TestTForm4 : public QObject
{
    Q_OBJECT
private slots:
    void observationsDrawnAsDots();
    void sevenModelsSortedByCode();
    void noResults();
    void modelChoiceSwitchesRecordButton();
    void failedFitShowsParametersAndEmptyChart();
    void exportsCnpRecord();
    void noCnpRecordWritesNoFile();
    void keepsChoiceUntilCleared();
    void failedRebuildReportsOnce();
    void sizeLeavesOutRecordButton();
    void reportAsksTreatmentsThenFile();
    void gridsShowFourDigitsAndExportAll();
    void flagsMarkedAndMeansFollowTheChoice();
    void terminationCodeShownAsCode_data();
    void terminationCodeShownAsCode();
    void jarsPureErrorTestShown();
    void posteriorShownAsHistogram();
    void unfinishedRunSaidForItsTreatments();
    void pairInWorkMarkedBeingFitted();
};

void TestTForm4::gridsShowFourDigitsAndExportAll()
{
    ResultsFixture fx;
    fx.treatment(1, "T1", "straw", "soil a with straw", 1);
    // The numbers after the model are RMSE, PHUM and AIC; a further one, where given, is RRMSE.
    // RMSE and PHUM carry more than four digits here so that a rounded cell differs from the held
    // value.
    fx.stat(1, "CNP", 0.123456789012, 0.6038571428571429, 100);
    fx.parameter(1, "CNP", "k10", 0.0123456789, 0.000987654321);
    fx.parameter(1, "CNP", "eta", 12345.678, 2);
    TForm4 form;
    form.show();
    choose(form.ComboBox2, "CNP");
    // What each grid draws, cell by cell, against what its model (read by the export) holds.
    const auto shownAndHeld = [](const QTableView* grid, const QString& held) {
        for (int r = 0; r < grid->model()->rowCount(); ++r)
            for (int c = 0; c < grid->model()->columnCount(); ++c) {
                const QModelIndex index = grid->model()->index(r, c);
                if (index.data().toString() == held) {
                    QStyleOptionViewItem option;
                    option.initFrom(grid);
                    const auto* delegate =
                        qobject_cast<const QStyledItemDelegate*>(grid->itemDelegateForIndex(index));
                    return delegate ? delegate->displayText(index.data(), option.locale)
                                    : QStringLiteral("(no delegate)");
                }
            }
        return QStringLiteral("(not held)");
    };
    QCOMPARE(shownAndHeld(form.Grid1, "0.6038571428571429"), QString("0.6039"));
    QCOMPARE(shownAndHeld(form.Grid1, "0.123456789012"), QString("0.1235"));
    QCOMPARE(shownAndHeld(form.prmgrid, "0.0123456789"), QString("0.01235"));
    QCOMPARE(shownAndHeld(form.prmgrid, "0.000987654321"), QString("0.0009877"));
    // Four significant digits do not reach the units of a five-digit number, so it turns to
    // exponent form: 12345.678 becomes 1.235e+04. In contrast 0.000987654321 stays in plain
    // notation as 0.0009877.
    QCOMPARE(shownAndHeld(form.prmgrid, "12345.678"), QString("1.235e+04"));
    // Whole numbers (ids, the model's own codes) are not rounded.
    QCOMPARE(shownAndHeld(form.Grid1, "100"), QString("100"));
}

void TestTForm4::observationsDrawnAsDots()
{
    // The observations stand beside the fitted curve as dots a reader sees, not joined up and
    // not two-pixel specks.
    ResultsFixture fx;
    TForm4 form;
    QCOMPARE(form.Series1->markerShape(), QScatterSeries::MarkerShapeCircle);
    QVERIFY(form.Series1->markerSize() >= 6.0);
    // Without a pen the dots have no outline, so only their fill is drawn.
    QCOMPARE(form.Series1->pen().style(), Qt::NoPen);
}

void TestTForm4::sevenModelsSortedByCode()
{
    ResultsFixture fx;
    // The second treatment, with one fit of its own, shows that the lists follow the chosen
    // treatment. It has the lowest id and is therefore the one selected when the window opens.
    fx.treatment(3, "K", "K", "control", 1);
    fx.stat(3, "ICBM", 1.0, 0.1);
    fx.treatment(12, "T1", "straw", "soil a with straw", 1);
    // The codes are deliberately not in alphabetical order, so the sorted grid cannot come from
    // the order of insertion.
    const QStringList models = {"ICBM", "YASSO", "CCB", "CTOOL", "ROTHC", "CENTURY", "CNP"};
    for (int i = 0; i < models.size(); ++i) {
        // The index i ties every value to its model: AIC is 100 + i and PHUM 0.1 * (i + 1). CCB,
        // at i = 2, gets AIC 102, PHUM 0.3 and the RMSE of 0.
        fx.stat(12, models.at(i), i == 2 ? 0.0 : 2.0, 0.1 * (i + 1), 100 + i);
        fx.parameter(12, models.at(i), "k10", 0.5, 0.01);
    }
    // Two of the fits say which engine produced them; the others predate the record.
    test::exec("create table fit_engine (id INTEGER, model TEXT, engine TEXT, fitted_at TEXT, "
               "PRIMARY KEY (id, model))");
    // The CNP row belongs to treatment 3. Its engine must not show up beside the CNP fit of
    // treatment 12, whose cell is expected to be empty.
    test::exec("insert into fit_engine values (12, 'CCB', 'native', ''), (12, 'ICBM', 'R', ''), "
               "(3, 'CNP', 'native', '')");

    TForm4 form;
    form.show();
    QCOMPARE(form.ComboBox1->count(), 2);
    // N is the number of fits with statistics for the treatment, here the seven models.
    QCOMPARE(form.ComboBox1->itemText(1), QString("12 T1: straw; N=7"));
    QCOMPARE(form.s_id, 3);
    choose(form.ComboBox1, "12 T1: straw; N=7");
    QCOMPARE(form.s_id, 12);
    QCOMPARE(form.atrtmnt, QString("12"));

    QCOMPARE(headers(form.Grid1), QStringList({"model", "AIC", "RMSE", "RRMSE", "logLik", "PHUM",
                                               "engine", "flags", "jars' pure-error test"}));
    // Row order is the sorted one, so native stands at CCB in row 0 and R at ICBM in row 4. A fit
    // with no engine row leaves its cell empty.
    QCOMPARE(column(form.Grid1, 6), QStringList({"native", "", "", "", "R", "", ""}));
    QCOMPARE(column(form.Grid1, 0),
             QStringList({"CCB", "CENTURY", "CNP", "CTOOL", "ICBM", "ROTHC", "YASSO"}));
    // The AIC values are out of sequence because they moved with their models: 102 belongs to CCB,
    // 105 to CENTURY. This catches a sort that reorders the names alone.
    QCOMPARE(column(form.Grid1, 1), QStringList({"102", "105", "106", "103", "100", "104", "101"}));
    // CCB has RMSE 0: in the arithmetic mean of 0.1 ... 0.7 (0.4), not in the weighted one,
    // whose six equal weights give the mean of the other six (0.41666...).
    const QStringList list = lines(form.ListBox1);
    QCOMPARE(list.size(), 7);
    QVERIFY(list.at(4).startsWith("spread over the 7 models better than the mean:"));
    // The means name the fit the weighted one leaves out, and why.
    QCOMPARE(list.at(5), QString("left out of the means: CCB (unweighted)"));
    // Fits by both engines: the line under the means names them.
    QVERIFY2(list.at(6).startsWith("fits from several engines (R and native): the means mix"),
             qPrintable(list.at(6)));
    QCOMPARE(list.at(0), QString("soil a with straw"));
    QCOMPARE(list.at(1), QString("humus building efficiency (Marvek et al. 2020):"));
    QVERIFY(list.at(2).startsWith("      arithmetic mean :"));
    QVERIFY(list.at(3).startsWith("      weigthed mean :"));
    // Rounded for reading to 4 significant digits.
    QCOMPARE(list.at(2), QString("      arithmetic mean :0.4"));
    QCOMPARE(list.at(3), QString("      weigthed mean :0.4167"));
    QCOMPARE(form.ComboBox2->count(), 7);
}

void TestTForm4::noResults()
{
    ResultsFixture fx;
    fx.treatment(1, "T1", "T1", "soil a", 1);
    // A parameter row without a statistics row does not make the treatment a result, so the list
    // of treatments stays without an entry for it.
    fx.parameter(1, "CNP", "k10", 0.5, -111);
    TForm4 form;
    form.show();
    QCOMPARE(form.ComboBox1->count(), 1);
    QCOMPARE(form.ComboBox1->currentText(), QString("no results avaiable"));
    // With no treatment to choose, s_id holds -99 in place of an id, and the model list stays
    // empty although a parameter row exists.
    QCOMPARE(form.s_id, -99);
    QCOMPARE(form.Grid1->model()->rowCount(), 0);
    QCOMPARE(form.ComboBox2->count(), 0);
    QCOMPARE(form.prmgrid->model()->rowCount(), 0);
    QVERIFY(!form.Button1->isEnabled());
    // The headings remain with nothing after the colons, and the lines for spread, left-out fits
    // and engines are not added.
    QCOMPARE(lines(form.ListBox1),
             QStringList({"", "humus building efficiency (Marvek et al. 2020):",
                          "      arithmetic mean :", "      weigthed mean :"}));
}

void TestTForm4::modelChoiceSwitchesRecordButton()
{
    ResultsFixture fx;
    fx.treatment(1, "T1", "T1", "soil a", 1);
    fx.stat(1, "CNP", 1.0, 0.3);
    // Only CNP has statistics. The other models get into ComboBox2 through their parameter rows,
    // so a fit without statistics can still be chosen.
    for (const char* model : {"CCB", "CNP", "ICBM", "YASSO"})
        fx.parameter(1, model, "k10", 0.5, 0.01);
    TForm4 form;
    form.show();
    // CNP comes back between the others, so the button has to be switched on again as well as off.
    // It is checked after every step.
    for (const char* model : {"CNP", "CCB", "CNP", "YASSO", "CNP", "ICBM"}) {
        choose(form.ComboBox2, model);
        QCOMPARE(form.Button1->isEnabled(), QString(model) == "CNP");
    }
}

void TestTForm4::failedFitShowsParametersAndEmptyChart()
{
    ResultsFixture fx;
    fx.treatment(1, "T1", "T1", "soil a", 1);
    fx.stat(1, "CNP", 1.0, 0.3);
    fx.parameter(1, "CNP", "k10", 0.03, 0.001);
    // The last two numbers are the observed and the fitted value at the given time. Time 14 is
    // written before 7, so the expected series prove that the points are ordered by time and not
    // by insertion.
    fx.point(1, "CNP", 0, 0, 0.5);
    fx.point(1, "CNP", 14, 20.5, 19);
    fx.point(1, "CNP", 7, 12, 12.25);
    fx.parameter(1, "YASSO", "k10", 0.004, -111);
    fx.parameter(1, "YASSO", "pw", 0.3, -111);

    TForm4 form;
    form.show();
    // CNP is chosen first to fill both series. Otherwise the empty chart checked for YASSO could
    // simply be one that was never drawn.
    choose(form.ComboBox2, "CNP");
    QCOMPARE(form.Series1->points(), QList<QPointF>({{0, 0}, {7, 12}, {14, 20.5}}));
    QCOMPARE(form.Series2->points(), QList<QPointF>({{0, 0.5}, {7, 12.25}, {14, 19}}));

    choose(form.ComboBox2, "YASSO");
    QCOMPARE(headers(form.prmgrid), QStringList({"parameter", "value", "error"}));
    QCOMPARE(column(form.prmgrid, 0), QStringList({"k10", "pw"}));
    QCOMPARE(column(form.prmgrid, 1), QStringList({"0.004", "0.3"}));
    // The error of -111 is shown as stored and is not hidden or replaced by a text.
    QCOMPARE(column(form.prmgrid, 2), QStringList({"-111", "-111"}));
    QCOMPARE(form.Series1->count(), 0);
    QCOMPARE(form.Series2->count(), 0);
}

void TestTForm4::exportsCnpRecord()
{
    ResultsFixture fx;
    fx.substrate(1, "straw", 40, 45, 80, 300);
    // The name holds a comma and a slash because the two outputs treat them differently: the file
    // name keeps the comma and turns the slash into an underscore, while the name field in the
    // record keeps the slash and turns the comma into a dot.
    fx.cnpFit(4, "soil a, straw/rye");
    TForm4 form;
    form.show();
    choose(form.ComboBox2, "CNP");
    QTest::mouseClick(form.Button1, Qt::LeftButton);

    const QString path = fx.dir.filePath("soil a, straw_rye.csv");
    QCOMPARE(form.statusText(), "cnp-record saved: " + path);
    // The button binds prmgrid to the record, so the grid shows the exported columns instead of
    // the parameters.
    QCOMPARE(headers(form.prmgrid),
             QStringList({"oram", "name", "dm", "c_dm", "cnr", "cnr_alt", "mor", "cpr", "k", "eta",
                          "rosix", "pmor", "pop", "comment"}));
    QFile f(path);
    // Opened without the text flag, so line ends are not translated and the comparison sees the
    // real bytes: the UTF-8 byte order mark, semicolons between fields and CRLF after each line,
    // including the last.
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(),
             QByteArray("\xEF\xBB\xBF"
                        "oram;name;dm;c_dm;cnr;cnr_alt;mor;cpr;k;eta;rosix;pmor;pop;comment\r\n"
                        "1;soil a. straw/rye;0.4;45;80;80;0;300;1;0.25;-99;0;-0.5;experiment\r\n"));

    // The next model choice binds the grid to the parameters again.
    choose(form.ComboBox2, "CNP");
    QCOMPARE(headers(form.prmgrid), QStringList({"parameter", "value", "error"}));
    // The message about the saved file goes with the next choice, so it does not stand beside
    // another model's data.
    QCOMPARE(form.statusText(), QString());
}

void TestTForm4::noCnpRecordWritesNoFile()
{
    ResultsFixture fx;
    fx.substrate(1, "straw", 40, 45, 80, 300);
    // The last argument refers to substrate 9, while the test writes only substrate 1. The query
    // for the record therefore finds no row.
    fx.cnpFit(4, "soil without substrate", 9);
    TForm4 form;
    form.show();
    choose(form.ComboBox2, "CNP");
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    QCOMPARE(form.prmgrid->model()->rowCount(), 0);
    QVERIFY(form.statusText().startsWith("no cnp-record for treatment 4"));
    // The whole folder is listed, not one expected name, so a file written under any name would be
    // noticed. Only the database may be there.
    QCOMPARE(QDir(fx.dir.path()).entryList(QDir::Files), QStringList({"exp.sqlite"}));
}

void TestTForm4::keepsChoiceUntilCleared()
{
    ResultsFixture fx;
    fx.treatment(1, "T1", "T1", "soil a", 1);
    fx.treatment(2, "T2", "T2", "soil b", 1);
    fx.stat(1, "CCB", 1.0, 0.3);
    fx.stat(2, "CCB", 1.0, 0.3);
    TForm4 form;
    form.show();
    choose(form.ComboBox1, "2 T2: T2; N=1");
    // Written after the list was filled, so the true count for treatment 2 is now 2 while the list
    // still says N=1. The text of the item thus tells whether the list was read again.
    fx.stat(2, "CNP", 1.0, 0.3);

    // Coming back to the window keeps the choice and the list as they were.
    form.FormActivate();
    QCOMPARE(form.s_id, 2);
    QCOMPARE(form.ComboBox1->itemText(1), QString("2 T2: T2; N=1"));

    // "show results" clears the choice: the list is read again and the first item chosen.
    form.ComboBox1->setCurrentIndex(-1);
    form.show();
    // The rebuild may come only with a later event, so this check waits for it; the two after it
    // rely on that wait.
    QTRY_COMPARE(form.ComboBox1->currentIndex(), 0);
    QCOMPARE(form.ComboBox1->itemText(1), QString("2 T2: T2; N=2"));
    QCOMPARE(form.s_id, 1);
}

void TestTForm4::failedRebuildReportsOnce()
{
    ResultsFixture fx;
    test::ScriptedDialogs dialogs;
    // SQLite creates a missing file but not a missing folder, so a path below the absent folder
    // cannot be opened.
    DataModule1->setDatabaseFile(fx.dir.filePath("gone/exp.sqlite"));
    TForm4 form;
    // The scripted dialogs record an error without opening a box, so no box takes the focus. This
    // second window does so instead and lets the form be activated a second time.
    QWidget other;
    form.show();
    QCOMPARE(dialogs.errors.size(), 1);
    // The error box takes the activation and gives it back when it closes; that must not
    // open the next box.
    other.show();
    other.activateWindow();
    // The window system changes the active window asynchronously. Waiting here makes sure that the
    // form really lost the activation before it is asked to take it back.
    QTRY_VERIFY(other.isActiveWindow());
    form.activateWindow();
    QTRY_VERIFY(form.isActiveWindow());
    QCOMPARE(dialogs.errors.size(), 1);

    // Opened again, the window tries again and, with the database back, lists the treatments.
    DataModule1->setDatabaseFile(fx.dir.filePath("exp.sqlite"));
    form.close();
    form.ComboBox1->setCurrentIndex(-1);
    form.show();
    QCOMPARE(form.ComboBox1->count(), 1);
    QCOMPARE(form.ComboBox1->itemText(0), QString("no results avaiable"));
    QCOMPARE(dialogs.errors.size(), 1);
}

void TestTForm4::sizeLeavesOutRecordButton()
{
    ResultsFixture fx;
    // A screen large enough for the zoomed window: a smaller one caps the window's size.
    const auto screen = ZoomableWindow::screenArea;
    ZoomableWindow::screenArea = [](const QWidget*) { return QRect(0, 0, 3000, 2000); };
    // screenArea is shared by all zoomable windows in the process. A failing QCOMPARE returns
    // early from the test, and the guard restores the function in that case too.
    const auto restore = qScopeGuard([screen] { ZoomableWindow::screenArea = screen; });
    TForm4 form(1.5);
    form.show();
    // The width is 650 * 1.5 = 975.
    QCOMPARE(form.width(), 975);
    // The button's height is taken off unscaled, after 730 * 1.5 = 1095 has been worked out, and
    // the difference is then rounded half to even.
    QCOMPARE(form.height(),
             ZoomableWindow::roundHalfEven(730 * 1.5 - ZoomableWindow::designButtonHeight));
    // Shown again, the window re-applies its own factor and keeps its size.
    const int height = form.height();
    // If the factor were applied to the current size instead of the design size, the second show
    // would enlarge the window again, to a width of about 1462.
    form.hide();
    form.show();
    QCOMPARE(form.width(), 975);
    QCOMPARE(form.height(), height);
}

void TestTForm4::reportAsksTreatmentsThenFile()
{
    ResultsFixture fx;
    fx.cnpFit(1, "soil a");
    fx.cnpFit(2, "soil b");
    // Answers are taken from queues, and a dialog that finds its queue empty counts as cancelled.
    // The lists inputs, proposed and errors grow over the whole test, so later counts include the
    // earlier clicks.
    test::ScriptedDialogs dialogs;
    TForm4 form;
    form.show();
    const QString pdf = fx.dir.filePath("report.pdf");

    // Cancelled at the treatments, then at the file: no file, no error.
    QTest::mouseClick(form.reportButton, Qt::LeftButton);
    QCOMPARE(dialogs.inputs.size(), 1);
    QVERIFY(dialogs.proposed.isEmpty());
    dialogs.inputAnswers.enqueue(QString("all"));
    QTest::mouseClick(form.reportButton, Qt::LeftButton);
    // The save dialog was reached once, with its filter and the proposed path joined by a bar. No
    // save answer is queued, so this click ends there.
    QCOMPARE(dialogs.proposed, QStringList({"PDF file (*.pdf)|" + fx.dir.filePath("report.pdf")}));
    QVERIFY(!QFile::exists(pdf));
    // A list that names no treatments is refused before the file is asked for.
    dialogs.inputAnswers.enqueue(QString("T1"));
    QTest::mouseClick(form.reportButton, Qt::LeftButton);
    QCOMPARE(dialogs.errors.size(), 1);
    QVERIFY(dialogs.errors.first().contains("\"T1\""));
    // Still the one proposal from the click before: the refused list did not lead to the save
    // dialog.
    QCOMPARE(dialogs.proposed.size(), 1);

    dialogs.inputAnswers.enqueue(QString("2"));
    dialogs.saveAnswers.enqueue(pdf);
    QTest::mouseClick(form.reportButton, Qt::LeftButton);
    // The single error is the one from the refused list; the successful report adds none.
    QCOMPARE(dialogs.errors.size(), 1);
    QVERIFY(QFile(pdf).size() > 1000);
    QCOMPARE(form.statusText(), "report saved: " + pdf);
}

void TestTForm4::flagsMarkedAndMeansFollowTheChoice()
{
    ResultsFixture fx;
    fx.treatment(1, "T1", "T1", "soil a", 1);
    // ICBM fits worse than the mean of the observations (RRMSE above 1): flagged.
    fx.stat(1, "CCB", 1.0, 0.3, 40, 0.2);
    fx.stat(1, "ICBM", 1.0, 0.9, 41, 1.4);
    fx.stat(1, "YASSO", 2.0, 0.5, 42, 0.3);
    for (const char* model : {"CCB", "ICBM", "YASSO"})
        fx.parameter(1, model, "k10", 0.5, 0.01);
    TForm4 form;
    form.show();
    // The row is marked and names its flags.
    const int flags = int(headers(form.Grid1).indexOf("flags"));
    // Rows are sorted by model, so ICBM is row 1. The lookups below rely on that position and
    // confirm it first.
    QCOMPARE(column(form.Grid1, flags), QStringList({"", "worse than mean", ""}));
    const QModelIndex icbm = form.Grid1->model()->index(1, 0);
    QCOMPARE(icbm.data().toString(), QString("ICBM"));
    QCOMPARE(icbm.data(Qt::ForegroundRole).value<QBrush>().color(), QColor(0xB0, 0x00, 0x20));
    QCOMPARE(icbm.data(Qt::ToolTipRole).toString(), QString("flagged: worse than mean"));
    // A fit without flags gives no foreground value at all, which leaves the view's own text
    // colour in force.
    QVERIFY(!form.Grid1->model()->index(0, 0).data(Qt::ForegroundRole).isValid());

    // Every fit: PHUM 0.3, 0.9, 0.5 (weights 1, 1, 1/4); the spread without ICBM either way.
    QStringList list = lines(form.ListBox1);
    // The weight is 1 / RMSE², so YASSO with RMSE 2 counts a quarter. Arithmetic: (0.3 + 0.9 +
    // 0.5) / 3. Weighted: (0.3 + 0.9 + 0.125) / 2.25, about 0.589.
    QCOMPARE(list.at(2), QString("      arithmetic mean :") + readableNumber(1.7 / 3));
    QCOMPARE(list.at(3), QString("      weigthed mean :") + readableNumber(1.325 / 2.25));
    // The spread takes CCB and YASSO. Their mean is 0.4, the squared deviations add up to 0.02,
    // and dividing by n - 1 = 1 gives an sd of sqrt(0.02), about 0.141.
    QCOMPARE(list.at(4), QString("spread over the 2 models better than the mean:  min 0.3  max "
                                 "0.5  sd ") +
                             readableNumber(std::sqrt(0.02)));
    QCOMPARE(list.at(5), QString("flagged, in the means: ICBM"));

    // Left out: the means and the spread over CCB and YASSO, and the other tab's box follows.
    form.leaveFlaggedOut->setChecked(true);
    QVERIFY(form.compareTab->leaveFlaggedOut->isChecked());
    list = lines(form.ListBox1);
    QCOMPARE(list.at(2), QString("      arithmetic mean :0.4"));
    // Without ICBM the weighted mean is (0.3 + 0.125) / (1 + 0.25) = 0.34, and the arithmetic one
    // (0.3 + 0.5) / 2 = 0.4.
    QCOMPARE(list.at(3), QString("      weigthed mean :") + readableNumber(0.425 / 1.25));
    QCOMPARE(list.at(4), QString("spread over the 2 models better than the mean:  min 0.3  max "
                                 "0.5  sd ") +
                             readableNumber(std::sqrt(0.02)));
    QCOMPARE(list.at(5), QString("left out of the means: ICBM (flagged)"));
    // With a flagged fit that is better than the mean, the spread leaves it out too.
    fx.bounded(1, "YASSO", "pw", 0.1, 0.9, 0.9);
    choose(form.ComboBox1, form.ComboBox1->itemText(0));
    list = lines(form.ListBox1);
    // Only CCB is left, so minimum and maximum agree and no sd can be given, as n - 1 is 0.
    QCOMPARE(list.at(4), QString("spread over the 1 model better than the mean:  min 0.3  max "
                                 "0.3  sd none"));
    // Now the change starts from the other tab, which proves the link in the opposite direction.
    // YASSO returns to the spread, while ICBM stays out of it because it is worse than the mean.
    form.compareTab->leaveFlaggedOut->setChecked(false);
    QVERIFY(!form.leaveFlaggedOut->isChecked());
    QCOMPARE(lines(form.ListBox1).at(4).left(33), QString("spread over the 2 models better t"));
}

void TestTForm4::terminationCodeShownAsCode_data()
{
    QTest::addColumn<QList<double>>("errors");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("standard errors") << QList<double>{0.01, 0.2} << QStringList{"0.01", "0.2"};
    // A whole number that is the same for both parameters is read as the termination code of the
    // fit and not as an error, so each row says so.
    QTest::newRow("code 1") << QList<double>{1, 1} << QStringList{"no SE, code 1", "no SE, code 1"};
    QTest::newRow("code 4") << QList<double>{4, 4} << QStringList{"no SE, code 4", "no SE, code 4"};
    // Whole numbers that differ are standard errors, as is a number beyond MINPACK's codes.
    QTest::newRow("different") << QList<double>{1, 2} << QStringList{"1", "2"};
    QTest::newRow("not completed") << QList<double>{-111, -111} << QStringList{"-111", "-111"};
}

void TestTForm4::terminationCodeShownAsCode()
{
    QFETCH(QList<double>, errors);
    QFETCH(QStringList, shown);
    ResultsFixture fx;
    fx.treatment(1, "T1", "T1", "soil a", 1);
    fx.stat(1, "CCB", 1.0, 0.3);
    // Two parameters are needed, since a code is told from a standard error by comparing the rows
    // of one fit with each other.
    fx.parameter(1, "CCB", "k10", 0.05, errors[0]);
    fx.parameter(1, "CCB", "k12", 0.2, errors[1]);
    TForm4 form;
    form.show();
    choose(form.ComboBox2, "CCB");
    QCOMPARE(column(form.prmgrid, 2), shown);
    // The stored values are unchanged.
    QCOMPARE(test::scalar("select error from cink_varprm where pname = 'k10'").toDouble(),
             errors[0]);
    QCOMPARE(test::scalar("select error from cink_varprm where pname = 'k12'").toDouble(),
             errors[1]);
}

void TestTForm4::jarsPureErrorTestShown()
{
    ResultsFixture fx;
    fx.treatment(1, "T1", "T1", "soil a", 1);
    fx.stat(1, "CNP", 1.0, 0.3);
    fx.stat(1, "CCB", 1.0, 0.35);
    fx.engine(1, "CNP", "native");
    fx.engine(1, "CCB", "native");
    fx.parameter(1, "CNP", "k10", 0.5, 0.01);
    fx.parameter(1, "CCB", "k10", 0.5, 0.01);
    // The tables have to exist before the rows below can be inserted.
    OwnTables::ensure(*DataModule1);
    fx.run("insert into treatment_replicate values (1, 1, 'A'), (1, 2, 'B')");
    // The two rows cover both outcomes: F 4.5 with p 0.0123 and lack_of_fit 1 for CNP, F 0.8 with
    // p 0.61 and lack_of_fit 0 for CCB. The grid lists CCB first because it sorts by model.
    fx.run("insert into fit_replicate (id, model, engine, replicates, lof_f, lof_p, lack_of_fit) "
           "values (1, 'CNP', 'native', 2, 4.5, 0.0123, 1), (1, 'CCB', 'native', 2, 0.8, 0.61, 0)");
    TForm4 form;
    form.show();
    const int jars = int(headers(form.Grid1).indexOf("jars' pure-error test"));
    QCOMPARE(column(form.Grid1, 0), QStringList({"CCB", "CNP"}));
    QCOMPARE(column(form.Grid1, jars),
             QStringList({"F 0.8, p 0.61: fits the jars", "F 4.5, p 0.0123: lack of fit"}));
}

void TestTForm4::posteriorShownAsHistogram()
{
    ResultsFixture fx;
    fx.treatment(1, "T1", "T1", "soil a", 1);
    fx.stat(1, "CCB", 1.0, 0.3);
    fx.stat(1, "ICBM", 1.0, 0.35);
    fx.parameter(1, "CCB", "k10", 0.05, 0.01);
    fx.parameter(1, "ICBM", "k10", 0.05, 0.01);
    fx.engine(1, "CCB", "native");
    fx.engine(1, "ICBM", "native");
    OwnTables::ensure(*DataModule1);
    QList<QList<double>> draws;
    // The 100 draws match the 4 chains of 25 samples named in the row. Each draw holds k10 and
    // then PHUM, in the order of draw_names, and the width of 2 given to packDraws must agree with
    // that.
    for (int i = 0; i < 100; ++i)
        draws.append({0.05 + 0.0001 * i, 0.28 + 0.0004 * i});
    test::exec("insert into fit_posterior (id, model, engine, chains, samples, burn_in, "
               "draw_names, draws) values (1, 'CCB', 'native', 4, 25, 100, 'k10,PHUM', :d)",
               {{"d", OwnTables::packDraws(draws, 2)}});
    TForm4 form;
    form.show();
    choose(form.ComboBox2, "CCB");
    QVERIFY(form.posteriorChart->isVisible());
    // The chart is rendered into an image of fixed size, so the pixel count does not depend on the
    // window's layout.
    const QImage picture = form.posteriorChart->picture(QSize(300, 150));
    const QColor ccb = modelStyles({"CCB"}).first().colour;
    int bars = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            bars += picture.pixelColor(x, y) == ccb;
    QVERIFY2(bars > 500, qPrintable(QString::number(bars)));
    // A fit without draws shows none.
    choose(form.ComboBox2, "ICBM");
    QVERIFY(!form.posteriorChart->isVisible());
    // The drawer is removed as well as the chart hidden, so the CCB histogram cannot reappear
    // under another model.
    QVERIFY(!form.posteriorChart->hasDrawer());
}

void TestTForm4::unfinishedRunSaidForItsTreatments()
{
    ResultsFixture fx;
    fx.treatment(1, "T1", "straw", "soil a", 1);
    fx.treatment(2, "T2", "straw", "soil b", 1);
    for (const auto& [id, model] :
         QList<std::pair<int, QString>>{{1, "CCB"}, {1, "ICBM"}, {2, "CCB"}})
        fx.stat(id, model, 1.0, 0.3);
    // This creates the program's own tables before the run is recorded in them.
    OwnTables::ensure(*DataModule1);
    // A run of three pairs, cut off before ICBM on treatment 1.
    RunRecord run;
    run.engine = QStringLiteral("native");
    run.pairs = {{1, "CCB"}, {1, "ICBM"}, {2, "CCB"}};
    // pairs and taken run in parallel: entry i of taken belongs to entry i of pairs, so both need
    // the same length.
    run.taken = {true, true, true};
    RunRecords records(*DataModule1);
    const qint64 runId = records.begin(run);
    records.pairEnded(runId, 1, "CCB", true);
    records.pairEnded(runId, 2, "CCB", true);
    TForm4 form;
    form.show();
    // Chooses the treatment by the id stored with its entry, which lets the label be worked out
    // again from the database. isHidden asks for the label's own state, whereas isVisible would
    // also depend on its parent widgets.
    const auto said = [&](int treatment) {
        const int index = form.ComboBox1->findData(treatment);
        form.ComboBox1->setCurrentIndex(index);
        emit form.ComboBox1->activated(index);
        return index >= 0 && !form.runStateLabel->isHidden() &&
               form.runStateLabel->text().contains("has not fitted all its models");
    };
    QVERIFY(said(1));
    // The run as a whole is still open, but the only pair of treatment 2 has ended, so nothing is
    // said for it. The text is emptied too, not just hidden.
    QVERIFY(!said(2));
    QVERIFY(form.runStateLabel->text().isEmpty());
    // Its last pair ends: nothing more to say.
    records.pairEnded(runId, 1, "ICBM", true);
    QVERIFY(!said(1));
}

void TestTForm4::pairInWorkMarkedBeingFitted()
{
    ResultsFixture fx;
    fx.treatment(1, "T1", "straw", "soil a", 1);
    fx.stat(1, "CCB", 1.0, 0.3);
    fx.stat(1, "ICBM", 2.0, 0.4);
    OwnTables::ensure(*DataModule1);
    TForm4 form;
    form.show();
    // Repeats the choice of the same treatment. The test changes the database behind the open
    // window, and only a new choice makes it read the state again.
    const auto choose1 = [&] {
        const int index = form.ComboBox1->findData(1);
        form.ComboBox1->setCurrentIndex(index);
        emit form.ComboBox1->activated(index);
    };
    choose1();
    const int flags = int(headers(form.Grid1).indexOf("flags"));
    // The state before any preparation, so that the mark seen later can only come from prepare.
    QCOMPARE(column(form.Grid1, flags), QStringList({"", ""}));
    QVERIFY(form.runStateLabel->isHidden());
    // ICBM prepared for a fit that has not ended: its earlier fit is shown, marked.
    FitPreparation(*DataModule1).prepare(1, "ICBM");
    choose1();
    QCOMPARE(column(form.Grid1, 0), QStringList({"CCB", "ICBM"}));
    QCOMPARE(column(form.Grid1, flags), QStringList({"", "being fitted"}));
    QVERIFY(!form.runStateLabel->isHidden());
    QVERIFY2(form.runStateLabel->text().startsWith("being fitted now: ICBM;"),
             qPrintable(form.runStateLabel->text()));
    // Its fit ends: the mark goes.
    FitPreparation(*DataModule1).release(1, "ICBM");
    choose1();
    QCOMPARE(column(form.Grid1, flags), QStringList({"", ""}));
    QVERIFY(form.runStateLabel->isHidden());
}

// Supplies main with a QApplication, which the widgets need. The class with Q_OBJECT is declared
// in this source file and not in a header, so the moc output has to be included after it.
QTEST_MAIN(TestTForm4)
#include "test_tform4.moc"
