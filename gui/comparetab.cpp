// The "compare models" tab: its chart, table, means and exports; the figures come from
// ModelComparison and the picture from ComparisonChart, the tab only shows them.
#include "gui/comparetab.h"

#include "core/errors.h"
#include "db/datamodule.h"
#include "gui/chartwidget.h"
#include "gui/dialogs.h"
#include "gui/guard.h"
#include "gui/pictureexport.h"
#include "results/comparisoncsv.h"
#include "results/fitcurve.h"
#include "results/resultsreader.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

namespace tarno {

namespace {

// A model's marker in the table: big enough to tell the shapes apart.
constexpr int MODEL_MARKER_SIZE = 13;

template <class W> W* named(W* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

} // namespace

CompareTab::CompareTab(QWidget* parent) : QWidget(parent)
{
    treatmentLabel = named(new QLabel(this), "treatmentLabel");
    treatmentLabel->setWordWrap(true);
    compareChart = named(new ChartWidget(this), "compareChart");

    m_table = new QStandardItemModel(this);
    m_table->setHorizontalHeaderLabels(ModelComparison::tableHeaders());
    compareTable = named(new QTableView(this), "compareTable");
    compareTable->setModel(m_table);
    compareTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    compareTable->verticalHeader()->hide();
    compareTable->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    compareTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // The flags and the intervals wrap within their columns instead of widening the table;
    // what is still cut is cut in the middle, and every cell's tooltip has its whole text.
    compareTable->setWordWrap(true);
    compareTable->setTextElideMode(Qt::ElideMiddle);
    compareTable->horizontalHeader()->setTextElideMode(Qt::ElideMiddle);
    // The columns share the table's width anew whenever it changes.
    compareTable->viewport()->installEventFilter(this);

    leaveFlaggedOut =
        named(new QCheckBox(QStringLiteral("leave flagged fits out of the means"), this),
              "leaveFlaggedOut");
    meansLabel = named(new QLabel(this), "meansLabel");
    meansLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    meansLabel->setWordWrap(true);
    exportPng = named(new QPushButton(QStringLiteral("chart as PNG"), this), "exportPng");
    exportSvg = named(new QPushButton(QStringLiteral("chart as SVG"), this), "exportSvg");
    exportCsv = named(new QPushButton(QStringLiteral("table as CSV"), this), "exportCsv");

    // The user decides how much room the chart and the table get; the chart starts with the
    // most, since the table scrolls and the chart does not.
    auto* splitter = named(new QSplitter(Qt::Vertical, this), "compareSplitter");
    splitter->addWidget(compareChart);
    splitter->addWidget(compareTable);
    splitter->setChildrenCollapsible(false);
    splitter->setSizes({440, 220});
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    // Below this height the curves, the residuals and the legend no longer share the room.
    compareChart->setMinimumHeight(320);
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
    showChart();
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
    m_data = {};
    m_treatment = {};
    m_longName.clear();
    // Whatever fails below leaves the tab empty rather than showing the last treatment.
    showChart();
    showTable();
    showMeans();
    if (!DataModule1)
        return;
    const TreatmentResults treatment = ResultsReader(*DataModule1).treatment(m_treatmentId);
    m_treatment = treatment;
    m_data = FitCurve(*DataModule1).comparison(treatment);
    m_longName = treatment.name.trimmed();
    treatmentLabel->setText(labelText());
    showChart();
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
    QList<ModelStyle> result = modelStyles(models);
    for (qsizetype i = 0; i < fits.size(); ++i)
        if (fits[i].flags.doubtful())
            result[i] = flaggedStyle(result[i]);
    return result;
}

QList<QColor> CompareTab::colours(const QList<ModelComparison::Fit>& fits)
{
    QList<QColor> result;
    for (const ModelStyle& style : styles(fits))
        result << style.colour;
    return result;
}

void CompareTab::showChart()
{
    if (m_data.fits.isEmpty()) {
        compareChart->setDrawer({});
        return;
    }
    const ComparisonChart chart(m_data);
    compareChart->setDrawer(
        [chart](QPainter& painter, const QRectF& area) { chart.paint(painter, area); });
}

void CompareTab::showTable()
{
    m_table->removeRows(0, m_table->rowCount());
    const QStringList headers = ModelComparison::tableHeaders();
    const int flagsColumn = int(headers.indexOf(QStringLiteral("flags")));
    const QList<ModelStyle> style = styles(m_data.fits);
    for (qsizetype i = 0; i < m_data.fits.size(); ++i) {
        const ModelComparison::Fit& fit = m_data.fits.at(i);
        QList<QStandardItem*> items;
        for (const QString& text : ModelComparison::tableRow(fit)) {
            auto* item = new QStandardItem(text);
            item->setToolTip(text);
            items << item;
        }
        // The marker, in its colour and shape (hollow when flagged), ties the row to its curve.
        items.first()->setData(QPixmap::fromImage(markerImage(style.at(i), MODEL_MARKER_SIZE)),
                               Qt::DecorationRole);
        QStandardItem* flags = items.at(flagsColumn);
        if (fit.flags.doubtful()) {
            for (QStandardItem* item : items)
                item->setForeground(QColor(0xB0, 0x00, 0x20));
            items.first()->setToolTip(items.first()->text() +
                                      QStringLiteral(": flagged, drawn lighter and dashed"));
        }
        if (fit.flags.derived)
            flags->setToolTip(flags->text() +
                              QStringLiteral("\n(no fit-quality record: bounds and RRMSE checked "
                                             "here, identifiability and other optima unknown)"));
        m_table->appendRow(items);
    }
    for (int c = 0; c < int(headers.size()); ++c)
        m_table->setHeaderData(c, Qt::Horizontal, headers.at(c), Qt::ToolTipRole);
    // Sized to the new texts; the columns of long texts no wider than WRAP_WIDTH.
    compareTable->resizeColumnsToContents();
    for (const QString& wrapping :
         {QStringLiteral("flags"), QStringLiteral("parameter intervals (95 %)"),
          QStringLiteral("jars' pure-error test")}) {
        const int c = int(headers.indexOf(wrapping));
        if (c >= 0 && compareTable->columnWidth(c) > WRAP_WIDTH)
            compareTable->setColumnWidth(c, WRAP_WIDTH);
    }
    m_naturalWidths.clear();
    for (int c = 0; c < m_table->columnCount(); ++c)
        m_naturalWidths << compareTable->columnWidth(c);
    fitColumns();
}

QList<int> CompareTab::sharedWidths(const QList<int>& natural, int available)
{
    qsizetype total = 0;
    for (int w : natural)
        total += w;
    if (total <= available || natural.isEmpty())
        return natural;
    // Water-filling: the narrowest keep their width while the rest could share what is left
    // equally; the others get that share.
    QList<int> sorted = natural;
    std::sort(sorted.begin(), sorted.end());
    int left = available;
    int cap = 0;
    for (qsizetype k = 0; k < sorted.size(); ++k) {
        const int others = int(sorted.size() - k);
        if (qsizetype(sorted[k]) * others > left) {
            cap = std::max(MIN_COLUMN_WIDTH, left / others);
            break;
        }
        left -= sorted[k];
    }
    QList<int> result;
    for (int w : natural)
        result << std::min(w, cap);
    return result;
}

void CompareTab::fitColumns()
{
    if (m_naturalWidths.size() != m_table->columnCount())
        return;
    const QList<int> widths = sharedWidths(m_naturalWidths, compareTable->viewport()->width());
    for (int c = 0; c < int(widths.size()); ++c)
        if (compareTable->columnWidth(c) != widths[c])
            compareTable->setColumnWidth(c, widths[c]);
    compareTable->resizeRowsToContents();
}

bool CompareTab::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == compareTable->viewport() && event->type() == QEvent::Resize)
        fitColumns();
    return QWidget::eventFilter(watched, event);
}

