// Results window: fit statistics, PHUM means, parameters and chart of a treatment, and a tab
// that compares its models. The window's controls and handlers; the work is done by plain classes
// it calls.
#pragma once

#include "gui/zoomablewindow.h"
#include "results/storedresults.h"

#include <QString>

class QChartView;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineSeries;
class QListWidget;
class QPushButton;
class QScatterSeries;
class QTabWidget;
class QTableView;
class QValueAxis;

namespace tarno {

class ChartWidget;
class CompareTab;
class DisplayTextModel;
class TemperatureTab;
class ExtraColumnModel;
class FixedFieldModel;
class FlaggedRowsModel;
class ParameterErrorModel;

/// Results window, caption "TARNO: check results".
class TForm4 : public ZoomableWindow
{
    Q_OBJECT
public:
    explicit TForm4(double initialFactor = 1.0, QWidget* parent = nullptr);

    int s_id = -99;  ///< id of the chosen treatment (-99 for the placeholder item)
    QString atrtmnt; ///< the same id as decimal text

    // Controls.
    QTabWidget* Tabs;               ///< the results of one model, and the comparison of all
    QWidget* resultsPage;           ///< the first tab: every control below up to b_exit
    CompareTab* compareTab;         ///< the second tab, "compare models"
    TemperatureTab* temperatureTab; ///< the third tab, "temperature series"
    QLabel* Label2;
    QComboBox* ComboBox1; ///< the treatment choice; item data holds the treatment id
    /// Names the chosen treatment's models being fitted now, and says when the last fitting run
    /// that took it left models of it unfitted (cut off, or still under way); hidden otherwise.
    QLabel* runStateLabel;
    QListWidget* ListBox1;
    /// "leave flagged fits out of the means": the means and the spread of ListBox1 and of the
    /// comparison tab follow it alike (the tab's box is kept in step).
    QCheckBox* leaveFlaggedOut;
    QTableView* Grid1; ///< the statistics with each fit's engine, flags and jars' test
    QLabel* Label1;
    QComboBox* ComboBox2; ///< the model choice
    QPushButton* Button1;
    QTableView* prmgrid;
    QChartView* Chart1;
    /// The chosen model's PHUM posterior as a histogram of its thinned draws; hidden when the
    /// fit drew none.
    ChartWidget* posteriorChart;
    QScatterSeries* Series1;   ///< the observed series
    QLineSeries* Series2;      ///< the simulated series
    QPushButton* reportButton; ///< "save report…": the experiment report as a PDF
    QPushButton* b_exit;

    // Handlers.
    void FormShow();
    void FormActivate();
    void ComboBox1ClosePopup();
    void ComboBox2ClosePopup();
    void Button1Click();
    void b_exitClick();
    /// Asks for the treatments and the file name, and writes the experiment report.
    void reportButtonClick();

    /// Saves the grid's headers and cells as a delimited file (see CsvExport).
    void SaveStringGridToCSV(QTableView* Grid, const QString& FileName, QChar Separator);

    /// The window's note on the last CNP record export.
    QString statusText() const;

protected:
    QWidget* frameReductionControl() const override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    /// A joint run in work on the temperature tab asks before the window goes.
    void closeEvent(QCloseEvent* event) override;

private:
    /// Runs FormActivate; an error goes to the error box and is remembered.
    void tryActivate();
    /// The means, spread and flagged fits of the chosen treatment in ListBox1.
    void showMeans();
    /// The state of the chosen treatment's last fitting run in runStateLabel.
    void showRunState();
    void clearChart();
    void fitAxes();

    FixedFieldModel* m_statistics; ///< `tmtres` behind Grid1
    FixedFieldModel* m_parameters; ///< `modprm` or the CNP record behind prmgrid
    DisplayTextModel* m_statisticsText;
    ExtraColumnModel* m_statisticsShown; ///< the statistics and the engine of each row
    ExtraColumnModel* m_statisticsFlags; ///< and the flags' words
    ExtraColumnModel* m_statisticsJars;  ///< and the jars' pure-error test
    FlaggedRowsModel* m_statisticsMarked;
    DisplayTextModel* m_parametersText;
    ParameterErrorModel* m_parametersShown;
    TreatmentResults m_results; ///< the chosen treatment as the reader read it
    QValueAxis* m_axisX;
    QValueAxis* m_axisY;
    QLabel* m_status;
    bool m_activateFailed = false; ///< the last rebuild of the treatment list raised an error
};

/// The single instance.
extern TForm4* Form4;

} // namespace tarno
