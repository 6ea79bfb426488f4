// Taking a database's run lock for a run: at once, or by looking again until it is free.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

namespace tarno {

class RunLock;

/// The waiting for a database's RunLock that a fitting run and a joint run share. take() holds
/// the lock at once when it is free; when it is not, a run that may wait looks again every
/// 200 ms (the lock has no wake-up across programs, and a fit lasts far longer than this) and
/// acquired() says when it holds it; a run that may not wait is refused.
class RunLockWait : public QObject
{
    Q_OBJECT

public:
    explicit RunLockWait(QObject* parent = nullptr);
    ~RunLockWait() override;

    /// Tries the run lock of `databaseFile`. True when it is held now; false when it is busy and
    /// `wait` is set (acquired() or failed() follows). Throws Error when it is busy and `wait` is
    /// not set (the message names `shownPath`), or when the lock file cannot be used.
    bool take(const QString& databaseFile, bool wait, const QString& shownPath);
    /// Stops waiting and gives the lock free.
    void release();
    bool waiting() const { return m_poll.isActive(); }

signals:
    void acquired();
    void failed(const QString& message);

private:
    void poll();

    std::unique_ptr<RunLock> m_lock;
    QTimer m_poll;
};

} // namespace tarno
