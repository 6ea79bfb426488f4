// One fit of one model to one treatment: the database preparation, the files beside the
// database, the child process that runs R, and what the fit reported.
#pragma once

#include "core/processrunner.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace tarno {

/// Where the two R programs of a run come from: the program's resources, or (in tests) a
/// stand-in for the fitting script.
struct FitScripts
{
    QString fittingScript = QStringLiteral(":/Resource_7");
    QString modelLibrary = QStringLiteral(":/Resource_3");

    /// Writes both into `folder` as c_inkub_opt15.R and ensmodlib_4.r, replacing earlier
    /// files; raises tarno::Error when one cannot be read or written.
    void writeTo(const QString& folder) const;
};

/// One fit's inputs.
struct FitRequest
{
    QString folder;       ///< the database's folder, with trailing separator
    QString databasePath; ///< the database file
    QString rpath;        ///< R's folder
    int treatmentId = 0;
    QString model; ///< model code
    QString tMax;  ///< the latest observation time to fit
};

/// What a fit reported: the marker's lines when it completed, else why it failed.
struct FitReport
{
    bool completed = false;
    QStringList markerLines; ///< the lines of optresult.csv, unchanged
    QString errorMessage;    ///< R's last error message, or why R did not run
};

/// Runs one fit as a child process and reports when it has ended. The database connection is
/// closed from just before the child starts; a completed fit leaves it to the caller to reopen.
class FitJob : public QObject
{
    Q_OBJECT
public:
    explicit FitJob(ProcessRunner* runner, QObject* parent = nullptr);

    /// Prepares the database, closes the connection, makes `out`, deletes the marker, writes
    /// the command file and starts R; finished() follows. Raises tarno::Error (or DbError)
    /// when any of that fails, and then nothing has been started.
    void start(const FitRequest& request);
    bool isRunning() const { return m_running; }
    /// Ends a running fit's child process; finished() is not emitted.
    void abort();
    /// The report of the fit that finished last.
    const FitReport& report() const { return m_report; }

    /// Rebuilds the pair's variable parameters from the template and makes the treatment the
    /// only current one, as the fitting script expects to find them.
    static void prepareDatabase(int treatmentId, const QString& model);
    /// Whether `text` is a time limit: digits with at most one decimal point.
    static bool isTimeLimit(const QString& text);
    /// The marker file in `folder`.
    static QString markerPath(const QString& folder);
    /// One line telling why a child that wrote no marker failed: R's last error message when
    /// there is one, else the last thing it said, else how it ended.
    static QString lastErrorMessage(const ProcessRunner::Outcome& outcome);

signals:
    /// The child has ended; report() tells how the fit went.
    void finished();

private:
    /// Everything after the database is prepared and closed: out, marker, command file, child.
    void launch(const FitRequest& request);
    void childFinished();

    ProcessRunner* m_runner;
    FitRequest m_request;
    FitReport m_report;
    bool m_running = false;
};

} // namespace tarno
