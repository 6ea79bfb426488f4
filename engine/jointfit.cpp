// The joint fit: the treatments' residuals side by side in one bounded Levenberg–Marquardt run,
// from the script's start and the nested start design, with profile intervals or a residual
// bootstrap per treatment.
#include "engine/jointfit.h"

#include "engine/bootstrapinterval.h"
#include "engine/humus.h"
#include "engine/levmar.h"
#include "engine/misfit.h"
#include "engine/multistart.h"
#include "engine/preparedproblem.h"
#include "engine/profile.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <sstream>

namespace tarno::engine {

namespace {

// Fits one set of parameters to several treatments at once and compares the outcome with fitting
// each treatment alone. JointSetup lays the treatments' observations end to end in one vector and
// offers one residual function over them. The fit minimises that function from several starts,
// keeps the best optimum, splits its residuals back into treatments, and then adds intervals and
// flags. In Q10 mode one extra parameter follows the model's own, and a treatment's temperature
// factor has to be set from it before each evaluation. Two further entry points evaluate the same
// setup at given values without fitting.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kCurvePoints = 81;

/// The treatments prepared for evaluation, with the residual function over all of them.
class JointSetup
{
public:
    static std::optional<JointSetup> prepare(const JointProblem& problem, std::string* error)
    {
        std::string scratch;
        // A null `error` is redirected to a local string, so the messages below can be written
        // without a test.
        if (!error)
            error = &scratch;
        JointSetup s;
        s.m_mode = problem.temperature;
        if (problem.treatments.empty()) {
            *error = "no treatments to fit jointly";
            return std::nullopt;
        }
        const FitProblem& first = problem.treatments.front();
        std::set<double> temperatures;
        for (std::size_t t = 0; t < problem.treatments.size(); ++t) {
            FitProblem fp = problem.treatments[t];
            if (fp.model != first.model) {
                *error = "treatment " + std::to_string(t + 1) + " is fitted with " + fp.model +
                         ", not " + first.model;
                return std::nullopt;
            }
            // Names, order and bounds have to agree exactly, because one vector of values serves
            // every treatment by position.
            bool same = fp.variableParameters.size() == first.variableParameters.size();
            for (std::size_t i = 0; same && i < fp.variableParameters.size(); ++i)
                same = fp.variableParameters[i].name == first.variableParameters[i].name &&
                       fp.variableParameters[i].minimum == first.variableParameters[i].minimum &&
                       fp.variableParameters[i].maximum == first.variableParameters[i].maximum;
            if (!same) {
                *error = "treatment " + std::to_string(t + 1) +
                         " does not fit the same parameters within the same bounds as the first";
                return std::nullopt;
            }
            // The real temperature is saved before the copy's inkTemp may be overwritten below;
            // problemAt() needs it for the exponent.
            s.m_temperatures.push_back(fp.inkTemp);
            temperatures.insert(fp.inkTemp);
            // In Q10 mode the model's own factor is read at the reference temperature only, so
            // a treatment above the factor's limit takes part as well.
            if (s.m_mode == TemperatureMode::Q10)
                fp.inkTemp = kQ10ReferenceTemperature;
            std::string why;
            std::optional<PreparedProblem> p = PreparedProblem::prepare(fp, &why);
            if (!p) {
                *error = "treatment " + std::to_string(t + 1) + ": " + why;
                return std::nullopt;
            }
            // The offset is taken before the block is appended, so it marks the block's start.
            // Treatments of 5, 7 and 6 observations give 0, 5 and 12, and the closing entry after
            // the loop adds 18.
            s.m_offsets.push_back(s.m_observed.size());
            s.m_observed.insert(s.m_observed.end(), p->observed().begin(), p->observed().end());
            s.m_problems.push_back(std::move(*p));
        }
        // At a single temperature the Q10 power is the same number for every treatment, so the
        // data could not tell Q10 from a common change of the rates.
        if (s.m_mode == TemperatureMode::Q10 && temperatures.size() < 2) {
            *error = "a Q10 needs treatments at two temperatures at least";
            return std::nullopt;
        }
        // The closing offset lets size(t) and offset(t + 1) work for the last treatment too.
        s.m_offsets.push_back(s.m_observed.size());
        const PreparedProblem& p0 = s.m_problems.front();
        s.m_lower = p0.lower();
        s.m_upper = p0.upper();
        s.m_start = p0.start();
        s.m_names.clear();
        for (const VariableParameter& v : first.variableParameters)
            s.m_names.push_back(v.name);
        // Counted before Q10 is appended, so this number is also the index of Q10 in the joint
        // vector.
        s.m_ownParameters = int(s.m_lower.size());
        if (s.m_mode == TemperatureMode::Q10) {
            s.m_lower.push_back(kQ10Minimum);
            s.m_upper.push_back(kQ10Maximum);
            // The script's start rule, half the range's width, as for every other parameter.
            s.m_start.push_back((kQ10Maximum - kQ10Minimum) / 2);
            s.m_names.emplace_back(kQ10Name);
        }
        // Observations are counted over all treatments together, so a single treatment may have
        // fewer than the parameters. Equality passes, which leaves m − n = 0 for the code that
        // follows.
        if (s.m_observed.size() < s.m_lower.size()) {
            *error = "fewer observations than fitted parameters";
            return std::nullopt;
        }
        return s;
    }

