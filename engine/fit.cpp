// One native fit, step by step as the fitting script runs it after reading the database: trial
// evaluation, bounded fit, standard errors, check run, humification short run and statistics.
#include "engine/fit.h"

#include "engine/bounds.h"
#include "engine/humus.h"
#include "engine/identifiability.h"
#include "engine/levmar.h"
#include "engine/misfit.h"
#include "engine/multistart.h"
#include "engine/posterior.h"
#include "engine/preparedproblem.h"
#include "engine/profile.h"
#include "engine/statistics.h"
#include "engine/termination.h"
#include "engine/wildbootstrap.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <random>
#include <sstream>

namespace tarno::engine {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string parameterText(const FitProblem& p, const std::vector<double>& x)
{
    std::ostringstream s;
    s.precision(7);
    for (std::size_t i = 0; i < x.size(); ++i)
        s << (i ? " " : "") << p.variableParameters[i].name << "=" << x[i];
    return s.str();
}

void fail(FitResult& r, FitStatus status, const std::string& message)
{
    r.status = status;
    r.message = message;
    r.log += (status == FitStatus::InvalidProblem ? "refused: " : "failed: ") + message + "\n";
}

} // namespace

bool FitOptions::isValid(std::string* error) const
{
    std::string message;
    if (!(functionTolerance >= 0))
        message = "ftol must not be negative";
    else if (!(parameterTolerance >= 0))
        message = "ptol must not be negative";
    else if (!(gradientTolerance >= 0))
        message = "gtol must not be negative";
    else if (!std::isfinite(epsfcn))
        message = "epsfcn must be a finite number";
    else if (!(stepBoundFactor > 0) || !std::isfinite(stepBoundFactor))
        message = "factor must be positive";
    else if (maxIterations < 1)
        message = "maxiter must be at least 1";
    else if (maxFunctionEvaluations < 0)
        message = "maxfev must not be negative (0 takes minpack.lm's default)";
    else if (starts < 0)
        message = "starts must not be negative";
    else if (bootstrap < 0)
        message = "bootstrap must not be negative";
    else if (!(conditionLimit > 0))
        message = "the condition limit must be positive";
    if (message.empty())
        return true;
    if (error)
        *error = message;
    return false;
}

