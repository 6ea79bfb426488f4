// The nested start design (faces, then a rotated Halton sequence) and the one selection rule
// among starts' optima.
#include "engine/multistart.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace tarno::engine {

namespace {

// A uniform double in [0, 1) from the generator's raw bits: std's distributions may differ
// between library versions, and a seed must give the same starts everywhere.
double uniform(std::mt19937_64& rng)
{
    return double(rng() >> 11) * 0x1.0p-53;
}

// The radical inverse of `i` in base `b`: the i-th point of van der Corput's sequence.
double radicalInverse(std::uint64_t i, unsigned b)
{
    double inverse = 0, f = 1.0 / b;
    while (i > 0) {
        inverse += f * double(i % b);
        i /= b;
        f /= b;
    }
    return inverse;
}

unsigned prime(std::size_t j)
{
    static const unsigned primes[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53};
    return primes[j % (sizeof primes / sizeof primes[0])];
}

// A share u in [0, 1) of the range, log-uniform where the range is positive and spans more than
// a decade.
double place(double u, double lower, double upper)
{
    if (lower > 0 && upper > 10 * lower)
        return std::min(upper, lower * std::exp(u * std::log(upper / lower)));
    return lower + u * (upper - lower);
}

} // namespace

std::vector<std::vector<double>> startDesign(int k, const std::vector<double>& lower,
                                             const std::vector<double>& upper,
                                             const std::vector<double>& centre, std::uint64_t seed)
{
    const std::size_t n = lower.size();
    std::vector<std::vector<double>> points;
    for (int side = 0; side < 2; ++side)
        for (std::size_t j = 0; j < n && int(points.size()) < k; ++j) {
            if (!(upper[j] > lower[j]))
                continue;
            std::vector<double> x = centre;
            x[j] = side == 0 ? lower[j] : upper[j];
            points.push_back(x);
        }
    std::mt19937_64 rng(seed);
    std::vector<double> shift(n);
    for (double& s : shift)
        s = uniform(rng);
    for (std::uint64_t i = 1; int(points.size()) < k; ++i) {
        std::vector<double> x(n);
        for (std::size_t j = 0; j < n; ++j) {
            const double u = std::fmod(radicalInverse(i, prime(j)) + shift[j], 1.0);
            x[j] = place(u, lower[j], upper[j]);
        }
        points.push_back(x);
    }
    return points;
}

std::size_t bestStart(const std::vector<double>& rss)
{
    std::size_t best = 0;
    for (std::size_t k = 0; k < rss.size(); ++k) {
        if (std::isnan(rss[k]))
            continue;
        if (std::isnan(rss[best]) || rss[k] < rss[best] * (1 - kStartTieMargin))
            best = k;
    }
    return best;
}

} // namespace tarno::engine
