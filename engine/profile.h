// Profile-likelihood intervals of a fit's parameters and of its PHUM (Venzon & Moolgavkar 1988),
// with the practical identifiability they reveal (Raue et al. 2009).
#pragma once

#include "engine/fit.h"
#include "engine/preparedproblem.h"

#include <vector>

namespace tarno::engine {

/// χ²₁ at 0.95: the likelihood-ratio threshold of a 95 % interval for one quantity.
inline constexpr double kChiSquare1At95 = 3.841458820694124;

/// The 95 % profile-likelihood intervals at the optimum `x` of `p`, whose RSS is `rss`: for each
/// fitted parameter whose range is more than a value, the interval of values v where the fit
/// with that parameter held at v (the others refitted on the box) keeps
/// n·ln(RSS(v)/n) − n·ln(rss/n) ≤ χ²₁,₀.₉₅; the same for PHUM when `withPhum`, from the fit
/// constrained to each PHUM value. Each interval holds its estimate; an end where the profile
/// stays under the threshold up to the box is the box's face and marked as such.
Profiles profileIntervals(const PreparedProblem& p, const std::vector<double>& x, double rss,
                          bool withPhum, const FitOptions& options);

} // namespace tarno::engine
