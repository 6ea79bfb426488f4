// A treatment's stored results as every reader of them sees them (the comparison tab, the results
// window's means, the command line's JSON, CSV and table, the experiment report): each fitted
// model's statistics, parameters, series, flags and intervals, and the PHUM means and spread.
#pragma once

#include "core/interval.h"

#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>
#include <utility>

namespace tarno {

/// One flag a fit can carry: its key in the JSON and CSV, the fit_quality column that records
/// it, the plain words of the comparison table and the report, and whether it makes a fit
/// doubtful (left out of the means "without flagged fits").
struct FitFlagKind
{
    QString key;
    QString column;
    QString words;
    bool doubtful = true;
};

/// Every flag, in the order the outputs list them. A new flag of the fit_quality table is one
/// more entry here; a database whose table lacks its column simply never raises it.
const QList<FitFlagKind>& fitFlagKinds();

/// The key of the flag whose column names the parameters on a bound (a text, not a 0/1 column).
inline const QString ON_BOUND_FLAG = QStringLiteral("on_bound");
/// The key of the flag that a fit without a quality record still gets from its RRMSE.
inline const QString NO_BETTER_THAN_MEAN_FLAG = QStringLiteral("no_better_than_mean");

/// What is known to be wrong with a fit.
struct ResultsFlags
{
    QStringList onBound; ///< parameters that ended on a bound, in the order recorded
    QStringList raised;  ///< keys of the flags raised, in fitFlagKinds() order
    /// No quality record of the pair's engine: only what the stored results show is known (the
    /// bounds and the RRMSE), the other flags are unknown rather than false.
    bool derived = false;

    bool has(const QString& key) const { return raised.contains(key); }
    /// A raised flag that makes the fit doubtful.
    bool doubtful() const;
    /// The raised flags in plain words: "on bound: k10/k12", "worse than mean", ...
    QStringList words() const;
};

/// A fitted parameter; `error` is its standard error, or the fit's termination code.
struct ResultsParameter
{
    QString name;
    QVariant value;
    QVariant error;
    std::optional<Interval> interval; ///< from fit_interval, for the pair's engine
};

/// One fitted model of a treatment as the results layer reads it.
struct ResultsFit
{
    QString model;
    QString engine; ///< "R", "native"; empty when the fit predates the engine record
    std::optional<double> rmse, rrmse, aic, logLik, phum;
    std::optional<Interval> phumInterval;
    std::optional<double> retainedLast, retained365; ///< shares 0..1 of the added carbon
    std::optional<double> lastTime;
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

/// The means and the spread of PHUM over a treatment's fits.
struct PhumSummary
{
    int models = 0;      ///< fits the means were taken over
    int leftOut = 0;     ///< doubtful fits left out of the means
    QVariant arithmetic; ///< null when no fit has a PHUM
    QVariant weighted;   ///< by 1/RMSE²; null when no fit has both a PHUM and an RMSE > 0
    std::optional<PhumSpread> spread; ///< over the fits not flagged worse than the mean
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
    PhumSummary all;                       ///< the means over every fit
    PhumSummary unflagged;                 ///< the means with the doubtful fits left out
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

/// The PHUM means by the results window's rules: the arithmetic mean over the fits with a PHUM,
/// and the mean weighted by 1/RMSE² over those that also have an RMSE above 0 (as the window's
/// statement `ensres` computes them); over every fit or, with `leaveDoubtfulOut`, over the
/// undoubted ones. The spread is over the fits not flagged worse than the mean, either way.
PhumSummary summarizePhum(const QList<ResultsFit>& fits, bool leaveDoubtfulOut);

} // namespace tarno
