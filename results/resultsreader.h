// What the results window reads for a treatment: its list entry, name, PHUM means, fitted
// models and series, and the texts the window shows for them.
#pragma once

#include <QHash>
#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace tarno {

class TDataModule1;

/// Reads a treatment's results through the data module's queries.
class ResultsReader
{
public:
    explicit ResultsReader(TDataModule1& module);

    /// One entry of the treatment choice.
    struct TreatmentItem
    {
        QString text;
        int id;
    };
    /// The observed and the simulated series of one fit, in ascending time.
    struct Series
    {
        QList<QPointF> observed;
        QList<QPointF> predicted;
    };
    /// The two means of PHUM; a null variant where the mean has no value.
    struct Means
    {
        QVariant arithmetic;
        QVariant weighted;
    };

    /// Id of the placeholder entry shown when no treatment has statistics.
    static constexpr int NoResultsId = -99;

    /// The treatments with statistics (query `pres`), or the single placeholder entry.
    QList<TreatmentItem> treatmentItems();
    /// "12 T1: straw; N=7".
    static QString treatmentItemText(const QVariant& id, const QVariant& trtmnt,
                                     const QVariant& substrat, const QVariant& n);
    /// The treatment's long name from `treatment_liste`; empty when no treatment has the id.
    QString longName(int treatmentId);
    /// The arithmetic and the 1/RMSE²-weighted mean of PHUM (query `ensres`).
    Means phumMeans(int treatmentId);
    /// The four lines of the results list: name, citation and the two means.
    static QStringList meansLines(const QString& longName, const Means& means);
    /// The models with parameter rows for the treatment (query `modsel`), in the query's order.
    QStringList models(int treatmentId);
    /// The stored series of a fit; empty when the fit stored none.
    Series series(int treatmentId, const QString& model);
    /// Which engine produced each model's results for the treatment ("R", "native"); models
    /// fitted before engines were recorded are missing.
    QHash<QString, QString> engines(int treatmentId);

private:
    TDataModule1& m_module;
};

} // namespace tarno
