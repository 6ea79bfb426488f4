// minpack.lm's bounded lmdif driver over cminpack, the active-set phase after it, and
// summary.nls.lm's standard errors.
#include "engine/levmar.h"

#include "engine/fit.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cminpack.h>
#include <limits>

namespace tarno::engine {

namespace {

// minpack.lm resets a larger maxiter to this.
constexpr int kMaxIterationsCap = 1024;

struct Context
{
    const ResidualFunction* residuals = nullptr;
    const double* lower = nullptr;
    const double* upper = nullptr;
    int maxIterations = 0;
    int iterations = 0;
    bool first = true;
    double initialRss = 0;
    bool failed = false;
};

int evaluate(void* p, int m, int n, const double* x, double* fvec, int iflag)
{
    Context& c = *static_cast<Context*>(p);
    // minpack.lm projects every point onto the box in lmdif's own array, not in a copy: lmdif
    // then carries on from the projected point, and a forward difference that leaves the box
    // at an upper bound gives a zero Jacobian column. The arrays behind `x` are lmdif's x and
    // wa2, both ours and writable; cminpack only declares them const.
    double* par = const_cast<double*>(x);
    for (int i = 0; i < n; ++i) {
        if (par[i] < c.lower[i])
            par[i] = c.lower[i];
        if (par[i] > c.upper[i])
            par[i] = c.upper[i];
    }
    if (iflag == 0) {
        // lmdif calls with iflag 0 once per iteration when asked to print (nprint = 1), and once
        // more at the end; minpack.lm counts iterations there.
        ++c.iterations;
    } else {
        if (!(*c.residuals)(par, fvec)) {
            c.failed = true;
            return -1;
        }
        if (c.first) {
            c.first = false;
            c.initialRss = sumOfSquares(std::vector<double>(fvec, fvec + m));
        }
    }
    return c.iterations == c.maxIterations ? -1 : 0;
}

} // namespace

double sumOfSquares(const std::vector<double>& r)
{
    long double s = 0;
    for (double v : r)
        s += static_cast<long double>(v * v);
    return static_cast<double>(s);
}

LevMarRun levenbergMarquardt(const ResidualFunction& residuals, int m, std::vector<double> start,
                             const std::vector<double>& lower, const std::vector<double>& upper,
                             const FitOptions& options)
{
    const int n = static_cast<int>(start.size());
    Context context;
    context.residuals = &residuals;
    context.lower = lower.data();
    context.upper = upper.data();
    context.maxIterations = std::min(options.maxIterations, kMaxIterationsCap);

    LevMarRun run;
    run.maxfev =
        options.maxFunctionEvaluations > 0 ? options.maxFunctionEvaluations : 100 * (n + 1);
    run.residuals.assign(m, 0);
    run.fjac.assign(static_cast<std::size_t>(m) * n, 0);
    run.ipvt.assign(n, 0);
    std::vector<double> diag(n), qtf(n), wa1(n), wa2(n), wa3(n), wa4(m);
    int nfev = 0;
    // mode 1: MINPACK scales the variables itself, as nls.lm does with an empty `diag`.
    const int info = lmdif(evaluate, &context, m, n, start.data(), run.residuals.data(),
                           options.functionTolerance, options.parameterTolerance,
                           options.gradientTolerance, run.maxfev, options.epsfcn, diag.data(), 1,
                           options.stepBoundFactor, 1, &nfev, run.fjac.data(), m, run.ipvt.data(),
                           qtf.data(), wa1.data(), wa2.data(), wa3.data(), wa4.data());
    run.x = std::move(start);
    run.info = info;
    run.iterations = context.iterations - 1;
    run.evaluations = nfev;
    run.initialRss = context.initialRss;
    run.modelFailed = context.failed;
    return run;
}

namespace {

// A parameter counts as on its bound within this share of its range: lmdif's projection puts it
// exactly there, a re-solve may leave it a rounding error away.
constexpr double kOnBound = 1e-10;

bool atLower(double x, double lower, double upper)
{
    return x <= lower + kOnBound * (upper - lower);
}

bool atUpper(double x, double lower, double upper)
{
    return x >= upper - kOnBound * (upper - lower);
}

} // namespace

ProjectedGradient projectedGradient(const ResidualFunction& residuals, int m,
                                    const std::vector<double>& x, const std::vector<double>& lower,
                                    const std::vector<double>& upper)
{
    const std::size_t n = x.size();
    ProjectedGradient g;
    g.gradient.assign(n, 0);
    g.held.assign(n, false);
    std::vector<double> r(m), plus(m), minus(m), xs = x;
    if (!residuals(x.data(), r.data()))
        return g;
    const double rss = sumOfSquares(r);
    double norm = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const double range = upper[j] - lower[j];
        if (!(range > 0)) {
            g.held[j] = true;
            continue;
        }
        const double w = std::max(std::fabs(x[j]), 1e-3 * range);
        // The cube root of ε balances truncation and rounding in a central difference.
        const double h =
            std::min(std::cbrt(std::numeric_limits<double>::epsilon()) * w, 0.25 * range);
        const bool up = x[j] + h <= upper[j];
        const bool down = x[j] - h >= lower[j];
        xs[j] = up ? x[j] + h : x[j];
        const bool okPlus = up ? residuals(xs.data(), plus.data()) : (plus = r, true);
        xs[j] = down ? x[j] - h : x[j];
        const bool okMinus = down ? residuals(xs.data(), minus.data()) : (minus = r, true);
        xs[j] = x[j];
        if (!okPlus || !okMinus)
            return g;
        const double span = (up ? h : 0) + (down ? h : 0);
        long double d = 0;
        for (int i = 0; i < m; ++i)
            d += 2.0L * r[i] * (plus[i] - minus[i]) / span;
        g.gradient[j] = double(d);
        // Descent goes along −g: out of the box below the lower bound when g > 0.
        g.held[j] = (atLower(x[j], lower[j], upper[j]) && g.gradient[j] > 0) ||
                    (atUpper(x[j], lower[j], upper[j]) && g.gradient[j] < 0);
        if (!g.held[j]) {
            const double s = rss > 0 ? g.gradient[j] * w / rss : 0;
            norm += s * s;
        }
    }
    g.norm = std::sqrt(norm);
    g.valid = std::isfinite(g.norm);
    return g;
}

