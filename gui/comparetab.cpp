// The "compare models" tab: its charts, table, means and exports; the figures come from
// ModelComparison, the tab only draws them.
#include "gui/comparetab.h"

#include "core/errors.h"
#include "db/datamodule.h"
#include "gui/dialogs.h"
#include "gui/guard.h"
#include "gui/pictureexport.h"
#include "results/comparisonchart.h"
#include "results/comparisoncsv.h"
#include "results/modelstyle.h"
#include "results/resultsreader.h"

#include <QBuffer>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QGraphicsLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLegend>
#include <QLineSeries>
#include <QMap>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSaveFile>
#include <QScatterSeries>
#include <QSplitter>
#include <QStandardItemModel>
#include <QSvgGenerator>
#include <QTableView>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

namespace tarno {

namespace {

const QString TIME_TITLE = QStringLiteral("time (days)");
const QString RELEASED_TITLE = QStringLiteral("CO2-C released (% of added C)");
// Observed − predicted; the longer title does not fit beside the short plot.
const QString RESIDUAL_TITLE = QStringLiteral("residual");
// Large enough to be seen beside seven curves, and outlined so that a point on a line of a
// similar colour still stands out.
constexpr double OBSERVED_MARKER_SIZE = 9;

// A model's marker on its curve and its residuals: big enough to tell the shapes apart.
constexpr int MODEL_MARKER_SIZE = 11;
// The room above the exported charts for the treatment's name.
constexpr int TITLE_HEIGHT = 28;

template <class W> W* named(W* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// The axis of the exported picture on the tab's chart: the same round ends and ticks.
void setRange(QValueAxis* axis, const ComparisonChart::Axis& from)
{
    axis->setRange(from.min, from.max);
    axis->setTickCount(int(std::lround((from.max - from.min) / from.step)) + 1);
}

QValueAxis* makeAxis(QChart* chart, Qt::Alignment alignment, const QString& title)
{
    auto* axis = new QValueAxis;
    axis->setTitleText(title);
    // Plain text at the labels' size: the long title of released carbon then fits beside a
    // chart of the window's default height.
    axis->setTitleFont(axis->labelsFont());
    axis->setLabelFormat(QStringLiteral("%g"));
    chart->addAxis(axis, alignment);
    return axis;
}

QChartView* makeChartView(QWidget* parent, const char* name, QChart* chart)
{
    auto* view = named(new QChartView(chart, parent), name);
    view->setRenderHint(QPainter::Antialiasing);
    // The room goes to the plot and the axis titles rather than to frames around them.
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->setBackgroundRoundness(0);
    chart->setMargins(QMargins(4, 4, 4, 4));
    return view;
}

void attach(QChart* chart, QAbstractSeries* series, QValueAxis* x, QValueAxis* y)
{
    chart->addSeries(series);
    series->attachAxis(x);
    series->attachAxis(y);
}

/// A model's marker as an image: its shape filled with its colour and outlined in white, so
/// that it stands out on a line of a similar colour.
QImage markerImage(const ModelStyle& style, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 1));
    painter.setBrush(style.colour);
    const double s = size;
    const double m = 1; // keeps the outline inside the image
    QPolygonF shape;
    switch (style.marker) {
    case MarkerShape::Circle:
        painter.drawEllipse(QRectF(m, m, s - 2 * m, s - 2 * m));
        return image;
    case MarkerShape::Square:
        painter.drawRect(QRectF(1.5 * m, 1.5 * m, s - 3 * m, s - 3 * m));
        return image;
    case MarkerShape::TriangleUp:
        shape << QPointF(s / 2, m) << QPointF(s - m, s - m) << QPointF(m, s - m);
        break;
    case MarkerShape::TriangleDown:
        shape << QPointF(m, m) << QPointF(s - m, m) << QPointF(s / 2, s - m);
        break;
    case MarkerShape::Diamond:
        shape << QPointF(s / 2, m) << QPointF(s - m, s / 2) << QPointF(s / 2, s - m)
              << QPointF(m, s / 2);
        break;
    case MarkerShape::Cross: {
        const double a = s * 0.3;
        const double b = s * 0.7;
        shape << QPointF(a, m) << QPointF(b, m) << QPointF(b, a) << QPointF(s - m, a)
              << QPointF(s - m, b) << QPointF(b, b) << QPointF(b, s - m) << QPointF(a, s - m)
              << QPointF(a, b) << QPointF(m, b) << QPointF(m, a) << QPointF(a, a);
        break;
    }
    case MarkerShape::Star:
        for (int k = 0; k < 10; ++k) {
            const double r = (k % 2 ? 0.22 : 0.5) * (s - 2 * m);
            const double angle = -M_PI / 2 + k * M_PI / 5;
            shape << QPointF(s / 2 + r * std::cos(angle), s / 2 + r * std::sin(angle));
        }
        break;
    }
    painter.drawPolygon(shape);
    return image;
}

} // namespace

