// Profile-likelihood intervals: a walk outward from the estimate with warm-started constrained
// fits, and a root finder on the likelihood-ratio threshold.
#include "engine/profile.h"

#include "engine/humus.h"
#include "engine/levmar.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace tarno::engine {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Steps of the outward walk on one side, and root-finder probes in the bracket after it. The
// walk grows its step at most fourfold, so a rate whose profile is flat over three decades
// reaches its bound in a dozen steps.
constexpr int kMaxWalkSteps = 40;
constexpr int kMaxRootProbes = 30;
// The crossing is located when √(RSS(v) − RSS) is within this share of √(limit − RSS): the
// likelihood-ratio statistic then lies within 0.2 % of its threshold (3.841 ± 0.008), and the
// end within about 0.002 standard errors of the exact crossing, far below what a reader sees.
constexpr double kRootTolerance = 1e-3;
// ... or when the bracket is narrower than this share of the step scale (a standard error).
constexpr double kBracketTolerance = 1e-5;
// The PHUM penalty's weight: missing the aim by PHUM's step scale costs this many times the
// threshold's RSS increment, so that a round lands within about 10⁻³ of the distance from the
// estimate, while the penalised problem stays well enough conditioned for lmdif; the rounds of
// the method of multipliers then close the rest, at most kPenaltyRounds of them.
constexpr double kPenaltyWeight = 1e3;
constexpr int kPenaltyRounds = 5;
// A constrained PHUM fit counts as reaching the PHUM asked for within this share of PHUM's step
// scale: about 10⁻⁸, ten times PHUM's rounding noise.
constexpr double kPhumReach = 1e-6;
// ... and at least this much: PHUM's rounding noise reaches 10⁻⁸ in some models.
constexpr double kPhumReachFloor = 1e-7;
// The largest factor by which the robust adjustment widens a threshold.
constexpr double kMaxAdjustment = 10;

/// One point of a profile: the value of the quantity the constrained fit reached, the RSS of
/// that fit (model residuals alone, never a penalty), and its full parameter vector.
struct ProfilePoint
{
    double at = 0;
    double rss = kInf;
    std::vector<double> theta;
    bool ok = false;     ///< the constrained fit ran and the model gives numbers at its end
    bool reached = true; ///< it reached the value asked for (PHUM can stop short at its face)
};

/// The fit constrained to a value `target` of the quantity, from `start` (all parameters). A
/// fit that cannot hold the quantity exactly (PHUM) may land within `tolerance` of the target.
using ConstrainedFit =
    std::function<ProfilePoint(double target, const std::vector<double>& start, double tolerance)>;

/// One end of an interval.
struct End
{
    double at = 0;
    bool atBound = false;
};

/// What a side's walk needs: the constrained fit, the optimum as a profile point, the
/// likelihood-ratio limit on the RSS, the step scale (a quadratic profile's distance to the
/// threshold), the box, and the path of a quadratic profile at the optimum (dθ per unit of the
/// quantity; empty where the curvature does not give it), which predicts the first warm start.
struct Walk
{
    const ConstrainedFit& fitAt;
    const ProfilePoint& optimum;
    double limit = 0;
    double scale = 0;
    const std::vector<double>& lower;
    const std::vector<double>& upper;
    std::vector<double> tangent;
    /// Refit a first point above the threshold from the optimum too. Not for PHUM: the
    /// penalised fit from that far makes its way along a narrow valley at great cost, and the
    /// warm start already follows the profile.
    bool retry = true;
};

/// A start for the fit at `target`: `from` moved along `slope` (dθ per unit of the quantity),
/// inside the box. Following the path of the profile saves the refit most of its way.
std::vector<double> predictedStart(const Walk& w, const ProfilePoint& from,
                                   const std::vector<double>& slope, double target)
{
    std::vector<double> start = from.theta;
    if (slope.size() != start.size())
        return start;
    for (std::size_t i = 0; i < start.size(); ++i) {
        const double v = start[i] + (target - from.at) * slope[i];
        if (std::isfinite(v))
            start[i] = std::clamp(v, w.lower[i], w.upper[i]);
    }
    return start;
}

