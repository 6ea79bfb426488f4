// One fit through R: files beside the database, the child process, the marker and the reason
// when it is missing.
#include "fitting/r/rfitengine.h"

#include "core/errors.h"
#include "db/datamodule.h"
#include "db/designtables.h"
#include "fitting/fitstore.h"
#include "fitting/numbercheck.h"
#include "fitting/r/commandfile.h"
#include "fitting/roadcheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>
#include <atomic>

namespace tarno {
namespace {

/// A number for each engine made in this program, for the names of its working files.
std::atomic<int> engines{0};
const QString CHECK_DATA = QStringLiteral(" please check your data ! ");
const QString SCRIPT_ERROR = QStringLiteral(" R script produced an error ");
const QString HELD_CLOSED =
    QStringLiteral("a fit is running in R; the database is closed until it ends");

QStringList readLines(const QString& path)
{
    QFile file(path);
    QStringList lines;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return lines;
    QTextStream in(&file);
    while (!in.atEnd())
        lines << in.readLine();
    return lines;
}

// Exit codes with which the command interpreter says that it could not run R at all: POSIX
// shells for "not found" and "not executable", cmd for an unknown command.
bool interpreterCouldNotRunR(int exitCode)
{
    return exitCode == 126 || exitCode == 127 || exitCode == 9009;
}

} // namespace

RFitEngine::RFitEngine(TDataModule1& module, ProcessRunner* runner, QString rHome,
                       FitScripts scripts, QObject* parent)
    : FitEngine(parent), m_module(module), m_runner(runner), m_rHome(std::move(rHome)),
      m_scripts(std::move(scripts)),
      m_runName(QStringLiteral("%1_%2").arg(QCoreApplication::applicationPid()).arg(++engines))
{
    connect(m_runner, &ProcessRunner::finished, this, &RFitEngine::childFinished);
}

void RFitEngine::plan(const FitPlan& plan)
{
    // Every pair is checked before the scripts are written anywhere.
    for (qsizetype k = 0; k < plan.size(); ++k)
        refuseReplicateJars(plan.at(k));
    for (qsizetype k = 0; k < plan.size(); ++k)
        writeScripts(plan.at(k));
}

void RFitEngine::refuseReplicateJars(const FitRequest& request)
{
    // The fitting script reads the treatment's one series; fitting the first jar alone would
    // pass for a fit of the treatment.
    if (const qsizetype jars = replicateColumns(m_module, request.treatmentId).size(); jars > 1)
        throw Error(QStringLiteral("treatment %1 has %2 replicate jars: the R engine fits one "
                                   "column per treatment; use the built-in engine for "
                                   "replicate jars")
                        .arg(request.treatmentId)
                        .arg(jars));
}

void RFitEngine::writeScripts(const FitRequest& request)
{
    if (!m_scriptFolders.contains(request.folder)) {
        m_scripts.writeTo(request.folder);
        m_scriptFolders.insert(request.folder);
    }
}

void RFitEngine::start(const FitRequest& request)
{
    // R would read a text where a number belongs as NA or 0; the pair is refused before R
    // starts, naming the value.
    if (const QString problem =
            NumberCheck::pairProblem(m_module, request.treatmentId, request.model);
        !problem.isEmpty()) {
        FitOutcome outcome;
        outcome.reason = problem;
        outcome.lines = {CHECK_DATA, problem};
        emit finished(outcome);
        return;
    }
    refuseReplicateJars(request);
    writeScripts(request);
    m_request = request;
    // R alone has the file open while it fits; a window that reads it meanwhile is told why
    // it cannot, instead of opening the file under R's feet.
    m_module.holdClosed(HELD_CLOSED);
    try {
        launch(request);
    } catch (...) {
        m_module.release();
        throw;
    }
}

void RFitEngine::launch(const FitRequest& request)
{
    // A failure here is not reported: the script then fails to open its log, and says so.
    QDir(request.folder).mkpath(QStringLiteral("out"));

    // A marker left from an earlier fit would report this one as completed.
    const QString marker = markerPath(request.folder, m_runName);
    if (QFileInfo::exists(marker)) {
        QFile stale(marker);
        if (!stale.remove())
            throw Error(QStringLiteral("cannot delete %1: %2").arg(marker, stale.errorString()));
    }

    const FitCommand command{request.folder,
                             request.databasePath,
                             m_rHome,
                             request.model,
                             QString::number(request.treatmentId),
                             request.tMax,
                             QFileInfo(marker).fileName()};
    const QString commandPath = request.folder + CommandFile::fileName(m_runName);
    QFile file(commandPath);
    const QByteArray text = CommandFile::text(command).toUtf8();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size() ||
        !file.flush())
        throw Error(QStringLiteral("cannot write %1: %2").arg(commandPath, file.errorString()));
    file.close();

    m_runner->setWorkingDirectory(request.folder);
    m_running = true;
    m_runner->start(CommandFile::program(), CommandFile::arguments(m_runName));
}