    int residualCount() const { return int(m_observed.size()); }
    int parameterCount() const { return int(m_lower.size()); }
    int treatmentCount() const { return int(m_problems.size()); }
    const std::vector<double>& observed() const { return m_observed; }
    const std::vector<double>& lower() const { return m_lower; }
    const std::vector<double>& upper() const { return m_upper; }
    const std::vector<double>& start() const { return m_start; }
    const std::vector<std::string>& names() const { return m_names; }
    std::size_t offset(int t) const { return m_offsets[t]; }
    int size(int t) const { return int(m_offsets[t + 1] - m_offsets[t]); }
    double temperature(int t) const { return m_temperatures[t]; }

    /// The treatment's problem with its temperature factor set for `x`.
    PreparedProblem& problemAt(int t, const double* x)
    {
        // The factor is written into the stored problem and stays until the next call, so a
        // problem has to be fetched again for each new `x`. In Q10 mode a treatment 10 degrees
        // above the reference has exponent 1 and gets the reference factor times Q10; one at the
        // reference is not moved by Q10 at all. In Model mode the factor from prepare() is kept.
        PreparedProblem& p = m_problems[t];
        if (m_mode == TemperatureMode::Q10)
            p.setTemperatureFactor(
                p.model().temperature(kQ10ReferenceTemperature) *
                std::pow(x[m_ownParameters], (m_temperatures[t] - kQ10ReferenceTemperature) / 10));
        return p;
    }

    // `target` and `out` are laid out like m_observed; the target is a parameter so that the
    // bootstrap can pass resampled series. The first treatment that fails ends the loop, leaving
    // the later parts of `out` unwritten.
    bool residuals(const double* x, const double* target, double* out)
    {
        for (int t = 0; t < treatmentCount(); ++t)
            if (!problemAt(t, x).residuals(x, target + m_offsets[t], out + m_offsets[t]))
                return false;
        return true;
    }

    bool predicted(const double* x, double* out)
    {
        for (int t = 0; t < treatmentCount(); ++t)
            if (!problemAt(t, x).predicted(x, out + m_offsets[t]))
                return false;
        return true;
    }