// One side of the interval in `direction` (±1), up to `face` (±∞ for PHUM, whose face shows
// when a constrained fit cannot reach the value asked for). The walk steps outward with
// distances from the estimate that the profile's own curvature predicts (the signed root
// √(RSS(v) − RSS) of a quadratic profile is linear in v), at least half again and at most four
// times the last one, until a point lies above the threshold (or the model fails there) or the
// face is reached under it. Each refit starts where the path through the last two points
// leads. Between the last point under the threshold and the first above, regula falsi with the
// Illinois modification (Dowell & Jarratt 1971) on the signed root finds the crossing;
// bisection where the outer point failed.
End walkSide(const Walk& w, double direction, double face)
{
    const ProfilePoint& opt = w.optimum;
    const double increment = w.limit - opt.rss;
    if (!(increment > 0))
        return {opt.at, false};
    const double rootStar = std::sqrt(increment);
    const auto signedRoot = [&](const ProfilePoint& q) {
        return std::sqrt(std::max(0.0, q.rss - opt.rss)) - rootStar;
    };
    const double tolerance = kBracketTolerance * w.scale;
    const auto beyond = [&](double a, double b) { return direction * (a - b) > 0; };

    ProfilePoint inner = opt;
    std::vector<double> slope = w.tangent;
    const auto moveInner = [&](ProfilePoint q) {
        if (q.at != inner.at) {
            slope.assign(q.theta.size(), 0);
            for (std::size_t i = 0; i < q.theta.size(); ++i)
                slope[i] = (q.theta[i] - inner.theta[i]) / (q.at - inner.at);
        }
        inner = std::move(q);
    };
    ProfilePoint outer;
    double distance = w.scale;
    bool bracketed = false;
    for (int step = 0; step < kMaxWalkSteps && !bracketed; ++step) {
        if (inner.at == face)
            return {face, true};
        double target = opt.at + direction * distance;
        if (beyond(target, face))
            target = face;
        const double asked = std::fabs(target - inner.at);
        ProfilePoint q = w.fitAt(target, predictedStart(w, inner, slope, target), 0.1 * asked);
        if (w.retry && (!q.ok || q.rss > w.limit) && inner.theta != opt.theta) {
            // A warm start that followed a valley into a poorer local minimum would end the
            // interval too early: once more from the optimum, the lower of the two kept.
            ProfilePoint again = w.fitAt(target, opt.theta, 0.1 * asked);
            if (again.ok && (!q.ok || again.rss < q.rss))
                q = std::move(again);
        }
        if (!q.ok || q.rss > w.limit) {
            // A PHUM fit that stopped short of the asked value still lies on the profile at the
            // value it reached, unless that is not beyond the last point inside.
            if (!q.ok || !beyond(q.at, inner.at)) {
                q.ok = false;
                q.at = target;
            }
            outer = std::move(q);
            bracketed = true;
            break;
        }
        if (!q.reached) {
            // Under the threshold where PHUM cannot be moved further within the box: its face.
            return beyond(q.at, inner.at) ? End{q.at, true} : End{inner.at, true};
        }
        if (target == face)
            return {face, true};
        moveInner(std::move(q));
        const double walked = std::fabs(inner.at - opt.at);
        const double root = signedRoot(inner) + rootStar;
        const double predicted = root > 0 ? 1.1 * walked * rootStar / root : kInf;
        distance = std::clamp(predicted, 1.5 * walked, 4 * walked);
    }
    if (!bracketed)
        return {inner.at, false};

    double gInner = signedRoot(inner);
    double gOuter = outer.ok ? signedRoot(outer) : std::nan("");
    int lastKept = 0; // +1: the outer point was replaced last, −1: the inner
    for (int k = 0; k < kMaxRootProbes; ++k) {
        if (std::fabs(outer.at - inner.at) <= tolerance)
            break;
        double v = 0.5 * (inner.at + outer.at);
        if (std::isfinite(gOuter) && gOuter > gInner) {
            const double f = -gInner / (gOuter - gInner);
            // Never closer to an end than 1 % of the bracket: regula falsi on a convex stretch
            // would otherwise creep towards the crossing from one side.
            v = inner.at + std::clamp(f, 0.01, 0.99) * (outer.at - inner.at);
        }
        // Within a twentieth of the bracket, so that the point lands inside it.
        const double within = 0.05 * std::min(std::fabs(v - inner.at), std::fabs(outer.at - v));
        ProfilePoint q = w.fitAt(v, predictedStart(w, inner, slope, v), within);
        const bool between = beyond(q.at, inner.at) && beyond(outer.at, q.at);
        if (q.ok && q.rss <= w.limit && q.reached && between) {
            const double g = signedRoot(q);
            moveInner(std::move(q));
            gInner = g;
            if (std::fabs(g) <= kRootTolerance * rootStar)
                return {inner.at, false};
            if (lastKept == -1)
                gOuter /= 2;
            lastKept = -1;
        } else {
            const bool usable = q.ok && q.rss > w.limit && between;
            if (!usable) {
                q.ok = false;
                q.at = v;
            }
            const double g = usable ? signedRoot(q) : std::nan("");
            outer = std::move(q);
            gOuter = g;
            if (usable && std::fabs(g) <= kRootTolerance * rootStar)
                break;
            if (lastKept == +1)
                gInner /= 2;
            lastKept = +1;
        }
    }
    // The crossing lies between the two: interpolated where the outer point's profile is known,
    // else the last point known to be inside.
    if (outer.ok) {
        const double a = signedRoot(inner), b = signedRoot(outer);
        if (b > a)
            return {inner.at + std::clamp(-a / (b - a), 0.0, 1.0) * (outer.at - inner.at), false};
    }
    return {inner.at, false};
}

