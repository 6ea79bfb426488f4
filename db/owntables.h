// The tables TARNO adds to an experiment database beside the template's: their definitions and
// schema version, which tables hold a pair's rows and which a treatment's, and the rows a fit
// keeps of a pair until it completes.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace tarno {

class TDataModule1;

/// One column of a table of our own: its name and declared type.
struct OwnColumn
{
    QString name;
    QString type;
};

/// The program's own tables: every definition of them is here. The template stays as it is
/// (user version 0); a database gets these tables, and its user version, the first time it is
/// opened for writing (ExperimentSession::open), so that no writer needs to make one.
class OwnTables
{
public:
    /// The version written to PRAGMA user_version once the tables below are in place. Raise it
    /// whenever a table, column or index is added, so that older databases are brought up to date.
    /// Version 3 added fit_quality's weakly_identified, not_converged and interval_method and
    /// the posterior's tables fit_posterior and fit_posterior_estimate. Version 4 added the
    /// record of fitting runs: fit_run, fit_run_pair and fit_run_done (RunRecords). Version 5
    /// brought the tables of replicate jars and joint fits (treatment_replicate*,
    /// fit_replicate, fit_group*), until then made by their first writer, under this version.
    static constexpr int schemaVersion = 5;

    /// The columns of fit_quality after its key (id, model, engine). A column added here is
    /// added to existing databases at their next open.
    static const QList<OwnColumn>& qualityColumns();

    /// Every table holding rows of one (treatment, model) pair under columns id and model: what
    /// a fit replaces, keeps before it starts, and a merge copies.
    static const QStringList& perPairTables();
    /// Every table holding rows of one treatment under column id, the treatment row first:
    /// what deleting a treatment empties.
    static const QStringList& perTreatmentTables();
    /// The table that keeps the rows of a per-pair table while a fit of the pair is in work.
    static QString keptCopyOf(const QString& perPairTable);

    /// Creates the missing tables, columns and indexes in one transaction and sets the user
    /// version. Returns whether anything had to be done. Raises DbError.
    static bool ensure(TDataModule1& module);
    /// Every table ensure() makes, the kept copies last.
    static QStringList tables();
    /// Whether any per-pair table holds rows of the pair.
    static bool pairHasRows(TDataModule1& module, int treatmentId, const QString& model);

    /// fit_posterior's column `draws`: the rows one after the other, each of exactly `columns`
    /// values (a short row is filled with NaN, a long one cut), every value an IEEE 754 double
    /// in little-endian byte order.
    static QByteArray packDraws(const QList<QList<double>>& rows, int columns);
    /// The rows of a `draws` value of `columns` values each; empty when `columns` is not
    /// positive or the value is not a whole number of rows.
    static QList<QList<double>> unpackDraws(const QByteArray& blob, int columns);
};

/// The rows of pairs whose fit is in work, kept in the database itself (tables fit_snapshot*)
/// and written in the same transaction as the pair's preparation: a program killed while it
/// fits leaves them behind, and the next open puts them back, so that a pair ends with the rows
/// of one completed fit or with those it had, in every per-pair table.
class FitSnapshots
{
public:
    explicit FitSnapshots(TDataModule1& module) : m_module(module) {}

    /// Keeps the pair's rows of every per-pair table. Runs inside the caller's transaction.
    void keep(int treatmentId, const QString& model);
    /// The pair's fit completed: its kept rows are dropped. Runs inside the caller's transaction.
    void drop(int treatmentId, const QString& model);
    /// Puts the pair's kept rows back in every per-pair table and drops them; gives whether the
    /// pair had any rows before. Runs inside the caller's transaction.
    bool putBack(int treatmentId, const QString& model);
    /// Whether rows are kept for the pair.
    bool isKept(int treatmentId, const QString& model);
    /// How many pairs have kept rows; 0 in a database that was never prepared for a fit.
    int count();
    /// Puts back the kept rows of every pair in one transaction; gives how many pairs. A kept
    /// row whose pair is not listed as kept is dropped unused. Writes nothing when nothing is
    /// kept.
    int restoreAll();

private:
    TDataModule1& m_module;
};

/// The scratch tables of a merge, in the connection's temp schema (a file of SQLite's own, so
/// that a merge of any size holds no rows in memory): `temp.merge_pair`, the pairs taken so far
/// with the input each comes from and its fit's time; `temp.merge_offer`, the pairs the input at
/// hand offers; and, per per-pair table, a stage of the taken pairs' rows with the columns the
/// table has in the main database. The constructor makes them anew, the destructor drops them.
class MergeStage
{
public:
    /// Raises DbError; the main database must have every per-pair table (OwnTables::ensure).
    explicit MergeStage(TDataModule1& module);
    ~MergeStage();
    MergeStage(const MergeStage&) = delete;
    MergeStage& operator=(const MergeStage&) = delete;

    /// The stage of `perPairTable`, schema included ("temp.merge_...").
    static QString stageOf(const QString& perPairTable);

private:
    void drop();
    TDataModule1& m_module;
};

} // namespace tarno
