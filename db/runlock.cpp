// The run lock on POSIX systems (flock, which locks an open file description, so that two locks
// in one process exclude each other too) and on Windows (LockFileEx on an open handle).
#include "db/runlock.h"

#include "core/errors.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace tarno {

RunLock::RunLock(QString databasePath) : m_path(lockPath(databasePath)) {}

RunLock::~RunLock()
{
    unlock();
}

QString RunLock::lockPath(const QString& databasePath)
{
    return databasePath + QStringLiteral(".lock");
}

#ifdef Q_OS_WIN

bool RunLock::tryLock()
{
    if (m_locked)
        return true;
    if (!m_handle) {
        HANDLE h = CreateFileW(
            reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(m_path).utf16()),
            GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            throw Error(QStringLiteral("cannot open the lock file %1 (error %2)")
                            .arg(QDir::toNativeSeparators(m_path))
                            .arg(GetLastError()));
        m_handle = h;
    }
    OVERLAPPED whole = {};
    m_locked = LockFileEx(static_cast<HANDLE>(m_handle),
                          LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole);
    return m_locked;
}

void RunLock::unlock()
{
    if (!m_handle)
        return;
    if (m_locked) {
        OVERLAPPED whole = {};
        UnlockFileEx(static_cast<HANDLE>(m_handle), 0, 1, 0, &whole);
    }
    CloseHandle(static_cast<HANDLE>(m_handle));
    m_handle = nullptr;
    m_locked = false;
}

#else

bool RunLock::tryLock()
{
    if (m_locked)
        return true;
    if (m_fd < 0) {
        m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (m_fd < 0)
            throw Error(QStringLiteral("cannot open the lock file %1: %2")
                            .arg(m_path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    int rc;
    do
        rc = ::flock(m_fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    m_locked = rc == 0;
    return m_locked;
}

void RunLock::unlock()
{
    // Closing the file gives the lock free; the file itself stays, since removing it while
    // another program waits on it would let two programs lock two different files.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_locked = false;
}

#endif

} // namespace tarno
