// A fitting run: every chosen model fitted to every chosen treatment, one fit after another, on
// one engine, with the pair's earlier results kept until its fit has completed.
#pragma once

#include "fitting/fitengine.h"
#include "fitting/fitoutcome.h"
#include "fitting/fitplan.h"
#include "fitting/fitpreparation.h"
#include "fitting/fitrequest.h"
#include "fitting/fitshard.h"
#include "fitting/runlockwait.h"
#include "fitting/runrecord.h"

#include "db/datamodule.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

namespace tarno {

class RunJournal;

/// Runs the fits of a run in order: per treatment, every model. Before each fit it prepares
/// the pair (FitPreparation); a fit that does not complete gets the pair's earlier rows back.
/// The run stops before its next fit when another database has been opened meanwhile.
///
/// One run at a time works on a database, whichever program or road runs it: the run holds
/// the database's RunLock from its first fit to its end, and a run that finds it held waits
/// its turn (or, told not to wait, is refused). While it holds the lock the database writes
/// through a write-ahead log (RunJournal), so that other programs read meanwhile; each pair of
/// an engine that fits on the run's connection is one transaction, so that a reader or a kill
/// sees the pair's earlier fit or its new one, never its preparation.
class FitRun : public QObject
{
    Q_OBJECT
public:
    /// `engine` is not owned and must outlive the run.
    FitRun(TDataModule1& module, FitEngine& engine, QObject* parent = nullptr);
    /// Aborts a run in work.
    ~FitRun() override;

    /// Why a run with this many checked treatments and models cannot start; empty when it can.
    static QString selectionProblem(qsizetype treatments, qsizetype models);

    /// Whether a run that finds its database held by another run waits for it (the default)
    /// or is refused.
    void setWaitForDatabase(bool wait) { m_wait = wait; }
    /// The latest observation time of each treatment named, in place of start()'s `tMax` for
    /// that treatment (as the treatment window stores it: "each treatment's maximum time").
    void setTreatmentTimeLimits(const QHash<int, QString>& limits) { m_timeLimits = limits; }
    /// What the run records of itself besides its pairs and part (RunRecords): the engine, the
    /// set-up's describe() and what a resumed run needs to fit as this one.
    void setRecord(const QString& engine, const QString& description,
                   const QJsonObject& settings = {});
    /// Makes start() continue the recorded run `runId` of the database: it fits only the pairs
    /// of the run's part whose fit has not ended, and records them under that run. start() must
    /// be given the run's treatments, models and part.
    void setResumeRun(qint64 runId) { m_resumeRun = runId; }
    /// Which fits keep their log file (default: all, as the fitting window keeps them); set on
    /// the engine when the run starts.
    void setLogPolicy(LogPolicy policy) { m_logPolicy = policy; }
    LogPolicy logPolicy() const { return m_logPolicy; }
    /// The id of the run's record once it has begun; 0 before.
    qint64 runId() const { return m_runId; }
    /// The refusal of a run whose database another run holds.
    static QString busyMessage(const QString& databasePath);

    /// Starts the run on the connected database. When no other run holds the database,
    /// runStarted() and the first fit follow before it returns; otherwise waitingForDatabase()
    /// does, and the run begins when the other has ended. With a `shard`, only that part of the
    /// ordered fits runs (a part may hold no fit; then the run ends at once). Raises
    /// tarno::Error for a bad time limit, an empty selection, no database, a busy database when
    /// the run may not wait, or when the engine cannot plan the run: then nothing has been
    /// written.
    void start(const QList<FitTreatment>& treatments, const QStringList& models,
               const QString& tMax, const FitShard& shard = {});
    /// Ends the fit in work and puts the pair's earlier rows back; emits nothing more.
    void abort();

    bool isRunning() const { return m_running; }
    /// Fits that have ended, and fits of the whole run.
    int done() const { return m_done; }
    int total() const { return int(m_plan.size()); }
    /// The run's working folder: the database's folder, with trailing separator.
    QString folder() const { return m_folder; }

signals:
    /// Another run holds the database at `databasePath`; this one waits for it to end.
    void waitingForDatabase(const QString& databasePath);
    /// The run has begun in `folder`.
    void runStarted(const QString& folder);
    /// The next treatment has been taken; its fits follow.
    void treatmentTaken(const tarno::FitTreatment& treatment);
    /// A fit has been started on the engine.
    void fitStarted(const tarno::FitRequest& request);
    /// A fit has ended, and the pair's earlier rows are back where it did not complete.
    void fitFinished(const tarno::FitRequest& request, const tarno::FitOutcome& outcome);
    /// The run has ended: every fit has run (`stopReason` empty), or it stopped for the reason.
    void runFinished(const QString& stopReason);

private:
    void begin();
    void lockAcquired();
    void endRun();
    void startNext();
    void engineFinished(const FitOutcome& outcome);
    void finish(const QString& stopReason);
    QString currentDatabasePath() const;

    TDataModule1& m_module;
    FitEngine& m_engine;
    FitPreparation m_preparation;
    FitPlan m_plan;
    qsizetype m_next = 0;
    int m_done = 0;
    QString m_databasePath;
    QString m_folder;
    bool m_running = false;
    bool m_fitInWork = false;
    bool m_wait = true;
    LogPolicy m_logPolicy = LogPolicy::All;
    QHash<int, QString> m_timeLimits; ///< per treatment, in place of start()'s tMax
    /// The record of the run: every pair of the whole run in order, which this part takes.
    RunRecord m_record;
    qint64 m_resumeRun = 0;
    qint64 m_runId = 0;
    std::unique_ptr<RunJournal> m_journal;
    /// The transaction of the pair in work, for an engine that fits on the run's connection.
    std::unique_ptr<TDataModule1::Transaction> m_pairTransaction;
    RunLockWait m_lockWait;
};

} // namespace tarno