LevMarRun polishOnBox(const ResidualFunction& residuals, int m, const LevMarRun& run,
                      const std::vector<double>& lower, const std::vector<double>& upper,
                      const FitOptions& options, PolishSummary* summary, bool lastRun)
{
    const std::size_t n = run.x.size();
    PolishSummary s;
    s.rssBefore = sumOfSquares(run.residuals);
    std::vector<double> x = run.x;
    double rss = s.rssBefore;
    int evaluations = 0;
    std::vector<bool> previous;
    ProjectedGradient g;
    std::vector<double> gradientAt;
    const auto gradient = [&](const std::vector<double>& at) {
        g = projectedGradient(residuals, m, at, lower, upper);
        gradientAt = at;
        evaluations += 1 + 2 * int(n);
    };
    // Every round either lowers the RSS or changes the held set; the cap guards against a
    // cycle between sets that finite differences could cause.
    const int maxRounds = 4 + 2 * int(n);
    while (s.rounds < maxRounds) {
        gradient(x);
        // A point this close to stationary along the free parameters needs no re-solve: lmdif
        // converged there, or a previous round did.
        if (!g.valid || g.norm <= kKktTolerance / 10)
            break;
        std::vector<int> freeIndex;
        for (std::size_t j = 0; j < n; ++j)
            if (!g.held[j])
                freeIndex.push_back(int(j));
        if (freeIndex.empty())
            break;
        ++s.rounds;
        // The free parameters alone, the held ones fixed on their bounds.
        std::vector<double> full = x;
        const ResidualFunction sub = [&](const double* xf, double* out) {
            for (std::size_t k = 0; k < freeIndex.size(); ++k)
                full[freeIndex[k]] = xf[k];
            return residuals(full.data(), out);
        };
        std::vector<double> start, lo, hi;
        for (int j : freeIndex) {
            // A free parameter on its upper bound (its gradient points inwards) starts a hair
            // inside: lmdif's forward difference would leave the box there, be projected back,
            // and give a zero Jacobian column that keeps it on the bound for good.
            const double inside = 1e-6 * std::max(std::fabs(x[j]), upper[j] - lower[j]);
            start.push_back(atUpper(x[j], lower[j], upper[j]) ? std::max(lower[j], x[j] - inside)
                                                              : x[j]);
            lo.push_back(lower[j]);
            hi.push_back(upper[j]);
        }
        const LevMarRun r = levenbergMarquardt(sub, m, start, lo, hi, options);
        evaluations += r.evaluations;
        const double rssNew = r.modelFailed ? rss : sumOfSquares(r.residuals);
        const bool lowered = rssNew < rss * (1 - 1e-12);
        if (lowered) {
            for (std::size_t k = 0; k < freeIndex.size(); ++k)
                x[freeIndex[k]] = r.x[k];
            rss = rssNew;
        } else if (g.held == previous) {
            break;
        }
        previous = g.held;
    }

    // The last run over all parameters gives lmdif's QR at the polished point; it can only
    // lower the RSS further, since lmdif accepts no step that raises it.
    LevMarRun last = run;
    if (x != run.x && !lastRun) {
        last.x = x;
        last.modelFailed = !residuals(x.data(), last.residuals.data());
        ++evaluations;
    } else if (x != run.x) {
        last = levenbergMarquardt(residuals, m, x, lower, upper, options);
        evaluations += last.evaluations;
        if (last.modelFailed || sumOfSquares(last.residuals) > rss) {
            // A failed model near the point must not undo the phase; the QR stays lmdif's.
            last = run;
            last.x = x;
            residuals(x.data(), last.residuals.data());
        }
        last.initialRss = run.initialRss;
    }
    // Only the summary reads the gradient at the end.
    if (gradientAt != last.x && (lastRun || summary))
        gradient(last.x);
    s.rssAfter = sumOfSquares(last.residuals);
    s.gradientNorm = g.valid ? g.norm : std::numeric_limits<double>::infinity();
    s.kkt = s.gradientNorm <= kKktTolerance;
    s.evaluations = evaluations;
    if (summary)
        *summary = s;
    return last;
}

