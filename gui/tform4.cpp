// Results window: fit statistics, PHUM means, parameters and chart of a treatment.
// Controls, activation, the treatment and model choices and the CNP record export.
#include "gui/tform4.h"

#include "core/appcontext.h"
#include "core/errors.h"
#include "db/datamodule.h"
#include "fitting/runrecord.h"
#include "gui/chartwidget.h"
#include "gui/comparetab.h"
#include "gui/controls.h"
#include "gui/dialogs.h"
#include "gui/guard.h"
#include "gui/readablenumbers.h"
#include "gui/resultsgridmodels.h"
#include "gui/temperaturetab.h"
#include "results/cnprecord.h"
#include "results/csvexport.h"
#include "results/displaytextmodel.h"
#include "results/extracolumnmodel.h"
#include "results/modelcomparison.h"
#include "results/modelstyle.h"
#include "results/posteriorchart.h"
#include "results/pdfreport.h"
#include "results/resultsreader.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScatterSeries>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>

namespace tarno {

TForm4* Form4 = nullptr;

namespace {

/// What the grid's flags and the run's line say of a pair whose fit is under way.
const QString BEING_FITTED = QStringLiteral("being fitted");

const QColor OBSERVED_COLOUR = QColor::fromRgba(0xFF44A372);
constexpr qreal OBSERVED_MARKER_SIZE = 8;
const QColor PREDICTED_COLOUR = QColor::fromRgba(0xFF3562F3);

QTableView* makeGrid(QWidget* parent, const char* name, QAbstractItemModel* model)
{
    auto* grid = named(new QTableView(parent), name);
    grid->setModel(model);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->verticalHeader()->hide();
    // Rows and columns follow their text, so they grow and shrink with the zoom.
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    grid->setWordWrap(false);
    return grid;
}

} // namespace

TForm4::TForm4(double initialFactor, QWidget* parent)
    : ZoomableWindow(650, 730, initialFactor, parent)
{
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(QStringLiteral("TARNO: check results"));

    m_statistics = new FixedFieldModel(this);
    m_parameters = new FixedFieldModel(this);
    m_statisticsText = new DisplayTextModel(this);
    m_statisticsText->setSourceModel(m_statistics);
    m_parametersText = new DisplayTextModel(this);
    m_parametersText->setSourceModel(m_parameters);
    m_parametersShown = new ParameterErrorModel(this);
    m_parametersShown->setSourceModel(m_parametersText);

    Tabs = named(new QTabWidget(L1), "Tabs");
    resultsPage = named(new QWidget(Tabs), "resultsPage");
    QWidget* page = resultsPage;
    Label2 = named(new QLabel(QStringLiteral("treatment"), page), "Label2");
    ComboBox1 = named(new QComboBox(page), "ComboBox1");
    ListBox1 = named(new QListWidget(page), "ListBox1");
    // Which engine produced each row; kept in a table of its own beside the statistics.
    m_statisticsShown = new ExtraColumnModel(QStringLiteral("engine"), 0, this);
    m_statisticsShown->setSourceModel(m_statisticsText);
    m_statisticsFlags = new ExtraColumnModel(QStringLiteral("flags"), 0, this);
    m_statisticsFlags->setSourceModel(m_statisticsShown);
    m_statisticsJars = new ExtraColumnModel(QStringLiteral("jars' pure-error test"), 0, this);
    m_statisticsJars->setSourceModel(m_statisticsFlags);
    m_statisticsMarked = new FlaggedRowsModel(this);
    m_statisticsMarked->setSourceModel(m_statisticsJars);
    Grid1 = makeGrid(page, "Grid1", m_statisticsMarked);
    leaveFlaggedOut =
        named(new QCheckBox(QStringLiteral("leave flagged fits out of the means"), page),
              "leaveFlaggedOut");
    Label1 = named(new QLabel(QStringLiteral("model parameters of "), page), "Label1");
    ComboBox2 = named(new QComboBox(page), "ComboBox2");
    Button1 = named(new QPushButton(QStringLiteral("show as  cnp-record"), page), "Button1");
    Button1->setEnabled(false);
    Grid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // The flags' words wrap in their column rather than widen the grid.
    Grid1->setWordWrap(true);
    prmgrid = makeGrid(page, "prmgrid", m_parametersShown);
    // Statistics and parameters are read at 4 significant digits; the CNP record, saved from
    // the grid's model, keeps every digit.
    for (QTableView* grid : {Grid1, prmgrid})
        grid->setItemDelegate(new ReadableNumberDelegate(grid));
    ListBox1->setTextElideMode(Qt::ElideMiddle);
    m_status = named(new QLabel(page), "status");
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    reportButton = named(new QPushButton(QStringLiteral("save report…"), L1), "reportButton");
    b_exit = named(new QPushButton(QStringLiteral("exit"), L1), "b_exit");

    Series1 = new QScatterSeries;
    Series1->setObjectName(QStringLiteral("Series1"));
    Series1->setColor(OBSERVED_COLOUR);
    Series1->setMarkerShape(QScatterSeries::MarkerShapeCircle);
    // Large enough to be seen on the fitted curve at the window's default size.
    Series1->setMarkerSize(OBSERVED_MARKER_SIZE);
    Series1->setBorderColor(Qt::white);
    Series1->setPen(Qt::NoPen);
    Series2 = new QLineSeries;
    Series2->setObjectName(QStringLiteral("Series2"));
    Series2->setColor(PREDICTED_COLOUR);
    auto* chart = new QChart;
    chart->setTitle(QStringLiteral("TChart"));
    chart->legend()->hide();
    chart->addSeries(Series1);
    chart->addSeries(Series2);
    m_axisX = new QValueAxis;
    m_axisY = new QValueAxis;
    m_axisX->setLabelFormat(QStringLiteral("%g"));
    m_axisY->setLabelFormat(QStringLiteral("%g"));
    chart->addAxis(m_axisX, Qt::AlignBottom);
    chart->addAxis(m_axisY, Qt::AlignLeft);
    for (QXYSeries* series : {static_cast<QXYSeries*>(Series1), static_cast<QXYSeries*>(Series2)}) {
        series->attachAxis(m_axisX);
        series->attachAxis(m_axisY);
    }
    runStateLabel = named(new QLabel(page), "runStateLabel");
    runStateLabel->setWordWrap(true);
    runStateLabel->setStyleSheet(QStringLiteral("color: #B00020"));
    runStateLabel->hide();
    Chart1 = named(new QChartView(chart, page), "Chart1");
    Chart1->setRenderHint(QPainter::Antialiasing);

    auto* layout = new QVBoxLayout(page);
    auto* treatmentRow = new QHBoxLayout;
    treatmentRow->addWidget(Label2);
    treatmentRow->addWidget(ComboBox1, 1);
    layout->addLayout(treatmentRow);
    layout->addWidget(runStateLabel);
    layout->addWidget(ListBox1, 2);
    layout->addWidget(leaveFlaggedOut);
    layout->addWidget(Grid1, 4);
    auto* modelRow = new QHBoxLayout;
    modelRow->addWidget(Label1);
    modelRow->addWidget(ComboBox2, 1);
    modelRow->addWidget(Button1);
    layout->addLayout(modelRow);
    posteriorChart = named(new ChartWidget(page), "posteriorChart");
    posteriorChart->setMinimumHeight(110);
    posteriorChart->hide();
    auto* parameters = new QVBoxLayout;
    parameters->addWidget(prmgrid, 1);
    parameters->addWidget(posteriorChart, 1);
    auto* detail = new QHBoxLayout;
    detail->addLayout(parameters, 1);
    detail->addWidget(Chart1, 1);
    layout->addLayout(detail, 8);
    layout->addWidget(m_status);

    compareTab = named(new CompareTab(Tabs), "compareTab");
    Tabs->addTab(page, QStringLiteral("results"));
    Tabs->addTab(compareTab, QStringLiteral("compare models"));
    temperatureTab = named(new TemperatureTab(Tabs), "temperatureTab");
    Tabs->addTab(temperatureTab, QStringLiteral("temperature series"));
    // Exit closes the window, whichever tab is shown.
    auto* windowLayout = new QVBoxLayout(L1);
    windowLayout->addWidget(Tabs, 1);
    auto* exitRow = new QHBoxLayout;
    exitRow->addWidget(reportButton);
    exitRow->addStretch(1);
    exitRow->addWidget(b_exit);
    windowLayout->addLayout(exitRow);

    connect(ComboBox1, &QComboBox::activated, this, guarded([this] { ComboBox1ClosePopup(); }));
    // One choice for both tabs: the means here and there leave the same fits out.
    connect(leaveFlaggedOut, &QCheckBox::toggled, this, [this](bool on) {
        compareTab->leaveFlaggedOut->setChecked(on);
        showMeans();
    });
    connect(compareTab->leaveFlaggedOut, &QCheckBox::toggled, leaveFlaggedOut,
            &QCheckBox::setChecked);
    connect(ComboBox2, &QComboBox::activated, this, guarded([this] { ComboBox2ClosePopup(); }));
    connect(Button1, &QPushButton::clicked, this, guarded([this] { Button1Click(); }));
    connect(reportButton, &QPushButton::clicked, this, guarded([this] { reportButtonClick(); }));
    connect(b_exit, &QPushButton::clicked, this, guarded([this] { b_exitClick(); }));
    // "show results" clears the treatment choice so that the list is rebuilt. When the window
    // is already on screen, showing it again brings no show or activation event, so the
    // cleared choice itself starts the rebuild.
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0 && isVisible())
            QTimer::singleShot(0, this, [this] { tryActivate(); });
    });
    elideInTheMiddle(this);
}