void RFitEngine::abort()
{
    if (!m_running)
        return;
    m_running = false;
    m_runner->stop();
    m_module.release();
    QFile::remove(m_request.folder + CommandFile::fileName(m_runName));
    QFile::remove(markerPath(m_request.folder, m_runName));
}

void RFitEngine::childFinished()
{
    if (!m_running)
        return;
    m_running = false;
    m_module.release();
    FitOutcome outcome;
    const QString log = logPath(m_request.folder, m_request.treatmentId, m_request.model);
    if (QFileInfo::exists(log))
        outcome.logPath = log;
    // The script writes its log whatever becomes of the fit; one the run does not keep goes.
    const auto report = [&] {
        if (!keepsLog(outcome.completed) && !outcome.logPath.isEmpty()) {
            QFile::remove(log);
            outcome.logPath.clear();
        }
        emit finished(outcome);
    };
    // The child has exited, so whatever it wrote is complete: one look for the marker suffices.
    // The run's own working files go with it.
    const QString marker = markerPath(m_request.folder, m_runName);
    QFile::remove(m_request.folder + CommandFile::fileName(m_runName));
    const bool sameDatabase =
        QDir::toNativeSeparators(QFileInfo(m_module.databaseFile()).absoluteFilePath()) ==
        m_request.databasePath;
    if (QFileInfo::exists(marker)) {
        outcome.lines = readLines(marker);
        QFile::remove(marker);
        outcome.completed = true;
        // With another database opened meanwhile, the engine is not recorded in the wrong
        // file; the fitting run leaves the fitted one to be settled when it is next used.
        if (!sameDatabase) {
            report();
            return;
        }
        try {
            m_module.open();
            FitStore(m_module).recordEngine(m_request.treatmentId, m_request.model, name());
        } catch (const Error& e) {
            outcome.completed = false;
            // Results whose engine is not on record would be taken for another engine's.
            outcome.reason =
                QStringLiteral("the fit completed, but its engine could not be recorded: %1")
                    .arg(e.message());
            outcome.lines << outcome.reason;
        }
        if (outcome.completed)
            checkStoredFit(outcome);
    } else {
        outcome.reason = failureReason(m_runner->outcome());
        outcome.lines = {CHECK_DATA, SCRIPT_ERROR, outcome.reason};
    }
    report();
}

void RFitEngine::checkStoredFit(FitOutcome& outcome)
{
    // The fit stands as R stored it; a check that cannot be made only costs its quality rows.
    QString why;
    try {
        if (RoadCheck(m_module, m_checkOptions)
                .check(m_request.treatmentId, m_request.model, m_request.tMax.toDouble(), name(),
                       &why))
            return;
    } catch (const Error& e) {
        why = e.message();
    }
    outcome.lines << QStringLiteral("the built-in engine could not check this fit: %1").arg(why);
}

QString RFitEngine::markerPath(const QString& folder, const QString& run)
{
    return folder + QStringLiteral("optresult_%1.csv").arg(run);
}

QString RFitEngine::logPath(const QString& folder, int treatmentId, const QString& model)
{
    return folder + QStringLiteral("out") + QDir::separator() + QStringLiteral("rout") +
           QString::number(treatmentId) + model + QStringLiteral(".txt");
}

QString RFitEngine::lastErrorLine(const QStringList& lines)
{
    // R ends an error report with the call stack and "Execution halted"; a message may run
    // over several indented lines.
    static const QRegularExpression errorStart(QStringLiteral("^Error\\b"));
    static const QRegularExpression reportEnd(
        QStringLiteral("^(Calls:|In addition:|Execution halted|Warning message)"));
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (!errorStart.match(lines.at(i)).hasMatch())
            continue;
        QStringList parts{lines.at(i).trimmed()};
        for (qsizetype j = i + 1; j < lines.size() && !reportEnd.match(lines.at(j)).hasMatch(); ++j)
            if (!lines.at(j).trimmed().isEmpty())
                parts << lines.at(j).trimmed();
        return parts.join(QLatin1Char(' '));
    }
    return {};
}

QString RFitEngine::failureReason(const ProcessRunner::Outcome& outcome)
{
    if (!outcome.started)
        return QStringLiteral("R could not be started: %1").arg(outcome.errorString);
    // Other lines on the error stream, such as the last thing R said before it was killed
    // ("Saving 7 x 7 in image") or the C library's last words, do not say why it ended.
    const QString error = lastErrorLine(outcome.errorLines);
    if (!outcome.crashed && interpreterCouldNotRunR(outcome.exitCode)) {
        QStringList said;
        for (const QString& line : outcome.errorLines)
            if (!line.trimmed().isEmpty())
                said << line.trimmed();
        if (!said.isEmpty())
            return QStringLiteral("R could not be started: %1").arg(said.join(QLatin1Char(' ')));
    }
    const QString how = outcome.crashed ? QStringLiteral("signal %1").arg(outcome.exitCode)
                                        : QStringLiteral("exit code %1").arg(outcome.exitCode);
    QString reason = QStringLiteral("R ended without completing the fit (%1)").arg(how);
    if (!error.isEmpty())
        reason += QStringLiteral(": ") + error;
    return reason;
}

} // namespace tarno
