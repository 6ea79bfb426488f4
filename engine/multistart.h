// Which of several starts' optima a fit keeps: one rule for the single and the joint fits.
#pragma once

#include <cstddef>
#include <vector>

namespace tarno::engine {

/// The relative margin by which a later start's RSS must beat the kept one to replace it.
inline constexpr double kStartTieMargin = 1e-9;

/// The index of the optimum kept among the starts' RSS, in start order: the lowest, where a
/// later start replaces the kept one only when lower by more than kStartTieMargin (relative),
/// so that within rounding the earlier start wins and more starts never reorder fewer. A NaN
/// (a start whose model failed) is never kept unless every start failed; then 0.
std::size_t bestStart(const std::vector<double>& rss);

} // namespace tarno::engine