CompareTab::CompareTab(QWidget* parent) : QWidget(parent)
{
    treatmentLabel = named(new QLabel(this), "treatmentLabel");
    auto* chart = new QChart;
    // Below the plot, not beside it: the residual plot underneath then spans nearly the same
    // width, so a residual lies below its point.
    chart->legend()->setAlignment(Qt::AlignBottom);
    m_axisX = makeAxis(chart, Qt::AlignBottom, TIME_TITLE);
    m_axisY = makeAxis(chart, Qt::AlignLeft, RELEASED_TITLE);
    compareChart = makeChartView(this, "compareChart", chart);

    auto* residuals = new QChart;
    residuals->legend()->hide();
    m_residualX = makeAxis(residuals, Qt::AlignBottom, TIME_TITLE);
    m_residualY = makeAxis(residuals, Qt::AlignLeft, RESIDUAL_TITLE);
    residualChart = makeChartView(this, "residualChart", residuals);

    m_table = new QStandardItemModel(this);
    m_table->setHorizontalHeaderLabels(ModelComparison::tableHeaders());
    compareTable = named(new QTableView(this), "compareTable");
    compareTable->setModel(m_table);
    compareTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    compareTable->verticalHeader()->hide();
    compareTable->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    compareTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    compareTable->setWordWrap(false);

    leaveFlaggedOut =
        named(new QCheckBox(QStringLiteral("leave flagged fits out of the means"), this),
              "leaveFlaggedOut");
    meansLabel = named(new QLabel(this), "meansLabel");
    meansLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    exportPng = named(new QPushButton(QStringLiteral("chart as PNG"), this), "exportPng");
    exportSvg = named(new QPushButton(QStringLiteral("chart as SVG"), this), "exportSvg");
    exportCsv = named(new QPushButton(QStringLiteral("table as CSV"), this), "exportCsv");

    // The user decides how much room the curves, the residuals and the table get; the curves
    // start with the most, since the table scrolls and the chart does not.
    auto* splitter = named(new QSplitter(Qt::Vertical, this), "compareSplitter");
    splitter->addWidget(compareChart);
    splitter->addWidget(residualChart);
    splitter->addWidget(compareTable);
    splitter->setChildrenCollapsible(false);
    // At the window's default size the table shows all seven models; room the window gains
    // goes to the curves.
    splitter->setSizes({300, 130, 250});
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    splitter->setStretchFactor(2, 0);
    // Below these heights the axes' labels and titles no longer fit and are cut short.
    compareChart->setMinimumHeight(200);
    residualChart->setMinimumHeight(120);
    compareTable->setMinimumHeight(60);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(treatmentLabel);
    layout->addWidget(splitter, 1);
    auto* controls = new QHBoxLayout;
    controls->addWidget(leaveFlaggedOut);
    controls->addStretch(1);
    controls->addWidget(exportPng);
    controls->addWidget(exportSvg);
    controls->addWidget(exportCsv);
    layout->addLayout(controls);
    layout->addWidget(meansLabel);

    connect(leaveFlaggedOut, &QCheckBox::toggled, this, [this] { showMeans(); });
    connect(exportPng, &QPushButton::clicked, this, guarded([this] { exportPngClick(); }));
    connect(exportSvg, &QPushButton::clicked, this, guarded([this] { exportSvgClick(); }));
    connect(exportCsv, &QPushButton::clicked, this, guarded([this] { exportCsvClick(); }));
    showCharts();
    showMeans();
}

void CompareTab::setTreatment(int treatmentId, const QString& item)
{
    m_treatmentId = treatmentId;
    m_item = item;
    treatmentLabel->setText(labelText());
    m_stale = true;
    // A comparison that cannot be read shows its error and leaves the other tab's results be.
    if (isVisible())
        runGuarded([this] { refresh(); });
}

