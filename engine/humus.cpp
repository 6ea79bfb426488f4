// The short run over 51 points a millionth of a day apart, its humification coefficient, and
// the retained carbon.
#include "engine/humus.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>

namespace tarno::engine {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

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
