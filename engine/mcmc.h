// A generic adaptive Metropolis sampler on a box (Haario, Saksman & Tamminen 2001) and the
// convergence diagnostics of Vehtari, Gelman, Simpson, Carpenter & Bürkner (2021).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace tarno::engine {

/// A log density up to a constant at a point of the sampler's full dimension; −∞ where the
/// density is zero (a model failure, say). It is never called outside the box.
using LogDensity = std::function<double(const double* x)>;

/// Controls of adaptiveMetropolis.
struct MetropolisOptions
{
    int chains = 4;     ///< chains, each from its own dispersed start. Default 4.
    int samples = 1000; ///< draws kept per chain after burn-in. Default 1000.
    /// Draws per chain discarded before the kept ones, during which the proposal adapts;
    /// negative takes defaultBurnIn(samples). Default −1.
    int burnIn = -1;
    std::uint64_t seed = 1; ///< the chains' generators derive from it. Default 1.
};

/// The burn-in per chain when none is given: as many draws as are kept, at least 2,000, so that
/// the proposal's covariance is learnt from a long stretch of the chain before it is frozen.
int defaultBurnIn(int samples);

/// The kept draws of adaptiveMetropolis.
struct MetropolisRun
{
    int dimension = 0; ///< coordinates per draw, fixed ones included
    int chains = 0;
    int samples = 0; ///< kept draws per chain
    int burnIn = 0;  ///< discarded draws per chain
    /// Per chain its kept draws, samples × dimension values, draw after draw.
    std::vector<std::vector<double>> draws;
    double acceptance = 0;     ///< share of proposals accepted among the kept draws
    long long evaluations = 0; ///< calls of the log density over all chains
    /// Draw `i` of chain `c`, its `dimension` coordinates.
    const double* draw(int c, int i) const { return draws[c].data() + std::size_t(i) * dimension; }
    /// Coordinate `k` of every chain, one vector per chain.
    std::vector<std::vector<double>> coordinate(int k) const;
};

/// Samples `logDensity` on the box [lower, upper] (infinite bounds allowed) by adaptive
/// Metropolis: Gaussian random-walk proposals N(x, λ·C), rejected outright when they leave the
/// box, whose density is zero there. Each chain starts at a point drawn from N(centre, 4·C₀)
/// inside the box with a finite density (the centre itself after 100 misses), so that the
/// chains start dispersed and R-hat can see a chain that has not forgotten its start. During
/// burn-in C is the chain's own empirical covariance of its draws after the first quarter of
/// burn-in (C₀ until enough draws are in), and λ, starting at 2.38²/d, follows a Robbins–Monro
/// recursion towards an acceptance of 0.44 (d = 1) down to 0.234 (d ≥ 4) (Andrieu & Thoms
/// 2008); after burn-in both are frozen, so that the kept draws are a Markov chain with the
/// target as its stationary law. Coordinates whose range is a single value keep it. `covariance`
/// is C₀ over all coordinates, row-major, or empty for (range/10)² on the diagonal. One
/// generator per chain, derived from options.seed: the same seed gives the same draws.
MetropolisRun adaptiveMetropolis(const LogDensity& logDensity, const std::vector<double>& centre,
                                 const std::vector<double>& covariance,
                                 const std::vector<double>& lower, const std::vector<double>& upper,
                                 const MetropolisOptions& options);

/// Convergence diagnostics of one quantity over several chains of equal length.
struct ChainDiagnostics
{
    double rhat = 0;    ///< rank-normalised split R-hat, the larger of bulk and folded
    double essBulk = 0; ///< ESS of the rank-normalised split chains
    double essTail = 0; ///< the smaller ESS of the indicators of the 5 % and 95 % quantiles
    double ess() const { return essBulk < essTail ? essBulk : essTail; }
};

/// R-hat and ESS as Vehtari et al. (2021) and R's posterior package compute them: every chain
/// split in halves (the middle draw of an odd length left out), draws replaced by the normal
/// scores of their pooled average ranks, Φ⁻¹((r − 3/8)/(S + 1/4)); R-hat from the split chains'
/// between- and within-variances, also on the folded draws |x − median|; ESS by Geyer's initial
/// monotone sequence on the chains' autocorrelations. A quantity that is the same in every draw
/// is known exactly: R-hat 1 and an ESS of every draw. NaN when a draw is not finite or a chain
/// has fewer than four draws.
ChainDiagnostics chainDiagnostics(const std::vector<std::vector<double>>& chains);

/// R-hat of the chains as they are (no split, no ranks): Gelman & Rubin's potential scale
/// reduction √((N−1)/N + B/(N·W)).
double basicRhat(const std::vector<std::vector<double>>& chains);

/// ESS of the chains as they are (no split, no ranks), by Geyer's initial monotone sequence.
double basicEss(const std::vector<std::vector<double>>& chains);

/// R's quantile of type 7 of values sorted ascending; NaN when there are none.
double quantileType7(const std::vector<double>& sorted, double prob);

/// The standard normal quantile Φ⁻¹(p): Acklam's rational approximation refined by one Halley
/// step on erfc, to about 15 digits.
double normalQuantile(double p);

} // namespace tarno::engine