ProfileInterval intervalOf(const Walk& w, double lowerFace, double upperFace)
{
    const End lo = walkSide(w, -1, lowerFace);
    const End hi = walkSide(w, +1, upperFace);
    ProfileInterval i;
    i.lower = std::min(lo.at, w.optimum.at);
    i.upper = std::max(hi.at, w.optimum.at);
    i.lowerAtBound = lo.atBound;
    i.upperAtBound = hi.atBound;
    return i;
}

/// The problem's residuals and PHUM, every model run counted (a residual vector or a short run).
class Evaluator
{
public:
    Evaluator(const PreparedProblem& p, int* evaluations) : m_p(p), m_evaluations(evaluations) {}

    bool residuals(const double* x, double* out) const
    {
        ++*m_evaluations;
        return m_p.residuals(x, m_p.observed().data(), out);
    }
    /// PHUM of the short run at `x`; empty where the model fails or the humus falls.
    std::optional<double> phum(const std::vector<double>& x) const
    {
        ++*m_evaluations;
        std::string error;
        const std::optional<Humus> h = shortRunHumus(m_p, x, &error);
        if (!h || h->falls || !std::isfinite(h->phumUnrounded))
            return std::nullopt;
        return h->phumUnrounded;
    }
    /// The RSS at `x`; ∞ where the model fails.
    double rss(const std::vector<double>& x) const
    {
        std::vector<double> r(m_p.residualCount());
        return residuals(x.data(), r.data()) ? sumOfSquares(r) : kInf;
    }

private:
    const PreparedProblem& m_p;
    int* m_evaluations;
};

/// The local picture at the optimum: the Gauss–Newton matrix JᵀJ over the parameters with a
/// range, from central differences (one-sided inward at a bound), and PHUM's gradient.
struct Curvature
{
    std::vector<int> free;   ///< parameters whose range is more than a value
    Eigen::MatrixXd inverse; ///< (JᵀJ)⁻¹ over `free`; empty when singular
    /// The heteroscedasticity-consistent covariance over s²: (JᵀJ)⁻¹JᵀΩJ(JᵀJ)⁻¹/s², Ω the
    /// squared residuals with the leverage correction; empty with `inverse`.
    Eigen::MatrixXd robust;
    std::vector<double> phumGradient; ///< ∂PHUM/∂θ over `free`; empty without PHUM
};

