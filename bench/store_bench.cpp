// Stored fits through the command line, process start included: `tarno-cli fit` on databases of
// 100, 1,000 and 14,286 synthetic treatments × 7 models (the last 100,000 fits), plain
// (--starts 0 --intervals none) and with the defaults, against the R road's whole fit on the same
// kind of treatment; each run's wall and CPU time and its peak memory, and how that memory grows
// with the number of treatments. `--long` adds the defaults on 10,000 treatments.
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
#include <cerrno>
#include <cstdio>
#include <random>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>


using namespace tarno;
using tarno::bench::findRHome;
using tarno::bench::makeBenchDatabase;

namespace {

struct Figures
{
    double wall = 0;
    double cpu = 0;
    double peakMb = 0; ///< the process's peak resident memory
    int fits = 0;
    int completed = 0;
};

/// What the command line offers for the logs of a run: a run of 100,000 fits that keeps every
/// log writes 100,000 files, which is not what the bench measures.
QStringList quietLogs()
{
    QProcess help;
    help.start(QStringLiteral(TARNO_CLI), {QStringLiteral("fit"), QStringLiteral("--help")});
    help.waitForFinished(-1);
    const QByteArray text = help.readAllStandardOutput() + help.readAllStandardError();
    if (text.contains("--logs"))
        return {QStringLiteral("--logs"), QStringLiteral("none")};
    return {};
}

/// One `tarno-cli fit` to its end: wall and CPU seconds and peak memory of the whole process
/// (its own rusage, from wait4), and its fits as standard output lists them. Output goes to
/// files in `scratchDir`, so that a run of 100,000 lines is not held by the bench meanwhile.
Figures runCli(const QString& database, const QStringList& options, const QString& scratchDir)
{
    const QString outPath = QDir(scratchDir).filePath(QStringLiteral("fit.out"));
    const bench::ChildRun child = bench::runMeasured(
        QStringLiteral(TARNO_CLI), QStringList{QStringLiteral("fit"), database} + options,
        outPath, QDir(scratchDir).filePath(QStringLiteral("fit.err")));
    if (!child.started)
        qFatal("tarno-cli did not start: %s", qPrintable(child.errorTail));
    Figures f;
    f.wall = child.wall;
    f.cpu = child.cpu;
    f.peakMb = double(child.peakKiB) / 1024;
    QFile out(outPath);
    if (out.open(QIODevice::ReadOnly))
        while (!out.atEnd()) {
            const QByteArray line = out.readLine().trimmed();
            if (line.endsWith(";completed"))
                ++f.completed;
            if (line.endsWith(";completed") || line.endsWith(";did not complete") ||
                line.endsWith(";failed"))
                ++f.fits;
        }
    if (f.completed != f.fits || f.fits == 0 || child.exitCode != 0)
        std::printf("  tarno-cli ended with %d, %d of %d fits completed: %s\n", child.exitCode,
                    f.completed, f.fits, qPrintable(child.errorTail));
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
        const Figures f = runCli(scratch, options, QFileInfo(scratch).absolutePath());
        if (k == 0 || f.wall < best.wall)
            best = f;
    }
    return best;
}

