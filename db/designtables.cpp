// The statements that create and read the tables of replicate jars and joint fits.
#include "db/designtables.h"

#include "db/datamodule.h"
#include "db/owntables.h"

#include <QSqlQuery>

namespace tarno {

namespace {

const QStringList CREATE_DESIGN_TABLES_SQL = {
    QStringLiteral("create table if not exists treatment_replicate (id INTEGER, jar INTEGER, "
                   "column_name TEXT, PRIMARY KEY (id, jar))"),
    QStringLiteral("create table if not exists treatment_replicate_point (id INTEGER, "
                   "jar INTEGER, time REAL, obsval REAL)"),
    QStringLiteral("create index if not exists treatment_replicate_point_id on "
                   "treatment_replicate_point (id, jar)"),
    QStringLiteral(
        "create table if not exists fit_replicate (id INTEGER, model TEXT, "
        "engine TEXT, replicates INTEGER, jar_bootstrap INTEGER, lof_f REAL, "
        "lof_p REAL, lof_df INTEGER, pure_error_df INTEGER, pure_error_ss REAL, "
        "lack_of_fit INTEGER, jars_f REAL, jars_df1 INTEGER, jars_df2 INTEGER, jars_p REAL, "
        "jars_differ INTEGER, jars_suspect INTEGER, PRIMARY KEY (id, model, engine))"),
    QStringLiteral("create table if not exists fit_group (group_id INTEGER PRIMARY KEY, "
                   "created_at TEXT)"),
    QStringLiteral("create table if not exists fit_group_member (group_id INTEGER, id INTEGER, "
                   "position INTEGER, PRIMARY KEY (group_id, id))"),
    QStringLiteral("create table if not exists fit_group_fit (group_id INTEGER, model TEXT, "
                   "temperature TEXT, rss REAL, n INTEGER, k INTEGER, aic REAL, "
                   "separate_aic REAL, delta_aic REAL, info INTEGER, bootstrap INTEGER, "
                   "fitted_at TEXT, aicc REAL, separate_aicc REAL, delta_aicc REAL, "
                   "q10_at_bound INTEGER, interval_method TEXT, "
                   "PRIMARY KEY (group_id, model, temperature))"),
    QStringLiteral("create table if not exists fit_group_parameter (group_id INTEGER, "
                   "model TEXT, temperature TEXT, position INTEGER, pname TEXT, value REAL, "
                   "minimum REAL, maximum REAL, lo REAL, hi REAL, on_bound INTEGER, "
                   "weakly_identified INTEGER, PRIMARY KEY (group_id, model, temperature, pname))"),
    QStringLiteral("create table if not exists fit_group_treatment (group_id INTEGER, "
                   "model TEXT, temperature TEXT, id INTEGER, ink_temp REAL, factor REAL, "
                   "n INTEGER, rss REAL, separate_rss REAL, separate_aic REAL, phum REAL, "
                   "retained_last REAL, retained_365 REAL, separate_aicc REAL, rrse REAL, "
                   "runs INTEGER, runs_p REAL, lag1 REAL, lag1_p REAL, lack_of_fit INTEGER, "
                   "PRIMARY KEY (group_id, model, temperature, id))"),
    QStringLiteral("create table if not exists fit_group_curve (group_id INTEGER, model TEXT, "
                   "temperature TEXT, id INTEGER, kind TEXT, time REAL, value REAL)"),
    QStringLiteral("create index if not exists fit_group_curve_fit on fit_group_curve "
                   "(group_id, model, temperature)")};

// Columns added after the tables were first made: a table of an older database gets them,
// empty, at the next ensureDesignTables().
struct AddedColumn
{
    QString table, name, type;
};
const QList<AddedColumn> ADDED_COLUMNS = {
    {QStringLiteral("fit_replicate"), QStringLiteral("jars_f"), QStringLiteral("REAL")},
    {QStringLiteral("fit_replicate"), QStringLiteral("jars_df1"), QStringLiteral("INTEGER")},
    {QStringLiteral("fit_replicate"), QStringLiteral("jars_df2"), QStringLiteral("INTEGER")},
    {QStringLiteral("fit_replicate"), QStringLiteral("jars_p"), QStringLiteral("REAL")},
    {QStringLiteral("fit_replicate"), QStringLiteral("jars_differ"), QStringLiteral("INTEGER")},
    {QStringLiteral("fit_replicate"), QStringLiteral("jars_suspect"), QStringLiteral("INTEGER")},
    {QStringLiteral("fit_group_fit"), QStringLiteral("aicc"), QStringLiteral("REAL")},
    {QStringLiteral("fit_group_fit"), QStringLiteral("separate_aicc"), QStringLiteral("REAL")},
    {QStringLiteral("fit_group_fit"), QStringLiteral("delta_aicc"), QStringLiteral("REAL")},
    {QStringLiteral("fit_group_fit"), QStringLiteral("q10_at_bound"), QStringLiteral("INTEGER")},
    {QStringLiteral("fit_group_fit"), QStringLiteral("interval_method"), QStringLiteral("TEXT")},
    {QStringLiteral("fit_group_parameter"), QStringLiteral("on_bound"), QStringLiteral("INTEGER")},
    {QStringLiteral("fit_group_parameter"), QStringLiteral("weakly_identified"),
     QStringLiteral("INTEGER")},
    {QStringLiteral("fit_group_treatment"), QStringLiteral("separate_aicc"),
     QStringLiteral("REAL")},
    {QStringLiteral("fit_group_treatment"), QStringLiteral("rrse"), QStringLiteral("REAL")},
    {QStringLiteral("fit_group_treatment"), QStringLiteral("runs"), QStringLiteral("INTEGER")},
    {QStringLiteral("fit_group_treatment"), QStringLiteral("runs_p"), QStringLiteral("REAL")},
    {QStringLiteral("fit_group_treatment"), QStringLiteral("lag1"), QStringLiteral("REAL")},
    {QStringLiteral("fit_group_treatment"), QStringLiteral("lag1_p"), QStringLiteral("REAL")},
    {QStringLiteral("fit_group_treatment"), QStringLiteral("lack_of_fit"),
     QStringLiteral("INTEGER")}};
// The table-valued form of the pragma takes the table's name as a bound value.
const QString COLUMNS_SQL = QStringLiteral("select lower(name) from pragma_table_info(:table)");
// %1, %2 and %3 come from ADDED_COLUMNS, this program's own constants.
const QString ADD_COLUMN_SQL = QStringLiteral("alter table %1 add column %2 %3");

const QString REPLICATE_COLUMNS_SQL =
    QStringLiteral("select column_name from treatment_replicate where id = :id order by jar");

} // namespace

void ensureDesignTables(TDataModule1& module)
{
    for (const QString& sql : CREATE_DESIGN_TABLES_SQL)
        module.exec(sql);
    QString table;
    QStringList present;
    for (const AddedColumn& c : ADDED_COLUMNS) {
        if (c.table != table) {
            table = c.table;
            present.clear();
            for (QSqlQuery q = module.query(COLUMNS_SQL, {{QStringLiteral("table"), table}});
                 q.next();)
                present << q.value(0).toString();
        }
        if (!present.contains(c.name))
            module.exec(ADD_COLUMN_SQL.arg(c.table, c.name, c.type));
    }
}

bool tableExists(TDataModule1& module, const QString& name)
{
    return OwnTables::exists(module, name);
}

QStringList replicateColumns(TDataModule1& module, int treatmentId)
{
    QStringList columns;
    if (!tableExists(module, QStringLiteral("treatment_replicate")))
        return columns;
    for (QSqlQuery q = module.query(REPLICATE_COLUMNS_SQL, {{QStringLiteral("id"), treatmentId}});
         q.next();)
        columns << q.value(0).toString();
    return columns;
}

} // namespace tarno
