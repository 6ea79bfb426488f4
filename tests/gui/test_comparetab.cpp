// Tests of the results window's tab "compare models": curves, legend and axes, the table with
// its flags, the means box that leaves flagged fits out, the exports, and the tab's picture that
// is the exported one.
#include "core/numberformat.h"
#include "gui/chartwidget.h"
#include "gui/comparetab.h"
#include "gui/tform4.h"
#include "guitestutil.h"
#include "results/comparisonchart.h"
#include "results/modelstyle.h"
#include "resultsfixture.h"

#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

using namespace tarno;
using tarno::test::ResultsFixture;

namespace {

const QList<double> TIMES = {0, 1, 3, 7, 14, 28, 42};
const QList<double> OBSERVED = {0, 9.1, 22.3, 33.7, 42.8, 49.4, 52.9};

// A model's check run: the observations and a curve `offset` above them.
void series(int id, const QString& model, double offset)
{
    for (int i = 0; i < TIMES.size(); ++i)
        ResultsFixture::point(id, model, TIMES.at(i), OBSERVED.at(i), OBSERVED.at(i) + offset);
}

// Treatment 1 fitted with three models, one of each kind of record, and treatment 2 with one:
// CCB by R with k10 on its bound; CNP natively, flagged not identifiable, with intervals;
// ICBM natively and worse than the mean, without a series.
void fitted(ResultsFixture& fx)
{
    fx.treatment(1, "T1", "straw", "loam with straw", 1);
    fx.treatment(2, "T2", "straw", "sand with straw", 1);
    fx.stat(1, "CCB", 1.0, 0.30, 40, 0.1);
    fx.bounded(1, "CCB", "k10", 0.001, 0.5, 0.5);
    fx.engine(1, "CCB", "R");
    series(1, "CCB", 1);
    fx.stat(1, "CNP", 2.0, 0.40, 42, 0.2);
    fx.bounded(1, "CNP", "k10", 0.001, 0.5, 0.1);
    fx.engine(1, "CNP", "native");
    ResultsFixture::Quality q;
    q.notIdentifiable = 1;
    q.phumLo = 0.35;
    q.phumHi = 0.45;
    q.retainedLast = 0.47;
    q.retained365 = 0.31;
    fx.quality(1, "CNP", "native", q);
    fx.interval(1, "CNP", "native", "k10", 0.08, 0.12);
    series(1, "CNP", -2);
    fx.stat(1, "ICBM", 1.0, 0.20, 60, 1.3);
    fx.engine(1, "ICBM", "native");
    ResultsFixture::Quality worse;
    worse.noBetterThanMean = 1;
    fx.quality(1, "ICBM", "native", worse);
    fx.stat(2, "YASSO", 1.0, 0.25, 30, 0.1);
    series(2, "YASSO", 0.5);
}

void choose(QComboBox* box, const QString& text)
{
    const int index = box->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    box->setCurrentIndex(index);
    emit box->activated(index);
}

// The legend of the tab's chart, as ComparisonChart draws it.
QStringList names(const CompareTab* tab)
{
    return ComparisonChart(tab->chartData()).legendNames();
}

QStringList column(const QTableView* table, const QString& header)
{
    const QAbstractItemModel* model = table->model();
    int c = 0;
    while (c < model->columnCount() && model->headerData(c, Qt::Horizontal).toString() != header)
        ++c;
    QStringList texts;
    for (int r = 0; r < model->rowCount(); ++r)
        texts << model->index(r, c).data().toString();
    return texts;
}

// The form on treatment 1 with the comparison tab on screen.
void showCompare(TForm4& form)
{
    form.show();
    choose(form.ComboBox1, form.ComboBox1->itemText(form.ComboBox1->findData(1)));
    form.Tabs->setCurrentWidget(form.compareTab);
    QVERIFY(form.compareTab->isVisible());
}

// The number behind `name` in the means label ("arithmetic mean 0.350").
double meanOf(const QLabel* label, const QString& name)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QRegularExpression::escape(name) + " ([-0-9.]+)").match(label->text());
    return m.hasMatch() ? m.captured(1).toDouble() : qQNaN();
}

QStringList tableDump()
{
    QStringList rows;
    for (const char* table : {"master_res_stat", "cink_varprm", "fit_quality", "master_rslts"})
        rows += test::queryRows(QString("select * from %1 order by rowid").arg(table));
    return rows;
}

} // namespace