void CompareTab::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_stale)
        runGuarded([this] { refresh(); });
}

void CompareTab::refresh()
{
    m_stale = false;
    m_fits.clear();
    m_longName.clear();
    // Whatever fails below leaves the tab empty rather than showing the last treatment.
    showCharts();
    showTable();
    showMeans();
    if (!DataModule1)
        return;
    m_fits = ModelComparison(*DataModule1).read(m_treatmentId);
    m_longName = ResultsReader(*DataModule1).longName(m_treatmentId);
    treatmentLabel->setText(labelText());
    showCharts();
    showTable();
    showMeans();
}

QString CompareTab::labelText() const
{
    // The chart carries no title: its height goes to the plot and the axis titles.
    return titleText() + QStringLiteral("  (chosen on the tab \"results\")");
}

QString CompareTab::titleText() const
{
    QString text = QStringLiteral("treatment ") + m_item;
    if (!m_longName.isEmpty())
        text += QStringLiteral(", ") + m_longName;
    return text;
}

QList<ModelStyle> CompareTab::styles(const QList<ModelComparison::Fit>& fits)
{
    QStringList models;
    for (const ModelComparison::Fit& fit : fits)
        models << fit.model;
    return modelStyles(models);
}

QList<QColor> CompareTab::colours(const QList<ModelComparison::Fit>& fits)
{
    QList<QColor> result;
    for (const ModelStyle& style : styles(fits))
        result << style.colour;
    return result;
}

void CompareTab::showCharts()
{
    QChart* chart = compareChart->chart();
    QChart* residuals = residualChart->chart();
    chart->removeAllSeries();
    residuals->removeAllSeries();

    // Every model's check run carries the observations it was fitted to; a model fitted to a
    // shorter series carries fewer, so the points are gathered over all of them.
    QMap<double, double> observed;
    const QList<ModelStyle> style = styles(m_fits);
    for (qsizetype i = 0; i < m_fits.size(); ++i) {
        const ModelComparison::Fit& fit = m_fits.at(i);
        const QColor colour = style.at(i).colour;
        // The shape tells the models apart where colours alone would not (colour vision,
        // a grey print).
        const QImage marker = markerImage(style.at(i), MODEL_MARKER_SIZE);
        for (const QPointF& p : fit.observed) {
            if (!observed.contains(p.x()))
                observed.insert(p.x(), p.y());
        }
        if (!fit.predicted.isEmpty()) {
            auto* curve = new QLineSeries;
            curve->setName(fit.model);
            curve->setPen(QPen(colour, 2));
            // The predictions are stored at the observation times: a marker on each.
            curve->setPointsVisible(true);
            curve->setLightMarker(marker);
            curve->setMarkerSize(MODEL_MARKER_SIZE);
            curve->replace(fit.predicted);
            attach(chart, curve, m_axisX, m_axisY);
        }
        if (!fit.residuals.isEmpty()) {
            auto* residual = new QLineSeries;
            residual->setName(fit.model);
            residual->setPen(QPen(colour, 1.5));
            residual->setPointsVisible(true);
            residual->setLightMarker(marker);
            residual->setMarkerSize(MODEL_MARKER_SIZE);
            residual->replace(fit.residuals);
            attach(residuals, residual, m_residualX, m_residualY);
        }
    }
    if (!observed.isEmpty()) {
        // Added last, so the points lie on top of every curve.
        auto* points = new QScatterSeries;
        points->setName(QStringLiteral("observed"));
        points->setMarkerShape(QScatterSeries::MarkerShapeCircle);
        points->setMarkerSize(OBSERVED_MARKER_SIZE);
        points->setColor(observedColour());
        points->setBorderColor(Qt::white);
        for (auto it = observed.cbegin(); it != observed.cend(); ++it)
            points->append(it.key(), it.value());
        attach(chart, points, m_axisX, m_axisY);
    }
    // The axes are the exported picture's: time from the start of the incubation in both
    // charts, and the residuals symmetric about zero with a single tick each side.
    const ComparisonChart axes(m_fits);
    auto* zero = new QLineSeries;
    zero->setName(QStringLiteral("zero"));
    zero->setPen(QPen(Qt::gray, 1, Qt::DashLine));
    zero->append(0, 0);
    zero->append(axes.timeAxis().max, 0);
    attach(residuals, zero, m_residualX, m_residualY);
    setRange(m_axisX, axes.timeAxis());
    setRange(m_residualX, axes.timeAxis());
    setRange(m_axisY, axes.releasedAxis());
    setRange(m_residualY, axes.residualAxis());
}

