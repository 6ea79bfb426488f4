// The record a fitting run keeps of itself in the database it fits: its key, part, engine and
// options, its pairs, which of them ended, and whether it reached its end.
#pragma once

#include "fitting/fitplan.h"

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

namespace tarno {

class TDataModule1;

/// One recorded run (a row of fit_run with its pairs).
struct RunRecord
{
    using Pair = std::pair<int, QString>;

    qint64 id = 0;
    /// Shared by the parts of one run fitted on copies of one database: a hash of the run's
    /// ordered pairs, engine, options and N (RunRecords::runKey).
    QString key;
    int shardIndex = 1; ///< K of "K/N"
    int shardCount = 1; ///< N of "K/N"
    QString engine;
    QString description;  ///< FitSetup::describe()
    QJsonObject settings; ///< what a resumed run needs to fit as this one did
    /// Every pair of the whole run in its order, and which of them this part takes.
    QList<Pair> pairs;
    QList<bool> taken;
    /// The pairs whose fit ended in this run (completed or not; a fit that did not complete
    /// has its earlier results back).
    QSet<Pair> ended;
    bool whole = false; ///< the run reached its end

    /// The pairs this part takes, in order.
    QList<Pair> ownPairs() const;
    /// The pairs this part takes whose fit has not ended, in order.
    QList<Pair> missingPairs() const;
    /// "K/N".
    QString shardText() const;
};

/// Reads and writes the runs recorded in an experiment database (tables fit_run, fit_run_pair
/// and fit_run_done of OwnTables).
class RunRecords
{
public:
    explicit RunRecords(TDataModule1& module) : m_module(module) {}

    /// The key of a run: equal for every copy of one database fitted with the same pairs,
    /// engine, options and number of parts.
    static QString runKey(const QList<RunRecord::Pair>& pairs, const QString& engine,
                          const QString& description, int shardCount);
    /// The same key of the pairs of `plan`'s whole run.
    static QString runKey(const FitPlan& plan, const QString& engine, const QString& description,
                          int shardCount);

    /// Records a run that begins, with its own transaction; gives its id.
    qint64 begin(const RunRecord& run);
    /// The same for a run whose pairs, and which of them its part takes, are `plan`'s (the
    /// record's own lists are not read).
    qint64 begin(const RunRecord& run, const FitPlan& plan);
    /// Records that the pair's fit ended. Runs inside the caller's transaction (the pair's own,
    /// on the built-in road), so that a stored fit is never unrecorded.
    void pairEnded(qint64 runId, int treatmentId, const QString& model, bool completed);
    /// Records that the run reached its end.
    void markWhole(qint64 runId);

    /// The last run recorded; nothing in a database that never recorded one.
    std::optional<RunRecord> last();
    /// The run of that id; nothing when there is none.
    std::optional<RunRecord> run(qint64 runId);
    /// The treatments whose last run left one of their pairs unfitted (cut off, or still in
    /// work), in order of id.
    QList<int> incompleteTreatments();

private:
    qint64 begin(const RunRecord& run, qsizetype pairCount,
                 const std::function<std::pair<RunRecord::Pair, bool>(qsizetype)>& pairAt);

    TDataModule1& m_module;
};

} // namespace tarno
