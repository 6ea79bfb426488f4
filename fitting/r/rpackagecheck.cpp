// The package check: the script goes to a temporary folder and R runs it by its full path,
// whatever folder R itself starts in.
#include "fitting/r/rpackagecheck.h"

#include "core/errors.h"
#include "core/processrunner.h"

#include <QDir>
#include <QFile>

namespace tarno {

const QStringList RPackageCheck::requiredPackages = {
    QStringLiteral("DBI"),        QStringLiteral("RSQLite"), QStringLiteral("deSolve"),
    QStringLiteral("minpack.lm"), QStringLiteral("Metrics"), QStringLiteral("ggplot2")};

namespace {
const QString SCRIPT_NAME = QStringLiteral("check_pack.R");
const QString SCRIPT_RESOURCE = QStringLiteral(":/Resource_4");

/// R ends a failed script with "Execution halted"; the line that says why comes before it.
QString lastErrorLine(const QStringList& lines)
{
    QString last;
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = it->trimmed();
        if (line.isEmpty())
            continue;
        if (line.contains(QLatin1String("error"), Qt::CaseInsensitive))
            return line;
        if (last.isEmpty())
            last = line;
    }
    return last;
}
} // namespace

RPackageCheck::RPackageCheck(ProcessRunner& runner, QString rHome)
    : m_runner(runner), m_rHome(std::move(rHome))
{
}

RPackageCheck::~RPackageCheck() = default;

QString RPackageCheck::scriptPath() const
{
    return m_folder ? m_folder->filePath(SCRIPT_NAME) : QString();
}

void RPackageCheck::writeScript()
{
    auto folder =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tarno-check-XXXXXX"));
    if (!folder->isValid())
        throw Error(
            QStringLiteral("%1 cannot be written: %2").arg(SCRIPT_NAME, folder->errorString()));
    QFile resource(SCRIPT_RESOURCE);
    if (!resource.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("%1: %2").arg(SCRIPT_NAME, resource.errorString()));
    QFile script(folder->filePath(SCRIPT_NAME));
    const QByteArray bytes = resource.readAll();
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        script.write(bytes) != bytes.size() || !script.flush())
        throw Error(QStringLiteral("%1: %2").arg(script.fileName(), script.errorString()));
    m_folder = std::move(folder);
}

RPackageCheck::Result RPackageCheck::check(const QString& package)
{
    const QString home = m_rHome.trimmed();
    if (home.isEmpty() || home == QLatin1String("?"))
        return {Status::NoAnswer, QStringLiteral("no R folder given")};
    if (!m_folder)
        writeScript();
#ifdef Q_OS_WIN
    const QString program = home + QStringLiteral("\\bin\\R.exe");
#else
    const QString program = home + QStringLiteral("/bin/R");
#endif
    QString lastLine;
    const auto collect = QObject::connect(&m_runner, &ProcessRunner::outputLine,
                                          [&lastLine](const QString& line) { lastLine = line; });
    const ProcessRunner::Outcome outcome = m_runner.run(
        program, {QStringLiteral("CMD"), QStringLiteral("Rscript"), scriptPath(), package});
    QObject::disconnect(collect);

    // The script's last line is R's print of a logical value: "[1] TRUE" or "[1] FALSE".
    const QString answer = lastLine.trimmed();
    if (outcome.ok() && answer.endsWith(QLatin1String("TRUE")))
        return {Status::Installed, {}};
    if (outcome.ok() && answer.endsWith(QLatin1String("FALSE")))
        return {Status::Missing, {}};

    QString why = outcome.errorString;
    if (why.isEmpty())
        why = lastErrorLine(outcome.errorLines);
    if (why.isEmpty() && outcome.started)
        why = outcome.crashed
                  ? QStringLiteral("R crashed")
                  : QStringLiteral("R ended with exit code %1 and no answer").arg(outcome.exitCode);
    return {Status::NoAnswer, why};
}

} // namespace tarno
