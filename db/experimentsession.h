// The one way every road opens an experiment database, and the journal policy of a fitting
// run: a cut write undone, an interrupted fit put back, the program's own tables in place, and
// the file complete on its own whenever no run is in work.
#pragma once

#include "core/errors.h"

#include <QString>

namespace tarno {

class TDataModule1;

/// Raised for a file that is not an experiment database; `reason` says why.
class NotAnExperimentDatabase : public Error
{
public:
    NotAnExperimentDatabase(const QString& path, const QString& reason);
    QString reason() const { return m_reason; }

private:
    QString m_reason;
};

/// What opening a database found and did.
struct OpenedDatabase
{
    bool readOnly = false;  ///< the file or its folder allows no writing
    int restoredPairs = 0;  ///< pairs of an interrupted fit whose earlier rows went back
    bool upgraded = false;  ///< the program's own tables were created or brought up to date
    bool runInWork = false; ///< another run holds the database: nothing was changed
};

/// Opens experiment databases. Every window, command, merge input, bench and test opens one
/// through open(), so that each sees the same file whatever the last program did to it.
class ExperimentSession
{
public:
    /// Moves `module`'s connection to `path` and opens it:
    /// - a file that is not an SQLite database with the template's first tables raises
    ///   NotAnExperimentDatabase;
    /// - a file that allows writing is connected read-write, so that SQLite undoes a write cut
    ///   off by a kill or a full disk (a hot journal) at the first read;
    /// - unless another run holds the database (RunLock): the program's own tables are created
    ///   or brought up to date, the earlier rows of pairs whose fit was cut off go back, and a
    ///   write-ahead log left by a killed run is checkpointed into the file, which goes back to
    ///   its rollback journal;
    /// - a read-only file that holds a cut write, a log of committed writes or an interrupted
    ///   fit raises tarno::Error saying so, since it cannot be read as it stands.
    /// Raises DbError when the file cannot be read (locked beyond the wait, damaged).
    static OpenedDatabase open(TDataModule1& module, const QString& path);
    /// The first half of open(): the checks and the connection, with no upkeep, so that a file
    /// without a cut write is not changed. For a look at a file the user picked.
    static OpenedDatabase connect(TDataModule1& module, const QString& path);

    /// How long a statement waits for a lock another connection holds (a reader for a
    /// commit, a writer for a reader), in milliseconds.
    static constexpr int busyTimeoutMs = 10000;
};

/// The journal of a fitting run, held from its first fit to its end. A commit in the rollback
/// journal costs two or three fsyncs (some 30 ms on a virtual disk), while a native fit takes
/// well under a millisecond: a run of 700 fits spent over 50 s waiting for the disk. Write-ahead
/// logging with synchronous = NORMAL keeps every transaction atomic and the file consistent
/// after a crash or power loss (a loss may take back the last fits), syncs only at checkpoints,
/// and lets other programs read while the run writes. No exclusive locking mode: readers need
/// the shared index. When the run ends, the log is checkpointed into the file and the file goes
/// back to its rollback journal, so that a copy of the file alone holds every committed fit.
class RunJournal
{
public:
    /// Switches the connected database to write-ahead logging; a file system that refuses it
    /// leaves the run on the rollback journal.
    explicit RunJournal(TDataModule1& module);
    /// end().
    ~RunJournal();
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;
    /// Checkpoints the log into the file and puts the file back to its rollback journal.
    void end();
    /// Whether the run writes through the log.
    bool active() const { return m_active; }

    /// Checkpoints a log left in the database's file and puts it back to its rollback journal;
    /// gives false (and leaves it) when another connection still reads it.
    static bool backToRollbackJournal(TDataModule1& module);

private:
    TDataModule1& m_module;
    QString m_file;
    int m_synchronous = 2;
    bool m_active = false;
};

} // namespace tarno