    /// The model's own parameters of `x` (without Q10).
    std::vector<double> ownParameters(const std::vector<double>& x) const
    {
        // Q10 is last, so dropping the tail leaves the vector that checkParameters() of a single
        // treatment expects.
        return {x.begin(), x.begin() + m_ownParameters};
    }

private:
    TemperatureMode m_mode = TemperatureMode::Model;
    std::vector<PreparedProblem> m_problems;
    // The treatments' real temperatures; in Q10 mode the prepared problems hold the reference
    // temperature instead.
    std::vector<double> m_temperatures;
    // One entry more than there are treatments: block t runs from entry t up to, but not
    // including, entry t + 1.
    std::vector<std::size_t> m_offsets;
    std::vector<double> m_observed;
    // Indexed alike, together with m_names: the model's own parameters first, then Q10 in Q10
    // mode.
    std::vector<double> m_lower, m_upper, m_start;
    std::vector<std::string> m_names;
    int m_ownParameters = 0;
};

double sumOfSquaresRange(const std::vector<double>& r, std::size_t from, std::size_t to)
{
    return sumOfSquares(std::vector<double>(r.begin() + from, r.begin() + to));
}

double aicTerm(int n, double rss)
{
    // The part of the AIC that depends on the misfit; callers add 2k. With n = 10, an RSS of 10
    // gives 0 and an RSS of 20 gives 10·ln 2, about 6.93.
    return double(n) * std::log(rss / double(n));
}

/// The check run's CO2-C of the prepared treatment for fitted values `x` on a grid from day 0
/// to its last observation.
void curve(const PreparedProblem& p, const std::vector<double>& x, std::vector<double>& times,
           std::vector<double>& values)
{
    const double last = p.observations().back().time;
    std::vector<Observation> grid(kCurvePoints);
    times.resize(kCurvePoints);
    for (int i = 0; i < kCurvePoints; ++i) {
        // Dividing by one less than the number of points puts the last one on the last
        // observation: a series of 160 days gets a point every 2 days.
        times[i] = last * i / (kCurvePoints - 1);
        grid[i] = {times[i], 0, true};
    }
    const FitProblem& fp = p.problem();
    const std::vector<SeriesRow> rows =
        checkRun(p.model(), p.checkParameters(x), p.temperatureFactor(), grid, p.model(), fp.cFom,
                 fp.socSoil, fp.clay, fp.silt, nullptr);
    values.clear();
    for (const SeriesRow& row : rows)
        values.push_back(row.state[0]);
    // A failed run yields too few rows. The curve is then filled with NaN, so that times and
    // values keep the same length.
    if (values.size() != times.size())
        values.assign(times.size(), kNaN);
}

void logFlags(JointResult& r)
{
    std::ostringstream line;
    // Reads flags set elsewhere, so it has to run after the intervals, which decide
    // weaklyIdentified. A Q10 on its bound is listed twice, by name as a parameter and as
    // Q10_at_bound.
    line << "flags:";
    for (const JointParameter& p : r.parameters)
        if (p.onBound)
            line << " on_bound(" << p.name << ")";
    for (const JointParameter& p : r.parameters)
        if (p.weaklyIdentified)
            line << " weakly_identified(" << p.name << ")";
    if (r.q10AtBound)
        line << " Q10_at_bound";
    for (std::size_t t = 0; t < r.treatments.size(); ++t)
        if (r.treatments[t].misfit.lackOfFit)
            line << " lack_of_fit(treatment " << t + 1 << ")";
    // The line is added only when some flag was appended to its opening word.
    if (line.str() != "flags:")
        r.log += line.str() + "\n";
}

void refuse(JointResult& r, FitStatus status, const std::string& message)
{
    // Sets the status and message and extends the log, but clears nothing: figures already stored
    // in the result stay there.
    r.status = status;
    r.message = message;
    r.log += (status == FitStatus::InvalidProblem ? "refused: " : "failed: ") + message + "\n";
}

// A residual bootstrap that draws each treatment's residuals within that treatment. The
// residuals are centred and inflated by √(n/(n − k)), the modified residuals of Davison &
// Hinkley (1997, 6.2) with every leverage at its mean k/n.
void bootstrap(JointResult& r, JointSetup& s, const std::vector<double>& x,
               const FitOptions& options)
{
    const int m = s.residualCount();
    const int n = s.parameterCount();
    std::vector<double> fitted(m);
    if (!s.predicted(x.data(), fitted.data()))
        return;
    // With 50 observations and 5 parameters the factor is √(50/45), about 1.054. When m equals n
    // it is 1, which avoids a division by zero.
    const double inflate = m > n ? std::sqrt(double(m) / double(m - n)) : 1;
    std::vector<double> e(m);
    for (int t = 0; t < s.treatmentCount(); ++t) {
        const std::size_t from = s.offset(t);
        const int size = s.size(t);
        // Residuals of a nonlinear fit need not average to zero. Without the centring, a
        // treatment's mean residual would shift each resampled series as a whole.
        double mean = 0;
        for (int i = 0; i < size; ++i)
            mean += (s.observed()[from + i] - fitted[from + i]) / size;
        for (int i = 0; i < size; ++i)
            e[from + i] = (s.observed()[from + i] - fitted[from + i] - mean) * inflate;
    }
    std::vector<double> target(m);
    // Captures `target` by reference, so this one function serves every refit while the loop
    // overwrites the series.
    const ResidualFunction residuals = [&](const double* v, double* out) {
        return s.residuals(v, target.data(), out);
    };
    // One generator runs through all refits, so the same seed and the same data give the same
    // draws.
    std::mt19937_64 rng(options.bootstrapSeed);
    std::vector<std::vector<double>> values(n);
    for (int b = 0; b < options.bootstrap; ++b) {
        for (int t = 0; t < s.treatmentCount(); ++t) {
            const std::size_t from = s.offset(t);
            const std::uint64_t size = std::uint64_t(s.size(t));
            // Draws with replacement inside the treatment's own block: with from = 5 and size = 7
            // the index lies between 5 and 11, so the scatter of one treatment never enters
            // another.
            for (std::uint64_t i = 0; i < size; ++i)
                target[from + i] = fitted[from + i] + e[from + rng() % size];
        }
        // Each refit starts from the joint optimum alone, because a resampled series is that
        // optimum's curve plus noise.
        const LevMarRun refit = levenbergMarquardt(residuals, m, x, s.lower(), s.upper(), options);
        // A failed refit is counted and adds no value for any parameter, so the lists stay equally
        // long but may be shorter than the number of refits asked for.
        if (refit.modelFailed) {
            ++r.bootstrapFailed;
            continue;
        }
        for (int k = 0; k < n; ++k)
            values[k].push_back(refit.x[k]);
    }
    r.bootstrap = options.bootstrap;
    const double level = expandedLevel(m - n);
    for (int k = 0; k < n; ++k) {
        JointParameter& p = r.parameters[k];
        p.interval = bootstrapInterval(values[k], level);
        // An end within a billionth of the range of a face: refits piled up on the bound.
        const double reach = 1e-9 * (p.maximum - p.minimum);
        // For a range from 0 to 2 the reach is 2e-9. A parameter whose bounds coincide is left
        // out, since its interval would touch them whatever the data say.
        p.weaklyIdentified =
            p.interval && p.maximum > p.minimum &&
            (p.interval->lower <= p.minimum + reach || p.interval->upper >= p.maximum - reach);
    }
    std::ostringstream line;
    line << "bootstrap: " << options.bootstrap << " refits, residuals drawn within treatments";
    if (r.bootstrapFailed)
        line << ", " << r.bootstrapFailed << " failed";
    r.log += line.str() + "\n";
}

// The 95 % profile-likelihood interval of parameter `j` at the joint optimum `x` (RSS `rss`), by
// the single fit's rule: a value v is inside while m·ln(RSS(v)/m) − m·ln(rss/m) ≤ χ²₁,₀.₉₅, the
// other parameters refitted on the box with v held (Venzon & Moolgavkar 1988). Each side walks
// towards its face of the box in steps that double from 1/64 of the way, then bisects between
// the last value inside and the first outside; a side that stays inside up to the face ends
// there. Each refit starts from the last constrained optimum inside, which lies close.
std::optional<ProfileInterval> jointProfile(const ResidualFunction& residuals, int m,
                                            const std::vector<double>& x, double rss,
                                            const std::vector<double>& lower,
                                            const std::vector<double>& upper, std::size_t j,
                                            const FitOptions& options, int* evaluations)
{
    // A parameter held to a single value has nothing to profile and gets no interval.
    if (!(upper[j] > lower[j]))
        return std::nullopt;
    const double base = double(m) * std::log(rss / double(m));
    ProfileInterval out{x[j], x[j], false, false};
    for (int side = 0; side < 2; ++side) {
        const double face = side == 0 ? lower[j] : upper[j];
        // `end` and `atFace` refer into `out`, so the same code fills the lower side and then the
        // upper one.
        double& end = side == 0 ? out.lower : out.upper;
        bool& atFace = side == 0 ? out.lowerAtBound : out.upperAtBound;
        // Reset to the joint optimum for each side, because the last optimum of the other side
        // lies across it.
        std::vector<double> warm = x;
        // The excess of the constrained fit at x_j + t·(face − x_j) over the threshold, and its
        // optimum; +∞ where the model fails.
        std::vector<double> tried;
        const auto excess = [&](double t) {
            std::vector<double> lo = lower, hi = upper, start = warm;
            // Equal bounds pin parameter j while the others stay free. t = 0 is the optimum and t
            // = 1 the face: with x_j = 2 and a face at 10, t = 1/64 holds it at 2.125.
            lo[j] = hi[j] = start[j] = x[j] + t * (face - x[j]);
            LevMarRun run = levenbergMarquardt(residuals, m, start, lo, hi, options);
            *evaluations += run.evaluations;
            if (!run.modelFailed && options.polish) {
                PolishSummary ps;
                run = polishOnBox(residuals, m, run, lo, hi, options, &ps);
                *evaluations += ps.evaluations;
            }
            // Counting a failure as outside makes the search close in on the last value at which
            // the model still runs. `tried` then keeps an older optimum, which the callers below
            // do not use for a point outside.
            if (run.modelFailed)
                return std::numeric_limits<double>::infinity();
            tried = run.x;
            // Positive means outside. With m = 40 the threshold of about 3.84 lets the RSS grow by
            // a factor of exp(3.84/40), about 1.10, before a value is excluded.
            return double(m) * std::log(sumOfSquares(run.residuals) / double(m)) - base -
                   kChiSquare1At95;
        };
        // There is no way left to walk: `end` already holds x_j, so only the mark is needed.
        if (x[j] == face) {
            atFace = true;
            continue;
        }
        // Both are shares of the way to the face. The optimum itself is inside, and −1 stands for
        // no outside point found yet.
        double inside = 0, outside = -1;
        for (double t = 1.0 / 64; outside < 0; t = std::min(1.0, 2 * t)) {
            if (excess(t) > 0) {
                outside = t;
                break;
            }
            inside = t;
            // Warm starts move on only from points inside, so a refit never starts from an optimum
            // beyond the limit.
            warm = tried;
            if (t == 1)
                break;
        }
        if (outside < 0) {
            end = face;
            atFace = true;
            continue;
        }
        // Bisection to a thousandth of the way to the face's share of the step and finer.
        for (int i = 0; i < 30 && outside - inside > 1e-7; ++i) {
            // The loop stops once the bracket is no wider than 1e-7 of the way from the optimum to
            // the face. The widest bracket, from 1/2 to 1, needs 23 halvings, so the cap of 30 is
            // not what ends it.
            const double mid = 0.5 * (inside + outside);
            if (excess(mid) > 0) {
                outside = mid;
            } else {
                inside = mid;
                warm = tried;
            }
        }
        // The end is the last value that passed the test, not the middle of the bracket, so the
        // interval errs to the narrow side by the bracket's width at most.
        end = x[j] + inside * (face - x[j]);
    }
    return out;
}

// The intervals of every parameter by the profile likelihood, with the flags they raise.
void profile(JointResult& r, JointSetup& s, const ResidualFunction& residuals,
             const std::vector<double>& x, const FitOptions& options)
{
    for (std::size_t j = 0; j < r.parameters.size(); ++j) {
        JointParameter& p = r.parameters[j];
        // Needs r.rss and `x` from the same kept optimum, since the threshold is measured from
        // that RSS. The evaluations of all parameters add up in one counter.
        p.profile = jointProfile(residuals, s.residualCount(), x, r.rss, s.lower(), s.upper(), j,
                                 options, &r.profileEvaluations);
        p.weaklyIdentified = p.profile && p.profile->reachesBound();
    }
    std::ostringstream line;
    line << "profile intervals: " << r.profileEvaluations << " evaluations";
    r.log += line.str() + "\n";
}

JointResult jointFitUnguarded(const JointProblem& problem, const FitOptions& options)
{
    JointResult r;
    r.temperature = problem.temperature;
    if (!problem.treatments.empty())
        r.model = problem.treatments.front().model;
    r.log = "joint fit of " + r.model + " to " + std::to_string(problem.treatments.size()) +
            " treatments, temperature " + temperatureModeName(problem.temperature) + "\n";
    std::string error;
    // Options are checked before any treatment is prepared, so a refusal here costs no simulation.
    if (!options.isValid(&error)) {
        refuse(r, FitStatus::InvalidProblem, "options: " + error);
        return r;
    }
    std::optional<JointSetup> setup = JointSetup::prepare(problem, &error);
    if (!setup) {
        refuse(r, FitStatus::InvalidProblem, error);
        return r;
    }
    JointSetup& s = *setup;
    const int m = s.residualCount();
    const ResidualFunction residuals = [&](const double* x, double* out) {
        return s.residuals(x, s.observed().data(), out);
    };

    // The model's start first, then the nested start design of the single fits; each run is
    // polished on the box as a single fit is, and the best optimum is kept.
    std::vector<std::vector<double>> starts = {s.start()};
    // The designed starts go behind the model's own, which has to stay at index 0 because
    // singleStartRss is read from that run.
    for (std::vector<double>& x0 :
         startDesign(options.starts, s.lower(), s.upper(), s.start(), options.startSeed))
        starts.push_back(std::move(x0));
    std::vector<LevMarRun> runs;
    std::vector<double> rss;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        LevMarRun run = levenbergMarquardt(residuals, m, starts[k], s.lower(), s.upper(), options);
        if (!run.modelFailed && options.polish)
            run = polishOnBox(residuals, m, run, s.lower(), s.upper(), options);
        // A failed run is entered as NaN rather than left out, so that indices in `rss` and `runs`
        // keep matching.
        rss.push_back(run.modelFailed ? std::numeric_limits<double>::quiet_NaN()
                                      : sumOfSquares(run.residuals));
        if (k == 0 && !run.modelFailed)
            r.singleStartRss = rss.back();
        runs.push_back(std::move(run));
    }
    const std::size_t kept = bestStart(rss);
    // The kept entry is NaN only when there is no usable run; otherwise its run is moved out, and
    // runs[kept] is not to be read afterwards.
    const std::optional<LevMarRun> best =
        std::isnan(rss[kept]) ? std::nullopt : std::optional<LevMarRun>(std::move(runs[kept]));
    if (!best) {
        refuse(r, FitStatus::Failed,
               "the model gave a value that is not a number from every start");
        return r;
    }
    const std::vector<double> x = best->x;
    r.info = best->info;
    r.rss = sumOfSquares(best->residuals);
    r.n = m;
    r.k = s.parameterCount();
    for (int k = 0; k < r.k; ++k) {
        JointParameter p{s.names()[k], x[k], s.lower()[k], s.upper()[k]};
        // The comparison is exact: a value merely close to a bound is not flagged, nor is a
        // parameter whose bounds coincide.
        p.onBound = s.upper()[k] > s.lower()[k] && (x[k] == s.lower()[k] || x[k] == s.upper()[k]);
        r.parameters.push_back(p);
    }
    // q10() looks at the last parameter, so it gives the right one only now that the list is
    // complete.
    if (const JointParameter* q10 = r.q10())
        r.q10AtBound = q10->onBound;

