#include "fitting/mergejob.h"

#include "core/errors.h"
#include "db/datamodule.h"
#include "db/experimentsession.h"

#include <QFileInfo>
#include <QThread>

namespace tarno {

MergeJob::MergeJob(QObject* parent) : QObject(parent) {}

MergeJob::~MergeJob()
{
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
    }
}

bool MergeJob::start(const QString& databasePath, const QStringList& inputs, bool partial)
{
    if (m_thread)
        return false;
    auto lock = std::make_unique<RunLock>(QFileInfo(databasePath).absoluteFilePath());
    if (!lock->tryLock())
        return false;
    m_lock = std::move(lock);
    auto outcome = std::make_shared<Outcome>();
    m_outcome = outcome;
    // A connection belongs to the thread that made it: the merge makes its own.
    m_thread = QThread::create([databasePath, inputs, partial, outcome] {
        try {
            TDataModule1 module;
            // This job holds the run lock, so the open leaves the upkeep to the merge.
            ExperimentSession::open(module, databasePath);
            ResultsMerge merger(module);
            outcome->inputs = merger.merge(inputs, partial);
            outcome->missing = merger.missingPairs();
        } catch (const Error& e) {
            outcome->refusal = e.message();
        } catch (const std::exception& e) {
            outcome->refusal = QString::fromLocal8Bit(e.what());
        }
    });
    connect(m_thread, &QThread::finished, this, &MergeJob::ended);
    m_thread->start();
    return true;
}

void MergeJob::ended()
{
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    m_lock.reset();
    const std::shared_ptr<Outcome> outcome = std::move(m_outcome);
    emit finished(*outcome);
}

} // namespace tarno
