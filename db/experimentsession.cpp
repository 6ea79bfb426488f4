// Opening an experiment database on every road, and a fitting run's journal.
#include "db/experimentsession.h"

#include "db/datamodule.h"
#include "db/owntables.h"
#include "db/runlock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>

namespace tarno {
namespace {

/// The first 16 bytes of every SQLite 3 database file.
const QByteArray SQLITE_HEADER = QByteArrayLiteral("SQLite format 3\0");
const QStringList REQUIRED_TABLES = {QStringLiteral("master_treatments"),
                                     QStringLiteral("master_mod_list")};
const QString JOURNAL_MODE_SQL = QStringLiteral("pragma journal_mode");
const QString CHECKPOINT_SQL = QStringLiteral("pragma wal_checkpoint(TRUNCATE)");
const QString ROLLBACK_JOURNAL_SQL = QStringLiteral("pragma journal_mode = delete");
const QString WAL_SQL = QStringLiteral("pragma journal_mode = wal");
const QString SYNCHRONOUS_SQL = QStringLiteral("pragma synchronous");
const QString SYNCHRONOUS_NORMAL_SQL = QStringLiteral("pragma synchronous = normal");

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

/// Why the file at `path` cannot be an SQLite database, read from the file alone; empty when
/// it may be one.
QString fileProblem(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("the file does not exist");
    if (!info.isFile())
        return QStringLiteral("it is not a file");
    if (info.size() == 0)
        return QStringLiteral("the file is empty");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    if (file.read(SQLITE_HEADER.size()) != SQLITE_HEADER)
        return QStringLiteral("it is not an SQLite database");
    return {};
}

bool nonEmptyFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.size() > 0;
}

/// Whether SQLite may write the file: the file itself, and its folder for the journal.
bool writable(const QString& path)
{
    const QFileInfo info(path);
    return info.isWritable() && QFileInfo(info.absolutePath()).isWritable();
}

bool isWal(TDataModule1& module)
{
    return module.scalar(JOURNAL_MODE_SQL)
               .toString()
               .compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0;
}

/// The file the open connection is on.
QString openFile(TDataModule1& module)
{
    QSqlQuery q = module.query(QStringLiteral("pragma database_list"));
    while (q.next())
        if (q.value(1).toString() == QLatin1String("main"))
            return q.value(2).toString();
    return {};
}

} // namespace

NotAnExperimentDatabase::NotAnExperimentDatabase(const QString& path, const QString& reason)
    : Error(QStringLiteral("%1 is not an experiment database: %2").arg(shown(path), reason)),
      m_reason(reason)
{
}

OpenedDatabase ExperimentSession::connect(TDataModule1& module, const QString& givenPath)
{
    const QString path = QFileInfo(givenPath).absoluteFilePath();
    if (const QString problem = fileProblem(path); !problem.isEmpty())
        throw NotAnExperimentDatabase(path, problem);

    OpenedDatabase opened;
    opened.readOnly = !writable(path);
    // A read-only connection cannot undo a cut write or read a log without its index; the
    // file is refused with what it holds, rather than read as if the write had not happened.
    if (opened.readOnly && nonEmptyFile(path + QStringLiteral("-journal")))
        throw Error(QStringLiteral("%1 holds a write that was cut off (its journal %2 is left), "
                                   "and the file or its folder is read-only, so the write cannot "
                                   "be undone: make them writable and open it again")
                        .arg(shown(path), shown(path + QStringLiteral("-journal"))));
    if (opened.readOnly && nonEmptyFile(path + QStringLiteral("-wal")))
        throw Error(QStringLiteral("%1 holds committed writes in its log %2 that are not yet in "
                                   "the file, and the file or its folder is read-only: make them "
                                   "writable and open it again")
                        .arg(shown(path), shown(path + QStringLiteral("-wal"))));

    module.close();
    module.setDatabaseFile(path);
    {
        QSqlDatabase db = module.fdc();
        QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs);
        if (opened.readOnly)
            options += QStringLiteral(";QSQLITE_OPEN_READONLY");
        db.setConnectOptions(options);
    }
    // The first read rolls a hot journal back (the connection may write).
    QStringList missing;
    try {
        module.open();
        for (const QString& table : REQUIRED_TABLES)
            if (!tableExists(module, table))
                missing << table;
    } catch (const DbError& e) {
        module.close();
        // SQLite's own word for a file that is not a database, whatever its first bytes.
        if (e.message().contains(QLatin1String("not a database")))
            throw NotAnExperimentDatabase(path, e.message());
        throw;
    }
    if (!missing.isEmpty()) {
        module.close();
        throw NotAnExperimentDatabase(
            path, QStringLiteral("it has no table %1").arg(missing.join(QStringLiteral(", "))));
    }

    if (opened.readOnly) {
        if (FitSnapshots(module).count() > 0) {
            module.close();
            throw Error(QStringLiteral("%1 holds a fit that was cut off, and the file or its "
                                       "folder is read-only, so its earlier results cannot be "
                                       "put back: make them writable and open it again")
                            .arg(shown(path)));
        }
    }
    return opened;
}