void CompareTab::showMeans()
{
    if (m_data.fits.isEmpty()) {
        meansLabel->setText(QStringLiteral("no fitted models for this treatment"));
        return;
    }
    const ModelComparison::Summary summary =
        ModelComparison::summarize(m_data.fits, leaveFlaggedOut->isChecked());
    // The engines the means mix stand right under the means, the spread last.
    QStringList lines = ModelComparison::summaryLines(summary);
    if (const QString engines =
            ModelComparison::enginesLine(m_treatment, leaveFlaggedOut->isChecked());
        !engines.isEmpty())
        lines.insert(1, engines);
    meansLabel->setText(lines.join(QLatin1Char('\n')));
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
        writeAtomically(fileName, ComparisonCsv::encode(m_data.fits));
}

QSize CompareTab::pictureSize() const
{
    return {compareChart->width(), TITLE_HEIGHT + compareChart->height()};
}

void CompareTab::paintPicture(QPainter& painter) const
{
    // The tab's chart as it is on screen, under a title that says which treatment it shows.
    const QSize size = pictureSize();
    painter.fillRect(QRectF(QPointF(0, 0), size), Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(
        QRectF(8, 0, size.width() - 16, TITLE_HEIGHT),
        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        painter.fontMetrics().elidedText(titleText(), Qt::ElideMiddle, size.width() - 16));
    painter.save();
    painter.translate(0, TITLE_HEIGHT);
    compareChart->paintPicture(painter, compareChart->size());
    painter.restore();
}

void CompareTab::savePng(const QString& fileName)
{
    tarno::savePng(
        fileName, pictureSize(), [this](QPainter& painter) { paintPicture(painter); },
        compareChart->logicalDpiY());
}

void CompareTab::saveSvg(const QString& fileName)
{
    tarno::saveSvg(
        fileName, pictureSize(), QStringLiteral("compare models: ") + titleText(),
        [this](QPainter& painter) { paintPicture(painter); }, compareChart->logicalDpiY());
}

} // namespace tarno
