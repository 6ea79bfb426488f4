// One native fit of one model to one treatment: the options, the problem as the fitting script
// reads it from the database, and everything the script would store, with a summary of the
// Levenberg–Marquardt run.
#pragma once

#include "engine/flagkinds.h"
#include "engine/modellibrary.h"
#include "engine/simulation.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarno::engine {

/// How the 95 % intervals of a fit's parameters and PHUM are made.
enum class IntervalMethod {
    Profile,   ///< profile likelihood (profileIntervals): always holds the estimate
    Bootstrap, ///< wild bootstrap with FitOptions::bootstrap refits
    None,      ///< no intervals
};

/// Controls of a fit. The Levenberg–Marquardt controls default to nls.lm's as the fitting script
/// sets them (nls.lm.control(factor = 1, maxiter = 1000)), so that the fit from the script's
/// start follows the R road's path. The active-set polish, further starts and the profile
/// intervals are on by default, the posterior is off; asTheScript() turns all of them off.
struct FitOptions
{
    /// ftol: stop when both the actual and the predicted relative reduction of the sum of
    /// squares are at most this. Default √ε, nls.lm's default.
    double functionTolerance = 1.4901161193847656e-08;
    /// ptol (MINPACK's xtol): stop when the relative change of the scaled parameters is at most
    /// this. Default √ε.
    double parameterTolerance = 1.4901161193847656e-08;
    /// gtol: stop when the cosine between the residuals and every Jacobian column is at most
    /// this. Default 0 (the test is off).
    double gradientTolerance = 0;
    /// epsfcn: the step of the forward-difference Jacobian is √max(epsfcn, ε)·|x|. Default 0.
    double epsfcn = 0;
    /// factor: the initial step bound is factor·|D·x|. Default 1, as the fitting script sets.
    double stepBoundFactor = 1;
    /// maxiter: Jacobian evaluations at most; minpack.lm caps it at 1024. Default 1000.
    int maxIterations = 1000;
    /// maxfev: model evaluations at most; 0 takes minpack.lm's 100·(parameters + 1).
    int maxFunctionEvaluations = 0;

    /// After every lmdif run, an active-set phase (polishOnBox) that carries its end point to a
    /// minimum of the box-constrained problem. Default on.
    bool polish = true;
    /// Starts of the nested design (startDesign: the bound faces, then a Halton sequence,
    /// log-uniform in ranges over a decade), besides the script's start; the best optimum is
    /// kept. 0 fits from the script's start alone. Default 16.
    int starts = 16;
    /// Seed of the Halton sequence's rotation; the same seed gives the same starts. Default 1.
    std::uint64_t startSeed = 1;
    /// How the intervals are made. Default the profile likelihood.
    IntervalMethod intervals = IntervalMethod::Profile;
    /// Wild bootstrap refits for the 95 % intervals when `intervals` is Bootstrap (and of the
    /// jars' and joint fits' bootstrap); 0 computes no bootstrap intervals. Default 200.
    int bootstrap = 200;
    /// Seed of the bootstrap's resampling. Default 2.
    std::uint64_t bootstrapSeed = 2;
    /// Posterior draws per chain after burn-in (samplePosterior); 0 draws none. Default 0.
    int mcmcSamples = 0;
    /// Chains of the sampler, each from its own dispersed start. Default 4.
    int mcmcChains = 4;
    /// Seed of the sampler. Default 3.
    std::uint64_t mcmcSeed = 3;
    /// not_identifiable when the condition number of the scaled JᵀJ exceeds this. Default 1e10.
    double conditionLimit = 1e10;

    /// The R road's fit alone: no further starts and no bootstrap, every other control kept.
    FitOptions asTheScript() const
    {
        FitOptions o = *this;
        o.polish = false;
        o.starts = 0;
        o.bootstrap = 0;
        o.intervals = IntervalMethod::None;
        o.mcmcSamples = 0;
        return o;
    }

    /// True when every control is in its range; otherwise false with the reason in `error`.
    bool isValid(std::string* error) const;
};

/// A fitted parameter with its bounds, in the order the fitting script reads them.
struct VariableParameter
{
    std::string name;
    double minimum = 0;
    double maximum = 0;
};

