// The one rule for a value on a bound of its range, for the engine's flags and every reader of
// stored fits.
#pragma once

#include <algorithm>
#include <cmath>

namespace tarno::engine {

/// Whether `value` sits on `bound`: equal within 1e-9 of the larger magnitude. The engine
/// projects its optimum onto the box exactly, but a value stored as text by R, or read back
/// from a database, may differ from the bound in its last digits.
inline bool onBound(double value, double bound)
{
    return std::abs(value - bound) <= 1e-9 * std::max(std::abs(value), std::abs(bound));
}

} // namespace tarno::engine
