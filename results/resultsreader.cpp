// Reading a treatment's results and composing the texts of the results window.
#include "results/resultsreader.h"

#include "core/numberformat.h"

#include "db/datamodule.h"
#include "results/displaytextmodel.h"

#include <QSqlQuery>

namespace tarno {

namespace {

// The model code is bound, not written into the text: it comes from the database file, which
// need not have been made by TARNO.
const QString SERIES_SQL = QStringLiteral(
    "select time, observed,predicted from master_rslts where id= :id and model=:model order by "
    "time");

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
    if (m_module
            .scalar(QStringLiteral("select count(*) from sqlite_master where type = 'table' and "
                                   "name = 'fit_engine'"))
            .toInt() == 0)
        return result;
    QSqlQuery q =
        m_module.query(QStringLiteral("select model, engine from fit_engine where id = :id"),
                       {{QStringLiteral("id"), treatmentId}});
    while (q.next())
        result.insert(q.value(0).toString(), q.value(1).toString());
    return result;
}

} // namespace tarno