Curvature curvatureAt(const PreparedProblem& p, const Evaluator& e, const std::vector<double>& x,
                      bool withPhum)
{
    Curvature c;
    const int m = p.residualCount();
    for (int j = 0; j < p.parameterCount(); ++j)
        if (p.upper()[j] > p.lower()[j])
            c.free.push_back(j);
    const int k = int(c.free.size());
    Eigen::MatrixXd jac = Eigen::MatrixXd::Zero(m, k);
    std::vector<double> up(m), down(m), y = x;
    bool phumOk = withPhum && e.phum(x).has_value();
    for (int a = 0; a < k; ++a) {
        const int j = c.free[a];
        const double range = p.upper()[j] - p.lower()[j];
        // 10⁻⁵ of the value: wide enough that PHUM's rounding noise (about 10⁻⁹) stays small
        // beside its change.
        const double h = std::min(1e-5 * std::max(std::fabs(x[j]), 1e-3 * range), 0.25 * range);
        const double hi = std::min(x[j] + h, p.upper()[j]);
        const double lo = std::max(x[j] - h, p.lower()[j]);
        y[j] = hi;
        const bool okUp = e.residuals(y.data(), up.data());
        const std::optional<double> phumUp = phumOk ? e.phum(y) : std::nullopt;
        y[j] = lo;
        const bool okDown = e.residuals(y.data(), down.data());
        const std::optional<double> phumDown = phumOk ? e.phum(y) : std::nullopt;
        y[j] = x[j];
        if (!okUp || !okDown)
            return c;
        for (int i = 0; i < m; ++i)
            jac(i, a) = (up[i] - down[i]) / (hi - lo);
        phumOk = phumOk && phumUp && phumDown;
        if (phumOk)
            c.phumGradient.push_back((*phumUp - *phumDown) / (hi - lo));
    }
    if (!phumOk)
        c.phumGradient.clear();
    const Eigen::MatrixXd h = jac.transpose() * jac;
    const Eigen::LDLT<Eigen::MatrixXd> ldlt(h);
    if (k > 0 && ldlt.info() == Eigen::Success && (ldlt.vectorD().array() > 0).all()) {
        Eigen::MatrixXd inverse = ldlt.solve(Eigen::MatrixXd::Identity(k, k));
        if (inverse.allFinite())
            c.inverse = std::move(inverse);
    }
    std::vector<double> r(m);
    if (c.inverse.size() && m > k && e.residuals(x.data(), r.data())) {
        const double s2 = sumOfSquares(r) / (m - k);
        const Eigen::MatrixXd hat = jac * c.inverse * jac.transpose();
        Eigen::MatrixXd meat = Eigen::MatrixXd::Zero(k, k);
        for (int i = 0; i < m; ++i) {
            // HC3 (MacKinnon & White 1985), as the wild bootstrap scales its residuals; the
            // leverage capped so that a point the fit passes through (h → 1) cannot blow up.
            const double h = std::min(hat(i, i), 0.99);
            meat += (r[i] * r[i] / ((1 - h) * (1 - h))) * jac.row(i).transpose() * jac.row(i);
        }
        if (s2 > 0)
            c.robust = c.inverse * meat * c.inverse / s2;
    }
    return c;
}

/// The factor on the threshold of the quantity with gradient `g` over `free`: the ratio of its
/// heteroscedasticity-consistent variance to the likelihood's own, gᵀVg/(s²·gᵀ(JᵀJ)⁻¹g), at
/// least 1 and at most 10; 1 where the curvature does not give it.
double adjustmentOf(const Curvature& c, const Eigen::VectorXd& g)
{
    if (!c.robust.size() || g.size() != c.robust.rows())
        return 1;
    const double ratio = g.dot(c.robust * g) / g.dot(c.inverse * g);
    return std::isfinite(ratio) ? std::clamp(ratio, 1.0, kMaxAdjustment) : 1.0;
}