QWidget* TForm4::frameReductionControl() const
{
    return Button1;
}

void TForm4::showEvent(QShowEvent* event)
{
    ZoomableWindow::showEvent(event);
    runGuarded([this] { FormShow(); });
    tryActivate();
}

void TForm4::changeEvent(QEvent* event)
{
    ZoomableWindow::changeEvent(event);
    // After a failed rebuild, coming back to the window does not try again: the error box
    // itself hands the activation back, and each try would open the next box. Showing the
    // window again ("show results") tries again.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !m_activateFailed)
        tryActivate();
}

void TForm4::tryActivate()
{
    m_activateFailed = !runGuarded([this] { FormActivate(); });
}

void TForm4::FormShow()
{
    change_scale();
}

void TForm4::FormActivate()
{
    // Returning to the window keeps its state; only a cleared choice rebuilds the list.
    if (ComboBox1->currentIndex() >= 0)
        return;
    const QList<ResultsReader::TreatmentItem> items = ResultsReader(*DataModule1).treatmentItems();
    ComboBox1->clear();
    for (const ResultsReader::TreatmentItem& item : items)
        ComboBox1->addItem(item.text, item.id);
    ComboBox1->setCurrentIndex(0);
    ComboBox1ClosePopup();
}

void TForm4::ComboBox1ClosePopup()
{
    if (ComboBox1->currentIndex() < 0)
        return;
    s_id = ComboBox1->currentData().toInt();
    atrtmnt = QString::number(s_id);
    const Params treatment = {{QStringLiteral("TMT"), s_id}};

    ResultsReader reader(*DataModule1);
    const QHash<QString, QString> engines = reader.engines(s_id);
    DataModule1->tmtres.openInto(*m_statistics, treatment);
    QHash<QString, QVariant> engineOf;
    for (auto it = engines.cbegin(); it != engines.cend(); ++it)
        engineOf.insert(it.key(), it.value());
    m_statisticsShown->setValues(std::move(engineOf));
    ComboBox2->clear();
    ComboBox2->addItems(reader.models(s_id));
    // The means, flags and jars' tests as every other output shows them, read once by the
    // results layer's reader.
    m_results = reader.treatment(s_id);
    m_results.name = reader.longName(s_id);
    showRunState();
    QHash<QString, QVariant> flagsOf, jarsOf;
    QHash<QString, QString> flagged;
    for (const ResultsFit& fit : std::as_const(m_results.fits)) {
        // A pair in work shows its earlier fit, and says so first.
        QStringList words = fit.flags.words();
        if (m_results.inWork.contains(fit.model))
            words.prepend(BEING_FITTED);
        flagsOf.insert(fit.model, words.join(QStringLiteral("; ")));
        jarsOf.insert(fit.model, ModelComparison::lackOfFitText(fit));
        if (fit.flags.doubtful())
            flagged.insert(fit.model, fit.flags.words().join(QStringLiteral("; ")));
    }
    m_statisticsFlags->setValues(std::move(flagsOf));
    m_statisticsJars->setValues(std::move(jarsOf));
    m_statisticsMarked->setFlagged(std::move(flagged));
    Grid1->resizeRowsToContents();
    showMeans();
    compareTab->setTreatment(s_id, ComboBox1->currentText());

    m_parameters->clear();
    clearChart();
    m_status->clear();
    ComboBox2->setCurrentIndex(ComboBox2->count() > 0 ? 0 : -1);
    ComboBox2ClosePopup();
}

