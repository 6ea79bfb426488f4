// The pooled fit of replicate jars, the F distribution's tail for the pure-error test, and the
// bootstrap over whole jars.
#include "engine/replicates.h"

#include "engine/bootstrapinterval.h"
#include "engine/humus.h"
#include "engine/levmar.h"
#include "engine/misfit.h"
#include "engine/preparedproblem.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <sstream>

namespace tarno::engine {

namespace {

// Fits one model to the pooled points of several jars and weighs the result against the jars' own
// scatter. fitReplicates() drives the work: it pools and fits, and only after a successful fit
// runs the jar bootstrap, the pure-error test and the fits of single jars. These steps write into
// one ReplicateFit and its log. The pooled fit has to come first, because the bootstrap starts
// from its parameters and both F tests read its residual sum of squares. Both tests take their p
// from fDistributionUpperTail(), which rests on the incomplete beta function.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The continued fraction of I_x(a, b)·B(a, b)·x^−a·(1 − x)^−b (DLMF 8.17.22), by the modified
// Lentz method; it converges fast for x < (a + 1)/(a + b + 2).
double betaContinuedFraction(double x, double a, double b)
{
    // Replaces a denominator that comes out as zero or nearly so, so that the next division stays
    // finite.
    constexpr double tiny = 1e-300;
    constexpr double eps = 1e-16;
    const double qab = a + b, qap = a + 1, qam = a - 1;
    double c = 1;
    double d = 1 - qab * x / qap;
    if (std::fabs(d) < tiny)
        d = tiny;
    d = 1 / d;
    double h = d;
    // Each pass applies two coefficients of the fraction, the even one and then the odd one, and
    // multiplies h by the correction of each.
    for (int m = 1; m <= 10000; ++m) {
        const double m2 = 2.0 * m;
        double aa = m * (b - m) * x / ((qam + m2) * (a + m2));
        d = 1 + aa * d;
        if (std::fabs(d) < tiny)
            d = tiny;
        c = 1 + aa / c;
        if (std::fabs(c) < tiny)
            c = tiny;
        d = 1 / d;
        h *= d * c;
        aa = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2));
        d = 1 + aa * d;
        if (std::fabs(d) < tiny)
            d = tiny;
        c = 1 + aa / c;
        if (std::fabs(c) < tiny)
            c = tiny;
        d = 1 / d;
        const double step = d * c;
        h *= step;
        // The limit is finer than the spacing of doubles around 1, so the loop ends early only
        // when a step is exactly 1 and leaves h unchanged.
        if (std::fabs(step - 1) < eps)
            break;
    }
    return h;
}

// The divisor is n − 1, so a single value returns 0 early instead of dividing by zero. For 2 and 4
// with mean 3 the squares sum to 2 and the result is √2.
double sampleSd(const std::vector<double>& v, double mean)
{
    if (v.size() < 2)
        return 0;
    double s = 0;
    for (double x : v)
        s += (x - mean) * (x - mean);
    return std::sqrt(s / double(v.size() - 1));
}

// The non-null values of every jar grouped by time, in ascending time.
std::map<double, std::vector<double>> valuesByTime(const std::vector<JarSeries>& jars)
{
    // Values share a group only if their times are exactly equal as doubles. The finite check on
    // the time also keeps NaN out of the keys, where it would break the map's ordering.
    std::map<double, std::vector<double>> byTime;
    for (const JarSeries& jar : jars)
        for (const Observation& o : jar)
            if (!o.isNull && std::isfinite(o.time) && std::isfinite(o.value))
                byTime[o.time].push_back(o.value);
    return byTime;
}

} // namespace

