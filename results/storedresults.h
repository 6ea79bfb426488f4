// A treatment's stored results as every reader of them sees them (the comparison tab, the results
// window's means, the command line's JSON, CSV and table, the experiment report): each fitted
// model's statistics, parameters, series, flags and intervals, and the PHUM means and spread.
#pragma once

#include "core/interval.h"
#include "engine/flagkinds.h"

#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>
#include <utility>

namespace tarno {

/// One flag a fit (or a treatment) can carry: its key in the JSON and CSV, the table and column
/// that record it, the plain words of the comparison table and the report, and whether it makes
/// a fit doubtful (left out of the means "without flagged fits").
struct FitFlagKind
{
    QString key;
    /// The column of `table` that records it; empty for a flag read off the stored results.
    QString column;
    QString words;
    bool doubtful = true;
    QString table = QStringLiteral("fit_quality"); ///< the pair's table that holds `column`
};

/// Every flag of a fit, in the order the outputs list them (engine::kFitFlagKinds). A new flag of
/// the fit_quality table is one more entry there; a database whose table lacks its column simply
/// never raises it.
const QList<FitFlagKind>& fitFlagKinds();
/// Every flag of a treatment as a whole, in the order the outputs list them.
const QList<FitFlagKind>& treatmentFlagKinds();

/// A flag kind's key as the outputs write it.
inline QString flagKey(const engine::FlagKind& kind)
{
    return QString::fromUtf8(kind.key.data(), qsizetype(kind.key.size()));
}

/// The key of the flag whose column names the parameters on a bound (a text, not a 0/1 column).
inline const QString ON_BOUND_FLAG = flagKey(engine::kOnBound);
/// The key of the flag that a fit without a quality record still gets from its RRMSE.
inline const QString NO_BETTER_THAN_MEAN_FLAG = flagKey(engine::kNoBetterThanMean);
/// The key of the flag whose column names the parameters (and "PHUM") whose interval reaches a
/// face of the box (a text, like on_bound's).
inline const QString WEAKLY_IDENTIFIED_FLAG = flagKey(engine::kWeaklyIdentified);
/// The key of the flag of a fit whose posterior's chains did not mix.
inline const QString NOT_CONVERGED_FLAG = flagKey(engine::kNotConverged);
/// The key of the flag of a completed fit without a PHUM (its humus falls in the short run);
/// read off the statistics row, with no column of its own.
inline const QString NO_PHUM_FLAG = flagKey(engine::kNoPhum);
/// The key of the flag of a fit whose curve misses its data systematically (for jars, by the
/// pure-error test).
inline const QString LACK_OF_FIT_FLAG = flagKey(engine::kLackOfFit);
/// The keys of the flags of a replicated fit's jars (fit_replicate's columns of the same names).
inline const QString JARS_DIFFER_FLAG = flagKey(engine::kJarsDiffer);
inline const QString JARS_SUSPECT_FLAG = flagKey(engine::kJarsSuspect);
/// The key of the treatment flag raised when its stored fits come from more than one engine,
/// so that its PHUM means mix engines.
inline const QString MIXED_ENGINES_FLAG = flagKey(engine::kMixedEngines);

/// What is known to be wrong with a fit.
struct ResultsFlags
{
    QStringList onBound; ///< parameters that ended on a bound, in the order recorded
    /// Parameters (and "PHUM") whose interval reaches a face of the box, in the order recorded.
    QStringList weaklyIdentified;
    QStringList raised; ///< keys of the flags raised, in fitFlagKinds() order
    /// No quality record of the pair's engine: only what the stored results show is known (the
    /// bounds and the RRMSE), the other flags are unknown rather than false.
    bool derived = false;