    // Every treatment's share, its own fit, PHUM and retained carbon with the joint values.
    FitOptions own = options;
    // The separate fits serve only as point estimates for comparison, so their costly intervals
    // and sampling are switched off. Starts, seed and polish stay as in the joint fit, which keeps
    // the two comparable.
    own.bootstrap = 0;
    own.intervals = IntervalMethod::None;
    own.mcmcSamples = 0;
    double aicSum = 0;
    const std::vector<double> xOwn = s.ownParameters(x);
    for (int t = 0; t < s.treatmentCount(); ++t) {
        JointTreatment jt;
        // Fetched through problemAt() because the stored factor may still belong to a trial point
        // of another start.
        PreparedProblem& p = s.problemAt(t, x.data());
        jt.temperature = s.temperature(t);
        jt.factor = p.temperatureFactor();
        jt.n = s.size(t);
        jt.rss = sumOfSquaresRange(best->residuals, s.offset(t), s.offset(t + 1));
        // The treatment's residuals and observations in time order, its start first.
        jt.misfit = misfitTest(std::vector<double>(best->residuals.begin() + s.offset(t),
                                                   best->residuals.begin() + s.offset(t + 1)),
                               std::vector<double>(s.observed().begin() + s.offset(t),
                                                   s.observed().begin() + s.offset(t + 1)));
        aicSum += aicTerm(jt.n, jt.rss);
        const ParameterList all = p.checkParameters(xOwn);
        // When the short run fails or the humus falls, phum keeps its initial value and the joint
        // fit goes on.
        if (const std::optional<Humus> h = shortRunHumus(p, all, &error); h && !h->falls)
            jt.phum = h->phumUnrounded;
        jt.retained = retainedCarbon(p, all);
        curve(p, xOwn, jt.curveTimes, jt.jointCurve);

        // Given the caller's own problem with its real temperature, not the setup's copy, which in
        // Q10 mode sits at the reference temperature.
        const FitResult separate = fit(problem.treatments[t], own);
        if (!separate.ok()) {
            // One failed separate fit ends the whole joint fit, since the sums for the comparison
            // would lack a treatment.
            refuse(r, FitStatus::Failed,
                   "the separate fit of treatment " + std::to_string(t + 1) +
                       " failed: " + separate.message);
            return r;
        }
        jt.separateRss = separate.summary.finalCost;
        for (const FittedParameter& fp : separate.parameters)
            jt.separateParameters.push_back(fp.value);
        jt.separateAic = 2 * double(separate.parameters.size()) + aicTerm(jt.n, jt.separateRss);
        jt.separateAicc = aicc(jt.separateAic, jt.n, int(separate.parameters.size()));
        r.separateAic += jt.separateAic;
        // aicc() gives NaN for a treatment with too few observations; the NaN then carries through
        // this sum into deltaAicc, while the plain AIC comparison is not touched.
        r.separateAicc += jt.separateAicc;
        // Prepared anew because the setup's problem carries the joint Q10 factor, while this curve
        // belongs to the treatment fitted alone.
        std::optional<PreparedProblem> sp =
            PreparedProblem::prepare(problem.treatments[t], nullptr);
        std::vector<double> times;
        // The grid depends only on the last observation, so `times` repeats jt.curveTimes and is
        // dropped. If the preparation fails, the separate curve stays empty.
        if (sp)
            curve(*sp, jt.separateParameters, times, jt.separateCurve);
        r.treatments.push_back(std::move(jt));
    }
    // The joint fit pays for its parameters once. Three treatments with 4 parameters each cost
    // 2·12 = 24 separately, against 8 jointly, or 10 with Q10. A negative delta therefore speaks
    // for the shared parameters.
    r.aic = 2 * double(r.k) + aicSum;
    r.deltaAic = r.aic - r.separateAic;
    r.aicc = aicc(r.aic, r.n, r.k);
    r.deltaAicc = r.aicc - r.separateAicc;