double regularizedIncompleteBeta(double x, double a, double b)
{
    // The comparisons are negated so that a NaN argument fails them too.
    if (!(a > 0) || !(b > 0) || !(x >= 0) || !(x <= 1))
        return kNaN;
    if (x == 0 || x == 1)
        return x;
    // x^a·(1 − x)^b/B(a, b), summed as logarithms because the gamma functions themselves overflow
    // for large arguments.
    const double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) +
                                  a * std::log(x) + b * std::log1p(-x));
    if (x < (a + 1) / (a + b + 2))
        return front * betaContinuedFraction(x, a, b) / a;
    // The symmetry I_x(a, b) = 1 − I_{1−x}(b, a) keeps the fraction on its fast side.
    return 1 - front * betaContinuedFraction(1 - x, b, a) / b;
}

double fDistributionUpperTail(double f, double d1, double d2)
{
    if (!(d1 > 0) || !(d2 > 0) || !(f >= 0) || !std::isfinite(f))
        return kNaN;
    // f = 0 gives x = 1 and p = 1; a growing f drives x and p towards 0. With d1 = d2 = 2 and f =
    // 1 this is I_0.5(1, 1) = 0.5.
    return regularizedIncompleteBeta(d2 / (d2 + d1 * f), d2 / 2, d1 / 2);
}

std::vector<TimeSpread> betweenJarSpread(const std::vector<JarSeries>& jars)
{
    std::vector<TimeSpread> spread;
    // A time enters the map only together with a value, so the division by the group's size is
    // never by zero.
    for (const auto& [time, values] : valuesByTime(jars)) {
        double mean = 0;
        for (double v : values)
            mean += v / double(values.size());
        spread.push_back({time, int(values.size()), mean, sampleSd(values, mean)});
    }
    return spread;
}

std::optional<LackOfFitTest> lackOfFitTest(const std::vector<JarSeries>& jars, double rss,
                                           int parameters)
{
    LackOfFitTest t;
    for (const auto& [time, values] : valuesByTime(jars)) {
        double mean = 0;
        for (double v : values)
            mean += v / double(values.size());
        for (double v : values)
            t.ssPureError += (v - mean) * (v - mean);
        // A time with one value adds nothing to the pure error or its degrees of freedom, but
        // still counts as a distinct time below.
        t.dfPureError += int(values.size()) - 1;
        ++t.distinctTimes;
    }
    t.dfLackOfFit = t.distinctTimes - parameters;
    // Past this check both divisors of F and the pure error are positive.
    if (t.dfPureError < 1 || t.dfLackOfFit < 1 || !(t.ssPureError > 0) || !std::isfinite(rss))
        return std::nullopt;
    // The RSS of a least-squares fit is never below the pure error; rounding may put it a hair
    // below, which is no lack of fit at all.
    t.ssLackOfFit = std::max(0.0, rss - t.ssPureError);
    // Three jars at five times with two parameters give 10 degrees of freedom for pure error and 3
    // for lack of fit; with a pure error of 10 and an RSS of 16, F = (6/3)/(10/10) = 2.
    t.F = (t.ssLackOfFit / t.dfLackOfFit) / (t.ssPureError / t.dfPureError);
    t.p = fDistributionUpperTail(t.F, t.dfLackOfFit, t.dfPureError);
    return t;
}

std::optional<JarsTest> jarsTest(double rssPooled, const std::vector<double>& rssJars,
                                 const std::vector<int>& pointsJars, int parameters)
{
    if (rssJars.size() < 2 || rssJars.size() != pointsJars.size() || !std::isfinite(rssPooled))
        return std::nullopt;
    JarsTest t;
    t.rssPooled = rssPooled;
    int points = 0;
    for (std::size_t j = 0; j < rssJars.size(); ++j) {
        // One jar without spare points, or with a non-finite RSS, voids the test for all jars,
        // since its curve would leave no usable residual.
        if (pointsJars[j] <= parameters || !std::isfinite(rssJars[j]))
            return std::nullopt;
        t.rssJars += rssJars[j];
        t.df2 += pointsJars[j] - parameters;
        points += pointsJars[j];
    }
    // Three jars of 6 points with 2 parameters: df2 = 3·4 = 12 and df1 = 16 − 12 = 4.
    t.df1 = (points - parameters) - t.df2;
    if (t.df1 < 1 || !(t.rssJars > 0))
        return std::nullopt;
    // The clamp matters for p as well: fDistributionUpperTail() returns NaN for a negative F.
    t.F = (std::max(0.0, rssPooled - t.rssJars) / t.df1) / (t.rssJars / t.df2);
    t.p = fDistributionUpperTail(t.F, t.df1, t.df2);
    return t;
}

