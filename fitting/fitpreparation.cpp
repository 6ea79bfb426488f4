// The preparation statements of a pair and the tables that keep its earlier rows until its fit
// has completed.
#include "fitting/fitpreparation.h"

#include "db/datamodule.h"
#include "fitting/fitstore.h"

#include <QSqlQuery>

namespace tarno {
namespace {

// The preparation of one fit, in the order the fitting script relies on. The treatment id and
// the model code are bound: a model code comes from the database file, which may come from
// anyone.
const QString DELETE_VARPRM_SQL =
    QStringLiteral("delete from  cink_varprm where id= :id and model= :model");
const QString INSERT_VARPRM_SQL = QStringLiteral(
    " INSERT INTO cink_varprm(ID, model, pname, MINIMUM, MAXIMUM, PVAL, tmax, error) \n"
    " SELECT mt.id,model,pname, minimum,maximum,pval,dauer as tmax, error FROM "
    "master_treatments mt,cink_varprm_tmpl \n"
    " WHERE mt.id = :id and model= :model");
const QString CLEAR_STATE_SQL = QStringLiteral("update master_treatments set state=0 ");
const QString MARK_CURRENT_SQL =
    QStringLiteral(" update master_treatments set state=-1 where id= :id");

/// A table whose rows of a pair are kept, the table that keeps them, and how the pair's
/// columns are spelled in it.
struct KeptTable
{
    QString table;
    QString copy;
};

// A copy takes its columns from the table it keeps: CREATE TABLE ... AS declares each column
// with the affinity of the original, so a value goes back exactly as it came.
const QList<KeptTable> KEPT_TABLES = {
    {QStringLiteral("cink_varprm"), QStringLiteral("fit_snapshot_varprm")},
    {QStringLiteral("master_rslts"), QStringLiteral("fit_snapshot_rslts")},
    {QStringLiteral("master_res_stat"), QStringLiteral("fit_snapshot_res_stat")},
    {QStringLiteral("fit_engine"), QStringLiteral("fit_snapshot_engine")}};

// Which pairs have kept rows: a pair without any earlier rows is kept too, so that the rows its
// preparation made are taken away again.
const QString CREATE_KEPT_PAIRS_SQL = QStringLiteral(
    "create table if not exists fit_snapshot (id INTEGER, model TEXT, taken_at TEXT, "
    "PRIMARY KEY(id, model))");
const QString KEPT_PAIRS_EXIST_SQL = QStringLiteral(
    "select count(*) from sqlite_master where type = 'table' and name = 'fit_snapshot'");
const QString KEPT_PAIRS_SQL = QStringLiteral("select id, model from fit_snapshot order by rowid");
const QString IS_KEPT_SQL =
    QStringLiteral("select count(*) from fit_snapshot where id = :id and model = :model");
const QString KEEP_PAIR_SQL =
    QStringLiteral("insert or replace into fit_snapshot (id, model, taken_at) values (:id, :model, "
                   "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))");
const QString DROP_PAIR_SQL =
    QStringLiteral("delete from fit_snapshot where id = :id and model = :model");

// The statements on a table and its copy; `id` and `model` match any spelling of the columns.
QString createCopySql(const KeptTable& t)
{
    return QStringLiteral("create table if not exists %1 as select * from %2 where 0")
        .arg(t.copy, t.table);
}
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

} // namespace

FitPreparation::FitPreparation(TDataModule1& module) : m_module(module) {}

void FitPreparation::prepare(int treatmentId, const QString& model)
{
    const Params pair = pairParams(treatmentId, model);
    TDataModule1::Transaction transaction(m_module);
    // Rows kept from a fit that a killed program left go back first: keeping the pair's rows
    // now would otherwise keep that fit's prepared rows as if they were results.
    if (snapshotTablesExist())
        restoreAll();
    FitStore(m_module).ensureEngineTable();
    m_module.exec(CREATE_KEPT_PAIRS_SQL);
    for (const KeptTable& t : KEPT_TABLES) {
        m_module.exec(createCopySql(t));
        m_module.exec(deletePairSql(t.copy), pair);
        m_module.exec(copyPairSql(t.table, t.copy), pair);
    }
    m_module.exec(KEEP_PAIR_SQL, pair);

    m_module.exec(DELETE_VARPRM_SQL, pair);
    m_module.exec(INSERT_VARPRM_SQL, pair);
    m_module.exec(CLEAR_STATE_SQL);
    m_module.exec(MARK_CURRENT_SQL, {{QStringLiteral("id"), treatmentId}});
    transaction.commit();
}

void FitPreparation::release(int treatmentId, const QString& model)
{
    if (!snapshotTablesExist())
        return;
    const Params pair = pairParams(treatmentId, model);
    TDataModule1::Transaction transaction(m_module);
    for (const KeptTable& t : KEPT_TABLES)
        m_module.exec(deletePairSql(t.copy), pair);
    m_module.exec(DROP_PAIR_SQL, pair);
    transaction.commit();
}

bool FitPreparation::restore(int treatmentId, const QString& model)
{
    if (!isKept(treatmentId, model))
        return false;
    TDataModule1::Transaction transaction(m_module);
    const bool hadRows = putBack(treatmentId, model);
    transaction.commit();
    return hadRows;
}

bool FitPreparation::isKept(int treatmentId, const QString& model)
{
    return snapshotTablesExist() &&
           m_module.scalar(IS_KEPT_SQL, pairParams(treatmentId, model)).toInt() > 0;
}

int FitPreparation::restoreInterrupted()
{
    if (!snapshotTablesExist())
        return 0;
    TDataModule1::Transaction transaction(m_module);
    const int pairs = m_module.scalar(QStringLiteral("select count(*) from fit_snapshot")).toInt();
    restoreAll();
    transaction.commit();
    return pairs;
}

bool FitPreparation::snapshotTablesExist()
{
    return m_module.scalar(KEPT_PAIRS_EXIST_SQL).toInt() > 0;
}

void FitPreparation::restoreAll()
{
    QList<std::pair<int, QString>> pairs;
    for (QSqlQuery q = m_module.query(KEPT_PAIRS_SQL); q.next();)
        pairs.append({q.value(0).toInt(), q.value(1).toString()});
    for (const auto& [id, model] : pairs)
        putBack(id, model);
}

bool FitPreparation::putBack(int treatmentId, const QString& model)
{
    const Params pair = pairParams(treatmentId, model);
    int rows = 0;
    for (const KeptTable& t : KEPT_TABLES) {
        m_module.exec(deletePairSql(t.table), pair);
        m_module.exec(copyPairSql(t.copy, t.table), pair);
        rows += m_module.scalar(countPairSql(t.copy), pair).toInt();
        m_module.exec(deletePairSql(t.copy), pair);
    }
    m_module.exec(DROP_PAIR_SQL, pair);
    return rows > 0;
}

} // namespace tarno
