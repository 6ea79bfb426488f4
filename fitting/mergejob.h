// A merge of the copies that fitted parts of a run, on a thread and a connection of its own, so
// that the window that asked for it stays responsive.
#pragma once

#include "db/runlock.h"
#include "fitting/resultsmerge.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class QThread;

namespace tarno {

/// Runs one ResultsMerge at a time in the background. The database's run lock is taken when the
/// merge starts and held until it has ended, so no fit starts on the database meanwhile, here
/// or in another program.
class MergeJob : public QObject
{
    Q_OBJECT
public:
    /// What a merge brought, or why it was refused (then nothing was merged).
    struct Outcome
    {
        QList<ResultsMerge::Input> inputs;
        QList<RunRecord::Pair> missing; ///< ResultsMerge::missingPairs()
        QString refusal;
    };

    explicit MergeJob(QObject* parent = nullptr);
    /// Waits for a merge in work to end: it is one transaction, which is not cut.
    ~MergeJob() override;

    /// Starts merging `inputs` into the database at `databasePath` (ResultsMerge::merge with
    /// `partial`); finished() follows. False, with nothing started, while another run holds
    /// the database or a merge of this job is in work. Raises tarno::Error when the lock file
    /// cannot be made.
    bool start(const QString& databasePath, const QStringList& inputs, bool partial);
    bool isRunning() const { return m_thread != nullptr; }

signals:
    void finished(const tarno::MergeJob::Outcome& outcome);

private:
    void ended();

    std::unique_ptr<RunLock> m_lock;
    QThread* m_thread = nullptr;
    std::shared_ptr<Outcome> m_outcome;
};

} // namespace tarno
