// Fitting run window: fits every checked model to every checked treatment with the built-in
// engine or through R. The window's controls and handlers; the run itself is a FitRun.
#pragma once

#include "fitting/fitoutcome.h"
#include "fitting/fitrequest.h"
#include "fitting/fitsetup.h"
#include "fitting/r/fitscripts.h"
#include "gui/zoomablewindow.h"

#include <QHash>
#include <memory>

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QLabel;
class QSpinBox;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTabWidget;

namespace tarno {

class FitEngine;
class FitRun;
class ProcessRunner;

/// Fitting run window, caption "TARNO: parameter adaptation". A run goes on in the event loop,
/// one fit after another (R as a child process, or the built-in engine on its own threads),
/// while the window stays responsive.
class TForm3 : public ZoomableWindow
{
    Q_OBJECT
public:
    explicit TForm3(double initialFactor = 1.0, QWidget* parent = nullptr);
    ~TForm3() override;

    ProcessRunner* dos1 = nullptr; ///< runs each fit's command file on the R road
    int atmnt = -99;               ///< 1-based position in `treatments` of the treatment in work

    // Controls.
    QLabel* Label7;
    QLineEdit* Edit6;
    /// Fits each treatment up to its own stored maximum time (the treatment window's "maximum
    /// time (days)") in place of Edit6's limit.
    QCheckBox* ownTimeLimits;
    QPushButton* Button5;
    QLabel* engineLabel;
    QComboBox* engineChoice; ///< "R" or "native (built in)"
    // The built-in engine's options (the R road fits from the script's start alone).
    QSpinBox* startsBox;       ///< further starts besides the script's
    QComboBox* intervalChoice; ///< "profile", "bootstrap" or "none"
    QSpinBox* bootstrapBox;    ///< bootstrap refits, with "bootstrap" chosen
    QSpinBox* mcmcBox;         ///< posterior draws per chain; 0: no posterior
    QTabWidget* TabControl1;
    QListWidget* modsel;     ///< models to fit; item data holds the model list id
    QListWidget* treatments; ///< treatments to fit; item data holds the treatment id
    QPushButton* Button9;
    QPushButton* Button10;
    QPushButton* Button11;
    QPushButton* Button6;
    QPushButton* Button7;
    QPushButton* Button8;
    QListWidget* ListBox2;
    QListWidget* ListBox3;
    QSplitter* linesSplitter;
    QPushButton* exit;

    /// The R programs written beside the database before each run.
    FitScripts scripts;

    // Handlers.
    void FormCreate();
    void FormShow();
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void Button8Click();
    void Button9Click();
    void Button10Click();
    void Button11Click();
    void exitClick();

    /// Takes the next checked treatment from the top and unchecks it; false when none is left.
    bool get_next_record();

    /// The engine choice's entries.
    static const QString ENGINE_R;
    static const QString ENGINE_NATIVE;
    /// Whether the next run fits with the built-in engine.
    bool nativeChosen() const;
    /// The set-up the controls describe: engine, R's home, time limit and the engine's options.
    FitSetup chosenSetup() const;

    /// The time limit of each chosen treatment when ownTimeLimits is checked (empty when it is
    /// not). Raises tarno::Error naming a treatment without a usable stored maximum time.
    QHash<int, QString> chosenTimeLimits() const;

    /// Another database has been opened: the lists, lines and progress of the last one go.
    void databaseOpened();
    /// Stops a run under way without asking; the fit in work is not stored.
    void stopRun();
    /// Fits `models` to the treatment alone again, with the engine and options chosen: checks
    /// them in the lists, shows the window and starts the run.
    void refit(int treatmentId, const QStringList& models);

    /// Whether a run is under way.
    bool running() const { return m_running; }
    /// The progress of the run: fit i of n, and what runs now.
    QProgressBar* progressBar() const { return m_progressBar; }
    QLabel* progressLabel() const { return m_progressLabel; }

signals:
    /// A fit's child process has been started.
    void fitStarted(int treatmentId, const QString& model);
    /// A fit has ended; its lines are in ListBox3.
    void fitFinished(int treatmentId, const QString& model, bool completed);
    /// The run has ended (" job finished "), or stopped on an error.
    void runFinished();

protected:
    void showEvent(QShowEvent* event) override;
    /// A run under way is stopped only when the user says so; No keeps the window and the run.
    void closeEvent(QCloseEvent* event) override;

private:
    void runStarted(const QString& folder);
    void fitStartedOnEngine(const FitRequest& request);
    void fitEnded(const FitRequest& request, const FitOutcome& outcome);
    void runEnded(const QString& stopReason, bool stoppedByUser = false);
    void setRunning(bool running);
    static void setChecks(QListWidget* list, int mode);
    static void addLine(QListWidget* list, const QString& line, bool select = true);

    QProgressBar* m_progressBar;
    QLabel* m_progressLabel;
    bool m_running = false;
    int m_completed = 0;               ///< fits of the run that completed
    int m_failed = 0;                  ///< fits of the run that did not complete
    bool m_engineChosenByUser = false; ///< the user's choice outlives runs and showings
    std::unique_ptr<FitEngine> m_engine;
    std::unique_ptr<FitRun> m_run; ///< declared after the engine: it goes first
};

/// The single instance.
extern TForm3* Form3;

} // namespace tarno
