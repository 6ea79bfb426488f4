// Replicate jars of one treatment: the fit of one model to every point of every jar, the
// pure-error lack-of-fit test that only replicates allow, and a bootstrap over whole jars.
#pragma once

#include "engine/fit.h"
#include "engine/simulation.h"

#include <optional>
#include <vector>

namespace tarno::engine {

/// One jar's series: the observations of one replicate column.
using JarSeries = std::vector<Observation>;

/// The upper tail P(F > f) of the F distribution with `d1` and `d2` degrees of freedom, from
/// the regularized incomplete beta function: I_{d2/(d2 + d1·f)}(d2/2, d1/2). NaN for
/// non-positive degrees of freedom or a negative or non-finite f.
double fDistributionUpperTail(double f, double d1, double d2);

/// The regularized incomplete beta function I_x(a, b), by its continued fraction (DLMF 8.17.22)
/// evaluated with the modified Lentz method, on the side of x where it converges fast.
double regularizedIncompleteBeta(double x, double a, double b);

/// The jars' spread at one observation time.
struct TimeSpread
{
    double time = 0;
    int jars = 0;    ///< non-null values at this time
    double mean = 0; ///< their mean
    double sd = 0;   ///< their sample standard deviation (n − 1); 0 for one value
};

/// The spread between jars at every distinct time of the pooled non-null observations, in
/// ascending time.
std::vector<TimeSpread> betweenJarSpread(const std::vector<JarSeries>& jars);

/// The pure-error lack-of-fit test (Draper & Smith 1998, 2.1): the residual sum of squares of a
/// fit to replicated points split into the jars' own scatter about their mean at each time
/// (pure error, SS_pe = Σ (y_ij − ȳ_i)², df_pe = Σ (n_i − 1)) and the rest (lack of fit,
/// SS_lof = RSS − SS_pe, df_lof = distinct times − fitted parameters). A model that follows the
/// curve leaves no more than the pure error; F = (SS_lof/df_lof)/(SS_pe/df_pe).
struct LackOfFitTest
{
    int distinctTimes = 0;
    double ssPureError = 0;
    int dfPureError = 0;
    double ssLackOfFit = 0;
    int dfLackOfFit = 0;
    double F = 0;
    double p = 0; ///< P(F(df_lof, df_pe) > F)

    /// The test's verdict at the 5 % level: the model does not follow the curve.
    bool lackOfFit() const { return p < 0.05; }
};

/// The test for a fit with residual sum of squares `rss` and `parameters` fitted parameters to
/// the pooled non-null points of `jars`. Empty when the jars leave no degrees of freedom for
/// pure error or for lack of fit, or the pure error is zero.
std::optional<LackOfFitTest> lackOfFitTest(const std::vector<JarSeries>& jars, double rss,
                                           int parameters);

/// One treatment's jars fitted as one series.
struct ReplicateFit
{
    FitResult fit;                          ///< the fit to every point of every jar
    int replicates = 0;                     ///< jars
    bool jarBootstrap = false;              ///< the intervals come from resampled jars
    std::optional<LackOfFitTest> lackOfFit; ///< with two or more jars, where it can be formed
    std::vector<TimeSpread> spread;         ///< the jars' spread per time
};

/// `problem` (its own observations are not read) with the points of every jar, jar by jar.
FitProblem pooledProblem(const FitProblem& problem, const std::vector<JarSeries>& jars);

/// Fits `problem` to the pooled points of `jars`. One jar is exactly fit() of that jar's series.
/// With three or more jars and the bootstrap on, the intervals resample whole jars (the
/// cluster bootstrap, Davison & Hinkley 1997, 3.8): the points of a cumulative curve are not
/// independent, and resampling residuals across a jar would break its correlation. With two jars
/// the pooled residual bootstrap of fit() stays, since two jars give only three resamples.
ReplicateFit fitReplicates(const FitProblem& problem, const std::vector<JarSeries>& jars,
                           const FitOptions& options = {});

} // namespace tarno::engine
