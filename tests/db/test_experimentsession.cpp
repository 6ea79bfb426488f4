// Opening an experiment database on every road: a write cut off by a kill undone, a log of
// committed writes folded into the file, an interrupted fit put back, the program's own tables
// brought up to date, a run of another program left alone, and the run lock that dies with its
// holder.
#include "core/errors.h"
#include "db/datamodule.h"
#include "db/experimentsession.h"
#include "db/owntables.h"
#include "db/runlock.h"
#include "testutil.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarno;

namespace {

/// Rows written by the write that is cut off or left in the log: enough pages that SQLite
/// spills changed pages into the file before the commit.
const QString MANY_ROWS_SQL = QStringLiteral(
    "insert into master_inkres (id, time, s_ix, obsval) with recursive n(i) as (select 1 union "
    "all select i + 1 from n where i < 20000) select 7, i, 5, i * 0.5 from n");
const QString COUNT_SQL = QStringLiteral("select count(*) from master_inkres where id = 7");

bool copyFile(const QString& from, const QString& to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}

qint64 sizeOf(const QString& path)
{
    return QFileInfo(path).size();
}

} // namespace

class TestExperimentSession : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void opensWhatAKillLeft_data();
    void opensWhatAKillLeft();
    void refusesWhatIsNotADatabase_data();
    void refusesWhatIsNotADatabase();
    void upgradeAddsTablesAndColumns();
    void leavesARunOfAnotherProgramAlone();
    void runLockExcludesAndDiesWithItsHolder();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

void TestExperimentSession::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_path = test::makeDatabase(m_dir->filePath("exp.sqlite"));
}

void TestExperimentSession::opensWhatAKillLeft_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<int>("rows"); // rows of treatment 7 the open must show
    QTest::addColumn<int>("restoredPairs");
    // A kill mid-write: the copy of the file and its journal taken while the write is open is
    // what a killed writer leaves.
    QTest::newRow("a cut write (hot journal)") << "journal" << 0 << 0;
    // A kill of a run in write-ahead logging: committed rows only in the log.
    QTest::newRow("committed writes in the log") << "wal" << 20000 << 0;
    // A kill while R fitted: the pair's earlier rows kept in the file.
    QTest::newRow("an interrupted fit") << "kept" << 0 << 1;
}

void TestExperimentSession::opensWhatAKillLeft()
{
    QFETCH(QString, left);
    QFETCH(int, rows);
    QFETCH(int, restoredPairs);
    const QString cut = m_dir->filePath("cut.sqlite");
    {
        TDataModule1 writer;
        ExperimentSession::open(writer, m_path);
        writer.exec("insert into cink_varprm (ID, model, pname, PVAL) values (1, 'CNP', 'k', 0.5)");
        if (left == "journal") {
            writer.exec("pragma cache_size = 2");
            TDataModule1::Transaction transaction(writer);
            writer.exec(MANY_ROWS_SQL);
            QVERIFY(copyFile(m_path, cut));
            QVERIFY(copyFile(m_path + "-journal", cut + "-journal"));
        } else if (left == "wal") {
            QCOMPARE(writer.scalar("pragma journal_mode = wal").toString(), QString("wal"));
            writer.exec(MANY_ROWS_SQL);
            QVERIFY(copyFile(m_path, cut));
            QVERIFY(copyFile(m_path + "-wal", cut + "-wal"));
        } else {
            // The preparation of a refit, committed; the program dies before R ends.
            TDataModule1::Transaction transaction(writer);
            KeptFits(writer).keep(1, "CNP");
            writer.exec("update cink_varprm set PVAL = 0.25, error = -111 where ID = 1");
            transaction.commit();
            writer.close();
            QVERIFY(copyFile(m_path, cut));
        }
    }
    QVERIFY(sizeOf(cut + "-" + left) > 0 || left == "kept");

    TDataModule1 module;
    const OpenedDatabase opened = ExperimentSession::open(module, cut);
    QCOMPARE(opened.restoredPairs, restoredPairs);
    QCOMPARE(module.scalar(COUNT_SQL).toInt(), rows);
    QCOMPARE(module.scalar("pragma integrity_check").toString(), QString("ok"));
    QCOMPARE(module.scalar("select PVAL from cink_varprm where ID = 1").toDouble(), 0.5);
    QCOMPARE(module.scalar("pragma journal_mode").toString(), QString("delete"));
    QCOMPARE(KeptFits(module).count(), 0);
    module.close();
    // The file alone holds everything committed: no journal or log is left beside it.
    QVERIFY(!QFileInfo::exists(cut + "-journal"));
    QVERIFY(!QFileInfo::exists(cut + "-wal"));
    const QString alone = m_dir->filePath("alone.sqlite");
    QVERIFY(copyFile(cut, alone));
    TDataModule1 copy;
    ExperimentSession::open(copy, alone);
    QCOMPARE(copy.scalar(COUNT_SQL).toInt(), rows);
}

