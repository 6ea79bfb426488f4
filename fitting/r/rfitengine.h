// The fitting engine that runs the fitting script in R: the files beside the database, the
// child process, the closed connection while R works, and what the fit reported.
#pragma once

#include "core/processrunner.h"
#include "engine/fit.h"
#include "fitting/fitengine.h"
#include "fitting/r/fitscripts.h"

#include <QSet>
#include <QString>
#include <QStringList>

namespace tarno {

class TDataModule1;

/// Fits a pair by running the fitting script as a child process through the command file.
/// The database connection is held closed from just before the child starts until it has
/// ended, so that R alone has the file open; the script stores the results itself. The
/// built-in engine then checks the stored fit (RoadCheck) as it checks its own.
class RFitEngine : public FitEngine
{
    Q_OBJECT
public:
    /// `runner` (not owned) runs the command file; `rHome` is R's folder.
    RFitEngine(TDataModule1& module, ProcessRunner* runner, QString rHome, FitScripts scripts = {},
               QObject* parent = nullptr);

    QString name() const override { return QStringLiteral("R"); }
    /// The built-in engine's options for the check of every stored fit: its starts decide
    /// better_optimum_found, its interval method and posterior give the intervals. Default
    /// engine::FitOptions().
    void setCheckOptions(const engine::FitOptions& options) { m_checkOptions = options; }
    const engine::FitOptions& checkOptions() const { return m_checkOptions; }
    /// R's folder, as given.
    QString rHome() const { return m_rHome; }
    /// Writes the two R programs into the folder of the run's database.
    void plan(const FitPlan& plan) override;
    /// Refuses a pair holding a value that is not a number (finished() reports it); otherwise
    /// holds the connection closed, makes `out`, deletes the marker, writes the command file
    /// and starts R.
    void start(const FitRequest& request) override;
    /// Ends R and gives the connection free again.
    void abort() override;
    bool isRunning() const override { return m_running; }

    /// The marker file of the run named `run` in `folder` (optresult_<run>.csv).
    static QString markerPath(const QString& folder, const QString& run);
    /// The name this engine gives its working files (the command file and the marker), unique
    /// to the program and the engine: two programs fitting in one folder never share a file.
    QString runName() const { return m_runName; }
    /// The fit's log file: out/rout<id><model>.txt in `folder`.
    static QString logPath(const QString& folder, int treatmentId, const QString& model);
    /// One line telling why a child that wrote no marker ended: how R ended, followed by R's
    /// last error message where R printed one.
    static QString failureReason(const ProcessRunner::Outcome& outcome);
    /// R's last error message, its continuation lines joined; empty when R printed none.
    static QString lastErrorLine(const QStringList& errorLines);

private:
    /// Raises tarno::Error for a treatment of several replicate jars.
    void refuseReplicateJars(const FitRequest& request);
    /// Writes the fitting scripts into the request's folder, once per folder.
    void writeScripts(const FitRequest& request);
    void launch(const FitRequest& request);
    void childFinished();
    /// Stores the built-in engine's quality rows of the fit R has just stored.
    void checkStoredFit(FitOutcome& outcome);

    TDataModule1& m_module;
    ProcessRunner* m_runner;
    QString m_rHome;
    FitScripts m_scripts;
    QSet<QString> m_scriptFolders; ///< folders the two R programs were written to in this run
    FitRequest m_request;
    bool m_running = false;
    QString m_runName;
    engine::FitOptions m_checkOptions;
};

} // namespace tarno
