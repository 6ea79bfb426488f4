// The results window's tab "temperature series": the joint fits of groups of treatments, every
// treatment's points with the joint curves and the separate fits dashed (GroupChart, as the
// report draws them), a table of ΔAIC and Q10, and exports.
#pragma once

#include "results/comparisonchart.h"
#include "results/groupreport.h"

#include <QList>
#include <QWidget>

class QComboBox;
class QLabel;
class QPainter;
class QPushButton;
class QStandardItemModel;
class QTableView;

namespace tarno {

class ChartWidget;

/// Shows the stored joint fits (GroupReader); reads only while it is on screen.
class TemperatureTab : public QWidget
{
    Q_OBJECT
public:
    explicit TemperatureTab(QWidget* parent = nullptr);

    QComboBox* fitChoice; ///< one entry per group and fit: "group 1 (2, 3, 4): CCB, q10"
    QLabel* groupLabel;   ///< what the chart shows, or why it is empty
    ChartWidget* chart;   ///< every treatment's points, joint curves, separate fits dashed
    QTableView* fitTable; ///< one row per fit of the chosen group
    QPushButton* exportPng;
    QPushButton* exportSvg;
    QPushButton* exportCsv;

    /// Reads the joint fits again and shows the chosen one (the first when it is gone).
    void refresh();
    /// The groups read by the last refresh.
    const QList<GroupReport>& groups() const { return m_groups; }
    /// The chosen fit's series as the chart draws them; empty without a joint fit.
    const QList<GroupChart::Series>& series() const { return m_series; }

    void exportPngClick();
    void exportSvgClick();
    void exportCsvClick();
    /// The chart as a PNG or an SVG file. Raise tarno::Error when the file cannot be written.
    void savePng(const QString& fileName);
    void saveSvg(const QString& fileName);

    /// The table's header: the fit, its figures and Q10 with its interval.
    static QStringList tableHeader();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showFit();
    void paintChart(QPainter& painter) const;

    QStandardItemModel* m_table;
    QList<GroupReport> m_groups;
    QList<GroupChart::Series> m_series;
    QList<std::pair<int, int>> m_entries; ///< (group index, fit index) per entry of fitChoice
};

} // namespace tarno
