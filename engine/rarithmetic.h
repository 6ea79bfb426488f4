// Sums and means computed as R computes them, so that the native road stores the figures the
// fitting script stores to the last digit (roundLikeR is declared with the fit).
#pragma once

#include <vector>

namespace tarno::engine {

/// R's mean(): a long double sum, divided, then corrected by the mean of the deviations.
double meanLikeR(const std::vector<double>& x);

/// R's sum(): accumulated in long double.
double sumLikeR(const std::vector<double>& x);

} // namespace tarno::engine
