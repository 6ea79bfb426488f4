// Reading a treatment's fits with their quality records, and the ensemble figures that
// compare them: Akaike weights, PHUM means and spread, and the table's texts.
#include "results/modelcomparison.h"

#include "db/datamodule.h"

#include <QHash>
#include <QSqlQuery>
#include <QSqlRecord>
#include <algorithm>
#include <cmath>
#include <limits>

namespace tarno {

namespace {

const QString TABLE_EXISTS_SQL =
    QStringLiteral("select count(*) from sqlite_master where type = 'table' and name = :name");
// One row per statistics row, as the results list's means count them.
const QString STATISTICS_SQL =
    QStringLiteral("select model, RMSE, RRMSE, AIC, PHUM from master_res_stat where id = :id "
                   "order by model");
const QString SERIES_SQL = QStringLiteral(
    "select model, time, observed, predicted from master_rslts where id = :id order by model, "
    "time");
const QString ENGINES_SQL = QStringLiteral("select model, engine from fit_engine where id = :id");
// Read by name. The columns every quality table has are named, so that a table of another
// program fails here; `*` adds lack_of_fit and phum_at_limit where they exist (a database
// fitted before them gains them on its next native fit).
const QString QUALITY_SQL =
    QStringLiteral("select model, engine, on_bound, no_better_than_mean, not_identifiable, "
                   "better_optimum_found, phum_lo, phum_hi, retained_last, retained_365, "
                   "last_time, * from fit_quality where id = :id");
const QString INTERVALS_SQL = QStringLiteral(
    "select model, engine, pname, lo, hi from fit_interval where id = :id order by model, pname");
// In the table's order, which is the order the parameters are defined in.
const QString BOUNDS_SQL = QStringLiteral(
    "select model, pname, MINIMUM, MAXIMUM, PVAL from cink_varprm where ID = :id order by "
    "rowid");

std::optional<double> optionalNumber(const QVariant& value)
{
    if (value.isNull())
        return std::nullopt;
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    return number;
}

std::optional<bool> optionalFlag(const QVariant& value)
{
    if (value.isNull())
        return std::nullopt;
    return value.toInt() != 0;
}

// The column `name` of the current row; null where the table has no such column.
QVariant field(const QSqlQuery& q, const char* name)
{
    const int index = q.record().indexOf(QLatin1String(name));
    return index < 0 ? QVariant() : q.value(index);
}

// Fitted values are clamped onto a bound by the fitter, so equal up to rounding means on it.
bool onBound(double value, double bound)
{
    return std::abs(value - bound) <= 1e-9 * std::max(std::abs(value), std::abs(bound));
}

QString pairKey(const QString& model, const QString& engine)
{
    return model + QLatin1Char('\n') + engine;
}

QString percent(const std::optional<double>& share)
{
    return share ? ModelComparison::number(*share * 100, 1) : QString();
}

} // namespace

bool ModelComparison::Flags::doubtful() const
{
    return !onBound.isEmpty() || noBetterThanMean || notIdentifiable.value_or(false) ||
           lackOfFit.value_or(false) || phumAtLimit.value_or(false);
}

QStringList ModelComparison::Flags::words() const
{
    QStringList result;
    // The names are joined without commas: the table export turns commas into points.
    if (!onBound.isEmpty())
        result << QStringLiteral("on bound: ") + onBound.join(QLatin1Char('/'));
    if (noBetterThanMean)
        result << QStringLiteral("worse than mean");
    if (notIdentifiable.value_or(false))
        result << QStringLiteral("not identifiable");
    if (lackOfFit.value_or(false))
        result << QStringLiteral("lack of fit");
    if (phumAtLimit.value_or(false))
        result << QStringLiteral("PHUM at limit");
    if (betterOptimumFound.value_or(false))
        result << QStringLiteral("better optimum found");
    return result;
}

ModelComparison::ModelComparison(TDataModule1& module) : m_module(module) {}

bool ModelComparison::tableExists(const QString& name)
{
    // The quality tables come with the first native fit; older databases have none.
    return m_module.scalar(TABLE_EXISTS_SQL, {{QStringLiteral("name"), name}}).toInt() > 0;
}

QList<ModelComparison::Fit> ModelComparison::read(int treatmentId)
{
    const Params id = {{QStringLiteral("id"), treatmentId}};
    QList<Fit> fits;
    for (QSqlQuery q = m_module.query(STATISTICS_SQL, id); q.next();) {
        Fit fit;
        fit.model = q.value(0).toString();
        fit.rmse = optionalNumber(q.value(1));
        fit.rrmse = optionalNumber(q.value(2));
        fit.aic = optionalNumber(q.value(3));
        fit.phum = optionalNumber(q.value(4));
        fits << fit;
    }
    if (fits.isEmpty())
        return fits;

    QHash<QString, QList<QPointF>> observed, predicted, residuals;
    for (QSqlQuery q = m_module.query(SERIES_SQL, id); q.next();) {
        const QString model = q.value(0).toString();
        const std::optional<double> time = optionalNumber(q.value(1));
        const std::optional<double> obs = optionalNumber(q.value(2));
        const std::optional<double> pred = optionalNumber(q.value(3));
        // A missing value would be drawn at zero; it is left out instead.
        if (!time)
            continue;
        if (obs)
            observed[model] << QPointF(*time, *obs);
        if (pred)
            predicted[model] << QPointF(*time, *pred);
        if (obs && pred)
            residuals[model] << QPointF(*time, *obs - *pred);
    }

    QHash<QString, QString> engines;
    if (tableExists(QStringLiteral("fit_engine")))
        for (QSqlQuery q = m_module.query(ENGINES_SQL, id); q.next();)
            engines.insert(q.value(0).toString(), q.value(1).toString());

    struct Quality
    {
        QVariant onBound;
        std::optional<bool> noBetterThanMean, notIdentifiable, betterOptimumFound;
        std::optional<double> phumLo, phumHi, retainedLast, retained365, lastTime;
        std::optional<bool> lackOfFit, phumAtLimit;
    };
    QHash<QString, Quality> quality;
    if (tableExists(QStringLiteral("fit_quality")))
        for (QSqlQuery q = m_module.query(QUALITY_SQL, id); q.next();) {
            const auto at = [&q](const char* name) { return field(q, name); };
            quality.insert(pairKey(at("model").toString(), at("engine").toString()),
                           {at("on_bound"), optionalFlag(at("no_better_than_mean")),
                            optionalFlag(at("not_identifiable")),
                            optionalFlag(at("better_optimum_found")), optionalNumber(at("phum_lo")),
                            optionalNumber(at("phum_hi")), optionalNumber(at("retained_last")),
                            optionalNumber(at("retained_365")), optionalNumber(at("last_time")),
                            optionalFlag(at("lack_of_fit")), optionalFlag(at("phum_at_limit"))});
        }

    QHash<QString, QList<Interval>> intervals;
    if (tableExists(QStringLiteral("fit_interval")))
        for (QSqlQuery q = m_module.query(INTERVALS_SQL, id); q.next();) {
            const std::optional<double> lo = optionalNumber(q.value(3));
            const std::optional<double> hi = optionalNumber(q.value(4));
            if (lo && hi)
                intervals[pairKey(q.value(0).toString(), q.value(1).toString())]
                    << Interval{q.value(2).toString(), *lo, *hi};
        }

    QHash<QString, QStringList> boundHits;
    for (QSqlQuery q = m_module.query(BOUNDS_SQL, id); q.next();) {
        const std::optional<double> lo = optionalNumber(q.value(2));
        const std::optional<double> hi = optionalNumber(q.value(3));
        const std::optional<double> value = optionalNumber(q.value(4));
        if (value && ((lo && onBound(*value, *lo)) || (hi && onBound(*value, *hi))))
            boundHits[q.value(0).toString()] << q.value(1).toString();
    }

    for (Fit& fit : fits) {
        fit.observed = observed.value(fit.model);
        fit.predicted = predicted.value(fit.model);
        fit.residuals = residuals.value(fit.model);
        fit.engine = engines.value(fit.model);
        // The pair's results are those of the engine that fitted it last; a record another
        // engine left behind describes results that have been replaced.
        const QString key = pairKey(fit.model, fit.engine);
        fit.intervals = fit.engine.isEmpty() ? QList<Interval>() : intervals.value(key);
        const bool worseThanMean = fit.rrmse && *fit.rrmse >= 1;
        const auto found = fit.engine.isEmpty() ? quality.cend() : quality.constFind(key);
        if (found == quality.cend()) {
            fit.flags.derived = true;
            fit.flags.onBound = boundHits.value(fit.model);
            fit.flags.noBetterThanMean = worseThanMean;
            continue;
        }
        const Quality& row = *found;
        fit.flags.onBound = row.onBound.isNull() ? boundHits.value(fit.model)
                                                 : row.onBound.toString().split(QLatin1Char(','),
                                                                                Qt::SkipEmptyParts);
        for (QString& name : fit.flags.onBound)
            name = name.trimmed();
        fit.flags.noBetterThanMean = row.noBetterThanMean.value_or(worseThanMean);
        fit.flags.notIdentifiable = row.notIdentifiable;
        fit.flags.betterOptimumFound = row.betterOptimumFound;
        fit.flags.lackOfFit = row.lackOfFit;
        fit.flags.phumAtLimit = row.phumAtLimit;
        // An interval without a PHUM describes nothing stored.
        if (fit.phum) {
            fit.phumLo = row.phumLo;
            fit.phumHi = row.phumHi;
        }
        fit.retainedLast = row.retainedLast;
        fit.retained365 = row.retained365;
        fit.lastTime = row.lastTime;
    }
    weigh(fits);
    return fits;
}

void ModelComparison::weigh(QList<Fit>& fits)
{
    double best = std::numeric_limits<double>::infinity();
    for (const Fit& fit : fits)
        if (fit.aic)
            best = std::min(best, *fit.aic);
    double sum = 0;
    for (Fit& fit : fits) {
        fit.deltaAic.reset();
        fit.akaikeWeight.reset();
        if (!fit.aic)
            continue;
        fit.deltaAic = *fit.aic - best;
        // Relative to the best model the largest term is exp(0) = 1, so the sum cannot
        // underflow to zero however large the AIC values are.
        sum += std::exp(-*fit.deltaAic / 2);
    }
    for (Fit& fit : fits)
        if (fit.deltaAic)
            fit.akaikeWeight = std::exp(-*fit.deltaAic / 2) / sum;
}

ModelComparison::Summary ModelComparison::summarize(const QList<Fit>& fits, bool leaveDoubtfulOut)
{
    Summary summary;
    double sum = 0, weightedSum = 0, weights = 0;
    int withPhum = 0;
    for (const Fit& fit : fits) {
        if (leaveDoubtfulOut && fit.flags.doubtful()) {
            ++summary.leftOut;
            continue;
        }
        ++summary.models;
        if (!fit.phum)
            continue;
        sum += *fit.phum;
        ++withPhum;
        if (fit.rmse && *fit.rmse > 0) {
            const double w = 1 / (*fit.rmse * *fit.rmse);
            weightedSum += w * *fit.phum;
            weights += w;
        }
    }
    if (withPhum > 0)
        summary.arithmetic = sum / withPhum;
    if (weights > 0)
        summary.weighted = weightedSum / weights;

    QList<double> acceptable;
    for (const Fit& fit : fits)
        if (fit.phum && !fit.flags.noBetterThanMean)
            acceptable << *fit.phum;
    if (!acceptable.isEmpty()) {
        Spread spread;
        spread.count = int(acceptable.size());
        const auto [lo, hi] = std::minmax_element(acceptable.cbegin(), acceptable.cend());
        spread.min = *lo;
        spread.max = *hi;
        if (spread.count > 1) {
            double mean = 0;
            for (double v : acceptable)
                mean += v;
            mean /= spread.count;
            double squares = 0;
            for (double v : acceptable)
                squares += (v - mean) * (v - mean);
            spread.sd = std::sqrt(squares / (spread.count - 1));
        }
        summary.spread = spread;
    }
    return summary;
}

QStringList ModelComparison::summaryLines(const Summary& summary)
{
    const auto value = [](const QVariant& v) {
        return v.isNull() ? QStringLiteral("none") : number(v.toDouble(), 3);
    };
    const auto models = [](int n) {
        return QStringLiteral("%1 model%2").arg(n).arg(n == 1 ? QString() : QStringLiteral("s"));
    };
    QString means = QStringLiteral("PHUM over ") + models(summary.models);
    if (summary.leftOut > 0)
        means += QStringLiteral(" (%1 flagged left out)").arg(summary.leftOut);
    means += QStringLiteral(":  arithmetic mean %1  weighted mean (1/RMSE²) %2")
                 .arg(value(summary.arithmetic), value(summary.weighted));
    if (!summary.spread)
        return {means, QStringLiteral("spread of PHUM: no model fits better than the mean")};
    const Spread& s = *summary.spread;
    return {means, QStringLiteral("spread over the %1 better than the mean:  min %2  max %3  sd %4")
                       .arg(models(s.count), number(s.min, 3), number(s.max, 3),
                            s.sd ? number(*s.sd, 3) : QStringLiteral("none"))};
}

QStringList ModelComparison::tableHeaders()
{
    return {QStringLiteral("model"),
            QStringLiteral("engine"),
            QStringLiteral("RMSE"),
            QStringLiteral("RRMSE"),
            QStringLiteral("AIC"),
            QStringLiteral("ΔAIC"),
            QStringLiteral("Akaike weight"),
            QStringLiteral("PHUM (95 % interval)"),
            QStringLiteral("retained at last obs. (%)"),
            QStringLiteral("retained after 365 d (%)"),
            QStringLiteral("flags"),
            QStringLiteral("parameter intervals (95 %)")};
}

QStringList ModelComparison::tableRow(const Fit& fit)
{
    QStringList intervals;
    for (const Interval& i : fit.intervals)
        intervals << QStringLiteral("%1: %2–%3")
                         .arg(i.name, QString::number(i.lo, 'g', 4), QString::number(i.hi, 'g', 4));
    return {fit.model,
            fit.engine,
            number(fit.rmse, 3),
            number(fit.rrmse, 3),
            number(fit.aic, 1),
            number(fit.deltaAic, 2),
            number(fit.akaikeWeight, 3),
            phumText(fit),
            percent(fit.retainedLast),
            percent(fit.retained365),
            fit.flags.words().join(QStringLiteral("; ")),
            intervals.join(QStringLiteral("; "))};
}

QString ModelComparison::phumText(const Fit& fit)
{
    if (!fit.phum)
        return {};
    const QString value = number(fit.phum, 3);
    if (!fit.phumLo || !fit.phumHi)
        return value;
    return QStringLiteral("%1 (%2–%3)").arg(value, number(fit.phumLo, 3), number(fit.phumHi, 3));
}

QString ModelComparison::number(const std::optional<double>& value, int decimals)
{
    return value ? QString::number(*value, 'f', decimals) : QString();
}

} // namespace tarno
