// One fit: database preparation, files beside the database, the child process, the report.
#include "fitting/fitjob.h"

#include "core/errors.h"
#include "db/datamodule.h"
#include "fitting/commandfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

namespace tarno {
namespace {

// The preparation of one fit, in the order the fitting script relies on. The treatment id and
// the model code are bound: a model code comes from the database file, which may come from
// anyone.
const QString DELETE_VARPRM_SQL =
    QStringLiteral("delete from  cink_varprm where id= :id and model= :model");
const QString INSERT_VARPRM_SQL = QStringLiteral(
    " INSERT INTO cink_varprm(ID, model, pname, MINIMUM, MAXIMUM, PVAL, tmax, error) \n"
    " SELECT mt.id,model,pname, minimum,maximum,pval,dauer as tmax, error FROM "
    "master_treatments mt,cink_varprm_tmpl \n"
    " WHERE mt.id = :id and model= :model");
const QString CLEAR_STATE_SQL = QStringLiteral("update master_treatments set state=0 ");
const QString MARK_CURRENT_SQL =
    QStringLiteral(" update master_treatments set state=-1 where id= :id");

const QString MARKER_FILE = QStringLiteral("optresult.csv");
const QString MODEL_LIBRARY_FILE = QStringLiteral("ensmodlib_4.r");

void copyResource(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("cannot read %1: %2").arg(source, in.errorString()));
    const QByteArray bytes = in.readAll();
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size() ||
        !out.flush())
        throw Error(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
}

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

} // namespace

void FitScripts::writeTo(const QString& folder) const
{
    copyResource(fittingScript, folder + CommandFile::scriptName);
    copyResource(modelLibrary, folder + MODEL_LIBRARY_FILE);
}

FitJob::FitJob(ProcessRunner* runner, QObject* parent) : QObject(parent), m_runner(runner)
{
    connect(m_runner, &ProcessRunner::finished, this, &FitJob::childFinished);
}

void FitJob::prepareDatabase(int treatmentId, const QString& model)
{
    const Params pair = {{QStringLiteral("ID"), treatmentId}, {QStringLiteral("MODEL"), model}};
    TDataModule1::Transaction transaction(*DataModule1);
    DbQuery& hqry = DataModule1->hqry;
    hqry.setSQL(DELETE_VARPRM_SQL);
    hqry.execSQL(pair);
    hqry.setSQL(INSERT_VARPRM_SQL);
    hqry.execSQL(pair);
    hqry.setSQL(CLEAR_STATE_SQL);
    hqry.execSQL();
    hqry.setSQL(MARK_CURRENT_SQL);
    hqry.execSQL({{QStringLiteral("ID"), treatmentId}});
    transaction.commit();
}

void FitJob::start(const FitRequest& request)
{
    m_request = request;
    m_report = FitReport{};
    prepareDatabase(request.treatmentId, request.model);
    // R alone has the file open while it fits; a window that reads it meanwhile is told why
    // it cannot, instead of opening the file under R's feet.
    DataModule1->holdClosed(
        QStringLiteral("a fit is running in R; the database is closed until it ends"));
    try {
        launch(request);
    } catch (...) {
        DataModule1->release();
        throw;
    }
}

void FitJob::launch(const FitRequest& request)
{

    // A failure here is not reported: the script then fails to open its log, and says so.
    QDir(request.folder).mkpath(QStringLiteral("out"));

    // A marker left from an earlier fit would report this one as completed.
    const QString marker = markerPath(request.folder);
    if (QFileInfo::exists(marker)) {
        QFile stale(marker);
        if (!stale.remove())
            throw Error(QStringLiteral("cannot delete %1: %2").arg(marker, stale.errorString()));
    }

    const FitCommand command{request.folder,
                             request.databasePath,
                             request.rpath,
                             request.model,
                             QString::number(request.treatmentId),
                             request.tMax};
    const QString commandPath = request.folder + CommandFile::fileName();
    QFile file(commandPath);
    const QByteArray text = CommandFile::text(command).toUtf8();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size() ||
        !file.flush())
        throw Error(QStringLiteral("cannot write %1: %2").arg(commandPath, file.errorString()));
    file.close();

    m_runner->setWorkingDirectory(request.folder);
    m_running = true;
    m_runner->start(CommandFile::program(), CommandFile::arguments());
}

void FitJob::abort()
{
    if (!m_running)
        return;
    m_running = false;
    m_runner->stop();
    DataModule1->release();
}

void FitJob::childFinished()
{
    if (!m_running)
        return;
    m_running = false;
    DataModule1->release();
    // The child has exited, so whatever it wrote is complete: one look for the marker suffices.
    const QString marker = markerPath(m_request.folder);
    if (QFileInfo::exists(marker)) {
        m_report.completed = true;
        m_report.markerLines = readLines(marker);
    } else {
        m_report.errorMessage = lastErrorMessage(m_runner->outcome());
    }
    emit finished();
}

bool FitJob::isTimeLimit(const QString& text)
{
    static const QRegularExpression number(QStringLiteral("^([0-9]+\\.?[0-9]*|\\.[0-9]+)$"));
    return number.match(text).hasMatch();
}

QString FitJob::markerPath(const QString& folder)
{
    return folder + MARKER_FILE;
}

QString FitJob::lastErrorMessage(const ProcessRunner::Outcome& outcome)
{
    const QStringList& lines = outcome.errorLines;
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
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const QString line = lines.at(i).trimmed();
        if (!line.isEmpty() && line != QStringLiteral("Execution halted"))
            return line;
    }
    if (!outcome.started)
        return QStringLiteral("R could not be started: %1").arg(outcome.errorString);
    if (outcome.crashed)
        return QStringLiteral("R ended abnormally: %1").arg(outcome.errorString);
    if (outcome.exitCode != 0)
        return QStringLiteral("R ended with exit code %1 and no error message")
            .arg(outcome.exitCode);
    return QStringLiteral("R ended without writing optresult.csv");
}

} // namespace tarno