class TestCompareTab : public QObject
{
    Q_OBJECT
private slots:
    void firstTabKeepsTheResults();
    void curvesLegendAndAxes();
    void screenAndFileAreOnePicture();
    void readableAtDefaultSize();
    void readsWhenShownAndFollowsTheTreatment();
    void tableAndFlags();
    void tableShowsSevenModelsAtDefaultSize();
    void sharedWidths_data();
    void sharedWidths();
    void noSidewaysScrollAtDefaultSize();
    void exclusionChangesMeansAndSpreadAlike();
    void exports_data();
    void exports();
    void exportFailureShowsError();
    void foreignQualityTableReadsAsUnknown();
};

void TestCompareTab::firstTabKeepsTheResults()
{
    ResultsFixture fx;
    fitted(fx);
    TForm4 form;
    form.show();
    QCOMPARE(form.Tabs->count(), 3);
    QCOMPARE(form.Tabs->tabText(0), QString("results"));
    QCOMPARE(form.Tabs->tabText(1), QString("compare models"));
    QCOMPARE(form.Tabs->tabText(2), QString("temperature series"));
    QCOMPARE(form.Tabs->currentWidget(), form.resultsPage);
    for (QWidget* w : {static_cast<QWidget*>(form.ComboBox1), static_cast<QWidget*>(form.ListBox1),
                       static_cast<QWidget*>(form.Grid1), static_cast<QWidget*>(form.prmgrid),
                       static_cast<QWidget*>(form.Chart1), static_cast<QWidget*>(form.Button1)})
        QVERIFY2(form.resultsPage->isAncestorOf(w), qPrintable(w->objectName()));
    // The comparison is read only once its tab is shown.
    QVERIFY(form.compareTab->fits().isEmpty());
    QCOMPARE(form.compareTab->compareTable->model()->rowCount(), 0);
}

void TestCompareTab::curvesLegendAndAxes()
{
    ResultsFixture fx;
    fitted(fx);
    TForm4 form;
    showCompare(form);
    const ComparisonChart::Data& data = form.compareTab->chartData();
    QVERIFY(form.compareTab->compareChart->hasDrawer());
    // Every fit in the legend after the observations; flagged ones say so (CCB on a bound,
    // CNP not identifiable, ICBM worse than the mean).
    QCOMPARE(names(form.compareTab),
             QStringList({"observed", "CCB (flagged)", "CNP (flagged)", "ICBM (flagged)"}));
    // No problem to simulate in this fixture: the stored series are drawn.
    QVERIFY(data.curves.isEmpty());
    const ComparisonChart chart(data);
    QCOMPARE(chart.curveOf(data.fits[0]).size(), TIMES.size());
    QCOMPARE(chart.curveOf(data.fits[0]).at(4), QPointF(14, 43.8));
    QCOMPARE(chart.curveOf(data.fits[1]).at(4), QPointF(14, 40.8));
    QCOMPARE(chart.observedPoints().size(), TIMES.size());
    QCOMPARE(chart.observedPoints().at(6), QPointF(42, 52.9));
    // The time axis covers the whole series from 0, on round ticks.
    QCOMPARE(chart.timeAxis().min, 0.0);
    QVERIFY(chart.timeAxis().max >= 42 && chart.timeAxis().max <= 50);
    QVERIFY(chart.releasedAxis().min <= 0 && chart.releasedAxis().max >= 54.3);
    QVERIFY(chart.residualAxis().max >= 2 && chart.residualAxis().min <= -1);
    // The styles flagged: lighter and dashed, hollow markers.
    const QList<ModelStyle> styles = CompareTab::styles(data.fits);
    const ModelStyle ccb = modelStyles({"CCB"}).first();
    QCOMPARE(styles[0].colour, flaggedStyle(ccb).colour);
    QVERIFY(styles[0].hollow && !styles[0].dashes.isEmpty());
}