/// The step scale of fitted parameter `a` (an index into `free`): the distance at which a
/// quadratic profile crosses the threshold, capped at the range; a quarter of the range where
/// the curvature does not say.
double parameterScale(const Curvature& c, int a, double increment, double range)
{
    const double s = c.inverse.size() ? std::sqrt(increment * c.inverse(a, a)) : kInf;
    return std::isfinite(s) && s > 0 ? std::min(s, range) : 0.25 * range;
}

/// The same for PHUM, from the delta method: √(increment·gᵀ(JᵀJ)⁻¹g); 0.05 where it does not
/// say.
double phumScale(const Curvature& c, double increment)
{
    if (c.inverse.size() && c.phumGradient.size() == std::size_t(c.inverse.rows())) {
        const Eigen::Map<const Eigen::VectorXd> g(c.phumGradient.data(),
                                                  Eigen::Index(c.phumGradient.size()));
        const double s = std::sqrt(increment * g.dot(c.inverse * g));
        if (std::isfinite(s) && s > 0)
            return std::min(s, 1.0);
    }
    return 0.05;
}

/// The path of a quadratic profile at the optimum, dθ per unit of the quantity, for the
/// quantity with gradient `g` over `free` (a unit vector for a parameter): (JᵀJ)⁻¹g/(gᵀ(JᵀJ)⁻¹g)
/// minimises the quadratic RSS along the constraint. Empty where the curvature does not say.
std::vector<double> tangentOf(const Curvature& c, const Eigen::VectorXd& g, int parameters)
{
    if (!c.inverse.size() || g.size() != c.inverse.rows())
        return {};
    const Eigen::VectorXd hg = c.inverse * g;
    const double gHg = g.dot(hg);
    if (!(gHg > 0))
        return {};
    std::vector<double> t(parameters, 0);
    for (std::size_t a = 0; a < c.free.size(); ++a)
        t[c.free[a]] = hg[Eigen::Index(a)] / gHg;
    return t;
}

/// Fits the parameters in `free` from `start` (the others held as they are in it) to the `m`
/// residuals of `residuals`, polished on the box when the options ask; false when the model
/// failed. A point where the model fails gets residuals of `wall` each, so that lmdif refuses
/// the step and shortens its trust region instead of ending the run.
///
/// The polish is what keeps this cheap along a profile: a warm start that follows the path
/// beyond a bound is clamped onto it, and lmdif with projection then crawls along the face for
/// dozens of iterations until ptol stops it. From a start on a bound the active-set phase runs
/// alone, holding the parameters whose gradient points out of the box; from an inner start
/// lmdif runs first and the phase after it. No standard errors are wanted here, so the phase's
/// last lmdif over all parameters, which would only give their QR, is left out.
bool fitFree(const ResidualFunction& residuals, int m, double wall, const std::vector<int>& free,
             const PreparedProblem& p, const FitOptions& options, std::vector<double>* full)
{
    std::vector<double> start, lo, hi;
    for (int j : free) {
        start.push_back((*full)[j]);
        lo.push_back(p.lower()[j]);
        hi.push_back(p.upper()[j]);
    }
    std::vector<double> x = *full;
    const ResidualFunction sub = [&](const double* xf, double* out) {
        for (std::size_t k = 0; k < free.size(); ++k)
            x[free[k]] = xf[k];
        if (!residuals(x.data(), out))
            std::fill(out, out + m, wall);
        return true;
    };
    const auto touchesBound = [&](const std::vector<double>& v) {
        for (std::size_t k = 0; k < v.size(); ++k)
            if (v[k] <= lo[k] || v[k] >= hi[k])
                return true;
        return false;
    };
    LevMarRun run;
    if (options.polish && touchesBound(start)) {
        run.x = start;
        run.residuals.assign(m, 0);
        sub(start.data(), run.residuals.data());
        run = polishOnBox(sub, m, run, lo, hi, options, nullptr, false);
    } else {
        run = levenbergMarquardt(sub, m, start, lo, hi, options);
        if (options.polish && !run.modelFailed)
            run = polishOnBox(sub, m, run, lo, hi, options, nullptr, false);
    }
    for (std::size_t k = 0; k < free.size(); ++k)
        (*full)[free[k]] = run.x[k];
    return !run.modelFailed;
}

