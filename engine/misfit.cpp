// The runs test (Swed & Eisenhart's exact distribution), the lag-1 permutation test and the
// lack-of-fit rule.
#include "engine/misfit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

namespace tarno::engine {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

} // namespace

double runsTestPValue(const std::vector<double>& residuals)
{
    std::vector<bool> signs;
    for (double r : residuals)
        if (r != 0 && std::isfinite(r))
            signs.push_back(r > 0);
    const int n1 = int(std::count(signs.begin(), signs.end(), true));
    const int n2 = int(signs.size()) - n1;
    if (n1 == 0 || n2 == 0)
        return 1;
    int runs = 1;
    for (std::size_t i = 1; i < signs.size(); ++i)
        runs += signs[i] != signs[i - 1];
    // P(R = r) given n1 and n2 (Swed & Eisenhart): for r = 2s, 2·C(n1−1, s−1)·C(n2−1, s−1);
    // for r = 2s + 1, C(n1−1, s)·C(n2−1, s−1) + C(n1−1, s−1)·C(n2−1, s); over C(n1 + n2, n1).
    // Binomials in logarithms keep long series finite.
    const auto logChoose = [](int a, int b) {
        if (b < 0 || b > a)
            return -kInf;
        return std::lgamma(a + 1.0) - std::lgamma(b + 1.0) - std::lgamma(a - b + 1.0);
    };
    const double total = logChoose(n1 + n2, n1);
    double p = 0;
    for (int r = 2; r <= runs; ++r) {
        const int s = r / 2;
        double w;
        if (r % 2 == 0)
            w = std::log(2.0) + logChoose(n1 - 1, s - 1) + logChoose(n2 - 1, s - 1);
        else
            w = std::log(std::exp(logChoose(n1 - 1, s) + logChoose(n2 - 1, s - 1)) +
                         std::exp(logChoose(n1 - 1, s - 1) + logChoose(n2 - 1, s)));
        p += std::exp(w - total);
    }
    return std::min(1.0, p);
}

int signRuns(const std::vector<double>& residuals)
{
    int runs = 0;
    int last = 0;
    for (double r : residuals) {
        if (r == 0 || !std::isfinite(r))
            continue;
        const int sign = r > 0 ? 1 : -1;
        runs += sign != last;
        last = sign;
    }
    return runs;
}

namespace {

// Σ(e_i − ē)(e_{i+1} − ē) of centred values in the order `at` gives.
double lagOneSum(const std::vector<double>& centred, const std::vector<int>& at)
{
    double s = 0;
    for (std::size_t i = 1; i < at.size(); ++i)
        s += centred[at[i - 1]] * centred[at[i]];
    return s;
}

std::vector<double> centred(const std::vector<double>& values)
{
    long double mean = 0;
    for (double v : values)
        mean += v;
    mean /= values.empty() ? 1 : values.size();
    std::vector<double> c;
    for (double v : values)
        c.push_back(double(v - mean));
    return c;
}

} // namespace

double lagOneAutocorrelation(const std::vector<double>& residuals)
{
    if (residuals.size() < 3)
        return 0;
    const std::vector<double> c = centred(residuals);
    double squares = 0;
    for (double v : c)
        squares += v * v;
    std::vector<int> order(c.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    return squares > 0 ? lagOneSum(c, order) / squares : 0;
}

double lagOnePermutationPValue(const std::vector<double>& residuals)
{
    const int n = int(residuals.size());
    if (n < 4)
        return 1;
    // The sum of squares is the same in every ordering: the numerator alone orders them.
    const std::vector<double> c = centred(residuals);
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i)
        order[i] = i;
    double scale = 0;
    for (double v : c)
        scale += v * v;
    if (!(scale > 0))
        return 1;
    // Orderings that give the observed sum up to rounding count as reaching it.
    const double observed = lagOneSum(c, order) - 1e-12 * scale;
    long long atLeast = 0, total = 0;
    if (n <= 8) {
        do {
            ++total;
            atLeast += lagOneSum(c, order) >= observed;
        } while (std::next_permutation(order.begin(), order.end()));
        return double(atLeast) / double(total);
    }
    // Fisher–Yates from the generator's raw bits, so that every library gives the same orderings.
    std::mt19937_64 rng(20240917);
    constexpr int draws = 9999;
    for (int d = 0; d < draws; ++d) {
        for (int i = n - 1; i > 0; --i)
            std::swap(order[i], order[rng() % std::uint64_t(i + 1)]);
        atLeast += lagOneSum(c, order) >= observed;
    }
    return double(atLeast + 1) / double(draws + 1);
}

MisfitTest misfitTest(const std::vector<double>& residuals, const std::vector<double>& observed)
{
    MisfitTest t;
    long double mean = 0, spread = 0, rss = 0;
    for (double y : observed)
        mean += y;
    mean /= observed.empty() ? 1 : observed.size();
    for (double y : observed)
        spread += (y - mean) * (y - mean);
    for (double r : residuals)
        rss += static_cast<long double>(r) * r;
    t.rrse = spread > 0 ? std::sqrt(double(rss / spread)) : kInf;

    std::vector<double> tested;
    for (std::size_t i = 1; i < residuals.size(); ++i)
        if (std::isfinite(residuals[i]))
            tested.push_back(residuals[i]);
    t.n = int(tested.size());
    t.runs = signRuns(tested);
    t.runsP = runsTestPValue(tested);
    t.lag1 = lagOneAutocorrelation(tested);
    t.lag1P = lagOnePermutationPValue(tested);
    const int signs =
        int(std::count_if(tested.begin(), tested.end(), [](double r) { return r != 0; }));
    // With five signs or fewer, three runs or fewer is what noise gives about half the time.
    const bool fewRuns = signs >= 6 && t.runs <= 3;
    t.lackOfFit = t.rrse >= 0.5 || (t.rrse >= 0.1 && (t.runsP < 0.05 || t.lag1P < 0.05)) ||
                  (t.rrse >= 0.3 && fewRuns);
    return t;
}

bool lackOfFit(const std::vector<double>& residuals, const std::vector<double>& observed)
{
    return misfitTest(residuals, observed).lackOfFit;
}

} // namespace tarno::engine
