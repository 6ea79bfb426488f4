// The flags' list, the Akaike weights and the PHUM means and spread over a treatment's fits.
#include "results/storedresults.h"

#include "engine/flagkinds.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarno {

namespace {

QString text(std::string_view s)
{
    // The length is passed along because a string_view need not end in a null character.
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

FitFlagKind kindOf(const engine::FlagKind& f)
{
    // The fields are filled by position, and four of the five are strings, so reordering
    // FitFlagKind's members would still compile but mix them up.
    return {text(f.key), text(f.column), text(f.words), f.doubtful, text(f.table)};
}

} // namespace

const QList<FitFlagKind>& fitFlagKinds()
{
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    static const QList<FitFlagKind> kinds = [] {
        QList<FitFlagKind> k;
        for (const engine::FlagKind& f : engine::kFitFlagKinds)
            k << kindOf(f);
        return k;
    }();
    return kinds;
}

const QList<FitFlagKind>& treatmentFlagKinds()
{
    static const QList<FitFlagKind> kinds = {kindOf(engine::kMixedEngines)};
    return kinds;
}

void ResultsFlags::set(const QString& key, bool raise)
{
    if (!raise) {
        raised.removeAll(key);
        return;
    }
    if (has(key))
        return;
    // Rebuilding from fitFlagKinds() rather than appending keeps the order independent of the
    // order of calls. A key that is not in that list is dropped without an error.
    QStringList ordered;
    for (const FitFlagKind& kind : fitFlagKinds())
        if (kind.key == key || has(kind.key))
            ordered << kind.key;
    raised = ordered;
}

// Only these two flags carry names; words() relies on the empty list to print the others as their
// plain words alone.
QStringList ResultsFlags::namesOf(const QString& key) const
{
    if (key == ON_BOUND_FLAG)
        return onBound;
    if (key == WEAKLY_IDENTIFIED_FLAG)
        return weaklyIdentified;
    return {};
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
        const QStringList names = namesOf(kind.key);
        if (!names.isEmpty())
            result << kind.words + QStringLiteral(": ") + names.join(QLatin1Char('/'));
        else
            result << kind.words;
    }
    return result;
}

void flagTreatment(TreatmentResults& treatment)
{
    // Fits without a recorded engine are skipped, so one known engine beside unrecorded ones does
    // not count as mixed.
    QStringList engines;
    for (const ResultsFit& fit : std::as_const(treatment.fits))
        if (!fit.engine.isEmpty() && !engines.contains(fit.engine))
            engines << fit.engine;
    engines.sort();
    treatment.engines = engines;
    // The old flags go first, so a repeated call does not add the key twice.
    treatment.flags.clear();
    if (engines.size() > 1)
        treatment.flags << MIXED_ENGINES_FLAG;
}

QString OmittedFit::words(Reason reason)
{
    switch (reason) {
    case Reason::Flagged:
        return QStringLiteral("flagged");
    case Reason::Missing:
        return QStringLiteral("missing");
    case Reason::Failed:
        return QStringLiteral("failed");
    case Reason::Unweighted:
        return QStringLiteral("unweighted");
    }
    // Reached only by a value outside the enumerators.
    return {};
}

QString PhumSummary::omittedText() const
{
    QStringList parts;
    for (const OmittedFit& o : omitted)
        parts << QStringLiteral("%1 (%2)").arg(o.model, OmittedFit::words(o.reason));
    return parts.join(QStringLiteral(", "));
}

// Works in two passes, since the lowest AIC must be known before the differences and their full
// sum before the weights. AICs of 100 and 102 give differences 0 and 2, terms 1 and 0.368, and
// weights of about 0.73 and 0.27.
void weighFits(QList<ResultsFit>& fits)
{
    double best = std::numeric_limits<double>::infinity();
    for (const ResultsFit& fit : fits)
        if (fit.aic)
            best = std::min(best, *fit.aic);
    double sum = 0;
    for (ResultsFit& fit : fits) {
        // Clearing both first keeps a fit without an AIC from holding values of an earlier call;
        // the last loop then skips it, so an empty sum is never divided by.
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
    using Reason = OmittedFit::Reason;
    for (const ResultsFit& fit : fits) {
        if (leaveDoubtfulOut && fit.flags.doubtful()) {
            ++summary.leftOut;
            summary.omitted.append({fit.model, Reason::Flagged});
            continue;
        }
        // Counts fits without a PHUM too, which is why the arithmetic mean divides by withPhum
        // instead.
        ++summary.models;
        if (!fit.phum) {
            // An RMSE shows that the fit gave figures, so only its PHUM is missing; without either
            // it counts as failed.
            summary.omitted.append({fit.model, fit.rmse ? Reason::Missing : Reason::Failed});
            continue;
        }
        // No continue here: the fit is listed as omitted for the weighted mean but still enters
        // the arithmetic one.
        if (!fit.rmse || *fit.rmse <= 0)
            summary.omitted.append({fit.model, Reason::Unweighted});
        sum += *fit.phum;
        ++withPhum;
        if (!fit.engine.isEmpty() && !summary.engines.contains(fit.engine))
            summary.engines << fit.engine;
        // A weight without its PHUM would stay in the divisor alone and pull the mean to 0.
        if (fit.rmse && *fit.rmse > 0) {
            // PHUMs of 2 and 4 with RMSEs of 1 and 2 get weights 1 and 0.25, so the weighted mean
            // is 3 / 1.25 = 2.4 against an arithmetic mean of 3.
            const double w = 1 / (*fit.rmse * *fit.rmse);
            weightedSum += w * *fit.phum;
            weights += w;
        }
    }
    if (withPhum > 0)
        summary.arithmetic = sum / withPhum;
    if (weights > 0)
        summary.weighted = weightedSum / weights;
    summary.engines.sort();

    // The spread follows the same choice as the means: without the doubtful fits when they
    // are left out, and never over a fit worse than the mean.
    QList<double> acceptable;
    for (const ResultsFit& fit : fits)
        if (fit.phum && !fit.flags.has(NO_BETTER_THAN_MEAN_FLAG) &&
            !(leaveDoubtfulOut && fit.flags.doubtful()))
            acceptable << *fit.phum;
    // Leaves the spread unset while the means stay filled in, and guarantees that the iterators
    // dereferenced below point at a value.
    if (acceptable.isEmpty())
        return summary;
    PhumSpread spread;
    spread.count = int(acceptable.size());
    const auto [lo, hi] = std::minmax_element(acceptable.cbegin(), acceptable.cend());
    spread.min = *lo;
    spread.max = *hi;
    // The divisor count - 1 would be zero for a single model, so its sd stays unset. For 2, 4 and
    // 6 the squares sum to 8 and the sd is sqrt(8 / 2) = 2.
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