void TestCompareTab::screenAndFileAreOnePicture()
{
    ResultsFixture fx;
    fitted(fx);
    test::ScriptedDialogs dialogs;
    TForm4 form;
    showCompare(form);
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QImage screen =
        form.compareTab->compareChart->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QString path = fx.dir.filePath("same.png");
    dialogs.saveAnswers.enqueue(path);
    QTest::mouseClick(form.compareTab->exportPng, Qt::LeftButton);
    QCOMPARE(dialogs.errors, QStringList());
    const QImage file = QImage(path).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(file.size(), screen.size() + QSize(0, CompareTab::TITLE_HEIGHT));
    // Below the title line, the file is the screen pixel for pixel (antialiasing aside).
    int differ = 0, inked = 0;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x) {
            const QColor a = screen.pixelColor(x, y);
            const QColor b = file.pixelColor(x, y + CompareTab::TITLE_HEIGHT);
            inked += a.lightness() < 200;
            differ += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                          std::abs(a.blue() - b.blue()) >
                      30;
        }
    QVERIFY2(inked > 1000, qPrintable(QString::number(inked)));
    QVERIFY2(differ < screen.width() * screen.height() / 500, qPrintable(QString::number(differ)));
    // And the drawer's own picture at the same size is that picture.
    const QImage drawn = form.compareTab->compareChart->picture(screen.size());
    int drawnDiffer = 0;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            drawnDiffer += screen.pixel(x, y) != drawn.pixel(x, y);
    QVERIFY2(drawnDiffer < screen.width() * screen.height() / 500,
             qPrintable(QString::number(drawnDiffer)));
}

void TestCompareTab::readableAtDefaultSize()
{
    ResultsFixture fx;
    fitted(fx);
    // A fit with many parameters on their bounds: a long flags text.
    for (const char* p : {"k12", "k20", "k21", "alpha", "beta", "gamma_long_name"})
        fx.bounded(1, "CCB", p, 0.001, 0.5, 0.5);
    TForm4 form;
    showCompare(form);
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    ChartWidget* widget = form.compareTab->compareChart;
    const ComparisonChart chart(form.compareTab->chartData());
    QImage device(widget->size(), QImage::Format_ARGB32);
    QPainter painter(&device);
    const ComparisonChart::Layout layout = chart.curvesLayout(
        painter, QRectF(QPointF(0, 0), QSizeF(widget->width(), widget->height() * 0.74)));
    // Never elided: the whole title, the tick labels in their room, a plot of some height.
    QCOMPARE(layout.yTitle.join(' '), QString("CO2-C released (% of added C)"));
    QVERIFY(!layout.yTitle.join(' ').contains(QChar(0x2026)));
    QVERIFY(layout.tickLabelWidth <= layout.tickLabelRoom);
    QVERIFY2(layout.plot.height() >= 120, qPrintable(QString::number(layout.plot.height())));
    QCOMPARE(layout.legend, names(form.compareTab));
    // The flags wrap in their column instead of widening the table.
    const QTableView* table = form.compareTab->compareTable;
    const int flags = int(ModelComparison::tableHeaders().indexOf("flags"));
    QVERIFY(table->model()->index(0, flags).data().toString().size() > 40);
    QVERIFY(table->columnWidth(flags) <= CompareTab::WRAP_WIDTH);
    QVERIFY2(table->rowHeight(0) > table->fontMetrics().height() * 2,
             qPrintable(QString::number(table->rowHeight(0))));
    QVERIFY(table->wordWrap());
}

void TestCompareTab::readsWhenShownAndFollowsTheTreatment()
{
    ResultsFixture fx;
    fitted(fx);
    TForm4 form;
    showCompare(form);
    QCOMPARE(form.compareTab->fits().size(), 3);
    QCOMPARE(
        form.compareTab->treatmentLabel->text(),
        QString("treatment 1 T1: straw; N=3, loam with straw  (chosen on the tab \"results\")"));

    // A treatment chosen while the tab is shown replaces what it shows.
    choose(form.ComboBox1, "2 T2: straw; N=1");
    QCOMPARE(names(form.compareTab), QStringList({"observed", "YASSO"}));
    QCOMPARE(column(form.compareTab->compareTable, "model"), QStringList({"YASSO"}));
    QVERIFY(form.compareTab->treatmentLabel->text().startsWith(
        "treatment 2 T2: straw; N=1, sand with straw"));

    // Chosen while another tab is shown, it is read when the tab comes back.
    form.Tabs->setCurrentWidget(form.resultsPage);
    choose(form.ComboBox1, "1 T1: straw; N=3");
    fx.stat(1, "ROTHC", 1.5, 0.35, 45, 0.3);
    form.Tabs->setCurrentWidget(form.compareTab);
    QCOMPARE(column(form.compareTab->compareTable, "model"),
             QStringList({"CCB", "CNP", "ICBM", "ROTHC"}));
}