/// The profile of fitted parameter `j`: the others (with a range) refitted with θ_j held.
ConstrainedFit holdParameter(const PreparedProblem& p, const Evaluator& e, int j,
                             const std::vector<int>& free, double wall, const FitOptions& options)
{
    std::vector<int> others;
    for (int i : free)
        if (i != j)
            others.push_back(i);
    return [&p, &e, j, others, wall, &options](double target, const std::vector<double>& start,
                                               double) {
        ProfilePoint q;
        q.at = std::clamp(target, p.lower()[j], p.upper()[j]);
        q.theta = start;
        q.theta[j] = q.at;
        // With one fitted parameter the profile is the RSS itself.
        if (!others.empty()) {
            const ResidualFunction residuals = [&e](const double* x, double* out) {
                return e.residuals(x, out);
            };
            if (!fitFree(residuals, p.residualCount(), wall, others, p, options, &q.theta))
                return q;
        }
        q.rss = e.rss(q.theta);
        q.ok = std::isfinite(q.rss);
        return q;
    };
}

/// The profile of PHUM, by the method of multipliers (Hestenes 1969; Powell 1969): every
/// parameter with a range fitted to the model residuals and a penalty residual
/// w·(PHUM(θ) − a), the aim a moved by the remaining miss after each round. The optimum θ* of
/// each round is the exact optimum of the RSS under the constraint PHUM(θ) = PHUM(θ*) (the
/// penalty's gradient is a Lagrange multiplier's), so every round lands on the profile, and the
/// rounds only carry PHUM(θ*) to the asked c: within `reach`, or the point is unreached (PHUM
/// stops moving towards c: it cannot go further inside the box). The RSS is that of the model
/// residuals alone.
ConstrainedFit fixPhum(const PreparedProblem& p, const Evaluator& e, const std::vector<int>& free,
                       double weight, double reach, double wall, const FitOptions& options)
{
    // PHUM comes from differences over a millionth of a day and carries rounding noise of about
    // 10⁻⁹: lmdif's default difference step (√ε·|x|) would read that noise as its slope. A step
    // of 10⁻⁵·|x| moves PHUM a thousand times further than the noise.
    FitOptions fitOptions = options;
    fitOptions.epsfcn = std::max(options.epsfcn, 1e-10);
    return [&p, &e, free, weight, reach, wall,
            fitOptions](double target, const std::vector<double>& start, double tolerance) {
        tolerance = std::max(tolerance, reach);
        const int m = p.residualCount();
        ProfilePoint q;
        q.at = target;
        q.theta = start;
        double aim = target;
        std::vector<double> x(p.parameterCount());
        const ResidualFunction penalised = [&](const double* v, double* out) {
            if (!e.residuals(v, out))
                return false;
            x.assign(v, v + x.size());
            const std::optional<double> phum = e.phum(x);
            if (!phum)
                return false;
            out[m] = weight * (*phum - aim);
            return true;
        };
        double lastMiss = kInf;
        for (int round = 0; round < kPenaltyRounds; ++round) {
            std::vector<double> theta = q.theta;
            if (!fitFree(penalised, m + 1, wall, free, p, fitOptions, &theta))
                break;
            const std::optional<double> reachedPhum = e.phum(theta);
            const double rss = e.rss(theta);
            if (!reachedPhum || !std::isfinite(rss))
                break;
            q.ok = true;
            q.at = *reachedPhum;
            q.rss = rss;
            q.theta = std::move(theta);
            const double miss = target - q.at;
            q.reached = std::fabs(miss) <= tolerance;
            if (q.reached || std::fabs(miss) > 0.5 * lastMiss)
                break;
            lastMiss = std::fabs(miss);
            aim += miss;
        }
        return q;
    };
}

} // namespace