    std::ostringstream line;
    line.precision(10);
    line << "end: RSS " << r.singleStartRss << " from the script's start, " << r.rss
         << " kept; info " << r.info << "\n";
    line << "AIC " << r.aic << ", separate fits " << r.separateAic << ", delta " << r.deltaAic
         << "\n";
    line << "AICc " << r.aicc << ", separate fits " << r.separateAicc << ", delta " << r.deltaAicc
         << "\n";
    r.log += line.str();
    // Bootstrap with a count of 0 matches neither branch, so no intervals are computed and
    // r.intervals keeps its initial value.
    if (options.intervals == IntervalMethod::Bootstrap && options.bootstrap > 0) {
        r.intervals = IntervalMethod::Bootstrap;
        bootstrap(r, s, x, options);
    } else if (options.intervals == IntervalMethod::Profile) {
        r.intervals = IntervalMethod::Profile;
        profile(r, s, residuals, x, options);
    }
    // Comes after the intervals, whose ends decide which parameters are logged as weakly
    // identified.
    logFlags(r);
    r.status = FitStatus::Ok;
    return r;
}

} // namespace

double aicc(double aic, int n, int k)
{
    // The correction divides by n − k − 1, so n = 5 with k = 4 has no value. With n = 20 and k = 4
    // it adds 2·4·5/15, about 2.67.
    if (n - k - 1 <= 0)
        return kNaN;
    return aic + 2.0 * k * (k + 1) / double(n - k - 1);
}