/// One model and one treatment, as the fitting script reads them from the database.
struct FitProblem
{
    std::string model;                                 ///< model code, e.g. "CCB"
    ParameterList fixedParameters;                     ///< cink_fixprm as stored (not adapted)
    std::vector<VariableParameter> variableParameters; ///< cink_varprm names and bounds
    double clay = 0;                                   ///< mass-%, as stored
    double silt = 0;                                   ///< mass-%, as stored (German limits)
    double socSoil = 0;                                ///< soc_soil: the soil's carbon
    double cFom = 0;                                   ///< c_fom: the added substrate carbon
    double inkTemp = 0;                                ///< inkubation temperature, °C
    std::array<int, 5> poolFlags{};                    ///< master_mod_list y1..y5 (0 = FOM pool)
    std::vector<Observation> observations;             ///< the s_ix 5 series up to t_max
};

/// How a fit ended.
enum class Termination {
    NotRun,                        ///< the problem was refused before any fit
    ImproperInput,                 ///< info 0: MINPACK refused its input
    FunctionTolerance,             ///< info 1
    ParameterTolerance,            ///< info 2
    FunctionAndParameterTolerance, ///< info 3
    GradientTolerance,             ///< info 4
    MaxFunctionEvaluations,        ///< info 5
    FunctionToleranceTooSmall,     ///< info 6
    ParameterToleranceTooSmall,    ///< info 7
    GradientToleranceTooSmall,     ///< info 8
    MaxIterations,                 ///< info −1: minpack.lm stopped at maxiter
    ModelFailure,                  ///< the model gave a value that is not a number
};

/// The Levenberg–Marquardt run. Costs are sums of squared residuals (nls.lm's deviance), not
/// half of it as in Ceres.
struct FitSummary
{
    double initialCost = 0;      ///< RSS at the start values projected onto the bounds
    double finalCost = 0;        ///< RSS at the fitted values
    int iterations = 0;          ///< nls.lm's niter
    int functionEvaluations = 0; ///< model evaluations by lmdif (nfev)
    Termination termination = Termination::NotRun;
    int info = 0;          ///< nls.lm's info: 0..8, or −1 at maxiter
    std::string condition; ///< the exact condition that ended the run, with its tolerance
    std::string message;   ///< nls.lm's own message for `info`

    /// True for the terminations that are a convergence (info 1..4).
    bool isConverged() const;
};

/// A fitted parameter as the fitting script stores it in cink_varprm.
struct FittedParameter
{
    std::string name;
    double value = 0;         ///< pval
    double error = 0;         ///< the standard error, or the termination code
    bool errorIsInfo = false; ///< true when `error` holds the termination code
};

/// The statistics row of master_res_stat, rounded as the fitting script rounds them.
struct FitStatistics
{
    double rmse = 0;   ///< RMSE, 4 decimals
    double rrse = 0;   ///< RRSE (stored as RRMSE), 4 decimals
    double aic = 0;    ///< 2k + n·ln(RSS/n), 2 decimals
    double logLik = 0; ///< from the fit's own final residuals, 2 decimals
    double rss = 0;    ///< RSS of the check run, unrounded
    int n = 0;         ///< observations in the check run
};

/// Whether a problem's results are what the fitting script would store.
enum class FitStatus {
    Ok,             ///< stored by the R road as it is
    InvalidProblem, ///< refused before fitting (bad data); nothing would be stored
    Failed,         ///< the R road stops after fitting; nothing would be stored
};

/// The optimum of one start.
struct StartOutcome
{
    std::vector<double> x; ///< the optimum's parameters
    double rss = 0;        ///< its residual sum of squares
    int info = 0;          ///< how its run ended
};

/// The relative gain over the script's single-start optimum above which a fit is flagged
/// better_optimum_found: 0.1 % of the RSS, the size at which the stored statistics move in
/// their rounded digits; below it the two optima are the same for a reader.
inline constexpr double kBetterOptimumGain = 1e-3;

/// The multi-start: the script's start and the design's starts, and which was kept.
struct MultiStart
{
    int starts = 0;              ///< design starts run besides the script's
    int functionEvaluations = 0; ///< model evaluations over all starts, the polish included
    /// RSS of lmdif's end point from the script's start alone, without the polish: the R road's
    /// optimum on the same data.
    double singleStartRss = 0;
    std::vector<double> singleStartParameters; ///< that end point's parameters
    double bestRss = 0;                        ///< RSS of the optimum kept
    int bestStart = 0;                         ///< 0: the script's start; k: the k-th design start
    bool improved = false; ///< the kept optimum beats singleStartRss by kBetterOptimumGain
    /// Every start's optimum (polished when FitOptions::polish), the script's first. The kept
    /// one has the lowest RSS; within 1e-9 relative, the earlier start wins.
    std::vector<StartOutcome> outcomes;
};