void TForm4::showMeans()
{
    ListBox1->clear();
    const ModelComparison::Summary summary =
        ModelComparison::summarize(m_results.fits, leaveFlaggedOut->isChecked());
    ListBox1->addItems(
        ResultsReader::meansLines(m_results.name, {summary.arithmetic, summary.weighted}));
    if (m_results.fits.isEmpty())
        return;
    // The spread over the same fits as the means, and which fits those are.
    ListBox1->addItem(ModelComparison::summaryLines(summary).value(1));
    ListBox1->addItems(ModelComparison::omittedLines(summary)); // the fits the means leave out
    if (const QString engines =
            ModelComparison::enginesLine(m_results, leaveFlaggedOut->isChecked());
        !engines.isEmpty())
        ListBox1->addItem(engines);
    QStringList flagged;
    for (const ResultsFit& fit : std::as_const(m_results.fits))
        if (fit.flags.doubtful())
            flagged << fit.model;
    if (!flagged.isEmpty())
        ListBox1->addItem((leaveFlaggedOut->isChecked()
                               ? QStringLiteral("left out as flagged: ")
                               : QStringLiteral("flagged, in the means: ")) +
                          flagged.join(QStringLiteral(", ")));
}

void TForm4::ComboBox2ClosePopup()
{
    m_status->clear();
    m_parametersShown->setTerminationCode(std::nullopt);
    if (ComboBox2->currentIndex() < 0) {
        posteriorChart->setDrawer({});
        posteriorChart->hide();
        // No model is chosen, so the CNP record has nothing to be built from.
        Button1->setEnabled(false);
        return;
    }
    const QString model = ComboBox2->currentText();
    try {
        DataModule1->modprm.openInto(
            *m_parameters, {{QStringLiteral("TMT"), s_id}, {QStringLiteral("MOD"), model}});
    } catch (const DbError&) {
        // Parameters that cannot be read leave the grid empty without a message.
        m_parameters->clear();
    }
    Button1->setEnabled(model == QLatin1String("CNP"));

    const auto fit = std::find_if(m_results.fits.cbegin(), m_results.fits.cend(),
                                  [&](const ResultsFit& f) { return f.model == model; });
    const bool flagged = fit != m_results.fits.cend() && fit->flags.doubtful();
    if (fit != m_results.fits.cend())
        m_parametersShown->setTerminationCode(ModelComparison::terminationCode(*fit));
    const ResultsReader::Series series = ResultsReader(*DataModule1).series(s_id, model);
    Series1->replace(series.observed);
    Series2->replace(series.predicted);
    // A flagged fit is drawn lighter and dashed, as in every other chart, and says why.
    QPen pen(flagged ? PREDICTED_COLOUR.lighter(150) : PREDICTED_COLOUR, 2,
             flagged ? Qt::DashLine : Qt::SolidLine);
    Series2->setPen(pen);
    Chart1->chart()->setTitle(flagged ? QStringLiteral("flagged: ") +
                                            fit->flags.words().join(QStringLiteral("; "))
                                      : QStringLiteral("TChart"));
    fitAxes();

    // The PHUM posterior, where the fit drew one, in the model's style.
    if (fit != m_results.fits.cend() && fit->posterior &&
        PosteriorChart(*fit->posterior).has(QStringLiteral("PHUM"))) {
        const PosteriorChart chart(*fit->posterior);
        ModelStyle style = modelStyles({model}).first();
        if (flagged)
            style = flaggedStyle(style);
        const QString title = QStringLiteral("PHUM posterior of %1 (%2 draws)")
                                  .arg(model)
                                  .arg(chart.drawsOf(QStringLiteral("PHUM")).size());
        posteriorChart->setDrawer([chart, style, title](QPainter& painter, const QRectF& area) {
            chart.paintHistogram(painter, area, QStringLiteral("PHUM"), style.colour, title);
        });
        posteriorChart->show();
    } else {
        posteriorChart->setDrawer({});
        posteriorChart->hide();
    }
}

