// The posterior of a fit by adaptive Metropolis: the target RSS(θ)^(−n/2) on the parameter box,
// the Laplace approximation at the optimum as the first proposal, PHUM on thinned draws, and
// medians, central 95 % intervals, R-hat and ESS per quantity.
#include "engine/posterior.h"

#include "engine/humus.h"
#include "engine/mcmc.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace tarno::engine {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

/// PHUM takes a short-run simulation per draw: it is computed on at most this many kept draws
/// per chain, evenly spaced.
constexpr int kPhumDrawsPerChain = 1000;
/// Draws kept in Posterior::draws for pictures, over all chains.
constexpr int kPictureDraws = 1000;

// The Laplace approximation's covariance σ̂²(JᵀJ)⁻¹ at the optimum, σ̂² = RSS/(n − d), as the
// sampler's first proposal: row-major over all parameters, zero rows for fixed ones. J is the
// central-difference Jacobian of the simulation, one-sided inward at a bound. Eigenvalues of
// JᵀJ are floored at 1e-12 of the largest, and a standard deviation wider than a quarter of its
// range is shrunk to it with its correlations kept: a parameter the data do not bound would
// otherwise propose far outside the box. Empty when J cannot be formed.
std::vector<double> proposalCovariance(const PreparedProblem& p, const std::vector<double>& x,
                                       double rss)
{
    const int n = p.residualCount(), k = p.parameterCount();
    const std::vector<double>&lower = p.lower(), &upper = p.upper();
    std::vector<int> free;
    for (int j = 0; j < k; ++j)
        if (lower[j] < upper[j])
            free.push_back(j);
    const int d = int(free.size());
    if (d == 0)
        return {};
    Eigen::MatrixXd jac(n, d);
    std::vector<double> up(n), down(n), at = x;
    for (int c = 0; c < d; ++c) {
        const int j = free[c];
        const double h = 1e-6 * std::max(std::fabs(x[j]), 1e-3 * (upper[j] - lower[j]));
        double hi = x[j] + h, lo = x[j] - h;
        if (hi > upper[j]) {
            hi = x[j];
            lo = x[j] - 2 * h;
        } else if (lo < lower[j]) {
            lo = x[j];
            hi = x[j] + 2 * h;
        }
        at[j] = hi;
        const bool okUp = p.predicted(at.data(), up.data());
        at[j] = lo;
        const bool okDown = p.predicted(at.data(), down.data());
        at[j] = x[j];
        if (!okUp || !okDown)
            return {};
        for (int i = 0; i < n; ++i)
            jac(i, c) = (up[i] - down[i]) / (hi - lo);
    }
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(jac.transpose() * jac);
    if (eigen.info() != Eigen::Success)
        return {};
    Eigen::VectorXd values = eigen.eigenvalues();
    const double largest = values.maxCoeff();
    if (!(largest > 0) || !std::isfinite(largest))
        return {};
    values = values.cwiseMax(1e-12 * largest);
    const double s2 = rss / std::max(n - d, 1);
    Eigen::MatrixXd cov = s2 * eigen.eigenvectors() * values.cwiseInverse().asDiagonal() *
                          eigen.eigenvectors().transpose();
    if (!(s2 > 0) || !cov.allFinite())
        return {};
    Eigen::VectorXd shrink(d);
    for (int c = 0; c < d; ++c) {
        const double sd = std::sqrt(cov(c, c)), cap = (upper[free[c]] - lower[free[c]]) / 4;
        shrink[c] = sd > cap ? cap / sd : 1;
    }
    cov = shrink.asDiagonal() * cov * shrink.asDiagonal();
    std::vector<double> out(std::size_t(k) * k, 0.0);
    for (int a = 0; a < d; ++a)
        for (int b = 0; b < d; ++b)
            out[std::size_t(free[a]) * k + free[b]] = cov(a, b);
    return out;
}

// Median, central 95 % interval (R's quantile type 7 over the pooled draws), R-hat and ESS of
// one quantity's chains.
PosteriorEstimate estimate(std::string name, const std::vector<std::vector<double>>& chains)
{
    PosteriorEstimate e;
    e.name = std::move(name);
    std::vector<double> all;
    for (const std::vector<double>& c : chains)
        all.insert(all.end(), c.begin(), c.end());
    std::sort(all.begin(), all.end());
    e.median = quantileType7(all, 0.5);
    e.lower = quantileType7(all, 0.025);
    e.upper = quantileType7(all, 0.975);
    const ChainDiagnostics diagnostics = chainDiagnostics(chains);
    e.rhat = diagnostics.rhat;
    e.ess = diagnostics.ess();
    return e;
}

// The larger, NaN winning: a quantity whose chains cannot be judged makes the whole posterior
// unjudged.
double largerOf(double a, double b)
{
    return std::isnan(a) || std::isnan(b) ? kNaN : std::max(a, b);
}

