// Reading a treatment's results, with the flags' one rule, and composing the texts of the
// results window.
#include "results/resultsreader.h"

#include "core/errors.h"
#include "core/numberformat.h"
#include "db/datamodule.h"
#include "db/designtables.h"
#include "db/owntables.h"
#include "engine/bounds.h"
#include "engine/replicates.h"
#include "results/displaytextmodel.h"
#include "results/groupreport.h"

#include <QSqlQuery>
#include <algorithm>
#include <cmath>

namespace tarno {

namespace {

// The model code is bound, not written into the text: it comes from the database file, which
// need not have been made by TARNO.
const QString SERIES_SQL = QStringLiteral(
    "select time, observed,predicted from master_rslts where id= :id and model=:model order by "
    "time");

// Only for the fixed names of the tables below, never for a name read from the file.
const QString COLUMNS_SQL = QStringLiteral("pragma table_info(%1)");
const QString TREATMENT_SQL = QStringLiteral(
    "select t.trtmnt, t.long_name, coalesce(s.substrate, t.substrat), t.ink_temp, t.clay, "
    "t.silt, t.soc_soil, s.dm, s.c_dm, s.cnr, s.cpr from master_treatments t left join "
    "master_substrate s on s.substrat_id = t.substrat_id where t.id = :id");
// The treatments the results window lists: those with a statistics row.
const QString TREATMENTS_WITH_RESULTS_SQL = QStringLiteral(
    "select id from master_treatments where id in (select id from master_res_stat) order by id");
// In the table's order, which is the order the parameters are defined in.
const QString PARAMETERS_SQL =
    QStringLiteral("select model, pname, pval, error, minimum, maximum from cink_varprm "
                   "where id = :id order by rowid");
const QString ALL_SERIES_SQL = QStringLiteral(
    "select model, time, observed, predicted from master_rslts where id = :id order by model, "
    "time");
// The values' columns, then the flags' columns of fitFlagKinds(); a column the table lacks is
// selected as null.
const QString QUALITY_SQL =
    QStringLiteral("select model, engine, %1 from fit_quality where id = :id");
const QStringList QUALITY_VALUES = {
    QStringLiteral("phum_lo"),      QStringLiteral("phum_hi"),   QStringLiteral("retained_last"),
    QStringLiteral("retained_365"), QStringLiteral("last_time"), QStringLiteral("interval_method"),
    QStringLiteral("bootstrap")};
const QStringList INTERVAL_COLUMNS = {QStringLiteral("model"), QStringLiteral("engine"),
                                      QStringLiteral("pname"), QStringLiteral("lo"),
                                      QStringLiteral("hi")};
// A replicated fit's pure-error test; the table exists once a replicated treatment was made.
const QString REPLICATE_SQL = QStringLiteral(
    "select model, engine, lof_f, lof_p, lack_of_fit from fit_replicate where id = :id");
const QString INTERVALS_SQL =
    QStringLiteral("select model, engine, pname, lo, hi from fit_interval where id = :id");
// The posterior's tables come with schema version 3; a database without them has no posterior.
const QString POSTERIOR_SQL =
    QStringLiteral("select model, engine, chains, samples, burn_in, rhat, ess, acceptance, "
                   "draw_names, draws from fit_posterior where id = :id");
const QString POSTERIOR_ESTIMATES_SQL =
    QStringLiteral("select model, engine, pname, median, lo, hi, rhat, ess from "
                   "fit_posterior_estimate where id = :id order by rowid");
// The jars' test of a replicated fit, read only where fit_replicate has its columns.
const QString JARS_TEST_SQL = QStringLiteral(
    "select model, engine, jars_f, jars_df1, jars_df2, jars_p from fit_replicate where id = :id");
// The jars' flags of a replicated fit, where fit_replicate has their columns (%1).
const QString REPLICATE_FLAGS_SQL =
    QStringLiteral("select model, engine, %1 from fit_replicate where id = :id");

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

std::optional<Interval> optionalInterval(const QVariant& lo, const QVariant& hi)
{
    const std::optional<double> l = optionalNumber(lo), h = optionalNumber(hi);
    if (!l || !h)
        return std::nullopt;
    return Interval{*l, *h};
}

QString pairKey(const QString& model, const QString& engine)
{
    return model + QLatin1Char('\n') + engine;
}

// The options a pair was fitted with (%1: the interval method's column, or null before it) are those of its quality record from the same engine.
const QString ENGINES_WITH_OPTIONS_SQL = QStringLiteral(
    "select e.engine, q.starts, q.bootstrap, %1, count(*) from master_res_stat s join "
    "fit_engine e on e.id = s.id and e.model = s.model left join fit_quality q on q.id = e.id "
    "and q.model = e.model and q.engine = e.engine group by 1, 2, 3, 4 order by 1, 2, 3, 4");
const QString ENGINES_SQL = QStringLiteral(
    "select e.engine, null, null, null, count(*) from master_res_stat s join fit_engine e on e.id = "
    "s.id and e.model = s.model group by 1 order by 1");
const QString UNRECORDED_SQL = QStringLiteral(
    "select count(*) from master_res_stat s where not exists (select 1 from fit_engine e where "
    "e.id = s.id and e.model = s.model)");
const QString FITS_SQL = QStringLiteral("select count(*) from master_res_stat");

} // namespace

ResultsReader::ResultsReader(TDataModule1& module) : m_module(module) {}

QList<ResultsReader::TreatmentItem> ResultsReader::treatmentItems()
{
    QList<TreatmentItem> items;
    QSqlQuery q = m_module.pres.open();
    while (q.next())
        items.append({treatmentItemText(q.value(0), q.value(1), q.value(2), q.value(3)),
                      q.value(0).toInt()});
    if (items.isEmpty())
        items.append({QStringLiteral("no results avaiable"), NoResultsId});
    return items;
}

QString ResultsReader::treatmentItemText(const QVariant& id, const QVariant& trtmnt,
                                         const QVariant& substrat, const QVariant& n)
{
    return DisplayTextModel::text(id) + QLatin1Char(' ') + DisplayTextModel::text(trtmnt) +
           QStringLiteral(": ") + DisplayTextModel::text(substrat) + QStringLiteral("; N=") +
           DisplayTextModel::text(n);
}

QString ResultsReader::longName(int treatmentId)
{
    // The query's fixed field holds at most 55 characters, as in the treatment window's grid.
    const int size = m_module.treatment_liste.fields().value(2).size;
    QSqlQuery q = m_module.treatment_liste.open();
    while (q.next())
        if (!q.value(0).isNull() && q.value(0).toLongLong() == treatmentId) {
            const QString name = q.value(2).toString();
            return size > 0 ? name.left(size) : name;
        }
    return {};
}

ResultsReader::Means ResultsReader::phumMeans(int treatmentId)
{
    QSqlQuery q = m_module.ensres.open({{QStringLiteral("TMT"), treatmentId}});
    if (!q.next())
        return {};
    return {q.value(QStringLiteral("ari_mean")), q.value(QStringLiteral("ens_mean"))};
}

namespace {
/// A mean for reading: 4 significant digits; what is not a number as its text.
QString readableMean(const QVariant& mean)
{
    bool ok = false;
    const double value = mean.toDouble(&ok);
    return ok && !mean.isNull() ? readableNumber(value) : DisplayTextModel::text(mean);
}
} // namespace

QStringList ResultsReader::meansLines(const QString& longName, const Means& means)
{
    return {longName, QStringLiteral("humus building efficiency (Marvek et al. 2020):"),
            QStringLiteral("      arithmetic mean :") + readableMean(means.arithmetic),
            QStringLiteral("      weigthed mean :") + readableMean(means.weighted)};
}

QStringList ResultsReader::models(int treatmentId)
{
    QStringList result;
    QSqlQuery q = m_module.modsel.open({{QStringLiteral("TMT"), treatmentId}});
    while (q.next())
        result << q.value(0).toString();
    return result;
}

ResultsReader::Series ResultsReader::series(int treatmentId, const QString& model)
{
    Series result;
    QSqlQuery q = m_module.query(
        SERIES_SQL, {{QStringLiteral("id"), treatmentId}, {QStringLiteral("model"), model}});
    while (q.next()) {
        const double time = q.value(0).toDouble();
        // A missing value would be drawn as a point at zero; it is left out instead.
        if (!q.value(0).isNull() && !q.value(1).isNull())
            result.observed.append({time, q.value(1).toDouble()});
        if (!q.value(0).isNull() && !q.value(2).isNull())
            result.predicted.append({time, q.value(2).toDouble()});
    }
    return result;
}

QHash<QString, QString> ResultsReader::engines(int treatmentId)
{
    QHash<QString, QString> result;
    // A database that was never fitted since engines were recorded has no such table.
    const QStringList columns = columnsOf(QStringLiteral("fit_engine"));
    if (!columns.contains(QStringLiteral("model")) || !columns.contains(QStringLiteral("engine")))
        return result;
    QSqlQuery q =
        m_module.query(QStringLiteral("select model, engine from fit_engine where id = :id"),
                       {{QStringLiteral("id"), treatmentId}});
    while (q.next())
        result.insert(q.value(0).toString(), q.value(1).toString());
    return result;
}

QStringList ResultsReader::fitSettings()
{
    const auto fits = [](int n) {
        return QStringLiteral("%1 fit%2").arg(n).arg(n == 1 ? QString() : QStringLiteral("s"));
    };
    QStringList lines;
    int unrecorded = m_module.scalar(FITS_SQL).toInt();
    if (tableExists(QStringLiteral("fit_engine"))) {
        unrecorded = m_module.scalar(UNRECORDED_SQL).toInt();
        const bool quality = tableExists(QStringLiteral("fit_quality"));
        // The column's name is this program's own constant, never read from the file.
        const QString method = quality && columnsOf(QStringLiteral("fit_quality"))
                                              .contains(QStringLiteral("interval_method"))
                                   ? QStringLiteral("q.interval_method")
                                   : QStringLiteral("null");
        const QString sql = quality ? ENGINES_WITH_OPTIONS_SQL.arg(method) : ENGINES_SQL;
        for (QSqlQuery q = m_module.query(sql); q.next();) {
            QString line = q.value(0).toString();
            if (!q.value(1).isNull())
                line += QStringLiteral(", %1 starts").arg(q.value(1).toInt());
            const QString intervals = q.value(3).toString();
            if (intervals == QLatin1String("profile"))
                line += QStringLiteral(", profile intervals");
            else if (intervals == QLatin1String("none"))
                line += QStringLiteral(", no intervals");
            else if (!q.value(2).isNull() && (intervals == QLatin1String("bootstrap") ||
                                              q.value(2).toInt() > 0))
                line += QStringLiteral(", %1 bootstrap refits").arg(q.value(2).toInt());
            lines << line + QStringLiteral(": ") + fits(q.value(4).toInt());
        }
    }
    if (unrecorded > 0)
        lines << QStringLiteral("engine not recorded: ") + fits(unrecorded);
    return lines;
}

bool ResultsReader::tableExists(const QString& name)
{
    // The quality tables come with the first native fit; older databases have none.
    return tarno::tableExists(m_module, name);
}

QStringList ResultsReader::columnsOf(const QString& table)
{
    if (!m_columns.contains(table)) {
        QStringList columns;
        if (tableExists(table))
            for (QSqlQuery q = m_module.query(COLUMNS_SQL.arg(table)); q.next();)
                columns << q.value(1).toString().toLower();
        m_columns.insert(table, columns);
    }
    return m_columns.value(table);
}

bool ResultsReader::onBound(double value, double bound)
{
    return engine::onBound(value, bound);
}

TreatmentResults ResultsReader::treatment(int treatmentId)
{
    TreatmentResults results;
    results.id = treatmentId;
    QSqlQuery q = m_module.query(TREATMENT_SQL, {{QStringLiteral("id"), treatmentId}});
    if (q.next()) {
        results.exists = true;
        results.column = q.value(0).toString();
        results.name = q.value(1).toString();
        results.substrate = q.value(2).toString().trimmed();
        results.temperature = q.value(3);
        results.clay = q.value(4);
        results.silt = q.value(5);
        results.soc = q.value(6);
        results.dryMatter = q.value(7);
        results.carbon = q.value(8);
        results.cn = q.value(9);
        results.cp = q.value(10);
    }
    readFits(results);
    flagTreatment(results);
    results.all = summarizePhum(results.fits, false);
    results.unflagged = summarizePhum(results.fits, true);
    return results;
}

QList<TreatmentResults> ResultsReader::treatments(const QList<int>& ids)
{
    QList<int> chosen = ids;
    if (chosen.isEmpty())
        for (QSqlQuery q = m_module.query(TREATMENTS_WITH_RESULTS_SQL); q.next();)
            chosen << q.value(0).toInt();
    QList<TreatmentResults> result;
    for (int id : std::as_const(chosen)) {
        result << treatment(id);
        if (!result.last().exists)
            throw Error(QStringLiteral("the database has no treatment %1").arg(id));
    }
    return result;
}

void ResultsReader::readFits(TreatmentResults& results)
{
    const Params id = {{QStringLiteral("id"), results.id}};
    QList<ResultsFit>& fits = results.fits;
    // The statistics exactly as the results window's grid reads them.
    for (QSqlQuery q = m_module.tmtres.open({{QStringLiteral("TMT"), results.id}}); q.next();) {
        ResultsFit fit;
        fit.model = q.value(0).toString();
        fit.aic = optionalNumber(q.value(1));
        fit.rmse = optionalNumber(q.value(2));
        fit.rrmse = optionalNumber(q.value(3));
        fit.logLik = optionalNumber(q.value(4));
        fit.phum = optionalNumber(q.value(5));
        fits << fit;
    }
    if (fits.isEmpty())
        return;

    QHash<QString, QList<ResultsParameter>> parameters;
    QHash<QString, QStringList> boundHits;
    for (QSqlQuery q = m_module.query(PARAMETERS_SQL, id); q.next();) {
        const QString model = q.value(0).toString();
        parameters[model].append({q.value(1).toString(), q.value(2), q.value(3), std::nullopt});
        const std::optional<double> value = optionalNumber(q.value(2));
        const std::optional<double> lo = optionalNumber(q.value(4));
        const std::optional<double> hi = optionalNumber(q.value(5));
        if (value && ((lo && onBound(*value, *lo)) || (hi && onBound(*value, *hi))))
            boundHits[model] << q.value(1).toString();
    }

    QHash<QString, QList<QPointF>> observed, predicted, residuals;
    for (QSqlQuery q = m_module.query(ALL_SERIES_SQL, id); q.next();) {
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

    const QHash<QString, QString> engineOf = engines(results.id);

    // The columns this database's table has; a flag added since is unknown here.
    const QStringList columns = columnsOf(QStringLiteral("fit_quality"));
    QStringList selected;
    for (const QString& column : QUALITY_VALUES)
        selected << (columns.contains(column) ? QStringLiteral("\"%1\"").arg(column)
                                              : QStringLiteral("null"));
    // Only the flags of this table; the others come from their own tables or the results.
    QList<FitFlagKind> qualityFlags;
    for (const FitFlagKind& kind : fitFlagKinds())
        if (kind.table == QLatin1String("fit_quality") && !kind.column.isEmpty()) {
            qualityFlags << kind;
            selected << (columns.contains(kind.column) ? QStringLiteral("\"%1\"").arg(kind.column)
                                                       : QStringLiteral("null"));
        }
    QHash<QString, QList<QVariant>> qualityRows;
    if (columns.contains(QStringLiteral("model")) && columns.contains(QStringLiteral("engine")))
        for (QSqlQuery q = m_module.query(QUALITY_SQL.arg(selected.join(QStringLiteral(", "))), id);
             q.next();) {
            QList<QVariant> row;
            for (int c = 2; c < 2 + int(selected.size()); ++c)
                row << q.value(c);
            qualityRows.insert(pairKey(q.value(0).toString(), q.value(1).toString()), row);
        }

    QHash<QString, QHash<QString, Interval>> intervals;
    const QStringList intervalColumns = columnsOf(QStringLiteral("fit_interval"));
    const bool intervalTable =
        std::all_of(INTERVAL_COLUMNS.cbegin(), INTERVAL_COLUMNS.cend(),
                    [&](const QString& c) { return intervalColumns.contains(c); });
    if (intervalTable)
        for (QSqlQuery q = m_module.query(INTERVALS_SQL, id); q.next();)
            if (const auto i = optionalInterval(q.value(3), q.value(4)))
                intervals[pairKey(q.value(0).toString(), q.value(1).toString())].insert(
                    q.value(2).toString(), *i);

    const QHash<QString, ResultsPosterior> posteriors = readPosteriors(results.id);

    for (ResultsFit& fit : fits) {
        fit.parameters = parameters.value(fit.model);
        fit.observed = observed.value(fit.model);
        fit.predicted = predicted.value(fit.model);
        fit.residuals = residuals.value(fit.model);
        fit.engine = engineOf.value(fit.model);
        fit.n = int(fit.residuals.size());
        if (fit.n > 0) {
            double rss = 0;
            for (const QPointF& r : std::as_const(fit.residuals))
                rss += r.y() * r.y();
            fit.rss = rss;
        }
        const bool worseThanMean = fit.rrmse && *fit.rrmse >= 1;
        // The pair's results are those of the engine that fitted it last; a record another
        // engine left behind describes results that have been replaced.
        const QString key = pairKey(fit.model, fit.engine);
        if (!fit.engine.isEmpty()) {
            const QHash<QString, Interval> own = intervals.value(key);
            for (ResultsParameter& p : fit.parameters)
                if (own.contains(p.name))
                    p.interval = own.value(p.name);
        }
        if (!fit.engine.isEmpty() && posteriors.contains(key))
            fit.posterior = posteriors.value(key);
        // Read off the statistics row whatever recorded the fit.
        fit.flags.set(NO_PHUM_FLAG, !fit.phum);
        const auto found = fit.engine.isEmpty() ? qualityRows.cend() : qualityRows.constFind(key);
        if (found == qualityRows.cend()) {
            fit.flags.derived = true;
            fit.flags.onBound = boundHits.value(fit.model);
            fit.flags.set(ON_BOUND_FLAG, !fit.flags.onBound.isEmpty());
            fit.flags.set(NO_BETTER_THAN_MEAN_FLAG, worseThanMean);
            continue;
        }
        const QList<QVariant>& row = *found;
        // An interval without a PHUM describes nothing stored.
        if (fit.phum)
            fit.phumInterval = optionalInterval(row.at(0), row.at(1));
        fit.retainedLast = optionalNumber(row.at(2));
        fit.retained365 = optionalNumber(row.at(3));
        fit.lastTime = optionalNumber(row.at(4));
        // A row from before the method was recorded had bootstrap intervals when it ran refits,
        // none when it ran none; without either column the method is unknown.
        if (!row.at(5).isNull())
            fit.intervalMethod = row.at(5).toString();
        else if (!row.at(6).isNull())
            fit.intervalMethod = row.at(6).toInt() > 0 ? BOOTSTRAP_INTERVALS : NO_INTERVALS;
        for (qsizetype k = 0; k < qualityFlags.size(); ++k) {
            const FitFlagKind& kind = qualityFlags.at(k);
            // A column this database's table lacks reads as null: unknown.
            const QVariant value = row.at(QUALITY_VALUES.size() + k);
            bool raised = false;
            if (kind.key == WEAKLY_IDENTIFIED_FLAG) {
                // Unrecorded: unknown, and nothing in the stored results tells it.
                if (!value.isNull())
                    for (const QString& name :
                         value.toString().split(QLatin1Char(','), Qt::SkipEmptyParts))
                        if (!name.trimmed().isEmpty())
                            fit.flags.weaklyIdentified << name.trimmed();
                raised = !fit.flags.weaklyIdentified.isEmpty();
            } else if (kind.key == ON_BOUND_FLAG) {
                // Unrecorded bounds are checked here, as for a fit without a record.
                if (value.isNull())
                    fit.flags.onBound = boundHits.value(fit.model);
                else
                    for (const QString& name :
                         value.toString().split(QLatin1Char(','), Qt::SkipEmptyParts))
                        if (!name.trimmed().isEmpty())
                            fit.flags.onBound << name.trimmed();
                raised = !fit.flags.onBound.isEmpty();
            } else if (value.isNull()) {
                raised = kind.key == NO_BETTER_THAN_MEAN_FLAG && worseThanMean;
            } else {
                raised = value.toInt() != 0;
            }
            fit.flags.set(kind.key, raised);
        }
    }
    readReplicates(results);
    // A fit_replicate row exists for a replicated fit only, whatever the jars' table says now.
    readReplicateFlags(results);
    weighFits(fits);
}

void ResultsReader::readReplicates(TreatmentResults& results)
{
    const QStringList jars = replicateColumns(m_module, results.id);
    if (jars.size() < 2)
        return;
    results.replicates = int(jars.size());
    std::vector<engine::JarSeries> series;
    for (const QList<QPointF>& jar : GroupReader(m_module).observedJars(results.id)) {
        series.emplace_back();
        for (const QPointF& p : jar)
            series.back().push_back({p.x(), p.y(), false});
    }
    for (const engine::TimeSpread& s : engine::betweenJarSpread(series))
        results.jarSpread.append({s.time, s.jars, s.mean, s.sd});

    QHash<QString, QList<QVariant>> tests;
    if (tableExists(QStringLiteral("fit_replicate")))
        for (QSqlQuery q = m_module.query(REPLICATE_SQL, {{QStringLiteral("id"), results.id}});
             q.next();)
            tests.insert(pairKey(q.value(0).toString(), q.value(1).toString()),
                         {q.value(2), q.value(3), q.value(4)});
    const QString lackOfFit = QStringLiteral("lack_of_fit");
    for (ResultsFit& fit : results.fits) {
        fit.replicates = results.replicates;
        const auto found = tests.constFind(pairKey(fit.model, fit.engine));
        if (fit.engine.isEmpty() || found == tests.cend() || found->at(0).isNull())
            continue;
        fit.lackOfFitTest = std::pair{found->at(0).toDouble(), found->at(1).toDouble()};
        // With jars, their own scatter decides whether the curve misses the data: the pure-error
        // test takes the place of the single series' residual pattern.
        fit.flags.set(lackOfFit, found->at(2).toInt() == 1);
    }
}

void ResultsReader::readReplicateFlags(TreatmentResults& results)
{
    // The jars' flags came with a later fit_replicate: a table without their columns raises
    // none of them.
    const QStringList columns = columnsOf(QStringLiteral("fit_replicate"));
    QList<FitFlagKind> kinds;
    QStringList selected;
    for (const FitFlagKind& kind : fitFlagKinds())
        if (kind.table == QLatin1String("fit_replicate") && columns.contains(kind.column)) {
            kinds << kind;
            selected << QStringLiteral("\"%1\"").arg(kind.column);
        }
    if (kinds.isEmpty())
        return;
    QHash<QString, QList<QVariant>> rows;
    for (QSqlQuery q = m_module.query(REPLICATE_FLAGS_SQL.arg(selected.join(QStringLiteral(", "))),
                                      {{QStringLiteral("id"), results.id}});
         q.next();) {
        QList<QVariant> row;
        for (qsizetype c = 0; c < kinds.size(); ++c)
            row << q.value(int(2 + c));
        rows.insert(pairKey(q.value(0).toString(), q.value(1).toString()), row);
    }
    for (ResultsFit& fit : results.fits) {
        const auto found = rows.constFind(pairKey(fit.model, fit.engine));
        if (fit.engine.isEmpty() || found == rows.cend())
            continue;
        for (qsizetype k = 0; k < kinds.size(); ++k)
            if (!found->at(k).isNull())
                fit.flags.set(kinds.at(k).key, found->at(k).toInt() != 0);
    }
    // The jars' test itself, where the table has its columns and the fit had three jars.
    if (!columns.contains(QStringLiteral("jars_f")) || !columns.contains(QStringLiteral("jars_p")))
        return;
    for (QSqlQuery q = m_module.query(JARS_TEST_SQL, {{QStringLiteral("id"), results.id}});
         q.next();) {
        if (q.value(2).isNull() || q.value(5).isNull())
            continue;
        for (ResultsFit& fit : results.fits)
            if (fit.model == q.value(0).toString() && fit.engine == q.value(1).toString())
                fit.jarsTest = ResultsFit::JarsTest{q.value(2).toDouble(), q.value(3).toInt(),
                                                    q.value(4).toInt(), q.value(5).toDouble()};
    }
}

QHash<QString, ResultsPosterior> ResultsReader::readPosteriors(int treatmentId)
{
    QHash<QString, ResultsPosterior> result;
    const QStringList columns = columnsOf(QStringLiteral("fit_posterior"));
    const QStringList estimateColumns = columnsOf(QStringLiteral("fit_posterior_estimate"));
    if (columns.isEmpty() || estimateColumns.isEmpty())
        return result;
    const Params id = {{QStringLiteral("id"), treatmentId}};
    for (QSqlQuery q = m_module.query(POSTERIOR_SQL, id); q.next();) {
        ResultsPosterior p;
        p.chains = q.value(2).toInt();
        p.samples = q.value(3).toInt();
        p.burnIn = q.value(4).toInt();
        p.rhat = optionalNumber(q.value(5));
        p.ess = optionalNumber(q.value(6));
        p.acceptance = optionalNumber(q.value(7));
        p.drawNames = q.value(8).toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
        p.draws = OwnTables::unpackDraws(q.value(9).toByteArray(), int(p.drawNames.size()));
        result.insert(pairKey(q.value(0).toString(), q.value(1).toString()), p);
    }
    for (QSqlQuery q = m_module.query(POSTERIOR_ESTIMATES_SQL, id); q.next();) {
        const auto found = result.find(pairKey(q.value(0).toString(), q.value(1).toString()));
        const std::optional<double> median = optionalNumber(q.value(3));
        const std::optional<Interval> interval = optionalInterval(q.value(4), q.value(5));
        // An estimate without its posterior row, or without figures, describes nothing.
        if (found == result.end() || !median || !interval)
            continue;
        ResultsEstimate e{q.value(2).toString(), *median, *interval, optionalNumber(q.value(6)),
                          optionalNumber(q.value(7))};
        if (e.name == QLatin1String("PHUM"))
            found->phum = e;
        else
            found->parameters << e;
    }
    return result;
}

} // namespace tarno