namespace {

// The flags of an accepted fit: parameters on a bound, worse than the mean, not identifiable
// (ill-conditioned, or equally good optima far apart), better optimum found, lack of fit; and
// the projected gradient at the optimum.
void assessQuality(FitResult& r, const PreparedProblem& p, const FitOptions& options,
                   const ResidualFunction& residuals)
{
    const double rrse = unroundedRrse(r.series);
    QualityFlags& f = r.flags;
    std::vector<double> x;
    for (std::size_t i = 0; i < r.parameters.size(); ++i) {
        x.push_back(r.parameters[i].value);
        if (onBound(x[i], p.lower()[i]) || onBound(x[i], p.upper()[i]))
            f.onBound.push_back(r.parameters[i].name);
    }
    f.rrmse = rrse;
    f.noBetterThanMean = rrse >= 1;
    f.conditionNumber = scaledConditionNumber(p, x);
    const MultiStart& ms = r.multiStart;
    for (std::size_t a = 0; a < ms.outcomes.size() && !f.equalOptimaApart; ++a)
        for (std::size_t b = a + 1; b < ms.outcomes.size() && !f.equalOptimaApart; ++b) {
            const StartOutcome& oa = ms.outcomes[a];
            const StartOutcome& ob = ms.outcomes[b];
            const bool bothBest =
                oa.rss <= ms.bestRss * (1 + 1e-6) && ob.rss <= ms.bestRss * (1 + 1e-6);
            f.equalOptimaApart = bothBest && clearlyDifferent(oa.x, ob.x, p.lower(), p.upper());
        }
    f.notIdentifiable = !(f.conditionNumber <= options.conditionLimit) || f.equalOptimaApart;
    f.betterOptimumFound = ms.improved;
    f.gradientNorm = projectedGradient(residuals, p.residualCount(), x, p.lower(), p.upper()).norm;

    std::vector<double> misfit, observed;
    for (const SeriesRow& row : r.series) {
        misfit.push_back(row.observed - row.state[0]);
        observed.push_back(row.observed);
    }
    const MisfitTest misfitResult = misfitTest(misfit, observed, MisfitDetail::Flag);
    f.runsPValue = misfitResult.runsP;
    f.lackOfFit = misfitResult.lackOfFit;
}

// PHUM pinned to a limit: within 0.005 of 0 or 1, or an interval of zero width (every refit or
// every constrained fit found the same PHUM, as when a share parameter sits on its bound).
bool phumAtLimit(const FitResult& r)
{
    if (!r.phum)
        return false;
    if (*r.phum <= 0.005 || *r.phum >= 0.995)
        return true;
    const auto zeroWidth = [](double lower, double upper) {
        return upper - lower <= 1e-9 * std::max(1.0, std::fabs(upper));
    };
    if (const std::optional<BootstrapInterval>& i = r.uncertainty.phum)
        return zeroWidth(i->lower, i->upper);
    if (const std::optional<ProfileInterval>& i = r.profile.phum)
        return zeroWidth(i->lower, i->upper);
    return false;
}

void logFlags(FitResult& r)
{
    const QualityFlags& f = r.flags;
    std::ostringstream line;
    line << "flags:";
    for (const std::string& name : f.onBound)
        line << ' ' << kOnBound.key << '(' << name << ')';
    if (f.noBetterThanMean)
        line << ' ' << kNoBetterThanMean.key;
    if (f.notIdentifiable)
        line << ' ' << kNotIdentifiable.key;
    if (f.betterOptimumFound)
        line << ' ' << kBetterOptimumFound.key;
    if (f.lackOfFit)
        line << ' ' << kLackOfFit.key;
    if (f.phumAtLimit)
        line << ' ' << kPhumAtLimit.key;
    for (const std::string& name : f.weaklyIdentified)
        line << ' ' << kWeaklyIdentified.key << '(' << name << ')';
    if (f.notConverged)
        line << ' ' << kNotConverged.key;
    if (line.str() != "flags:")
        r.log += line.str() + "\n";
}

// The problem checked and set up, or nullopt with r refused or failed.
std::optional<PreparedProblem> prepareChecked(FitResult& r, const FitProblem& problem,
                                              const FitOptions& options)
{
    r.log = "model " + problem.model + "\n";
    std::string error;
    if (!options.isValid(&error)) {
        fail(r, FitStatus::InvalidProblem, "options: " + error);
        return std::nullopt;
    }
    std::optional<PreparedProblem> prepared = PreparedProblem::prepare(problem, &error);
    if (!prepared) {
        fail(r, FitStatus::InvalidProblem, error);
        return std::nullopt;
    }
    if (!prepared->trial(&error)) {
        fail(r, FitStatus::Failed, error);
        return std::nullopt;
    }
    return prepared;
}

// The script's start and the design's starts, each run polished to a minimum of the box
// problem: lmdif with projection stalls where a bound cuts its steps, and every further start
// would inherit the stall. Each start's optimum depends on that start alone, and the design is
// nested, so a larger design can only add candidates: more starts never give a higher RSS.
// Records them in r.multiStart and returns the script's run and the kept one; nullopt (r
// failed) when the model fails from the script's start, where the fitting script stops too.
std::optional<std::pair<LevMarRun, LevMarRun>> runStarts(FitResult& r, const PreparedProblem& p,
                                                         const FitOptions& options,
                                                         const ResidualFunction& residuals)
{
    const FitProblem& problem = p.problem();
    const int m = p.residualCount();
    r.log += "start: " + parameterText(problem, p.start()) + "\n";
    LevMarRun scriptRun = levenbergMarquardt(residuals, m, p.start(), p.lower(), p.upper(), options);
    if (scriptRun.modelFailed) {
        r.summary.termination = Termination::ModelFailure;
        r.summary.condition =
            "the model gave a value that is not a number at " + parameterText(problem, scriptRun.x);
        fail(r, FitStatus::Failed, r.summary.condition);
        return std::nullopt;
    }
    MultiStart& ms = r.multiStart;
    ms.starts = options.starts;
    ms.singleStartRss = sumOfSquares(scriptRun.residuals);
    ms.singleStartParameters = scriptRun.x;
    std::vector<LevMarRun> runs;
    const auto polished = [&](const LevMarRun& raw) {
        ms.functionEvaluations += raw.evaluations;
        if (!options.polish || raw.modelFailed)
            return raw;
        PolishSummary ps;
        LevMarRun out = polishOnBox(residuals, m, raw, p.lower(), p.upper(), options, &ps);
        ms.functionEvaluations += ps.evaluations;
        return out;
    };
    runs.push_back(polished(scriptRun));
    for (const std::vector<double>& x0 :
         startDesign(options.starts, p.lower(), p.upper(), p.start(), options.startSeed))
        runs.push_back(
            polished(levenbergMarquardt(residuals, m, x0, p.lower(), p.upper(), options)));
    std::vector<double> rss;
    for (const LevMarRun& run : runs) {
        rss.push_back(run.modelFailed ? kNaN : sumOfSquares(run.residuals));
        ms.outcomes.push_back({run.x, rss.back(), run.info});
    }
    const std::size_t best = bestStart(rss);
    ms.bestRss = rss[best];
    ms.bestStart = static_cast<int>(best);
    ms.improved = ms.bestRss < ms.singleStartRss * (1 - kBetterOptimumGain);
    return std::pair{std::move(scriptRun), std::move(runs[best])};
}

// The summary of the kept run and its lines in the log.
void summarize(FitResult& r, const FitProblem& problem, const LevMarRun& scriptRun,
               const LevMarRun& run, const FitOptions& options)
{
    FitSummary& s = r.summary;
    const MultiStart& ms = r.multiStart;
    s.initialCost = scriptRun.initialRss;
    s.finalCost = sumOfSquares(run.residuals);
    s.iterations = run.iterations;
    s.functionEvaluations = run.evaluations;
    s.info = run.info;
    s.message = minpackMessage(run.info, run.maxfev, std::min(options.maxIterations, 1024));
    s.termination = terminationOf(run.info);
    s.condition = conditionOf(run.info, options, run.maxfev);
    std::ostringstream line;
    line.precision(10);
    line << "end: " << parameterText(problem, run.x) << " (RSS " << s.initialCost << " -> "
         << s.finalCost << ")\n"
         << "iterations " << s.iterations << ", evaluations " << s.functionEvaluations << ", info "
         << s.info << ": " << s.message << "\n";
    if (options.starts > 0) {
        line << "multi-start: " << options.starts << " further starts, ";
        if (ms.bestStart > 0)
            line << "start " << ms.bestStart << " found RSS " << ms.bestRss
                 << " against the script's start's " << ms.singleStartRss << "\n";
        else
            line << "none better than the script's start\n";
    } else if (ms.bestRss < ms.singleStartRss) {
        line << "polish: RSS " << ms.singleStartRss << " -> " << ms.bestRss << "\n";
    }
    r.log += line.str();
}

// What the fitting script stores for parameters `x` with standard errors `se` (the termination
// code `info` in their place where there are none): the parameters, the check run, the
// humification short run and the statistics. False with r failed when a figure is not a number.
bool describeAt(FitResult& r, const PreparedProblem& p, const std::vector<double>& x,
                const std::optional<std::vector<double>>& se, int info)
{
    const FitProblem& problem = p.problem();
    if (!se)
        r.log += "no standard errors: the termination code is stored in their place\n";
    for (std::size_t i = 0; i < x.size(); ++i) {
        FittedParameter fp{problem.variableParameters[i].name, x[i], se ? (*se)[i] : double(info),
                           !se};
        if (!std::isfinite(fp.value) || !std::isfinite(fp.error)) {
            fail(r, FitStatus::Failed,
                 "fitted value or error of " + fp.name + " is not a finite number");
            return false;
        }
        r.parameters.push_back(fp);
    }

    // The check run: all parameters adapted with the fit's USDA silt, so that the stored series,
    // statistics and PHUM belong to the optimum (no default fitted parameter has a texture
    // rule, so the fitted values are those the fit saw).
    std::string error;
    const ParameterList all = p.checkParameters(x);
    r.series = checkRun(p.model(), all, p.temperatureFactor(), p.observations(), p.model(),
                        problem.cFom, problem.socSoil, problem.clay, problem.silt, &error);
    if (r.series.empty()) {
        fail(r, FitStatus::Failed, error);
        return false;
    }

    // The short run over 51 steps of 0.000001 day from the substrate alone.
    const std::optional<Humus> humus = shortRunHumus(p, all, &error);
    if (!humus) {
        fail(r, FitStatus::Failed, error);
        return false;
    }
    if (humus->falls) {
        r.phumNote = std::string(kPhumFallsNote);
        r.log += r.phumNote + "\n";
    } else {
        r.phum = humus->phum;
        r.mhum = humus->mhum;
        r.thum = humus->thum;
    }

    r.statistics = statisticsOf(r.series, int(x.size()), r.summary.finalCost,
                                p.residualCount());
    const FitStatistics& st = r.statistics;
    std::ostringstream line;
    line << "RMSE=" << st.rmse << " RRSE=" << st.rrse << " AIC=" << st.aic
         << " logLik=" << st.logLik;
    if (r.phum)
        line << " PHUM=" << *r.phum;
    r.log += line.str() + "\n";

    std::string notFinite;
    const auto check = [&](const char* name, std::optional<double> v) {
        if (v && !std::isfinite(*v))
            notFinite += (notFinite.empty() ? "" : ", ") + std::string(name);
    };
    check("AIC", st.aic);
    check("RMSE", st.rmse);
    check("RRMSE", st.rrse);
    check("loglik", st.logLik);
    check("PHUM", r.phum);
    check("MHUM", r.mhum);
    check("THUM", r.thum);
    if (!notFinite.empty()) {
        fail(r, FitStatus::Failed, "statistics that are not finite numbers: " + notFinite);
        return false;
    }
    return true;
}

// The intervals the options ask for, the posterior, and the flags they raise.
void assessUncertainty(FitResult& r, const PreparedProblem& p, const std::vector<double>& x,
                       double rss, const FitOptions& options)
{
    switch (options.intervals) {
    case IntervalMethod::Profile: {
        r.profile = profileIntervals(p, x, rss, r.phum.has_value(), options);
        for (std::size_t k = 0; k < r.profile.parameters.size(); ++k)
            if (r.profile.parameters[k] && r.profile.parameters[k]->reachesBound())
                r.flags.weaklyIdentified.push_back(r.parameters[k].name);
        if (r.profile.phum && r.profile.phum->reachesBound())
            r.flags.weaklyIdentified.push_back("PHUM");
        std::ostringstream line;
        line << "profile intervals: " << r.profile.evaluations << " evaluations";
        if (r.profile.phum)
            line << ", PHUM 95 % interval " << r.profile.phum->lower << " .. "
                 << r.profile.phum->upper;
        r.log += line.str() + "\n";
        break;
    }
    case IntervalMethod::Bootstrap:
        if (options.bootstrap > 0)
            wildBootstrap(r, p, x, options);
        break;
    case IntervalMethod::None:
        break;
    }
    if (options.mcmcSamples > 0) {
        r.posterior = samplePosterior(p, x, r.phum.has_value(), options);
        r.flags.notConverged = r.posterior->notConverged();
        std::ostringstream line;
        line << "posterior: " << r.posterior->chains << " chains of " << r.posterior->samples
             << " draws, R-hat " << r.posterior->rhat << ", ESS " << r.posterior->ess;
        r.log += line.str() + "\n";
    }
}

// The flags, intervals, posterior and retained carbon of an accepted result at `x`.
void assessAll(FitResult& r, const PreparedProblem& p, const std::vector<double>& x, double rss,
               const FitOptions& options, const ResidualFunction& residuals)
{
    assessQuality(r, p, options, residuals);
    r.retained = retainedCarbon(p, p.checkParameters(x));
    assessUncertainty(r, p, x, rss, options);
    r.flags.phumAtLimit = phumAtLimit(r);
    logFlags(r);
    r.status = FitStatus::Ok;
}

FitResult fitUnguarded(const FitProblem& problem, const FitOptions& options)
{
    FitResult r;
    const std::optional<PreparedProblem> prepared = prepareChecked(r, problem, options);
    if (!prepared)
        return r;
    const PreparedProblem& p = *prepared;
    const std::vector<double>& observed = p.observed();
    const ResidualFunction residuals = [&](const double* x, double* out) {
        return p.residuals(x, observed.data(), out);
    };
    const auto runs = runStarts(r, p, options, residuals);
    if (!runs)
        return r;
    const auto& [scriptRun, run] = *runs;
    summarize(r, problem, scriptRun, run, options);
    // Standard errors where summary.nls.lm can give them; the termination code otherwise.
    if (!describeAt(r, p, run.x, standardErrors(run), run.info))
        return r;
    assessAll(r, p, run.x, r.summary.finalCost, options, residuals);
    return r;
}

FitResult assessAtUnguarded(const FitProblem& problem, const std::vector<double>& x,
                            const FitOptions& options)
{
    FitResult r;
    const std::optional<PreparedProblem> prepared = prepareChecked(r, problem, options);
    if (!prepared)
        return r;
    const PreparedProblem& p = *prepared;
    if (x.size() != std::size_t(p.parameterCount())) {
        fail(r, FitStatus::InvalidProblem, "the stored fit has " + std::to_string(x.size()) +
                                               " parameters, the problem " +
                                               std::to_string(p.parameterCount()));
        return r;
    }
    const std::vector<double>& observed = p.observed();
    const ResidualFunction residuals = [&](const double* v, double* out) {
        return p.residuals(v, observed.data(), out);
    };
    std::vector<double> at(p.residualCount());
    if (!p.residuals(x.data(), observed.data(), at.data())) {
        fail(r, FitStatus::Failed,
             "the model gave a value that is not a number at " + parameterText(problem, x));
        return r;
    }
    const double rss = sumOfSquares(at);
    // The engine's own optimum only decides whether a better one exists.
    FitOptions own = options;
    own.intervals = IntervalMethod::None;
    own.mcmcSamples = 0;
    const auto runs = runStarts(r, p, own, residuals);
    if (!runs)
        return r;
    // The stored fit stands where the script's single start stands in fit(): the optimum the
    // other road reported, against which the engine's own is measured.
    MultiStart& ms = r.multiStart;
    ms.singleStartRss = rss;
    ms.singleStartParameters = x;
    ms.improved = ms.bestRss < rss * (1 - kBetterOptimumGain);
    r.log += "stored parameters: " + parameterText(problem, x) + " (RSS " + std::to_string(rss) +
             "), the engine's own optimum RSS " + std::to_string(ms.bestRss) + "\n";
    r.summary.initialCost = rss;
    r.summary.finalCost = rss;
    r.summary.termination = Termination::NotRun;
    // The stored standard errors are the R road's; none are computed here.
    if (!describeAt(r, p, x, std::vector<double>(x.size(), 0.0), 0))
        return r;
    for (FittedParameter& fp : r.parameters)
        fp.error = kNaN;
    assessAll(r, p, x, rss, options, residuals);
    return r;
}

} // namespace

