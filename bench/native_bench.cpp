// Native road against R road on one scratch experiment database: per model the median wall time
// of a native fit (the engine alone, and a whole stored fit through the fitting run) against a
// whole R-road fit, a batch of 7 models × 100 treatments through the fitting run with every
// database write, and the process's peak memory; then the fit-quality studies: a treatment's
// seven models with the default options, how many starts reach the best optimum of series no
// model describes exactly, and the coverage of the bootstrap intervals.
#include "core/processrunner.h"
#include "coveragestudy.h"
#include "db/datamodule.h"
#include "db/experimentsession.h"
#include "engine/batch.h"
#include "engine/fit.h"
#include "enginetestutil.h"
#include "fitting/fitrun.h"
#include "fitting/native/nativefitengine.h"
#include "fitting/native/problemreader.h"
#include "fitting/r/rfitengine.h"
#include "synthetictreatments.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <sys/resource.h>

using namespace tarno;

namespace {

constexpr int kTreatments = 100;

/// CPU seconds of this process so far, all threads, user and system.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QString findRHome()
{
    const QString fromEnvironment = qEnvironmentVariable("TARNO_R_HOME");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    ProcessRunner runner;
    QString home;
    QObject::connect(&runner, &ProcessRunner::outputLine, [&](const QString& l) { home += l; });
    runner.run(QStringLiteral("Rscript"), {QStringLiteral("-e"), QStringLiteral("cat(R.home())")});
    return home.trimmed();
}

/// Treatment `id` of the batch: the series of model (id − 1) mod 7 under a soil, a temperature
/// and noise of its own; every third soil has no carbon of its own.
test::SyntheticTreatment batchTreatment(int id)
{
    std::mt19937 rng(1000 + id);
    std::uniform_real_distribution<double> u(0, 1);
    test::SyntheticTreatment t;
    t.id = id;
    t.model = test::syntheticModels()[(id - 1) % 7];
    t.name =
        QStringLiteral("treatment %1 (%2 series)").arg(id).arg(QString::fromStdString(t.model));
    t.temp = 10 + 20 * u(rng);
    t.clay = 5 + 30 * u(rng);
    t.silt = 10 + 40 * u(rng);
    t.soc = id % 3 == 0 ? 0 : 0.5 + 4 * u(rng);
    t.truth = test::syntheticTruth(t.model);
    if (!test::makeSyntheticSeries(t, 7000 + id, 0.4))
        qFatal("no series for treatment %d", id);
    return t;
}

/// One fitting run on `engine` to its end; the wall seconds from start to the run's end, and
/// the number of fits that completed.
struct RunFigures
{
    double seconds = 0;
    int completed = 0;
    int fits = 0;
};

RunFigures runOnce(TDataModule1& module, FitEngine& engine, const QList<FitTreatment>& treatments,
                   const QStringList& models)
{
    FitRun run(module, engine);
    RunFigures figures;
    QString stop;
    QObject::connect(&run, &FitRun::fitFinished, [&](const FitRequest& r, const FitOutcome& o) {
        ++figures.fits;
        if (o.completed)
            ++figures.completed;
        else
            std::printf("  %s on treatment %d did not complete: %s\n", qPrintable(r.model),
                        r.treatmentId, qPrintable(o.reason));
    });
    QEventLoop loop;
    QObject::connect(&run, &FitRun::runFinished, &loop, [&](const QString& reason) {
        stop = reason;
        loop.quit();
    });
    QElapsedTimer clock;
    clock.start();
    run.start(treatments, models, QStringLiteral("999"));
    if (run.isRunning())
        loop.exec();
    figures.seconds = double(clock.nsecsElapsed()) / 1e9;
    if (!stop.isEmpty())
        std::printf("  the run stopped: %s\n", qPrintable(stop));
    return figures;
}

} // namespace

/// A treatment's seven models with the default options, one after the other on one thread:
/// the median wall time over `repetitions`.
void sevenModelsWithDefaults(int repetitions)
{
    const std::map<std::string, std::vector<double>> truth = {
        {"ICBM", {0.05, 0.02}},    {"YASSO", {0.6}}, {"CCB", {0.15, 0.08}},
        {"CTOOL", {0.2, 3}},       {"ROTHC", {0.5}}, {"CENTURY", {2, 0.5}},
        {"CNP", {0.15, 0.08, 0.1}}};
    std::vector<engine::FitProblem> problems;
    unsigned seed = 1;
    for (const std::string& model : test::modelCodes()) {
        engine::FitProblem p = test::referenceProblem(model, 20, 15, 40, 5);
        test::setSyntheticSeries(p, truth.at(model), 0.5, seed++);
        problems.push_back(p);
    }
    const engine::FitOptions defaults;
    std::vector<double> seconds;
    for (int k = 0; k < repetitions; ++k) {
        QElapsedTimer clock;
        clock.start();
        for (const engine::FitProblem& p : problems)
            if (!engine::fit(p, defaults).ok())
                qFatal("a default fit of %s failed", p.model.c_str());
        seconds.push_back(double(clock.nsecsElapsed()) / 1e9);
    }
    std::printf("a treatment's seven models with the defaults (polish, %d starts, bootstrap of "
                "%d), one thread: %.3f s, median of %d (goal: under 1 s)\n",
                defaults.starts, defaults.bootstrap, median(seconds), repetitions);
}

