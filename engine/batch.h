// Fits of many problems at once on a pool of threads, one per core by default, with the results
// handed back on the calling thread as each fit finishes.
#pragma once

#include "engine/fit.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace tarno::engine {

/// Called for each finished problem with its index in the batch. Always called on the thread
/// that called fitBatch(), in the order the fits finish, so that it may write to a database
/// connection owned by that thread.
using FitCallback = std::function<void(std::size_t index, const FitResult& result)>;

/// The number of worker threads `jobs` stands for: `jobs` itself when positive, otherwise one
/// per core (std::thread::hardware_concurrency, at least 1).
int effectiveJobs(int jobs);

/// Fits every problem with `options` on `jobs` threads (0 = one per core, 1 = serial on the
/// calling thread) and returns the results in the problems' order. Each fit depends on its
/// problem and the options only, so the results do not depend on `jobs`.
std::vector<FitResult> fitBatch(const std::vector<FitProblem>& problems,
                                const FitOptions& options = {}, int jobs = 0,
                                const FitCallback& onFinished = {});

} // namespace tarno::engine