void CompareTab::showTable()
{
    m_table->removeRows(0, m_table->rowCount());
    const int flagsColumn = int(ModelComparison::tableHeaders().indexOf(QStringLiteral("flags")));
    const QList<ModelStyle> style = styles(m_fits);
    for (qsizetype i = 0; i < m_fits.size(); ++i) {
        const ModelComparison::Fit& fit = m_fits.at(i);
        QList<QStandardItem*> items;
        for (const QString& text : ModelComparison::tableRow(fit))
            items << new QStandardItem(text);
        // The marker, in its colour and shape, ties the row to its curve.
        items.first()->setData(QPixmap::fromImage(markerImage(style.at(i), MODEL_MARKER_SIZE)),
                               Qt::DecorationRole);
        QStandardItem* flags = items.at(flagsColumn);
        if (fit.flags.doubtful())
            flags->setForeground(QColor(0xB0, 0x00, 0x20));
        if (fit.flags.derived)
            flags->setToolTip(QStringLiteral("no fit-quality record: bounds and RRMSE checked "
                                             "here, identifiability and other optima unknown"));
        m_table->appendRow(items);
    }
    // Sized to the new texts; the header does not follow a later font change by itself.
    compareTable->resizeColumnsToContents();
}

void CompareTab::showMeans()
{
    if (m_fits.isEmpty()) {
        meansLabel->setText(QStringLiteral("no fitted models for this treatment"));
        return;
    }
    const ModelComparison::Summary summary =
        ModelComparison::summarize(m_fits, leaveFlaggedOut->isChecked());
    meansLabel->setText(ModelComparison::summaryLines(summary).join(QLatin1Char('\n')));
}

void CompareTab::exportPngClick()
{
    const QString fileName =
        dialogs().saveFile(this, QStringLiteral("PNG image (*.png)"),
                           QStringLiteral("compare_%1.png").arg(m_treatmentId));
    if (!fileName.isEmpty())
        savePng(fileName);
}

void CompareTab::exportSvgClick()
{
    const QString fileName =
        dialogs().saveFile(this, QStringLiteral("SVG image (*.svg)"),
                           QStringLiteral("compare_%1.svg").arg(m_treatmentId));
    if (!fileName.isEmpty())
        saveSvg(fileName);
}

void CompareTab::exportCsvClick()
{
    const QString fileName =
        dialogs().saveFile(this, QStringLiteral("CSV file (*.csv)"),
                           QStringLiteral("compare_%1.csv").arg(m_treatmentId));
    // Every digit, and each interval as two columns, for a spreadsheet to compute with.
    if (!fileName.isEmpty())
        writeAtomically(fileName, ComparisonCsv::encode(m_fits));
}

QSize CompareTab::chartsSize() const
{
    const QSize top = compareChart->size();
    const QSize bottom = residualChart->size();
    return {std::max(top.width(), bottom.width()), TITLE_HEIGHT + top.height() + bottom.height()};
}

void CompareTab::paintCharts(QPainter& painter) const
{
    // The picture of the experiment report, under a title that says which treatment it shows.
    const QSize size = chartsSize();
    painter.fillRect(QRectF(QPointF(0, 0), size), Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(
        QRectF(8, 0, size.width() - 16, TITLE_HEIGHT),
        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        painter.fontMetrics().elidedText(titleText(), Qt::ElideMiddle, size.width() - 16));
    ComparisonChart(m_fits).paint(
        painter, QRectF(0, TITLE_HEIGHT, size.width(), size.height() - TITLE_HEIGHT));
}

void CompareTab::savePng(const QString& fileName)
{
    tarno::savePng(fileName, chartsSize(), [this](QPainter& painter) { paintCharts(painter); });
}

void CompareTab::saveSvg(const QString& fileName)
{
    tarno::saveSvg(fileName, chartsSize(), QStringLiteral("compare models: ") + titleText(),
                   [this](QPainter& painter) { paintCharts(painter); });
}

} // namespace tarno