FitProblem pooledProblem(const FitProblem& problem, const std::vector<JarSeries>& jars)
{
    FitProblem pooled = problem;
    // The points are appended jar after jar without sorting or merging, so a jar that is passed
    // twice counts twice, as the bootstrap needs.
    pooled.observations.clear();
    for (const JarSeries& jar : jars)
        pooled.observations.insert(pooled.observations.end(), jar.begin(), jar.end());
    return pooled;
}

namespace {

// Refits of the pooled problem to jars drawn with replacement, from the pooled optimum.
void jarBootstrap(ReplicateFit& out, const FitProblem& problem, const std::vector<JarSeries>& jars,
                  const FitOptions& options)
{
    FitResult& r = out.fit;
    std::vector<double> x;
    for (const FittedParameter& p : r.parameters)
        x.push_back(p.value);
    const std::optional<PreparedProblem> whole =
        PreparedProblem::prepare(pooledProblem(problem, jars), nullptr);
    // Returning before the reset below leaves the fit's uncertainty and the jarBootstrap flag as
    // they were.
    if (!whole)
        return;
    const int n = whole->parameterCount();
    Uncertainty& u = r.uncertainty;
    u = Uncertainty{};
    u.replicates = options.bootstrap;
    std::vector<std::vector<double>> values(n);
    std::vector<double> phums;
    // The standard fixes this generator's sequence, so with the plain remainder below a given seed
    // draws the same jars on every platform.
    std::mt19937_64 rng(options.bootstrapSeed);
    std::vector<JarSeries> drawn(jars.size());
    std::string error;
    for (int b = 0; b < options.bootstrap; ++b) {
        for (JarSeries& jar : drawn)
            jar = jars[rng() % std::uint64_t(jars.size())];
        const std::optional<PreparedProblem> p =
            PreparedProblem::prepare(pooledProblem(problem, drawn), nullptr);
        // A failed draw is counted and not repeated, so the intervals may rest on fewer values
        // than the number of replicates asked for.
        if (!p) {
            ++u.failed;
            continue;
        }
        const ResidualFunction residuals = [&](const double* v, double* res) {
            return p->residuals(v, p->observed().data(), res);
        };
        // Every refit starts from the pooled optimum x, not from the refit before it, so one
        // draw's result does not influence the next.
        const LevMarRun refit =
            levenbergMarquardt(residuals, p->residualCount(), x, p->lower(), p->upper(), options);
        if (refit.modelFailed) {
            ++u.failed;
            continue;
        }
        for (int k = 0; k < n; ++k)
            values[k].push_back(refit.x[k]);
        // The humus figure is computed on the problem with all the jars, so that only the
        // parameters vary between draws. A draw without a usable figure is left out of phums but
        // keeps its parameters and is not counted as failed.
        const std::optional<Humus> h = shortRunHumus(*whole, refit.x, &error);
        if (h && !h->falls && std::isfinite(h->phumUnrounded))
            phums.push_back(h->phumUnrounded);
    }
    // The jars are the independent units: the expanded percentile level takes their number.
    const double level = expandedLevel(int(jars.size()) - 1);
    for (int k = 0; k < n; ++k)
        u.parameters.push_back(bootstrapInterval(values[k], level));
    u.phum = bootstrapInterval(phums, level);
    std::ostringstream line;
    line << "bootstrap: " << options.bootstrap << " refits over " << jars.size()
         << " jars drawn with replacement";
    if (u.failed)
        line << ", " << u.failed << " failed";
    r.log += line.str() + "\n";
    // Set only once the intervals have been replaced, so it tells a finished jar bootstrap from
    // one that returned early.
    out.jarBootstrap = true;
}

} // namespace