    bool has(const QString& key) const { return raised.contains(key); }
    /// Raises `key` (once), keeping fitFlagKinds() order; `raised` false takes it back.
    void set(const QString& key, bool raised = true);
    /// The parameters a flag names (on_bound's, weakly_identified's); empty for the others.
    QStringList namesOf(const QString& key) const;
    /// A raised flag that makes the fit doubtful.
    bool doubtful() const;
    /// The raised flags in plain words: "on bound: k10/k12", "worse than mean", ...
    QStringList words() const;
};

/// The posterior median and central 95 % interval of one quantity, with its convergence.
struct ResultsEstimate
{
    QString name;
    double median = 0;
    Interval interval;
    std::optional<double> rhat; ///< rank-normalised split R-hat
    std::optional<double> ess;  ///< the smaller of the bulk and tail effective sample sizes
};

/// A fit's posterior by MCMC (tables fit_posterior and fit_posterior_estimate).
struct ResultsPosterior
{
    int chains = 0;
    int samples = 0;                   ///< draws per chain after burn-in
    int burnIn = 0;                    ///< draws per chain discarded before
    std::optional<double> rhat;        ///< the largest R-hat over the parameters and PHUM
    std::optional<double> ess;         ///< the smallest effective sample size over them
    std::optional<double> acceptance;  ///< share of proposals accepted after burn-in
    QList<ResultsEstimate> parameters; ///< in the order stored (the fit's)
    std::optional<ResultsEstimate> phum;
    /// The thinned draws for pictures: the columns' names (the parameters, then "PHUM") and
    /// the rows, each of drawNames.size() values (NaN where a draw has no PHUM).
    QStringList drawNames;
    QList<QList<double>> draws;
};

/// A fitted parameter; `error` is its standard error, or the fit's termination code.
struct ResultsParameter
{
    QString name;
    QVariant value;
    QVariant error;
    std::optional<Interval> interval; ///< from fit_interval, for the pair's engine
};

/// How a fit's intervals were made, as fit_quality's interval_method stores it.
inline const QString PROFILE_INTERVALS = QStringLiteral("profile");
inline const QString BOOTSTRAP_INTERVALS = QStringLiteral("bootstrap");
inline const QString NO_INTERVALS = QStringLiteral("none");

/// One fitted model of a treatment as the results layer reads it.
struct ResultsFit
{
    QString model;
    QString engine; ///< "R", "native"; empty when the fit predates the engine record
    std::optional<double> rmse, rrmse, aic, logLik, phum;
    std::optional<Interval> phumInterval;
    std::optional<double> retainedLast, retained365; ///< shares 0..1 of the added carbon
    std::optional<double> lastTime;
    /// How the parameters' and PHUM's intervals were made: PROFILE_INTERVALS,
    /// BOOTSTRAP_INTERVALS or NO_INTERVALS; empty when unknown (no quality record).
    QString intervalMethod;
    std::optional<ResultsPosterior> posterior; ///< of the pair's engine, when it drew one
    QList<ResultsParameter> parameters;
    QList<QPointF> observed;
    QList<QPointF> predicted;
    QList<QPointF> residuals; ///< observed − predicted where both are stored
    ResultsFlags flags;
    std::optional<double> rss; ///< Σ (observed − predicted)² over the stored series
    int n = 0;                 ///< points of the stored series with both values
    int replicates = 1;        ///< the treatment's replicate jars
    /// The pure-error lack-of-fit test of a fit of replicate jars: F and its p-value.
    std::optional<std::pair<double, double>> lackOfFitTest;
    /// The jars' test of three or more jars: one curve for all jars against a curve per jar
    /// (extra sum of squares F with its degrees of freedom, and p).
    struct JarsTest
    {
        double F = 0;
        int df1 = 0;
        int df2 = 0;
        double p = 0;
    };
    std::optional<JarsTest> jarsTest;
    std::optional<double> deltaAic;     ///< to the model with the lowest AIC
    std::optional<double> akaikeWeight; ///< exp(−ΔAIC/2), normalised over the fits
};

/// Spread of PHUM over the models that fit better than the mean of the observations.
struct PhumSpread
{
    int count = 0;
    double min = 0;
    double max = 0;
    std::optional<double> sd; ///< sample standard deviation; none for a single model
};

/// A fit whose PHUM a mean does not take, and why.
struct OmittedFit
{
    enum class Reason {
        Flagged, ///< doubtful, and the means leave doubtful fits out
        Missing, ///< the fit completed without a PHUM (the humus falls in the short run)
        Failed,  ///< the fit gave no figures: neither a PHUM nor an RMSE
        /// A PHUM without an RMSE above 0: in the arithmetic mean, without a weight for the
        /// weighted one.
        Unweighted,
    };
    QString model;
    Reason reason = Reason::Missing;

