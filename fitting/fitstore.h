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

/// What the native engine knows beyond the fitting script's rows: the multi-start, the flags,
/// the bootstrap intervals and the added carbon retained (tables `fit_quality` and
/// `fit_interval`, keyed by treatment, model and engine).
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
    std::optional<double> phumLower, phumUpper;
    std::optional<double> retainedLast, retained365, lastTime;
    QList<ParameterInterval> intervals;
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

private:
    void writeEngine(int treatmentId, const QString& model, const QString& engine);
    void writeQuality(int treatmentId, const QString& model, const QString& engine,
                      const FitQuality& quality);
    TDataModule1& m_module;
};

} // namespace tarno
