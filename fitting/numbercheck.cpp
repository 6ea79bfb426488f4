// One statement per table: the first row of the pair's rows where a numeric column holds a value
// of another type.
#include "fitting/numbercheck.h"

#include "db/datamodule.h"

#include <QStringList>

namespace tarno {
namespace {

/// A table a fit reads, the numeric columns it reads, and which rows are the pair's (bound
/// :id and :model).
struct NumericColumns
{
    QString table;
    QStringList columns;
    QString rows;
};

const QList<NumericColumns> CHECKED = {
    {QStringLiteral("master_inkres"),
     {QStringLiteral("time"), QStringLiteral("s_ix"), QStringLiteral("obsval")},
     QStringLiteral("id = :id")},
    {QStringLiteral("master_treatments"),
     {QStringLiteral("clay"), QStringLiteral("silt"), QStringLiteral("soc_soil"),
      QStringLiteral("c_fom"), QStringLiteral("ink_temp"), QStringLiteral("dauer")},
     QStringLiteral("id = :id")},
    // The treatment's substrate: the export of the CNP record reads its dry matter and ratios.
    {QStringLiteral("master_substrate"),
     {QStringLiteral("dm"), QStringLiteral("c_dm"), QStringLiteral("cnr"), QStringLiteral("cpr")},
     QStringLiteral("substrat_id in (select substrat_id from master_treatments where ID = :id)")},
    {QStringLiteral("cink_fixprm"),
     {QStringLiteral("pval"), QStringLiteral("minimum"), QStringLiteral("maximum")},
     QStringLiteral("model = :model")},
    {QStringLiteral("cink_varprm_tmpl"),
     {QStringLiteral("MINIMUM"), QStringLiteral("MAXIMUM"), QStringLiteral("PVAL")},
     QStringLiteral("model = :model")},
};

/// `select min(rowid), <column>, ... from <table> where <rows> and (typeof(<column>) = 'text'
/// or typeof(<column>) = 'blob' or ...)`: the columns are those of the row with the least
/// rowid (SQLite's bare columns beside min()), found without sorting; names come from the list
/// above only.
QString problemSql(const NumericColumns& c)
{
    QStringList notNumber;
    for (const QString& column : c.columns)
        // Two comparisons, not `not in (...)`: SQLite builds a temporary table for a list.
        notNumber << QStringLiteral("typeof(%1) = 'text' or typeof(%1) = 'blob'").arg(column);
    return QStringLiteral("select min(rowid), %1 from %2 where %3 and (%4)")
        .arg(c.columns.join(QStringLiteral(", ")), c.table, c.rows,
             notNumber.join(QStringLiteral(" or ")));
}

/// The first problem in the tables of CHECKED whose rows are selected by the one value given.
QString firstProblem(TDataModule1& module, const Params& key)
{
    const QString bound = QLatin1Char(':') + key.first().first;
    for (const NumericColumns& c : CHECKED) {
        if (!c.rows.contains(bound))
            continue;
        const QList<QVariantList> found = module.rows(problemSql(c), key);
        if (found.isEmpty() || found.first().at(0).isNull())
            continue;
        const QVariantList& row = found.first();
        for (qsizetype i = 0; i < c.columns.size(); ++i) {
            const QVariant value = row.at(int(i) + 1);
            const QMetaType::Type type = QMetaType::Type(value.metaType().id());
            if (value.isNull() || type == QMetaType::LongLong || type == QMetaType::Int ||
                type == QMetaType::Double)
                continue;
            return QStringLiteral("%1 row %2, column %3 holds %4, not a number")
                .arg(c.table)
                .arg(row.at(0).toLongLong())
                .arg(c.columns.at(i), NumberCheck::described(value));
        }
        return QStringLiteral("%1 row %2 holds a value that is not a number")
            .arg(c.table)
            .arg(row.at(0).toLongLong());
    }
    return {};
}

} // namespace

QString NumberCheck::described(const QVariant& value)
{
    if (value.metaType().id() == QMetaType::QByteArray)
        return QStringLiteral("a blob of %1 bytes").arg(value.toByteArray().size());
    QString text = value.toString();
    if (text.size() > 40)
        text = text.left(40) + QStringLiteral("…");
    return QStringLiteral("the text '%1'").arg(text);
}

QString NumberCheck::pairProblem(TDataModule1& module, int treatmentId, const QString& model)
{
    if (const QString problem = treatmentProblem(module, treatmentId); !problem.isEmpty())
        return problem;
    return modelProblem(module, model);
}

QString NumberCheck::treatmentProblem(TDataModule1& module, int treatmentId)
{
    return firstProblem(module, {{QStringLiteral("id"), treatmentId}});
}

QString NumberCheck::modelProblem(TDataModule1& module, const QString& model)
{
    return firstProblem(module, {{QStringLiteral("model"), model}});
}

} // namespace tarno