/// How many design starts reach the best optimum known (that of 128 starts) of series that no
/// model describes exactly; the default count is the smallest that reaches all of them.
void startsStudy()
{
    std::vector<engine::FitProblem> problems = test::misspecifiedProblems();
    problems.push_back(test::icbmBoundExample());
    engine::FitOptions o;
    o.bootstrap = 0;
    o.starts = 128;
    std::vector<double> best;
    for (const engine::FitProblem& p : problems)
        best.push_back(engine::fit(p, o).summary.finalCost);
    std::printf("starts against the best optimum of 128 starts, %d fits of mis-specified series "
                "(every model on 12 series) and the ICBM bound example:\n",
                int(problems.size()));
    std::printf("%7s %10s %14s %12s\n", "starts", "at best", "largest gap", "ms per fit");
    for (int starts : {0, 2, 4, 8, 16, 32, 64}) {
        o.starts = starts;
        int reached = 0;
        double worst = 0;
        QElapsedTimer clock;
        clock.start();
        for (std::size_t i = 0; i < problems.size(); ++i) {
            const double gap = (engine::fit(problems[i], o).summary.finalCost - best[i]) / best[i];
            reached += gap <= 1e-6;
            worst = std::max(worst, gap);
        }
        std::printf("%7d %5d of %2d %14.2e %12.2f\n", starts, reached, int(problems.size()), worst,
                    double(clock.nsecsElapsed()) / 1e6 / double(problems.size()));
    }
}

