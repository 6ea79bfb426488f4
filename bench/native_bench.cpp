// Native road against R road on copies of one scratch experiment database of synthetic
// treatments. Two option sets side by side: the plain fit (engine::FitOptions::asTheScript(),
// the fit the R road makes) and the defaults (polish, further starts, profile-likelihood
// intervals). Per model the
// median wall time of the engine alone and of a whole stored fit through the fitting run, with
// the R road's whole fit through the same run; then a batch of 7 models × 100 treatments
// through the fitting run with every database write, for each option set, and the ratio of an
// R-road fit to a stored plain fit; the process's peak memory; then the fit-quality studies:
// a treatment's seven models with the default options (CPU time against its goal), how many
// starts reach the best optimum of series no model describes exactly, and the coverage of the
// profile intervals beside that of the bootstrap's.
#include "benchutil.h"
#include "coveragestudy.h"
#include "db/experimentsession.h"
#include "engine/fit.h"
#include "engine/fitpool.h"
#include "enginetestutil.h"
#include "fitting/fitrun.h"
#include "fitting/native/nativefitengine.h"
#include "fitting/native/problemreader.h"
#include "fitting/r/rfitengine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string_view>
#include <sys/resource.h>

using namespace tarno;
using bench::median;

namespace {

// Times model fits at two levels, the bare numerical fit on a problem held in memory and the
// complete run that reads a database, fits and stores, and prints the figures as text. One
// pristine database is built first, and each group of timings opens its own copy of it, so stored
// results of one group do not burden another. Control goes from the options through the per-model
// table and the batch to the R ratio, the memory figure and the studies. Two tallies link these
// stages: the failed fits, which decide the exit status, and the wall times of the R fits, which
// feed the final ratio. The plain batch must come before the ratio, which divides by its time per
// fit.
constexpr int kTreatments = 100;

/// One fitting run on `engine` to its end; the wall seconds from start to the run's end, and
/// the number of fits that completed.
struct RunFigures
{
    // Wall time only, read when the run has ended and before any stop message is printed.
    double seconds = 0;
    int completed = 0;
    // Counts the fits that reported an end, whether good or bad, so fits - completed is the number
    // that failed. Fits that a stopped run never reached appear in neither count.
    int fits = 0;
};

// Turns the signal-driven run into a blocking call: handlers count the fits while a local event
// loop waits for the end signal. The engine is borrowed, so a caller can reuse one engine over
// many runs, while the run object is new for every call.
RunFigures runOnce(TDataModule1& module, FitEngine& engine, const QList<FitTreatment>& treatments,
                   const QStringList& models)
{
    FitRun run(module, engine);
    RunFigures figures;
    QString stop;
    // Connected before the start, so that fits which finish inside start() are counted too. The
    // lambda writes to locals by reference, which holds because this function does not return
    // before the run has ended.
    QObject::connect(&run, &FitRun::fitFinished, [&](const FitRequest& r, const FitOutcome& o) {
        ++figures.fits;
        if (o.completed)
            ++figures.completed;
        else
            std::printf("  %s on treatment %d did not complete: %s\n", qPrintable(r.model),
                        r.treatmentId, qPrintable(o.reason));
    });
    QEventLoop loop;
    // The reason is only kept here and printed after the clock has been read. An empty reason
    // prints nothing.
    QObject::connect(&run, &FitRun::runFinished, &loop, [&](const QString& reason) {
        stop = reason;
        loop.quit();
    });
    QElapsedTimer clock;
    clock.start();
    run.start(treatments, models, QStringLiteral("999"));
    // A run can be over by the time start() returns. Its quit() would then have come before
    // exec(), where it has no effect, and the loop would wait forever.
    if (run.isRunning())
        loop.exec();
    figures.seconds = double(clock.nsecsElapsed()) / 1e9;
    if (!stop.isEmpty())
        std::printf("  the run stopped: %s\n", qPrintable(stop));
    return figures;
}

/// A copy of the pristine database `pristine` at `copy`, opened in `module`.
void openCopy(const QString& pristine, const QString& copy, TDataModule1& module)
{
    // QFile::copy does not overwrite, so an older file at the target has to go first. The result
    // of the removal is not needed: if there was no such file, the copy works anyway.
    QFile::remove(copy);
    if (!QFile::copy(pristine, copy))
        qFatal("cannot copy %s", qPrintable(pristine));
    // The copy takes over the permissions of its source, so the owner's right to write is set
    // explicitly before the session opens it.
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
    ExperimentSession::open(module, copy);
}

} // namespace