void TestCompareTab::tableAndFlags()
{
    ResultsFixture fx;
    fitted(fx);
    TForm4 form;
    showCompare(form);
    const QTableView* table = form.compareTab->compareTable;
    QCOMPARE(column(table, "model"), QStringList({"CCB", "CNP", "ICBM"}));
    QCOMPARE(column(table, "engine"), QStringList({"R", "native", "native"}));
    QCOMPARE(column(table, "flags"),
             QStringList({"on bound: k10", "not identifiable", "worse than mean"}));
    QCOMPARE(column(table, "PHUM (95 % interval)"), QStringList({"0.3", "0.4 (0.35–0.45)", "0.2"}));
    QCOMPARE(column(table, "retained at last obs. (%)"), QStringList({"", "47", ""}));
    QCOMPARE(column(table, "retained after 365 d (%)"), QStringList({"", "31", ""}));
    QCOMPARE(column(table, "parameter intervals (95 %)"), QStringList({"", "k10: 0.08–0.12", ""}));
    // AIC 40, 42, 60: CCB is best, CNP is e^-1 as likely.
    QCOMPARE(column(table, "ΔAIC"), QStringList({"0", "2", "20"}));
    // The weights to 4 significant digits, the smallest one not rounded away to 0.
    const double e1 = std::exp(-1.0), e10 = std::exp(-10.0), sum = 1 + e1 + e10;
    QCOMPARE(column(table, "Akaike weight"),
             QStringList(
                 {readableNumber(1 / sum), readableNumber(e1 / sum), readableNumber(e10 / sum)}));
    QCOMPARE(column(table, "Akaike weight").at(2), QString("3.319e-05"));
}

void TestCompareTab::tableShowsSevenModelsAtDefaultSize()
{
    // Every model's row is in view without scrolling, at the window's default size.
    ResultsFixture fx;
    fx.treatment(1, "T1", "straw", "loam with straw", 1);
    const QStringList models = {"ICBM", "YASSO", "CCB", "CTOOL", "ROTHC", "CENTURY", "CNP"};
    for (int i = 0; i < models.size(); ++i) {
        fx.stat(1, models.at(i), 1.0 + i, 0.3, 40 + i, 0.1);
        series(1, models.at(i), 0.5 * i);
    }
    TForm4 form;
    showCompare(form);
    const QTableView* table = form.compareTab->compareTable;
    QCOMPARE(table->model()->rowCount(), 7);
    const QRect last = table->visualRect(table->model()->index(6, 0));
    QVERIFY2(last.isValid() && last.bottom() <= table->viewport()->height(),
             qPrintable(QStringLiteral("last row ends at %1, the table shows %2")
                            .arg(last.bottom())
                            .arg(table->viewport()->height())));
    // Seven models, seven colours and seven shapes.
    const QList<ModelStyle> styles = CompareTab::styles(form.compareTab->fits());
    QSet<QRgb> colours;
    QSet<int> shapes;
    for (const ModelStyle& style : styles) {
        colours.insert(style.colour.rgb());
        shapes.insert(int(style.marker));
    }
    QCOMPARE(colours.size(), 7);
    QCOMPARE(shapes.size(), 7);
    // The table's rows carry the models' real markers.
    const QVariant marker = table->model()->index(0, 0).data(Qt::DecorationRole);
    QVERIFY(!marker.value<QPixmap>().isNull());
}

void TestCompareTab::sharedWidths_data()
{
    QTest::addColumn<QList<int>>("natural");
    QTest::addColumn<int>("available");
    QTest::addColumn<QList<int>>("expected");
    QTest::newRow("room for all") << QList<int>{50, 60, 170} << 400 << QList<int>{50, 60, 170};
    QTest::newRow("exactly the room") << QList<int>{100, 100} << 200 << QList<int>{100, 100};
    // 50 and 60 keep theirs; the two widest share the 290 left.
    QTest::newRow("the widest cut alike")
        << QList<int>{300, 50, 200, 60} << 400 << QList<int>{145, 50, 145, 60};
    QTest::newRow("never below the narrowest")
        << QList<int>{100, 100, 100} << 60
        << QList<int>{CompareTab::MIN_COLUMN_WIDTH, CompareTab::MIN_COLUMN_WIDTH,
                      CompareTab::MIN_COLUMN_WIDTH};
}