void TForm4::Button1Click()
{
    m_parametersShown->setTerminationCode(std::nullopt);
    // The grid shows the record that is saved; the record and its file come from CnpRecord.
    DataModule1->openInto(*m_parameters, CnpRecord::statement(*DataModule1, s_id));
    try {
        const QString fileName = CnpRecord::save(*DataModule1, s_id, mainValues().wpath);
        m_status->setText(QStringLiteral("cnp-record saved: ") + fileName);
    } catch (const Error& e) {
        m_status->setText(e.message());
    }
}

void TForm4::reportButtonClick()
{
    const std::optional<QString> chosen = dialogs().input(
        this, QStringLiteral("save report"),
        QStringLiteral("treatments: all, or ids such as 1,3-5"), QStringLiteral("all"));
    if (!chosen)
        return;
    const QList<int> ids = PdfReport::treatmentIds(*chosen);
    const QString fileName =
        dialogs().saveFile(this, QStringLiteral("PDF file (*.pdf)"), QStringLiteral("report.pdf"));
    if (fileName.isEmpty())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    PdfReport(*DataModule1).write(fileName, ids);
    m_status->setText(QStringLiteral("report saved: ") + fileName);
}

void TForm4::showRunState()
{
    // The run records say which pairs a run took and which of them ended; a pair that did not
    // end shows its earlier fit, or none.
    QStringList lines;
    if (!m_results.inWork.isEmpty())
        lines << QStringLiteral("%1 now: %2; shown are the earlier fits (a model fitted for the "
                                "first time has none yet)")
                     .arg(BEING_FITTED, m_results.inWork.join(QStringLiteral(", ")));
    if (RunRecords(*DataModule1).incompleteTreatments().contains(s_id))
        lines << QStringLiteral("the last fitting run that took this treatment has not fitted "
                                "all its models: it was cut off or is still under way. The fits "
                                "shown for those models are earlier ones, or missing; fit them "
                                "again, or resume the run (tarno-cli fit --resume).");
    runStateLabel->setText(lines.join(QLatin1Char('\n')));
    runStateLabel->setVisible(!lines.isEmpty());
}

