// The statistics row of a fit, as the fitting script computes and rounds it.
#pragma once

#include "engine/fit.h"

#include <vector>

namespace tarno::engine {

/// RMSE, RRSE and AIC from the check run `series` with `parameters` fitted parameters, and
/// logLik from the fit's own `residualCount` residuals with sum of squares `fitRss`, rounded as
/// the fitting script rounds them; rss and n unrounded.
FitStatistics statisticsOf(const std::vector<SeriesRow>& series, int parameters, double fitRss,
                           int residualCount);

/// The unrounded RRSE of the check run: √(RSS / Σ (observed − mean)²).
double unroundedRrse(const std::vector<SeriesRow>& series);

} // namespace tarno::engine
