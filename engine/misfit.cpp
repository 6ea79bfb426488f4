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

namespace {

// The orderings of `c` whose lag-1 sum reaches `observed`, counted once for each ordering and its
// reverse, which give the same sum: the first value is chosen below the last, and the middle
// values are ordered depth first with the sum carried down, so that an ordering costs one product
// where a sum from scratch costs n. The products are added in the order lagOneSum() adds them.
// Counting stops once `enough` pairs have been counted.
class HalfOrderings
{
public:
    HalfOrderings(const std::vector<double>& c, double observed, long long enough)
        : c_(c), observed_(observed), enough_(enough)
    {}

    long long count()
    {
        const int n = int(c_.size());
        for (int first = 0; first < n && counted_ < enough_; ++first)
            for (int last = first + 1; last < n && counted_ < enough_; ++last) {
                middle_.clear();
                for (int i = 0; i < n; ++i)
                    if (i != first && i != last)
                        middle_.push_back(i);
                last_ = last;
                descend(0, first, 0);
            }
        return counted_;
    }

private:
    void descend(std::size_t k, int previous, double sum)
    {
        if (k == middle_.size()) {
            counted_ += sum + c_[previous] * c_[last_] >= observed_;
            return;
        }
        for (std::size_t i = k; i < middle_.size() && counted_ < enough_; ++i) {
            std::swap(middle_[k], middle_[i]);
            descend(k + 1, middle_[k], sum + c_[previous] * c_[middle_[k]]);
            std::swap(middle_[k], middle_[i]);
        }
    }

    const std::vector<double>& c_;
    const double observed_;
    const long long enough_;
    std::vector<int> middle_;
    int last_ = 0;
    long long counted_ = 0;
};

// The permutation p-value of the lag-1 sum, or, with `alpha` > 0, any value of at least `alpha`
// once the count shows that p cannot fall below it: the answer to "p < alpha" is the full count's.
double lagOnePermutationP(const std::vector<double>& residuals, double alpha)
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
    constexpr long long everything = std::numeric_limits<long long>::max();
    if (n <= 8) {
        long long total = 1;
        for (int k = 2; k <= n; ++k)
            total *= k;
        // p = 2·pairs/n! reaches alpha once pairs reaches alpha·n!/2.
        const long long enough =
            alpha > 0 ? std::max(1LL, (long long)(std::ceil(alpha * double(total) / 2))) : everything;
        return double(2 * HalfOrderings(c, observed, enough).count()) / double(total);
    }
    // Fisher–Yates from the generator's raw bits, so that every library gives the same orderings.
    std::mt19937_64 rng(20240917);
    constexpr int draws = 9999;
    // p = (atLeast + 1)/(draws + 1) reaches alpha once atLeast + 1 reaches alpha·(draws + 1).
    const long long enough = alpha > 0 ? (long long)(std::ceil(alpha * (draws + 1))) - 1 : everything;
    long long atLeast = 0;
    for (int d = 0; d < draws && atLeast < enough; ++d) {
        for (int i = n - 1; i > 0; --i)
            std::swap(order[i], order[rng() % std::uint64_t(i + 1)]);
        atLeast += lagOneSum(c, order) >= observed;
    }
    return double(atLeast + 1) / double(draws + 1);
}

} // namespace

double lagOnePermutationPValue(const std::vector<double>& residuals)
{
    return lagOnePermutationP(residuals, 0);
}

bool lagOnePermutationBelow(const std::vector<double>& residuals, double alpha)
{
    return lagOnePermutationP(residuals, alpha) < alpha;
}

MisfitTest misfitTest(const std::vector<double>& residuals, const std::vector<double>& observed,
                      MisfitDetail detail)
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
    const int signs =
        int(std::count_if(tested.begin(), tested.end(), [](double r) { return r != 0; }));
    // With five signs or fewer, three runs or fewer is what noise gives about half the time.
    const bool fewRuns = signs >= 6 && t.runs <= 3;
    const bool sizeAlone = t.rrse >= 0.5 || (t.rrse >= 0.3 && fewRuns);
    const bool orderMatters = t.rrse >= 0.1 && !sizeAlone;
    if (detail == MisfitDetail::Full) {
        t.lag1P = lagOnePermutationPValue(tested);
        t.lackOfFit = sizeAlone || (orderMatters && (t.runsP < 0.05 || t.lag1P < 0.05));
    } else {
        // The permutation test, by far the costliest part, only where its answer decides.
        t.lag1P = std::numeric_limits<double>::quiet_NaN();
        t.lackOfFit = sizeAlone || (orderMatters && (t.runsP < 0.05 ||
                                                     lagOnePermutationBelow(tested, 0.05)));
    }
    return t;
}

bool lackOfFit(const std::vector<double>& residuals, const std::vector<double>& observed)
{
    return misfitTest(residuals, observed, MisfitDetail::Flag).lackOfFit;
}

} // namespace tarno::engine