/// A treatment's seven models with the default options, one after the other on one thread:
/// the median CPU and wall time over `repetitions`, and the profile's share of the evaluations.
void sevenModelsWithDefaults(int repetitions)
{
    // Parameter values by model code, one to three of them depending on the model. The lookup
    // below uses at(), which throws for a code without an entry, so a model added to
    // test::modelCodes() needs a line here as well.
    const std::map<std::string, std::vector<double>> truth = {
        {"ICBM", {0.05, 0.02}},    {"YASSO", {0.6}}, {"CCB", {0.15, 0.08}},
        {"CTOOL", {0.2, 3}},       {"ROTHC", {0.5}}, {"CENTURY", {2, 0.5}},
        {"CNP", {0.15, 0.08, 0.1}}};
    // The problems are built once, outside the timed loop, so the figures hold the fitting alone.
    std::vector<engine::FitProblem> problems;
    unsigned seed = 1;
    for (const std::string& model : test::modelCodes()) {
        engine::FitProblem p = test::referenceProblem(model, 20, 15, 40, 5);
        // The seed goes up by one per model, starting from 1, so the models get different seeds
        // and a later run of the bench uses the same ones.
        test::setSyntheticSeries(p, truth.at(model), 0.5, seed++);
        problems.push_back(p);
    }
    const engine::FitOptions defaults;
    std::vector<double> seconds, cpu;
    // Summed in the first repetition only, so the printed numbers are the model runs of one pass
    // over the seven models, whatever the repetition count.
    int startEvaluations = 0, profileEvaluations = 0;
    for (int k = 0; k < repetitions; ++k) {
        QElapsedTimer clock;
        clock.start();
        // One sample spans the whole pass over the models, not a single fit. That is why the goal
        // reads 0.035 s: seven fits of 5 ms.
        const double cpuBefore = bench::cpuSeconds();
        for (const engine::FitProblem& p : problems) {
            const engine::FitResult r = engine::fit(p, defaults);
            if (!r.ok())
                qFatal("a default fit of %s failed", p.model.c_str());
            if (k == 0) {
                startEvaluations += r.multiStart.functionEvaluations;
                profileEvaluations += r.profile.evaluations;
            }
        }
        cpu.push_back(bench::cpuSeconds() - cpuBefore);
        seconds.push_back(double(clock.nsecsElapsed()) / 1e9);
    }
    std::printf("a treatment's seven models with the defaults (polish %s, %d further starts, "
                "profile-likelihood intervals of every parameter and PHUM), one thread: %.3f s "
                "CPU (goal: at most 0.035 s, 5 ms a fit), %.3f s wall, medians of %d; model "
                "runs: %d for the "
                "starts, %d for the profiles\n",
                defaults.polish ? "on" : "off", defaults.starts, median(cpu), median(seconds),
                repetitions, startEvaluations, profileEvaluations);
}

/// How many design starts reach the best optimum known (that of 128 starts) of series that no
/// model describes exactly; the default count is the smallest that reaches all of them.
void startsStudy()
{
    std::vector<engine::FitProblem> problems = test::misspecifiedProblems();
    problems.push_back(test::icbmBoundExample());
    // Without intervals, both the cost and the time per fit depend on the search for the optimum
    // alone. The same options object serves the reference fits and the loop below, where only the
    // number of starts changes.
    engine::FitOptions o;
    o.intervals = engine::IntervalMethod::None;
    o.starts = 128;
    // Reference costs in the order of `problems`; the loop below pairs the two by index.
    std::vector<double> best;
    for (const engine::FitProblem& p : problems)
        best.push_back(engine::fit(p, o).summary.finalCost);
    std::printf("starts against the best optimum of 128 starts, %d fits of mis-specified series "
                "(every model on 12 series) and the ICBM bound example, no intervals:\n",
                int(problems.size()));
    std::printf("%7s %10s %14s %12s\n", "starts", "at best", "largest gap", "ms per fit");
    for (int starts : {0, 2, 4, 8, 16, 32, 64}) {
        o.starts = starts;
        int reached = 0;
        double worst = 0;
        QElapsedTimer clock;
        clock.start();
        for (std::size_t i = 0; i < problems.size(); ++i) {
            // The gap is relative to the reference cost. With a best of 2.0, a cost of 2.000001
            // gives 5e-7 and counts as reached, while 2.00001 gives 5e-6 and does not. A cost
            // below the reference gives a negative gap, which also counts as reached and leaves
            // the largest gap at no less than 0.
            const double gap = (engine::fit(problems[i], o).summary.finalCost - best[i]) / best[i];
            reached += gap <= 1e-6;
            worst = std::max(worst, gap);
        }
        // Nanoseconds over 1e6 are milliseconds, here for all problems together, hence the second
        // division by their number.
        std::printf("%7d %5d of %2d %14.2e %12.2f\n", starts, reached, int(problems.size()), worst,
                    double(clock.nsecsElapsed()) / 1e6 / double(problems.size()));
    }
}

