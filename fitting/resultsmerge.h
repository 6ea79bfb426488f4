// Merging the fit results of copies of an experiment database, each of which fitted a part of
// one run on its own (a cluster job per part), back into the database they were copied from.
#pragma once

#include "fitting/runrecord.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace tarno {

class TDataModule1;

/// Copies into the connected database the results of the pairs that each input fitted since it
/// was copied: the pair's rows of every table in resultTables(). A pair counts as fitted by an
/// input when the input's `fit_engine` row for it is newer than the database's own; when several
/// inputs fitted one pair, the newest fit is taken. Inputs must hold the same experiment: the
/// same treatments and observed series. No row of an experiment or a result passes through
/// memory: each input is attached to the database's connection in turn, compared and copied
/// inside SQLite (into a stage in the temp schema, MergeStage), and the stage is written in one
/// transaction; only the inputs' run records (their pairs' keys) are read.
class ResultsMerge
{
public:
    explicit ResultsMerge(TDataModule1& out);

    /// What one input brought.
    struct Input
    {
        QString path;
        int pairs = 0;      ///< pairs whose results were taken from this input
        int superseded = 0; ///< pairs it fitted whose newer fit came from another input
        QString shard;      ///< the part "K/N" its last run fitted; empty when it records none
        int missing = 0;    ///< pairs of its part whose fit had not ended
    };

    /// Reads every input, refuses them all when one is no experiment database, is the database
    /// itself, is being fitted by another program (its RunLock is held), holds a fit that was
    /// cut off or a run that did not reach its end, or holds another experiment, or when the
    /// inputs of a recorded run lack one of its N parts; then writes every taken pair in one
    /// transaction. With `partial`, cut-off runs and absent parts are no reason to refuse: the
    /// pairs that were fitted are merged and the others listed in missingPairs(), keeping the
    /// database's rows. Throws tarno::Error naming the input and the reason (then nothing has
    /// been written), DbError for a failing statement (then the transaction has been rolled
    /// back). The inputs' locks are held until it returns.
    QList<Input> merge(const QStringList& inputs, bool partial = false);

    /// The pairs of the inputs' runs whose fit had not ended, or that belong to a part no input
    /// holds, after merge(): in the run's order.
    const QList<RunRecord::Pair>& missingPairs() const { return m_missing; }

    /// What a merge says of one input, as the command line and the main window show it.
    static QString inputLine(const Input& input);
    /// What a merge says before it lists the `count` missing pairs (one "treatment;model" each).
    static QString missingLine(qsizetype count);
    /// A missing pair as the list shows it.
    static QString pairLine(const RunRecord::Pair& pair);

    /// The tables whose rows of a pair are a fit's results, in the order they are written
    /// (OwnTables::perPairTables); a table is copied when an input has it.
    static const QStringList& resultTables();

private:
    TDataModule1& m_out;
    QList<RunRecord::Pair> m_missing;
};

} // namespace tarno
