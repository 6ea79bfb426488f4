// How well the data fix a fit's parameters: the conditioning of the scaled JᵀJ, the leverages
// of the observations, and whether two optima are apart.
#pragma once

#include "engine/preparedproblem.h"

#include <vector>

namespace tarno::engine {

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

} // namespace tarno::engine