/// The coverage of the 95 % intervals of `method` in `series` synthetic series per case.
void coverageStudy(engine::IntervalMethod method, int series)
{
    // With no further starts the work per series stays small, which matters because the bootstrap
    // refits the model many times for each one.
    engine::FitOptions o;
    o.starts = 0;
    o.intervals = method;
    if (method == engine::IntervalMethod::Bootstrap)
        std::printf("coverage of the 95 %% wild bootstrap intervals (%d refits)", o.bootstrap);
    else
        std::printf("coverage of the 95 %% profile-likelihood intervals (robust adjustment)");
    // The target is printed for the reader to compare; the figures are not tested against it and
    // do not change the exit status.
    std::printf(", %d series per case, 2 %% noise (target: each at least 0.89, mean 0.93 to "
                "0.985):\n",
                series);
    double sum = 0;
    int count = 0;
    for (const test::CoverageCase& c : test::coverageCases()) {
        const test::CoverageRow row = test::coverage(c, series, o, 11);
        std::printf("  %-6s %-12s", c.model.c_str(), c.proportional ? "proportional" : "constant");
        // Names and coverages are parallel lists, one entry per quantity that has an interval.
        for (std::size_t k = 0; k < row.names.size(); ++k) {
            std::printf(" %s %.3f", row.names[k].c_str(), row.coverage[k]);
            // The mean is taken over quantities, not over cases: a case with three intervals
            // weighs three times as much as a case with one.
            sum += row.coverage[k];
            ++count;
        }
        std::printf("\n");
    }
    std::printf("  mean coverage %.3f\n", sum / count);
}

