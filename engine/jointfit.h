// One parameter set fitted to several treatments at once (typically one soil and substrate at
// several temperatures), each simulated with its own temperature, soil and substrate, with the
// model's own temperature factor or with a fitted Q10.
#pragma once

#include "engine/fit.h"
#include "engine/misfit.h"

#include <optional>
#include <string>
#include <vector>

namespace tarno::engine {

/// How the treatments' temperatures enter a joint fit.
enum class TemperatureMode {
    Model, ///< the model's own temperature factor at each treatment's temperature
    Q10,   ///< the model's factor at 20 °C times Q10^((T − 20)/10), Q10 fitted in [1, 10]
};

/// "model" or "q10".
std::string temperatureModeName(TemperatureMode mode);

/// The Q10 factor's bounds and the temperature it refers to.
inline constexpr double kQ10Minimum = 1;
inline constexpr double kQ10Maximum = 10;
inline constexpr double kQ10ReferenceTemperature = 20;
/// The name the fitted Q10 takes among the parameters.
inline constexpr std::string_view kQ10Name = "Q10";

/// Several treatments of one model, fitted with one parameter set. Every treatment must fit the
/// same parameters within the same bounds (those of the first are used).
struct JointProblem
{
    std::vector<FitProblem> treatments;
    TemperatureMode temperature = TemperatureMode::Model;
};

/// What a joint fit gives for one of its treatments.
struct JointTreatment
{
    double temperature = 0;  ///< ink_temp, °C
    double factor = 0;       ///< the temperature factor it was simulated with
    int n = 0;               ///< its non-null observations
    double rss = 0;          ///< its share of the joint RSS
    double separateRss = 0;  ///< RSS of the treatment's own fit
    double separateAic = 0;  ///< AIC of the treatment's own fit, unrounded
    double separateAicc = 0; ///< its AICc (aicc()); NaN where n ≤ k + 1
    /// misfitTest() of the treatment's joint residuals: lack_of_fit by the single fit's rule.
    MisfitTest misfit;
    std::vector<double> separateParameters; ///< the own fit's parameters
    std::optional<double> phum;             ///< PHUM with the joint parameters (unrounded)
    std::optional<RetainedCarbon> retained; ///< the added carbon retained, joint parameters
    std::vector<double> curveTimes;         ///< a fine grid from 0 to the last observation
    std::vector<double> jointCurve;         ///< the joint fit's CO2-C on the grid
    std::vector<double> separateCurve;      ///< the own fit's CO2-C on the grid
};

/// A fitted parameter of a joint fit with its 95 % interval: the profile likelihood's by
/// default, the bootstrap's when chosen.
struct JointParameter
{
    std::string name;
    double value = 0;
    double minimum = 0, maximum = 0;
    std::optional<BootstrapInterval> interval; ///< the bootstrap's, when chosen
    std::optional<ProfileInterval> profile;    ///< the profile likelihood's, by default
    bool onBound = false;                      ///< the value sits on a face of the box
    /// The interval reaches a face of the box: the data do not bound the parameter there.
    bool weaklyIdentified = false;

    /// The interval's ends, from whichever interval was made; empty when none.
    std::optional<std::pair<double, double>> ends() const;
};

/// AICc = AIC + 2k(k + 1)/(n − k − 1), the small-sample correction of Hurvich & Tsai (1989);
/// NaN where n ≤ k + 1.
double aicc(double aic, int n, int k);

/// A joint fit's outcome. AICs take each treatment's own residual variance, as the separate
/// fits do: AIC = 2k + Σ n_t·ln(RSS_t/n_t) with the joint parameters, against the sum over the
/// separate fits of 2k_t + n_t·ln(RSS_t/n_t). The joint value is taken at the least-squares
/// optimum, which can only raise it above its maximum-likelihood value, so that ΔAIC never
/// favours the joint fit unduly.
struct JointResult
{
    FitStatus status = FitStatus::InvalidProblem;
    std::string message; ///< why it was refused or failed; empty when Ok
    std::string model;
    TemperatureMode temperature = TemperatureMode::Model;
    double rss = 0;         ///< the joint residual sum of squares
    int n = 0;              ///< observations over all treatments
    int k = 0;              ///< fitted parameters, Q10 included
    double aic = 0;         ///< see above
    double separateAic = 0; ///< the sum of the separate fits' AICs
    double deltaAic = 0;    ///< aic − separateAic: below 0 the one parameter set is better
    /// AICc of the joint fit (n and k over all treatments), the sum of the separate fits' AICc
    /// (each with its own n and k), and their difference; NaN where a term has n ≤ k + 1. With
    /// the dozen points of an incubation the correction is large for the separate fits, whose
    /// parameters are many for their points: read ΔAICc rather than ΔAIC while n/k is below 40.
    double aicc = 0;
    double separateAicc = 0;
    double deltaAicc = 0;
    IntervalMethod intervals = IntervalMethod::None; ///< how the parameters' intervals were made
    bool q10AtBound = false;                         ///< the fitted Q10 sits on 1 or 10
    double singleStartRss = 0;                       ///< RSS from the script's start alone
    int info = 0;                                    ///< how the kept run ended (nls.lm's info)
    int bootstrap = 0;                               ///< bootstrap refits run
    int bootstrapFailed = 0;                         ///< ... whose model failed
    int profileEvaluations = 0;                      ///< model evaluations of the profile intervals
    std::vector<JointParameter> parameters;          ///< the model's, then Q10 in Q10 mode
    std::vector<JointTreatment> treatments;          ///< in the problem's order
    std::string log;

    bool ok() const { return status == FitStatus::Ok; }
    /// The fitted Q10, or nullptr in the model's own temperature mode.
    const JointParameter* q10() const;
};

/// Fits `problem` jointly with `options`' multi-start, and makes the intervals `options` choose:
/// by default the profile likelihood with the single fit's rule (n·ln(RSS_v/n) − n·ln(RSS/n)
/// ≤ χ²₁,₀.₉₅, every other parameter refitted on the box, n over all treatments); with
/// IntervalMethod::Bootstrap a residual bootstrap that draws each treatment's residuals within
/// that treatment, since their spread grows with the respiration and so with the temperature.
/// Fits every treatment on its own as well, for the separate AICs and curves. Flags parameters
/// on a bound, intervals at a face of the box, Q10 on its bound and each treatment's lack of
/// fit. Never throws on bad data: the status says what happened.
JointResult jointFit(const JointProblem& problem, const FitOptions& options = {});

/// The joint residual sum of squares of `problem` at `x` (the model's parameters, then Q10 in
/// Q10 mode), as jointFit minimises it; NaN when the problem is refused or the model fails.
double jointRssAt(const JointProblem& problem, const std::vector<double>& x);

/// Every treatment's simulated CO2-C at its non-null observations in ascending time, as the
/// joint fit sees them at `x`; empty when the problem is refused or the model fails.
std::vector<std::vector<double>> jointPredictAt(const JointProblem& problem,
                                                const std::vector<double>& x);

} // namespace tarno::engine