/// Plain flags for the problems of a fit; their names and columns are kFitFlagKinds'.
struct QualityFlags
{
    std::vector<std::string> onBound; ///< parameters that ended on a bound
    bool noBetterThanMean = false;    ///< RRMSE ≥ 1: the model fits worse than the mean
    bool notIdentifiable = false;     ///< ill-conditioned, or equal optima far apart
    bool betterOptimumFound = false;  ///< the kept optimum beats the script's by 0.1 %
    /// lackOfFit() on the check run's residuals: the curve misses the data systematically.
    bool lackOfFit = false;
    /// PHUM within 0.005 of 0 or 1, or its bootstrap interval of zero width: the humification
    /// efficiency is pinned to a limit rather than measured by the data.
    bool phumAtLimit = false;
    double runsPValue = 1; ///< runsTestPValue() of the check run's residuals
    /// ProjectedGradient::norm at the kept optimum: about 0 at a minimum of the box problem.
    double gradientNorm = 0;
    /// Parameters (and "PHUM") whose 95 % interval reaches a face of the box: the data do not
    /// bound them there (Raue et al. 2009's practical non-identifiability).
    std::vector<std::string> weaklyIdentified;
    /// The posterior's chains did not mix: split R-hat above 1.01 or an ESS below 400.
    bool notConverged = false;
    double rrmse = 0;              ///< the unrounded RRSE the flag reads
    double conditionNumber = 0;    ///< of the scaled JᵀJ at the optimum (∞ when singular)
    bool equalOptimaApart = false; ///< starts reached the same RSS with different parameters
};

/// A 95 % bootstrap interval. `lower` and `upper` are quantiles at the expanded percentile
/// levels Φ(∓t₀.₉₇₅(m − n)) (Hesterberg 2015), which reach the nominal coverage with the dozen
/// or so observations of an incubation; the plain 2.5 % and 97.5 % quantiles cover about 91 %
/// there and are kept beside them. Quantiles are R's type 7.
struct BootstrapInterval
{
    double lower = 0;
    double upper = 0;
    double quantile2_5 = 0;  ///< the plain 2.5 % quantile
    double quantile97_5 = 0; ///< the plain 97.5 % quantile
    double level = 0.025;    ///< the expanded lower level used for `lower`
    int replicates = 0;      ///< bootstrap values behind it
};

/// The wild bootstrap of a fit: one model's uncertainty given the data.
struct Uncertainty
{
    int replicates = 0;                                       ///< refits run (B)
    int failed = 0;                                           ///< refits whose model failed
    std::vector<std::optional<BootstrapInterval>> parameters; ///< per fitted parameter, in order
    std::optional<BootstrapInterval>
        phum; ///< PHUM (unrounded); empty when none or the fit's is empty
};

/// A 95 % profile-likelihood interval: the values v of a parameter (or of PHUM) at which the
/// fit constrained to v is not rejected against the optimum by the likelihood-ratio test,
/// n·ln(RSS(v)/n) − n·ln(RSS/n) ≤ a·χ²₁,₀.₉₅ with σ profiled out, cut at the parameter box; a ≥ 1
/// is the quantity's robust adjustment for noise that grows along the curve (profileIntervals).
/// It holds the estimate by construction.
struct ProfileInterval
{
    double lower = 0;
    double upper = 0;
    bool lowerAtBound = false; ///< the profile stays under the threshold down to the box
    bool upperAtBound = false; ///< ... and up to the box
    bool reachesBound() const { return lowerAtBound || upperAtBound; }
};

/// The profile-likelihood intervals of a fit.
struct Profiles
{
    /// Per fitted parameter, in order; empty for a parameter whose range is a single value.
    std::vector<std::optional<ProfileInterval>> parameters;
    std::optional<ProfileInterval> phum; ///< empty when the fit has no PHUM
    int evaluations = 0;                 ///< model evaluations spent
};

/// The posterior summary of one quantity: median and the central 95 % interval.
struct PosteriorEstimate
{
    std::string name;
    double median = 0;
    double lower = 0;
    double upper = 0;
    double rhat = 0; ///< rank-normalised split R-hat (Vehtari et al. 2021)
    double ess = 0;  ///< the smaller of its bulk and tail effective sample sizes
};

