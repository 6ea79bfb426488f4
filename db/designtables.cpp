// The statement that reads a treatment's replicate jars.
#include "db/designtables.h"

#include "db/datamodule.h"

#include <QSqlQuery>

namespace tarno {

namespace {

const QString REPLICATE_COLUMNS_SQL =
    QStringLiteral("select column_name from treatment_replicate where id = :id order by jar");

} // namespace

QStringList replicateColumns(TDataModule1& module, int treatmentId)
{
    QStringList columns;
    // A database never opened for writing has none of our tables.
    if (!tableExists(module, QStringLiteral("treatment_replicate")))
        return columns;
    for (QSqlQuery q = module.query(REPLICATE_COLUMNS_SQL, {{QStringLiteral("id"), treatmentId}});
         q.next();)
        columns << q.value(0).toString();
    return columns;
}

} // namespace tarno
