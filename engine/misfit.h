// The misfit tests of a fit's residuals: the runs test, the lag-1 autocorrelation and its
// permutation test, and the lack-of-fit rule built on them.
#pragma once

#include <vector>

namespace tarno::engine {

/// The runs test of Wald and Wolfowitz on the signs of `residuals` (zeros left out): the
/// one-sided p-value of as few runs as observed or fewer, exact from the distribution of runs
/// given the counts of each sign (Swed & Eisenhart 1943). 1 when either sign is missing.
double runsTestPValue(const std::vector<double>& residuals);

/// The number of runs of equal signs in `residuals`, zeros and non-finite values left out.
int signRuns(const std::vector<double>& residuals);

/// The lag-1 autocorrelation of `residuals` about their mean, Σ(e_i − ē)(e_{i+1} − ē)/Σ(e_i − ē)²;
/// 0 below three values or for a constant series.
double lagOneAutocorrelation(const std::vector<double>& residuals);

/// The one-sided permutation p-value of lagOneAutocorrelation(): the share of the orderings of
/// the same residuals whose lag-1 autocorrelation is at least the observed one. Every ordering
/// up to 8 values (8! = 40 320), beyond that 9 999 random orderings from a fixed seed and the
/// observed one, so that the same residuals always give the same p. Under independent errors
/// every ordering is equally likely; a curve that runs above the points and then below them
/// puts neighbours of one sign side by side, which few orderings match. Unlike the runs test it
/// reads the residuals' sizes, which gives it power at 7 residuals, where the runs test's
/// smallest possible p of 4 and 3 signs is 2/35 = 0.057. 1 below four values.
double lagOnePermutationPValue(const std::vector<double>& residuals);

/// Whether lagOnePermutationPValue(residuals) < `alpha`, counting only until the answer is
/// certain: the full count's answer, at a fraction of its cost when p is far above `alpha`.
bool lagOnePermutationBelow(const std::vector<double>& residuals, double alpha);

/// How much of the misfit tests misfitTest() works out: every figure, or the flag alone, with
/// the permutation test (by far the costliest part) run only where its answer decides the flag
/// and only as far as it decides it.
enum class MisfitDetail
{
    Full,
    Flag,
};

/// The misfit tests of a fit's residuals (observed − predicted, in time order) and the observed
/// values. The first residual is the start, where the simulation starts from the substrate and
/// reproduces the observation by construction: it is left out of the pattern tests, since its
/// residual of about 0 is no evidence either way and would break a run of one sign in two.
struct MisfitTest
{
    int n = 0;        ///< residuals tested: the start and non-finite ones left out
    int runs = 0;     ///< signRuns() of them
    double runsP = 1; ///< runsTestPValue() of them
    double lag1 = 0;  ///< lagOneAutocorrelation() of them
    double lag1P = 1; ///< lagOnePermutationPValue() of them; NaN when MisfitDetail::Flag
                      ///< left it out
    double rrse = 0; ///< √(RSS/Σ(y − ȳ)²) over every observation, the start included, as stored
    /// The curve misses the data systematically by an amount that matters, by any of:
    /// the misfit is more than a quarter of the spread about the mean (RRSE ≥ 0.5) whatever the
    /// pattern; the misfit is more than noise-sized (RRSE ≥ 0.1) and the residuals are ordered
    /// (runsP < 0.05 or lag1P < 0.05); or the misfit is large (RRSE ≥ 0.3) and the residuals'
    /// signs form at most 3 runs among 6 or more signs (above the points, then below them).
    bool lackOfFit = false;
};

/// The misfit tests of `residuals` and `observed` (see MisfitTest); the flag is the same at
/// either `detail`.
MisfitTest misfitTest(const std::vector<double>& residuals, const std::vector<double>& observed,
                      MisfitDetail detail = MisfitDetail::Full);

/// misfitTest(residuals, observed).lackOfFit: the one place that decides the flag of a single
/// fit and of each treatment of a joint fit.
bool lackOfFit(const std::vector<double>& residuals, const std::vector<double>& observed);

} // namespace tarno::engine
