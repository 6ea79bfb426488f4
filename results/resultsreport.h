// The results of an experiment's treatments as one report for programs and people: every
// fitted model's statistics, parameters and fit quality, the PHUM means, written as JSON, as
// ";"-separated text or as a plain table.
#pragma once

#include "engine/replicates.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>
#include <utility>
#include <vector>

namespace tarno {

class TDataModule1;
struct GroupReport;

/// A 2.5 % to 97.5 % interval.
using Interval = std::pair<double, double>;

/// One treatment's results. Values the database holds as null stay null variants.
struct TreatmentReport
{
    /// A fitted parameter; `error` is its standard error, or the fit's termination code.
    struct Parameter
    {
        QString name;
        QVariant value;
        QVariant error;
        std::optional<Interval> interval; ///< from fit_interval, when the fit has one
    };

    /// One model's results and what is known of the fit's quality.
    struct Model
    {
        QString model;
        QVariant engine; ///< "R", "native"; null for fits from before engines were recorded
        QVariant rmse, rrmse, aic, logLik, phum;
        QList<Parameter> parameters;
        /// Whether a fit_quality row of the pair's engine exists; without one, only the flags
        /// that the stored results show are given (on_bound, no_better_than_mean).
        bool hasQuality = false;
        QStringList
            flags; ///< on_bound, no_better_than_mean, not_identifiable, better_optimum_found
        QStringList onBound; ///< the parameters that ended on a bound
        std::optional<Interval> phumInterval;
        QVariant retainedLast; ///< share of the added carbon left at the last observation
        QVariant retained365;  ///< ... after 365 days
        QVariant rss;          ///< Σ (observed − predicted)² over the stored series
        QVariant n;            ///< points of the stored series
        int replicates = 1;    ///< the treatment's replicate jars
        /// The pure-error lack-of-fit test (F, p) of a fit of replicate jars.
        std::optional<std::pair<double, double>> lackOfFit;

        bool isFlagged(const QString& flag) const { return flags.contains(flag); }
    };

    /// PHUM across the models that fit better than the mean of the observations.
    struct Spread
    {
        int n = 0;
        double min = 0;
        double max = 0;
        std::optional<double> sd; ///< sample standard deviation; empty for one model
    };

    int id = 0;
    QString column; ///< the treatment's column in the lab file
    QString name;   ///< the long name
    QList<Model> models;
    QVariant phumMean;         ///< arithmetic mean, as the results window shows it
    QVariant phumWeightedMean; ///< 1/RMSE²-weighted mean, as the results window shows it
    std::optional<Spread> phumSpread;
    int replicates = 1; ///< the treatment's replicate jars
    /// The jars' mean and standard deviation per time, for a treatment of several jars.
    std::vector<engine::TimeSpread> jarSpread;
};

/// Reads treatments' results through the data module, with the fit-quality tables where the
/// database has them, and writes them in the three report formats.
class ResultsReport
{
public:
    explicit ResultsReport(TDataModule1& module);

    /// Every treatment with results, in id order; or only `treatmentId`, which must exist (it
    /// may have no results). Throws tarno::Error for a treatment that does not exist.
    QList<TreatmentReport> read(std::optional<int> treatmentId = std::nullopt);

    /// One JSON object {"treatments":[...]}; keys of values that are unknown are left out.
    static QByteArray json(const QList<TreatmentReport>& treatments);
    /// The same object with a list "groups" of the joint fits after "treatments".
    static QByteArray json(const QList<TreatmentReport>& treatments,
                           const QList<GroupReport>& groups);
    /// ";"-separated text with a header line, one line per fitted parameter (a model without
    /// parameters has one line with the parameter fields empty).
    static QByteArray csv(const QList<TreatmentReport>& treatments);
    /// A plain table per treatment for reading on a terminal, with the results window's lines
    /// for the means.
    static QString table(const QList<TreatmentReport>& treatments);

    /// The CSV's header fields.
    static QStringList csvHeader();

    /// Whether a fitted value lies on its bound: equal within 1e-9 relative.
    static bool onBound(double value, double bound);

private:
    TreatmentReport readTreatment(int id, const QString& column, const QString& name);
    TDataModule1& m_module;
};

} // namespace tarno
