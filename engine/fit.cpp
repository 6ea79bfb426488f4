// One native fit, step by step as the fitting script runs it after reading the database: trial
// evaluation, bounded fit, standard errors, check run, humification short run and statistics.
#include "engine/fit.h"

#include "engine/levmar.h"
#include "engine/preparedproblem.h"
#include "engine/quality.h"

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

std::string format(const char* pattern, double value)
{
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

Termination terminationOf(int info)
{
    switch (info) {
    case 0:
        return Termination::ImproperInput;
    case 1:
        return Termination::FunctionTolerance;
    case 2:
        return Termination::ParameterTolerance;
    case 3:
        return Termination::FunctionAndParameterTolerance;
    case 4:
        return Termination::GradientTolerance;
    case 5:
        return Termination::MaxFunctionEvaluations;
    case 6:
        return Termination::FunctionToleranceTooSmall;
    case 7:
        return Termination::ParameterToleranceTooSmall;
    case 8:
        return Termination::GradientToleranceTooSmall;
    default:
        return Termination::MaxIterations;
    }
}

std::string conditionOf(int info, const FitOptions& o, int maxfev)
{
    const std::string ftol = format("ftol = %g", o.functionTolerance);
    const std::string ptol = format("ptol = %g", o.parameterTolerance);
    switch (info) {
    case 0:
        return "improper input: no parameters, fewer residuals than parameters, a negative "
               "tolerance, maxfev <= 0 or factor <= 0";
    case 1:
        return "the actual and the predicted relative reduction of the sum of squares are both "
               "at most " +
               ftol;
    case 2:
        return "the relative distance between two consecutive scaled iterates is at most " + ptol;
    case 3:
        return "the actual and the predicted relative reduction of the sum of squares are both "
               "at most " +
               ftol +
               ", and the relative distance between two consecutive scaled iterates is "
               "at most " +
               ptol;
    case 4:
        return format("the cosine of the angle between the residuals and every Jacobian column "
                      "is at most gtol = %g in absolute value",
                      o.gradientTolerance);
    case 5:
        return "the model was evaluated maxfev = " + std::to_string(maxfev) + " times";
    case 6:
        return ftol + " is too small: no further reduction of the sum of squares is possible";
    case 7:
        return ptol + " is too small: no further improvement of the parameters is possible";
    case 8:
        return format("gtol = %g is too small: the residuals are orthogonal to the Jacobian's "
                      "columns to machine precision",
                      o.gradientTolerance);
    default:
        return "maxiter = " + std::to_string(std::min(o.maxIterations, 1024)) +
               " iterations were reached";
    }
}

// R's mean(): a long double sum, divided, then corrected by the mean of the deviations.
double meanLikeR(const std::vector<double>& x)
{
    long double s = 0;
    for (double v : x)
        s += v;
    s /= static_cast<long double>(x.size());
    if (std::isfinite(static_cast<double>(s))) {
        long double t = 0;
        for (double v : x)
            t += v - s;
        s += t / static_cast<long double>(x.size());
    }
    return static_cast<double>(s);
}

double sumLikeR(const std::vector<double>& x)
{
    long double s = 0;
    for (double v : x)
        s += v;
    return static_cast<double>(s);
}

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

bool FitSummary::isConverged() const
{
    return termination == Termination::FunctionTolerance ||
           termination == Termination::ParameterTolerance ||
           termination == Termination::FunctionAndParameterTolerance ||
           termination == Termination::GradientTolerance;
}

double roundLikeR(double x, int digits)
{
    // R 4's algorithm: of the two neighbours at `digits` decimals, the nearer one, and on a tie
    // the one with an even last digit.
    if (!std::isfinite(x) || x == 0)
        return x;
    double sign = 1;
    if (x < 0) {
        sign = -1;
        x = -x;
    }
    if (digits + static_cast<int>(std::ceil(std::log10(x))) > DBL_DIG)
        return sign * x;
    double pow10 = 1;
    for (int i = 0; i < digits; ++i)
        pow10 *= 10;
    const double x10 = pow10 * x;
    const double i10 = std::floor(x10);
    const double xd = i10 / pow10;
    const double xu = std::ceil(x10) / pow10;
    const double du = xu - x;
    const double dd = x - xd;
    return sign * ((du < dd || (du == dd && std::fmod(i10, 2.) == 1)) ? xu : xd);
}

std::string minpackMessage(int info, int maxfev, int maxiter)
{
    switch (info) {
    case 1:
        return "Relative error in the sum of squares is at most `ftol'.";
    case 2:
        return "Relative error between `par' and the solution is at most `ptol'.";
    case 3:
        return "Conditions for `info = 1' and `info = 2' both hold.";
    case 4:
        return "The cosine of the angle between `fvec' and any column of the Jacobian is at most "
               "`gtol' in absolute value.";
    case 5:
        return "Number of calls to `fcn' has reached or exceeded `maxfev' == " +
               std::to_string(maxfev) + ".";
    case 6:
        return "`ftol' is too small. No further reduction in the sum of squares is possible.";
    case 7:
        return "`ptol' is too small. No further improvement in the approximate solution `par' is "
               "possible.";
    case 8:
        return "`gtol' is too small. `fvec' is orthogonal to the columns of the Jacobian to "
               "machine precision.";
    case 0:
        return "Improper input parameters.";
    default:
        return "Number of iterations has reached `maxiter' == " + std::to_string(maxiter) + ".";
    }
}

namespace {

// The flags of an accepted fit: parameters on a bound, worse than the mean, not identifiable
// (ill-conditioned, or equally good optima far apart), better optimum found, lack of fit; and
// the projected gradient at the optimum.
void assessQuality(FitResult& r, const PreparedProblem& p, const FitOptions& options, double rrse,
                   const ResidualFunction& residuals)
{
    QualityFlags& f = r.flags;
    std::vector<double> x;
    for (std::size_t i = 0; i < r.parameters.size(); ++i) {
        x.push_back(r.parameters[i].value);
        if (x[i] == p.lower()[i] || x[i] == p.upper()[i])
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
    f.runsPValue = runsTestPValue(misfit);
    f.lackOfFit = lackOfFit(misfit, observed);
}

// PHUM pinned to a limit: within 0.005 of 0 or 1, or a bootstrap interval of zero width (every
// refit found the same PHUM, as when a share parameter sits on its bound).
bool phumAtLimit(const FitResult& r)
{
    if (!r.phum)
        return false;
    if (*r.phum <= 0.005 || *r.phum >= 0.995)
        return true;
    const std::optional<BootstrapInterval>& i = r.uncertainty.phum;
    return i && i->upper - i->lower <= 1e-9 * std::max(1.0, std::fabs(i->upper));
}

void logFlags(FitResult& r)
{
    const QualityFlags& f = r.flags;
    std::ostringstream line;
    line << "flags:";
    for (const std::string& name : f.onBound)
        line << " on_bound(" << name << ")";
    if (f.noBetterThanMean)
        line << " no_better_than_mean";
    if (f.notIdentifiable)
        line << " not_identifiable";
    if (f.betterOptimumFound)
        line << " better_optimum_found";
    if (f.lackOfFit)
        line << " lack_of_fit";
    if (f.phumAtLimit)
        line << " phum_at_limit";
    if (line.str() != "flags:")
        r.log += line.str() + "\n";
}

// A wild bootstrap (Wu 1986; Davison & Hinkley 1997, 6.2.6): each replicate keeps every
// residual at its own observation and flips its sign at random (Rademacher weights), so that
// noise that grows with the cumulative CO2 stays large where it is large. Resampling residuals
// across observations instead spreads the late, large errors over the early points and the
// intervals of the parameters that the early points fix become too wide, those of the others
// too narrow. The residuals are divided by 1 − h_ii (HC3, MacKinnon & White 1985) so that their
// size estimates the noise rather than the smaller spread left after the fit pulled the curve
// towards high-leverage points, and by √((m − p)/m) for the degrees of freedom the fit used up
// (as HC1 does): with a dozen observations and proportional noise, the leverage correction alone
// left the interval of CTOOL's fhum covering 0.89 in simulation, this one 0.92 (the bench's
// coverage table).
void bootstrap(FitResult& r, const PreparedProblem& p, const LevMarRun& run,
               const FitOptions& options)
{
    const int m = p.residualCount();
    const int n = p.parameterCount();
    std::vector<double> fitted(m);
    p.predicted(run.x.data(), fitted.data());
    const std::vector<double> h = leverages(p, run.x);
    std::vector<double> e(m);
    const double dfScale = m > n ? std::sqrt(double(m) / double(m - n)) : 1.0;
    for (int i = 0; i < m; ++i) {
        const double raw = p.observed()[i] - fitted[i];
        e[i] = (h[i] < 1 - 1e-8 ? raw / (1 - h[i]) : raw) * dfScale;
    }

    Uncertainty& u = r.uncertainty;
    u.replicates = options.bootstrap;
    std::vector<std::vector<double>> values(n);
    std::vector<double> phums;
    std::vector<double> target(m);
    const ResidualFunction residuals = [&](const double* x, double* out) {
        return p.residuals(x, target.data(), out);
    };
    std::mt19937_64 rng(options.bootstrapSeed);
    std::string error;
    for (int b = 0; b < options.bootstrap; ++b) {
        for (int i = 0; i < m; ++i)
            target[i] = fitted[i] + ((rng() >> 63) ? e[i] : -e[i]);
        LevMarRun refit = levenbergMarquardt(residuals, m, run.x, p.lower(), p.upper(), options);
        if (options.polish && !refit.modelFailed)
            refit = polishOnBox(residuals, m, refit, p.lower(), p.upper(), options);
        if (refit.modelFailed) {
            ++u.failed;
            continue;
        }
        for (int k = 0; k < n; ++k)
            values[k].push_back(refit.x[k]);
        const std::optional<Humus> h = shortRunHumus(p, p.checkParameters(refit.x), &error);
        if (h && !h->falls && std::isfinite(h->phumUnrounded))
            phums.push_back(h->phumUnrounded);
    }
    const double level = expandedLevel(m - n);
    for (int k = 0; k < n; ++k)
        u.parameters.push_back(bootstrapInterval(values[k], level));
    // No interval for a PHUM that the fit itself leaves empty.
    if (r.phum)
        u.phum = bootstrapInterval(phums, level);
    std::ostringstream line;
    line << "bootstrap: " << options.bootstrap << " refits";
    if (u.failed)
        line << ", " << u.failed << " failed";
    if (u.phum)
        line << ", PHUM 95 % interval " << u.phum->lower << " .. " << u.phum->upper;
    r.log += line.str() + "\n";
}

FitResult fitUnguarded(const FitProblem& problem, const FitOptions& options)
{
    FitResult r;
    r.log = "model " + problem.model + "\n";
    std::string error;
    if (!options.isValid(&error)) {
        fail(r, FitStatus::InvalidProblem, "options: " + error);
        return r;
    }
    std::optional<PreparedProblem> prepared = PreparedProblem::prepare(problem, &error);
    if (!prepared) {
        fail(r, FitStatus::InvalidProblem, error);
        return r;
    }
    const PreparedProblem& p = *prepared;
    if (!p.trial(&error)) {
        fail(r, FitStatus::Failed, error);
        return r;
    }

    const int m = p.residualCount();
    const std::vector<double>& observed = p.observed();
    const ResidualFunction residuals = [&](const double* x, double* out) {
        return p.residuals(x, observed.data(), out);
    };
    r.log += "start: " + parameterText(problem, p.start()) + "\n";
    const LevMarRun scriptRun =
        levenbergMarquardt(residuals, m, p.start(), p.lower(), p.upper(), options);
    if (scriptRun.modelFailed) {
        // The fitting script stops here; no other start can stand in for its fit.
        r.summary.termination = Termination::ModelFailure;
        r.summary.condition =
            "the model gave a value that is not a number at " + parameterText(problem, scriptRun.x);
        fail(r, FitStatus::Failed, r.summary.condition);
        return r;
    }

    // Every start's lmdif end point, polished to a minimum of the box problem: lmdif with
    // projection stalls where a bound cuts its steps, and every further start would inherit the
    // stall. Each start's optimum depends on that start alone, and the design is nested, so a
    // larger design can only add candidates: more starts never give a higher RSS.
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
    std::size_t best = 0;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const double rss = runs[k].modelFailed ? std::numeric_limits<double>::quiet_NaN()
                                               : sumOfSquares(runs[k].residuals);
        ms.outcomes.push_back({runs[k].x, rss, runs[k].info});
        if (!runs[k].modelFailed && rss < ms.outcomes[best].rss * (1 - 1e-9))
            best = k;
    }
    const LevMarRun& run = runs[best];
    ms.bestRss = ms.outcomes[best].rss;
    ms.bestStart = static_cast<int>(best);
    ms.improved = ms.bestRss < ms.singleStartRss * (1 - kBetterOptimumGain);

    FitSummary& s = r.summary;
    s.initialCost = scriptRun.initialRss;
    s.finalCost = sumOfSquares(run.residuals);
    s.iterations = run.iterations;
    s.functionEvaluations = run.evaluations;
    s.info = run.info;
    s.message = minpackMessage(run.info, run.maxfev, std::min(options.maxIterations, 1024));
    s.termination = terminationOf(run.info);
    s.condition = conditionOf(run.info, options, run.maxfev);
    {
        std::ostringstream line;
        line.precision(10);
        line << "end: " << parameterText(problem, run.x) << " (RSS " << s.initialCost << " -> "
             << s.finalCost << ")\n"
             << "iterations " << s.iterations << ", evaluations " << s.functionEvaluations
             << ", info " << s.info << ": " << s.message << "\n";
        if (options.starts > 0) {
            line << "multi-start: " << options.starts << " further starts, ";
            if (best > 0)
                line << "start " << best << " found RSS " << ms.bestRss
                     << " against the script's start's " << ms.singleStartRss << "\n";
            else
                line << "none better than the script's start\n";
        } else if (ms.bestRss < ms.singleStartRss) {
            line << "polish: RSS " << ms.singleStartRss << " -> " << ms.bestRss << "\n";
        }
        r.log += line.str();
    }

    // Standard errors where summary.nls.lm can give them; the termination code otherwise.
    const std::optional<std::vector<double>> se = standardErrors(run);
    if (!se)
        r.log += "no standard errors: the termination code is stored in their place\n";
    for (std::size_t i = 0; i < run.x.size(); ++i) {
        FittedParameter fp{problem.variableParameters[i].name, run.x[i],
                           se ? (*se)[i] : double(run.info), !se};
        if (!std::isfinite(fp.value) || !std::isfinite(fp.error)) {
            fail(r, FitStatus::Failed,
                 "fitted value or error of " + fp.name + " is not a finite number");
            return r;
        }
        r.parameters.push_back(fp);
    }

    // The check run: all parameters adapted with the fit's USDA silt, so that the stored series,
    // statistics and PHUM belong to the optimum (no default fitted parameter has a texture
    // rule, so the fitted values are those the fit saw).
    const ParameterList all = p.checkParameters(run.x);
    r.series = checkRun(p.model(), all, p.temperatureFactor(), p.observations(), p.model(),
                        problem.cFom, problem.socSoil, problem.clay, problem.silt, &error);
    if (r.series.empty()) {
        fail(r, FitStatus::Failed, error);
        return r;
    }

    // The short run over 51 steps of 0.000001 day from the substrate alone.
    const std::optional<Humus> humus = shortRunHumus(p, all, &error);
    if (!humus) {
        fail(r, FitStatus::Failed, error);
        return r;
    }
    if (humus->falls) {
        r.phumNote = std::string(kPhumFallsNote);
        r.log += r.phumNote + "\n";
    } else {
        r.phum = humus->phum;
        r.mhum = humus->mhum;
        r.thum = humus->thum;
    }

    // Statistics: RMSE, RRSE and AIC from the check run, logLik from the fit's residuals.
    const std::size_t n = r.series.size();
    std::vector<double> actual(n), squared(n);
    for (std::size_t i = 0; i < n; ++i) {
        actual[i] = r.series[i].observed;
        const double d = r.series[i].observed - r.series[i].state[0];
        squared[i] = d * d;
    }
    const double meanActual = meanLikeR(actual);
    std::vector<double> spread(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double d = actual[i] - meanActual;
        spread[i] = d * d;
    }
    const double rss = sumLikeR(squared);
    const double rrse = std::sqrt(rss / sumLikeR(spread));
    FitStatistics& st = r.statistics;
    st.n = static_cast<int>(n);
    st.rss = rss;
    st.rmse = roundLikeR(std::sqrt(meanLikeR(squared)), 4);
    st.rrse = roundLikeR(rrse, 4);
    st.aic = roundLikeR(
        2 * double(problem.variableParameters.size()) + double(n) * std::log(rss / double(n)), 2);
    const double N = double(run.residuals.size());
    st.logLik = roundLikeR(
        -N * (std::log(2 * std::numbers::pi) + 1 - std::log(N) + std::log(s.finalCost)) / 2, 2);
    {
        std::ostringstream line;
        line << "RMSE=" << st.rmse << " RRSE=" << st.rrse << " AIC=" << st.aic
             << " logLik=" << st.logLik;
        if (r.phum)
            line << " PHUM=" << *r.phum;
        r.log += line.str() + "\n";
    }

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
        return r;
    }

    assessQuality(r, p, options, rrse, residuals);
    r.retained = retainedCarbon(p, all);
    if (options.bootstrap > 0)
        bootstrap(r, p, run, options);
    r.flags.phumAtLimit = phumAtLimit(r);
    logFlags(r);
    r.status = FitStatus::Ok;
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
