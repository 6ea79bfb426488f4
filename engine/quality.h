// The pieces of a fit beyond the R road: the nested start design, the conditioning of the
// scaled JᵀJ, quantiles, the lack-of-fit test, the humification short run and the retained
// carbon.
#pragma once

#include "engine/fit.h"
#include "engine/preparedproblem.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tarno::engine {

/// The first `k` starts of a nested design over the box [lower, upper]: first the bound faces
/// (the script's start `centre` with one parameter on its lower bound, then on its upper bound,
/// parameter by parameter), where the optima of these models often sit; then the points of a
/// Halton sequence (bases 2, 3, 5, …) shifted by a random rotation drawn from `seed`
/// (Cranley–Patterson). A range that is positive and spans more than a decade is sampled
/// uniformly in its logarithm, so that a rate between 0.001 and 3 gets as many starts in its
/// lowest decade as in its highest. The design is nested: the first K of k > K starts are the
/// K starts, so that more starts can only add candidates. Parameters whose range is a single
/// value keep it; no face start is made for them.
std::vector<std::vector<double>> startDesign(int k, const std::vector<double>& lower,
                                             const std::vector<double>& upper,
                                             const std::vector<double>& centre, std::uint64_t seed);

/// The runs test of Wald and Wolfowitz on the signs of `residuals` (zeros left out): the
/// one-sided p-value of as few runs as observed or fewer, exact from the distribution of runs
/// given the counts of each sign (Swed & Eisenhart 1943). 1 when either sign is missing.
double runsTestPValue(const std::vector<double>& residuals);

/// The number of runs of equal signs in `residuals`, zeros and non-finite values left out.
int signRuns(const std::vector<double>& residuals);

/// The lag-1 autocorrelation of `residuals` about their mean, Σ(e_i − ē)(e_{i+1} − ē)/Σ(e_i − ē)²;
/// 0 below three values or for a constant series.
double lagOneAutocorrelation(const std::vector<double>& residuals);

/// The one-sided permutation p-value of lagOneAutocorrelation(): the share of the orderings of
/// the same residuals whose lag-1 autocorrelation is at least the observed one. Every ordering
/// up to 8 values (8! = 40 320), beyond that 9 999 random orderings from a fixed seed and the
/// observed one, so that the same residuals always give the same p. Under independent errors
/// every ordering is equally likely; a curve that runs above the points and then below them
/// puts neighbours of one sign side by side, which few orderings match. Unlike the runs test it
/// reads the residuals' sizes, which gives it power at 7 residuals, where the runs test's
/// smallest possible p of 4 and 3 signs is 2/35 = 0.057. 1 below four values.
double lagOnePermutationPValue(const std::vector<double>& residuals);

/// The misfit tests of a fit's residuals (observed − predicted, in time order) and the observed
/// values. The first residual is the start, where the simulation starts from the substrate and
/// reproduces the observation by construction: it is left out of the pattern tests, since its
/// residual of about 0 is no evidence either way and would break a run of one sign in two.
struct MisfitTest
{
    int n = 0;        ///< residuals tested: the start and non-finite ones left out
    int runs = 0;     ///< signRuns() of them
    double runsP = 1; ///< runsTestPValue() of them
    double lag1 = 0;  ///< lagOneAutocorrelation() of them
    double lag1P = 1; ///< lagOnePermutationPValue() of them
    double rrse = 0; ///< √(RSS/Σ(y − ȳ)²) over every observation, the start included, as stored
    /// The curve misses the data systematically by an amount that matters, by any of:
    /// the misfit is more than a quarter of the spread about the mean (RRSE ≥ 0.5) whatever the
    /// pattern; the misfit is more than noise-sized (RRSE ≥ 0.1) and the residuals are ordered
    /// (runsP < 0.05 or lag1P < 0.05); or the misfit is large (RRSE ≥ 0.3) and the residuals'
    /// signs form at most 3 runs among 6 or more signs (above the points, then below them).
    bool lackOfFit = false;
};

/// The misfit tests of `residuals` and `observed` (see MisfitTest).
MisfitTest misfitTest(const std::vector<double>& residuals, const std::vector<double>& observed);

/// misfitTest(residuals, observed).lackOfFit: the one place that decides the flag of a single
/// fit and of each treatment of a joint fit.
bool lackOfFit(const std::vector<double>& residuals, const std::vector<double>& observed);

/// The condition number of JᵀJ scaled to a unit diagonal, J being the central-difference
/// Jacobian of the fit's simulation at `x` (one-sided inward at a bound). Parameters whose
/// range is a single value take no part. Infinite when a column is zero or the matrix singular.
double scaledConditionNumber(const PreparedProblem& p, const std::vector<double>& x);

/// The leverages h_ii of the fit's simulation at `x`: the diagonal of J(JᵀJ)⁻¹Jᵀ with J the
/// Jacobian of scaledConditionNumber(); zeros where it cannot be formed, and where J has rank 0.
std::vector<double> leverages(const PreparedProblem& p, const std::vector<double>& x);

/// True when two optima differ clearly: some parameter apart by more than 1 % of the larger
/// magnitude and by more than 1e-6 of its range.
bool clearlyDifferent(const std::vector<double>& a, const std::vector<double>& b,
                      const std::vector<double>& lower, const std::vector<double>& upper);

/// The lower level of the expanded 95 % percentile interval for `df` residual degrees of
/// freedom: Φ(−t₀.₉₇₅(df)), so that the quantiles of a normal bootstrap distribution lie
/// t₀.₉₇₅ standard deviations apart from its centre. 0.025 as df grows; 0.0005 below 2.
double expandedLevel(int df);

/// The bootstrap interval of `values` at the expanded lower level `level` (expandedLevel()),
/// with the plain 2.5 % and 97.5 % quantiles beside it; empty below two values.
std::optional<BootstrapInterval> bootstrapInterval(std::vector<double> values, double level);

/// The humification coefficient of the fitting script's short run.
struct Humus
{
    bool falls = false;       ///< the humus content falls in some step: PHUM is empty
    double phumUnrounded = 0; ///< fphum + (1 − fphum)·vphum
    double phum = 0;          ///< rounded to 3 decimals
    double mhum = 0;          ///< rounded to 2 decimals
    double thum = 0;          ///< rounded to 2 decimals
};

/// The 51-point short run over 0.00005 days from the substrate alone with the complete,
/// adapted parameter list `all`, and its humification coefficient; nullopt with `error` set
/// when the simulation fails.
std::optional<Humus> shortRunHumus(const PreparedProblem& p, const ParameterList& all,
                                   std::string* error);

/// shortRunHumus(p, p.checkParameters(x), error) for fitted values `x`, with the same figures,
/// without building the parameter list.
std::optional<Humus> shortRunHumus(const PreparedProblem& p, const std::vector<double>& x,
                                   std::string* error);

/// The share of the added carbon still in the soil at the last observation and at day 365 of the
/// incubation, from the substrate alone with the complete, adapted parameter list `all`. The
/// simulation starts at the first observation, as the fit's does, and both days are on the
/// series' own axis: for a series whose first observation is on day 20, day 365 is 345 days
/// after the start. Empty when day 365 comes before the first observation or the model fails.
std::optional<RetainedCarbon> retainedCarbon(const PreparedProblem& p, const ParameterList& all);

} // namespace tarno::engine
