// Adaptive Metropolis on a box, and split R-hat and bulk and tail ESS on rank-normalised draws.
#include "engine/mcmc.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numeric>
#include <random>
#include <unsupported/Eigen/FFT>

namespace tarno::engine {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// SplitMix64 (Steele, Lea & Flood 2014): spreads a seed and a chain's number into the seed of
// that chain's generator, so that neighbouring seeds give unrelated streams.
std::uint64_t splitMix(std::uint64_t z)
{
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// One chain's random numbers from raw generator bits: std's distributions may differ between
// library versions, and a seed must give the same draws everywhere.
class ChainRandom
{
public:
    explicit ChainRandom(std::uint64_t seed) : m_engine(seed) {}
    double uniform() { return double(m_engine() >> 11) * 0x1.0p-53; }
    // Marsaglia's polar method.
    double normal()
    {
        if (m_hasSpare) {
            m_hasSpare = false;
            return m_spare;
        }
        double u, v, s;
        do {
            u = 2 * uniform() - 1;
            v = 2 * uniform() - 1;
            s = u * u + v * v;
        } while (s >= 1 || s == 0);
        const double f = std::sqrt(-2 * std::log(s) / s);
        m_spare = v * f;
        m_hasSpare = true;
        return u * f;
    }

private:
    std::mt19937_64 m_engine;
    double m_spare = 0;
    bool m_hasSpare = false;
};

// The share of iterations that make a scale move when some coordinate has a wide range.
constexpr double kScaleMoveShare = 0.25;

// The acceptance rate the proposal scale is steered to: about optimal for a Gaussian target of
// d dimensions (Roberts, Gelman & Gilks 1997; 0.44 for one).
double targetAcceptance(int d)
{
    return std::max(0.234, 0.44 - 0.07 * (d - 1));
}

// The lower Cholesky factor of `c`, with a jitter growing from 1e-10 of the diagonal until it
// succeeds; false when even a jitter of the whole diagonal does not.
bool choleskyFactor(const Eigen::MatrixXd& c, Eigen::MatrixXd& factor)
{
    const Eigen::VectorXd diagonal = c.diagonal().cwiseAbs();
    if (!diagonal.allFinite() || (diagonal.array() <= 0).any())
        return false;
    for (double jitter = 0; jitter <= 1; jitter = jitter == 0 ? 1e-10 : jitter * 100) {
        Eigen::MatrixXd m = c;
        m.diagonal() += jitter * diagonal;
        Eigen::LLT<Eigen::MatrixXd> llt(m);
        if (llt.info() == Eigen::Success && llt.matrixL().toDenseMatrix().allFinite()) {
            factor = llt.matrixL();
            return true;
        }
    }
    return false;
}

// The split chains: each chain's first and second halves, the middle draw of an odd length
// left out, as R's posterior package splits them.
std::vector<std::vector<double>> splitChains(const std::vector<std::vector<double>>& chains)
{
    std::vector<std::vector<double>> split;
    for (const std::vector<double>& c : chains) {
        const std::size_t n = c.size(), half = n / 2;
        split.emplace_back(c.begin(), c.begin() + half);
        split.emplace_back(c.begin() + (n - half), c.end());
    }
    return split;
}

std::vector<double> pooled(const std::vector<std::vector<double>>& chains)
{
    std::vector<double> all;
    for (const std::vector<double>& c : chains)
        all.insert(all.end(), c.begin(), c.end());
    return all;
}

// The normal scores of the pooled average ranks, Φ⁻¹((r − 3/8)/(S + 1/4)) (Blom 1958), in
// the chains' shape.
std::vector<std::vector<double>> rankNormalised(const std::vector<std::vector<double>>& chains)
{
    const std::vector<double> all = pooled(chains);
    const std::size_t s = all.size();
    std::vector<std::size_t> order(s);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return all[a] < all[b]; });
    std::vector<double> z(s);
    for (std::size_t i = 0; i < s;) {
        std::size_t j = i;
        while (j + 1 < s && all[order[j + 1]] == all[order[i]])
            ++j;
        // Ties share the mean of their ranks i + 1 .. j + 1.
        const double rank = 0.5 * double(i + j) + 1;
        const double score = normalQuantile((rank - 0.375) / (double(s) + 0.25));
        for (std::size_t k = i; k <= j; ++k)
            z[order[k]] = score;
        i = j + 1;
    }
    std::vector<std::vector<double>> out;
    std::size_t at = 0;
    for (const std::vector<double>& c : chains) {
        out.emplace_back(z.begin() + at, z.begin() + at + c.size());
        at += c.size();
    }
    return out;
}

