// The definitions of the program's own tables, brought up to date by version, and the kept rows
// of pairs in work.
#include "db/owntables.h"

#include "db/datamodule.h"
#include "db/designtables.h"

#include <QSqlQuery>
#include <QtEndian>
#include <bit>
#include <cstdint>
#include <limits>

namespace tarno {
namespace {

const QString USER_VERSION_SQL = QStringLiteral("pragma user_version");
const QString TABLE_EXISTS_SQL = QStringLiteral(
    "select count(*) from sqlite_master where type = 'table' and lower(name) = lower(:name)");

const QString CREATE_ENGINE_SQL =
    QStringLiteral("create table if not exists fit_engine (id INTEGER, model TEXT, engine TEXT, "
                   "fitted_at TEXT, PRIMARY KEY(id, model))");
const QString CREATE_INTERVAL_SQL =
    QStringLiteral("create table if not exists fit_interval (id INTEGER, model TEXT, "
                   "engine TEXT, pname TEXT, lo REAL, hi REAL, "
                   "PRIMARY KEY (id, model, engine, pname))");
// A pair's posterior by MCMC: the run and its worst convergence figures, and the thinned draws
// for pictures in one BLOB: `draw_names` joins the columns' names with commas (the fitted
// parameters in order, then PHUM), `draws` holds the rows one after the other, each value an
// IEEE 754 double in little-endian byte order (8 bytes; NaN where PHUM is empty), so that the
// rows are length(draws) / (8 · the number of names). One row a pair keeps a fit's draws to
// some ten kilobytes where a row per draw would take a hundred thousand rows per run.
const QString CREATE_POSTERIOR_SQL = QStringLiteral(
    "create table if not exists fit_posterior (id INTEGER, model TEXT, engine TEXT, "
    "chains INTEGER, samples INTEGER, burn_in INTEGER, rhat REAL, ess REAL, acceptance REAL, "
    "draw_names TEXT, draws BLOB, PRIMARY KEY (id, model, engine))");
// The posterior median and central 95 % interval of each fitted parameter, and of PHUM under
// pname 'PHUM'.
const QString CREATE_POSTERIOR_ESTIMATE_SQL = QStringLiteral(
    "create table if not exists fit_posterior_estimate (id INTEGER, model TEXT, engine TEXT, "
    "pname TEXT, median REAL, lo REAL, hi REAL, rhat REAL, ess REAL, "
    "PRIMARY KEY (id, model, engine, pname))");
// Which pairs have kept rows: a pair without any earlier rows is kept too, so that the rows its
// preparation made are taken away again.
const QString CREATE_KEPT_PAIRS_SQL = QStringLiteral(
    "create table if not exists fit_snapshot (id INTEGER, model TEXT, taken_at TEXT, "
    "PRIMARY KEY(id, model))");
// The record of a fitting run (RunRecords): the run, with its key shared by every part of one
// run fitted on copies of one database, its part K of N, engine and options; every pair of the
// whole run in its order with whether this part takes it; and a row per pair whose fit ended,
// written in the pair's own transaction. `whole` is set when the run reached its end.
const QString CREATE_RUN_SQL = QStringLiteral(
    "create table if not exists fit_run (run_id INTEGER PRIMARY KEY, run_key TEXT, "
    "shard_k INTEGER, shard_n INTEGER, engine TEXT, options TEXT, settings TEXT, "
    "started_at TEXT, ended_at TEXT, whole INTEGER NOT NULL DEFAULT 0)");
const QString CREATE_RUN_PAIR_SQL = QStringLiteral(
    "create table if not exists fit_run_pair (run_id INTEGER, position INTEGER, id INTEGER, "
    "model TEXT, taken INTEGER, PRIMARY KEY (run_id, position))");
const QString CREATE_RUN_DONE_SQL = QStringLiteral(
    "create table if not exists fit_run_done (run_id INTEGER, id INTEGER, model TEXT, "
    "completed INTEGER, ended_at TEXT, PRIMARY KEY (run_id, id, model))");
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
                   "fit_snapshot_posterior_estimate (id, model)")};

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

