// The results window's tab "compare models": every fitted model of a treatment against every
// jar's observations, the residuals, a table of statistics, flags and the jars' pure-error test,
// the ensemble's means and exports.
#pragma once

#include "results/comparisonchart.h"
#include "results/modelcomparison.h"
#include "results/modelstyle.h"

#include <QColor>
#include <QList>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPainter;
class QPushButton;
class QStandardItemModel;
class QTableView;

namespace tarno {

class ChartWidget;

/// Shows ModelComparison's reading of one treatment; reads only while it is on screen. The
/// chart is ComparisonChart's picture, the same that the PNG, the SVG and the report show.
class CompareTab : public QWidget
{
    Q_OBJECT
public:
    explicit CompareTab(QWidget* parent = nullptr);

    QLabel* treatmentLabel;    ///< which treatment is shown, and where it is chosen
    ChartWidget* compareChart; ///< the observations, every model's curve and the residuals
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
    const QList<ModelComparison::Fit>& fits() const { return m_data.fits; }
    /// What the chart draws: the fits, every jar and the curves on a fine grid.
    const ComparisonChart::Data& chartData() const { return m_data; }

    void exportPngClick();
    void exportSvgClick();
    void exportCsvClick();
    /// The chart under a title line as a PNG or an SVG file. Raise tarno::Error when the file
    /// cannot be written.
    void savePng(const QString& fileName);
    void saveSvg(const QString& fileName);

    /// The fits' colours, markers and lines (modelStyles; flaggedStyle for a doubtful fit).
    static QList<ModelStyle> styles(const QList<ModelComparison::Fit>& fits);
    static QList<QColor> colours(const QList<ModelComparison::Fit>& fits);
    /// "treatment <entry>, <long name>": the tab's label and the exported pictures' title.
    QString titleText() const;
    /// The height of the exported pictures' title line above the chart.
    static constexpr int TITLE_HEIGHT = 28;
    /// The widest a wrapping column (flags, intervals) grows before its text wraps.
    static constexpr int WRAP_WIDTH = 170;
    /// The narrowest a column is made to share the table's width.
    static constexpr int MIN_COLUMN_WIDTH = 40;

    /// Column widths that fit `available` pixels: each column its `natural` width where they
    /// all fit; otherwise the widest are cut to one common width so that the sum is
    /// `available` (never below MIN_COLUMN_WIDTH), the narrow ones keeping theirs.
    static QList<int> sharedWidths(const QList<int>& natural, int available);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showChart();
    void showTable();
    /// The columns' widths shared out over the table's width (sharedWidths), the rows as high
    /// as their wrapped text.
    void fitColumns();
    void showMeans();
    QString labelText() const;
    /// The size of the exported picture, and its drawing at the painter's origin.
    QSize pictureSize() const;
    void paintPicture(QPainter& painter) const;

    QStandardItemModel* m_table;
    QList<int> m_naturalWidths; ///< each column's width for its whole text, wrapping ones capped
    ComparisonChart::Data m_data;
    TreatmentResults m_treatment; ///< the chosen treatment as the reader read it
    int m_treatmentId = -99;
    QString m_item;     ///< the treatment's entry in the treatment choice
    QString m_longName; ///< the treatment's long name
    bool m_stale = false;
};

} // namespace tarno