// Venzon & Moolgavkar (1988) locate the ends of a profile-likelihood interval as the crossings
// of the profile with the χ² threshold; Raue et al. (2009) read an end that never comes (the
// profile flat up to the box) as practical non-identifiability. With Gaussian errors and σ
// profiled out, −2 log-likelihood is n·ln(RSS/n) up to a constant, so the threshold is a limit
// on the RSS itself: RSS(v) ≤ RSS·exp(a·χ²₁,₀.₉₅/n).
//
// The factor a ≥ 1 is the robust adjustment of Royall & Tsou (2003): the likelihood assumes one
// noise level for every observation, but an incubation's errors grow with the cumulative CO2, and
// there the plain interval holds the truth in only 80 to 87 % of simulated series (the bench's
// coverage table, 2 % proportional noise). Scaling the likelihood-ratio statistic by the ratio of
// the quantity's heteroscedasticity-consistent variance to the likelihood's own restores the
// nominal level while keeping the profile's shape, its asymmetry and its reach to the box. Where
// the noise is even, the ratio scatters about 1; it is never taken below 1, so an interval is
// never narrower than the plain profile's.
Profiles profileIntervals(const PreparedProblem& p, const std::vector<double>& x, double rss,
                          bool withPhum, const FitOptions& options)
{
    Profiles out;
    const int n = p.parameterCount();
    const int m = p.residualCount();
    if (int(x.size()) != n || m == 0 || !std::isfinite(rss))
        return out;
    const Evaluator e(p, &out.evaluations);
    // A residual far beyond any a threshold admits, for points where the model fails.
    const double wall = 1e6 * std::sqrt(rss / m + 1e-300) + 1e6;
    const Curvature c = curvatureAt(p, e, x, withPhum);

    ProfilePoint optimum;
    optimum.rss = rss;
    optimum.theta = x;
    optimum.ok = true;

    out.parameters.resize(n);
    for (std::size_t a = 0; a < c.free.size(); ++a) {
        const int j = c.free[a];
        const double range = p.upper()[j] - p.lower()[j];
        const ConstrainedFit fitAt = holdParameter(p, e, j, c.free, wall, options);
        optimum.at = x[j];
        const Eigen::VectorXd unit =
            Eigen::VectorXd::Unit(Eigen::Index(c.free.size()), Eigen::Index(a));
        const double limitJ = rss * std::exp(kChiSquare1At95 * adjustmentOf(c, unit) / m);
        const Walk w{fitAt,
                     optimum,
                     limitJ,
                     parameterScale(c, int(a), limitJ - rss, range),
                     p.lower(),
                     p.upper(),
                     tangentOf(c, unit, n)};
        out.parameters[j] = intervalOf(w, p.lower()[j], p.upper()[j]);
    }

    if (withPhum && !c.free.empty()) {
        if (const std::optional<double> phum = e.phum(x)) {
            Eigen::VectorXd g;
            if (c.phumGradient.size() == c.free.size())
                g = Eigen::Map<const Eigen::VectorXd>(c.phumGradient.data(),
                                                      Eigen::Index(c.phumGradient.size()));
            const double limitPhum = rss * std::exp(kChiSquare1At95 * adjustmentOf(c, g) / m);
            const double increment = limitPhum - rss;
            const double scale = phumScale(c, increment);
            // A miss of one step scale costs kPenaltyWeight threshold increments.
            const double weight = std::sqrt(kPenaltyWeight * std::max(increment, 1e-300)) / scale;
            const ConstrainedFit fitAt = fixPhum(
                p, e, c.free, weight, std::max(kPhumReach * scale, kPhumReachFloor), wall, options);
            optimum.at = *phum;
            const Walk w{fitAt,     optimum,   limitPhum,          scale,
                         p.lower(), p.upper(), tangentOf(c, g, n), false};
            ProfileInterval i = intervalOf(w, -kInf, kInf);
            // A PHUM that no parameter moves is one value, as a parameter whose range is one
            // value: not a face the data failed to leave.
            if (i.lowerAtBound && i.upperAtBound &&
                i.upper - i.lower <= std::max(kPhumReach * scale, kPhumReachFloor))
                i.lowerAtBound = i.upperAtBound = false;
            out.phum = i;
        }
    }
    return out;
}

} // namespace tarno::engine
