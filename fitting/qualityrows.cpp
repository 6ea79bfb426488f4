// The conversion of an engine's fit result into the quality rows of the store.
#include "fitting/qualityrows.h"

#include "engine/fit.h"

#include <algorithm>
#include <cmath>

namespace tarno {

namespace {

QStringList names(const std::vector<std::string>& list)
{
    QStringList result;
    for (const std::string& name : list)
        result << QString::fromStdString(name);
    return result;
}

// The values are passed by position, so their order here must match the order in which Estimate
// takes them; swapping two of the doubles would still compile.
StoredPosterior::Estimate estimateOf(const engine::PosteriorEstimate& e)
{
    return {QString::fromStdString(e.name), e.median, e.lower, e.upper, e.rhat, e.ess};
}

// Takes the whole fit beside its posterior because the names of the draws' columns come from the
// fit's parameters, while the estimates carry their own names.
StoredPosterior posteriorOf(const engine::Posterior& p, const engine::FitResult& fit)
{
    StoredPosterior stored;
    stored.chains = p.chains;
    stored.samples = p.samples;
    stored.burnIn = p.burnIn;
    stored.rhat = p.rhat;
    stored.ess = p.ess;
    stored.acceptance = p.acceptance;
    for (const engine::PosteriorEstimate& e : p.parameters)
        stored.parameters << estimateOf(e);
    if (p.phum)
        stored.phum = estimateOf(*p.phum);
    // The draws' columns: the fitted parameters in the fit's order, then PHUM when the rows
    // carry it.
    for (const engine::FittedParameter& parameter : fit.parameters)
        stored.drawNames << QString::fromStdString(parameter.name);
    // A row longer than the parameter list has the extra column: with 3 fitted parameters, a row
    // of 4 values adds PHUM as the fourth name. One such row is enough. Without draws there is no
    // row to measure, so the presence of a PHUM estimate decides.
    const std::size_t parameters = fit.parameters.size();
    const bool phumColumn =
        p.draws.empty() ? bool(p.phum)
                        : std::any_of(p.draws.cbegin(), p.draws.cend(),
                                      [&](const auto& row) { return row.size() > parameters; });
    if (phumColumn)
        stored.drawNames << QStringLiteral("PHUM");
    for (const std::vector<double>& row : p.draws)
        stored.draws << QList<double>(row.cbegin(), row.cend());
    return stored;
}

} // namespace

// qualityOf() branches on these exact words, so one changed here alone would leave its intervals
// empty without an error.
QString intervalMethodName(const engine::FitOptions& options)
{
    switch (options.intervals) {
    case engine::IntervalMethod::Profile:
        return QStringLiteral("profile");
    case engine::IntervalMethod::Bootstrap:
        // No refits make no intervals.
        return options.bootstrap > 0 ? QStringLiteral("bootstrap") : QStringLiteral("none");
    case engine::IntervalMethod::None:
        break;
    }
    return QStringLiteral("none");
}

FitQuality qualityOf(const engine::FitResult& fit, const engine::FitOptions& options)
{
    FitQuality q;
    q.starts = fit.multiStart.starts;
    q.rss = fit.multiStart.bestRss;
    q.rssSingle = fit.multiStart.singleStartRss;
    // The gain is a share of the single start's value: 10 against a best of 8 gives 0.2. Equal
    // values, a worse best or a NaN fail the comparison and give 0, so two zeros are never
    // divided.
    q.improvement = fit.multiStart.singleStartRss > fit.multiStart.bestRss
                        ? (fit.multiStart.singleStartRss - fit.multiStart.bestRss) /
                              fit.multiStart.singleStartRss
                        : 0;
    q.onBound = names(fit.flags.onBound);
    q.noBetterThanMean = fit.flags.noBetterThanMean;
    q.notIdentifiable = fit.flags.notIdentifiable;
    q.betterOptimumFound = fit.flags.betterOptimumFound;
    q.lackOfFit = fit.flags.lackOfFit;
    q.phumAtLimit = fit.flags.phumAtLimit;
    q.gradientNorm = fit.flags.gradientNorm;
    // An infinite or NaN condition number is not copied; the field keeps its initial state.
    if (std::isfinite(fit.flags.conditionNumber))
        q.conditionNumber = fit.flags.conditionNumber;
    q.weaklyIdentified = names(fit.flags.weaklyIdentified);
    // Either source is enough to set the flag, and the posterior is asked only when the fit has
    // one.
    q.notConverged = fit.flags.notConverged || (fit.posterior && fit.posterior->notConverged());
    q.intervalMethod = intervalMethodName(options);

    // name() indexes the parameters without a check, so both loops below also stop at n.
    const std::size_t n = fit.parameters.size();
    const auto name = [&](std::size_t i) { return QString::fromStdString(fit.parameters[i].name); };
    if (q.intervalMethod == QLatin1String("profile")) {
        // Entry i belongs to fitted parameter i. A parameter without an interval is skipped, so
        // positions in q.intervals can shift and each entry carries its name.
        for (std::size_t i = 0; i < fit.profile.parameters.size() && i < n; ++i)
            if (const std::optional<engine::ProfileInterval>& p = fit.profile.parameters[i])
                q.intervals.append({name(i), Interval{p->lower, p->upper}});
        if (fit.profile.phum) {
            q.phumLower = fit.profile.phum->lower;
            q.phumUpper = fit.profile.phum->upper;
        }
    } else if (q.intervalMethod == QLatin1String("bootstrap")) {
        // The count comes from the fit's result, not from the number requested in the options.
        q.bootstrap = fit.uncertainty.replicates;
        for (std::size_t i = 0; i < fit.uncertainty.parameters.size() && i < n; ++i)
            if (const std::optional<engine::BootstrapInterval>& b = fit.uncertainty.parameters[i])
                q.intervals.append({name(i), Interval{b->lower, b->upper}});
        if (fit.uncertainty.phum) {
            q.phumLower = fit.uncertainty.phum->lower;
            q.phumUpper = fit.uncertainty.phum->upper;
        }
    }

    // The posterior is copied whatever the interval method, so it can stand beside profile or
    // bootstrap intervals or none.
    if (fit.posterior)
        q.posterior = posteriorOf(*fit.posterior, fit);
    if (fit.retained) {
        q.retainedLast = fit.retained->atLastObservation;
        q.retained365 = fit.retained->at365Days;
        q.lastTime = fit.retained->lastTime;
    }
    return q;
}

} // namespace tarno
