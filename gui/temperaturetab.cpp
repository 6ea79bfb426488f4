// The "temperature series" tab: a group's treatments with its joint and separate curves, the
// table of its fits and the exports; the figures come from GroupReader, the tab only draws them.
#include "gui/temperaturetab.h"

#include "core/errors.h"
#include "core/numberformat.h"
#include "db/datamodule.h"
#include "gui/chartwidget.h"
#include "gui/dialogs.h"
#include "gui/guard.h"
#include "gui/pictureexport.h"
#include "results/csvexport.h"
#include "results/fitcurve.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

namespace tarno {

namespace {

const QString TIME_TITLE = QStringLiteral("time (days)");
const QString RELEASED_TITLE = QStringLiteral("CO2-C released (% of added C)");
const QString NO_GROUPS = QStringLiteral(
    "no joint fits yet: tarno-cli fit-group DB --treatments 1-5 fits one soil's temperatures");

template <class W> W* named(W* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QString figure(const QVariant& v)
{
    return v.isNull() ? QString() : readableNumber(v.toDouble());
}

QString treatmentList(const QList<int>& ids)
{
    QStringList texts;
    for (int id : ids)
        texts << QString::number(id);
    return texts.join(QStringLiteral(", "));
}

} // namespace

TemperatureTab::TemperatureTab(QWidget* parent) : QWidget(parent)
{
    fitChoice = named(new QComboBox(this), "fitChoice");
    fitChoice->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    groupLabel = named(new QLabel(this), "groupLabel");
    groupLabel->setWordWrap(true);
    chart = named(new ChartWidget(this), "temperatureChart");
    chart->setMinimumHeight(280);

    m_table = new QStandardItemModel(0, int(tableHeader().size()), this);
    m_table->setHorizontalHeaderLabels(tableHeader());
    fitTable = named(new QTableView(this), "fitTable");
    fitTable->setModel(m_table);
    fitTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fitTable->verticalHeader()->hide();

    exportPng = named(new QPushButton(QStringLiteral("export PNG"), this), "exportPng");
    exportSvg = named(new QPushButton(QStringLiteral("export SVG"), this), "exportSvg");
    exportCsv = named(new QPushButton(QStringLiteral("export table (CSV)"), this), "exportCsv");

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("joint fit"), this));
    top->addWidget(fitChoice);
    top->addWidget(groupLabel, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(exportPng);
    buttons->addWidget(exportSvg);
    buttons->addWidget(exportCsv);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(chart);
    splitter->addWidget(fitTable);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(splitter, 1);
    layout->addLayout(buttons);

    connect(fitChoice, &QComboBox::currentIndexChanged, this, guarded([this] { showFit(); }));
    connect(exportPng, &QPushButton::clicked, this, guarded([this] { exportPngClick(); }));
    connect(exportSvg, &QPushButton::clicked, this, guarded([this] { exportSvgClick(); }));
    connect(exportCsv, &QPushButton::clicked, this, guarded([this] { exportCsvClick(); }));
}

QStringList TemperatureTab::tableHeader()
{
    return {QStringLiteral("model"),        QStringLiteral("temperature"),
            QStringLiteral("RSS"),          QStringLiteral("n"),
            QStringLiteral("AIC"),          QStringLiteral("separate fits' AIC"),
            QStringLiteral("ΔAIC"),         QStringLiteral("ΔAICc"),
            QStringLiteral("Q10"),          QStringLiteral("Q10 95 % low"),
            QStringLiteral("Q10 95 % high"), QStringLiteral("flags")};
}

void TemperatureTab::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    guarded([this] { refresh(); })();
}

void TemperatureTab::refresh()
{
    const QString chosen = fitChoice->currentText();
    m_groups = DataModule1 ? GroupReader(*DataModule1).read() : QList<GroupReport>();
    m_entries.clear();
    const QSignalBlocker blocker(fitChoice);
    fitChoice->clear();
    for (qsizetype g = 0; g < m_groups.size(); ++g)
        for (qsizetype f = 0; f < m_groups[g].fits.size(); ++f) {
            const GroupReport::Fit& fit = m_groups[g].fits[f];
            fitChoice->addItem(
                QStringLiteral("group %1 (%2): %3, %4")
                    .arg(m_groups[g].id)
                    .arg(treatmentList(m_groups[g].treatments), fit.model, fit.temperature));
            m_entries.append({int(g), int(f)});
        }
    const int again = fitChoice->findText(chosen);
    fitChoice->setCurrentIndex(again >= 0 ? again : (fitChoice->count() > 0 ? 0 : -1));
    showFit();
}

