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

/// The lack-of-fit decision on a fit's residuals (observed − predicted, in time order) and the
/// observations: the curve misses the data systematically by an amount that matters. Either the
/// residuals' signs form too few runs (runsTestPValue < 0.05: the curve runs above the points,
/// then below them) while the misfit is more than noise-sized (RRSE ≥ 0.1), or the curve leaves
/// more than a quarter of the spread about the mean unexplained (RRSE ≥ 0.5) whatever the
/// pattern. The one place that decides the flag, so that a pure-error test on replicate jars
/// can take its place.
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

/// The share of the added carbon still in the soil at the last observation and after 365 days,
/// from the substrate alone with the complete, adapted parameter list `all`.
std::optional<RetainedCarbon> retainedCarbon(const PreparedProblem& p, const ParameterList& all);

} // namespace tarno::engine