double mean(const std::vector<double>& v)
{
    long double s = 0;
    for (double x : v)
        s += x;
    return double(s / v.size());
}

double sampleVariance(const std::vector<double>& v)
{
    const double m = mean(v);
    long double s = 0;
    for (double x : v)
        s += (x - m) * (x - m);
    return double(s / (v.size() - 1));
}

bool constant(const std::vector<std::vector<double>>& chains)
{
    const double first = chains.front().front();
    for (const std::vector<double>& c : chains)
        for (double x : c)
            if (x != first)
                return false;
    return true;
}

bool usable(const std::vector<std::vector<double>>& chains)
{
    if (chains.empty() || chains.front().size() < 4)
        return false;
    for (const std::vector<double>& c : chains) {
        if (c.size() != chains.front().size())
            return false;
        for (double x : c)
            if (!std::isfinite(x))
                return false;
    }
    return true;
}

} // namespace

int defaultBurnIn(int samples)
{
    return std::max(samples, 2000);
}

std::vector<std::vector<double>> MetropolisRun::coordinate(int k) const
{
    std::vector<std::vector<double>> out(chains, std::vector<double>(samples));
    for (int c = 0; c < chains; ++c)
        for (int i = 0; i < samples; ++i)
            out[c][i] = draw(c, i)[k];
    return out;
}

