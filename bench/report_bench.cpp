// Times the experiment report of 100 synthetic treatments × 7 models: the database is fitted by
// tarno-cli (one start, profile intervals so that the tables carry them), then the report
// is written in this process, with the reading timed apart from the drawing, and by tarno-cli
// as a user runs it, process start included.
#include "benchutil.h"
#include "db/datamodule.h"
#include "db/experimentsession.h"
#include "results/report.h"
#include "results/resultsreader.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>

using namespace tarno;

namespace {

constexpr int kTreatments = 100;

/// Runs tarno-cli to its end; the wall seconds, or a negative figure when it failed.
double runCli(const QStringList& arguments, const QString& folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(TARNO_CLI), arguments);
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
        std::printf("tarno-cli %s failed: %s\n", qPrintable(arguments.join(' ')),
                    process.readAllStandardError().constData());
        return -1;
    }
    return double(clock.nsecsElapsed()) / 1e9;
}

int pageCount(const QString& pdf)
{
    QFile file(pdf);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // Each page object is a dictionary of type /Page (the page tree's is /Pages).
    static const QRegularExpression page(QStringLiteral("/Type\\s*/Page(?!s)"));
    return int(QString::fromLatin1(file.readAll()).count(page));
}

} // namespace

int main(int argc, char* argv[])
{
    // Fonts need a GUI application; the bench draws off screen like tarno-cli report does.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    QTemporaryDir dir;
    const QString database =
        bench::makeBenchDatabase(dir.filePath(QStringLiteral("bench.sqlite")), kTreatments);
    const double fitSeconds =
        runCli({QStringLiteral("fit"), database, QStringLiteral("--starts"), QStringLiteral("0")},
               dir.path());
    if (fitSeconds < 0)
        return 1;
    std::printf("experiment report of %d synthetic treatments x 7 models (fitted by tarno-cli "
                "with --starts 0 and profile intervals in %.2f s)\n",
                kTreatments, fitSeconds);

    TDataModule1 module;
    ExperimentSession::open(module, database);
    QElapsedTimer clock;
    clock.start();
    const QList<TreatmentResults> read = ResultsReader(module).treatments();
    const double readSeconds = double(clock.nsecsElapsed()) / 1e9;
    int fits = 0;
    for (const TreatmentResults& t : read)
        fits += int(t.fits.size());

    const QString inProcess = dir.filePath(QStringLiteral("in process.pdf"));
    clock.restart();
    Report(module).write(inProcess);
    const double writeSeconds = double(clock.nsecsElapsed()) / 1e9;
    std::printf("in process: %.2f s for the whole report, of which %.2f s read the %d treatments' "
                "%d fits; %d pages, %.0f KiB\n",
                writeSeconds, readSeconds, int(read.size()), fits, pageCount(inProcess),
                double(QFileInfo(inProcess).size()) / 1024);

    const QString fromCli = dir.filePath(QStringLiteral("cli.pdf"));
    const double cliSeconds =
        runCli({QStringLiteral("report"), database, QStringLiteral("--out"), fromCli}, dir.path());
    if (cliSeconds < 0)
        return 1;
    std::printf("tarno-cli report: %.2f s wall, process start included; %d pages (goal: under "
                "10 s)\n",
                cliSeconds, pageCount(fromCli));
    return 0;
}
