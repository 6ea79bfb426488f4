// Stored fits through the command line, process start included: `tarno-cli fit` on a database of
// 100 and of 1,000 synthetic treatments × 7 models, plain (--starts 0 --intervals none) and with
// the defaults, against the R road's whole fit on the same kind of treatment.
#include "benchutil.h"
#include "core/processrunner.h"
#include "db/datamodule.h"
#include "db/experimentsession.h"
#include "synthetictreatments.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <random>
#include <sys/resource.h>

using namespace tarno;
using tarno::bench::findRHome;
using tarno::bench::makeBenchDatabase;

namespace {

/// CPU seconds of the children this process has waited for, user and system.
double childCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Figures
{
    double wall = 0;
    double cpu = 0;
    int fits = 0;
    int completed = 0;
};

/// One `tarno-cli fit` to its end: wall and CPU seconds of the whole process, and its fits as
/// standard output lists them.
Figures runCli(const QString& database, const QStringList& options)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    const QStringList arguments = QStringList{QStringLiteral("fit"), database} + options;
    const double cpuBefore = childCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(TARNO_CLI), arguments);
    if (!process.waitForFinished(-1))
        qFatal("tarno-cli did not run: %s", qPrintable(process.errorString()));
    Figures f;
    f.wall = double(clock.nsecsElapsed()) / 1e9;
    f.cpu = childCpuSeconds() - cpuBefore;
    const QStringList lines =
        QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.endsWith(QLatin1String(";completed")))
            ++f.completed;
        if (line.endsWith(QLatin1String(";completed")) ||
            line.endsWith(QLatin1String(";did not complete")))
            ++f.fits;
    }
    if (f.completed != f.fits || process.exitCode() != 0)
        std::printf("  tarno-cli ended with %d, %d of %d fits completed: %s\n", process.exitCode(),
                    f.completed, f.fits,
                    qPrintable(QString::fromUtf8(process.readAllStandardError()).right(400)));
    return f;
}

/// The best of `repetitions` runs on a fresh copy of `source` each (the first fit of a pair
/// and its refit differ in what they keep).
Figures bestOf(int repetitions, const QString& source, const QString& scratch,
               const QStringList& options)
{
    Figures best;
    for (int k = 0; k < repetitions; ++k) {
        QFile::remove(scratch);
        QFile::remove(scratch + QStringLiteral("-wal"));
        QFile::remove(scratch + QStringLiteral("-shm"));
        if (!QFile::copy(source, scratch))
            qFatal("cannot copy %s", qPrintable(source));
        const Figures f = runCli(scratch, options);
        if (k == 0 || f.wall < best.wall)
            best = f;
    }
    return best;
}

void printRow(const char* what, const Figures& f)
{
    std::printf("%-44s %6d %9.3f %9.3f %12.3f\n", what, f.fits, f.wall, f.cpu,
                f.fits ? 1e3 * f.wall / f.fits : 0.0);
}

} // namespace

int main(int argc, char* argv[])
{
    // --help says what the bench measures and how to call it, and runs nothing.
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            std::printf("usage: store_bench [--no-r] [--no-large] [--repetitions N] | --make DB N\n"
                        "tarno-cli fit on 100 and 1,000 synthetic treatments x 7 models, plain "
                        "and with the\n"
                        "defaults, against the R road per fit (--repetitions, default 3). --no-r "
                        "skips the R road,\n"
                        "--no-large the 1,000 treatments; --make DB N only writes a database of N "
                        "treatments.\n");
            return 0;
        }
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // `store_bench --make DB N` only writes a database of N treatments (for a profiler run).
    if (args.size() == 4 && args.at(1) == QStringLiteral("--make")) {
        makeBenchDatabase(args.at(2), args.at(3).toInt());
        return 0;
    }
    const bool withR = !args.contains(QStringLiteral("--no-r"));
    const bool large = !args.contains(QStringLiteral("--no-large"));
    int repetitions = 3;
    if (const qsizetype at = args.indexOf(QStringLiteral("--repetitions"));
        at > 0 && at + 1 < args.size())
        repetitions = std::max(1, args.at(at + 1).toInt());

    QTemporaryDir dir;
    const QString small = dir.filePath(QStringLiteral("t100.sqlite"));
    const QString big = dir.filePath(QStringLiteral("t1000.sqlite"));
    const QString scratch = dir.filePath(QStringLiteral("run.sqlite"));
    makeBenchDatabase(small, 100);
    if (large)
        makeBenchDatabase(big, 1000);

    const QStringList plain = {QStringLiteral("--engine"),    QStringLiteral("native"),
                               QStringLiteral("--starts"),    QStringLiteral("0"),
                               QStringLiteral("--intervals"), QStringLiteral("none")};
    const QStringList defaults = {QStringLiteral("--engine"), QStringLiteral("native")};

    std::printf("tarno-cli fit on synthetic treatments × 7 models, a fresh copy of the database "
                "each run, process start included; plain runs best of %d, the defaults and the "
                "R road one run each; %d cores, load %s\n",
                repetitions, QThread::idealThreadCount(), qPrintable([] {
                    QFile f(QStringLiteral("/proc/loadavg"));
                    return f.open(QIODevice::ReadOnly)
                               ? QString::fromUtf8(f.readAll()).section(QLatin1Char(' '), 0, 2)
                               : QStringLiteral("unknown");
                }()));
    std::printf("%-44s %6s %9s %9s %12s\n", "run", "fits", "wall (s)", "CPU (s)", "ms per fit");
    const Figures plain100 = bestOf(repetitions, small, scratch, plain);
    printRow("100 treatments, --starts 0 --intervals none", plain100);
    Figures plain1000;
    if (large) {
        plain1000 = bestOf(repetitions, big, scratch, plain);
        printRow("1,000 treatments, --starts 0 --intervals none", plain1000);
    }
    const Figures default100 = bestOf(1, small, scratch, defaults);
    printRow("100 treatments, the defaults", default100);

    std::printf("goals: 700 plain fits under 0.6 s wall: %.3f s; 700 fits with the defaults "
                "under 8 s wall: %.3f s\n",
                plain100.wall, default100.wall);
    if (large)
        std::printf("1,000 treatments cost %.2f× what 100 cost (goal: at most 10.5×); per fit "
                    "%.3f ms against %.3f ms\n",
                    plain1000.wall / plain100.wall, 1e3 * plain1000.wall / plain1000.fits,
                    1e3 * plain100.wall / plain100.fits);

    if (!withR) {
        std::printf("the R road: skipped (--no-r)\n");
        return 0;
    }
    const QString rHome = findRHome();
    if (rHome.isEmpty() || !QFileInfo::exists(rHome + QStringLiteral("/bin/Rscript"))) {
        std::printf("the R road: skipped, R was not found\n");
        return 0;
    }
    // The R road on the first treatment's seven models, through the same command.
    const Figures r =
        bestOf(1, small, scratch,
               {QStringLiteral("--engine"), QStringLiteral("r"), QStringLiteral("--r-home"), rHome,
                QStringLiteral("--treatments"), QStringLiteral("1")});
    printRow("the R road, treatment 1", r);
    const double rPerFit = r.wall / std::max(1, r.fits);
    const double nativePerFit = plain100.wall / std::max(1, plain100.fits);
    std::printf("per stored fit: R %.3f s, native plain %.3f ms: %.0f× (goal: at least 3,000×)\n",
                rPerFit, 1e3 * nativePerFit, rPerFit / nativePerFit);
    return 0;
}