QString createQualitySql()
{
    QStringList columns = {QStringLiteral("id INTEGER"), QStringLiteral("model TEXT"),
                           QStringLiteral("engine TEXT")};
    for (const OwnColumn& c : OwnTables::qualityColumns())
        columns << c.name + QLatin1Char(' ') + c.type;
    columns << QStringLiteral("PRIMARY KEY (id, model, engine)");
    return QStringLiteral("create table if not exists fit_quality (%1)")
        .arg(columns.join(QStringLiteral(", ")));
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
    static const QList<OwnColumn> columns = {
        {QStringLiteral("starts"), QStringLiteral("INTEGER")},
        {QStringLiteral("rss"), QStringLiteral("REAL")},
        {QStringLiteral("rss_single"), QStringLiteral("REAL")},
        {QStringLiteral("improvement"), QStringLiteral("REAL")},
        {QStringLiteral("on_bound"), QStringLiteral("TEXT")},
        {QStringLiteral("no_better_than_mean"), QStringLiteral("INTEGER")},
        {QStringLiteral("not_identifiable"), QStringLiteral("INTEGER")},
        {QStringLiteral("better_optimum_found"), QStringLiteral("INTEGER")},
        {QStringLiteral("condition_number"), QStringLiteral("REAL")},
        {QStringLiteral("bootstrap"), QStringLiteral("INTEGER")},
        {QStringLiteral("phum_lo"), QStringLiteral("REAL")},
        {QStringLiteral("phum_hi"), QStringLiteral("REAL")},
        {QStringLiteral("retained_last"), QStringLiteral("REAL")},
        {QStringLiteral("retained_365"), QStringLiteral("REAL")},
        {QStringLiteral("last_time"), QStringLiteral("REAL")},
        {QStringLiteral("lack_of_fit"), QStringLiteral("INTEGER")},
        {QStringLiteral("phum_at_limit"), QStringLiteral("INTEGER")},
        {QStringLiteral("gradient_norm"), QStringLiteral("REAL")},
        {QStringLiteral("weakly_identified"), QStringLiteral("TEXT")},
        {QStringLiteral("not_converged"), QStringLiteral("INTEGER")},
        {QStringLiteral("interval_method"), QStringLiteral("TEXT")}};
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

bool OwnTables::exists(TDataModule1& module, const QString& table)
{
    return module.scalar(TABLE_EXISTS_SQL, {{QStringLiteral("name"), table}}).toInt() > 0;
}

bool OwnTables::pairHasRows(TDataModule1& module, int treatmentId, const QString& model)
{
    const Params pair = pairParams(treatmentId, model);
    for (const QString& table : perPairTables())
        if (exists(module, table) && module.scalar(countPairSql(table), pair).toInt() > 0)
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
    ensureDesignTables(module);
    module.exec(CREATE_ENGINE_SQL);
    module.exec(createQualitySql());
    addMissingColumns(module, QStringLiteral("fit_quality"), qualityColumns());
    module.exec(CREATE_INTERVAL_SQL);
    module.exec(CREATE_POSTERIOR_SQL);
    module.exec(CREATE_POSTERIOR_ESTIMATE_SQL);
    module.exec(CREATE_KEPT_PAIRS_SQL);
    module.exec(CREATE_RUN_SQL);
    module.exec(CREATE_RUN_PAIR_SQL);
    module.exec(CREATE_RUN_DONE_SQL);
    // A copy takes its columns from the table it keeps: CREATE TABLE ... AS declares each
    // column with the affinity of the original, so a value goes back exactly as it came. A
    // copy from before a column was added gets it too, appended in the same order.
    for (const QString& table : perPairTables()) {
        const QString copy = keptCopyOf(table);
        if (!exists(module, copy))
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

void KeptFits::keep(int treatmentId, const QString& model)
{
    const Params pair = pairParams(treatmentId, model);
    for (const QString& table : OwnTables::perPairTables()) {
        const QString copy = OwnTables::keptCopyOf(table);
        m_module.exec(deletePairSql(copy), pair);
        m_module.exec(copyPairSql(table, copy), pair);
    }
    m_module.exec(KEEP_PAIR_SQL, pair);
}

void KeptFits::drop(int treatmentId, const QString& model)
{
    const Params pair = pairParams(treatmentId, model);
    for (const QString& table : OwnTables::perPairTables())
        m_module.exec(deletePairSql(OwnTables::keptCopyOf(table)), pair);
    m_module.exec(DROP_PAIR_SQL, pair);
}

bool KeptFits::putBack(int treatmentId, const QString& model)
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

bool KeptFits::isKept(int treatmentId, const QString& model)
{
    return OwnTables::exists(m_module, QStringLiteral("fit_snapshot")) &&
           m_module.scalar(IS_KEPT_SQL, pairParams(treatmentId, model)).toInt() > 0;
}

int KeptFits::count()
{
    if (!OwnTables::exists(m_module, QStringLiteral("fit_snapshot")))
        return 0;
    return m_module.scalar(KEPT_COUNT_SQL).toInt();
}

int KeptFits::restoreAll()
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
        if (OwnTables::exists(m_module, copy))
            m_module.exec(QStringLiteral("delete from %1").arg(copy));
    }
    transaction.commit();
    return int(pairs.size());
}

} // namespace tarno
