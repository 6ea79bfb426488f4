// One native fit, step by step as the fitting script runs it after reading the database: trial
// evaluation, bounded fit, standard errors, check run, humification short run and statistics.
#include "engine/fit.h"

#include "engine/levmar.h"
#include "engine/preparedproblem.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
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

// R's rowSums() over some of the pools, accumulated in long double.
double rowSum(const State& y, const std::vector<int>& pools)
{
    long double s = 0;
    for (int p : pools)
        s += y[p];
    return static_cast<double>(s);
}

struct Humus
{
    std::optional<double> phum, mhum, thum;
    bool falls = false;
};

// The humification coefficient from the short run, as the fitting script computes it.
Humus humification(const std::vector<SeriesRow>& rows, const std::array<int, 5>& flags, double cfom)
{
    std::vector<int> allPools = {1, 2, 3, 4, 5};
    std::vector<int> fomPools;
    for (int i = 0; i < 5; ++i)
        if (flags[i] == 0)
            fomPools.push_back(i + 1);
    const std::size_t n = rows.size();
    std::vector<double> cc(n), fom(n), hum(n), peta(n);
    for (std::size_t i = 0; i < n; ++i) {
        const State& y = rows[i].state;
        cc[i] = y[0] + rowSum(y, allPools);
        fom[i] = rowSum(y, fomPools);
        hum[i] = cc[i] - y[0] - fom[i];
    }
    Humus h;
    if (hum[0] == cc[0]) {
        // No fresh organic matter at the start: the substrate is humus already.
        std::fill(peta.begin(), peta.end(), 1.0);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const double dhum = i == 0 ? 0 : hum[i] - hum[i - 1];
            const double dfom = i == 0 ? 0 : -(fom[i] - fom[i - 1]);
            if (dhum < 0)
                h.falls = true;
            peta[i] = dhum / dfom;
        }
        if (h.falls)
            return h;
    }
    // max(peta, na.rm = TRUE): NaN left out, -Inf when nothing is left.
    double vphum = -std::numeric_limits<double>::infinity();
    for (double v : peta)
        if (!std::isnan(v))
            vphum = std::max(vphum, v);
    const double fphum = hum[0] / cfom;
    h.phum = roundLikeR(fphum + (1 - fphum) * vphum, 3);
    double mhum = -std::numeric_limits<double>::infinity();
    std::size_t at = 0;
    bool anyNaN = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(hum[i])) {
            anyNaN = true;
            continue;
        }
        if (hum[i] > hum[at] || std::isnan(hum[at]))
            at = i;
        mhum = std::max(mhum, hum[i] / 100);
    }
    h.mhum = anyNaN ? kNaN : roundLikeR(mhum, 2);
    h.thum = roundLikeR(rows[at].time, 2);
    return h;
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
    const LevMarRun run =
        levenbergMarquardt(residuals, m, p.start(), p.lower(), p.upper(), options);

    FitSummary& s = r.summary;
    s.initialCost = run.initialRss;
    s.finalCost = sumOfSquares(run.residuals);
    s.iterations = run.iterations;
    s.functionEvaluations = run.evaluations;
    s.info = run.info;
    const int maxiter = std::min(options.maxIterations, 1024);
    s.message = minpackMessage(run.info, run.maxfev, maxiter);
    if (run.modelFailed) {
        s.termination = Termination::ModelFailure;
        s.condition =
            "the model gave a value that is not a number at " + parameterText(problem, run.x);
        fail(r, FitStatus::Failed, s.condition);
        return r;
    }
    s.termination = terminationOf(run.info);
    s.condition = conditionOf(run.info, options, run.maxfev);
    {
        std::ostringstream line;
        line.precision(10);
        line << "end: " << parameterText(problem, run.x) << " (RSS " << s.initialCost << " -> "
             << s.finalCost << ")\n"
             << "iterations " << s.iterations << ", evaluations " << s.functionEvaluations
             << ", info " << s.info << ": " << s.message << "\n";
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

    // The check run: all parameters adapted with the stored silt.
    const ParameterList all = p.checkParameters(run.x);
    r.series = checkRun(p.model(), all, p.temperatureFactor(), p.observations(), p.model(),
                        problem.cFom, problem.socSoil, problem.clay, problem.silt, &error);
    if (r.series.empty()) {
        fail(r, FitStatus::Failed, error);
        return r;
    }

    // The short run over 51 steps of 0.000001 day from the substrate alone.
    std::vector<Observation> shortTimes(51);
    for (int i = 0; i <= 50; ++i)
        shortTimes[i] = {i * 0.000001, 0, true};
    const std::vector<SeriesRow> shortRun =
        checkRun(p.model(), all, p.temperatureFactor(), shortTimes, p.model(), problem.cFom, 0,
                 problem.clay, problem.silt, &error);
    if (shortRun.empty()) {
        fail(r, FitStatus::Failed, error);
        return r;
    }
    const Humus humus = humification(shortRun, problem.poolFlags, problem.cFom);
    if (humus.falls) {
        r.phumNote = std::string(kPhumFallsNote);
        r.log += r.phumNote + "\n";
    } else {
        r.phum = humus.phum;
        r.mhum = humus.mhum;
        r.thum = humus.thum;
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
    FitStatistics& st = r.statistics;
    st.n = static_cast<int>(n);
    st.rss = rss;
    st.rmse = roundLikeR(std::sqrt(meanLikeR(squared)), 4);
    st.rrse = roundLikeR(std::sqrt(rss / sumLikeR(spread)), 4);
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
