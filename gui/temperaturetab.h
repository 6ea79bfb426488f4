// The results window's tab "temperature series": joint fits of a series of treatments made
// here (GroupFitJob) and those stored, every treatment's points with the joint curves and the
// separate fits dashed (GroupChart, as the report draws them), a table of ΔAIC and Q10, a table
// of each treatment's part, and exports.
#pragma once

#include "fitting/fitsetup.h"
#include "fitting/groupfit.h"
#include "results/comparisonchart.h"
#include "results/grouprecord.h"

#include <QList>
#include <QWidget>
#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QListWidget;
class QPainter;
class QProgressBar;
class QPushButton;
class QStandardItemModel;
class QTableView;

namespace tarno {

class ChartWidget;

/// Fits series of treatments jointly, and shows the stored joint fits (GroupReader); reads
/// only while it is on screen.
class TemperatureTab : public QWidget
{
    Q_OBJECT
public:
    explicit TemperatureTab(QWidget* parent = nullptr);
    /// Stops a joint run in work (its fits stored so far stay).
    ~TemperatureTab() override;

    // The joint fit's choice and run.
    QComboBox* seriesChoice;      ///< checks the treatments of one soil and substrate
    QListWidget* treatmentList;   ///< checkable; item data holds the treatment id
    QListWidget* modelList;       ///< checkable; item text is the model
    QComboBox* temperatureChoice; ///< "model", "q10" or "both"
    QPushButton* fitButton;       ///< "fit jointly"
    QPushButton* stopButton;      ///< stops the run in work
    QProgressBar* progress;       ///< fits ended of the run's models × modes
    QLabel* runLabel;             ///< what the run does, did, or why it did not start

    // The stored joint fits.
    QComboBox* fitChoice; ///< one entry per group and fit: "group 1 (2, 3, 4): CCB, q10"
    QLabel* groupLabel;   ///< what the chart shows, or why it is empty
    ChartWidget* chart;   ///< every treatment's points, joint curves, separate fits dashed
    QTableView* fitTable; ///< one row per fit of the chosen group
    /// One row per treatment of the chosen fit: its temperature factor, its share of the joint
    /// fit beside its own fit, PHUM, retained carbon and its flag.
    QTableView* treatmentTable;
    QPushButton* exportPng;
    QPushButton* exportSvg;
    QPushButton* exportCsv;           ///< the fits' table, every digit
    QPushButton* exportTreatmentsCsv; ///< the treatments' table, every digit

    /// The set-up of the joint runs: the built-in engine's options and threads, the time
    /// limit; by default those of `tarno-cli fit-group`.
    FitSetup setup;

    /// What the controls choose.
    GroupFitChoice choice() const;
    /// Starts a joint run of choice() on the open database. A database that another run holds
    /// refuses the run with the lock's message, as do a choice with a problem and an invalid
    /// set-up (tarno::Error); nothing is written then.
    void fitButtonClick();
    void stopButtonClick();
    bool isRunning() const;
    /// Whether the window may close: no run in work, or the user agreed to stop it (which is
    /// then stopped).
    bool mayClose();

    /// Reads the treatments, models and series again, and the joint fits, and shows the chosen
    /// fit (the first when it is gone).
    void refresh();
    /// The groups read by the last refresh.
    const QList<GroupRecord>& groups() const { return m_groups; }
    /// The chosen fit's series as the chart draws them; empty without a joint fit.
    const QList<GroupChart::Series>& series() const { return m_series; }

    void exportPngClick();
    void exportSvgClick();
    void exportCsvClick();
    void exportTreatmentsCsvClick();
    /// The chart as a PNG or an SVG file. Raise tarno::Error when the file cannot be written.
    void savePng(const QString& fileName);
    void saveSvg(const QString& fileName);

    /// The table's header: the fit, its figures and Q10 with its interval.
    static QStringList tableHeader();
    /// The fits' rows of a group with every number written by `number`.
    static QList<QStringList> tableRows(const GroupRecord& group,
                                        const std::function<QString(double)>& number);
    /// The treatments' table: header, and the rows of one fit with `number`.
    static QStringList treatmentHeader();
    static QList<QStringList> treatmentRows(const GroupRecord::Fit& fit,
                                            const std::function<QString(double)>& number);
    /// A number with every digit a double holds (17 significant), as the exports write it.
    static QString fullNumber(double value);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showFit();
    void fillChoices();
    void checkSeries(int index);
    void runEnded(const QString& stopReason);
    void paintChart(QPainter& painter) const;
    /// The chosen group and fit; nullptr for none.
    const GroupRecord* chosenGroup() const;
    const GroupRecord::Fit* chosenFit() const;

    QStandardItemModel* m_table;
    QStandardItemModel* m_treatments;
    std::unique_ptr<GroupFitJob> m_job;
    QList<TemperatureSeries> m_seriesList;
    QList<GroupRecord> m_groups;
    QList<GroupChart::Series> m_series;
    QList<std::pair<int, int>> m_entries; ///< (group index, fit index) per entry of fitChoice
};

} // namespace tarno
