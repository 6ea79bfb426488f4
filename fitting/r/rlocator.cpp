// R discovery on Linux: PATH, the usual folders, and R's own answer for its home.
#include "fitting/r/rlocator.h"

#include "core/processrunner.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace tarno {

// Looks for an R program in known places and lets R itself name its home folder. The search
// without input and the path a user entered both end in one helper, which runs the program with
// RHOME and accepts the answer only when bin/R lies below the folder it names. An empty string
// means that no R was found. The runs go through the caller's runner, one R process per program
// asked.
QStringList RLocator::installFolders = {
    QStringLiteral("/usr/bin"), QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/lib/R/bin"),
    QStringLiteral("/opt/R/bin")};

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
        // Paths are compared as text and links are not resolved, so /usr/bin/R and
        // /usr/lib/R/bin/R both stay in the list even where one links to the other.
        if (info.isFile() && info.isExecutable() && !found.contains(info.absoluteFilePath()))
            found << info.absoluteFilePath();
    }
    return found;
}

// The last line that is not blank counts as the answer, so messages R prints before the path do no
// harm. An answer that is no R home gives an empty string.
QString RLocator::askHome(const QString& program, ProcessRunner& runner)
{
    QString home;
    const auto connection =
        QObject::connect(&runner, &ProcessRunner::outputLine, [&home](const QString& line) {
            if (!line.trimmed().isEmpty())
                home = line.trimmed();
        });
    runner.run(program, {QStringLiteral("RHOME")});
    // The lambda writes to the local home while the runner outlives this call, so the connection
    // must end here.
    QObject::disconnect(connection);
    return !home.isEmpty() && isRHome(home) ? QDir::cleanPath(home) : QString();
}

QString RLocator::locate(ProcessRunner& runner)
{
    for (const QString& program : candidates()) {
        const QString home = askHome(program, runner);
        if (!home.isEmpty())
            return home;
    }
    return {};
}

QString RLocator::resolveHome(const QString& entered, ProcessRunner& runner)
{
    QString path = entered.trimmed();
    // The size test keeps a lone "/" as the root folder; "/usr/lib/R//" becomes "/usr/lib/R".
    while (path.size() > 1 && (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\'))))
        path.chop(1);
    if (path.isEmpty())
        return {};
#ifdef Q_OS_WIN
    const QString inBin = QStringLiteral("bin/R.exe");
    const QString direct = QStringLiteral("R.exe");
    const Qt::CaseSensitivity nameCase = Qt::CaseInsensitive;
#else
    const QString inBin = QStringLiteral("bin/R");
    const QString direct = QStringLiteral("R");
    const Qt::CaseSensitivity nameCase = Qt::CaseSensitive;
#endif
    // Only a program named like R's is run: whatever else was typed is not started.
    auto isProgram = [&direct, nameCase](const QFileInfo& f) {
        return f.isFile() && f.isExecutable() && f.fileName().compare(direct, nameCase) == 0;
    };
    const QFileInfo info(path);
    if (isProgram(info))
        return askHome(info.absoluteFilePath(), runner);
    if (!info.isDir())
        return {};
    const QDir folder(info.absoluteFilePath());
    // For "/usr" this finds /usr/bin/R and asks it for the real home, such as /usr/lib/R.
    // "/usr/bin" has no bin/R below it and falls through to the test for R's bin folder.
    if (isRHome(folder.path())) {
        const QString home = askHome(folder.filePath(inBin), runner);
        // An R that cannot answer still has the layout the fits need.
        return home.isEmpty() ? QDir::cleanPath(folder.path()) : home;
    }
    // R's bin folder, as the "?" button gives it when R's program was picked.
    const QFileInfo program(folder.filePath(direct));
    if (isProgram(program))
        return askHome(program.absoluteFilePath(), runner);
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