MetropolisRun adaptiveMetropolis(const LogDensity& logDensity, const std::vector<double>& centre,
                                 const std::vector<double>& covariance,
                                 const std::vector<double>& lower, const std::vector<double>& upper,
                                 const MetropolisOptions& options)
{
    const int dim = int(centre.size());
    MetropolisRun run;
    run.dimension = dim;
    run.chains = std::max(1, options.chains);
    run.samples = std::max(0, options.samples);
    run.burnIn = options.burnIn < 0 ? defaultBurnIn(run.samples) : options.burnIn;

    // The coordinates that move; the others keep their single value.
    std::vector<int> free;
    for (int k = 0; k < dim; ++k)
        if (lower[k] < upper[k])
            free.push_back(k);
    const int d = int(free.size());
    std::vector<double> fixedPoint = centre;
    for (int k = 0; k < dim; ++k)
        if (!(lower[k] < upper[k]))
            fixedPoint[k] = lower[k];

    Eigen::MatrixXd c0(d, d);
    for (int i = 0; i < d; ++i)
        for (int j = 0; j < d; ++j) {
            const int a = free[i], b = free[j];
            if (!covariance.empty()) {
                c0(i, j) = covariance[std::size_t(a) * dim + b];
            } else {
                const double w = upper[a] - lower[a];
                c0(i, j) = a == b ? (std::isfinite(w) ? w * w / 100 : 1) : 0;
            }
        }
    Eigen::MatrixXd l0;
    if (d > 0 && !choleskyFactor(c0, l0)) {
        // No usable covariance: a tenth of each range, or of the centre's magnitude.
        l0 = Eigen::MatrixXd::Zero(d, d);
        for (int i = 0; i < d; ++i) {
            const double w = upper[free[i]] - lower[free[i]];
            l0(i, i) = std::isfinite(w) ? w / 10 : std::max(1.0, std::fabs(centre[free[i]])) / 10;
        }
    }

    // Positive ranges over more than a decade also get scale moves, which a random walk in θ
    // cannot replace: it would cross the lowest decades in a single step.
    std::vector<int> wide;
    for (int i = 0; i < d; ++i)
        if (lower[free[i]] > 0 && upper[free[i]] > 10 * lower[free[i]])
            wide.push_back(i);

    const auto inside = [&](const std::vector<double>& x) {
        for (int k : free)
            if (!(x[k] >= lower[k] && x[k] <= upper[k]))
                return false;
        return true;
    };

    run.draws.assign(run.chains, std::vector<double>(std::size_t(run.samples) * dim));
    long long accepted = 0;
    const int total = run.burnIn + run.samples;
    // Haario et al. learn the covariance from the whole history; the first quarter of burn-in,
    // where a dispersed start is still being forgotten, is left out of it here.
    const int window = run.burnIn / 4;
    const int enough = std::max(100, 20 * d);
    const double alphaStar = targetAcceptance(std::max(d, 1));
    for (int c = 0; c < run.chains; ++c) {
        ChainRandom rng(splitMix(options.seed ^ splitMix(std::uint64_t(c) + 1)));
        std::vector<double> x = fixedPoint, y = fixedPoint, z(d);
        double lp = logDensity(x.data());
        ++run.evaluations;
        for (int attempt = 0; attempt < 100 && d > 0; ++attempt) {
            for (int i = 0; i < d; ++i)
                z[i] = rng.normal();
            for (int i = 0; i < d; ++i) {
                double step = 0;
                for (int j = 0; j <= i; ++j)
                    step += l0(i, j) * z[j];
                y[free[i]] = fixedPoint[free[i]] + 2 * step;
            }
            if (!inside(y))
                continue;
            const double ly = logDensity(y.data());
            ++run.evaluations;
            if (ly > -kInf && !std::isnan(ly)) {
                x = y;
                lp = ly;
                break;
            }
        }

        Eigen::MatrixXd factor = l0;
        double logScale = std::log(2.38 * 2.38 / std::max(d, 1));
        std::vector<double> wideStep(wide.size(), 1.0);
        int jointMoves = 0;
        std::vector<int> wideMoves(wide.size(), 0);
        // Welford's running mean and co-moment of the draws in the adaptation window.
        Eigen::VectorXd wMean = Eigen::VectorXd::Zero(d), delta(d);
        Eigen::MatrixXd wM2 = Eigen::MatrixXd::Zero(d, d);
        int wCount = 0;
        double* out = run.draws[c].data();
        for (int it = 0; it < total; ++it) {
            double alpha = 0;
            double ly = -kInf;
            // A scale move on one wide coordinate, or else the joint Gaussian move.
            int scaled = -1;
            if (!wide.empty() && rng.uniform() < kScaleMoveShare)
                scaled = std::min(int(rng.uniform() * double(wide.size())), int(wide.size()) - 1);
            double logHastings = 0;
            if (scaled >= 0) {
                for (int k : free)
                    y[k] = x[k];
                const int k = free[wide[scaled]];
                // θ' = θ·e^(s·z): the proposal density's ratio q(θ|θ')/q(θ'|θ) is θ'/θ.
                logHastings = wideStep[scaled] * rng.normal();
                y[k] = x[k] * std::exp(logHastings);
            } else if (d > 0) {
                for (int i = 0; i < d; ++i)
                    z[i] = rng.normal();
                const double s = std::exp(0.5 * logScale);
                for (int i = 0; i < d; ++i) {
                    double step = 0;
                    for (int j = 0; j <= i; ++j)
                        step += factor(i, j) * z[j];
                    y[free[i]] = x[free[i]] + s * step;
                }
            }
            if (d > 0 && inside(y)) {
                ly = logDensity(y.data());
                ++run.evaluations;
                if (ly > -kInf && !std::isnan(ly)) {
                    const double logRatio = ly - lp + logHastings;
                    alpha = logRatio >= 0 ? 1 : std::exp(logRatio);
                }
            }
            const bool accept = rng.uniform() < alpha;
            if (accept) {
                for (int k : free)
                    x[k] = y[k];
                lp = ly;
            }
            if (it < run.burnIn) {
                if (d == 0)
                    continue;
                if (scaled >= 0)
                    wideStep[scaled] *= std::exp(std::pow(double(++wideMoves[scaled]), -0.6) *
                                                 (alpha - targetAcceptance(1)));
                else
                    logScale += std::pow(double(++jointMoves), -0.6) * (alpha - alphaStar);
                if (it >= window) {
                    ++wCount;
                    for (int i = 0; i < d; ++i)
                        delta[i] = x[free[i]] - wMean[i];
                    wMean += delta / wCount;
                    for (int i = 0; i < d; ++i)
                        for (int j = 0; j < d; ++j)
                            wM2(i, j) += delta[i] * (x[free[j]] - wMean[j]);
                    if (wCount >= enough && wCount % 100 == 0) {
                        Eigen::MatrixXd next;
                        if (choleskyFactor(wM2 / (wCount - 1), next))
                            factor = next;
                    }
                }
            } else {
                accepted += accept;
                std::copy(x.begin(), x.end(), out);
                out += dim;
            }
        }
    }
    const long long kept = (long long)run.chains * run.samples;
    run.acceptance = kept > 0 ? double(accepted) / double(kept) : 0;
    return run;
}

