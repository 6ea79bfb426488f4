// Fit benchmark: fits the seven models to one treatment (a typed straw series) in a fitting run
// on the R engine, without any window, and prints per model the median wall time of one whole
// fit, TARNO's CPU seconds and R's.
#include "benchutil.h"
#include "core/processrunner.h"
#include "db/datamodule.h"
#include "db/experimentsession.h"
#include "fitting/fitrun.h"
#include "fitting/r/rfitengine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <map>
#include <string_view>

using namespace tarno;

// Sets up a temporary database with one treatment and its twelve observations, then runs all
// models on it once per repetition. Signals from the run carry the results: fitFinished collects a
// time per model, and runFinished ends the event loop that waits for the repetition. CPU counters
// read before and after the repetitions split the cost between this process and its children.
// Without R the bench ends early with no figures.
int main(int argc, char* argv[])
{
    // --help says what the bench measures and how to call it, and runs nothing.
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            std::printf("usage: fit_bench [REPETITIONS]\n"
                        "Fits the seven models to one treatment on the R engine (REPETITIONS runs, "
                        "default 3) and\n"
                        "prints per model the median wall time of one whole fit, TARNO's CPU "
                        "seconds and R's.\n");
            return 0;
        }
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, so such an argument, 0 or a negative number
    // leads to one repetition.
    const int repetitions = argc > 1 ? std::max(1, atoi(argv[1])) : 3;

    // Declared before the module, so the module is destroyed first and the directory is removed
    // after it.
    QTemporaryDir dir;
    const QString database = test::makeDatabase(dir.filePath(QStringLiteral("bench.sqlite")));
    TDataModule1 module;
    ExperimentSession::open(module, database);

    // One treatment with a cumulative CO2-C series at twelve times up to day 42.
    module.exec(
        QStringLiteral("insert into master_substrate values (1, 'wheat straw', 90, 45, 80, 400)"));
    module.exec(QStringLiteral(
        "insert into master_treatments (ID, wdh, trtmnt, substrat, experiment, dauer, ink_temp, "
        "state, clay, silt, klasse, soc_soil, long_name, substrat_id, c_fom) values (1, 1, 'S1', "
        "'S1', 'experiment', 42, 20, -99, 15, 40, 'klasse', 5, 'straw on loam', 1, 100)"));
    const QList<double> times = {0, 1, 2, 3, 5, 7, 10, 14, 21, 28, 35, 42};
    const QList<double> values = {0,    9.1,  16.4, 22.3, 27.2, 33.7,
                                  38.9, 42.8, 46.9, 49.4, 51.3, 52.9};
    for (qsizetype i = 0; i < times.size(); ++i)
        module.exec(QStringLiteral("insert into master_inkres (id, time, s_ix, obsval) values (1, "
                                   ":t, 5, :v)"),
                    {{QStringLiteral("T"), times.at(i)}, {QStringLiteral("V"), values.at(i)}});
    // The model list comes from the database; it sets both what is fitted and the order of the
    // printed table.
    QStringList models;
    for (const ListRow& row : module.modelRows())
        models << row.text;

    const QString rHome = bench::findRHome();
    // A missing R is reported but does not count as a failure, hence exit code 0.
    if (rHome.isEmpty()) {
        std::printf("fit benchmark: no figures, R was not found (no Rscript on the PATH and no "
                    "TARNO_R_HOME)\n");
        return 0;
    }
    // The engine keeps working with this runner and the run with the engine, so they are declared
    // in this order and destroyed in reverse.
    ProcessRunner runner;
    RFitEngine engine(module, &runner, rHome);
    FitRun run(module, engine);

    // Each fit's time runs from the end of the one before (or the start) to its report: the
    // preparation, R's start and packages, the fit, its writes, and the run's part.
    std::map<QString, std::vector<double>> fitTimes;
    QElapsedTimer clock;
    qint64 last = 0;
    int failed = 0;
    QStringList stops;
    QObject::connect(&run, &FitRun::fitFinished, [&](const FitRequest& r, const FitOutcome& o) {
        const qint64 now = clock.nsecsElapsed();
        // Reports at 2.0 s and 5.5 s give fit times of 2.0 s and 3.5 s. The time is stored before
        // the outcome is checked, so failed fits count in the median too.
        fitTimes[r.model].push_back(double(now - last) / 1e9);
        last = now;
        if (!o.completed) {
            ++failed;
            std::printf("%s failed: %s\n", qPrintable(r.model), qPrintable(o.reason));
        }
    });
    // An empty reason is a normal end; other reasons are kept for the last lines of output and
    // make the exit code 1.
    QObject::connect(&run, &FitRun::runFinished, [&](const QString& reason) {
        if (!reason.isEmpty())
            stops << reason;
    });

    const double cpuBefore = bench::cpuSeconds(RUSAGE_SELF);
    // RUSAGE_CHILDREN adds up all children that have ended so far, including an Rscript started by
    // findRHome(). Subtracting this value leaves only those of the batch.
    const double childBefore = bench::cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer batch;
    batch.start();
    for (int r = 0; r < repetitions; ++r) {
        QEventLoop loop;
        // Connected before start(), so that the end of the run cannot be missed. The connection
        // goes away with the loop at the end of each repetition.
        QObject::connect(&run, &FitRun::runFinished, &loop, &QEventLoop::quit);
        // Restarting the clock and setting last to 0 keeps the time between two repetitions out of
        // the next first fit.
        clock.start();
        last = 0;
        run.start({{1, QStringLiteral("straw on loam")}}, models, QStringLiteral("999"));
        // If the run ended inside start(), runFinished has already been sent and nothing would
        // quit the loop any more, so it is entered only while the run is going on.
        if (run.isRunning())
            loop.exec();
    }
    const double wall = double(batch.nsecsElapsed()) / 1e9;
    const double cpu = bench::cpuSeconds(RUSAGE_SELF) - cpuBefore;
    const double childCpu = bench::cpuSeconds(RUSAGE_CHILDREN) - childBefore;

    std::printf("fit benchmark: %d repetition(s) of the seven models on one treatment "
                "(12 observations), engine %s\n",
                repetitions, qPrintable(engine.name()));
    std::printf("%-8s %5s %9s %7s %7s\n", "model", "fits", "median s", "min s", "max s");
    for (const QString& model : models) {
        const std::vector<double>& t = fitTimes[model];
        // A model without a reported fit has an empty list here, and the minimum and maximum below
        // need at least one value.
        if (t.empty())
            continue;
        std::printf("%-8s %5zu %9.2f %7.2f %7.2f\n", qPrintable(model), t.size(), bench::median(t),
                    *std::min_element(t.begin(), t.end()), *std::max_element(t.begin(), t.end()));
    }
    std::printf("failed fits: %d\n", failed);
    std::printf("batch wall time: %.1f s\n", wall);
    // For example, 0.6 s of CPU in a batch of 30 s is printed as 2.00 %.
    std::printf("TARNO's own CPU during the batch: %.2f s (%.2f %% of the wall time)\n", cpu,
                100.0 * cpu / wall);
    std::printf("R's CPU during the batch (child processes): %.1f s\n", childCpu);
    if (!stops.isEmpty())
        std::printf("stopped: %s\n", qPrintable(stops.join(QLatin1Char('\n'))));
    // Scripts can rely on the exit code: 0 only when no fit failed and no run gave a reason for
    // stopping.
    return failed == 0 && stops.isEmpty() ? 0 : 1;
}
