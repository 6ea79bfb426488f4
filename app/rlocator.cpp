// R discovery on Linux: PATH, the usual folders, and R's own answer for its home.
#include "app/rlocator.h"

#include "core/processrunner.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace tarno {

// candidates() reads this list on each call and searches it after PATH, in the order given here.
QStringList RLocator::installFolders = {
    QStringLiteral("/usr/bin"), QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/lib/R/bin"),
    QStringLiteral("/opt/R/bin")};

// The order is the precedence, since locate() stops at the first program that names a valid home:
// PATH first, then installFolders, then the versioned folders.
QStringList RLocator::candidates()
{
    QStringList found;
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("R"));
    if (!onPath.isEmpty())
        found << QFileInfo(onPath).absoluteFilePath();
    QStringList folders = installFolders;
    // Versioned installs such as /opt/R/4.3.1/bin.
    for (const QString& versioned :
         QDir(QStringLiteral("/opt/R")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        folders << QStringLiteral("/opt/R/%1/bin").arg(versioned);
    for (const QString& folder : folders) {
        const QString program = QDir(folder).filePath(QStringLiteral("R"));
        const QFileInfo info(program);
        // Absolute paths are compared without resolving links, so a link and its target both stay
        // in the list, but the R found on PATH is not listed twice.
        if (info.isFile() && info.isExecutable() && !found.contains(info.absoluteFilePath()))
            found << info.absoluteFilePath();
    }
    return found;
}

QString RLocator::locate(ProcessRunner& runner)
{
    for (const QString& program : candidates()) {
        QString home;
        auto connection =
            QObject::connect(&runner, &ProcessRunner::outputLine, [&home](const QString& line) {
                // Each nonblank line replaces the one before, so the last one printed counts as
                // the answer.
                if (!line.trimmed().isEmpty())
                    home = line.trimmed();
            });
        runner.run(program, {QStringLiteral("RHOME")});
        // The lambda writes to home, which ends with this pass, so it must be cut off before the
        // next candidate runs.
        QObject::disconnect(connection);
        if (!home.isEmpty() && isRHome(home))
            return QDir::cleanPath(home);
    }
    return {};
}

bool RLocator::isRHome(const QString& folder)
{
#ifdef Q_OS_WIN
    return QFileInfo::exists(folder + QStringLiteral("\\bin\\R.exe"));
#else
    const QFileInfo r(QDir(folder).filePath(QStringLiteral("bin/R")));
    return r.isFile() && r.isExecutable();
#endif
}

} // namespace tarno