void TestCompareTab::sharedWidths()
{
    QFETCH(QList<int>, natural);
    QFETCH(int, available);
    QFETCH(QList<int>, expected);
    QCOMPARE(CompareTab::sharedWidths(natural, available), expected);
}

void TestCompareTab::noSidewaysScrollAtDefaultSize()
{
    // Seven models, one of them with a long flags text, at the window's default size.
    ResultsFixture fx;
    fx.treatment(1, "T1", "straw", "loam with straw", 1);
    const QStringList models = {"ICBM", "YASSO", "CCB", "CTOOL", "ROTHC", "CENTURY", "CNP"};
    for (int i = 0; i < models.size(); ++i) {
        fx.stat(1, models.at(i), 1.0 + i, 0.3, 40 + i, 0.1);
        series(1, models.at(i), 0.5 * i);
    }
    for (const char* p : {"k10", "k12", "k20", "k21", "alpha", "gamma_long_name"})
        fx.bounded(1, "CCB", p, 0.001, 0.5, 0.5);
    TForm4 form;
    showCompare(form);
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCoreApplication::processEvents();
    const QTableView* table = form.compareTab->compareTable;
    QCOMPARE(table->model()->rowCount(), 7);
    int total = 0;
    for (int c = 0; c < table->model()->columnCount(); ++c)
        total += table->columnWidth(c);
    QVERIFY2(
        total <= table->viewport()->width(),
        qPrintable(
            QStringLiteral("columns %1, table %2").arg(total).arg(table->viewport()->width())));
    QCOMPARE(table->horizontalScrollBar()->maximum(), 0);
    // Whatever a column cuts, the cell's tooltip and the header's carry whole.
    const int flags = int(ModelComparison::tableHeaders().indexOf("flags"));
    const int ccb = int(column(table, "model").indexOf("CCB"));
    const QModelIndex cell = table->model()->index(ccb, flags);
    const QString text = cell.data().toString();
    QVERIFY2(table->fontMetrics().horizontalAdvance(text) > table->columnWidth(flags),
             qPrintable(text));
    // (followed by the note that no quality record exists)
    QVERIFY(cell.data(Qt::ToolTipRole).toString().startsWith(text + "\n"));
    for (int c = 0; c < table->model()->columnCount(); ++c)
        QCOMPARE(table->model()->headerData(c, Qt::Horizontal, Qt::ToolTipRole).toString(),
                 ModelComparison::tableHeaders().at(c));
    // A wider window gives the cut columns their room back.
    const int cut = table->columnWidth(flags);
    QVERIFY(cut < CompareTab::WRAP_WIDTH);
    form.resize(form.width() + 600, form.height());
    QCoreApplication::processEvents();
    QVERIFY2(table->columnWidth(flags) > cut, qPrintable(QString::number(cut)));
    QCOMPARE(table->horizontalScrollBar()->maximum(), 0);
}

