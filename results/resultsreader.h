// The one reader of stored results: a treatment's fits with their statistics, parameters,
// series, flags and intervals and its PHUM means, for every window and output that shows them;
// and the results window's own list entries, statement for the means and texts.
#pragma once

#include "results/storedresults.h"

#include <QHash>
#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace tarno {

class TDataModule1;

/// Reads treatments' results through the data module, with the engine and fit-quality tables
/// where the database has them.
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

    /// The treatment's description and fits, with one rule for the flags: a fit's quality record
    /// of the engine that fitted it last when there is one, else what the stored results show
    /// (parameters on a bound, an RRMSE of 1 or more); no_phum from the statistics row and the
    /// jars' flags from fit_replicate either way. Each fit's interval method and posterior are
    /// those of its engine; the treatment's engines and flags (mixed_engines) and the engines
    /// its PHUM means take are set. A pair in work shows its earlier fit, never the start values
    /// or half-written rows of the fit under way (inWork names them). A treatment that does not
    /// exist reads as one without fits. Throws tarno::Error for a stored figure that is text.
    TreatmentResults treatment(int treatmentId);
    /// Every treatment with results, in id order, or the treatments `ids` in the order given;
    /// throws tarno::Error for an id that no treatment has.
    QList<TreatmentResults> treatments(const QList<int>& ids = {});
    /// The ids treatments() reads, one at a time with treatment() for an output that streams:
    /// every treatment with results, in id order, or `ids` as given; throws tarno::Error for an
    /// id that no treatment has, before anything is read.
    QList<int> treatmentIds(const QList<int>& ids = {});
    /// Whether a fitted value lies on its bound: the fitter clamps onto a bound, so equal within
    /// 1e-9 relative.
    static bool onBound(double value, double bound);
    /// Whether a value read from a table is a number: not null, and neither text nor a blob
    /// (SQLite keeps a text that is no number as text even in a numeric column).
    static bool holdsNumber(const QVariant& value);
    /// How the stored fits were made, a line per engine and options ("native, 16 starts,
    /// profile intervals: 245 fits"), then the fits whose engine is not recorded. Raises DbError
    /// for a failing statement.
    QStringList fitSettings();

private:
    /// Where a pair's rows are read from: its tables, or for a pair in work (prepared for a fit
    /// that has not ended) the copies of its earlier rows that FitSnapshots holds until then.
    enum class Rows { Current, Kept };
    static QString tableOf(Rows rows, const QString& table);
    /// The treatment's models in work; empty when none is.
    QStringList modelsInWork(int treatmentId);
    /// A stored figure: none for null (or not finite), the number for a number; throws
    /// tarno::Error naming the table, row and column for a text or a blob.
    static std::optional<double> storedNumber(const QVariant& value, const QString& table,
                                              const QVariant& row, const QString& column);
    static ResultsFit* fitOf(QList<ResultsFit>& fits, const QString& model);

    bool tableExists(const QString& name);
    /// The columns of one of the engine and quality tables, in lower case; empty when the
    /// database has no such table. A table another program or an older TARNO made may lack
    /// columns: what it lacks reads as unknown.
    QStringList columnsOf(const QString& table);
    /// The treatment's fits: those of `rows` Current but for the pairs in work, whose earlier
    /// fits come from the kept copies; with the jars and the Akaike weights.
    void readFits(TreatmentResults& results);
    /// Every fit whose statistics are in `rows`' tables, with all that its pair's tables say.
    QList<ResultsFit> readFits(int treatmentId, Rows rows);
    QList<ResultsFit> readStatistics(int treatmentId, Rows rows);
    /// Sets the fits' parameters; gives the names of those on a bound, by model.
    QHash<QString, QStringList> readParameters(int treatmentId, Rows rows, QList<ResultsFit>& fits);
    /// Sets the fits' series, residuals, n and RSS.
    void readSeries(int treatmentId, Rows rows, QList<ResultsFit>& fits);
    void readEngines(int treatmentId, Rows rows, QList<ResultsFit>& fits);
    /// The flags' one rule: a fit's quality record of the engine that fitted it last, else
    /// what the stored results show (`boundHits`, the RRMSE).
    void readQuality(int treatmentId, Rows rows, QList<ResultsFit>& fits,
                     const QHash<QString, QStringList>& boundHits);
    /// One quality row (QUALITY_VALUES, then `qualityFlags`' columns) onto its fit.
    static void applyQuality(ResultsFit& fit, const QList<QVariant>& row,
                             const QList<FitFlagKind>& qualityFlags, const QStringList& boundHits);
    /// The parameters' intervals of each fit's engine.
    void readIntervals(int treatmentId, Rows rows, QList<ResultsFit>& fits);
    /// A treatment of replicate jars: their number and their spread per time.
    void readReplicates(TreatmentResults& results);
    /// Each replicated fit's pure-error test, which decides its lack_of_fit flag.
    void readReplicateTests(int treatmentId, Rows rows, QList<ResultsFit>& fits);
    /// The jars' flags (jars_differ, jars_suspect) and test of the fits of the pair's engine,
    /// where fit_replicate has their columns.
    void readReplicateFlags(int treatmentId, Rows rows, QList<ResultsFit>& fits);
    /// The fits' posteriors of their engines; none without the tables.
    void readPosteriors(int treatmentId, Rows rows, QList<ResultsFit>& fits);

    TDataModule1& m_module;
    QHash<QString, QStringList> m_columns;
};

} // namespace tarno
