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
/// n·ln(RSS(v)/n) − n·ln(rss/n) ≤ a·χ²₁,₀.₉₅; the same for PHUM when `withPhum`, from the fit
/// constrained to each PHUM value. The factor a ≥ 1 is the robust adjustment (Royall & Tsou
/// 2003) for noise that grows with the series: the ratio of the quantity's HC3 variance to the
/// likelihood's own, 1 where the noise is even. Each interval holds its estimate; an end where
/// the profile stays under the threshold up to the box (for PHUM: up to where no parameter in
/// the box moves it further) is the box's face and marked as such. Never throws; a point where
/// the model fails counts as above the threshold. Uses `p` only, on the calling thread.
Profiles profileIntervals(const PreparedProblem& p, const std::vector<double>& x, double rss,
                          bool withPhum, const FitOptions& options);

} // namespace tarno::engine