std::optional<std::vector<double>> standardErrors(const LevMarRun& run)
{
    const int n = static_cast<int>(run.x.size());
    const int m = static_cast<int>(run.residuals.size());
    if (n == 0)
        return std::nullopt;
    // Stopped before its first QR (maxiter reached at once, or the model failed at the
    // start), lmdif leaves ipvt unset: there is no R to read, and no permutation to undo.
    std::vector<bool> seen(n, false);
    for (const int k : run.ipvt) {
        if (k < 1 || k > n || seen[k - 1])
            return std::nullopt;
        seen[k - 1] = true;
    }
    // R of the QR of the last Jacobian sits in the upper triangle of fjac; the permutation puts
    // RᵀR back into the parameters' order: hess(p_a, p_b) = (RᵀR)(a, b).
    Eigen::MatrixXd r = Eigen::MatrixXd::Zero(n, n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i <= j; ++i)
            r(i, j) = run.fjac[static_cast<std::size_t>(j) * m + i];
    const Eigen::MatrixXd r2 = r.transpose() * r;
    Eigen::MatrixXd hess(n, n);
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b)
            hess(run.ipvt[a] - 1, run.ipvt[b] - 1) = r2(a, b);
    if (!hess.allFinite())
        return std::nullopt;
    // R's chol() refuses a matrix that is not positive definite, as LLT does on a pivot ≤ 0.
    const Eigen::LLT<Eigen::MatrixXd> llt(hess);
    if (llt.info() != Eigen::Success)
        return std::nullopt;
    const Eigen::MatrixXd inverse = llt.solve(Eigen::MatrixXd::Identity(n, n));
    const double residualVariance = sumOfSquares(run.residuals) / (m - n);
    std::vector<double> se(n);
    for (int i = 0; i < n; ++i) {
        se[i] = std::sqrt(inverse(i, i) * residualVariance);
        if (!std::isfinite(se[i]))
            return std::nullopt;
    }
    return se;
}

} // namespace tarno::engine