void TemperatureTab::showFit()
{
    m_series.clear();
    chart->setDrawer({});
    m_table->removeRows(0, m_table->rowCount());
    const int entry = fitChoice->currentIndex();
    if (entry < 0 || entry >= m_entries.size()) {
        groupLabel->setText(NO_GROUPS);
        return;
    }
    const GroupReport& group = m_groups[m_entries[entry].first];
    const GroupReport::Fit& fit = group.fits[m_entries[entry].second];

    for (const GroupReport::Fit& f : group.fits) {
        const GroupReport::Parameter* q10 = f.q10();
        QList<QStandardItem*> row;
        for (const QString& text :
             {f.model, f.temperature, figure(f.rss), f.n.toString(), figure(f.aic),
              figure(f.separateAic), figure(f.deltaAic), figure(f.deltaAicc),
              q10 ? figure(q10->value) : QString(),
              q10 && q10->interval ? readableNumber(q10->interval->first) : QString(),
              q10 && q10->interval ? readableNumber(q10->interval->second) : QString(),
              f.flagWords()})
            row << new QStandardItem(text);
        m_table->appendRow(row);
    }
    fitTable->resizeColumnsToContents();

    // The series and their picture as the report draws them.
    m_series = FitCurve(*DataModule1).groupSeries(group, fit);
    const GroupChart picture(m_series);
    chart->setDrawer(
        [picture](QPainter& painter, const QRectF& area) { picture.paint(painter, area); });
    const GroupReport::Parameter* q10 = fit.q10();
    QString text = QStringLiteral("treatments %1; %2 with %3: ΔAIC %4 against the separate fits")
                       .arg(treatmentList(group.treatments), fit.model,
                            fit.temperature == QLatin1String("q10")
                                ? QStringLiteral("a fitted Q10")
                                : QStringLiteral("its own temperature factor"),
                            figure(fit.deltaAic));
    if (q10) {
        text += QStringLiteral("; Q10 %1").arg(figure(q10->value));
        if (q10->interval)
            text += QStringLiteral(" (95 %: %1 to %2)")
                        .arg(readableNumber(q10->interval->first),
                             readableNumber(q10->interval->second));
    }
    groupLabel->setText(text);
}

void TemperatureTab::exportPngClick()
{
    const QString fileName = dialogs().saveFile(this, QStringLiteral("PNG image (*.png)"),
                                                QStringLiteral("temperature_series.png"));
    if (!fileName.isEmpty())
        savePng(fileName);
}

void TemperatureTab::exportSvgClick()
{
    const QString fileName = dialogs().saveFile(this, QStringLiteral("SVG image (*.svg)"),
                                                QStringLiteral("temperature_series.svg"));
    if (!fileName.isEmpty())
        saveSvg(fileName);
}

void TemperatureTab::exportCsvClick()
{
    const QString fileName = dialogs().saveFile(this, QStringLiteral("CSV file (*.csv)"),
                                                QStringLiteral("temperature_series.csv"));
    if (!fileName.isEmpty())
        CsvExport::save(m_table, fileName, QLatin1Char(';'));
}

void TemperatureTab::paintChart(QPainter& painter) const
{
    chart->paintPicture(painter, chart->size());
}

void TemperatureTab::savePng(const QString& fileName)
{
    tarno::savePng(
        fileName, chart->size(), [this](QPainter& painter) { paintChart(painter); },
        chart->logicalDpiY());
}

void TemperatureTab::saveSvg(const QString& fileName)
{
    tarno::saveSvg(
        fileName, chart->size(), QStringLiteral("temperature series"),
        [this](QPainter& painter) { paintChart(painter); }, chart->logicalDpiY());
}

} // namespace tarno
