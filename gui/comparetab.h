// The results window's tab "compare models": every fitted model of a treatment against the
// observations, the residuals, a table of statistics and flags, the ensemble's means and exports.
#pragma once

#include "results/modelcomparison.h"
#include "results/modelstyle.h"

#include <QColor>
#include <QList>
#include <QWidget>

class QChartView;
class QCheckBox;
class QLabel;
class QPainter;
class QPushButton;
class QStandardItemModel;
class QTableView;
class QValueAxis;

namespace tarno {

/// Shows ModelComparison's reading of one treatment; reads only while it is on screen.
class CompareTab : public QWidget
{
    Q_OBJECT
public:
    explicit CompareTab(QWidget* parent = nullptr);

    QLabel* treatmentLabel;    ///< which treatment is shown, and where it is chosen
    QChartView* compareChart;  ///< the observations and every model's curve
    QChartView* residualChart; ///< observed − predicted per model
    QTableView* compareTable;  ///< one row per model
    QCheckBox* leaveFlaggedOut;
    QLabel* meansLabel; ///< the PHUM means and the ensemble's spread
    QPushButton* exportPng;
    QPushButton* exportSvg;
    QPushButton* exportCsv;

    /// Shows the treatment's fits now when the tab is on screen, else when it is next shown;
    /// `item` is the treatment's entry in the treatment choice.
    void setTreatment(int treatmentId, const QString& item);
    /// Reads the treatment's fits again and shows them.
    void refresh();
    /// The fits shown.
    const QList<ModelComparison::Fit>& fits() const { return m_fits; }

    void exportPngClick();
    void exportSvgClick();
    void exportCsvClick();
    /// Both charts, one above the other, as a PNG or an SVG file. Raise tarno::Error when the
    /// file cannot be written.
    void savePng(const QString& fileName);
    void saveSvg(const QString& fileName);

    /// The fits' colours and markers (modelStyles): fixed per model code, so a model looks the
    /// same on every treatment and in every picture.
    static QList<ModelStyle> styles(const QList<ModelComparison::Fit>& fits);
    static QList<QColor> colours(const QList<ModelComparison::Fit>& fits);
    /// "treatment <entry>, <long name>": the tab's label and the exported pictures' title.
    QString titleText() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showCharts();
    void showTable();
    void showMeans();
    QString labelText() const;
    /// The size of the two charts stacked, and their drawing at the painter's origin.
    QSize chartsSize() const;
    void paintCharts(QPainter& painter) const;

    QStandardItemModel* m_table;
    QValueAxis* m_axisX;
    QValueAxis* m_axisY;
    QValueAxis* m_residualX;
    QValueAxis* m_residualY;
    QList<ModelComparison::Fit> m_fits;
    int m_treatmentId = -99;
    QString m_item;     ///< the treatment's entry in the treatment choice
    QString m_longName; ///< the treatment's long name
    bool m_stale = false;
};

} // namespace tarno