double smallerOf(double a, double b)
{
    return std::isnan(a) || std::isnan(b) ? kNaN : std::min(a, b);
}

// PHUM at parameters `x`; NaN when its humus falls in the short run or the simulation fails.
double phumAt(const PreparedProblem& p, const std::vector<double>& x)
{
    std::string error;
    const std::optional<Humus> h = shortRunHumus(p, x, &error);
    return h && !h->falls ? h->phumUnrounded : kNaN;
}

} // namespace

Posterior samplePosterior(const PreparedProblem& p, const std::vector<double>& x, bool withPhum,
                          const FitOptions& options)
{
    const int n = p.residualCount(), k = p.parameterCount();
    const std::vector<double>& observed = p.observed();
    // The log target, −(n/2)·ln RSS(θ): with σ integrated out under the Jeffreys prior 1/σ,
    // ∫ σ^(−n−1) exp(−RSS/(2σ²)) dσ ∝ RSS^(−n/2). One residual buffer, no allocation per call.
    std::vector<double> residuals(n);
    const LogDensity logTarget = [&](const double* theta) {
        if (!p.residuals(theta, observed.data(), residuals.data()))
            return -kInf;
        double rss = 0;
        for (double r : residuals)
            rss += r * r;
        if (!std::isfinite(rss))
            return -kInf;
        return -0.5 * n * std::log(std::max(rss, DBL_MIN));
    };
    double rssAtX = 0;
    if (p.residuals(x.data(), observed.data(), residuals.data()))
        for (double r : residuals)
            rssAtX += r * r;

    MetropolisOptions mo;
    mo.chains = options.mcmcChains;
    mo.samples = options.mcmcSamples;
    mo.seed = options.mcmcSeed;
    const MetropolisRun run = adaptiveMetropolis(logTarget, x, proposalCovariance(p, x, rssAtX),
                                                 p.lower(), p.upper(), mo);

    Posterior post;
    post.chains = run.chains;
    post.samples = run.samples;
    post.burnIn = run.burnIn;
    post.acceptance = run.acceptance;
    post.rhat = 1;
    post.ess = kInf;
    for (int j = 0; j < k; ++j) {
        post.parameters.push_back(
            estimate(p.problem().variableParameters[j].name, run.coordinate(j)));
        post.rhat = largerOf(post.rhat, post.parameters.back().rhat);
        post.ess = smallerOf(post.ess, post.parameters.back().ess);
    }

    // PHUM on evenly thinned kept draws: the last of every stride of each chain.
    const int thinned = std::min(run.samples, kPhumDrawsPerChain);
    const auto thinnedIndex = [&](int m) {
        return int((long long)(m + 1) * run.samples / std::max(thinned, 1)) - 1;
    };
    std::vector<std::vector<double>> phum(run.chains, std::vector<double>(thinned, kNaN));
    if (withPhum) {
        std::vector<double> theta(k);
        for (int c = 0; c < run.chains; ++c)
            for (int m = 0; m < thinned; ++m) {
                const double* draw = run.draw(c, thinnedIndex(m));
                theta.assign(draw, draw + k);
                phum[c][m] = phumAt(p, theta);
            }
        // Draws whose humus falls have no PHUM: the summary is over the others, and the
        // diagnostics over each chain's PHUM values cut to the shortest chain's count.
        std::vector<std::vector<double>> present(run.chains);
        std::size_t shortest = std::size_t(thinned);
        for (int c = 0; c < run.chains; ++c) {
            for (double v : phum[c])
                if (!std::isnan(v))
                    present[c].push_back(v);
            shortest = std::min(shortest, present[c].size());
        }
        if (shortest > 0) {
            PosteriorEstimate e = estimate("PHUM", present);
            for (std::vector<double>& c : present)
                c.resize(shortest);
            const ChainDiagnostics diagnostics = chainDiagnostics(present);
            e.rhat = diagnostics.rhat;
            e.ess = diagnostics.ess();
            post.rhat = largerOf(post.rhat, e.rhat);
            post.ess = smallerOf(post.ess, e.ess);
            post.phum = e;
        }
    }

    // Draws for pictures, evenly from each chain's thinned ones.
    const int perChain = std::min(thinned, std::max(1, kPictureDraws / std::max(run.chains, 1)));
    for (int c = 0; c < run.chains; ++c)
        for (int m = 0; m < perChain; ++m) {
            const int at = int((long long)(m + 1) * thinned / perChain) - 1;
            const double* draw = run.draw(c, thinnedIndex(at));
            std::vector<double> row(draw, draw + k);
            row.push_back(phum[c][at]);
            post.draws.push_back(std::move(row));
        }
    return post;
}

} // namespace tarno::engine
