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
#include "fitting/numbercheck.h"
#include "results/displaytextmodel.h"
#include "results/grouprecord.h"

#include <QSqlQuery>
#include <algorithm>
#include <cmath>

namespace tarno {

namespace {

// The model code is bound, not written into the text: it comes from the database file, which
// need not have been made by TARNO. %1 is the table: the live one, or for a pair in work the
// copy of its earlier rows (always one of this program's own names).
const QString SERIES_SQL = QStringLiteral(
    "select time, observed,predicted from %1 where id= :id and model=:model order by time");

// Only for the fixed names of the tables below, never for a name read from the file.
const QString COLUMNS_SQL = QStringLiteral("pragma table_info(%1)");
const QString TREATMENT_SQL = QStringLiteral(
    "select t.trtmnt, t.long_name, coalesce(s.substrate, t.substrat), t.ink_temp, t.clay, "
    "t.silt, t.soc_soil, s.dm, s.c_dm, s.cnr, s.cpr from master_treatments t left join "
    "master_substrate s on s.substrat_id = t.substrat_id where t.id = :id");
const QString TREATMENT_EXISTS_SQL =
    QStringLiteral("select count(*) from master_treatments where id = :id");
// The treatments the results window lists: those with a statistics row.
const QString TREATMENTS_WITH_RESULTS_SQL = QStringLiteral(
    "select id from master_treatments where id in (select id from master_res_stat) order by id");
// The statistics as the results window's grid reads them (its query `tmtres`), with the row.
const QString STATISTICS_SQL = QStringLiteral(
    "select model, aic, rmse, rrmse, loglik, phum, rowid from %1 where id = :id order by model");
const QStringList STATISTICS_COLUMNS = {QStringLiteral("AIC"), QStringLiteral("RMSE"),
                                        QStringLiteral("RRMSE"), QStringLiteral("logLik"),
                                        QStringLiteral("PHUM")};
// In the table's order, which is the order the parameters are defined in.
const QString PARAMETERS_SQL =
    QStringLiteral("select model, pname, pval, error, minimum, maximum, rowid from %1 "
                   "where id = :id order by rowid");
const QString ALL_SERIES_SQL = QStringLiteral(
    "select model, time, observed, predicted, rowid from %1 where id = :id order by model, "
    "time");
const QString MODELS_OF_SQL = QStringLiteral("select model from %1 where id = :id");
const QString ENGINES_OF_SQL = QStringLiteral("select model, engine from %1 where id = :id");
// The values' columns, then the flags' columns of fitFlagKinds(); a column the table lacks is
// selected as null.
const QString QUALITY_SQL =
    QStringLiteral("select model, engine, rowid, %1 from %2 where id = :id");
const QStringList QUALITY_VALUES = {
    QStringLiteral("phum_lo"),      QStringLiteral("phum_hi"),   QStringLiteral("retained_last"),
    QStringLiteral("retained_365"), QStringLiteral("last_time"), QStringLiteral("interval_method"),
    QStringLiteral("bootstrap")};
// The first five of QUALITY_VALUES are figures.
constexpr int QUALITY_FIGURES = 5;
const QStringList INTERVAL_COLUMNS = {QStringLiteral("model"), QStringLiteral("engine"),
                                      QStringLiteral("pname"), QStringLiteral("lo"),
                                      QStringLiteral("hi")};
// A replicated fit's pure-error test; the table exists once a replicated treatment was made.
const QString REPLICATE_SQL =
    QStringLiteral("select model, engine, lof_f, lof_p, lack_of_fit from %1 where id = :id");
const QString INTERVALS_SQL =
    QStringLiteral("select model, engine, pname, lo, hi, rowid from %1 where id = :id");
// The posterior's tables come with schema version 3; a database without them has no posterior.
const QString POSTERIOR_SQL =
    QStringLiteral("select model, engine, chains, samples, burn_in, rhat, ess, acceptance, "
                   "draw_names, draws from %1 where id = :id");
const QString POSTERIOR_ESTIMATES_SQL =
    QStringLiteral("select model, engine, pname, median, lo, hi, rhat, ess from "
                   "%1 where id = :id order by rowid");
// The jars' test of a replicated fit, read only where fit_replicate has its columns.
const QString JARS_TEST_SQL = QStringLiteral(
    "select model, engine, jars_f, jars_df1, jars_df2, jars_p from %1 where id = :id");
// The jars' flags of a replicated fit, where fit_replicate has their columns (%1).
const QString REPLICATE_FLAGS_SQL =
    QStringLiteral("select model, engine, %1 from %2 where id = :id");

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

// The options a pair was fitted with (%1: the interval method's column, or null before it) are
// those of its quality record from the same engine.
const QString ENGINES_WITH_OPTIONS_SQL = QStringLiteral(
    "select e.engine, q.starts, q.bootstrap, %1, count(*) from master_res_stat s join "
    "fit_engine e on e.id = s.id and e.model = s.model left join fit_quality q on q.id = e.id "
    "and q.model = e.model and q.engine = e.engine group by 1, 2, 3, 4 order by 1, 2, 3, 4");
const QString ENGINES_SQL = QStringLiteral("select e.engine, null, null, null, count(*) from "
                                           "master_res_stat s join fit_engine e on e.id = "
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
    // A pair in work shows its earlier fit's series, as treatment() shows its earlier fit.
    const Rows rows = FitSnapshots(m_module).isKept(treatmentId, model) ? Rows::Kept : Rows::Current;
    Series result;
    QSqlQuery q =
        m_module.query(SERIES_SQL.arg(tableOf(rows, QStringLiteral("master_rslts"))),
                       {{QStringLiteral("id"), treatmentId}, {QStringLiteral("model"), model}});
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
    for (const ResultsFit& fit : treatment(treatmentId).fits)
        if (!fit.engine.isEmpty())
            result.insert(fit.model, fit.engine);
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
            else if (!q.value(2).isNull() &&
                     (intervals == QLatin1String("bootstrap") || q.value(2).toInt() > 0))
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

QString ResultsReader::tableOf(Rows rows, const QString& table)
{
    return rows == Rows::Current ? table : OwnTables::keptCopyOf(table);
}

QStringList ResultsReader::modelsInWork(int treatmentId)
{
    // Nothing kept anywhere, the common case, costs one look at the short list of kept pairs.
    FitSnapshots kept(m_module);
    if (kept.count() == 0)
        return {};
    // A pair in work shows in its live statistics (a fit writing them), in its kept ones (the
    // earlier fit), or in neither (a first fit that has written nothing yet).
    QStringList models;
    for (const Rows rows : {Rows::Current, Rows::Kept})
        for (QSqlQuery q =
                 m_module.query(MODELS_OF_SQL.arg(tableOf(rows, QStringLiteral("master_res_stat"))),
                                {{QStringLiteral("id"), treatmentId}});
             q.next();) {
            const QString model = q.value(0).toString();
            if (!models.contains(model) && kept.isKept(treatmentId, model))
                models << model;
        }
    return models;
}

TreatmentResults ResultsReader::treatment(int treatmentId)
{
    TreatmentResults results;
    results.id = treatmentId;
    // One read transaction: the pairs in work and the rows read are of one moment, even while
    // another program writes a fit.
    TDataModule1::Transaction snapshot(m_module);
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
    snapshot.commit();
    flagTreatment(results);
    results.all = summarizePhum(results.fits, false);
    results.unflagged = summarizePhum(results.fits, true);
    return results;
}

QList<int> ResultsReader::treatmentIds(const QList<int>& ids)
{
    QList<int> chosen = ids;
    if (chosen.isEmpty())
        for (QSqlQuery q = m_module.query(TREATMENTS_WITH_RESULTS_SQL); q.next();)
            chosen << q.value(0).toInt();
    else
        for (int id : ids)
            if (m_module.scalar(TREATMENT_EXISTS_SQL, {{QStringLiteral("id"), id}}).toInt() == 0)
                throw Error(QStringLiteral("the database has no treatment %1").arg(id));
    return chosen;
}

QList<TreatmentResults> ResultsReader::treatments(const QList<int>& ids)
{
    QList<TreatmentResults> result;
    for (int id : treatmentIds(ids))
        result << treatment(id);
    return result;
}

void ResultsReader::readFits(TreatmentResults& results)
{
    QList<ResultsFit>& fits = results.fits;
    fits = readFits(results.id, Rows::Current);
    // A pair in work shows its earlier fit from the kept copies, never the start values or the
    // half-written rows of the fit under way; a first fit in work shows nothing yet.
    results.inWork = modelsInWork(results.id);
    if (!results.inWork.isEmpty()) {
        fits.removeIf([&](const ResultsFit& fit) { return results.inWork.contains(fit.model); });
        for (const ResultsFit& kept : readFits(results.id, Rows::Kept))
            if (results.inWork.contains(kept.model))
                fits << kept;
        // In the statistics' order, by model, as the results window's grid lists them.
        std::stable_sort(fits.begin(), fits.end(), [](const ResultsFit& a, const ResultsFit& b) {
            return a.model < b.model;
        });
    }
    if (fits.isEmpty())
        return;
    readReplicates(results);
    weighFits(fits);
}

QList<ResultsFit> ResultsReader::readFits(int treatmentId, Rows rows)
{
    QList<ResultsFit> fits = readStatistics(treatmentId, rows);
    if (fits.isEmpty())
        return fits;
    const QHash<QString, QStringList> boundHits = readParameters(treatmentId, rows, fits);
    readSeries(treatmentId, rows, fits);
    readEngines(treatmentId, rows, fits);
    for (ResultsFit& fit : fits)
        // Read off the statistics row whatever recorded the fit.
        fit.flags.set(NO_PHUM_FLAG, !fit.phum);
    readQuality(treatmentId, rows, fits, boundHits);
    readIntervals(treatmentId, rows, fits);
    readPosteriors(treatmentId, rows, fits);
    readReplicateTests(treatmentId, rows, fits);
    // A fit_replicate row exists for a replicated fit only, whatever the jars' table says now.
    readReplicateFlags(treatmentId, rows, fits);
    return fits;
}

std::optional<double> ResultsReader::storedNumber(const QVariant& value, const QString& table,
                                                  const QVariant& row, const QString& column)
{
    if (value.isNull())
        return std::nullopt;
    if (!holdsNumber(value))
        // Read as a number, a text would be 0 or nothing, and a figure shown would be one
        // nobody stored.
        throw Error(QStringLiteral("%1 row %2, column %3 holds %4, not a number")
                        .arg(table)
                        .arg(row.toLongLong())
                        .arg(column, NumberCheck::described(value)));
    const double number = value.toDouble();
    return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
}

bool ResultsReader::holdsNumber(const QVariant& value)
{
    if (value.isNull())
        return false;
    switch (value.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

ResultsFit* ResultsReader::fitOf(QList<ResultsFit>& fits, const QString& model)
{
    for (ResultsFit& fit : fits)
        if (fit.model == model)
            return &fit;
    return nullptr;
}

QList<ResultsFit> ResultsReader::readStatistics(int treatmentId, Rows rows)
{
    const QString table = tableOf(rows, QStringLiteral("master_res_stat"));
    if (rows == Rows::Kept && !tableExists(table))
        return {};
    QList<ResultsFit> fits;
    for (const QVariantList& q :
         m_module.rows(STATISTICS_SQL.arg(table), {{QStringLiteral("id"), treatmentId}})) {
        const QVariant row = q.at(6);
        const auto figure = [&](int c) {
            return storedNumber(q.at(c), table, row, STATISTICS_COLUMNS.at(c - 1));
        };
        ResultsFit fit;
        fit.model = q.at(0).toString();
        fit.aic = figure(1);
        fit.rmse = figure(2);
        fit.rrmse = figure(3);
        fit.logLik = figure(4);
        fit.phum = figure(5);
        fits << fit;
    }
    return fits;
}

QHash<QString, QStringList> ResultsReader::readParameters(int treatmentId, Rows rows,
                                                          QList<ResultsFit>& fits)
{
    const QString table = tableOf(rows, QStringLiteral("cink_varprm"));
    QHash<QString, QStringList> boundHits;
    for (const QVariantList& q :
         m_module.rows(PARAMETERS_SQL.arg(table), {{QStringLiteral("id"), treatmentId}})) {
        ResultsFit* fit = fitOf(fits, q.at(0).toString());
        if (!fit)
            continue;
        const QVariant row = q.at(6);
        const QString name = q.at(1).toString();
        const std::optional<double> value =
            storedNumber(q.at(2), table, row, QStringLiteral("pval"));
        storedNumber(q.at(3), table, row, QStringLiteral("error"));
        const std::optional<double> lo =
            storedNumber(q.at(4), table, row, QStringLiteral("minimum"));
        const std::optional<double> hi =
            storedNumber(q.at(5), table, row, QStringLiteral("maximum"));
        fit->parameters.append({name, q.at(2), q.at(3), std::nullopt});
        if (value && ((lo && onBound(*value, *lo)) || (hi && onBound(*value, *hi))))
            boundHits[fit->model] << name;
    }
    return boundHits;
}

void ResultsReader::readSeries(int treatmentId, Rows rows, QList<ResultsFit>& fits)
{
    const QString table = tableOf(rows, QStringLiteral("master_rslts"));
    for (const QVariantList& q :
         m_module.rows(ALL_SERIES_SQL.arg(table), {{QStringLiteral("id"), treatmentId}})) {
        ResultsFit* fit = fitOf(fits, q.at(0).toString());
        if (!fit)
            continue;
        const QVariant row = q.at(4);
        const std::optional<double> time =
            storedNumber(q.at(1), table, row, QStringLiteral("time"));
        const std::optional<double> obs =
            storedNumber(q.at(2), table, row, QStringLiteral("observed"));
        const std::optional<double> pred =
            storedNumber(q.at(3), table, row, QStringLiteral("predicted"));
        // A missing value would be drawn at zero; it is left out instead.
        if (!time)
            continue;
        if (obs)
            fit->observed << QPointF(*time, *obs);
        if (pred)
            fit->predicted << QPointF(*time, *pred);
        if (obs && pred)
            fit->residuals << QPointF(*time, *obs - *pred);
    }
    for (ResultsFit& fit : fits) {
        fit.n = int(fit.residuals.size());
        if (fit.n == 0)
            continue;
        double rss = 0;
        for (const QPointF& r : std::as_const(fit.residuals))
            rss += r.y() * r.y();
        fit.rss = rss;
    }
}

void ResultsReader::readEngines(int treatmentId, Rows rows, QList<ResultsFit>& fits)
{
    // A database that was never fitted since engines were recorded has no such table.
    const QString table = tableOf(rows, QStringLiteral("fit_engine"));
    const QStringList columns = columnsOf(table);
    if (!columns.contains(QStringLiteral("model")) || !columns.contains(QStringLiteral("engine")))
        return;
    for (const QVariantList& q :
         m_module.rows(ENGINES_OF_SQL.arg(table), {{QStringLiteral("id"), treatmentId}}))
        if (ResultsFit* fit = fitOf(fits, q.at(0).toString()))
            fit->engine = q.at(1).toString();
}

void ResultsReader::readQuality(int treatmentId, Rows rows, QList<ResultsFit>& fits,
                                const QHash<QString, QStringList>& boundHits)
{
    // The columns this database's table has; a flag added since is unknown here.
    const QString table = tableOf(rows, QStringLiteral("fit_quality"));
    const QStringList columns = columnsOf(table);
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
        for (const QVariantList& q :
             m_module.rows(QUALITY_SQL.arg(selected.join(QStringLiteral(", ")), table),
                           {{QStringLiteral("id"), treatmentId}})) {
            QList<QVariant> row;
            for (int c = 3; c < 3 + int(selected.size()); ++c)
                row << q.at(c);
            for (int c = 0; c < QUALITY_FIGURES; ++c)
                storedNumber(row.at(c), table, q.at(2), QUALITY_VALUES.at(c));
            qualityRows.insert(pairKey(q.at(0).toString(), q.at(1).toString()), row);
        }
    for (ResultsFit& fit : fits) {
        // The pair's results are those of the engine that fitted it last; a record another
        // engine left behind describes results that have been replaced.
        const auto found = fit.engine.isEmpty()
                               ? qualityRows.cend()
                               : qualityRows.constFind(pairKey(fit.model, fit.engine));
        if (found == qualityRows.cend()) {
            fit.flags.derived = true;
            fit.flags.onBound = boundHits.value(fit.model);
            fit.flags.set(ON_BOUND_FLAG, !fit.flags.onBound.isEmpty());
            fit.flags.set(NO_BETTER_THAN_MEAN_FLAG, fit.rrmse && *fit.rrmse >= 1);
            continue;
        }
        applyQuality(fit, *found, qualityFlags, boundHits.value(fit.model));
    }
}

void ResultsReader::applyQuality(ResultsFit& fit, const QList<QVariant>& row,
                                 const QList<FitFlagKind>& qualityFlags,
                                 const QStringList& boundHits)
{
    const auto names = [](const QVariant& value) {
        QStringList result;
        for (const QString& name : value.toString().split(QLatin1Char(','), Qt::SkipEmptyParts))
            if (!name.trimmed().isEmpty())
                result << name.trimmed();
        return result;
    };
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
                fit.flags.weaklyIdentified << names(value);
            raised = !fit.flags.weaklyIdentified.isEmpty();
        } else if (kind.key == ON_BOUND_FLAG) {
            // Unrecorded bounds are checked here, as for a fit without a record.
            fit.flags.onBound << (value.isNull() ? boundHits : names(value));
            raised = !fit.flags.onBound.isEmpty();
        } else if (value.isNull()) {
            raised = kind.key == NO_BETTER_THAN_MEAN_FLAG && fit.rrmse && *fit.rrmse >= 1;
        } else {
            raised = value.toInt() != 0;
        }
        fit.flags.set(kind.key, raised);
    }
}

void ResultsReader::readIntervals(int treatmentId, Rows rows, QList<ResultsFit>& fits)
{
    const QString table = tableOf(rows, QStringLiteral("fit_interval"));
    const QStringList columns = columnsOf(table);
    if (!std::all_of(INTERVAL_COLUMNS.cbegin(), INTERVAL_COLUMNS.cend(),
                     [&](const QString& c) { return columns.contains(c); }))
        return;
    for (const QVariantList& q :
         m_module.rows(INTERVALS_SQL.arg(table), {{QStringLiteral("id"), treatmentId}})) {
        ResultsFit* fit = fitOf(fits, q.at(0).toString());
        // Only the intervals of the engine that fitted the pair last.
        if (!fit || fit->engine.isEmpty() || fit->engine != q.at(1).toString())
            continue;
        const QVariant row = q.at(5);
        const std::optional<double> lo = storedNumber(q.at(3), table, row, QStringLiteral("lo"));
        const std::optional<double> hi = storedNumber(q.at(4), table, row, QStringLiteral("hi"));
        if (!lo || !hi)
            continue;
        for (ResultsParameter& p : fit->parameters)
            if (p.name == q.at(2).toString())
                p.interval = Interval{*lo, *hi};
    }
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
    for (ResultsFit& fit : results.fits)
        fit.replicates = results.replicates;
}

void ResultsReader::readReplicateTests(int treatmentId, Rows rows, QList<ResultsFit>& fits)
{
    const QString table = tableOf(rows, QStringLiteral("fit_replicate"));
    if (!tableExists(table))
        return;
    for (const QVariantList& q :
         m_module.rows(REPLICATE_SQL.arg(table), {{QStringLiteral("id"), treatmentId}})) {
        ResultsFit* fit = fitOf(fits, q.at(0).toString());
        if (!fit || fit->engine.isEmpty() || fit->engine != q.at(1).toString() || q.at(2).isNull())
            continue;
        fit->lackOfFitTest = std::pair{q.at(2).toDouble(), q.at(3).toDouble()};
        // With jars, their own scatter decides whether the curve misses the data: the pure-error
        // test takes the place of the single series' residual pattern.
        fit->flags.set(LACK_OF_FIT_FLAG, q.at(4).toInt() == 1);
    }
}

void ResultsReader::readReplicateFlags(int treatmentId, Rows rows, QList<ResultsFit>& fits)
{
    // The jars' flags came with a later fit_replicate: a table without their columns raises
    // none of them.
    const QString table = tableOf(rows, QStringLiteral("fit_replicate"));
    const QStringList columns = columnsOf(table);
    QList<FitFlagKind> kinds;
    QStringList selected;
    for (const FitFlagKind& kind : fitFlagKinds())
        if (kind.table == QLatin1String("fit_replicate") && columns.contains(kind.column)) {
            kinds << kind;
            selected << QStringLiteral("\"%1\"").arg(kind.column);
        }
    if (kinds.isEmpty())
        return;
    const Params id = {{QStringLiteral("id"), treatmentId}};
    const auto ownFit = [&](const QSqlQuery& q) {
        ResultsFit* fit = fitOf(fits, q.value(0).toString());
        return fit && !fit->engine.isEmpty() && fit->engine == q.value(1).toString() ? fit
                                                                                     : nullptr;
    };
    for (QSqlQuery q = m_module.query(
             REPLICATE_FLAGS_SQL.arg(selected.join(QStringLiteral(", ")), table), id);
         q.next();)
        if (ResultsFit* fit = ownFit(q))
            for (qsizetype k = 0; k < kinds.size(); ++k)
                if (!q.value(int(2 + k)).isNull())
                    fit->flags.set(kinds.at(k).key, q.value(int(2 + k)).toInt() != 0);
    // The jars' test itself, where the table has its columns and the fit had three jars.
    if (!columns.contains(QStringLiteral("jars_f")) || !columns.contains(QStringLiteral("jars_p")))
        return;
    for (QSqlQuery q = m_module.query(JARS_TEST_SQL.arg(table), id); q.next();)
        if (ResultsFit* fit = ownFit(q); fit && !q.value(2).isNull() && !q.value(5).isNull())
            fit->jarsTest = ResultsFit::JarsTest{q.value(2).toDouble(), q.value(3).toInt(),
                                                 q.value(4).toInt(), q.value(5).toDouble()};
}

void ResultsReader::readPosteriors(int treatmentId, Rows rows, QList<ResultsFit>& fits)
{
    const QString table = tableOf(rows, QStringLiteral("fit_posterior"));
    const QString estimates = tableOf(rows, QStringLiteral("fit_posterior_estimate"));
    if (columnsOf(table).isEmpty() || columnsOf(estimates).isEmpty())
        return;
    const Params id = {{QStringLiteral("id"), treatmentId}};
    QHash<QString, ResultsPosterior> found;
    for (QSqlQuery q = m_module.query(POSTERIOR_SQL.arg(table), id); q.next();) {
        ResultsPosterior p;
        p.chains = q.value(2).toInt();
        p.samples = q.value(3).toInt();
        p.burnIn = q.value(4).toInt();
        p.rhat = optionalNumber(q.value(5));
        p.ess = optionalNumber(q.value(6));
        p.acceptance = optionalNumber(q.value(7));
        p.drawNames = q.value(8).toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
        p.draws = OwnTables::unpackDraws(q.value(9).toByteArray(), int(p.drawNames.size()));
        found.insert(pairKey(q.value(0).toString(), q.value(1).toString()), p);
    }
    for (QSqlQuery q = m_module.query(POSTERIOR_ESTIMATES_SQL.arg(estimates), id); q.next();) {
        const auto posterior = found.find(pairKey(q.value(0).toString(), q.value(1).toString()));
        const std::optional<double> median = optionalNumber(q.value(3));
        const std::optional<Interval> interval = optionalInterval(q.value(4), q.value(5));
        // An estimate without its posterior row, or without figures, describes nothing.
        if (posterior == found.end() || !median || !interval)
            continue;
        ResultsEstimate e{q.value(2).toString(), *median, *interval, optionalNumber(q.value(6)),
                          optionalNumber(q.value(7))};
        if (e.name == QLatin1String("PHUM"))
            posterior->phum = e;
        else
            posterior->parameters << e;
    }
    // Each fit's posterior is that of the engine that fitted it last.
    for (ResultsFit& fit : fits)
        if (!fit.engine.isEmpty())
            if (const auto p = found.constFind(pairKey(fit.model, fit.engine)); p != found.cend())
                fit.posterior = *p;
}

} // namespace tarno