int main(int argc, char* argv[])
{
    // --help says what the bench measures and how to call it, and runs nothing.
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            // Answered before the application object exists and before any database is made,
            // wherever the option stands among the arguments.
            std::printf(
                "usage: native_bench [--no-r] [--batch-only] [--no-studies] [--repetitions N] "
                "[--r-repetitions N]\n"
                "The native road against the R road on synthetic treatments, plain and with the "
                "defaults:\n"
                "per model the engine alone and a whole stored fit (--repetitions, default 200; R\n"
                "--r-repetitions, default 3), a batch of 7 models x 100 treatments, peak memory, "
                "then the\n"
                "fit-quality studies. --no-r skips R, --batch-only all but the batch, --no-studies "
                "the\n"
                "studies.\n");
            return 0;
        }
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool withR = !args.contains(QStringLiteral("--no-r"));
    const bool batchOnly = args.contains(QStringLiteral("--batch-only"));
    const bool studies = !args.contains(QStringLiteral("--no-studies"));
    int rRepetitions = 3, nativeRepetitions = 200;
    // The bound i + 1 keeps the value's index inside the list, so an option given last without a
    // value leaves the default in place. Text that is not a number converts to 0 and is raised to
    // 1.
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QStringLiteral("--r-repetitions"))
            rRepetitions = std::max(1, args.at(i + 1).toInt());
        else if (args.at(i) == QStringLiteral("--repetitions"))
            nativeRepetitions = std::max(1, args.at(i + 1).toInt());
    }
    // The default fit costs dozens of plain fits: fewer repetitions give its median.
    const int defaultRepetitions = std::max(1, nativeRepetitions / 40);
    // With the default of 200 this gives 20 stored plain fits, and the default options get 5. The
    // lower bound of 1 matters for small requests: 5 / 10 is 0 in integer division, and the median
    // needs at least one time.
    const int storedRepetitions = std::max(1, nativeRepetitions / 10);

    const engine::FitOptions plain = engine::FitOptions{}.asTheScript();
    const engine::FitOptions defaults;
    // Receives the message of whichever option set is rejected; the second is not checked once the
    // first has failed.
    std::string invalid;
    if (!plain.isValid(&invalid) || !defaults.isValid(&invalid))
        qFatal("%s", invalid.c_str());

    // Holds the databases of the bench and removes them when main returns. It is declared before
    // the modules that open them, so it is destroyed after them.
    QTemporaryDir dir;
    const QString pristine =
        bench::makeBenchDatabase(dir.filePath(QStringLiteral("pristine.sqlite")), kTreatments);
    // Ids run from 1 while list positions run from 0: all.at(0) is treatment 1. The per-model code
    // relies on this order.
    QList<FitTreatment> all;
    for (int id = 1; id <= kTreatments; ++id)
        all.append({id, bench::benchTreatment(id).name});
    QStringList models;
    for (const std::string& code : test::syntheticModels())
        models << QString::fromStdString(code);

    // An empty rHome is the mark for "no R road" in the rest of main, and rNote then holds the
    // reason that is printed.
    QString rHome;
    QString rNote;
    if (!withR) {
        rNote = QStringLiteral("skipped (--no-r)");
    } else {
        rHome = bench::findRHome();
        if (rHome.isEmpty() || !QFileInfo::exists(rHome + QStringLiteral("/bin/Rscript"))) {
            rNote = QStringLiteral("skipped: R was not found (no Rscript on the PATH and no "
                                   "TARNO_R_HOME)");
            // A directory without bin/Rscript is dropped as well, so that a non-empty rHome means
            // the program was found there.
            rHome.clear();
        }
    }

    std::printf("native against R on copies of one database of %d synthetic treatments (%s)\n",
                kTreatments, qPrintable(QDir::toNativeSeparators(dir.path())));
    std::printf("options \"plain\": engine::FitOptions::asTheScript(), the fit the R road makes: "
                "nls.lm's controls (ftol = ptol = %.3g, maxiter %d) from the script's start alone, "
                "no polish, no further starts, no bootstrap\n",
                plain.functionTolerance, plain.maxIterations);
    const char* intervalText =
        defaults.intervals == engine::IntervalMethod::Profile     ? "profile-likelihood intervals"
        : defaults.intervals == engine::IntervalMethod::Bootstrap ? "wild bootstrap intervals"
                                                                  : "no intervals";
    std::printf("options \"default\": engine::FitOptions{}, what tarno and tarno-cli fit use "
                "unless told otherwise: polish %s, %d further starts, %s\n",
                defaults.polish ? "on" : "off", defaults.starts, intervalText);
    // The pointers from qPrintable belong to temporaries that live until the end of the full
    // expression, so they hold for this call but could not be stored for later.
    std::printf("R road: %s\n",
                rHome.isEmpty() ? qPrintable(rNote)
                                : qPrintable(QStringLiteral("the fitting script run by R in %1, "
                                                            "through the same fitting run, on "
                                                            "its own copy of the database")
                                                 .arg(rHome)));

    // Declared before the engine that receives its address, so it is destroyed after it; the same
    // holds for rModule.
    ProcessRunner runner;
    TDataModule1 rModule;
    // Stays null without R; the code below tests this pointer before it times an R fit.
    std::unique_ptr<RFitEngine> rEngine;
    if (!rHome.isEmpty()) {
        openCopy(pristine, dir.filePath(QStringLiteral("r road.sqlite")), rModule);
        rEngine = std::make_unique<RFitEngine>(rModule, &runner, rHome);
    }

    // Collects failed fits from the table and the batches; any value above 0 makes the exit status
    // 1.
    int failures = 0;
    // One wall time per R run of a single fit, over all models, for the median in the ratio near
    // the end.
    std::vector<double> rTimes;
    if (!batchOnly) {
        TDataModule1 module;
        openCopy(pristine, dir.filePath(QStringLiteral("per model.sqlite")), module);
        NativeFitEngine plainEngine(module, plain);
        NativeFitEngine defaultEngine(module, defaults);
        std::printf("per model, on the treatment with that model's series; medians of %d plain "
                    "and %d default engine fits, %d plain and %d default stored fits, %d R fits:\n",
                    nativeRepetitions, defaultRepetitions, storedRepetitions, defaultRepetitions,
                    rRepetitions);
        std::printf("%-8s %12s %14s %12s %14s %8s %10s %5s %10s\n", "model", "engine plain",
                    "engine default", "stored plain", "stored default", "R fit", "R / stored",
                    "iter", "RSS plain");
        std::printf("%-8s %12s %14s %12s %14s %8s %10s %5s %10s\n", "", "(us)", "(ms)", "(ms)",
                    "(ms)", "(s)", "plain", "", "");
        // Model m is fitted on the treatment at position m, so the first model goes with treatment
        // 1 and the second with treatment 2. The order of test::syntheticModels() decides this
        // pairing.
        for (std::size_t m = 0; m < test::syntheticModels().size(); ++m) {
            const QString model = models.at(qsizetype(m));
            const FitTreatment treatment = all.at(qsizetype(m));

            engine::FitProblem problem;
            QString why;
            // Read once per model and outside the clock, so the engine's figures contain no
            // database work. The 999 is the same value that runOnce passes to the run as text; the
            // two have to agree for both figures to describe the same fit.
            if (!NativeProblemReader(module).read(treatment.id, model, 999,
                                                  NativeProblemReader::Bounds::Template, &problem,
                                                  &why))
                qFatal("%s", qPrintable(why));
            // Only the fit itself lies between the clock's start and its reading. Success is
            // checked on the last result alone, so a failing model adds one to the failures here
            // rather than one per repetition.
            const auto timeEngine = [&](const engine::FitOptions& o, int repetitions,
                                        engine::FitResult* last) {
                std::vector<double> seconds;
                for (int k = 0; k < repetitions; ++k) {
                    QElapsedTimer clock;
                    clock.start();
                    *last = engine::fit(problem, o);
                    seconds.push_back(double(clock.nsecsElapsed()) / 1e9);
                }
                if (!last->ok()) {
                    ++failures;
                    std::printf("  %s: %s\n", qPrintable(model), last->message.c_str());
                }
                return median(seconds);
            };
            // Each repetition is a complete run of one model on one treatment against the same
            // open copy, so later repetitions meet the results stored by earlier ones. Unlike the
            // engine timing, every failed repetition counts. The pointer `all` collects the single
            // times across models and may be null; inside this lambda it hides the list of
            // treatments.
            const auto timeStored = [&](TDataModule1& db, FitEngine& engine, int repetitions,
                                        std::vector<double>* all) {
                std::vector<double> seconds;
                for (int k = 0; k < repetitions; ++k) {
                    const RunFigures run = runOnce(db, engine, {treatment}, {model});
                    failures += run.fits - run.completed;
                    seconds.push_back(run.seconds);
                    if (all)
                        all->push_back(run.seconds);
                }
                return median(seconds);
            };
            engine::FitResult plainResult, defaultResult;
            const double enginePlain = timeEngine(plain, nativeRepetitions, &plainResult);
            const double engineDefault = timeEngine(defaults, defaultRepetitions, &defaultResult);
            const double storedPlain = timeStored(module, plainEngine, storedRepetitions, nullptr);
            const double storedDefault =
                timeStored(module, defaultEngine, defaultRepetitions, nullptr);
            if (rEngine) {
                // Both operands of the ratio are seconds: an R fit of 2 s against a stored fit of
                // 0.004 s gives 500.
                const double r = timeStored(rModule, *rEngine, rRepetitions, &rTimes);
                std::printf("%-8s %12.1f %14.2f %12.3f %14.2f %8.2f %10.0f %5d %10.5g\n",
                            qPrintable(model), 1e6 * enginePlain, 1e3 * engineDefault,
                            1e3 * storedPlain, 1e3 * storedDefault, r, r / storedPlain,
                            plainResult.summary.iterations, plainResult.summary.finalCost);
            } else {
                // The dashes use the same column widths as the numbers of the other branch, so the
                // table keeps its alignment without R.
                std::printf("%-8s %12.1f %14.2f %12.3f %14.2f %8s %10s %5d %10.5g\n",
                            qPrintable(model), 1e6 * enginePlain, 1e3 * engineDefault,
                            1e3 * storedPlain, 1e3 * storedDefault, "-", "-",
                            plainResult.summary.iterations, plainResult.summary.finalCost);
            }
        }
    } else {
        std::printf("per-model figures skipped (--batch-only)\n");
        // The ratio still wants R-road fits: one per model on its own treatment.
        for (int k = 0; rEngine && k < rRepetitions; ++k)
            for (qsizetype m = 0; m < models.size(); ++m) {
                const RunFigures run = runOnce(rModule, *rEngine, {all.at(m)}, {models.at(m)});
                failures += run.fits - run.completed;
                rTimes.push_back(run.seconds);
            }
    }

    std::printf("batch of %d models x %d treatments through the fitting run on a fresh copy each, "
                "every write included, %d thread(s), in this process (no process start):\n",
                int(models.size()), kTreatments, engine::effectiveJobs(0));
    // Filled in by the first pass of the loop below. Starting from NaN makes a missing value show
    // up in the ratio instead of passing for a time.
    double plainPerFit = std::nan("");
    for (const bool isPlain : {true, false}) {
        // Module and copy are made anew in each pass, so the default batch does not start from a
        // database that already holds the plain results.
        TDataModule1 module;
        openCopy(pristine,
                 dir.filePath(isPlain ? QStringLiteral("batch plain.sqlite")
                                      : QStringLiteral("batch default.sqlite")),
                 module);
        NativeFitEngine engine(module, isPlain ? plain : defaults);
        const double cpuBefore = bench::cpuSeconds();
        const RunFigures batch = runOnce(module, engine, all, models);
        const double cpu = bench::cpuSeconds() - cpuBefore;
        failures += batch.fits - batch.completed;
        // This is elapsed time shared out over the fits, not the duration of one fit: 700 fits in
        // 1.4 s give 2 ms each, even if several threads worked on them at once. The lower bound
        // avoids a division by zero when the run stopped before any fit ended.
        const double perFit = batch.seconds / std::max(1, batch.fits);
        if (isPlain)
            plainPerFit = perFit;
        std::printf("  %-7s %.3f s wall, %.3f s CPU, %.3f ms per stored fit; %d of %d fits "
                    "completed and stored\n",
                    isPlain ? "plain" : "default", batch.seconds, cpu, 1e3 * perFit,
                    batch.completed, batch.fits);
    }
    // Empty means that no R engine was made, since the repetition count is at least 1; rNote is
    // set in exactly those cases.
    if (rTimes.empty()) {
        std::printf("ratio of an R-road fit to a stored plain fit: no figure, R road %s\n",
                    qPrintable(rNote));
    } else {
        // The R time comes from runs of a single fit, the native time from the batch with its
        // threads, so this ratio can differ from the "R / stored" column, which compares
        // single-fit runs on both sides.
        const double r = median(rTimes);
        std::printf("ratio of an R-road fit (median of %zu: %.2f s) to a stored plain fit of the "
                    "batch (%.3f ms): %.0f\n",
                    rTimes.size(), r, 1e3 * plainPerFit, r / plainPerFit);
    }
    double load[3] = {0, 0, 0};
    // getloadavg returns the number of samples it filled in, or -1 when it has none, and the line
    // is then left out. The first sample is the one-minute average.
    if (getloadavg(load, 3) > 0)
        std::printf("load average at the end: %.2f on %d core(s) (others' work on the same cores "
                    "stretches the wall times)\n",
                    load[0], engine::effectiveJobs(0));

    rusage usage{};
    // The figure is a high-water mark, so it is read before the studies to keep their memory out
    // of it. RUSAGE_SELF leaves out child processes. Linux reports ru_maxrss in KiB, hence the
    // division by 1024.
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory (ru_maxrss): %.1f MiB\n", double(usage.ru_maxrss) / 1024);

    if (studies) {
        sevenModelsWithDefaults(5);
        startsStudy();
        coverageStudy(engine::IntervalMethod::Profile, 150);
        coverageStudy(engine::IntervalMethod::Bootstrap, 150);
    } else {
        std::printf("fit-quality studies skipped (--no-studies)\n");
    }
    // A failed fit in the table or the batches gives 1. The studies add nothing to the count,
    // though a failed fit among the seven default ones ends the process at once.
    return failures == 0 ? 0 : 1;
}
