// The one runner through which TARNO starts and watches every child process
// (R discovery, R's package check, each fit).
#pragma once

#include <QObject>
#include <QProcess>
#include <QStringList>

namespace tarno {

/// Runs one program at a time in a given folder, reports its output lines as they arrive,
/// keeps its error output, and signals when it has ended. On Linux the child is ended by the
/// system when this program ends (the parent-death signal). Waiting never spins: run() waits in a
/// local event loop on the process's own signals, so windows stay responsive and the CPU idle.
class ProcessRunner : public QObject
{
    Q_OBJECT
public:
    /// How a run ended.
    struct Outcome
    {
        bool started = false;   ///< false when the program could not be started at all
        bool crashed = false;   ///< the child died from a signal
        int exitCode = -1;      ///< the child's exit code when it ended normally
        QString errorString;    ///< why it could not start or crashed
        QStringList errorLines; ///< everything the child wrote to its error output
        bool ok() const { return started && !crashed && exitCode == 0; }
    };

    explicit ProcessRunner(QObject* parent = nullptr);
    ~ProcessRunner() override;

    /// The folder the child starts in.
    void setWorkingDirectory(const QString& dir) { m_workingDirectory = dir; }
    QString workingDirectory() const { return m_workingDirectory; }

    /// Starts `program` with `arguments` and returns at once; finished() follows.
    void start(const QString& program, const QStringList& arguments);
    /// Starts and waits for the end in a local event loop.
    Outcome run(const QString& program, const QStringList& arguments);
    /// Whether the child still runs.
    bool isRunning() const;
    /// Ends a running child (terminate, then kill when it does not go).
    void stop();
    /// The outcome of the last run, valid after finished().
    const Outcome& outcome() const { return m_outcome; }

signals:
    /// One line of the child's standard output, without its line end.
    void outputLine(const QString& line);
    /// One line of the child's error output, without its line end.
    void errorLine(const QString& line);
    /// The child has ended or could not be started.
    void finished();

private:
    void readStdout();
    void readStderr();
    void flushPartialLines();
    void finish();

    QProcess* m_process = nullptr;
    QString m_workingDirectory;
    QByteArray m_outBuffer;
    QByteArray m_errBuffer;
    Outcome m_outcome;
    bool m_finishedEmitted = true;
};

} // namespace tarno