void TForm4::b_exitClick()
{
    close();
}

void TForm4::closeEvent(QCloseEvent* event)
{
    if (!temperatureTab->mayClose()) {
        event->ignore();
        return;
    }
    ZoomableWindow::closeEvent(event);
}

void TForm4::SaveStringGridToCSV(QTableView* Grid, const QString& FileName, QChar Separator)
{
    CsvExport::save(Grid ? Grid->model() : nullptr, FileName, Separator);
}

QString TForm4::statusText() const
{
    return m_status->text();
}

void TForm4::clearChart()
{
    Series1->clear();
    Series2->clear();
    fitAxes();
}

void TForm4::fitAxes()
{
    QList<QPointF> points = Series1->points();
    points += Series2->points();
    if (points.isEmpty()) {
        m_axisX->setRange(0, 1);
        m_axisY->setRange(0, 1);
        return;
    }
    auto [minX, maxX] = std::minmax_element(points.cbegin(), points.cend(),
                                            [](QPointF a, QPointF b) { return a.x() < b.x(); });
    auto [minY, maxY] = std::minmax_element(points.cbegin(), points.cend(),
                                            [](QPointF a, QPointF b) { return a.y() < b.y(); });
    // A margin keeps the first and last points off the frame; a flat series still gets a span.
    const double spanY = std::max(maxY->y() - minY->y(), 1e-9);
    m_axisX->setRange(std::min(0.0, minX->x()), maxX->x() > minX->x() ? maxX->x() : minX->x() + 1);
    // Released carbon starts at 0, so the axis does too unless a value lies below it.
    const double lowY = minY->y() >= 0 ? 0.0 : minY->y() - 0.05 * spanY;
    m_axisY->setRange(lowY, maxY->y() + 0.05 * spanY);
    m_axisX->applyNiceNumbers();
    m_axisY->applyNiceNumbers();
}

} // namespace tarno
