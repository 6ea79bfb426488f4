// The Jacobian of the simulated series by central differences, and what its JᵀJ says.
#include "engine/identifiability.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>

namespace tarno::engine {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

} // namespace

namespace {

// The central-difference Jacobian of the simulated series at `x` over the parameters whose
// range is more than one value (one-sided inward at a bound); false when the model fails.
bool jacobian(const PreparedProblem& p, const std::vector<double>& x, Eigen::MatrixXd& j)
{
    const int m = p.residualCount();
    std::vector<int> free;
    for (int c = 0; c < p.parameterCount(); ++c)
        if (p.upper()[c] > p.lower()[c])
            free.push_back(c);
    j.resize(m, int(free.size()));
    std::vector<double> plus(m), minus(m), xs = x;
    for (std::size_t f = 0; f < free.size(); ++f) {
        const int c = free[f];
        const double h = std::cbrt(std::numeric_limits<double>::epsilon()) *
                         std::max(std::fabs(x[c]), 1e-3 * (p.upper()[c] - p.lower()[c]));
        const bool up = x[c] + h <= p.upper()[c];
        const bool down = x[c] - h >= p.lower()[c];
        xs[c] = up ? x[c] + h : x[c];
        const bool okPlus = p.predicted(xs.data(), plus.data());
        xs[c] = down ? x[c] - h : x[c];
        const bool okMinus = p.predicted(xs.data(), minus.data());
        xs[c] = x[c];
        if (!okPlus || !okMinus)
            return false;
        const double span = (up ? h : 0) + (down ? h : 0);
        for (int i = 0; i < m; ++i)
            j(i, int(f)) = (plus[i] - minus[i]) / span;
    }
    return true;
}

} // namespace

double scaledConditionNumber(const PreparedProblem& p, const std::vector<double>& x)
{
    Eigen::MatrixXd j;
    if (!jacobian(p, x, j))
        return kInf;
    if (j.cols() == 0)
        return 1;
    const Eigen::MatrixXd jtj = j.transpose() * j;
    const Eigen::VectorXd d = jtj.diagonal().cwiseSqrt();
    if ((d.array() <= 0).any() || !d.allFinite())
        return kInf;
    const Eigen::MatrixXd scaled =
        d.cwiseInverse().asDiagonal() * jtj * d.cwiseInverse().asDiagonal();
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(scaled, Eigen::EigenvaluesOnly);
    const double smallest = eigen.eigenvalues().minCoeff();
    const double largest = eigen.eigenvalues().maxCoeff();
    return smallest > 0 ? largest / smallest : kInf;
}

std::vector<double> leverages(const PreparedProblem& p, const std::vector<double>& x)
{
    std::vector<double> h(p.residualCount(), 0.0);
    Eigen::MatrixXd j;
    if (!jacobian(p, x, j) || j.cols() == 0 || !j.allFinite())
        return h;
    // A pivoted QR copes with a rank-deficient J: Q's first rank columns span its range.
    const Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(j);
    // Rank 0 (no parameter moves the series, as when every observation is on day 0): the hat
    // matrix is 0 and so is every leverage. Eigen would apply Q to a block of no columns,
    // offsetting a null pointer.
    if (qr.rank() == 0)
        return h;
    const Eigen::MatrixXd q = qr.householderQ() * Eigen::MatrixXd::Identity(j.rows(), qr.rank());
    for (int i = 0; i < int(h.size()); ++i)
        h[i] = q.row(i).squaredNorm();
    return h;
}

bool clearlyDifferent(const std::vector<double>& a, const std::vector<double>& b,
                      const std::vector<double>& lower, const std::vector<double>& upper)
{
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double apart = std::fabs(a[i] - b[i]);
        if (apart > 0.01 * std::max(std::fabs(a[i]), std::fabs(b[i])) &&
            apart > 1e-6 * (upper[i] - lower[i]))
            return true;
    }
    return false;
}

} // namespace tarno::engine
