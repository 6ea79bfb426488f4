// The preparation of one (treatment, model) pair for a fit, shared by every engine, and the
// pair's earlier rows, kept until the fit completes and put back when it does not.
#pragma once

#include <QString>

namespace tarno {

class TDataModule1;

/// Prepares a pair as the fitting script expects to find it, and keeps the pair's rows of every
/// per-pair table (OwnTables::perPairTables) from before, so that the pair ends with the results
/// of one completed fit or with those it had.
///
/// For a fit written by another program, the kept rows live in tables of the database itself
/// (FitSnapshots), written in the same transaction as the preparation: a program that is killed
/// while R fits leaves them behind, and ExperimentSession::open() puts them back when the
/// database is next opened. A fit written on the caller's own connection needs no copy: the
/// caller's transaction around preparation and fit keeps them (Earlier::InCallersTransaction).
/// One run at a time works on a database (RunLock).
class FitPreparation
{
public:
    explicit FitPreparation(TDataModule1& module);

    /// Where the pair's rows from before its fit stay until the fit has ended.
    enum class Earlier {
        /// Copied aside in the database (FitSnapshots), for a fit written by another program on
        /// another connection (R): release() drops the copies, restore() puts them back.
        Kept,
        /// In the caller's transaction, which also holds the fit's own writes: committing it
        /// replaces them, rolling it back leaves them as they were. Nothing is copied, and
        /// neither release() nor restore() has anything to do.
        InCallersTransaction,
    };

    /// In one transaction: puts back the rows of any pair whose fit was cut off, keeps the
    /// pair's rows as `earlier` says, rebuilds its variable parameters from the template,
    /// clears its earlier quality rows and makes the treatment the only current one. Raises
    /// DbError; then nothing has changed.
    void prepare(int treatmentId, const QString& model, Earlier earlier = Earlier::Kept);
    /// The pair's fit completed: its kept rows are dropped.
    void release(int treatmentId, const QString& model);
    /// The pair's fit did not complete: puts its kept rows back in one transaction and drops
    /// them. Returns whether any rows were put back (false: the pair had no results before).
    /// Does nothing when nothing is kept for the pair. Raises DbError; then the rows stay kept
    /// and restoreInterrupted() puts them back later.
    bool restore(int treatmentId, const QString& model);
    /// Whether rows are kept for the pair.
    bool isKept(int treatmentId, const QString& model);
    /// Puts back the kept rows of every pair, in one transaction; returns how many pairs.
    /// Writes nothing to a database that was never prepared for a fit.
    int restoreInterrupted();

private:
    TDataModule1& m_module;
};

} // namespace tarno
