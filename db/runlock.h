// The lock that lets one fitting run at a time work on an experiment database, whichever
// program or road runs it.
#pragma once

#include <QString>

namespace tarno {

/// An exclusive lock on the file `<database>.lock` beside the database, held by the operating
/// system for an open file: it goes when the holder releases it, closes the file or dies, so a
/// killed program never leaves a database locked (a lock file that only exists would have to
/// be judged stale by its age). Two locks on one database exclude each other within one
/// program as across programs.
class RunLock
{
public:
    explicit RunLock(QString databasePath);
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    /// Takes the lock if nobody holds it; gives whether it is held now. Raises tarno::Error
    /// when the lock file cannot be made (a folder without write access).
    bool tryLock();
    /// Gives the lock free.
    void unlock();
    bool isLocked() const { return m_locked; }
    /// The lock file of `databasePath`.
    static QString lockPath(const QString& databasePath);

private:
    QString m_path;
#ifdef Q_OS_WIN
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
    bool m_locked = false;
};

} // namespace tarno
