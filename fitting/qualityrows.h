// The rows a fit's quality gives the store beside the fitting script's: one conversion of the
// engine's result, for every road that assesses a fit with the engine.
#pragma once

#include "fitting/fitstore.h"

namespace tarno {

namespace engine {
struct FitResult;
struct FitOptions;
} // namespace engine

/// The quality rows of `fit`, made with `options`: the multi-start, the flags (weakly identified
/// and not converged among them), the intervals of the parameters and of PHUM from the profile
/// or from the bootstrap, whichever `options.intervals` chose (none for IntervalMethod::None or
/// a bootstrap of 0 refits), and the posterior when the fit drew one. The jars' row of a
/// replicated fit is left to the caller.
FitQuality qualityOf(const engine::FitResult& fit, const engine::FitOptions& options);

/// The word fit_quality's interval_method stores for how `options` makes intervals: "profile",
/// "bootstrap" or "none".
QString intervalMethodName(const engine::FitOptions& options);

} // namespace tarno
