// Bounded Levenberg–Marquardt as minpack.lm runs it: MINPACK's lmdif with every evaluated point
// projected onto the box, iterations counted through lmdif's print hook, and the standard errors
// of summary.nls.lm.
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

/// The standard errors of summary.nls.lm: the Hessian estimate P·RᵀR·Pᵀ from lmdif's last QR,
/// inverted through its Cholesky factor and scaled by RSS/(m − n). Empty where R's chol() fails
/// (the matrix is not positive definite, e.g. a parameter on its upper bound).
std::optional<std::vector<double>> standardErrors(const LevMarRun& run);

/// Σ r² accumulated in long double, as R's sum() does.
double sumOfSquares(const std::vector<double>& r);

} // namespace tarno::engine
