// Storing a completed fit from C++: the rows the fitting script writes for a pair, and the
// record of which engine produced a pair's results.
#pragma once

#include "core/interval.h"
#include "fitting/replicatestore.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

namespace tarno {

class TDataModule1;

/// What a completed fit stores for a pair: the fitted parameters, the check run's series and
/// the statistics row.
struct StoredFit
{
    /// One fitted parameter; `error` is its standard error, or the fit's termination code
    /// where no standard error could be computed.
    struct Parameter
    {
        QString name;
        double value = 0;
        double error = 0;
    };
    /// One time of the check run: the observation, the simulated CO2-C and the pools.
    struct Point
    {
        double time = 0;
        double observed = 0;
        double predicted = 0;
        std::array<std::optional<double>, 5> pools; ///< y1 ... y5; empty where not simulated
    };

    int treatmentId = 0;
    QString model;
    double tMax = 0; ///< the latest observation time that took part
    QList<Parameter> parameters;
    QList<Point> series;
    double aic = 0;
    double rmse = 0;
    double rrmse = 0;
    double logLik = 0;
    /// Empty when the humus content of the short run fell.
    std::optional<double> phum, mhum, thum;
};

/// The 95 % interval of one fitted parameter, by the parameter's name.
struct ParameterInterval
{
    QString name;
    Interval interval;
};

/// A fit's posterior by MCMC as it is stored (tables `fit_posterior` and
/// `fit_posterior_estimate`).
struct StoredPosterior
{
    /// One quantity's posterior: median, central 95 % interval and its convergence figures.
    struct Estimate
    {
        QString name;
        double median = 0;
        double lower = 0;
        double upper = 0;
        double rhat = 0; ///< rank-normalised split R-hat
        double ess = 0;  ///< the smaller of the bulk and tail effective sample sizes
    };
    int chains = 0;
    int samples = 0; ///< draws per chain after burn-in
    int burnIn = 0;  ///< draws per chain discarded before
    double rhat = 0; ///< the largest R-hat over the parameters and PHUM
    double ess = 0;  ///< the smallest effective sample size over them
    double acceptance = 0;
    QList<Estimate> parameters;   ///< the fitted parameters, in order
    std::optional<Estimate> phum; ///< stored under the name "PHUM"; empty when none
    /// The thinned draws' columns (the fitted parameters, then "PHUM") and rows (NaN where a
    /// draw has no PHUM).
    QStringList drawNames;
    QList<QList<double>> draws;
};

/// What the native engine knows beyond the fitting script's rows: the multi-start, the flags,
/// the intervals, the posterior and the added carbon retained (tables `fit_quality`,
/// `fit_interval`, `fit_posterior` and `fit_posterior_estimate`, keyed by treatment, model and
/// engine).
struct FitQuality
{
    int starts = 0;         ///< further starts besides the script's
    double rss = 0;         ///< RSS of the stored optimum
    double rssSingle = 0;   ///< RSS reached from the script's start alone
    double improvement = 0; ///< (rssSingle − rss) / rssSingle
    QStringList onBound;    ///< parameters that ended on a bound
    bool noBetterThanMean = false;
    bool notIdentifiable = false;
    bool betterOptimumFound = false;
    bool lackOfFit = false;   ///< the curve misses the data systematically
    bool phumAtLimit = false; ///< PHUM within 0.005 of 0 or 1, or an interval of zero width
    /// The scaled projected gradient at the optimum: about 0 at a minimum inside the box.
    std::optional<double> gradientNorm;
    std::optional<double> conditionNumber; ///< of the scaled JᵀJ; empty when singular
    int bootstrap = 0;                     ///< bootstrap refits behind the intervals
    /// Parameters (and "PHUM") whose interval reaches a face of the box.
    QStringList weaklyIdentified;
    bool notConverged = false; ///< the posterior's chains did not mix
    /// How `intervals` and the PHUM interval were made: "profile", "bootstrap" or "none".
    QString intervalMethod = QStringLiteral("none");
    std::optional<double> phumLower, phumUpper;
    std::optional<double> retainedLast, retained365, lastTime;
    QList<ParameterInterval> intervals;
    std::optional<StoredPosterior> posterior; ///< when the fit drew one
    /// The jars and the pure-error test of a fit of replicate jars (table fit_replicate).
    std::optional<ReplicateRow> replicates;
};

/// Writes a completed fit's rows, exactly those of the fitting script: the pair's
/// `cink_varprm` values, errors and `tmax`; its `master_rslts` series; its `master_res_stat`
/// row; and the engine in `fit_engine`.
class FitStore
{
public:
    explicit FitStore(TDataModule1& module);

    /// Stores `fit` in one transaction, the engine named `engine`. Raises tarno::Error for a
    /// value that is not a finite number or a parameter the pair has no row for, DbError for
    /// a failing statement; then nothing has changed.
    void store(const StoredFit& fit, const QString& engine,
               const std::optional<FitQuality>& quality = std::nullopt);
    /// Records in its own transaction that `engine` produced the pair's results.
    void recordEngine(int treatmentId, const QString& model, const QString& engine);
    /// The engine that produced the pair's results, or an empty string.
    QString engineOf(int treatmentId, const QString& model);
    /// Writes in one transaction the quality rows (fit_quality, fit_interval, the posterior) of
    /// a fit that `engine` stored by itself (the R road), replacing the pair's earlier ones.
    void storeQuality(int treatmentId, const QString& model, const QString& engine,
                      const FitQuality& quality);

private:
    void writeEngine(int treatmentId, const QString& model, const QString& engine);
    void writeQuality(int treatmentId, const QString& model, const QString& engine,
                      const FitQuality& quality);
    void writePosterior(int treatmentId, const QString& model, const QString& engine,
                        const std::optional<StoredPosterior>& posterior);
    TDataModule1& m_module;
};

} // namespace tarno
