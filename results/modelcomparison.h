// Every fitted model of a treatment side by side: series, statistics, fit-quality flags,
// intervals, Akaike weights and the PHUM means and spread over the ensemble.
#pragma once

#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace tarno {

class TDataModule1;

/// Reads the fits of a treatment for comparison and computes what compares them.
class ModelComparison
{
public:
    /// A 95 % interval of a fitted parameter.
    struct Interval
    {
        QString name;
        double lo = 0;
        double hi = 0;
    };

    /// What is known to be wrong with a fit. Flags that only the native engine's checks can
    /// tell are empty for a fit without a quality record.
    struct Flags
    {
        QStringList onBound; ///< parameters that ended on a bound
        bool noBetterThanMean = false;
        std::optional<bool> notIdentifiable;
        std::optional<bool> betterOptimumFound;
        std::optional<bool> lackOfFit;   ///< the curve misses the data systematically
        std::optional<bool> phumAtLimit; ///< PHUM pinned to 0 or 1, or its interval of no width
        bool derived = false;            ///< no quality record: the flags come from the Part tables

        /// A problem that makes the fit doubtful. A better optimum found is not one: the stored
        /// optimum is the improved one, the flag only warns that a single start falls short.
        bool doubtful() const;
        /// The flags as short words: "on bound: k10/k12", "worse than mean", ...
        QStringList words() const;
    };

    /// One fitted model of the treatment.
    struct Fit
    {
        QString model;
        QString engine; ///< empty when the fit predates the engine record
        QList<QPointF> observed;
        QList<QPointF> predicted;
        QList<QPointF> residuals; ///< observed − predicted where both are stored
        std::optional<double> rmse, rrmse, aic, phum;
        std::optional<double> phumLo, phumHi;
        std::optional<double> retainedLast, retained365; ///< shares 0..1 of the added carbon
        std::optional<double> lastTime;
        QList<Interval> intervals;
        Flags flags;
        std::optional<double> deltaAic;     ///< to the model with the lowest AIC
        std::optional<double> akaikeWeight; ///< exp(−ΔAIC/2), normalised over the fits
    };

    /// Spread of PHUM over several models.
    struct Spread
    {
        int count = 0;
        double min = 0;
        double max = 0;
        std::optional<double> sd; ///< sample standard deviation; none for a single model
    };

    /// The means and spread of PHUM over the fits.
    struct Summary
    {
        int models = 0;      ///< fits the means were taken over
        int leftOut = 0;     ///< doubtful fits left out of the means
        QVariant arithmetic; ///< null when no fit has a PHUM
        QVariant weighted;   ///< by 1/RMSE²; null when no fit has both a PHUM and an RMSE > 0
        std::optional<Spread> spread; ///< over the fits not worse than the mean
    };

    explicit ModelComparison(TDataModule1& module);

    /// The treatment's fits (its statistics rows, by model), with their series, engine,
    /// quality record or derived flags, intervals, ΔAIC and Akaike weights.
    QList<Fit> read(int treatmentId);

    /// Sets ΔAIC and the Akaike weights over the fits that have an AIC.
    static void weigh(QList<Fit>& fits);
    /// The PHUM means of the results list's rules (a PHUM to count, and for the weighted one an
    /// RMSE above 0), over every fit or, with `leaveDoubtfulOut`, over the undoubted ones; and
    /// the spread of PHUM over the fits not flagged worse than the mean.
    static Summary summarize(const QList<Fit>& fits, bool leaveDoubtfulOut);
    /// The lines that show a summary.
    static QStringList summaryLines(const Summary& summary);

    /// The comparison table: headers and one row of texts per fit.
    static QStringList tableHeaders();
    static QStringList tableRow(const Fit& fit);
    /// "0.312 (0.290–0.335)", or the value alone without an interval; empty without PHUM.
    static QString phumText(const Fit& fit);
    /// A value with `decimals` decimals and a point; empty for none.
    static QString number(const std::optional<double>& value, int decimals);

private:
    bool tableExists(const QString& name);
    TDataModule1& m_module;
};

} // namespace tarno