OpenedDatabase ExperimentSession::open(TDataModule1& module, const QString& givenPath)
{
    OpenedDatabase opened = connect(module, givenPath);
    if (opened.readOnly)
        return opened;
    const QString path = QFileInfo(givenPath).absoluteFilePath();
    // The upkeep below writes; a run of another program (or road) must not see its pair in
    // work put back, nor its log checkpointed away under it. The lock is held for the upkeep
    // only.
    RunLock lock(path);
    bool free = true;
    try {
        free = lock.tryLock();
    } catch (const Error&) {
        free = true; // no lock file can be made here, so no run can hold one either
    }
    if (!free) {
        opened.runInWork = true;
        return opened;
    }
    opened.upgraded = OwnTables::ensure(module);
    opened.restoredPairs = FitSnapshots(module).restoreAll();
    if (isWal(module))
        RunJournal::backToRollbackJournal(module);
    return opened;
}

bool RunJournal::backToRollbackJournal(TDataModule1& module)
{
    // Another program's reader keeps the log in use; leaving it is harmless, the next open
    // tries again. No waiting for it.
    module.exec(QStringLiteral("pragma busy_timeout = 0"));
    bool done = false;
    try {
        module.scalar(CHECKPOINT_SQL);
        done = module.scalar(ROLLBACK_JOURNAL_SQL)
                   .toString()
                   .compare(QLatin1String("delete"), Qt::CaseInsensitive) == 0;
    } catch (const Error& e) {
        qWarning("%s stays in write-ahead logging for now: %s", qPrintable(module.databaseFile()),
                 qPrintable(e.message()));
    }
    module.exec(QStringLiteral("pragma busy_timeout = %1").arg(ExperimentSession::busyTimeoutMs));
    return done;
}

RunJournal::RunJournal(TDataModule1& module) : m_module(module)
{
    try {
        m_module.open();
        m_file = openFile(m_module);
        m_synchronous = m_module.scalar(SYNCHRONOUS_SQL).toInt();
        if (!isWal(m_module) && m_module.scalar(WAL_SQL).toString().compare(
                                    QLatin1String("wal"), Qt::CaseInsensitive) != 0)
            return; // the file system refuses: the run commits as every other write does
        m_module.exec(SYNCHRONOUS_NORMAL_SQL);
        m_active = true;
    } catch (const Error& e) {
        qWarning("fitting run: commits wait for the disk (%s)", qPrintable(e.message()));
    }
}

RunJournal::~RunJournal()
{
    end();
}

void RunJournal::end()
{
    if (!m_active)
        return;
    m_active = false;
    try {
        // The connection may have been closed (a fit in R) or be on another file by now; only
        // the run's own file is put back, and the next open puts back one left behind.
        m_module.open();
        if (openFile(m_module) != m_file) {
            qWarning("fitting run: %s stays in write-ahead logging until it is next opened",
                     qPrintable(m_file));
            return;
        }
        backToRollbackJournal(m_module);
        // A pragma takes no bound value; the level is SQLite's own number read above.
        m_module.exec(QStringLiteral("pragma synchronous = %1").arg(m_synchronous));
    } catch (const Error& e) {
        qWarning("fitting run: %s could not be put back to its journal mode: %s",
                 qPrintable(m_file), qPrintable(e.message()));
    }
}

} // namespace tarno
