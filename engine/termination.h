// The texts of a Levenberg–Marquardt run's end: which Termination a MINPACK info code is, and the
// exact condition behind it with the tolerances of the run.
#pragma once

#include "engine/fit.h"

#include <string>

namespace tarno::engine {

/// The Termination of nls.lm's info code (0..8, or −1 at maxiter).
Termination terminationOf(int info);

/// The exact condition that ended a run with `info`, with the tolerances of `options` and the
/// evaluation limit `maxfev` it ran under.
std::string conditionOf(int info, const FitOptions& options, int maxfev);

} // namespace tarno::engine
