// A posterior of a fit's parameters and PHUM by Markov chain Monte Carlo: adaptive Metropolis on
// the parameter box, several chains, and the convergence diagnostics of Vehtari et al. (2021).
#pragma once

#include "engine/fit.h"
#include "engine/preparedproblem.h"

#include <vector>

namespace tarno::engine {

/// Samples the posterior ∝ RSS(θ)^(−n/2) on the box of `p` (flat prior; Gaussian errors whose σ
/// is integrated out under the Jeffreys prior) in options.mcmcChains chains of
/// options.mcmcSamples draws after burn-in each, started about the optimum `x`. PHUM is
/// summarised too when `withPhum`. Deterministic for a given options.mcmcSeed.
Posterior samplePosterior(const PreparedProblem& p, const std::vector<double>& x, bool withPhum,
                          const FitOptions& options);

} // namespace tarno::engine
