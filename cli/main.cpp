// tarno-cli: the road from a lab file to exported results without a window, for scripts,
// batches and cluster nodes without a display.
#include "cli/commands.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <cstring>
#include <memory>

namespace {

QtMessageHandler qtHandler = nullptr;

// Off screen on a node without a session, Qt notes on start that it has no runtime folder; the
// report needs none, and a script reading standard error should see only TARNO's own lines.
void withoutRuntimeFolderNote(QtMsgType type, const QMessageLogContext& context,
                              const QString& message)
{
    if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    if (qtHandler)
        qtHandler(type, context, message);
}

} // namespace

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
    // The report lays out text with fonts, which needs a GUI application; a node without a
    // display draws off screen. Every other command stays a plain program that starts quickly.
    std::unique_ptr<QCoreApplication> app;
    if (argc > 1 && std::strcmp(argv[1], "report") == 0) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        qtHandler = qInstallMessageHandler(withoutRuntimeFolderNote);
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("tarno-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARNO_VERSION));
    return tarno::cli::run(QCoreApplication::arguments());
}