/// A posterior by MCMC: flat prior on the parameter box, Gaussian errors with σ integrated out
/// under the Jeffreys prior, so the target is ∝ RSS(θ)^(−n/2) on the box.
struct Posterior
{
    int chains = 0;        ///< chains run
    int samples = 0;       ///< draws per chain after burn-in
    int burnIn = 0;        ///< draws per chain discarded before
    double rhat = 0;       ///< the largest split R-hat over the parameters and PHUM
    double ess = 0;        ///< the smallest effective sample size over them
    double acceptance = 0; ///< share of proposals accepted after burn-in
    std::vector<PosteriorEstimate> parameters;
    std::optional<PosteriorEstimate> phum; ///< empty when the fit has no PHUM
    /// Draws kept for pictures, thinned evenly over the chains: each the fitted parameters in
    /// order, then PHUM (NaN where its humus falls).
    std::vector<std::vector<double>> draws;

    /// The chains did not mix: R-hat above 1.01 or an ESS below 400.
    bool notConverged() const { return !(rhat <= 1.01) || !(ess >= 400); }
};

/// The model's share of the added carbon still in the soil, 1 − CO2 from the substrate / c_fom,
/// simulated from the first observation with the stored parameters and no soil carbon, and read
/// on the series' own time axis.
struct RetainedCarbon
{
    double lastTime = 0;          ///< the last observation's day
    double atLastObservation = 0; ///< share at that day
    double at365Days = 0;         ///< share at day 365 of the incubation (time 365)
};

/// Everything one fit yields: what the fitting script stores in cink_varprm, master_rslts and
/// master_res_stat, the summary, and a short log.
struct FitResult
{
    FitStatus status = FitStatus::InvalidProblem;
    std::string message; ///< why the problem was refused or the fit failed; empty when Ok
    FitSummary summary;
    std::vector<FittedParameter> parameters; ///< in the problem's order
    std::vector<SeriesRow> series; ///< the check run (time, observed, predicted=y0, y1..y5)
    FitStatistics statistics;
    std::optional<double> phum; ///< PHUM, 3 decimals; empty when the humus falls in the short run
    std::optional<double> mhum; ///< MHUM, 2 decimals; empty with PHUM
    std::optional<double> thum; ///< THUM, 2 decimals; empty with PHUM
    std::string phumNote;       ///< why PHUM is empty, or empty
    std::string log;            ///< start, end, iterations, info, RSS and any failure reason

    MultiStart multiStart;                  ///< what the further starts found
    QualityFlags flags;                     ///< the fit's problems, in plain flags
    Uncertainty uncertainty;                ///< bootstrap intervals (empty unless chosen)
    Profiles profile;                       ///< profile intervals (empty unless chosen)
    std::optional<Posterior> posterior;     ///< the MCMC posterior, when asked for
    std::optional<RetainedCarbon> retained; ///< the added carbon still in the soil

    bool ok() const { return status == FitStatus::Ok; }
};

/// The text given for an empty PHUM.
inline constexpr std::string_view kPhumFallsNote =
    "PHUM empty: the humus content falls in the short run";

/// Fits `problem` as the fitting script does and returns what it would store; with further
/// starts, from the best optimum found. Adds the flags, the bootstrap intervals and the retained
/// carbon. Never throws on bad data: the status says what happened. Thread-safe: fits of
/// different problems may run at once.
FitResult fit(const FitProblem& problem, const FitOptions& options = {});

/// The quality of parameters found elsewhere (the R road's stored fit): every flag, interval,
/// posterior and retained carbon that fit() gives, computed at `x` instead of at its own optimum;
/// its own starts only decide better_optimum_found (its optimum lower than RSS(x) by more than
/// kBetterOptimumGain). The result's parameters carry `x` with no standard errors (NaN); its
/// multiStart holds RSS(x) as singleStartRss and the engine's own optimum as bestRss.
FitResult assessAt(const FitProblem& problem, const std::vector<double>& x,
                   const FitOptions& options = {});

/// The fit's simulated cumulative CO2-C (fixed parameters adapted with USDA silt, as the fit
/// sees them) at each non-null observation in ascending time, for the variable parameters `x`
/// taken as they are (not projected onto the bounds). Empty when the problem is refused or the
/// model gives a value that is not a number.
std::vector<double> predictAt(const FitProblem& problem, const std::vector<double>& x);

/// The fit's residual sum of squares at `x` (as predictAt); NaN where predictAt is empty.
double rssAt(const FitProblem& problem, const std::vector<double>& x);

/// R's round(x, digits) (R 4), to store the same figures as the fitting script.
double roundLikeR(double x, int digits);

/// nls.lm's message for a termination code, as minpack.lm writes it.
std::string minpackMessage(int info, int maxfev, int maxiter);

} // namespace tarno::engine