void printRow(const char* what, const Figures& f)
{
    std::printf("%-46s %6d %9.3f %9.3f %12.3f %9.1f\n", what, f.fits, f.wall, f.cpu,
                f.fits ? 1e3 * f.wall / f.fits : 0.0, f.peakMb);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    // --help says what the bench measures and how to call it, and runs nothing.
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            std::printf("usage: store_bench [--no-r] [--no-large] [--long] [--repetitions N] | "
                        "--make DB N\n"
                        "tarno-cli fit on 100, 1,000 and 14,286 synthetic treatments x 7 models "
                        "(the last 100,000\n"
                        "fits), plain and with the defaults, against the R road per fit "
                        "(--repetitions, default 3),\n"
                        "with each run's time and peak memory. --no-r skips the R road, "
                        "--no-large the 1,000 and\n"
                        "14,286 treatments, --long adds the defaults on 10,000 treatments; --make "
                        "DB N only writes\n"
                        "a database of N treatments.\n");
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
    const bool longRun = args.contains(QStringLiteral("--long"));
    int repetitions = 3;
    if (const qsizetype at = args.indexOf(QStringLiteral("--repetitions"));
        at > 0 && at + 1 < args.size())
        repetitions = std::max(1, args.at(at + 1).toInt());

    // 100,000 fits: 14,286 treatments × 7 models (100,002 fits).
    constexpr int HUGE_TREATMENTS = 14286;
    constexpr int LONG_TREATMENTS = 10000;
    QTemporaryDir dir;
    const QString small = dir.filePath(QStringLiteral("t100.sqlite"));
    const QString big = dir.filePath(QStringLiteral("t1000.sqlite"));
    const QString huge = dir.filePath(QStringLiteral("t14286.sqlite"));
    const QString longDb = dir.filePath(QStringLiteral("t10000.sqlite"));
    const QString scratch = dir.filePath(QStringLiteral("run.sqlite"));
    makeBenchDatabase(small, 100);
    if (large) {
        makeBenchDatabase(big, 1000);
        makeBenchDatabase(huge, HUGE_TREATMENTS);
    }
    if (longRun)
        makeBenchDatabase(longDb, LONG_TREATMENTS);

    const QStringList logs = quietLogs();
    const QStringList plain = QStringList{QStringLiteral("--engine"),    QStringLiteral("native"),
                                          QStringLiteral("--starts"),    QStringLiteral("0"),
                                          QStringLiteral("--intervals"), QStringLiteral("none")} +
                              logs;
    const QStringList defaults =
        QStringList{QStringLiteral("--engine"), QStringLiteral("native")} + logs;

    std::printf("tarno-cli fit on synthetic treatments × 7 models, a fresh copy of the database "
                "each run, process start included, %s; plain runs on 100 and 1,000 treatments "
                "best of %d, the others one run each; %d cores, load %s\n",
                logs.isEmpty() ? "every fit's log written (tarno-cli has no --logs)"
                               : "no logs (--logs none)",
                repetitions, QThread::idealThreadCount(), qPrintable([] {
                    QFile f(QStringLiteral("/proc/loadavg"));
                    return f.open(QIODevice::ReadOnly)
                               ? QString::fromUtf8(f.readAll()).section(QLatin1Char(' '), 0, 2)
                               : QStringLiteral("unknown");
                }()));
    std::printf("%-46s %6s %9s %9s %12s %9s\n", "run", "fits", "wall (s)", "CPU (s)", "ms per fit",
                "peak (MB)");
    const Figures plain100 = bestOf(repetitions, small, scratch, plain);
    printRow("100 treatments, --starts 0 --intervals none", plain100);
    Figures plain1000;
    Figures plainHuge;
    if (large) {
        plain1000 = bestOf(repetitions, big, scratch, plain);
        printRow("1,000 treatments, --starts 0 --intervals none", plain1000);
        plainHuge = bestOf(1, huge, scratch, plain);
        printRow("14,286 treatments, --starts 0 --intervals none", plainHuge);
    }
    const Figures default100 = bestOf(1, small, scratch, defaults);
    printRow("100 treatments, the defaults", default100);
    Figures defaultLong;
    if (longRun) {
        defaultLong = bestOf(1, longDb, scratch, defaults);
        printRow("10,000 treatments, the defaults", defaultLong);
    }

    std::printf("goals: 700 plain fits under 0.6 s wall: %.3f s; 700 fits with the defaults "
                "under 8 s wall: %.3f s\n",
                plain100.wall, default100.wall);
    if (large) {
        std::printf("1,000 treatments cost %.2f× what 100 cost (goal: at most 10.5×); per fit "
                    "%.3f ms against %.3f ms\n",
                    plain1000.wall / plain100.wall, 1e3 * plain1000.wall / plain1000.fits,
                    1e3 * plain100.wall / plain100.fits);
        std::printf("goals: 100,002 plain fits under 120 s wall: %.1f s (CPU %.1f s), under 500 "
                    "MB peak: %.1f MB\n",
                    plainHuge.wall, plainHuge.cpu, plainHuge.peakMb);
        // The peak of one process against the number of treatments it fits: what each further
        // treatment costs, from 1,000 to 14,286.
        std::printf("memory per further treatment, 1,000 → 14,286 treatments: %.2f KB (goal: "
                    "flat, about 0); peaks %.1f MB and %.1f MB\n",
                    1024 * (plainHuge.peakMb - plain1000.peakMb) / (HUGE_TREATMENTS - 1000),
                    plain1000.peakMb, plainHuge.peakMb);
    }
    if (longRun)
        std::printf("goals: 10,000 treatments with the defaults under 600 s wall: %.1f s (CPU "
                    "%.1f s), under 500 MB peak: %.1f MB\n",
                    defaultLong.wall, defaultLong.cpu, defaultLong.peakMb);
    else
        std::printf("10,000 treatments with the defaults: skipped (--long runs them)\n");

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