std::optional<std::pair<double, double>> JointParameter::ends() const
{
    // The profile takes precedence where both intervals are present; a parameter with neither has
    // no ends.
    if (profile)
        return std::pair{profile->lower, profile->upper};
    if (interval)
        return std::pair{interval->lower, interval->upper};
    return std::nullopt;
}

std::string temperatureModeName(TemperatureMode mode)
{
    return mode == TemperatureMode::Q10 ? "q10" : "model";
}

const JointParameter* JointResult::q10() const
{
    // Relies on prepare() appending Q10 last. The pointer leads into this result's own vector, so
    // it must not outlive the result or a change to `parameters`.
    if (temperature != TemperatureMode::Q10 || parameters.empty())
        return nullptr;
    return &parameters.back();
}

JointResult jointFit(const JointProblem& problem, const FitOptions& options)
{
    try {
        // A std::exception from any step becomes a Failed result. That result is a fresh one, so
        // the figures and log gathered before the throw are lost.
        return jointFitUnguarded(problem, options);
    } catch (const std::exception& e) {
        JointResult r;
        refuse(r, FitStatus::Failed, e.what());
        return r;
    }
}

double jointRssAt(const JointProblem& problem, const std::vector<double>& x)
{
    std::optional<JointSetup> s = JointSetup::prepare(problem, nullptr);
    // `x` holds the model's parameters in the first treatment's order, with Q10 last in Q10 mode.
    // A wrong length gives NaN, as do an invalid problem and a failing model.
    if (!s || int(x.size()) != s->parameterCount())
        return kNaN;
    std::vector<double> r(s->residualCount());
    if (!s->residuals(x.data(), s->observed().data(), r.data()))
        return kNaN;
    return sumOfSquares(r);
}

std::vector<std::vector<double>> jointPredictAt(const JointProblem& problem,
                                                const std::vector<double>& x)
{
    std::optional<JointSetup> s = JointSetup::prepare(problem, nullptr);
    // An empty list stands for each kind of failure, as NaN does in jointRssAt().
    if (!s || int(x.size()) != s->parameterCount())
        return {};
    std::vector<double> y(s->residualCount());
    if (!s->predicted(x.data(), y.data()))
        return {};
    std::vector<std::vector<double>> out;
    // Cuts the joined series at the offsets, giving one vector per treatment in the order of the
    // problem.
    for (int t = 0; t < s->treatmentCount(); ++t)
        out.emplace_back(y.begin() + s->offset(t), y.begin() + s->offset(t + 1));
    return out;
}

} // namespace tarno::engine
