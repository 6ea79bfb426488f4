// The statistics row of a fit: RMSE, RRSE, AIC and logLik in R's arithmetic and rounding.
#include "engine/statistics.h"

#include "engine/rarithmetic.h"

#include <cmath>
#include <numbers>

namespace tarno::engine {

namespace {

// The three vectors run parallel, one entry per row of the series and in its order: the observed
// value, the squared residual and the squared distance from the observed mean.
struct Squares
{
    std::vector<double> actual, squared, spread;
};

Squares squaresOf(const std::vector<SeriesRow>& series)
{
    Squares s;
    for (const SeriesRow& row : series) {
        s.actual.push_back(row.observed);
        const double d = row.observed - row.state[0];
        s.squared.push_back(d * d);
    }
    // The mean needs all observed values, so the spread takes a second pass. One NaN observation
    // makes the mean, and with it every spread entry, NaN.
    const double mean = meanLikeR(s.actual);
    for (double a : s.actual)
        s.spread.push_back((a - mean) * (a - mean));
    return s;
}

} // namespace

double unroundedRrse(const std::vector<SeriesRow>& series)
{
    const Squares s = squaresOf(series);
    // Observed 1, 2, 3 against predicted 1, 2, 4 gives √(1 / 2) ≈ 0.707; predicting the mean
    // throughout gives 1.
    return std::sqrt(sumLikeR(s.squared) / sumLikeR(s.spread));
}

FitStatistics statisticsOf(const std::vector<SeriesRow>& series, int parameters, double fitRss,
                           int residualCount)
{
    const Squares s = squaresOf(series);
    const double n = double(series.size());
    const double rss = sumLikeR(s.squared);
    FitStatistics st;
    st.n = static_cast<int>(series.size());
    st.rss = rss;
    st.rmse = roundLikeR(std::sqrt(meanLikeR(s.squared)), 4);
    st.rrse = roundLikeR(std::sqrt(rss / sumLikeR(s.spread)), 4);
    // Takes the unrounded rss: n = 10, rss = 2.5 and 3 parameters give 6 + 10·ln 0.25 ≈ -7.86.
    st.aic = roundLikeR(2 * double(parameters) + n * std::log(rss / n), 2);
    // N and fitRss belong to the fit itself and may differ from n and rss of the check run. N = 10
    // and fitRss = 2.5 give -7.26.
    const double N = double(residualCount);
    st.logLik = roundLikeR(
        -N * (std::log(2 * std::numbers::pi) + 1 - std::log(N) + std::log(fitRss)) / 2, 2);
    return st;
}

} // namespace tarno::engine