double basicRhat(const std::vector<std::vector<double>>& chains)
{
    const double n = double(chains.front().size());
    std::vector<double> means, variances;
    for (const std::vector<double>& c : chains) {
        means.push_back(mean(c));
        variances.push_back(sampleVariance(c));
    }
    const double between = chains.size() > 1 ? n * sampleVariance(means) : 0;
    const double within = mean(variances);
    return std::sqrt((between / within + n - 1) / n);
}

double basicEss(const std::vector<std::vector<double>>& chains)
{
    // Geyer's initial monotone sequence estimator as R's posterior package computes it. The
    // autocovariances (1/N)·Σ (x_i − x̄)(x_{i+t} − x̄) of every lag come from one FFT of each
    // chain padded to twice its length; lag by lag, a chain that mixes badly would cost N².
    const std::size_t m = chains.size(), n = chains.front().size();
    std::size_t padded = 1;
    while (padded < 2 * n)
        padded *= 2;
    Eigen::FFT<double> fft;
    std::vector<double> centred(padded), acov(n, 0.0), means;
    std::vector<std::complex<double>> spectrum;
    for (const std::vector<double>& c : chains) {
        const double cm = mean(c);
        means.push_back(cm);
        std::fill(centred.begin(), centred.end(), 0.0);
        for (std::size_t i = 0; i < n; ++i)
            centred[i] = c[i] - cm;
        fft.fwd(spectrum, centred);
        for (std::complex<double>& f : spectrum)
            f = std::norm(f);
        std::vector<double> products;
        fft.inv(products, spectrum);
        for (std::size_t t = 0; t < n; ++t)
            acov[t] += products[t] / double(n) / double(m);
    }
    const auto meanAutocovariance = [&](std::size_t lag) { return acov[lag]; };
    const double meanVar = meanAutocovariance(0) * double(n) / double(n - 1);
    double varPlus = meanVar * double(n - 1) / double(n);
    if (m > 1)
        varPlus += sampleVariance(means);
    const auto rhoAt = [&](std::size_t lag) {
        return 1 - (meanVar - meanAutocovariance(lag)) / varPlus;
    };
    std::vector<double> rho(n, 0.0);
    rho[0] = 1;
    double even = 1, odd = rhoAt(1);
    rho[1] = odd;
    std::size_t t = 0;
    while (t + 5 < n && !std::isnan(even + odd) && even + odd > 0) {
        t += 2;
        even = rhoAt(t);
        odd = rhoAt(t + 1);
        if (even + odd >= 0) {
            rho[t] = even;
            rho[t + 1] = odd;
        }
    }
    const std::size_t maxT = t;
    if (even > 0)
        rho[maxT] = even;
    for (t = 2; t + 2 <= maxT; t += 2)
        if (rho[t] + rho[t + 1] > rho[t - 2] + rho[t - 1]) {
            rho[t] = (rho[t - 2] + rho[t - 1]) / 2;
            rho[t + 1] = rho[t];
        }
    const double draws = double(m * n);
    double tau = -1 + rho[maxT];
    for (std::size_t k = 0; k < maxT; ++k)
        tau += 2 * rho[k];
    tau = std::max(tau, 1 / std::log10(draws));
    return draws / tau;
}