    /// "flagged", "missing", "failed", "unweighted".
    static QString words(Reason reason);
    bool operator==(const OmittedFit&) const = default;
};

/// The means and the spread of PHUM over a treatment's fits.
struct PhumSummary
{
    int models = 0;  ///< fits the means were taken over
    int leftOut = 0; ///< doubtful fits left out of the means
    /// Every fit a mean does not take, with its reason, in the fits' order: the means never
    /// drop a model silently.
    QList<OmittedFit> omitted;
    /// "CCB (missing), YASSO (flagged)"; empty when the means take every fit.
    QString omittedText() const;
    QVariant arithmetic; ///< null when no fit has a PHUM
    QVariant weighted;   ///< by 1/RMSE²; null when no fit has both a PHUM and an RMSE > 0
    /// Over the fits the means take that are not flagged worse than the mean.
    std::optional<PhumSpread> spread;
    /// The engines of the fits whose PHUM the means take, sorted; more than one when the
    /// means mix engines. A fit of an unrecorded engine adds none.
    QStringList engines;
};

/// A treatment's description and results.
struct TreatmentResults
{
    int id = 0;
    bool exists = false;                   ///< whether master_treatments has the id
    QString column;                        ///< the treatment's column in the lab file
    QString name;                          ///< the long name
    QString substrate;                     ///< the substrate's name
    QVariant temperature, clay, silt, soc; ///< °C and % of the soil
    QVariant dryMatter, carbon, cn, cp;    ///< the substrate's dm %, C % of dm, C/N, C/P
    QList<ResultsFit> fits;                ///< in model order, as the results window's grid
    /// The engines that produced the stored fits, sorted; an unrecorded one is not listed.
    QStringList engines;
    /// Keys of treatmentFlagKinds() raised (mixed_engines: more than one of `engines`).
    QStringList flags;
    /// The last fitting run that took the treatment was cut off before every pair of it had
    /// ended (RunRecords::incompleteTreatments); set by ResultsOutput::read().
    bool lastRunIncomplete = false;
    /// The models being fitted now (their pairs prepared for a fit that has not ended): their
    /// fits are the earlier ones, and a model fitted for the first time is not among the fits.
    QStringList inWork;
    PhumSummary all;       ///< the means over every fit
    PhumSummary unflagged; ///< the means with the doubtful fits left out
    /// The jars' mean and sample standard deviation at one time.
    struct JarSpread
    {
        double time = 0;
        int jars = 0;
        double mean = 0;
        double sd = 0;
    };
    int replicates = 1;         ///< the treatment's replicate jars
    QList<JarSpread> jarSpread; ///< per time, for a treatment of several jars
};

/// Sets ΔAIC and the Akaike weights over the fits that have an AIC.
void weighFits(QList<ResultsFit>& fits);

/// Sets the treatment's engines and its treatment flags from its fits.
void flagTreatment(TreatmentResults& treatment);

/// The PHUM means by the results window's rules: the arithmetic mean over the fits with a PHUM,
/// and the mean weighted by 1/RMSE² over those that also have an RMSE above 0 (as the window's
/// statement `ensres` computes them); over every fit or, with `leaveDoubtfulOut`, over the
/// undoubted ones. The spread is over the fits not flagged worse than the mean, either way.
PhumSummary summarizePhum(const QList<ResultsFit>& fits, bool leaveDoubtfulOut);

} // namespace tarno
