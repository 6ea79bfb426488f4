// tarno-cli: the road from a lab file to exported results without a window, for scripts,
// batches and cluster nodes without a display.
#include "cli/commands.h"

#include <QCoreApplication>

#ifndef Q_OS_WIN
#include <csignal>
#endif

int main(int argc, char* argv[])
{
#ifndef Q_OS_WIN
    // A reader that goes away (`tarno-cli fit … | head -1`) must not kill a run half done: the
    // write fails with EPIPE instead, and the console stops writing data but the run goes on.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarno-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARNO_VERSION));
    return tarno::cli::run(QCoreApplication::arguments());
}