ChainDiagnostics chainDiagnostics(const std::vector<std::vector<double>>& chains)
{
    if (!usable(chains))
        return {kNaN, kNaN, kNaN};
    const double draws = double(chains.size() * chains.front().size());
    if (constant(chains))
        return {1, draws, draws};
    const std::vector<std::vector<double>> split = splitChains(chains);
    ChainDiagnostics out;
    const std::vector<std::vector<double>> z = rankNormalised(split);
    std::vector<double> all = pooled(split);
    std::sort(all.begin(), all.end());
    const double median = quantileType7(all, 0.5);
    std::vector<std::vector<double>> folded = split;
    for (std::vector<double>& c : folded)
        for (double& v : c)
            v = std::fabs(v - median);
    out.rhat = std::max(basicRhat(z), basicRhat(rankNormalised(folded)));
    out.essBulk = basicEss(z);
    // The tail: how well the 5 % and 95 % quantiles are known, through the indicators of
    // falling at or below them.
    std::vector<double> every = pooled(chains);
    std::sort(every.begin(), every.end());
    out.essTail = kInf;
    for (double prob : {0.05, 0.95}) {
        const double q = quantileType7(every, prob);
        std::vector<std::vector<double>> indicator = split;
        for (std::vector<double>& c : indicator)
            for (double& v : c)
                v = v <= q ? 1 : 0;
        out.essTail = std::min(out.essTail, constant(indicator) ? draws : basicEss(indicator));
    }
    return out;
}

double quantileType7(const std::vector<double>& v, double prob)
{
    if (v.empty())
        return kNaN;
    const double h = (double(v.size()) - 1) * prob;
    const std::size_t lo = static_cast<std::size_t>(std::floor(h));
    if (lo + 1 >= v.size())
        return v.back();
    return v[lo] + (h - double(lo)) * (v[lo + 1] - v[lo]);
}

double normalQuantile(double p)
{
    if (!(p > 0 && p < 1))
        return p == 0 ? -kInf : p == 1 ? kInf : kNaN;
    static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02,
                               -2.759285104469687e+02, 1.383577518672690e+02,
                               -3.066479806614716e+01, 2.506628277459239e+00};
    static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02,
                               -1.556989798598866e+02, 6.680131188771972e+01,
                               -1.328068155288572e+01};
    static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01,
                               -2.400758277161838e+00, -2.549732539343734e+00,
                               4.374664141464968e+00,  2.938163982698783e+00};
    static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                               3.754408661907416e+00};
    // The lower tail's probability: 1 − p is exact for p ≥ 0.5 (Sterbenz), so the upper tail
    // keeps its digits where Φ(x) − p would cancel.
    const double tail = std::min(p, 1 - p);
    double x;
    if (tail < 0.02425) {
        const double q = std::sqrt(-2 * std::log(tail));
        x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
            ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
    } else {
        const double q = tail - 0.5, r = q * q;
        x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
            (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
    }
    // One Halley step on Φ(x) − tail brings the approximation's 1e-9 to the double's precision.
    const double e = 0.5 * std::erfc(-x / std::sqrt(2.0)) - tail;
    const double u = e * std::sqrt(2 * M_PI) * std::exp(x * x / 2);
    x -= u / (1 + x * u / 2);
    return p > 0.5 ? -x : x;
}

} // namespace tarno::engine
