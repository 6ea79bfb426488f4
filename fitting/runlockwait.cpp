/*
 * Takes a database's run lock at once or polls for it with a timer. take() drops any earlier lock
 * and wait, then tries once; poll() retries until the lock is held or an Error ends the wait
 * through failed().
 */
#include "fitting/runlockwait.h"

#include "core/errors.h"
#include "db/runlock.h"
#include "fitting/fitrun.h"

#include <QFileInfo>

namespace tarno {

namespace {

constexpr int LOCK_POLL_MS = 200;

} // namespace

RunLockWait::RunLockWait(QObject* parent) : QObject(parent)
{
    m_poll.setInterval(LOCK_POLL_MS);
    connect(&m_poll, &QTimer::timeout, this, &RunLockWait::poll);
}

RunLockWait::~RunLockWait() = default;

bool RunLockWait::take(const QString& databaseFile, bool wait, const QString& shownPath)
{
    release();
    m_lock = std::make_unique<RunLock>(QFileInfo(databaseFile).absoluteFilePath());
    if (m_lock->tryLock())
        return true;
    if (!wait) {
        m_lock.reset();
        throw Error(FitRun::busyMessage(shownPath));
    }
    m_poll.start();
    return false;
}

void RunLockWait::release()
{
    m_poll.stop();
    m_lock.reset();
}

void RunLockWait::poll()
{
    if (!m_lock) {
        m_poll.stop();
        return;
    }
    try {
        if (!m_lock->tryLock())
            return;
        // Stopped before the signal, so waiting() is already false in a slot of acquired().
        m_poll.stop();
        emit acquired();
    } catch (const Error& e) {
        release();
        emit failed(e.message());
    }
}

} // namespace tarno