std::vector<double> predictAt(const FitProblem& problem, const std::vector<double>& x)
{
    const std::optional<PreparedProblem> p = PreparedProblem::prepare(problem, nullptr);
    if (!p || x.size() != problem.variableParameters.size())
        return {};
    std::vector<double> y0(p->residualCount());
    if (!p->predicted(x.data(), y0.data()))
        return {};
    return y0;
}

double rssAt(const FitProblem& problem, const std::vector<double>& x)
{
    const std::optional<PreparedProblem> p = PreparedProblem::prepare(problem, nullptr);
    if (!p || x.size() != problem.variableParameters.size())
        return std::numeric_limits<double>::quiet_NaN();
    std::vector<double> r(p->residualCount());
    if (!p->residuals(x.data(), p->observed().data(), r.data()))
        return std::numeric_limits<double>::quiet_NaN();
    return sumOfSquares(r);
}

FitResult assessAt(const FitProblem& problem, const std::vector<double>& x,
                   const FitOptions& options)
{
    try {
        return assessAtUnguarded(problem, x, options);
    } catch (const std::exception& e) {
        FitResult r;
        fail(r, FitStatus::Failed, e.what());
        return r;
    }
}

FitResult fit(const FitProblem& problem, const FitOptions& options)
{
    // Nothing but memory exhaustion throws below; even that becomes a status, so that one bad
    // problem cannot end a batch.
    try {
        return fitUnguarded(problem, options);
    } catch (const std::exception& e) {
        FitResult r;
        fail(r, FitStatus::Failed, e.what());
        return r;
    }
}

} // namespace tarno::engine
