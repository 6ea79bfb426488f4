// The start design, conditioning, quantiles, the runs test, the PHUM short run and the retained
// carbon.
#include "engine/quality.h"

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <span>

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

constexpr double kInf = std::numeric_limits<double>::infinity();

// A uniform double in [0, 1) from the generator's raw bits: std's distributions may differ
// between library versions, and a seed must give the same starts everywhere.
double uniform(std::mt19937_64& rng)
{
    return double(rng() >> 11) * 0x1.0p-53;
}

// R's rowSums() over some of the pools, accumulated in long double.
double rowSum(const State& y, const std::vector<int>& pools)
{
    long double s = 0;
    for (int p : pools)
        s += y[p];
    return static_cast<double>(s);
}

} // namespace

namespace {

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

namespace {

// The short run: 51 points 0.000001 day apart from the start.
constexpr int kShortRunPoints = 51;

const std::array<double, kShortRunPoints>& shortRunTimes()
{
    static const std::array<double, kShortRunPoints> times = [] {
        std::array<double, kShortRunPoints> t{};
        for (int i = 0; i < kShortRunPoints; ++i)
            t[i] = i * 0.000001;
        return t;
    }();
    return times;
}

// The humification coefficient from the short run's states at `times`.
Humus humusOf(const FitProblem& problem, std::span<const double> times,
              std::span<const State> states)
{
    std::vector<int> allPools = {1, 2, 3, 4, 5};
    std::vector<int> fomPools;
    for (int i = 0; i < 5; ++i)
        if (problem.poolFlags[i] == 0)
            fomPools.push_back(i + 1);
    const std::size_t n = states.size();
    std::array<double, kShortRunPoints> cc{}, fom{}, hum{}, peta{};
    for (std::size_t i = 0; i < n; ++i) {
        const State& y = states[i];
        cc[i] = y[0] + rowSum(y, allPools);
        fom[i] = rowSum(y, fomPools);
        hum[i] = cc[i] - y[0] - fom[i];
    }
    Humus h;
    if (hum[0] == cc[0]) {
        // No fresh organic matter at the start: the substrate is humus already.
        std::fill(peta.begin(), peta.begin() + n, 1.0);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const double dhum = i == 0 ? 0 : hum[i] - hum[i - 1];
            const double dfom = i == 0 ? 0 : -(fom[i] - fom[i - 1]);
            h.falls |= dhum < 0;
            peta[i] = dhum / dfom;
        }
        if (h.falls)
            return h;
    }
    // max(peta, na.rm = TRUE): NaN left out, −∞ when nothing is left.
    double vphum = -kInf;
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isnan(peta[i]))
            vphum = std::max(vphum, peta[i]);
    const double fphum = hum[0] / problem.cFom;
    h.phumUnrounded = fphum + (1 - fphum) * vphum;
    h.phum = roundLikeR(h.phumUnrounded, 3);
    // max(hum / 100) and the first time of the largest hum, as R's max and which.max.
    double mhum = -kInf;
    std::size_t at = 0;
    bool anyNaN = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(hum[i])) {
            anyNaN = true;
            continue;
        }
        if (std::isnan(hum[at]) || hum[i] > hum[at])
            at = i;
        mhum = std::max(mhum, hum[i] / 100);
    }
    h.mhum = anyNaN ? std::numeric_limits<double>::quiet_NaN() : roundLikeR(mhum, 2);
    h.thum = roundLikeR(times[at], 2);
    return h;
}

} // namespace

std::optional<Humus> shortRunHumus(const PreparedProblem& p, const ParameterList& all,
                                   std::string* error)
{
    const FitProblem& problem = p.problem();
    const std::array<double, kShortRunPoints>& times = shortRunTimes();
    std::vector<Observation> points(kShortRunPoints);
    for (int i = 0; i < kShortRunPoints; ++i)
        points[i] = {times[i], 0, true};
    const std::vector<SeriesRow> rows =
        checkRun(p.model(), all, p.temperatureFactor(), points, p.model(), problem.cFom, 0,
                 problem.clay, problem.silt, error);
    if (rows.empty())
        return std::nullopt;
    std::array<State, kShortRunPoints> states;
    for (int i = 0; i < kShortRunPoints; ++i)
        states[i] = rows[i].state;
    return humusOf(problem, times, states);
}

std::optional<Humus> shortRunHumus(const PreparedProblem& p, const std::vector<double>& x,
                                   std::string* error)
{
    // checkRun() of the same values, without its parameter list and row copies: a profile of
    // PHUM runs this at every point of every constrained fit.
    const FitProblem& problem = p.problem();
    const ModelRecord& model = p.model();
    std::vector<double> values(model.parameters.size());
    p.checkValues(x.data(), values.data());
    State start{};
    model.substrate(values.data(), problem.cFom, start);
    RateMatrix a;
    model.rates(values.data(), p.temperatureFactor(), start, a);
    const std::array<double, kShortRunPoints>& times = shortRunTimes();
    std::array<State, kShortRunPoints> states;
    solveExact(a, model.dimension, values[0], start, times, states);
    for (int i = 0; i < kShortRunPoints; ++i)
        if (!std::isfinite(states[i][0])) {
            if (error)
                *error = "the " + std::string(model.code) + " solution is not a number at day " +
                         std::to_string(times[i]);
            return std::nullopt;
        }
    return humusOf(problem, times, states);
}

std::optional<RetainedCarbon> retainedCarbon(const PreparedProblem& p, const ParameterList& all)
{
    const FitProblem& problem = p.problem();
    // The fit's simulation starts at the first observation; day 365 is on the same axis.
    const double first = p.observations().front().time;
    const double last = p.observations().back().time;
    constexpr double year = 365;
    if (year < first)
        return std::nullopt;
    std::vector<Observation> times = {{first, 0, true}, {last, 0, true}, {year, 0, true}};
    std::sort(times.begin(), times.end(),
              [](const Observation& a, const Observation& b) { return a.time < b.time; });
    std::string error;
    const std::vector<SeriesRow> rows =
        checkRun(p.model(), all, p.temperatureFactor(), times, p.model(), problem.cFom, 0,
                 problem.clay, problem.silt, &error);
    if (rows.empty())
        return std::nullopt;
    RetainedCarbon r;
    r.lastTime = last;
    r.atLastObservation = r.at365Days = std::numeric_limits<double>::quiet_NaN();
    for (const SeriesRow& row : rows) {
        // The CO2 counts from the start, where it is 0.
        const double share = 1 - row.state[0] / problem.cFom;
        if (row.time == last)
            r.atLastObservation = share;
        if (row.time == year)
            r.at365Days = share;
    }
    if (!std::isfinite(r.atLastObservation) || !std::isfinite(r.at365Days))
        return std::nullopt;
    return r;
}

} // namespace tarno::engine
