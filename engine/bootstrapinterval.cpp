// Student's t quantile for the expanded level, and R's type 7 quantiles.
#include "engine/bootstrapinterval.h"

#include <algorithm>
#include <cmath>

namespace tarno::engine {

namespace {

/// R's quantile of type 7 of values sorted ascending.
double quantileOfSorted(const std::vector<double>& v, double prob)
{
    const double h = (double(v.size()) - 1) * prob;
    const std::size_t lo = static_cast<std::size_t>(std::floor(h));
    if (lo + 1 >= v.size())
        return v.back();
    return v[lo] + (h - double(lo)) * (v[lo + 1] - v[lo]);
}

} // namespace

double expandedLevel(int df)
{
    if (df < 2)
        return 0.0005;
    // Student's t quantile by its Cornish–Fisher expansion in 1/ν around z = 1.959964; below
    // ν = 4 the series is too short, and the exact values are taken instead.
    const double exact[] = {0, 0, 4.302653, 3.182446};
    double t;
    if (df < 4) {
        t = exact[df];
    } else {
        const double z = 1.959963984540054, v = df;
        const double z3 = z * z * z, z5 = z3 * z * z, z7 = z5 * z * z, z9 = z7 * z * z;
        t = z + (z3 + z) / (4 * v) + (5 * z5 + 16 * z3 + 3 * z) / (96 * v * v) +
            (3 * z7 + 19 * z5 + 17 * z3 - 15 * z) / (384 * v * v * v) +
            (79 * z9 + 776 * z7 + 1482 * z5 - 1920 * z3 - 945 * z) / (92160 * v * v * v * v);
    }
    return 0.5 * std::erfc(t / std::sqrt(2.0));
}

std::optional<BootstrapInterval> bootstrapInterval(std::vector<double> values, double level)
{
    if (values.size() < 2)
        return std::nullopt;
    std::sort(values.begin(), values.end());
    const auto q = [&](double prob) { return quantileOfSorted(values, prob); };
    return BootstrapInterval{q(level), q(1 - level), q(0.025), q(0.975), level, int(values.size())};
}

} // namespace tarno::engine