/// The coverage of the 95 % intervals in `series` synthetic series per case.
void coverageStudy(int series)
{
    engine::FitOptions o;
    o.starts = 0;
    std::printf("coverage of the 95 %% bootstrap intervals (%d refits), %d series per case, 2 %% "
                "noise (target: each at least 0.89, mean 0.93 to 0.985):\n",
                o.bootstrap, series);
    double sum = 0;
    int count = 0;
    for (const test::CoverageCase& c : test::coverageCases()) {
        const test::CoverageRow row = test::coverage(c, series, o, 11);
        std::printf("  %-6s %-12s", c.model.c_str(), c.proportional ? "proportional" : "constant");
        for (std::size_t k = 0; k < row.names.size(); ++k) {
            std::printf(" %s %.3f", row.names[k].c_str(), row.coverage[k]);
            sum += row.coverage[k];
            ++count;
        }
        std::printf("\n");
    }
    std::printf("  mean coverage %.3f\n", sum / count);
}

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool withR = !args.contains(QStringLiteral("--no-r"));
    const bool batchOnly = args.contains(QStringLiteral("--batch-only"));
    const bool studies = !args.contains(QStringLiteral("--no-studies"));
    int rRepetitions = 3, nativeRepetitions = 200, storedRepetitions = 20;
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QStringLiteral("--r-repetitions"))
            rRepetitions = std::max(1, args.at(i + 1).toInt());
        else if (args.at(i) == QStringLiteral("--repetitions"))
            nativeRepetitions = std::max(1, args.at(i + 1).toInt());
    }

    // The plain fit against the R road and in the batch: nls.lm's controls, the script's start
    // alone, no polish, no resampling. The default fit is timed by sevenModelsWithDefaults().
    const engine::FitOptions options = engine::FitOptions{}.asTheScript();
    std::string invalid;
    if (!options.isValid(&invalid))
        qFatal("%s", invalid.c_str());

    QTemporaryDir dir;
    const QString database = test::makeDatabase(dir.filePath(QStringLiteral("bench.sqlite")));
    TDataModule1 module;
    ExperimentSession::open(module, database);
    {
        TDataModule1::Transaction transaction(module);
        test::insertSyntheticSubstrate(module);
        for (int id = 1; id <= kTreatments; ++id)
            test::insertSyntheticTreatment(module, batchTreatment(id));
        transaction.commit();
    }
    QList<FitTreatment> all;
    for (int id = 1; id <= kTreatments; ++id)
        all.append({id, batchTreatment(id).name});

    QString rHome;
    QString rNote;
    if (!withR) {
        rNote = QStringLiteral("skipped (--no-r)");
    } else {
        rHome = findRHome();
        if (rHome.isEmpty() || !QFileInfo::exists(rHome + QStringLiteral("/bin/Rscript"))) {
            rNote = QStringLiteral("skipped: R was not found");
            rHome.clear();
        }
    }

    std::printf("native against R on one database of %d synthetic treatments (%s)\n", kTreatments,
                qPrintable(QDir::toNativeSeparators(database)));
    std::printf("options: the plain fit, nls.lm's controls (ftol = ptol = %.3g, maxiter %d) from "
                "the script's start alone, without the polish, further starts or bootstrap; the "
                "default fit is timed after the batch\n",
                options.functionTolerance, options.maxIterations);
    std::printf("per model: treatment with that model's series; native fit median of %d, whole "
                "stored native fit median of %d, whole R fit median of %d\n",
                nativeRepetitions, storedRepetitions, rRepetitions);
    std::printf("%-8s %12s %14s %10s %12s %12s %5s %10s\n", "model", "native (us)", "stored (ms)",
                "R (s)", "R / native", "R / stored", "iter", "RSS");

    ProcessRunner runner;
    NativeFitEngine nativeEngine(module, options);
    std::unique_ptr<RFitEngine> rEngine;
    if (!rHome.isEmpty())
        rEngine = std::make_unique<RFitEngine>(module, &runner, rHome);

    std::vector<double> ratios;
    int failures = 0;
    for (std::size_t m = 0; !batchOnly && m < test::syntheticModels().size(); ++m) {
        const QString model = QString::fromStdString(test::syntheticModels()[m]);
        const FitTreatment treatment = all.at(qsizetype(m));

        engine::FitProblem problem;
        QString why;
        if (!NativeProblemReader(module).read(
                treatment.id, model, 999, NativeProblemReader::Bounds::Template, &problem, &why))
            qFatal("%s", qPrintable(why));
        std::vector<double> fitTimes;
        engine::FitResult result;
        for (int k = 0; k < nativeRepetitions; ++k) {
            QElapsedTimer clock;
            clock.start();
            result = engine::fit(problem, options);
            fitTimes.push_back(double(clock.nsecsElapsed()) / 1e9);
        }
        if (!result.ok()) {
            ++failures;
            std::printf("  %s: %s\n", qPrintable(model), result.message.c_str());
        }

        std::vector<double> storedTimes;
        for (int k = 0; k < storedRepetitions; ++k) {
            const RunFigures run = runOnce(module, nativeEngine, {treatment}, {model});
            failures += run.fits - run.completed;
            storedTimes.push_back(run.seconds);
        }

        std::vector<double> rTimes;
        for (int k = 0; rEngine && k < rRepetitions; ++k) {
            const RunFigures run = runOnce(module, *rEngine, {treatment}, {model});
            failures += run.fits - run.completed;
            rTimes.push_back(run.seconds);
        }

        const double native = median(fitTimes), stored = median(storedTimes), r = median(rTimes);
        if (rEngine) {
            ratios.push_back(r / native);
            std::printf("%-8s %12.1f %14.3f %10.2f %12.0f %12.0f %5d %10.5g\n", qPrintable(model),
                        1e6 * native, 1e3 * stored, r, r / native, r / stored,
                        result.summary.iterations, result.summary.finalCost);
        } else {
            std::printf("%-8s %12.1f %14.3f %10s %12s %12s %5d %10.5g\n", qPrintable(model),
                        1e6 * native, 1e3 * stored, "-", "-", "-", result.summary.iterations,
                        result.summary.finalCost);
        }
    }
    if (batchOnly)
        std::printf("per-model figures skipped (--batch-only)\n");
    else if (rEngine)
        std::printf("smallest ratio R / native fit: %.0f (goal: at least 1000)\n",
                    *std::min_element(ratios.begin(), ratios.end()));
    else
        std::printf("R road: %s\n", qPrintable(rNote));

    QStringList models;
    for (const std::string& code : test::syntheticModels())
        models << QString::fromStdString(code);
    const double cpuBefore = cpuSeconds();
    const RunFigures batch = runOnce(module, nativeEngine, all, models);
    const double cpu = cpuSeconds() - cpuBefore;
    failures += batch.fits - batch.completed;
    std::printf("native batch of %d models x %d treatments through the fitting run, every write "
                "included, %d thread(s): %.3f s wall, %.3f s CPU; %d of %d fits completed and "
                "stored (goal: under 2 s)\n",
                int(models.size()), kTreatments, engine::effectiveJobs(0), batch.seconds, cpu,
                batch.completed, batch.fits);
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) > 0)
        std::printf("load average at the end: %.2f (others' work on the same cores stretches the "
                    "wall times)\n",
                    load[0]);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory (ru_maxrss): %.1f MiB\n", double(usage.ru_maxrss) / 1024);

    if (studies) {
        sevenModelsWithDefaults(5);
        startsStudy();
        coverageStudy(150);
    } else {
        std::printf("fit-quality studies skipped (--no-studies)\n");
    }
    return failures == 0 ? 0 : 1;
}
