// The statements that store a completed fit, in the fitting script's order and with its
// bindings, so that a fit stored here cannot be told from one the script stored.
#include "fitting/fitstore.h"

#include "core/errors.h"
#include "db/datamodule.h"
#include "db/owntables.h"

#include <QDateTime>
#include <QSqlQuery>
#include <cmath>

namespace tarno {
namespace {

// Writes what a fit leaves in the database and reads back which engine made it. The public writers
// each open a transaction, make sure the program's own tables exist and then call the private
// write methods, which open none themselves and count on both. Numbers are handled in two ways: a
// value the fit cannot do without stops the store with an Error, while a quality or posterior
// figure that is not finite is stored as NULL.
const QString SAVE_PARAMETER_SQL =
    QStringLiteral("update cink_varprm set pval = :pval, error = :error, tmax = :tmax "
                   "where pname = :pname and ID = :id and model = :model");
const QString DELETE_SERIES_SQL =
    QStringLiteral("delete from master_rslts where model = :model and id = :id");
const QString INSERT_POINT_SQL = QStringLiteral(
    "insert into master_rslts (time, observed, predicted, y1, y2, y3, y4, y5, model, id) "
    "values (:time, :observed, :predicted, :y1, :y2, :y3, :y4, :y5, :model, :id)");
const QString DELETE_STATISTICS_SQL =
    QStringLiteral("delete from master_res_stat where model = :model and id = :id");
const QString INSERT_STATISTICS_SQL = QStringLiteral(
    "insert into master_res_stat (model, id, AIC, RMSE, RRMSE, loglik, PHUM, MHUM, THUM, tmax) "
    "values (:model, :id, :aic, :rmse, :rrmse, :loglik, :phum, :mhum, :thum, :tmax)");

// Insert or replace overwrites the row holding the same key, so a refit needs no delete first.
const QString RECORD_ENGINE_SQL =
    QStringLiteral("insert or replace into fit_engine (id, model, engine, fitted_at) "
                   "values (:id, :model, :engine, :at)");
const QString ENGINE_OF_SQL =
    QStringLiteral("select engine from fit_engine where id = :id and model = :model");

// The quality row's columns are defined with the table in db/owntables.cpp.
const QString RECORD_QUALITY_SQL = QStringLiteral(
    "insert or replace into fit_quality (id, model, engine, starts, rss, rss_single, "
    "improvement, on_bound, no_better_than_mean, not_identifiable, better_optimum_found, "
    "condition_number, bootstrap, phum_lo, phum_hi, retained_last, retained_365, last_time, "
    "lack_of_fit, phum_at_limit, gradient_norm, weakly_identified, not_converged, "
    "interval_method) "
    "values (:id, :model, :engine, :starts, :rss, :rsssingle, :improvement, :onbound, :nbtm, "
    ":notident, :better, :cond, :bootstrap, :phumlo, :phumhi, :retlast, :ret365, :lasttime, "
    ":lackoffit, :phumatlimit, :gradnorm, :weak, :notconverged, :intervals)");
// Limited to one engine, unlike the posterior's deletes below: interval rows that another engine
// left for the same pair stay.
const QString DELETE_INTERVALS_SQL = QStringLiteral(
    "delete from fit_interval where id = :id and model = :model and engine = :engine");
const QString INSERT_INTERVAL_SQL =
    QStringLiteral("insert into fit_interval (id, model, engine, pname, lo, hi) "
                   "values (:id, :model, :engine, :pname, :lo, :hi)");

// A refit replaces the pair's posterior whichever engine drew the earlier one: the rows describe
// results that are gone.
const QStringList DELETE_POSTERIOR_SQL = {
    QStringLiteral("delete from fit_posterior where id = :id and model = :model"),
    QStringLiteral("delete from fit_posterior_estimate where id = :id and model = :model")};
const QString INSERT_POSTERIOR_SQL = QStringLiteral(
    "insert into fit_posterior (id, model, engine, chains, samples, burn_in, rhat, ess, "
    "acceptance, draw_names, draws) values (:id, :model, :engine, :chains, :samples, :burnin, "
    ":rhat, :ess, :acceptance, :drawnames, :draws)");
const QString INSERT_POSTERIOR_ESTIMATE_SQL = QStringLiteral(
    "insert into fit_posterior_estimate (id, model, engine, pname, median, lo, hi, rhat, ess) "
    "values (:id, :model, :engine, :pname, :median, :lo, :hi, :rhat, :ess)");

// The script refuses to store a value that is not a finite number; so does this store.
void requireFinite(double value, const QString& what, const StoredFit& fit)
{
    // False for NaN and for both infinities. The message names the value, the model and the
    // treatment, so the user can find the fit.
    if (!std::isfinite(value))
        throw Error(QStringLiteral("%1 of %2 for treatment %3 is not a finite number")
                        .arg(what, fit.model)
                        .arg(fit.treatmentId));
}

// An empty value becomes a null QVariant, which is bound as SQL NULL and so stays distinct from a
// stored 0.
QVariant optional(const std::optional<double>& value)
{
    return value ? QVariant(*value) : QVariant();
}

} // namespace

// The module is held by reference and must outlive the store.
FitStore::FitStore(TDataModule1& module) : m_module(module) {}

// The number checks come before the transaction opens, so a bad value is refused without any
// write. After that the order is update, delete, insert, and an exception on the way skips
// commit(). Leaving the database as it was then rests on the transaction undoing uncommitted work
// when it goes out of scope.
void FitStore::store(const StoredFit& fit, const QString& engine,
                     const std::optional<FitQuality>& quality)
{
    requireFinite(fit.tMax, QStringLiteral("t_max"), fit);
    for (const StoredFit::Parameter& p : fit.parameters) {
        requireFinite(p.value, QStringLiteral("the fitted value of ") + p.name, fit);
        requireFinite(p.error, QStringLiteral("the error of ") + p.name, fit);
    }
    for (const auto& [value, name] :
         {std::pair{fit.aic, "AIC"}, std::pair{fit.rmse, "RMSE"}, std::pair{fit.rrmse, "RRMSE"},
          std::pair{fit.logLik, "logLik"}})
        requireFinite(value, QLatin1String(name), fit);
    // These three may be missing and are then stored as NULL; one that is present must be finite
    // like the rest.
    for (const auto& [value, name] :
         {std::pair{fit.phum, "PHUM"}, std::pair{fit.mhum, "MHUM"}, std::pair{fit.thum, "THUM"}})
        if (value)
            requireFinite(*value, QLatin1String(name), fit);

    // The two values that name the pair, shared by the statements below. Names in Params carry no
    // colon, while the direct bindValue() calls further down need one.
    const Params pair = {{QStringLiteral("id"), fit.treatmentId},
                         {QStringLiteral("model"), fit.model}};
    TDataModule1::Transaction transaction(m_module);
    // A database may lack the fit_ tables, as engineOf() allows for, so this comes before any
    // write to them.
    OwnTables::ensure(m_module);
    for (const StoredFit::Parameter& p : fit.parameters) {
        // A fresh copy for each parameter, so that no binding of the one before is left in the
        // list.
        Params values = pair;
        values << std::pair{QStringLiteral("pval"), QVariant(p.value)}
               << std::pair{QStringLiteral("error"), QVariant(p.error)}
               << std::pair{QStringLiteral("tmax"), QVariant(fit.tMax)}
               << std::pair{QStringLiteral("pname"), QVariant(p.name)};
        // This is an update, so the pair's parameter rows must exist already. A count of 0 means
        // that no row matched, and the throw gives up the whole fit rather than store it with a
        // parameter missing.
        if (m_module.exec(SAVE_PARAMETER_SQL, values) == 0)
            throw Error(QStringLiteral("treatment %1 has no parameter %2 of %3 to store")
                            .arg(fit.treatmentId)
                            .arg(p.name, fit.model));
    }

    // The old series goes first: a refit with a shorter time limit has fewer points, and the
    // surplus old ones would otherwise remain among the new.
    m_module.exec(DELETE_SERIES_SQL, pair);
    // One statement for the whole series: preparing it again for every point cost more than
    // the insert itself.
    QSqlQuery insert =
        DbQuery(&m_module, QStringLiteral("insertPoint"), INSERT_POINT_SQL).prepare();
    // The pair is bound once and stays bound from one execution to the next; the loop replaces
    // only the values that differ between points.
    insert.bindValue(QStringLiteral(":id"), fit.treatmentId);
    insert.bindValue(QStringLiteral(":model"), fit.model);
    for (const StoredFit::Point& point : fit.series) {
        insert.bindValue(QStringLiteral(":time"), point.time);
        insert.bindValue(QStringLiteral(":observed"), point.observed);
        insert.bindValue(QStringLiteral(":predicted"), point.predicted);
        // Index 0 fills :y1 and index 4 fills :y5. All five are bound for every point, since a
        // placeholder left alone would keep the previous point's value.
        for (int i = 0; i < 5; ++i)
            insert.bindValue(QStringLiteral(":y%1").arg(i + 1), optional(point.pools.at(i)));
        DbQuery::execPrepared(insert);
    }
    // Ends the prepared statement before the other statements and the commit.
    insert.finish();

    // Delete and insert leave the pair with one statistics row, the one of this fit.
    m_module.exec(DELETE_STATISTICS_SQL, pair);
    Params statistics = pair;
    statistics << std::pair{QStringLiteral("aic"), QVariant(fit.aic)}
               << std::pair{QStringLiteral("rmse"), QVariant(fit.rmse)}
               << std::pair{QStringLiteral("rrmse"), QVariant(fit.rrmse)}
               << std::pair{QStringLiteral("loglik"), QVariant(fit.logLik)}
               << std::pair{QStringLiteral("phum"), optional(fit.phum)}
               << std::pair{QStringLiteral("mhum"), optional(fit.mhum)}
               << std::pair{QStringLiteral("thum"), optional(fit.thum)}
               << std::pair{QStringLiteral("tmax"), QVariant(fit.tMax)};
    m_module.exec(INSERT_STATISTICS_SQL, statistics);

    writeEngine(fit.treatmentId, fit.model, engine);
    // Called even without a quality, with an empty posterior: the call then only deletes, which
    // removes draws that belonged to the replaced results.
    writePosterior(fit.treatmentId, fit.model, engine,
                   quality ? quality->posterior : std::optional<StoredPosterior>());
    if (quality)
        writeQuality(fit.treatmentId, fit.model, engine, *quality);
    if (quality && quality->replicates)
        writeReplicateRow(m_module, fit.treatmentId, fit.model, engine, *quality->replicates);
    transaction.commit();
}

// For a fit whose parameters, series and statistics are in the database already. It writes neither
// those nor the engine record, which recordEngine() makes.
void FitStore::storeQuality(int treatmentId, const QString& model, const QString& engine,
                            const FitQuality& quality)
{
    TDataModule1::Transaction transaction(m_module);
    OwnTables::ensure(m_module);
    writePosterior(treatmentId, model, engine, quality.posterior);
    writeQuality(treatmentId, model, engine, quality);
    transaction.commit();
}

// Replaces the quality row and the intervals of one treatment, model and engine. The caller must
// have opened the transaction and ensured the tables, or a failure between the statements could
// leave the new row beside old intervals.
void FitStore::writeQuality(int treatmentId, const QString& model, const QString& engine,
                            const FitQuality& q)
{
    const Params key = {{QStringLiteral("id"), treatmentId},
                        {QStringLiteral("model"), model},
                        {QStringLiteral("engine"), engine}};
    // A value that is not a finite number (an interval of a failed bootstrap) is stored empty.
    const auto finite = [](const std::optional<double>& v) {
        // Plain doubles convert to the optional parameter, so required and optional figures pass
        // through the same test: 0.25 is stored as 0.25, while NaN and an empty value both become
        // NULL.
        return v && std::isfinite(*v) ? QVariant(*v) : QVariant();
    };
    Params row = key;
    // Name lists are stored as one comma-separated text and flags as 0 or 1. The names given here
    // must match the placeholders of the quality statement, which differ from its column names in
    // places, such as nbtm for no_better_than_mean.
    row << std::pair{QStringLiteral("starts"), QVariant(q.starts)}
        << std::pair{QStringLiteral("rss"), finite(q.rss)}
        << std::pair{QStringLiteral("rsssingle"), finite(q.rssSingle)}
        << std::pair{QStringLiteral("improvement"), finite(q.improvement)}
        << std::pair{QStringLiteral("onbound"), QVariant(q.onBound.join(QLatin1Char(',')))}
        << std::pair{QStringLiteral("nbtm"), QVariant(int(q.noBetterThanMean))}
        << std::pair{QStringLiteral("notident"), QVariant(int(q.notIdentifiable))}
        << std::pair{QStringLiteral("better"), QVariant(int(q.betterOptimumFound))}
        << std::pair{QStringLiteral("cond"), finite(q.conditionNumber)}
        << std::pair{QStringLiteral("bootstrap"), QVariant(q.bootstrap)}
        << std::pair{QStringLiteral("phumlo"), finite(q.phumLower)}
        << std::pair{QStringLiteral("phumhi"), finite(q.phumUpper)}
        << std::pair{QStringLiteral("retlast"), finite(q.retainedLast)}
        << std::pair{QStringLiteral("ret365"), finite(q.retained365)}
        << std::pair{QStringLiteral("lasttime"), finite(q.lastTime)}
        << std::pair{QStringLiteral("lackoffit"), QVariant(int(q.lackOfFit))}
        << std::pair{QStringLiteral("phumatlimit"), QVariant(int(q.phumAtLimit))}
        << std::pair{QStringLiteral("gradnorm"), finite(q.gradientNorm)}
        << std::pair{QStringLiteral("weak"), QVariant(q.weaklyIdentified.join(QLatin1Char(',')))}
        << std::pair{QStringLiteral("notconverged"), QVariant(int(q.notConverged))}
        << std::pair{QStringLiteral("intervals"), QVariant(q.intervalMethod)};
    m_module.exec(RECORD_QUALITY_SQL, row);
    // Deleted as a set, because the new fit may have intervals for fewer parameters than the old
    // one, or for none.
    m_module.exec(DELETE_INTERVALS_SQL, key);
    for (const ParameterInterval& p : q.intervals) {
        Params values = key;
        values << std::pair{QStringLiteral("pname"), QVariant(p.name)}
               << std::pair{QStringLiteral("lo"), finite(p.interval.lower)}
               << std::pair{QStringLiteral("hi"), finite(p.interval.upper)};
        m_module.exec(INSERT_INTERVAL_SQL, values);
    }
}

// Clears the pair's posterior and then writes the new one, if any. It needs the caller's
// transaction, as the deletes would otherwise stand even if an insert failed.
void FitStore::writePosterior(int treatmentId, const QString& model, const QString& engine,
                              const std::optional<StoredPosterior>& posterior)
{
    const Params pair = {{QStringLiteral("id"), treatmentId}, {QStringLiteral("model"), model}};
    for (const QString& sql : DELETE_POSTERIOR_SQL)
        m_module.exec(sql, pair);
    // Returning only after the deletes is what lets an empty posterior serve as a plain removal.
    if (!posterior)
        return;
    const StoredPosterior& p = *posterior;
    const auto finite = [](double v) { return std::isfinite(v) ? QVariant(v) : QVariant(); };
    // The engine joins the key only now: the deletes above have no placeholder for it, while both
    // inserts do.
    Params key = pair;
    key << std::pair{QStringLiteral("engine"), QVariant(engine)};
    Params row = key;
    // The draws are packed with the number of names as their column count, so each row of draws
    // must hold one value per name, in the order of drawNames.
    row << std::pair{QStringLiteral("chains"), QVariant(p.chains)}
        << std::pair{QStringLiteral("samples"), QVariant(p.samples)}
        << std::pair{QStringLiteral("burnin"), QVariant(p.burnIn)}
        << std::pair{QStringLiteral("rhat"), finite(p.rhat)}
        << std::pair{QStringLiteral("ess"), finite(p.ess)}
        << std::pair{QStringLiteral("acceptance"), finite(p.acceptance)}
        << std::pair{QStringLiteral("drawnames"), QVariant(p.drawNames.join(QLatin1Char(',')))}
        << std::pair{QStringLiteral("draws"),
                     QVariant(OwnTables::packDraws(p.draws, int(p.drawNames.size())))};
    m_module.exec(INSERT_POSTERIOR_SQL, row);
    // Works on a copy, so PHUM can be appended as one more estimate without changing the caller's
    // posterior.
    QList<StoredPosterior::Estimate> estimates = p.parameters;
    if (p.phum) {
        estimates << *p.phum;
        // The stored name is set here, whatever name the estimate came with, so readers can rely
        // on finding it under "PHUM".
        estimates.last().name = QStringLiteral("PHUM");
    }
    for (const StoredPosterior::Estimate& e : std::as_const(estimates)) {
        Params values = key;
        values << std::pair{QStringLiteral("pname"), QVariant(e.name)}
               << std::pair{QStringLiteral("median"), finite(e.median)}
               << std::pair{QStringLiteral("lo"), finite(e.lower)}
               << std::pair{QStringLiteral("hi"), finite(e.upper)}
               << std::pair{QStringLiteral("rhat"), finite(e.rhat)}
               << std::pair{QStringLiteral("ess"), finite(e.ess)};
        m_module.exec(INSERT_POSTERIOR_ESTIMATE_SQL, values);
    }
}

// Serves results that were not written through store(), which records the engine within its own
// transaction.
void FitStore::recordEngine(int treatmentId, const QString& model, const QString& engine)
{
    TDataModule1::Transaction transaction(m_module);
    OwnTables::ensure(m_module);
    writeEngine(treatmentId, model, engine);
    transaction.commit();
}

// Only reads, so it does not create a missing table but answers with an empty string, the same
// answer as for a pair without a record.
QString FitStore::engineOf(int treatmentId, const QString& model)
{
    if (!tableExists(m_module, QStringLiteral("fit_engine")))
        return {};
    return m_module
        .scalar(ENGINE_OF_SQL,
                {{QStringLiteral("id"), treatmentId}, {QStringLiteral("model"), model}})
        .toString();
}

// The time is that of the call, in UTC with milliseconds, and is renewed each time the pair is
// recorded again. The caller provides the transaction.
void FitStore::writeEngine(int treatmentId, const QString& model, const QString& engine)
{
    m_module.exec(
        RECORD_ENGINE_SQL,
        {{QStringLiteral("id"), treatmentId},
         {QStringLiteral("model"), model},
         {QStringLiteral("engine"), engine},
         {QStringLiteral("at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}});
}

} // namespace tarno
