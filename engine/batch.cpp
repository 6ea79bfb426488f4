// The batch runner: workers take the next problem from a shared counter and queue its index
// when done; the calling thread waits on the queue and runs the callback.
#include "engine/batch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tarno::engine {

int effectiveJobs(int jobs)
{
    if (jobs > 0)
        return jobs;
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

std::vector<FitResult> fitBatch(const std::vector<FitProblem>& problems, const FitOptions& options,
                                int jobs, const FitCallback& onFinished)
{
    std::vector<FitResult> results(problems.size());
    const int workers = std::min<int>(effectiveJobs(jobs),
                                      static_cast<int>(std::max<std::size_t>(1, problems.size())));
    if (workers <= 1) {
        for (std::size_t i = 0; i < problems.size(); ++i) {
            results[i] = fit(problems[i], options);
            if (onFinished)
                onFinished(i, results[i]);
        }
        return results;
    }

    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    std::deque<std::size_t> done;
    std::vector<std::thread> pool;
    pool.reserve(workers);
    for (int w = 0; w < workers; ++w) {
        pool.emplace_back([&] {
            for (std::size_t i = next++; i < problems.size(); i = next++) {
                results[i] = fit(problems[i], options);
                {
                    const std::lock_guard lock(mutex);
                    done.push_back(i);
                }
                finished.notify_one();
            }
        });
    }
    for (std::size_t handed = 0; handed < problems.size();) {
        std::deque<std::size_t> batch;
        {
            std::unique_lock lock(mutex);
            finished.wait(lock, [&] { return !done.empty(); });
            batch.swap(done);
        }
        // The callback runs outside the lock, so workers never wait for it.
        for (std::size_t i : batch) {
            if (onFinished)
                onFinished(i, results[i]);
            ++handed;
        }
    }
    for (std::thread& t : pool)
        t.join();
    return results;
}

} // namespace tarno::engine