void TestCompareTab::exclusionChangesMeansAndSpreadAlike()
{
    ResultsFixture fx;
    fitted(fx);
    fx.stat(1, "YASSO", 0.5, 0.5, 41, 0.1);
    TForm4 form;
    showCompare(form);
    const QStringList firstTab = [&] {
        QStringList lines;
        for (int i = 0; i < form.ListBox1->count(); ++i)
            lines << form.ListBox1->item(i)->text();
        return lines;
    }();
    const QStringList stored = tableDump();
    const QLabel* means = form.compareTab->meansLabel;
    QCheckBox* box = form.compareTab->leaveFlaggedOut;
    QCOMPARE(box->text(), QString("leave flagged fits out of the means"));
    QVERIFY(!box->isChecked());

    // All four fits: PHUM 0.3, 0.4, 0.2, 0.5 with weights 1, 1/4, 1, 4.
    QVERIFY(test::fuzzyCompare(meanOf(means, "arithmetic mean"), 0.35, 1e-3));
    QVERIFY(test::fuzzyCompare(meanOf(means, "weighted mean (1/RMSE²)"), 2.6 / 6.25, 1e-3));
    QVERIFY(means->text().startsWith("PHUM over 4 models:"));
    // The spread leaves out ICBM, worse than the mean: 0.3, 0.4, 0.5.
    const QString spread =
        "spread over the 3 models better than the mean:  min 0.3  max 0.5  sd 0.1";
    QVERIFY(means->text().endsWith(spread));

    // A click on the box itself, where the user clicks.
    const QPoint onBox(box->style()->pixelMetric(QStyle::PM_IndicatorWidth) / 2, box->height() / 2);
    QTest::mouseClick(box, Qt::LeftButton, {}, onBox);
    QVERIFY(box->isChecked());
    // Only YASSO is unflagged.
    QVERIFY(test::fuzzyCompare(meanOf(means, "arithmetic mean"), 0.5, 1e-3));
    QVERIFY(test::fuzzyCompare(meanOf(means, "weighted mean (1/RMSE²)"), 0.5, 1e-3));
    QVERIFY(means->text().startsWith("PHUM over 1 model (3 flagged left out):"));
    // The spread over the same fits as the means: YASSO alone.
    QVERIFY2(means->text().endsWith(
                 "spread over the 1 model better than the mean:  min 0.5  max 0.5  sd none"),
             qPrintable(means->text()));

    // The results tab's list follows the same choice; the stored rows stay as they were.
    QVERIFY(form.leaveFlaggedOut->isChecked());
    QStringList nowFirstTab;
    for (int i = 0; i < form.ListBox1->count(); ++i)
        nowFirstTab << form.ListBox1->item(i)->text();
    QVERIFY(nowFirstTab != firstTab);
    QVERIFY(nowFirstTab.contains("left out as flagged: CCB, CNP, ICBM"));
    QVERIFY(nowFirstTab.contains(
        "spread over the 1 model better than the mean:  min 0.5  max 0.5  sd none"));
    QCOMPARE(tableDump(), stored);

    QTest::mouseClick(box, Qt::LeftButton, {}, onBox);
    QVERIFY(!box->isChecked());
    QVERIFY(!form.leaveFlaggedOut->isChecked());
    QVERIFY(test::fuzzyCompare(meanOf(means, "arithmetic mean"), 0.35, 1e-3));
    QVERIFY(means->text().endsWith(spread));
}

void TestCompareTab::exports_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("filter");
    QTest::newRow("PNG") << "exportPng"
                         << "chart.png"
                         << "PNG image (*.png)";
    QTest::newRow("SVG") << "exportSvg"
                         << "chart.svg"
                         << "SVG image (*.svg)";
    QTest::newRow("CSV") << "exportCsv"
                         << "table.csv"
                         << "CSV file (*.csv)";
}

