// minpack.lm's bounded lmdif driver over cminpack, and summary.nls.lm's standard errors.
#include "engine/levmar.h"

#include "engine/fit.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cminpack.h>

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
