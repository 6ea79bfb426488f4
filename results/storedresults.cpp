// The flags' list, the Akaike weights and the PHUM means and spread over a treatment's fits.
#include "results/storedresults.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarno {

const QList<FitFlagKind>& fitFlagKinds()
{
    // A better optimum found is not doubtful: the stored optimum is the improved one, the flag
    // only warns that a single start falls short.
    static const QList<FitFlagKind> kinds = {
        {ON_BOUND_FLAG, QStringLiteral("on_bound"), QStringLiteral("on bound"), true},
        {NO_BETTER_THAN_MEAN_FLAG, QStringLiteral("no_better_than_mean"),
         QStringLiteral("worse than mean"), true},
        {QStringLiteral("not_identifiable"), QStringLiteral("not_identifiable"),
         QStringLiteral("not identifiable"), true},
        {QStringLiteral("lack_of_fit"), QStringLiteral("lack_of_fit"),
         QStringLiteral("lack of fit"), true},
        {QStringLiteral("phum_at_limit"), QStringLiteral("phum_at_limit"),
         QStringLiteral("PHUM at limit"), true},
        {QStringLiteral("better_optimum_found"), QStringLiteral("better_optimum_found"),
         QStringLiteral("better optimum found"), false},
    };
    return kinds;
}

bool ResultsFlags::doubtful() const
{
    for (const FitFlagKind& kind : fitFlagKinds())
        if (kind.doubtful && has(kind.key))
            return true;
    return false;
}

QStringList ResultsFlags::words() const
{
    QStringList result;
    for (const FitFlagKind& kind : fitFlagKinds()) {
        if (!has(kind.key))
            continue;
        // The names are joined without commas: the table export turns commas into points.
        if (kind.key == ON_BOUND_FLAG)
            result << kind.words + QStringLiteral(": ") + onBound.join(QLatin1Char('/'));
        else
            result << kind.words;
    }
    return result;
}

void weighFits(QList<ResultsFit>& fits)
{
    double best = std::numeric_limits<double>::infinity();
    for (const ResultsFit& fit : fits)
        if (fit.aic)
            best = std::min(best, *fit.aic);
    double sum = 0;
    for (ResultsFit& fit : fits) {
        fit.deltaAic.reset();
        fit.akaikeWeight.reset();
        if (!fit.aic)
            continue;
        fit.deltaAic = *fit.aic - best;
        // Relative to the best model the largest term is exp(0) = 1, so the sum cannot
        // underflow to zero however large the AIC values are.
        sum += std::exp(-*fit.deltaAic / 2);
    }
    for (ResultsFit& fit : fits)
        if (fit.deltaAic)
            fit.akaikeWeight = std::exp(-*fit.deltaAic / 2) / sum;
}

PhumSummary summarizePhum(const QList<ResultsFit>& fits, bool leaveDoubtfulOut)
{
    PhumSummary summary;
    double sum = 0, weightedSum = 0, weights = 0;
    int withPhum = 0;
    for (const ResultsFit& fit : fits) {
        if (leaveDoubtfulOut && fit.flags.doubtful()) {
            ++summary.leftOut;
            continue;
        }
        ++summary.models;
        if (!fit.phum)
            continue;
        sum += *fit.phum;
        ++withPhum;
        // A weight without its PHUM would stay in the divisor alone and pull the mean to 0.
        if (fit.rmse && *fit.rmse > 0) {
            const double w = 1 / (*fit.rmse * *fit.rmse);
            weightedSum += w * *fit.phum;
            weights += w;
        }
    }
    if (withPhum > 0)
        summary.arithmetic = sum / withPhum;
    if (weights > 0)
        summary.weighted = weightedSum / weights;

    QList<double> acceptable;
    for (const ResultsFit& fit : fits)
        if (fit.phum && !fit.flags.has(NO_BETTER_THAN_MEAN_FLAG))
            acceptable << *fit.phum;
    if (acceptable.isEmpty())
        return summary;
    PhumSpread spread;
    spread.count = int(acceptable.size());
    const auto [lo, hi] = std::minmax_element(acceptable.cbegin(), acceptable.cend());
    spread.min = *lo;
    spread.max = *hi;
    if (spread.count > 1) {
        double mean = 0;
        for (double v : acceptable)
            mean += v;
        mean /= spread.count;
        double squares = 0;
        for (double v : acceptable)
            squares += (v - mean) * (v - mean);
        spread.sd = std::sqrt(squares / (spread.count - 1));
    }
    summary.spread = spread;
    return summary;
}

} // namespace tarno
