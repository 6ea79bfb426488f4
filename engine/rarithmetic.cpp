// Sums, means and rounding as R computes them.
#include "engine/rarithmetic.h"

#include "engine/fit.h"

#include <cfloat>
#include <cmath>

namespace tarno::engine {

double meanLikeR(const std::vector<double>& x)
{
    long double s = 0;
    for (double v : x)
        s += v;
    s /= static_cast<long double>(x.size());
    if (std::isfinite(static_cast<double>(s))) {
        long double t = 0;
        for (double v : x)
            t += v - s;
        s += t / static_cast<long double>(x.size());
    }
    return static_cast<double>(s);
}

double sumLikeR(const std::vector<double>& x)
{
    long double s = 0;
    for (double v : x)
        s += v;
    return static_cast<double>(s);
}

double roundLikeR(double x, int digits)
{
    // R 4's algorithm: of the two neighbours at `digits` decimals, the nearer one, and on a tie
    // the one with an even last digit.
    if (!std::isfinite(x) || x == 0)
        return x;
    double sign = 1;
    if (x < 0) {
        sign = -1;
        x = -x;
    }
    if (digits + static_cast<int>(std::ceil(std::log10(x))) > DBL_DIG)
        return sign * x;
    double pow10 = 1;
    for (int i = 0; i < digits; ++i)
        pow10 *= 10;
    const double x10 = pow10 * x;
    const double i10 = std::floor(x10);
    const double xd = i10 / pow10;
    const double xu = std::ceil(x10) / pow10;
    const double du = xu - x;
    const double dd = x - xd;
    return sign * ((du < dd || (du == dd && std::fmod(i10, 2.) == 1)) ? xu : xd);
}

} // namespace tarno::engine