namespace {

// Every jar fitted on its own with the pooled fit's controls, without intervals, and the F test
// of one curve against a curve per jar; logged.
void testJars(ReplicateFit& out, const FitProblem& problem, const std::vector<JarSeries>& jars,
              const FitOptions& options)
{
    // Only the RSS and the point count of each jar's fit are used, so the costly interval work is
    // switched off.
    FitOptions own = options;
    own.intervals = IntervalMethod::None;
    own.bootstrap = 0;
    own.mcmcSamples = 0;
    std::vector<double> rss;
    std::vector<int> points;
    for (const JarSeries& jar : jars) {
        FitProblem single = problem;
        single.observations = jar;
        const FitResult r = fit(single, own);
        // One failed jar ends the test: out.jars stays empty, while the pooled fit and its other
        // results remain valid.
        if (!r.ok()) {
            out.fit.log +=
                "no test of the jars' curves: a jar's own fit failed: " + r.message + "\n";
            return;
        }
        rss.push_back(r.statistics.rss);
        points.push_back(r.statistics.n);
    }
    out.jars =
        jarsTest(out.fit.statistics.rss, rss, points, int(problem.variableParameters.size()));
    std::ostringstream line;
    if (out.jars)
        line << "one curve against one per jar: F(" << out.jars->df1 << ", " << out.jars->df2
             << ") = " << out.jars->F << ", p = " << out.jars->p
             << (out.jars->jarsDiffer() ? ": jars_differ" : "");
    else
        line << "no test of the jars' curves: a jar has no more points than parameters";
    out.fit.log += line.str() + "\n";
}

} // namespace

ReplicateFit fitReplicates(const FitProblem& problem, const std::vector<JarSeries>& jars,
                           const FitOptions& options)
{
    ReplicateFit out;
    out.replicates = int(jars.size());
    const FitProblem pooled = pooledProblem(problem, jars);
    const bool byJar =
        jars.size() >= 3 && options.intervals == IntervalMethod::Bootstrap && options.bootstrap > 0;
    // The pooled fit skips its own intervals when jarBootstrap() is going to supply them.
    FitOptions first = options;
    if (byJar)
        first.intervals = IntervalMethod::None;
    out.fit = fit(pooled, first);
    // Filled before the fit is checked, so that a failed fit still returns the jars' spread.
    out.spread = betweenJarSpread(jars);
    if (!out.fit.ok())
        return out;
    // This changes only the uncertainty, the log and the flag; the RSS that both tests read below
    // stays that of the pooled fit.
    if (byJar)
        jarBootstrap(out, problem, jars, options);
    if (jars.size() >= 2) {
        out.lackOfFit =
            lackOfFitTest(jars, out.fit.statistics.rss, int(problem.variableParameters.size()));
        // Without a test result this is false. A p of 0.995 marks the jars as suspect, while 0.03
        // reports a lack of fit instead.
        out.jarsSuspect = out.lackOfFit && out.lackOfFit->p > kJarsSuspectP;
        std::ostringstream line;
        if (out.lackOfFit)
            line << "pure-error lack of fit over " << jars.size() << " jars: F("
                 << out.lackOfFit->dfLackOfFit << ", " << out.lackOfFit->dfPureError
                 << ") = " << out.lackOfFit->F << ", p = " << out.lackOfFit->p
                 << (out.lackOfFit->lackOfFit() ? ": lack_of_fit" : "")
                 << (out.jarsSuspect ? ": jars_suspect" : "");
        else
            line << "no pure-error test: the jars leave no degrees of freedom for it";
        out.fit.log += line.str() + "\n";
    }
    if (jars.size() >= 3)
        testJars(out, problem, jars, options);
    return out;
}

} // namespace tarno::engine
