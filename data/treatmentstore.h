// Treatments from impdat: checking the form's texts, copying a column with its time column
// into master_inkres, writing the treatment row, and deleting a treatment with its rows.
#pragma once

#include <QList>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>
#include <utility>

namespace tarno {

class TDataModule1;

/// The treatment form's texts as typed, when "import treatment" runs.
struct TreatmentInput
{
    QString timeColumn;      ///< time label as shown in header
    QString treatmentColumn; ///< treatment name as shown in header
    QString maxTime;         ///< maximum time (days)
    QString longName;        ///< treatment description
    QString temperature;     ///< temperature
    QString clay;            ///< soil clay %
    QString silt;            ///< soil silt %
    QString soc;             ///< soil SOC %
    QString substrateId;     ///< the chosen substrate's id as shown
    QString substrateName;   ///< the chosen substrate's name as shown; empty: not compared
    QString experiment = QStringLiteral("experiment"); ///< the experiment the treatment is part of
    /// The columns of further replicate jars of the treatment, in jar order; the treatment
    /// column is the first jar. Empty for a treatment of one column.
    QStringList replicateColumns;

    /// The column names of a list typed as "A2; A3": split at ";" (a lab file's separator,
    /// which no column name can hold), trimmed, empty entries left out.
    static QStringList columnList(const QString& text);
};

/// A checked treatment, ready to be written.
struct TreatmentValues
{
    QString timeColumn;      ///< impdat's own spelling of the time column
    QString treatmentColumn; ///< impdat's own spelling of the treatment column
    QString trtmnt;          ///< the treatment column name, trimmed
    QString substrat;        ///< the treatment column name as typed
    QString longName;
    double dauer = 0;
    double temperature = 0;
    double clay = 0;
    double silt = 0;
    double soc = 0;
    qint64 substrateId = -1;
    QStringList replicateColumns; ///< impdat's own spellings of the further jars' columns
};

/// One observation of impdat: a time and the treatment column's value, either may be null.
struct ImpdatObservation
{
    std::optional<double> time;
    std::optional<double> value;
};

/// What the status line says about a copied series.
struct SeriesStatus
{
    qint64 id = 0; ///< the new treatment's id
    /// Observations written into master_inkres: times up to the bound with a value. Empty
    /// cells there are written as nulls but not counted.
    int copied = 0;
    qint64 bound = 0;              ///< the whole-day bound: times above it are left out
    QList<double> leftOutTimes;    ///< times above the bound that carry a measurement
    int withoutTime = 0;           ///< measurements on lines without a time
    std::optional<double> fallsAt; ///< first time at which the cumulative series falls
    bool noValue = false;          ///< the copied series holds no value at all
    int replicates = 1;            ///< replicate jars, the treatment column's included
    int replicateCopied = 0;       ///< values copied from the further jars, counted so too

    /// Builds the report of a series: `rows` in impdat's order, `bound` from the largest time.
    static SeriesStatus of(const QList<ImpdatObservation>& rows, qint64 bound);
    /// The status line: the count, any measurement left out and any warning.
    QString statusText() const;
};

/// What a treatment has been fitted with: the models with results of their own, and the joint
/// fits it takes part in.
struct TreatmentFits
{
    QStringList models; ///< models with a stored fit of the treatment, in model list order
    int groups = 0;     ///< joint fits (fit groups) the treatment is a member of

    bool isEmpty() const { return models.isEmpty() && groups == 0; }
};

/// What saving a listed treatment's changed texts would change.
struct TreatmentChange
{
    TreatmentValues values;        ///< the checked new values
    bool fitInputsChanged = false; ///< temperature, soil, substrate or maximum time differ
    bool anyChange = false;        ///< any stored value differs, the long name included
};

/// Reads and writes treatments. Column names reach SQL only as quoted identifiers taken from
/// impdat's own column list; every value is bound.
class TreatmentStore
{
public:
    explicit TreatmentStore(TDataModule1& module);

    /// Whether the open database holds a table impdat.
    bool impdatExists() const;
    /// Checks the form's texts against impdat; throws Error naming the first bad one. Column
    /// names are matched by exact spelling first, then as SQLite matches them. Every number
    /// field takes "." or "," as its decimal mark and must lie in its physical range (see
    /// rules in inputcheck.h): clay, silt, their sum and SOC within 0 to 100 %, the
    /// temperature within -30 to 60 °C, the maximum time above 0. Replicate columns must be
    /// columns of impdat, other than the time column and each named once.
    TreatmentValues check(const TreatmentInput& input) const;
    /// Writes the treatment and copies its series, both in one transaction; with replicate
    /// columns, the jars' names and the further jars' points as well. A substrate id
    /// other than -1 must still name the substrate that was chosen: the window's list is filled
    /// by "prepare" only, and a substrate deleted since (whose id a later one may receive) must
    /// not become the treatment's substrate.
    SeriesStatus importTreatment(const TreatmentInput& input);
    /// Deletes the treatment and every row held under its id (series, replicate jars,
    /// parameters, results, and the joint fits it took part in), in one transaction, so that a
    /// later treatment that receives the id starts clean.
    void deleteTreatment(qint64 id);
    /// Checks the texts for a change of the listed treatment `id`: the same numbers' rules as
    /// an import, and the substrate as chosen. A treatment's series cannot change in place: a
    /// treatment column or replicate jars other than the stored ones are refused (import the
    /// column as a new treatment). impdat is not read, so a treatment can be changed after
    /// another lab file was imported. Throws Error naming the first problem.
    TreatmentChange checkChange(qint64 id, const TreatmentInput& input) const;
    /// Writes the checked change of treatment `id` into its row, in place: its id, series and
    /// jars stay. With `removeResults`, its fits and the joint fits it took part in go in the
    /// same transaction: they were fitted with the earlier values.
    void updateTreatment(qint64 id, const TreatmentChange& change, bool removeResults);
    /// The fits stored for the treatment.
    TreatmentFits results(qint64 id) const;
    /// The first listed treatment whose treatment column is `column` (trimmed), if any.
    std::optional<qint64> treatmentOfColumn(const QString& column) const;
    /// The treatment's stored maximum time (days), if it has one.
    std::optional<double> maximumTime(qint64 id) const;
    /// The treatment's row of master_treatments (empty when there is none).
    QSqlRecord treatment(qint64 id) const;
    /// The name of the first substrate with this id, or nothing.
    std::optional<QString> substrateName(const QVariant& substrateId) const;
    /// The substrate a text names, as id and name: a whole number that is a substrate's id
    /// names that substrate, any other text the first substrate of that name, as the
    /// window's substrate list finds it. Nothing when no substrate matches.
    std::optional<std::pair<qint64, QString>> findSubstrate(const QString& idOrName) const;

private:
    /// Deletes the treatment's fits and the joint fits it took part in; runs in the caller's
    /// transaction.
    void removeResults(qint64 id);
    /// Throws unless `id` is -1 or names a listed substrate called `shownName` (if given).
    void checkSubstrate(qint64 id, const QString& shownName) const;
    TDataModule1& m_module;
};

} // namespace tarno
