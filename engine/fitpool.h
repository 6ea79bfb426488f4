// Fits of many problems at once on a pool of threads, one per usable processor by default: the one
// place that owns the engine's worker threads, for a caller that waits (fitBatch) and for one that
// takes each result when it is ready (FitPool).
#pragma once

#include "engine/fit.h"
#include "engine/replicates.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tarno::engine {

/// Called for each finished problem with its index in the batch. Always called on the thread
/// that called fitBatch(), in the order the fits finish, so that it may write to a database
/// connection owned by that thread.
using FitCallback = std::function<void(std::size_t index, const FitResult& result)>;

/// The number of worker threads `jobs` stands for: `jobs` itself when positive, otherwise one
/// per processor this process may use (usableCpuCount(): the affinity mask, capped by a SLURM
/// task's allocation).
int effectiveJobs(int jobs);

/// Worker threads that fit a list of problems in their order, each taken by the next free
/// worker; a problem with replicate jars is fitted to the points of every jar (fitReplicates).
/// Every finished fit is announced through `onReady(index)` on the worker's thread; the owner takes
/// the result with take(). Destroying the pool cancels the fits not begun and waits for those in
/// work.
class FitPool
{
public:
    using ReadyCallback = std::function<void(std::size_t index)>;

    /// Starts min(effectiveJobs(jobs), problems) workers. A problem whose `skip` entry is true is
    /// not fitted: its result is an empty fit, ready at once. `jars`, where given and not empty
    /// for a problem, holds that problem's replicate series; otherwise the problem's own
    /// observations are its one series.
    FitPool(std::vector<FitProblem> problems, std::vector<bool> skip, const FitOptions& options,
            int jobs, ReadyCallback onReady, std::vector<std::vector<JarSeries>> jars = {});
    ~FitPool();
    FitPool(const FitPool&) = delete;
    FitPool& operator=(const FitPool&) = delete;

    /// The result of fit `index` once it is ready.
    std::optional<ReplicateFit> take(std::size_t index);
    const FitProblem& problem(std::size_t index) const { return m_problems[index]; }
    std::size_t size() const { return m_problems.size(); }

private:
    void work();

    std::vector<FitProblem> m_problems;
    std::vector<bool> m_skip;
    std::vector<std::vector<JarSeries>> m_jars;
    std::vector<ReplicateFit> m_results;
    std::vector<bool> m_ready;
    FitOptions m_options;
    ReadyCallback m_onReady;
    std::mutex m_mutex;
    std::atomic<std::size_t> m_next{0};
    std::atomic<bool> m_cancel{false};
    std::vector<std::thread> m_workers;
};

/// Fits every problem with `options` on `jobs` threads (0 = one per core, 1 = serial on the
/// calling thread) and returns the results in the problems' order. Each fit depends on its
/// problem and the options only, so the results do not depend on `jobs`.
std::vector<FitResult> fitBatch(const std::vector<FitProblem>& problems,
                                const FitOptions& options = {}, int jobs = 0,
                                const FitCallback& onFinished = {});

} // namespace tarno::engine
