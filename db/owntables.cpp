// The definitions of the program's own tables, brought up to date by version, and the kept rows
// of pairs in work.
#include "db/owntables.h"

#include "core/errors.h"
#include "db/datamodule.h"
#include "engine/flagkinds.h"

#include <QSqlQuery>
#include <QtEndian>
#include <bit>
#include <cstdint>
#include <limits>

namespace tarno {
namespace {

const QString USER_VERSION_SQL = QStringLiteral("pragma user_version");

// Every table of our own, by its columns in order and its key. A table missing from a database
// is made from this list; a column missing from an existing one is added to it, empty, so that a
// column added here reaches older databases at their next open. A column can only be appended:
// ALTER TABLE adds it last.
struct OwnTable
{
    QString name;
    QList<OwnColumn> columns;
    QString key; ///< the columns of the primary key; empty for none (or a column's own)
};

OwnColumn col(const char* name, const char* type)
{
    return {QString::fromLatin1(name), QString::fromLatin1(type)};
}

/// The column of a flag of the fit: a text naming parameters, or 0/1.
OwnColumn flagColumn(const engine::FlagKind& kind)
{
    return {QString::fromUtf8(kind.column.data(), qsizetype(kind.column.size())),
            kind.namesParameters ? QStringLiteral("TEXT") : QStringLiteral("INTEGER")};
}

const QList<OwnTable>& ownTableList()
{
    static const QList<OwnTable> tables = [] {
        QList<OwnColumn> quality = {col("id", "INTEGER"), col("model", "TEXT"),
                                    col("engine", "TEXT")};
        quality << OwnTables::qualityColumns();
        return QList<OwnTable>{
            {QStringLiteral("fit_engine"),
             {col("id", "INTEGER"), col("model", "TEXT"), col("engine", "TEXT"),
              col("fitted_at", "TEXT")},
             QStringLiteral("id, model")},
            {QStringLiteral("fit_quality"), quality, QStringLiteral("id, model, engine")},
            {QStringLiteral("fit_interval"),
             {col("id", "INTEGER"), col("model", "TEXT"), col("engine", "TEXT"),
              col("pname", "TEXT"), col("lo", "REAL"), col("hi", "REAL")},
             QStringLiteral("id, model, engine, pname")},
            // A pair's posterior by MCMC: the run and its worst convergence figures, and the
            // thinned draws for pictures in one BLOB: `draw_names` joins the columns' names with
            // commas (the fitted parameters in order, then PHUM), `draws` holds the rows one after
            // the other, each value an IEEE 754 double in little-endian byte order (8 bytes; NaN
            // where PHUM is empty), so that the rows are length(draws) / (8 · the number of
            // names). One row a pair keeps a fit's draws to some ten kilobytes where a row per
            // draw would take a hundred thousand rows per run.
            {QStringLiteral("fit_posterior"),
             {col("id", "INTEGER"), col("model", "TEXT"), col("engine", "TEXT"),
              col("chains", "INTEGER"), col("samples", "INTEGER"), col("burn_in", "INTEGER"),
              col("rhat", "REAL"), col("ess", "REAL"), col("acceptance", "REAL"),
              col("draw_names", "TEXT"), col("draws", "BLOB")},
             QStringLiteral("id, model, engine")},
            // The posterior median and central 95 % interval of each fitted parameter, and of
            // PHUM under pname 'PHUM'.
            {QStringLiteral("fit_posterior_estimate"),
             {col("id", "INTEGER"), col("model", "TEXT"), col("engine", "TEXT"),
              col("pname", "TEXT"), col("median", "REAL"), col("lo", "REAL"), col("hi", "REAL"),
              col("rhat", "REAL"), col("ess", "REAL")},
             QStringLiteral("id, model, engine, pname")},
            // Which pairs have kept rows: a pair without any earlier rows is kept too, so that
            // the rows its preparation made are taken away again.
            {QStringLiteral("fit_snapshot"),
             {col("id", "INTEGER"), col("model", "TEXT"), col("taken_at", "TEXT")},
             QStringLiteral("id, model")},
            // The record of a fitting run (RunRecords): the run, with its key shared by every
            // part of one run fitted on copies of one database, its part K of N, engine and
            // options; every pair of the whole run in its order with whether this part takes
            // it; and a row per pair whose fit ended, written in the pair's own transaction.
            // `whole` is set when the run reached its end.
            {QStringLiteral("fit_run"),
             {col("run_id", "INTEGER PRIMARY KEY"), col("run_key", "TEXT"),
              col("shard_k", "INTEGER"), col("shard_n", "INTEGER"), col("engine", "TEXT"),
              col("options", "TEXT"), col("settings", "TEXT"), col("started_at", "TEXT"),
              col("ended_at", "TEXT"), col("whole", "INTEGER NOT NULL DEFAULT 0")},
             QString()},
            {QStringLiteral("fit_run_pair"),
             {col("run_id", "INTEGER"), col("position", "INTEGER"), col("id", "INTEGER"),
              col("model", "TEXT"), col("taken", "INTEGER")},
             QStringLiteral("run_id, position")},
            {QStringLiteral("fit_run_done"),
             {col("run_id", "INTEGER"), col("id", "INTEGER"), col("model", "TEXT"),
              col("completed", "INTEGER"), col("ended_at", "TEXT")},
             QStringLiteral("run_id, id, model")},
            // A treatment's replicate jars: jar 1 is the column whose series master_inkres
            // holds; the points of jars 2 and on are in treatment_replicate_point.
            {QStringLiteral("treatment_replicate"),
             {col("id", "INTEGER"), col("jar", "INTEGER"), col("column_name", "TEXT")},
             QStringLiteral("id, jar")},
            {QStringLiteral("treatment_replicate_point"),
             {col("id", "INTEGER"), col("jar", "INTEGER"), col("time", "REAL"),
              col("obsval", "REAL")},
             QString()},
            // A replicated fit's jars, its pure-error test and the test of one curve for every
            // jar against one per jar (jars_*).
            {QStringLiteral("fit_replicate"),
             {col("id", "INTEGER"), col("model", "TEXT"), col("engine", "TEXT"),
              col("replicates", "INTEGER"), col("jar_bootstrap", "INTEGER"), col("lof_f", "REAL"),
              col("lof_p", "REAL"), col("lof_df", "INTEGER"), col("pure_error_df", "INTEGER"),
              col("pure_error_ss", "REAL"), col("lack_of_fit", "INTEGER"), col("jars_f", "REAL"),
              col("jars_df1", "INTEGER"), col("jars_df2", "INTEGER"), col("jars_p", "REAL"),
              flagColumn(engine::kJarsDiffer), flagColumn(engine::kJarsSuspect)},
             QStringLiteral("id, model, engine")},
            // Joint fits of several treatments: the group and its members, each model's fit per
            // temperature mode, its parameters, each treatment's share and the curves drawn.
            {QStringLiteral("fit_group"),
             {col("group_id", "INTEGER PRIMARY KEY"), col("created_at", "TEXT")},
             QString()},
            {QStringLiteral("fit_group_member"),
             {col("group_id", "INTEGER"), col("id", "INTEGER"), col("position", "INTEGER")},
             QStringLiteral("group_id, id")},
            {QStringLiteral("fit_group_fit"),
             {col("group_id", "INTEGER"), col("model", "TEXT"), col("temperature", "TEXT"),
              col("rss", "REAL"), col("n", "INTEGER"), col("k", "INTEGER"), col("aic", "REAL"),
              col("separate_aic", "REAL"), col("delta_aic", "REAL"), col("info", "INTEGER"),
              col("bootstrap", "INTEGER"), col("fitted_at", "TEXT"), col("aicc", "REAL"),
              col("separate_aicc", "REAL"), col("delta_aicc", "REAL"),
              col("q10_at_bound", "INTEGER"), col("interval_method", "TEXT")},
             QStringLiteral("group_id, model, temperature")},
            {QStringLiteral("fit_group_parameter"),
             {col("group_id", "INTEGER"), col("model", "TEXT"), col("temperature", "TEXT"),
              col("position", "INTEGER"), col("pname", "TEXT"), col("value", "REAL"),
              col("minimum", "REAL"), col("maximum", "REAL"), col("lo", "REAL"), col("hi", "REAL"),
              col("on_bound", "INTEGER"), col("weakly_identified", "INTEGER")},
             QStringLiteral("group_id, model, temperature, pname")},
            {QStringLiteral("fit_group_treatment"),
             {col("group_id", "INTEGER"),  col("model", "TEXT"),
              col("temperature", "TEXT"),  col("id", "INTEGER"),
              col("ink_temp", "REAL"),     col("factor", "REAL"),
              col("n", "INTEGER"),         col("rss", "REAL"),
              col("separate_rss", "REAL"), col("separate_aic", "REAL"),
              col("phum", "REAL"),         col("retained_last", "REAL"),
              col("retained_365", "REAL"), col("separate_aicc", "REAL"),
              col("rrse", "REAL"),         col("runs", "INTEGER"),
              col("runs_p", "REAL"),       col("lag1", "REAL"),
              col("lag1_p", "REAL"),       col("lack_of_fit", "INTEGER")},
             QStringLiteral("group_id, model, temperature, id")},
            {QStringLiteral("fit_group_curve"),
             {col("group_id", "INTEGER"), col("model", "TEXT"), col("temperature", "TEXT"),
              col("id", "INTEGER"), col("kind", "TEXT"), col("time", "REAL"), col("value", "REAL")},
             QString()}};
    }();
    return tables;
}

QString createTableSql(const OwnTable& table)
{
    QStringList parts;
    for (const OwnColumn& c : table.columns)
        parts << c.name + QLatin1Char(' ') + c.type;
    if (!table.key.isEmpty())
        parts << QStringLiteral("PRIMARY KEY (%1)").arg(table.key);
    return QStringLiteral("create table if not exists %1 (%2)")
        .arg(table.name, parts.join(QStringLiteral(", ")));
}

// A pair's and a treatment's rows are found by index: without one, every statement of a fit
// read the whole table, which made a run's time grow with the square of its size. The kept
// copies get theirs too, since a killed run may leave any number of rows in them.
const QStringList PAIR_INDEX_SQL = {
    QStringLiteral("create index if not exists fit_pair_rslts on master_rslts (id, model)"),
    QStringLiteral("create index if not exists fit_pair_varprm on cink_varprm (ID, model)"),
    QStringLiteral("create index if not exists fit_pair_res_stat on master_res_stat (id, model)"),
    QStringLiteral("create index if not exists fit_treatment_id on master_treatments (ID)"),
    QStringLiteral("create index if not exists fit_run_pair_id on fit_run_pair (id, run_id)"),
    // The preparation clears the mark of the current treatment through this one.
    QStringLiteral("create index if not exists fit_treatment_state on master_treatments (state)"),
    QStringLiteral(
        "create index if not exists fit_treatment_series on master_inkres (id, s_ix, time)"),
    QStringLiteral("create index if not exists fit_substrate_id on master_substrate (substrat_id)"),
    QStringLiteral("create index if not exists fit_kept_varprm on fit_snapshot_varprm (ID, model)"),
    QStringLiteral("create index if not exists fit_kept_rslts on fit_snapshot_rslts (id, model)"),
    QStringLiteral(
        "create index if not exists fit_kept_res_stat on fit_snapshot_res_stat (id, model)"),
    QStringLiteral("create index if not exists fit_kept_engine on fit_snapshot_engine (id, model)"),
    QStringLiteral(
        "create index if not exists fit_kept_quality on fit_snapshot_quality (id, model)"),
    QStringLiteral(
        "create index if not exists fit_kept_interval on fit_snapshot_interval (id, model)"),
    QStringLiteral(
        "create index if not exists fit_kept_replicate on fit_snapshot_replicate (id, model)"),
    QStringLiteral(
        "create index if not exists fit_kept_posterior on fit_snapshot_posterior (id, model)"),
    QStringLiteral("create index if not exists fit_kept_posterior_estimate on "
                   "fit_snapshot_posterior_estimate (id, model)"),
    QStringLiteral("create index if not exists treatment_replicate_point_id on "
                   "treatment_replicate_point (id, jar)"),
    QStringLiteral("create index if not exists fit_group_curve_fit on fit_group_curve "
                   "(group_id, model, temperature)")};

const QString KEPT_PAIRS_SQL = QStringLiteral("select id, model from fit_snapshot order by rowid");
const QString KEPT_COUNT_SQL = QStringLiteral("select count(*) from fit_snapshot");
const QString IS_KEPT_SQL =
    QStringLiteral("select count(*) from fit_snapshot where id = :id and model = :model");
const QString KEEP_PAIR_SQL =
    QStringLiteral("insert or replace into fit_snapshot (id, model, taken_at) values (:id, :model, "
                   "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))");
const QString DROP_PAIR_SQL =
    QStringLiteral("delete from fit_snapshot where id = :id and model = :model");
const QString HAS_ENGINE_ROW_SQL =
    QStringLiteral("select count(*) from fit_engine where id = :id and model = :model");

// The statements on a table and its copy; table names come from the lists above only.
QString copyPairSql(const QString& from, const QString& to)
{
    return QStringLiteral(
               "insert into %1 select * from %2 where id = :id and model = :model order by rowid")
        .arg(to, from);
}
QString deletePairSql(const QString& table)
{
    return QStringLiteral("delete from %1 where id = :id and model = :model").arg(table);
}
QString countPairSql(const QString& table)
{
    return QStringLiteral("select count(*) from %1 where id = :id and model = :model").arg(table);
}

Params pairParams(int treatmentId, const QString& model)
{
    return {{QStringLiteral("id"), treatmentId}, {QStringLiteral("model"), model}};
}

/// The column names of `table`, in order, and their declared types.
QList<OwnColumn> columnsOf(TDataModule1& module, const QString& table)
{
    QList<OwnColumn> columns;
    for (QSqlQuery q = module.query(QStringLiteral("pragma table_info(%1)").arg(table)); q.next();)
        columns.append({q.value(1).toString(), q.value(2).toString()});
    return columns;
}

bool hasColumn(const QList<OwnColumn>& columns, const QString& name)
{
    return std::any_of(columns.cbegin(), columns.cend(), [&](const OwnColumn& c) {
        return c.name.compare(name, Qt::CaseInsensitive) == 0;
    });
}

/// Adds to `table` every column of `wanted` it lacks, in the order of `wanted`. Names and
/// types come from this file only.
bool addMissingColumns(TDataModule1& module, const QString& table, const QList<OwnColumn>& wanted)
{
    const QList<OwnColumn> present = columnsOf(module, table);
    bool added = false;
    for (const OwnColumn& c : wanted)
        if (!hasColumn(present, c.name)) {
            module.exec(
                QStringLiteral("alter table %1 add column %2 %3").arg(table, c.name, c.type));
            added = true;
        }
    return added;
}

} // namespace

const QList<OwnColumn>& OwnTables::qualityColumns()
{
    // A flag's column is named by its kind: a text naming parameters, or 0/1. The order is the
    // order in which the columns came, which ALTER TABLE keeps in older files.
    static const QList<OwnColumn> columns = {col("starts", "INTEGER"),
                                             col("rss", "REAL"),
                                             col("rss_single", "REAL"),
                                             col("improvement", "REAL"),
                                             flagColumn(engine::kOnBound),
                                             flagColumn(engine::kNoBetterThanMean),
                                             flagColumn(engine::kNotIdentifiable),
                                             flagColumn(engine::kBetterOptimumFound),
                                             col("condition_number", "REAL"),
                                             col("bootstrap", "INTEGER"),
                                             col("phum_lo", "REAL"),
                                             col("phum_hi", "REAL"),
                                             col("retained_last", "REAL"),
                                             col("retained_365", "REAL"),
                                             col("last_time", "REAL"),
                                             flagColumn(engine::kLackOfFit),
                                             flagColumn(engine::kPhumAtLimit),
                                             col("gradient_norm", "REAL"),
                                             flagColumn(engine::kWeaklyIdentified),
                                             flagColumn(engine::kNotConverged),
                                             col("interval_method", "TEXT")};
    return columns;
}

const QStringList& OwnTables::perPairTables()
{
    static const QStringList tables = {
        QStringLiteral("cink_varprm"),           QStringLiteral("master_rslts"),
        QStringLiteral("master_res_stat"),       QStringLiteral("fit_engine"),
        QStringLiteral("fit_quality"),           QStringLiteral("fit_interval"),
        QStringLiteral("fit_replicate"),         QStringLiteral("fit_posterior"),
        QStringLiteral("fit_posterior_estimate")};
    return tables;
}

QString OwnTables::keptCopyOf(const QString& table)
{
    static const QHash<QString, QString> copies = {
        {QStringLiteral("cink_varprm"), QStringLiteral("fit_snapshot_varprm")},
        {QStringLiteral("master_rslts"), QStringLiteral("fit_snapshot_rslts")},
        {QStringLiteral("master_res_stat"), QStringLiteral("fit_snapshot_res_stat")},
        {QStringLiteral("fit_engine"), QStringLiteral("fit_snapshot_engine")},
        {QStringLiteral("fit_quality"), QStringLiteral("fit_snapshot_quality")},
        {QStringLiteral("fit_interval"), QStringLiteral("fit_snapshot_interval")},
        {QStringLiteral("fit_replicate"), QStringLiteral("fit_snapshot_replicate")},
        {QStringLiteral("fit_posterior"), QStringLiteral("fit_snapshot_posterior")},
        {QStringLiteral("fit_posterior_estimate"),
         QStringLiteral("fit_snapshot_posterior_estimate")}};
    return copies.value(table);
}

const QStringList& OwnTables::perTreatmentTables()
{
    static const QStringList tables = [] {
        QStringList t = {QStringLiteral("master_treatments"), QStringLiteral("master_inkres"),
                         QStringLiteral("treatment_replicate"),
                         QStringLiteral("treatment_replicate_point")};
        t << perPairTables() << QStringLiteral("fit_snapshot");
        for (const QString& table : perPairTables())
            t << keptCopyOf(table);
        return t;
    }();
    return tables;
}

QStringList OwnTables::tables()
{
    QStringList names;
    for (const OwnTable& table : ownTableList())
        names << table.name;
    for (const QString& table : perPairTables())
        names << keptCopyOf(table);
    return names;
}

bool OwnTables::pairHasRows(TDataModule1& module, int treatmentId, const QString& model)
{
    const Params pair = pairParams(treatmentId, model);
    for (const QString& table : perPairTables())
        if (tableExists(module, table) && module.scalar(countPairSql(table), pair).toInt() > 0)
            return true;
    return false;
}

QByteArray OwnTables::packDraws(const QList<QList<double>>& rows, int columns)
{
    QByteArray blob;
    if (columns <= 0)
        return blob;
    blob.reserve(rows.size() * columns * qsizetype(sizeof(double)));
    for (const QList<double>& row : rows)
        for (int c = 0; c < columns; ++c) {
            const double v = c < row.size() ? row.at(c) : std::numeric_limits<double>::quiet_NaN();
            const quint64 bits = qToLittleEndian(std::bit_cast<quint64>(v));
            blob.append(reinterpret_cast<const char*>(&bits), sizeof bits);
        }
    return blob;
}

QList<QList<double>> OwnTables::unpackDraws(const QByteArray& blob, int columns)
{
    QList<QList<double>> rows;
    const qsizetype rowBytes = qsizetype(columns) * qsizetype(sizeof(double));
    if (columns <= 0 || blob.size() % rowBytes != 0)
        return rows;
    rows.reserve(blob.size() / rowBytes);
    for (qsizetype at = 0; at < blob.size(); at += rowBytes) {
        QList<double> row;
        row.reserve(columns);
        for (int c = 0; c < columns; ++c)
            row << std::bit_cast<double>(
                qFromLittleEndian<quint64>(blob.constData() + at + c * qsizetype(sizeof(double))));
        rows << row;
    }
    return rows;
}

bool OwnTables::ensure(TDataModule1& module)
{
    if (module.scalar(USER_VERSION_SQL).toInt() >= schemaVersion)
        return false;
    TDataModule1::Transaction transaction(module);
    for (const OwnTable& table : ownTableList()) {
        module.exec(createTableSql(table));
        addMissingColumns(module, table.name, table.columns);
    }
    // A copy takes its columns from the table it keeps: CREATE TABLE ... AS declares each
    // column with the affinity of the original, so a value goes back exactly as it came. A
    // copy from before a column was added gets it too, appended in the same order.
    for (const QString& table : perPairTables()) {
        const QString copy = keptCopyOf(table);
        if (!tableExists(module, copy))
            module.exec(
                QStringLiteral("create table %1 as select * from %2 where 0").arg(copy, table));
        else
            addMissingColumns(module, copy, columnsOf(module, table));
    }
    for (const QString& sql : PAIR_INDEX_SQL)
        module.exec(sql);
    // A pragma takes no bound value; the number is this program's own constant.
    module.exec(QStringLiteral("pragma user_version = %1").arg(schemaVersion));
    transaction.commit();
    return true;
}

void FitSnapshots::keep(int treatmentId, const QString& model)
{
    const Params pair = pairParams(treatmentId, model);
    for (const QString& table : OwnTables::perPairTables()) {
        const QString copy = OwnTables::keptCopyOf(table);
        m_module.exec(deletePairSql(copy), pair);
        m_module.exec(copyPairSql(table, copy), pair);
    }
    m_module.exec(KEEP_PAIR_SQL, pair);
}

void FitSnapshots::drop(int treatmentId, const QString& model)
{
    const Params pair = pairParams(treatmentId, model);
    for (const QString& table : OwnTables::perPairTables())
        m_module.exec(deletePairSql(OwnTables::keptCopyOf(table)), pair);
    m_module.exec(DROP_PAIR_SQL, pair);
}

bool FitSnapshots::putBack(int treatmentId, const QString& model)
{
    const Params pair = pairParams(treatmentId, model);
    int rows = 0;
    for (const QString& table : OwnTables::perPairTables())
        rows += m_module.scalar(countPairSql(OwnTables::keptCopyOf(table)), pair).toInt();
    // A mark that keeps nothing while the pair holds a completed fit was not made by a
    // preparation (which would have seen that fit and kept it): it is dropped, and the fit
    // stays.
    if (rows == 0 && m_module.scalar(HAS_ENGINE_ROW_SQL, pair).toInt() > 0) {
        m_module.exec(DROP_PAIR_SQL, pair);
        return false;
    }
    for (const QString& table : OwnTables::perPairTables()) {
        const QString copy = OwnTables::keptCopyOf(table);
        m_module.exec(deletePairSql(table), pair);
        m_module.exec(copyPairSql(copy, table), pair);
        m_module.exec(deletePairSql(copy), pair);
    }
    m_module.exec(DROP_PAIR_SQL, pair);
    return rows > 0;
}

bool FitSnapshots::isKept(int treatmentId, const QString& model)
{
    return tableExists(m_module, QStringLiteral("fit_snapshot")) &&
           m_module.scalar(IS_KEPT_SQL, pairParams(treatmentId, model)).toInt() > 0;
}

int FitSnapshots::count()
{
    if (!tableExists(m_module, QStringLiteral("fit_snapshot")))
        return 0;
    return m_module.scalar(KEPT_COUNT_SQL).toInt();
}

int FitSnapshots::restoreAll()
{
    if (count() == 0)
        return 0;
    TDataModule1::Transaction transaction(m_module);
    QList<std::pair<int, QString>> pairs;
    for (QSqlQuery q = m_module.query(KEPT_PAIRS_SQL); q.next();)
        pairs.append({q.value(0).toInt(), q.value(1).toString()});
    for (const auto& [id, model] : pairs)
        putBack(id, model);
    // Rows in a copy under no kept pair belong to no fit in work: they are never put back.
    for (const QString& table : OwnTables::perPairTables()) {
        const QString copy = OwnTables::keptCopyOf(table);
        if (tableExists(m_module, copy))
            m_module.exec(QStringLiteral("delete from %1").arg(copy));
    }
    transaction.commit();
    return int(pairs.size());
}

namespace {

const QString CREATE_MERGE_PAIR_SQL =
    QStringLiteral("create temp table merge_pair (id INTEGER, model TEXT, input INTEGER, "
                   "fitted_at TEXT, PRIMARY KEY (id, model))");
const QString CREATE_MERGE_OFFER_SQL =
    QStringLiteral("create temp table merge_offer (id INTEGER, model TEXT, fitted_at TEXT, PRIMARY "
                   "KEY (id, model))");
// A stage has the main table's columns and affinities and none of its constraints: it holds the
// rows as they come, and its index finds a pair's rows when a later input's fit replaces them.
QString createStageSql(const QString& table)
{
    return QStringLiteral("create temp table merge_%1 as select * from main.%1 where 0").arg(table);
}
QString createStageIndexSql(const QString& table)
{
    return QStringLiteral("create index temp.merge_%1_pair on merge_%1 (id, model)").arg(table);
}
QString dropSql(const QString& table)
{
    return QStringLiteral("drop table if exists temp.%1").arg(table);
}

} // namespace

MergeStage::MergeStage(TDataModule1& module) : m_module(module)
{
    drop();
    m_module.exec(CREATE_MERGE_PAIR_SQL);
    m_module.exec(CREATE_MERGE_OFFER_SQL);
    for (const QString& table : OwnTables::perPairTables()) {
        m_module.exec(createStageSql(table));
        m_module.exec(createStageIndexSql(table));
    }
}

MergeStage::~MergeStage()
{
    try {
        drop();
    } catch (const Error& e) {
        // The temp schema goes with the connection anyway.
        qWarning("merge: its scratch tables stay until the connection closes: %s",
                 qPrintable(e.message()));
    }
}

QString MergeStage::stageOf(const QString& table)
{
    return QStringLiteral("temp.merge_") + table;
}

void MergeStage::drop()
{
    m_module.exec(dropSql(QStringLiteral("merge_pair")));
    m_module.exec(dropSql(QStringLiteral("merge_offer")));
    for (const QString& table : OwnTables::perPairTables())
        m_module.exec(dropSql(QStringLiteral("merge_") + table));
}

} // namespace tarno
