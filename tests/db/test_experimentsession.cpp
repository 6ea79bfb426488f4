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
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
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

/// The rows of `sql` on `module`, each its values joined by "|" (null as "null").
QStringList rowsOf(TDataModule1& module, const QString& sql)
{
    QStringList rows;
    for (QSqlQuery q = module.query(sql); q.next();) {
        QStringList values;
        for (int i = 0; i < q.record().count(); ++i)
            values << (q.value(i).isNull() ? QStringLiteral("null") : q.value(i).toString());
        rows << values.join(QLatin1Char('|'));
    }
    return rows;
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
    void upgradeFromTheVersionBefore();
    void drawsPackExactly();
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
            FitSnapshots(writer).keep(1, "CNP");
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
    QCOMPARE(FitSnapshots(module).count(), 0);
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
        QVERIFY2(tableExists(module, table), qPrintable(table));
        QVERIFY2(tableExists(module, OwnTables::keptCopyOf(table)), qPrintable(table));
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
    FitSnapshots kept(module);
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

void TestExperimentSession::upgradeFromTheVersionBefore()
{
    // A database of version 2, as the program wrote it before the posterior: its quality table
    // and kept copy without weakly_identified, not_converged and interval_method, no posterior
    // tables. Its version says it is up to date for that program only.
    {
        TDataModule1 old;
        old.setDatabaseFile(m_path);
        old.exec("create table fit_engine (id INTEGER, model TEXT, engine TEXT, fitted_at TEXT, "
                 "PRIMARY KEY(id, model))");
        old.exec("create table fit_quality (id INTEGER, model TEXT, engine TEXT, starts INTEGER, "
                 "rss REAL, rss_single REAL, improvement REAL, on_bound TEXT, "
                 "no_better_than_mean INTEGER, not_identifiable INTEGER, better_optimum_found "
                 "INTEGER, condition_number REAL, bootstrap INTEGER, phum_lo REAL, phum_hi REAL, "
                 "retained_last REAL, retained_365 REAL, last_time REAL, lack_of_fit INTEGER, "
                 "phum_at_limit INTEGER, gradient_norm REAL, PRIMARY KEY (id, model, engine))");
        old.exec("create table fit_snapshot_quality as select * from fit_quality where 0");
        old.exec("insert into fit_engine values (1, 'CNP', 'native', '2025-01-01')");
        old.exec("insert into fit_quality (id, model, engine, starts, bootstrap, on_bound) values "
                 "(1, 'CNP', 'native', 16, 200, 'k10')");
        old.exec("pragma user_version = 2");
    }
    TDataModule1 module;
    QVERIFY(ExperimentSession::open(module, m_path).upgraded);
    QCOMPARE(module.scalar("pragma user_version").toInt(), OwnTables::schemaVersion);
    for (const QString& table :
         {QStringLiteral("fit_quality"), QStringLiteral("fit_snapshot_quality")})
        QCOMPARE(rowsOf(module, QStringLiteral("select name, type from pragma_table_info('%1') "
                                               "where name in ('weakly_identified', "
                                               "'not_converged', 'interval_method') order by cid")
                                    .arg(table)),
                 QStringList(
                     {"weakly_identified|TEXT", "not_converged|INTEGER", "interval_method|TEXT"}));
    // The old row keeps its values; what it never recorded is null (unknown).
    QCOMPARE(rowsOf(module, "select starts, bootstrap, on_bound, weakly_identified, "
                            "not_converged, interval_method from fit_quality"),
             QStringList({"16|200|k10|null|null|null"}));

    // The posterior's tables are per-pair tables: kept while a fit is in work and put back,
    // the draws byte for byte.
    QVERIFY(OwnTables::perPairTables().contains("fit_posterior"));
    QVERIFY(OwnTables::perPairTables().contains("fit_posterior_estimate"));
    const QByteArray draws = OwnTables::packDraws({{0.1, 0.2, qQNaN()}, {0.3, 0.4, 0.5}}, 3);
    module.exec("insert into fit_posterior values (1, 'CNP', 'native', 4, 100, 100, 1.002, 812, "
                "0.3, 'k10,k12,PHUM', :draws)",
                {{"draws", draws}});
    module.exec("insert into fit_posterior_estimate values (1, 'CNP', 'native', 'PHUM', 0.4, "
                "0.3, 0.5, 1.001, 900)");
    const QStringList before = rowsOf(
        module,
        "select p.chains, p.draw_names, hex(p.draws), e.pname, e.median from fit_posterior p "
        "join fit_posterior_estimate e using (id, model, engine)");
    FitSnapshots kept(module);
    {
        TDataModule1::Transaction transaction(module);
        kept.keep(1, "CNP");
        module.exec("delete from fit_posterior");
        module.exec("update fit_posterior_estimate set median = 0.9");
        QVERIFY(kept.putBack(1, "CNP"));
        transaction.commit();
    }
    QCOMPARE(rowsOf(module, "select p.chains, p.draw_names, hex(p.draws), e.pname, e.median "
                            "from fit_posterior p join fit_posterior_estimate e "
                            "using (id, model, engine)"),
             before);
    QCOMPARE(module.scalar("select count(*) from fit_snapshot_posterior").toInt(), 0);
    module.close();
    QVERIFY(!ExperimentSession::open(module, m_path).upgraded);
}

void TestExperimentSession::drawsPackExactly()
{
    const double inf = std::numeric_limits<double>::infinity();
    const QList<QList<double>> rows = {
        {1.0, -0.0, 5e-324}, {qQNaN(), inf, -inf}, {0.1, 1e300, -2.5}};
    const QByteArray blob = OwnTables::packDraws(rows, 3);
    QCOMPARE(blob.size(), 3 * 3 * 8);
    // Little-endian IEEE 754: 1.0 is 3ff0000000000000, its lowest byte first.
    QCOMPARE(blob.left(8).toHex(), QByteArray("000000000000f03f"));
    const QList<QList<double>> back = OwnTables::unpackDraws(blob, 3);
    QCOMPARE(back.size(), 3);
    for (qsizetype r = 0; r < rows.size(); ++r)
        for (qsizetype c = 0; c < 3; ++c) {
            const double want = rows[r][c], got = back[r][c];
            QVERIFY2(std::isnan(want) ? std::isnan(got)
                                      : std::memcmp(&want, &got, sizeof want) == 0,
                     qPrintable(QStringLiteral("row %1 column %2").arg(r).arg(c)));
        }
    // A short row is filled with NaN, a long one cut: every row has the columns named.
    const QList<QList<double>> ragged =
        OwnTables::unpackDraws(OwnTables::packDraws({{1.0}, {1, 2, 3, 4}}, 2), 2);
    QCOMPARE(ragged.size(), 2);
    QVERIFY(ragged[0][0] == 1.0 && std::isnan(ragged[0][1]));
    QCOMPARE(ragged[1], QList<double>({1, 2}));
    // A value that is no whole number of rows, or no columns, gives no rows.
    QVERIFY(OwnTables::unpackDraws(blob, 4).isEmpty());
    QVERIFY(OwnTables::unpackDraws(blob.left(20), 3).isEmpty());
    QVERIFY(OwnTables::unpackDraws(blob, 0).isEmpty());
    QVERIFY(OwnTables::packDraws(rows, 0).isEmpty());
}

void TestExperimentSession::leavesARunOfAnotherProgramAlone()
{
    {
        TDataModule1 run;
        ExperimentSession::open(run, m_path);
        TDataModule1::Transaction transaction(run);
        FitSnapshots(run).keep(1, "CNP");
        transaction.commit();
    }
    RunLock other(m_path);
    QVERIFY(other.tryLock());
    TDataModule1 reader;
    const OpenedDatabase opened = ExperimentSession::open(reader, m_path);
    QVERIFY(opened.runInWork);
    QCOMPARE(opened.restoredPairs, 0);
    QCOMPARE(FitSnapshots(reader).count(), 1);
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
