// The pool: workers take the next problem from a shared counter and announce its index when
// done. fitBatch waits on those announcements and runs the callback on the calling thread.
#include "engine/fitpool.h"

#include "engine/cpucount.h"

#include <algorithm>
#include <condition_variable>
#include <deque>

namespace tarno::engine {

// Spreads fits over threads that draw indices from one atomic counter, so problems start in order
// but may finish in another. A worker stores its result under m_mutex, marks it ready and only
// then calls the callback, so take() on an announced index finds a value. fitBatch adds a queue of
// its own: the pool's callback pushes an index, and the calling thread wakes, takes the result and
// runs the caller's callback. With one effective worker it fits on the calling thread and starts
// no pool.
int effectiveJobs(int jobs)
{
    return jobs > 0 ? jobs : usableCpuCount();
}

FitPool::FitPool(std::vector<FitProblem> problems, std::vector<bool> skip,
                 const FitOptions& options, int jobs, ReadyCallback onReady,
                 std::vector<std::vector<JarSeries>> jars)
    : m_problems(std::move(problems)), m_skip(std::move(skip)), m_jars(std::move(jars)),
      m_results(m_problems.size()), m_ready(m_problems.size(), false), m_options(options),
      m_onReady(std::move(onReady))
{
    // Pads short or empty lists so that work() can index both by problem; this has to precede the
    // first thread.
    m_skip.resize(m_problems.size(), false);
    m_jars.resize(m_problems.size());
    // Three problems with 8 jobs get 3 threads; an empty list still gets one, which returns at
    // once.
    const int threads =
        std::max(1, std::min<int>(effectiveJobs(jobs), static_cast<int>(m_problems.size())));
    m_workers.reserve(threads);
    for (int t = 0; t < threads; ++t)
        m_workers.emplace_back([this] { work(); });
}

FitPool::~FitPool()
{
    // Workers look at the flag only after drawing an index, so a running fit is finished before
    // its join returns.
    m_cancel = true;
    for (std::thread& worker : m_workers)
        worker.join();
}

std::optional<ReplicateFit> FitPool::take(std::size_t index)
{
    std::lock_guard lock(m_mutex);
    if (!m_ready[index])
        return std::nullopt;
    return m_results[index];
}

void FitPool::work()
{
    for (;;) {
        const std::size_t i = m_next++;
        if (i >= m_problems.size() || m_cancel)
            return;
        ReplicateFit result;
        if (!m_skip[i]) {
            if (m_jars[i].empty()) {
                result.fit = fit(m_problems[i], m_options);
                result.replicates = 1;
            } else {
                result = fitReplicates(m_problems[i], m_jars[i], m_options);
            }
        }
        {
            std::lock_guard lock(m_mutex);
            m_results[i] = std::move(result);
            m_ready[i] = true;
        }
        // Called after the lock is released, since a callback that calls take() locks the same
        // non-recursive mutex.
        if (m_onReady)
            m_onReady(i);
    }
}

std::vector<FitResult> fitBatch(const std::vector<FitProblem>& problems, const FitOptions& options,
                                int jobs, const FitCallback& onFinished)
{
    std::vector<FitResult> results(problems.size());
    if (std::min<std::size_t>(effectiveJobs(jobs), problems.size()) <= 1) {
        for (std::size_t i = 0; i < problems.size(); ++i) {
            results[i] = fit(problems[i], options);
            if (onFinished)
                onFinished(i, results[i]);
        }
        return results;
    }

    std::mutex mutex;
    std::condition_variable finished;
    std::deque<std::size_t> done;
    // Declared after the mutex, condition and queue, so it is destroyed first and joins its
    // workers while those still exist.
    FitPool pool(problems, {}, options, jobs, [&](std::size_t i) {
        {
            const std::lock_guard lock(mutex);
            done.push_back(i);
        }
        finished.notify_one();
    });
    for (std::size_t handed = 0; handed < problems.size();) {
        std::deque<std::size_t> batch;
        {
            std::unique_lock lock(mutex);
            finished.wait(lock, [&] { return !done.empty(); });
            batch.swap(done);
        }
        // The callback runs outside the lock, so workers never wait for it.
        for (std::size_t i : batch) {
            results[i] = pool.take(i)->fit;
            if (onFinished)
                onFinished(i, results[i]);
            ++handed;
        }
    }
    return results;
}

} // namespace tarno::engine
