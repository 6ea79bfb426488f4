// The exact solution of the linear models by Eigen's matrix exponential (scaling and squaring
// with Padé approximants), propagated from one output time to the next.
#include "engine/simulation.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <unsupported/Eigen/MatrixFunctions>

namespace tarno::engine {

namespace {

// Fixed-size matrices of the model's own dimension keep the exponential cheap: a 3×3 costs a
// sixth of a 6×6.
template <int D>
void propagate(const RateMatrix& a, double t0, const State& start, std::span<const double> times,
               std::span<State> out)
{
    using Mat = Eigen::Matrix<double, D, D>;
    using Vec = Eigen::Matrix<double, D, 1>;
    Mat m;
    for (int r = 0; r < D; ++r)
        for (int c = 0; c < D; ++c)
            m(r, c) = a[r * 6 + c];
    Vec y;
    for (int r = 0; r < D; ++r)
        y(r) = start[r];
    double reached = t0;
    // Regular sampling repeats the same step; its exponential is kept for the next one.
    double lastStep = -1;
    Mat step;
    for (std::size_t i = 0; i < times.size(); ++i) {
        const double target = std::max(times[i], t0);
        const double dt = target - reached;
        if (dt > 0) {
            if (dt != lastStep) {
                step = (m * dt).exp();
                lastStep = dt;
            }
            y = step * y;
            reached = target;
        }
        out[i] = start;
        for (int r = 0; r < D; ++r)
            out[i][r] = y(r);
    }
}

} // namespace

void solveExact(const RateMatrix& a, int dimension, double tLag, const State& start,
                std::span<const double> times, std::span<State> out)
{
    if (times.empty())
        return;
    // Nothing moves before the later of the start time and the lag; after it the system is
    // linear with constant coefficients.
    const double t0 = std::max(times[0], tLag);
    switch (dimension) {
    case 3:
        propagate<3>(a, t0, start, times, out);
        break;
    case 4:
        propagate<4>(a, t0, start, times, out);
        break;
    case 5:
        propagate<5>(a, t0, start, times, out);
        break;
    default:
        propagate<6>(a, t0, start, times, out);
        break;
    }
}

bool gatherValues(const ModelRecord& model, const ParameterList& list, std::vector<double>& out,
                  std::string* missing)
{
    out.assign(model.parameters.size(), 0);
    for (std::size_t i = 0; i < model.parameters.size(); ++i) {
        const std::optional<double> v = lookup(list, model.parameters[i]);
        if (!v) {
            if (missing)
                *missing = std::string(model.parameters[i]);
            return false;
        }
        out[i] = *v;
    }
    return true;
}

State startState(const ModelRecord& model, const double* values, const ModelRecord& soilModel,
                 double mfom, double msoc, double clay, double silt)
{
    State y{};
    model.substrate(values, mfom, y);
    if (msoc > 0) {
        const State soil = soilStart(soilModel, clay, silt, msoc);
        for (int i = 0; i < 6; ++i)
            y[i] += soil[i];
    }
    return y;
}

std::vector<SeriesRow> checkRun(const ModelRecord& model, const ParameterList& parameters,
                                double temperatureFactor, std::span<const Observation> observations,
                                const ModelRecord& soilModel, double mfom, double msoc, double clay,
                                double silt, std::string* error)
{
    std::vector<double> values;
    std::string missing;
    if (!gatherValues(model, parameters, values, &missing)) {
        if (error)
            *error = "parameter '" + missing + "' of " + std::string(model.code) + " is missing";
        return {};
    }
    std::vector<std::size_t> rows(observations.size());
    std::iota(rows.begin(), rows.end(), std::size_t{0});
    std::stable_sort(rows.begin(), rows.end(), [&](std::size_t l, std::size_t r) {
        return observations[l].time < observations[r].time;
    });
    std::vector<double> times;
    for (std::size_t i : rows)
        if (times.empty() || times.back() != observations[i].time)
            times.push_back(observations[i].time);

    const State start = startState(model, values.data(), soilModel, mfom, msoc, clay, silt);
    RateMatrix a;
    model.rates(values.data(), temperatureFactor, start, a);
    std::vector<State> states(times.size());
    solveExact(a, model.dimension, values[0], start, times, states);

    std::vector<SeriesRow> out;
    out.reserve(rows.size());
    std::size_t k = 0;
    for (std::size_t i : rows) {
        while (times[k] != observations[i].time)
            ++k;
        if (!std::isfinite(states[k][0])) {
            if (error)
                *error = "the " + std::string(model.code) + " solution is not a number at day " +
                         std::to_string(times[k]);
            return {};
        }
        const double observed = observations[i].isNull ? std::numeric_limits<double>::quiet_NaN()
                                                       : observations[i].value;
        out.push_back({observations[i].time, observed, states[k]});
    }
    return out;
}

} // namespace tarno::engine