void TestExperimentSession::refusesWhatIsNotADatabase_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    QTest::newRow("empty") << QByteArray() << "the file is empty";
    QTest::newRow("a lab file") << QByteArray("time_d;T1\n0;1\n") << "not an SQLite database";
    QTest::newRow("damaged after the header")
        << (QByteArray("SQLite format 3\0", 16) + QByteArray(4080, '\xff')) << "not a database";
}

void TestExperimentSession::refusesWhatIsNotADatabase()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    const QString path = m_dir->filePath("other.sqlite");
    test::writeFile(path, bytes);
    TDataModule1 module;
    try {
        ExperimentSession::open(module, path);
        QFAIL("opened");
    } catch (const NotAnExperimentDatabase& e) {
        QVERIFY2(e.reason().contains(reason), qPrintable(e.reason()));
        QVERIFY(e.message().contains("is not an experiment database"));
    }
    // Looking changes nothing.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bytes);
}

void TestExperimentSession::upgradeAddsTablesAndColumns()
{
    // A database of an earlier version: a quality table with the first columns only, a copy
    // of it for kept rows, and no version.
    {
        TDataModule1 old;
        old.setDatabaseFile(m_path);
        old.exec("create table fit_quality (id INTEGER, model TEXT, engine TEXT, starts INTEGER, "
                 "rss REAL, PRIMARY KEY (id, model, engine))");
        old.exec("create table fit_snapshot_quality as select * from fit_quality where 0");
        old.exec("insert into fit_quality (id, model, engine, starts, rss) values "
                 "(1, 'CNP', 'native', 16, 0.5)");
    }
    TDataModule1 module;
    QVERIFY(ExperimentSession::open(module, m_path).upgraded);
    QCOMPARE(module.scalar("pragma user_version").toInt(), OwnTables::schemaVersion);
    for (const QString& table : OwnTables::perPairTables()) {
        QVERIFY2(OwnTables::exists(module, table), qPrintable(table));
        QVERIFY2(OwnTables::exists(module, OwnTables::keptCopyOf(table)), qPrintable(table));
    }
    // Every column of the current definition is there, the old row kept, in the table and in
    // its copy.
    for (const QString& table :
         {QStringLiteral("fit_quality"), QStringLiteral("fit_snapshot_quality")})
        for (const OwnColumn& c : OwnTables::qualityColumns())
            QVERIFY2(
                module.query(QStringLiteral("select %1 from %2").arg(c.name, table)).isActive(),
                qPrintable(table + "." + c.name));
    QCOMPARE(module.scalar("select rss from fit_quality where id = 1").toDouble(), 0.5);
    KeptFits kept(module);
    {
        TDataModule1::Transaction transaction(module);
        kept.keep(1, "CNP");
        module.exec("delete from fit_quality");
        QVERIFY(kept.putBack(1, "CNP"));
        transaction.commit();
    }
    QCOMPARE(module.scalar("select starts from fit_quality where id = 1").toInt(), 16);
    // Up to date: the next open does nothing.
    module.close();
    QVERIFY(!ExperimentSession::open(module, m_path).upgraded);
}

void TestExperimentSession::leavesARunOfAnotherProgramAlone()
{
    {
        TDataModule1 run;
        ExperimentSession::open(run, m_path);
        TDataModule1::Transaction transaction(run);
        KeptFits(run).keep(1, "CNP");
        transaction.commit();
    }
    RunLock other(m_path);
    QVERIFY(other.tryLock());
    TDataModule1 reader;
    const OpenedDatabase opened = ExperimentSession::open(reader, m_path);
    QVERIFY(opened.runInWork);
    QCOMPARE(opened.restoredPairs, 0);
    QCOMPARE(KeptFits(reader).count(), 1);
    other.unlock();
    reader.close();
    QCOMPARE(ExperimentSession::open(reader, m_path).restoredPairs, 1);
}

void TestExperimentSession::runLockExcludesAndDiesWithItsHolder()
{
    RunLock first(m_path);
    RunLock second(m_path);
    QVERIFY(first.tryLock());
    QVERIFY(!second.tryLock());
    first.unlock();
    QVERIFY(second.tryLock());
    second.unlock();

    // Another program holds it and is killed: the system gives it free.
    int ready[2];
    QCOMPARE(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        RunLock held(m_path);
        const char answer = held.tryLock() ? 'y' : 'n';
        (void)!::write(ready[1], &answer, 1);
        ::pause();
        ::_exit(0);
    }
    char answer = 0;
    QCOMPARE(::read(ready[0], &answer, 1), ssize_t(1));
    QCOMPARE(answer, 'y');
    QVERIFY(!first.tryLock());
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    QVERIFY(first.tryLock());
    ::close(ready[0]);
    ::close(ready[1]);
}

QTEST_GUILESS_MAIN(TestExperimentSession)
#include "test_experimentsession.moc"
