// Child process runner: line-wise output, kept error output, event-loop waiting.
#include "core/processrunner.h"

#include <QEventLoop>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace tarno {
namespace {

// Callers cut at the line feed and pass the bytes before it, so at most the carriage return of a
// CRLF end is left to drop. Decoding whole lines, not chunks, keeps a multibyte character intact
// when two reads split it.
QString decodeLine(QByteArray line)
{
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromLocal8Bit(line);
}

} // namespace

ProcessRunner::ProcessRunner(QObject* parent) : QObject(parent) {}

ProcessRunner::~ProcessRunner()
{
    if (m_process) {
        // Disconnected first, because stop() waits for the end and would otherwise deliver the
        // process's signals to an object already being destroyed.
        m_process->disconnect(this);
        stop();
    }
}

void ProcessRunner::start(const QString& program, const QStringList& arguments)
{
    // The old child's end is reported while stop() waits, so its finished() goes out before the
    // outcome and buffers are reset below.
    if (isRunning())
        stop();
    delete m_process;
    m_process = new QProcess(this);
    m_outBuffer.clear();
    m_errBuffer.clear();
    m_outcome = Outcome{};
    // Cleared before the process starts, since a failed start may call finish() before start()
    // returns.
    m_finishedEmitted = false;
    m_process->setWorkingDirectory(m_workingDirectory);
#ifdef Q_OS_LINUX
    // The child ends with this program, however it ends: an R left running after a killed
    // TARNO would store a fit into a database whose run has been given up. Set in the child
    // between fork and exec, and kept by the exec chain down to R itself.
    const pid_t parent = ::getpid();
    m_process->setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) // the parent died before the signal was asked for
            ::_exit(1);
    });
#endif
    connect(m_process, &QProcess::readyReadStandardOutput, this, &ProcessRunner::readStdout);
    connect(m_process, &QProcess::readyReadStandardError, this, &ProcessRunner::readStderr);
    connect(m_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        m_outcome.started = true;
        m_outcome.exitCode = code;
        m_outcome.crashed = status == QProcess::CrashExit;
        if (m_outcome.crashed)
            m_outcome.errorString = m_process->errorString();
        finish();
    });
    // QProcess sends no finished signal after a failed start, so the run is ended here. A crash
    // also raises an error, but its finished signal follows and does the work.
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            m_outcome.started = false;
            m_outcome.errorString = m_process->errorString();
            finish();
        }
    });
    m_process->start(program, arguments);
}

ProcessRunner::Outcome ProcessRunner::run(const QString& program, const QStringList& arguments)
{
    QEventLoop loop;
    connect(this, &ProcessRunner::finished, &loop, &QEventLoop::quit);
    start(program, arguments);
    // If the start failed at once, finished() has already gone out; a quit sent before exec() is
    // lost, and the loop would wait for good.
    if (!m_finishedEmitted)
        loop.exec();
    return m_outcome;
}

bool ProcessRunner::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

void ProcessRunner::stop()
{
    if (!isRunning())
        return;
    m_process->terminate();
    // Blocks the calling thread, up to 3 seconds here and 3 more after the kill.
    if (!m_process->waitForFinished(3000)) {
        m_process->kill();
        m_process->waitForFinished(3000);
    }
}

void ProcessRunner::readStdout()
{
    // A read may end in mid-line, so the rest stays buffered: "ab\ncd" then "e\n" gives "ab" and
    // "cde".
    m_outBuffer += m_process->readAllStandardOutput();
    qsizetype nl;
    while ((nl = m_outBuffer.indexOf('\n')) >= 0) {
        const QString line = decodeLine(m_outBuffer.left(nl));
        m_outBuffer.remove(0, nl + 1);
        emit outputLine(line);
    }
}

void ProcessRunner::readStderr()
{
    m_errBuffer += m_process->readAllStandardError();
    qsizetype nl;
    while ((nl = m_errBuffer.indexOf('\n')) >= 0) {
        const QString line = decodeLine(m_errBuffer.left(nl));
        m_errBuffer.remove(0, nl + 1);
        // Stored before the signal, so a listener already finds the line in outcome().
        m_outcome.errorLines << line;
        emit errorLine(line);
    }
}

void ProcessRunner::flushPartialLines()
{
    readStdout();
    readStderr();
    if (!m_outBuffer.isEmpty()) {
        emit outputLine(decodeLine(m_outBuffer));
        m_outBuffer.clear();
    }
    if (!m_errBuffer.isEmpty()) {
        const QString line = decodeLine(m_errBuffer);
        m_errBuffer.clear();
        m_outcome.errorLines << line;
        emit errorLine(line);
    }
}

void ProcessRunner::finish()
{
    if (m_finishedEmitted)
        return;
    // Flushed before finished() is emitted, so listeners have every line by then, even a last one
    // without a line end.
    if (m_outcome.started)
        flushPartialLines();
    m_finishedEmitted = true;
    emit finished();
}

} // namespace tarno
