// The exact solution of the linear models by Eigen's matrix exponential (scaling and squaring
// with Padé approximants), propagated from one output time to the next; steps that are whole
// multiples of one step by that step's exponential and its squares.
#include "engine/simulation.h"

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <unsupported/Eigen/MatrixFunctions>

namespace tarno::engine {

namespace {

// The largest number of whole steps one output step may span: 2^12, one exponential and twelve
// squarings at most.
constexpr int kMaxPowers = 13;

/// The step h when every step between consecutive output times from `t0` on is a whole multiple
/// k·h of the shortest one, exactly in floating point and with k below 2^kMaxPowers; 0
/// otherwise. Incubations are mostly sampled on whole days, so that one exponential and its
/// squares give every step.
double commonStep(std::span<const double> times, double t0)
{
    double h = 0;
    int steps = 0;
    for (std::size_t i = 1; i < times.size(); ++i)
        if (times[i - 1] >= t0 && times[i] > times[i - 1]) {
            const double d = times[i] - times[i - 1];
            h = steps++ == 0 ? d : std::min(h, d);
        }
    if (steps < 2)
        return 0;
    for (std::size_t i = 1; i < times.size(); ++i)
        if (times[i - 1] >= t0 && times[i] > times[i - 1]) {
            const double d = times[i] - times[i - 1];
            const double k = std::nearbyint(d / h);
            if (k < 1 || k >= double(1 << kMaxPowers) || k * h != d)
                return 0;
        }
    return h;
}

/// X with A·X = B, by Gaussian elimination with partial pivoting as Eigen's PartialPivLU does it,
/// written out for a fixed small size: Eigen's solve with a matrix right-hand side goes through
/// its blocked general routine, which cost a 5×5 exponential more than its Padé products.
template <class Mat> Mat solveSmall(Mat a, Mat b)
{
    constexpr int D = Mat::RowsAtCompileTime;
    for (int k = 0; k < D; ++k) {
        int pivot = k;
        for (int i = k + 1; i < D; ++i)
            if (std::fabs(a(i, k)) > std::fabs(a(pivot, k)))
                pivot = i;
        if (pivot != k) {
            a.row(k).swap(a.row(pivot));
            b.row(k).swap(b.row(pivot));
        }
        for (int i = k + 1; i < D; ++i) {
            const double f = a(i, k) / a(k, k);
            for (int j = k + 1; j < D; ++j)
                a(i, j) -= f * a(k, j);
            b.row(i) -= f * b.row(k);
        }
    }
    for (int k = D - 1; k >= 0; --k) {
        for (int j = k + 1; j < D; ++j)
            b.row(k) -= a(k, j) * b.row(j);
        b.row(k) /= a(k, k);
    }
    return b;
}

/// expm(m): Eigen's scaling and squaring with its Padé approximant of the degree the 1-norm asks
/// for (Higham 2005), the approximant's quotient solved by solveSmall().
template <class Mat> Mat exponential(const Mat& m)
{
    Mat u, v;
    int squarings = 0;
    Eigen::internal::matrix_exp_computeUV<Mat>::run(m, u, v, squarings);
    Mat result = solveSmall<Mat>(v - u, u + v);
    for (int i = 0; i < squarings; ++i)
        result = (result * result).eval();
    return result;
}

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
    // A step of k·h between two output times is taken as the powers exp(A·h·2^j) of k's binary
    // digits, each made once by squaring the one before: a matrix product is a small part of
    // an exponential.
    const double h = commonStep(times, t0);
    std::array<Mat, kMaxPowers> powers;
    int made = 0;
    // Other steps: the exponentials of the last few distinct steps are kept. Output times on a
    // grid of a non-representable step (the short run's i·10⁻⁶ days) give differences that
    // take a handful of values, one rounding apart; each is exponentiated once.
    constexpr int kKeptSteps = 8;
    std::array<double, kKeptSteps> keptStep;
    std::array<Mat, kKeptSteps> keptExponential;
    int kept = 0, oldest = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        const double target = std::max(times[i], t0);
        const double dt = target - reached;
        if (dt > 0 && h > 0 && i > 0 && times[i - 1] >= t0) {
            // reached is times[i − 1]: dt is the same difference commonStep() found whole.
            for (int k = int(std::nearbyint(dt / h)), j = 0; k > 0; k >>= 1, ++j) {
                if (j == made) {
                    powers[j] =
                        j == 0 ? exponential<Mat>(m * h) : Mat(powers[j - 1] * powers[j - 1]);
                    ++made;
                }
                if (k & 1)
                    y = powers[j] * y;
            }
            reached = target;
        } else if (dt > 0) {
            int slot = 0;
            while (slot < kept && keptStep[slot] != dt)
                ++slot;
            if (slot == kept) {
                if (kept < kKeptSteps) {
                    ++kept;
                } else {
                    slot = oldest;
                    oldest = (oldest + 1) % kKeptSteps;
                }
                keptStep[slot] = dt;
                keptExponential[slot] = exponential<Mat>(m * dt);
            }
            y = keptExponential[slot] * y;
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
