// Bounded Levenberg–Marquardt as minpack.lm runs it: MINPACK's lmdif with every evaluated point
// projected onto the box, iterations counted through lmdif's print hook, and the standard errors
// of summary.nls.lm; then an active-set phase that carries lmdif's end point to a minimum of the
// box-constrained problem, with the projected gradient that tests it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarno::engine {

struct FitOptions;

/// Residuals at `x` into `residuals`; false when the model gives a value that is not a number.
using ResidualFunction = std::function<bool(const double* x, double* residuals)>;

/// What one lmdif run left behind, as nls.lm returns it.
struct LevMarRun
{
    std::vector<double> x;         ///< final parameters (inside the box)
    std::vector<double> residuals; ///< residuals at `x` (nls.lm's fvec)
    std::vector<double> fjac;      ///< lmdif's fjac: R of the last Jacobian's QR in its upper part
    std::vector<int> ipvt;         ///< lmdif's column permutation, 1-based
    int info = 0;                  ///< nls.lm's info
    int iterations = 0;            ///< nls.lm's niter
    int evaluations = 0;           ///< lmdif's nfev
    int maxfev = 0;                ///< the evaluation limit used
    double initialRss = 0;         ///< RSS at the projected start
    bool modelFailed = false;      ///< the residual function reported a value that is not a number
};

/// Minimises the sum of squares of `m` residuals over the box [lower, upper] from `start`,
/// which may lie outside the box (it is projected at the first evaluation).
LevMarRun levenbergMarquardt(const ResidualFunction& residuals, int m, std::vector<double> start,
                             const std::vector<double>& lower, const std::vector<double>& upper,
                             const FitOptions& options);

/// The gradient of the sum of squares at `x` (central differences, one-sided inward at a bound)
/// and its projection onto the box, scaled to be free of units.
struct ProjectedGradient
{
    std::vector<double> gradient; ///< ∂RSS/∂x_j
    std::vector<bool> held;       ///< on a bound with the gradient pointing out of the box
    /// ‖(g_j·w_j/RSS)‖₂ over the parameters not held: the relative change of the RSS per
    /// relative change of each parameter, w_j = max(|x_j|, 10⁻³·range_j). A KKT point of the
    /// box-constrained problem has 0; finite differences leave about 10⁻⁵.
    double norm = 0;
    bool valid = false; ///< false when the model failed near `x`
};

/// The projected gradient of the sum of squares of `residuals` at `x` inside [lower, upper].
ProjectedGradient projectedGradient(const ResidualFunction& residuals, int m,
                                    const std::vector<double>& x, const std::vector<double>& lower,
                                    const std::vector<double>& upper);

/// What the active-set phase did.
struct PolishSummary
{
    double rssBefore = 0;    ///< lmdif's RSS
    double rssAfter = 0;     ///< the polished RSS
    int rounds = 0;          ///< active-set rounds run
    int evaluations = 0;     ///< model evaluations of the phase (gradients, lmdif runs)
    double gradientNorm = 0; ///< ProjectedGradient::norm at the end
    bool kkt = false;        ///< the end point passed the KKT test (norm ≤ kKktTolerance)
};

/// The projected-gradient norm up to which a point counts as a minimum of the box problem.
inline constexpr double kKktTolerance = 1e-3;

/// Carries lmdif's end point `run` to a minimum of the box-constrained problem. lmdif with
/// projection stops (ptol) when its steps are cut by a bound although the gradient along the
/// free parameters is not zero. Each round holds every parameter that sits on a bound with the
/// gradient pointing out of the box, re-solves the others with lmdif from the current point,
/// and releases a held parameter whose gradient points back in; it ends when a round changes
/// neither the held set nor the RSS. A last lmdif over all parameters from the polished point
/// (it accepts only steps that lower the RSS) gives the QR for the standard errors. The result
/// never has a higher RSS than `run`. With `lastRun` false that run is left out: the result
/// then carries the polished point and its residuals but `run`'s QR, for callers that need no
/// standard errors (a profile's constrained fits).
LevMarRun polishOnBox(const ResidualFunction& residuals, int m, const LevMarRun& run,
                      const std::vector<double>& lower, const std::vector<double>& upper,
                      const FitOptions& options, PolishSummary* summary = nullptr,
                      bool lastRun = true);

/// The standard errors of summary.nls.lm: the Hessian estimate P·RᵀR·Pᵀ from lmdif's last QR,
/// inverted through its Cholesky factor and scaled by RSS/(m − n). Empty where R's chol() fails
/// (the matrix is not positive definite, e.g. a parameter on its upper bound).
std::optional<std::vector<double>> standardErrors(const LevMarRun& run);

/// Σ r² accumulated in long double, as R's sum() does.
double sumOfSquares(const std::vector<double>& r);

} // namespace tarno::engine
