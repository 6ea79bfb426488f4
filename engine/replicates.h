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

/// Whether the jars follow one curve: the extra-sum-of-squares F test of one curve for every jar
/// (the pooled fit) against a curve per jar (each jar fitted on its own), Bates & Watts (1988,
/// 3.5.1): F = ((RSS_pooled − Σ RSS_jar)/(df_pooled − Σ df_jar)) / (Σ RSS_jar / Σ df_jar), with
/// df = points − fitted parameters, so df1 = (jars − 1)·parameters and df2 = Σ (n_jar −
/// parameters). Jars whose curves differ by more than their scatter explains give a small p.
struct JarsTest
{
    double rssPooled = 0; ///< the pooled fit's RSS
    double rssJars = 0;   ///< Σ RSS of the jars' own fits
    int df1 = 0;          ///< df_pooled − Σ df_jar
    int df2 = 0;          ///< Σ df_jar
    double F = 0;
    double p = 0; ///< P(F(df1, df2) > F)

    /// The jars differ at the 5 % level: one curve does not describe them all.
    bool jarsDiffer() const { return p < 0.05; }
};

/// The test from the pooled RSS and the jars' own RSS and points, with `parameters` fitted
/// parameters per curve; empty below two jars, where a jar has no more points than parameters,
/// or where the jars' own fits leave no residual (Σ RSS_jar = 0). A pooled RSS a hair below the
/// jars' sum (each jar's fit is at least as good as the pooled curve on its points, up to the
/// optimiser's reach) is taken as F = 0.
std::optional<JarsTest> jarsTest(double rssPooled, const std::vector<double>& rssJars,
                                 const std::vector<int>& pointsJars, int parameters);

/// The p above which the pure-error test's F is so far below 1 that the jars' spread is larger
/// than any curve explains: the pooled curve passes closer to every jar mean than the jars'
/// own scatter allows by chance, as when one jar holds a series that is not a replicate.
inline constexpr double kJarsSuspectP = 0.99;

/// One treatment's jars fitted as one series.
struct ReplicateFit
{
    FitResult fit;                          ///< the fit to every point of every jar
    int replicates = 0;                     ///< jars
    bool jarBootstrap = false;              ///< the intervals come from resampled jars
    std::optional<LackOfFitTest> lackOfFit; ///< with two or more jars, where it can be formed
    std::optional<JarsTest> jars;           ///< with three or more jars, where it can be formed
    /// The pure-error test's p above kJarsSuspectP: the jars' spread is larger than any curve
    /// explains.
    bool jarsSuspect = false;
    std::vector<TimeSpread> spread; ///< the jars' spread per time
};

/// `problem` (its own observations are not read) with the points of every jar, jar by jar.
FitProblem pooledProblem(const FitProblem& problem, const std::vector<JarSeries>& jars);

/// Fits `problem` to the pooled points of `jars`. One jar is exactly fit() of that jar's series.
/// The intervals are the pooled fit's own (the profile likelihood by default). With three or
/// more jars and the bootstrap chosen (IntervalMethod::Bootstrap, FitOptions::bootstrap > 0),
/// they resample whole jars instead (the cluster bootstrap, Davison & Hinkley 1997, 3.8): the
/// points of a cumulative curve are not independent, and resampling residuals across a jar
/// would break its correlation. With two jars the pooled residual bootstrap of fit() stays,
/// since two jars give only three resamples. With three or more jars every jar is fitted on its
/// own as well (no intervals) for jarsTest().
ReplicateFit fitReplicates(const FitProblem& problem, const std::vector<JarSeries>& jars,
                           const FitOptions& options = {});

} // namespace tarno::engine
