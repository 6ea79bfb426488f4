// The expanded percentile interval of bootstrap values (Hesterberg 2015), shared by the single,
// the jars' and the joint fits' bootstraps.
#pragma once

#include "engine/fit.h"

#include <optional>
#include <vector>

namespace tarno::engine {

/// The lower level of the expanded 95 % percentile interval for `df` residual degrees of
/// freedom: Φ(−t₀.₉₇₅(df)), so that the quantiles of a normal bootstrap distribution lie
/// t₀.₉₇₅ standard deviations apart from its centre. 0.025 as df grows; 0.0005 below 2.
double expandedLevel(int df);

/// The bootstrap interval of `values` at the expanded lower level `level` (expandedLevel()),
/// with the plain 2.5 % and 97.5 % quantiles beside it; empty below two values.
std::optional<BootstrapInterval> bootstrapInterval(std::vector<double> values, double level);

} // namespace tarno::engine
