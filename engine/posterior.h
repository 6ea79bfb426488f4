// A posterior of a fit's parameters and PHUM by Markov chain Monte Carlo: adaptive Metropolis on
// the parameter box, several chains, and the convergence diagnostics of Vehtari et al. (2021).
#pragma once

#include "engine/fit.h"
#include "engine/preparedproblem.h"

#include <vector>

namespace tarno::engine {

/// Samples the posterior ∝ RSS(θ)^(−n/2) on the box of `p` (flat prior; Gaussian errors whose σ
/// is integrated out under the Jeffreys prior) in options.mcmcChains chains of
/// options.mcmcSamples draws after burn-in each, started about the optimum `x`, by
/// adaptiveMetropolis() with defaultBurnIn() and the Laplace covariance at `x` as the first
/// proposal; a model failure has density zero. PHUM is summarised too when `withPhum`: it needs
/// a short-run simulation per draw, so it is computed on at most 1,000 evenly thinned kept draws
/// per chain, and a draw whose humus falls has none. Posterior::draws holds up to 1,000 of those
/// thinned draws. Deterministic for a given options.mcmcSeed.
Posterior samplePosterior(const PreparedProblem& p, const std::vector<double>& x, bool withPhum,
                          const FitOptions& options);

} // namespace tarno::engine
