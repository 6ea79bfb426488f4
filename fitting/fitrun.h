// A fitting run: every chosen model fitted to every chosen treatment, one fit after another, on
// one engine, with the pair's earlier results kept until its fit has completed.
#pragma once

#include "fitting/fitengine.h"
#include "fitting/fitoutcome.h"
#include "fitting/fitpreparation.h"
#include "fitting/fitrequest.h"
#include "fitting/fitshard.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

namespace tarno {

class TDataModule1;

/// Runs the fits of a run in order: per treatment, every model. Before each fit it prepares
/// the pair (FitPreparation); a fit that does not complete gets the pair's earlier rows back.
/// The run stops before its next fit when another database has been opened meanwhile.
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
    /// The run's fits in order: the first treatment with every model, then the next.
    static QList<FitRequest> requests(const QList<FitTreatment>& treatments,
                                      const QStringList& models, const QString& tMax,
                                      const QString& databasePath);

    /// Starts the run on the connected database; runStarted() and the first fit follow before
    /// it returns. With a `shard`, only that part of the ordered fits runs (a part may hold no
    /// fit; then the run ends at once). Raises tarno::Error for a bad time limit, an empty
    /// selection, no database, or when the engine cannot plan the run: then nothing has been
    /// written.
    void start(const QList<FitTreatment>& treatments, const QStringList& models,
               const QString& tMax, const FitShard& shard = {});
    /// Ends the fit in work and puts the pair's earlier rows back; emits nothing more.
    void abort();

    bool isRunning() const { return m_running; }
    /// Fits that have ended, and fits of the whole run.
    int done() const { return m_done; }
    int total() const { return int(m_requests.size()); }
    /// The run's working folder: the database's folder, with trailing separator.
    QString folder() const { return m_folder; }

signals:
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
    void startNext();
    void engineFinished(const FitOutcome& outcome);
    void finish(const QString& stopReason);
    QString currentDatabasePath() const;

    TDataModule1& m_module;
    FitEngine& m_engine;
    FitPreparation m_preparation;
    QList<FitTreatment> m_treatments;
    QList<FitRequest> m_requests;
    /// For each fit of m_requests, the position of its treatment in m_treatments.
    QList<qsizetype> m_treatmentOf;
    qsizetype m_next = 0;
    int m_done = 0;
    QString m_databasePath;
    QString m_folder;
    bool m_running = false;
    bool m_fitInWork = false;
};

} // namespace tarno