void TestCompareTab::exports()
{
    QFETCH(QString, button);
    QFETCH(QString, file);
    QFETCH(QString, filter);
    ResultsFixture fx;
    fitted(fx);
    test::ScriptedDialogs dialogs;
    TForm4 form;
    showCompare(form);
    auto* push = form.compareTab->findChild<QPushButton*>(button);
    QVERIFY(push);

    // Cancelled: no file.
    QTest::mouseClick(push, Qt::LeftButton);
    const QString suffix = file.section('.', 1);
    QCOMPARE(dialogs.proposed,
             QStringList({filter + '|' + fx.dir.filePath("compare_1." + suffix)}));
    QVERIFY(!QFile::exists(fx.dir.filePath("compare_1." + suffix)));

    const QString path = fx.dir.filePath(file);
    dialogs.saveAnswers.enqueue(path);
    QTest::mouseClick(push, Qt::LeftButton);
    QCOMPARE(dialogs.errors, QStringList());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    QVERIFY(!bytes.isEmpty());
    if (suffix == "png") {
        const QImage image = QImage::fromData(bytes, "PNG");
        QVERIFY(!image.isNull());
        QVERIFY(image.width() >= 100 && image.height() >= 100);
        // Drawn as the report draws it: CNP's curve in its colour of the shared palette, the
        // lighter one of a flagged fit (it is not identifiable).
        const QColor cnp = flaggedStyle(modelStyles({"CNP"}).first()).colour;
        int near = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                near += qAbs(image.pixelColor(x, y).red() - cnp.red()) < 20 &&
                        qAbs(image.pixelColor(x, y).green() - cnp.green()) < 20 &&
                        qAbs(image.pixelColor(x, y).blue() - cnp.blue()) < 20;
        QVERIFY2(near > 20, qPrintable(QString::number(near)));
        // The treatment's name is written above the charts: dark pixels in the top band.
        int dark = 0;
        for (int y = 0; y < 28; ++y)
            for (int x = 0; x < image.width(); ++x)
                dark += qGray(image.pixel(x, y)) < 100;
        QVERIFY2(dark > 50, qPrintable(QString::number(dark)));
    } else if (suffix == "svg") {
        QVERIFY(bytes.contains("<svg"));
        // The chart is drawn, text and all, not left as an empty page.
        QVERIFY(bytes.contains("time (days)"));
        QVERIFY(bytes.contains("<path"));
        QVERIFY(bytes.contains("loam with straw"));
    } else {
        const QStringList lines = QString::fromUtf8(bytes.mid(3)).split("\r\n");
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        // Full precision, each interval in a lower and an upper column.
        QCOMPARE(lines.at(0), QString("model;engine;RMSE;RRMSE;AIC;delta AIC;Akaike weight;PHUM;"
                                      "PHUM lo;PHUM hi;retained at last obs. (share);retained "
                                      "after 365 d (share);flags;jars;pure-error F;pure-error p;"
                                      "lack of fit;k10 lo;k10 hi"));
        QCOMPARE(lines.size(), 5); // header, three models, and the final line end
        const QStringList cnp = lines.at(2).split(';');
        QCOMPARE(cnp.mid(0, 6), QStringList({"CNP", "native", "2", "0.2", "42", "2"}));
        QCOMPARE(cnp.mid(7), QStringList({"0.4", "0.35", "0.45", "0.47", "0.31", "not identifiable",
                                          "1", "", "", "", "0.08", "0.12"}));
        const double e1 = std::exp(-1.0), e10 = std::exp(-10.0);
        QVERIFY(test::fuzzyCompare(cnp.at(6).toDouble(), e1 / (1 + e1 + e10), 1e-14));
        QCOMPARE(lines.at(1).split(';').mid(12),
                 QStringList({"on bound: k10", "1", "", "", "", "", ""}));
    }
}

void TestCompareTab::exportFailureShowsError()
{
    ResultsFixture fx;
    fitted(fx);
    test::ScriptedDialogs dialogs;
    TForm4 form;
    showCompare(form);
    dialogs.saveAnswers.enqueue(fx.dir.filePath("missing folder/chart.svg"));
    QTest::mouseClick(form.compareTab->exportSvg, Qt::LeftButton);
    QCOMPARE(dialogs.errors.size(), 1);
    QVERIFY(dialogs.errors.first().startsWith(fx.dir.filePath("missing folder/chart.svg")));
}

void TestCompareTab::foreignQualityTableReadsAsUnknown()
{
    ResultsFixture fx;
    fitted(fx);
    // A quality table from some other program, without the columns read here: its rows cannot
    // be tied to an engine, so every fit shows what its stored results tell.
    fx.run("drop table fit_quality");
    fx.run("create table fit_quality (id INTEGER, model TEXT)");
    fx.run("insert into fit_quality values (1, 'CNP')");
    test::ScriptedDialogs dialogs;
    TForm4 form;
    showCompare(form);
    QCOMPARE(dialogs.errors, QStringList());
    // Name, citation, the two means, the spread, the engines mixed and the flagged fits.
    QCOMPARE(form.ListBox1->count(), 7);
    QVERIFY(form.ListBox1->item(5)->text().startsWith("fits from several engines ("));
    QCOMPARE(form.compareTab->compareTable->model()->rowCount(), 3);
    for (const ModelComparison::Fit& fit : form.compareTab->fits()) {
        QVERIFY2(fit.flags.derived, qPrintable(fit.model));
        QVERIFY(!fit.phumInterval && !fit.retained365);
    }
    QCOMPARE(column(form.compareTab->compareTable, "flags"),
             QStringList({"on bound: k10", "", "worse than mean"}));
}

QTEST_MAIN(TestCompareTab)
#include "test_comparetab.moc"
