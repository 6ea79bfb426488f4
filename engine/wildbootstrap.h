// The wild bootstrap of a single fit: its refits and the intervals they give.
#pragma once

#include "engine/fit.h"
#include "engine/preparedproblem.h"

#include <vector>

namespace tarno::engine {

/// Fills r.uncertainty from options.bootstrap refits of `p` about its optimum `x` to the fitted
/// curve plus sign-flipped, leverage- and df-corrected residuals; PHUM's interval only where
/// r.phum is set. Logs a line.
void wildBootstrap(FitResult& r, const PreparedProblem& p, const std::vector<double>& x,
                   const FitOptions& options);

} // namespace tarno::engine
