// The statements that create and read the tables of replicate jars and joint fits.
#include "db/designtables.h"

#include "db/datamodule.h"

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
    QStringLiteral("create table if not exists fit_replicate (id INTEGER, model TEXT, "
                   "engine TEXT, replicates INTEGER, jar_bootstrap INTEGER, lof_f REAL, "
                   "lof_p REAL, lof_df INTEGER, pure_error_df INTEGER, pure_error_ss REAL, "
                   "lack_of_fit INTEGER, PRIMARY KEY (id, model, engine))"),
    QStringLiteral("create table if not exists fit_group (group_id INTEGER PRIMARY KEY, "
                   "created_at TEXT)"),
    QStringLiteral("create table if not exists fit_group_member (group_id INTEGER, id INTEGER, "
                   "position INTEGER, PRIMARY KEY (group_id, id))"),
    QStringLiteral("create table if not exists fit_group_fit (group_id INTEGER, model TEXT, "
                   "temperature TEXT, rss REAL, n INTEGER, k INTEGER, aic REAL, "
                   "separate_aic REAL, delta_aic REAL, info INTEGER, bootstrap INTEGER, "
                   "fitted_at TEXT, PRIMARY KEY (group_id, model, temperature))"),
    QStringLiteral("create table if not exists fit_group_parameter (group_id INTEGER, "
                   "model TEXT, temperature TEXT, position INTEGER, pname TEXT, value REAL, "
                   "minimum REAL, maximum REAL, lo REAL, hi REAL, "
                   "PRIMARY KEY (group_id, model, temperature, pname))"),
    QStringLiteral("create table if not exists fit_group_treatment (group_id INTEGER, "
                   "model TEXT, temperature TEXT, id INTEGER, ink_temp REAL, factor REAL, "
                   "n INTEGER, rss REAL, separate_rss REAL, separate_aic REAL, phum REAL, "
                   "retained_last REAL, retained_365 REAL, "
                   "PRIMARY KEY (group_id, model, temperature, id))"),
    QStringLiteral("create table if not exists fit_group_curve (group_id INTEGER, model TEXT, "
                   "temperature TEXT, id INTEGER, kind TEXT, time REAL, value REAL)"),
    QStringLiteral("create index if not exists fit_group_curve_fit on fit_group_curve "
                   "(group_id, model, temperature)")};

const QString TABLE_EXISTS_SQL =
    QStringLiteral("select count(*) from sqlite_master where type = 'table' and name = :name");
const QString REPLICATE_COLUMNS_SQL =
    QStringLiteral("select column_name from treatment_replicate where id = :id order by jar");

} // namespace

void ensureDesignTables(TDataModule1& module)
{
    for (const QString& sql : CREATE_DESIGN_TABLES_SQL)
        module.exec(sql);
}

bool tableExists(TDataModule1& module, const QString& name)
{
    return module.scalar(TABLE_EXISTS_SQL, {{QStringLiteral("name"), name}}).toInt() > 0;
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
