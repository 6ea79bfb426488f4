// The package check: the script goes to a temporary folder and R runs it by its full path,
// whatever folder R itself starts in; one R process answers for every package.
#include "fitting/r/rpackagecheck.h"

#include "core/errors.h"
#include "core/processrunner.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>

namespace tarno {

// Runs one R script with the package names as its arguments and turns the printed lines into one
// result per package. A check makes its script file once, gathers the runner's output lines while
// R works, and parses them when the runner reports the end. The blocking call is the signal-driven
// one wrapped in a local event loop. The package list and the gathered lines belong to the check
// in progress, so one object serves one check at a time.
const QStringList RPackageCheck::requiredPackages = {
    QStringLiteral("DBI"),        QStringLiteral("RSQLite"), QStringLiteral("deSolve"),
    QStringLiteral("minpack.lm"), QStringLiteral("Metrics"), QStringLiteral("ggplot2")};

namespace {
const QString SCRIPT_NAME = QStringLiteral("check_pack.R");
const QString SCRIPT_RESOURCE = QStringLiteral(":/Resource_4");

/// R ends a failed script with "Execution halted"; the line that says why comes before it.
QString lastErrorLine(const QStringList& lines)
{
    // The search runs backwards and keeps the last line that is not blank as a fallback. With
    // "Error in f()" followed by "Execution halted" it returns the former, since the latter does
    // not contain "error".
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

/// Why R gave no answers, from how it ended.
QString failureOf(const ProcessRunner::Outcome& outcome)
{
    // The runner's own message goes first, then R's error output, and the exit status only when
    // both are empty.
    QString why = outcome.errorString;
    if (why.isEmpty())
        why = lastErrorLine(outcome.errorLines);
    if (why.isEmpty() && outcome.started)
        why = outcome.crashed
                  ? QStringLiteral("R crashed")
                  : QStringLiteral("R ended with exit code %1 and no answer").arg(outcome.exitCode);
    return why;
}
} // namespace

RPackageCheck::RPackageCheck(ProcessRunner& runner, QString rHome, QObject* parent)
    : QObject(parent), m_runner(runner), m_rHome(std::move(rHome))
{
}

RPackageCheck::~RPackageCheck()
{
    // QObject's own destructor would cut these connections only after m_lines and the other
    // members are gone, so they are cut here while the slots can still run.
    for (const QMetaObject::Connection& c : std::as_const(m_connections))
        disconnect(c);
}

QString RPackageCheck::scriptPath() const
{
    return m_folder ? m_folder->filePath(SCRIPT_NAME) : QString();
}

void RPackageCheck::writeScript()
{
    // The folder stays local until the script is complete. On a throw it is removed again and
    // m_folder stays empty, so the next start() writes the script anew.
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
    // The flush pushes buffered bytes out now, so that a full disk raises the error here instead
    // of leaving R a cut script.
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        script.write(bytes) != bytes.size() || !script.flush())
        throw Error(QStringLiteral("%1: %2").arg(script.fileName(), script.errorString()));
    m_folder = std::move(folder);
}

QList<RPackageCheck::Result> RPackageCheck::answers(const QStringList& packages,
                                                    const QStringList& lines, bool ok,
                                                    const QString& failure)
{
    QList<Result> results;
    // Each package starts without an answer, so one that R never names still gets its result, in
    // the order given.
    for (const QString& package : packages)
        results.append({package, Status::NoAnswer, failure, {}});
    // Lines R prints before the first name (warnings at start-up) go with the first package.
    qsizetype current = packages.isEmpty() ? -1 : 0;
    bool answered = false;
    for (const QString& line : lines) {
        const QString text = line.trimmed();
        // A name line is the name between a prefix of five characters and a closing quote: [1]
        // "DBI" has 9 characters, so mid(5, 3) gives DBI. For a name listed twice the first entry
        // is found, and the second stays without an answer.
        const qsizetype named =
            packages.indexOf(text.startsWith(QLatin1String("[1] \"")) && text.endsWith('"')
                                 ? text.mid(5, text.size() - 6)
                                 : QString());
        if (named >= 0) {
            current = named;
            answered = false;
        }
        if (current < 0)
            continue;
        Result& result = results[current];
        result.lines << line;
        // Lines are kept for display even when they cannot count: the name line itself, what
        // follows an answer, and all output of a failed run, whose packages keep the failure as
        // their reason.
        if (named >= 0 || answered || !ok)
            continue;
        // The answer is R's print of a logical value: "[1] TRUE" or "[1] FALSE".
        if (text.endsWith(QLatin1String("TRUE")) || text.endsWith(QLatin1String("FALSE"))) {
            result.status =
                text.endsWith(QLatin1String("TRUE")) ? Status::Installed : Status::Missing;
            result.reason.clear();
            answered = true;
        }
    }
    if (ok)
        for (Result& result : results)
            if (result.status == Status::NoAnswer)
                result.reason = QStringLiteral("R printed no answer for %1").arg(result.package);
    return results;
}

void RPackageCheck::start(const QStringList& packages)
{
    const QString home = m_rHome.trimmed();
    m_packages = packages;
    m_lines.clear();
    if (home.isEmpty() || home == QLatin1String("?")) {
        // Nothing to wait for; the answer still comes as a signal, as from R.
        m_running = true;
        // Queued, so that finished() comes after start() has returned and a caller can still
        // connect. With this as the context, the call is dropped if the check is destroyed first.
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_running = false;
                emit finished(answers(m_packages, {}, false, QStringLiteral("no R folder given")));
            },
            Qt::QueuedConnection);
        return;
    }
    if (!m_folder)
        writeScript();
#ifdef Q_OS_WIN
    const QString program = home + QStringLiteral("\\bin\\R.exe");
#else
    const QString program = home + QStringLiteral("/bin/R");
#endif
    // Connected before the start so that no early line or end is missed, and after writeScript(),
    // so that a throw there leaves nothing connected.
    m_connections << connect(&m_runner, &ProcessRunner::outputLine, this, &RPackageCheck::collect);
    m_connections << connect(&m_runner, &ProcessRunner::finished, this, &RPackageCheck::end);
    // Set before the start because the runner may report its end from within start(); setting it
    // afterwards would overwrite the false from end().
    m_running = true;
    m_runner.start(program,
                   QStringList{QStringLiteral("CMD"), QStringLiteral("Rscript"), scriptPath()} +
                       packages);
}

void RPackageCheck::end()
{
    // The runner is shared: left connected, its next run would add foreign lines to this check.
    // The state is reset before finished() goes out, so a slot may start another check.
    for (const QMetaObject::Connection& c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    m_running = false;
    const ProcessRunner::Outcome& outcome = m_runner.outcome();
    emit finished(answers(m_packages, m_lines, outcome.ok(), failureOf(outcome)));
}

QList<RPackageCheck::Result> RPackageCheck::checkAll(const QStringList& packages)
{
    QList<Result> results;
    QEventLoop loop;
    const auto done = connect(this, &RPackageCheck::finished, &loop, [&](const QList<Result>& r) {
        results = r;
        loop.quit();
    });
    start(packages);
    // If the answer came during start(), the loop's quit() is already spent and exec() would wait
    // forever.
    if (m_running)
        loop.exec();
    disconnect(done);
    return results;
}

} // namespace tarno
