// The starts of a fit: the nested design they come from, and which of their optima a fit keeps,
// one rule for the single and the joint fits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarno::engine {

/// The first `k` starts of a nested design over the box [lower, upper]: first the bound faces
/// (the script's start `centre` with one parameter on its lower bound, then on its upper bound,
/// parameter by parameter), where the optima of these models often sit; then the points of a
/// Halton sequence (bases 2, 3, 5, …) shifted by a random rotation drawn from `seed`
/// (Cranley–Patterson). A range that is positive and spans more than a decade is sampled
/// uniformly in its logarithm, so that a rate between 0.001 and 3 gets as many starts in its
/// lowest decade as in its highest. The design is nested: the first K of k > K starts are the
/// K starts, so that more starts can only add candidates. Parameters whose range is a single
/// value keep it; no face start is made for them.
std::vector<std::vector<double>> startDesign(int k, const std::vector<double>& lower,
                                             const std::vector<double>& upper,
                                             const std::vector<double>& centre, std::uint64_t seed);

/// The relative margin by which a later start's RSS must beat the kept one to replace it.
inline constexpr double kStartTieMargin = 1e-9;

/// The index of the optimum kept among the starts' RSS, in start order: the lowest, where a
/// later start replaces the kept one only when lower by more than kStartTieMargin (relative),
/// so that within rounding the earlier start wins and more starts never reorder fewer. A NaN
/// (a start whose model failed) is never kept unless every start failed; then 0.
std::size_t bestStart(const std::vector<double>& rss);

} // namespace tarno::engine
