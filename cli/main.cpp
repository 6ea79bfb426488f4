// tarno-cli: the road from a lab file to exported results without a window, for scripts,
// batches and cluster nodes without a display.
#include "cli/commands.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarno-cli"));
    return tarno::cli::run(QCoreApplication::arguments());
}
