// Native engine benchmark: per model the median wall time of one fit (as the R road fits) to a
// realistic straw series, a batch of 7 models × 100 treatments (fits only, nothing stored) on all
// cores and on one, one treatment's seven models with the default options (polish, further
// starts, profile intervals), the same with a posterior by MCMC, and the process's peak memory.
#include "engine/fitpool.h"
#include "engine/referencedata.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <vector>

using namespace tarno::engine;

namespace {

const char* const kModels[] = {"ICBM", "YASSO", "CCB", "CTOOL", "ROTHC", "CENTURY", "CNP"};

// A cumulative CO2-C series of wheat straw in % of the added carbon, twelve times to day 42.
const double kTimes[] = {0, 1, 2, 3, 5, 7, 10, 14, 21, 28, 35, 42};
const double kValues[] = {0, 9.1, 16.4, 22.3, 27.2, 33.7, 38.9, 42.8, 46.9, 49.4, 51.3, 52.9};

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Treatment t of the batch: its own temperature, texture, soil carbon and a scattered series.
FitProblem treatment(const char* model, int t)
{
    std::mt19937 rng(1000 + t);
    std::uniform_real_distribution<double> u(0, 1);
    const double temp = 10 + 20 * u(rng);
    const double clay = 5 + 30 * u(rng);
    const double silt = 10 + 40 * u(rng);
    const double soc = t % 3 == 0 ? 0 : 0.5 + 4 * u(rng);
    FitProblem p = referenceProblem(model, temp, clay, silt, soc);
    const double scale = 0.7 + 0.6 * u(rng);
    std::normal_distribution<double> noise(0, 0.4);
    for (std::size_t i = 0; i < std::size(kTimes); ++i)
        p.observations.push_back({kTimes[i], kValues[i] * scale + (i ? noise(rng) : 0), false});
    return p;
}

} // namespace

int main(int argc, char* argv[])
{
    // --help says what the bench measures and how to call it, and runs nothing.
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            std::printf("usage: engine_bench [REPETITIONS]\n"
                        "The native engine alone: per model the median wall time of one plain fit "
                        "(REPETITIONS\n"
                        "fits each, default 200), a batch of 7 models x 100 treatments on all "
                        "cores and on one,\n"
                        "one treatment's seven models with the default options and with a "
                        "posterior, and the\n"
                        "process's peak memory.\n");
            return 0;
        }
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const FitOptions script = FitOptions{}.asTheScript();
    std::printf("native engine, one plain fit per model to the straw series at 20 degrees C "
                "(median of %d); plain: FitOptions::asTheScript(), the script's start alone, no "
                "polish, further starts or intervals\n",
                repetitions);
    std::printf("  %-8s %12s %6s %6s %10s\n", "model", "median (ms)", "iter", "evals", "RSS");
    for (const char* model : kModels) {
        FitProblem p = referenceProblem(model, 20, 15, 40, 5);
        for (std::size_t i = 0; i < std::size(kTimes); ++i)
            p.observations.push_back({kTimes[i], kValues[i], false});
        std::vector<double> times;
        FitResult r;
        for (int k = 0; k < repetitions; ++k) {
            const auto start = std::chrono::steady_clock::now();
            r = fit(p, script);
            times.push_back(seconds(std::chrono::steady_clock::now() - start));
        }
        std::printf("  %-8s %12.4f %6d %6d %10.4g%s\n", model, 1e3 * median(times),
                    r.summary.iterations, r.summary.functionEvaluations, r.summary.finalCost,
                    r.ok() ? "" : ("  (" + r.message + ")").c_str());
    }

    std::vector<FitProblem> batch;
    for (int t = 0; t < 100; ++t)
        for (const char* model : kModels)
            batch.push_back(treatment(model, t));
    for (int jobs : {0, 1}) {
        int ok = 0;
        const auto start = std::chrono::steady_clock::now();
        const std::vector<FitResult> results =
            fitBatch(batch, script, jobs, [&](std::size_t, const FitResult& r) { ok += r.ok(); });
        const double wall = seconds(std::chrono::steady_clock::now() - start);
        std::printf("plain batch of 7 models x 100 treatments on %d thread(s), fits alone, "
                    "nothing stored: %.3f s wall (%d of %zu ended Ok)\n",
                    effectiveJobs(jobs), wall, ok, results.size());
    }
    // The default fit: polish, further starts and profile intervals per model.
    std::vector<FitProblem> treatment;
    for (const char* model : kModels) {
        FitProblem p = referenceProblem(model, 20, 15, 40, 5);
        for (std::size_t i = 0; i < std::size(kTimes); ++i)
            p.observations.push_back({kTimes[i], kValues[i], false});
        treatment.push_back(p);
    }
    const FitOptions full;
    for (int jobs : {0, 1}) {
        std::vector<double> walls;
        int better = 0;
        for (int k = 0; k < 5; ++k) {
            const auto start = std::chrono::steady_clock::now();
            const std::vector<FitResult> results = fitBatch(treatment, full, jobs);
            walls.push_back(seconds(std::chrono::steady_clock::now() - start));
            better = 0;
            for (const FitResult& r : results)
                better += r.ok() && r.flags.betterOptimumFound;
        }
        std::printf("one treatment's 7 models with the defaults (polish %s, %d further starts, "
                    "%s intervals) on %d thread(s): %.3f s wall (median of 5; %d better optima "
                    "found)\n",
                    full.polish ? "on" : "off", full.starts,
                    full.intervals == IntervalMethod::Profile ? "profile" : "bootstrap",
                    effectiveJobs(jobs), median(walls), better);
    }
    // The posterior by MCMC on top of the defaults, one core: the goal is 5 s for the seven.
    FitOptions withPosterior = full;
    withPosterior.mcmcSamples = 20000;
    {
        const auto start = std::chrono::steady_clock::now();
        const std::clock_t cpuStart = std::clock();
        const std::vector<FitResult> results = fitBatch(treatment, withPosterior, 1);
        const double cpu = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        const double wall = seconds(std::chrono::steady_clock::now() - start);
        // CPU time beside wall time: on a shared machine the wall clock also counts the others.
        std::printf("one treatment's 7 models with the defaults and a posterior of %d chains x %d "
                    "draws (burn-in as long, PHUM on 1,000 draws per chain) on 1 thread: %.3f s "
                    "wall, %.3f s CPU (goal <= 5 s)\n",
                    withPosterior.mcmcChains, withPosterior.mcmcSamples, wall, cpu);
        std::printf("  %-8s %8s %8s %9s  %s\n", "model", "R-hat", "ESS", "accepted",
                    "PHUM median [95 % interval]");
        for (std::size_t m = 0; m < results.size(); ++m) {
            const FitResult& r = results[m];
            if (!r.posterior) {
                std::printf("  %-8s no posterior (%s)\n", kModels[m], r.message.c_str());
                continue;
            }
            const Posterior& post = *r.posterior;
            std::string phum = "none";
            if (post.phum) {
                char text[80];
                std::snprintf(text, sizeof text, "%.4f [%.4f, %.4f]", post.phum->median,
                              post.phum->lower, post.phum->upper);
                phum = text;
            }
            std::printf("  %-8s %8.4f %8.0f %9.3f  %s%s\n", kModels[m], post.rhat, post.ess,
                        post.acceptance, phum.c_str(),
                        post.notConverged() ? "  (not converged)" : "");
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory (ru_maxrss): %.1f MiB\n", double(usage.ru_maxrss) / 1024);
    return 0;
}
