// Merging the fit results of copies of an experiment database, each of which fitted a part of
// one run on its own (a cluster job per part), back into the database they were copied from.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tarno {

class TDataModule1;

/// Copies into the connected database the results of the pairs that each input fitted since it
/// was copied: the pair's rows of every table in resultTables(). A pair counts as fitted by an
/// input when the input's `fit_engine` row for it is newer than the database's own; when several
/// inputs fitted one pair, the newest fit is taken. Inputs must hold the same experiment: the
/// same treatments and observed series.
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
    };

    /// Reads every input, refuses them all when one is no experiment database, is the database
    /// itself, holds a fit that was cut off, or holds another experiment; then writes every
    /// taken pair in one transaction. Throws tarno::Error naming the input and the reason (then
    /// nothing has been written), DbError for a failing statement (then the transaction has been
    /// rolled back).
    QList<Input> merge(const QStringList& inputs);

    /// The tables whose rows of a pair are a fit's results, in the order they are written
    /// (OwnTables::perPairTables); a table is copied when an input has it.
    static const QStringList& resultTables();

private:
    TDataModule1& m_out;
};

} // namespace tarno
