// The pieces of a fit beyond the R road: Latin-hypercube starts, the conditioning of the
// scaled JᵀJ, quantiles, the humification short run and the retained carbon.
#pragma once

#include "engine/fit.h"
#include "engine/preparedproblem.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tarno::engine {

/// `k` points of a Latin hypercube over the box: every parameter's range cut into `k` equal
/// strata, each stratum used once, at a uniform position inside it. The same seed gives the
/// same points on every platform.
std::vector<std::vector<double>> latinHypercube(int k, const std::vector<double>& lower,
                                                const std::vector<double>& upper,
                                                std::uint64_t seed);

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

/// R's quantile(v, prob) of type 7; v must not be empty.
double quantileType7(std::vector<double> v, double prob);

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
