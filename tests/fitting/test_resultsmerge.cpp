// Merging the results of copies that fitted parts of a run: which pairs are taken from which
// copy, that every result table travels (the fit-quality tables too), and the refusals that
// leave the database as it was.
#include "core/errors.h"
#include "db/datamodule.h"
#include "db/owntables.h"
#include "db/runlock.h"
#include "fitting/fitshard.h"
#include "fitting/resultsmerge.h"
#include "fitting/runrecord.h"
#include "testutil.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace tarno;

namespace {

// ISO 8601 times in UTC, all of the same width, so their order as text is also their order in
// time. The fixture's fits are made at OLD and the copies' at LATER; LATEST is kept for a fit that
// has to win over one made at LATER.
const QString OLD = QStringLiteral("2024-01-01T08:00:00.000Z");
const QString LATER = QStringLiteral("2024-02-01T08:00:00.000Z");
const QString LATEST = QStringLiteral("2024-03-01T08:00:00.000Z");

// A plain create without "if not exists", so it works only on a file that has no such table yet.
// The engine is part of the key: a pair may hold one row for each engine that fitted it.
const QString FIT_QUALITY_SQL = QStringLiteral(
    "create table fit_quality (id INTEGER, model TEXT, engine TEXT, starts INTEGER, rss REAL, "
    "rss_single REAL, improvement REAL, on_bound TEXT, no_better_than_mean INTEGER, "
    "not_identifiable INTEGER, better_optimum_found INTEGER, condition_number REAL, "
    "bootstrap INTEGER, phum_lo REAL, phum_hi REAL, retained_last REAL, retained_365 REAL, "
    "last_time REAL, lack_of_fit INTEGER, phum_at_limit INTEGER, gradient_norm REAL, "
    "weakly_identified TEXT, not_converged INTEGER, interval_method TEXT, "
    "PRIMARY KEY (id, model, engine))");

/// A database file with its own data module, for writing a copy's rows.
struct Db
{
    explicit Db(const QString& file) : path(file)
    {
        module = std::make_unique<TDataModule1>();
        module->setDatabaseFile(path);
    }
    // The module goes at the end of the scope, which is why tests that write a copy inside a loop
    // body or a block need no close() before they merge it.
    ~Db() { module.reset(); }

    void exec(const QString& sql, const Params& params = {}) { module->exec(sql, params); }

    /// Stores a fit of the pair as the store would: parameters, series, statistics, engine.
    void fit(int id, const QString& model, double value, const QString& engine,
             const QString& fittedAt)
    {
        // The two values that identify a pair; the inserts below add their own values to this set
        // with +.
        const Params pair = {{"id", id}, {"model", model}};
        // The old rows go first, so that fitting a pair again replaces its fit instead of adding
        // to it. Afterwards the pair has two parameter rows, three series rows, one statistics row
        // and one engine row. The quality and posterior tables are not touched here; a test that
        // needs them changed does so itself.
        exec("delete from cink_varprm where id = :id and model = :model", pair);
        exec("delete from master_rslts where id = :id and model = :model", pair);
        exec("delete from master_res_stat where id = :id and model = :model", pair);
        for (const QString& p : {QStringLiteral("k10"), QStringLiteral("k12")})
            exec("insert into cink_varprm (ID, model, pname, MINIMUM, MAXIMUM, PVAL, tmax, error) "
                 "values (:id, :model, :p, 0, 1, :v, 42, 0.01)",
                 pair + Params{{"p", p}, {"v", value}});
        // The prediction is value * t, so the rows show which fit they came from: a value of 0.5
        // gives 0, 3.5 and 7.
        for (int t : {0, 7, 14})
            exec("insert into master_rslts (time, observed, predicted, model, id) values (:t, 1, "
                 ":v, :model, :id)",
                 pair + Params{{"t", t}, {"v", value * t}});
        exec("insert into master_res_stat (model, id, tmax, AIC, RMSE, RRMSE, logLik, PHUM) "
             "values (:model, :id, 42, 1, :v, 0.1, -2, 0.4)",
             pair + Params{{"v", value}});
        // Created on demand, because the database may not have this table before its first fit is
        // stored.
        exec("create table if not exists fit_engine (id INTEGER, model TEXT, engine TEXT, "
             "fitted_at TEXT, PRIMARY KEY(id, model))");
        // The values are bound by position, so their order must stay that of the columns in the
        // create statement above. The key (id, model) makes the replace drop the pair's earlier
        // engine and time.
        exec("insert or replace into fit_engine values (:id, :model, :engine, :at)",
             pair + Params{{"engine", engine}, {"at", fittedAt}});
    }

    /// Every row the merge may touch, table by table, in a fixed order; only the pair's rows
    /// when a model is given.
    QStringList results(int id = 0, const QString& model = {})
    {
        // Each row becomes one text of its table's name and its fields, so that two databases can
        // be compared as lists. A NULL and an empty text look alike in it.
        QStringList rows;
        const QStringList tables = {
            "cink_varprm", "master_rslts",  "master_res_stat",       "fit_engine",
            "fit_quality", "fit_posterior", "fit_posterior_estimate"};
        // The id counts only together with a model; without a model the whole tables are listed,
        // whatever id was passed.
        const QString where = model.isEmpty() ? QString() : " where id = :id and model = :model";
        for (const QString& table : tables) {
            // A table the file does not have is skipped, not an error. Two files that both lack a
            // table therefore compare equal, and a test that relies on a table has to check that
            // its rows are there.
            if (module->scalar("select count(*) from sqlite_master where name = :n", {{"n", table}})
                    .toInt() == 0)
                continue;
            // The table name cannot be a bound parameter and is joined into the statement.
            // Ordering by rowid makes the comparison depend on the order in which a pair's rows
            // were inserted, so merged rows must keep the order they have in the copy.
            for (QSqlQuery q = module->query(
                     "select * from " + table + where + " order by rowid",
                     model.isEmpty() ? Params{} : Params{{"id", id}, {"model", model}});
                 q.next();) {
                // The table's name leads the row, which lets tests pick rows with filter(). That
                // filter matches parts of a text: "fit_posterior" also finds the rows of
                // fit_posterior_estimate.
                QStringList fields = {table};
                // A BLOB is written as hex, since reading arbitrary bytes as text could lose or
                // change some of them and hide a difference.
                for (int c = 0; c < q.record().count(); ++c)
                    fields << (q.value(c).typeId() == QMetaType::QByteArray
                                   ? QString::fromLatin1(q.value(c).toByteArray().toHex())
                                   : q.value(c).toString());
                rows << fields.join('|');
            }
        }
        return rows;
    }

    QString path;
    std::unique_ptr<TDataModule1> module;
};

// Digest of the file as it lies on disk. Callers close the module first, so that no open
// connection has a part in what is read. A file that cannot be opened gives an empty array.
QByteArray checksum(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

} // namespace

class TestResultsMerge : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void takesWhatEachCopyFitted();
    void runTwiceChangesNothing();
    void refusesAndWritesNothing_data();
    void refusesAndWritesNothing();
    void incompleteRunsAreRefusedOrMergedPartially_data();
    void incompleteRunsAreRefusedOrMergedPartially();
    void refusesAPartAnotherProgramFits();
    void columnsMatchByNameAndTablesTravelWhole();
    void moreInputsThanSQLiteAttachesAtOnce();

private:
    /// A copy of the database (as it is now) for a part's job.
    QString copy(const QString& name);
    // Declared before the database, so that the folder outlives the module that has a file in it,
    // even where cleanup() did not run.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Db> m_out;
};

// Qt Test calls this before each test function and again before each data row, so every case
// starts from a new folder and database.
void TestResultsMerge::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_out = std::make_unique<Db>(test::makeDatabase(m_dir->filePath("experiment.sqlite")));
    for (int id : {1, 2}) {
        m_out->exec("insert into master_treatments (ID, trtmnt, dauer, state, long_name, "
                    "substrat_id, c_fom) values (:id, 'T', 42, -99, :name, 1, 100)",
                    {{"id", id}, {"name", QStringLiteral("soil %1").arg(id)}});
        // The series differ between the treatments: t * 1.5 + id gives 1, 11.5 and 22 for
        // treatment 1, and 2, 12.5 and 23 for treatment 2.
        for (int t : {0, 7, 14})
            m_out->exec("insert into master_inkres (id, time, s_ix, obsval) values (:id, :t, 5, "
                        ":v)",
                        {{"id", id}, {"t", t}, {"v", t * 1.5 + id}});
    }
    // Fitted before the copies were made: every copy holds this fit unchanged.
    m_out->fit(2, "CCB", 0.9, "R", OLD);
    m_out->fit(1, "ICBM", 0.8, "R", OLD);
    // Closed so that the file can be copied or hashed at once. The module opens it again with the
    // next statement, so tests query m_out after a close without further steps.
    m_out->module->close();
}

void TestResultsMerge::cleanup()
{
    // The module must let go of its file before the folder is removed; on Windows an open file
    // cannot be deleted.
    m_out.reset();
    m_dir.reset();
}

QString TestResultsMerge::copy(const QString& name)
{
    const QString path = m_dir->filePath(name);
    // Only the one database file is copied, so the connection is closed first. As a side effect
    // m_out is closed when this returns, and tests take their checksum right after it.
    m_out->module->close();
    // QFile::copy() does not overwrite; a file of that name left from an earlier call would make
    // it fail.
    QFile::remove(path);
    // QVERIFY ends in a bare return and cannot be used in a function that returns a value, hence
    // qFatal.
    if (!QFile::copy(m_out->path, path))
        qFatal("cannot copy the database");
    return path;
}

// Five pairs are in play. The first copy fits (1, CNP) and (2, ICBM); the second fits (2, CNP),
// (1, ICBM) and, later than the first, (2, ICBM). Nobody refits (2, CCB), which must stay the
// database's own.
void TestResultsMerge::takesWhatEachCopyFitted()
{
    Db first(copy("shard_1.sqlite"));
    Db second(copy("shard_2.sqlite"));
    // A fit marks its treatment current; that is no difference of the experiment.
    first.exec("update master_treatments set state = -1 where id = 1");
    first.fit(1, "CNP", 0.11, "native", LATER);
    first.fit(2, "ICBM", 0.12, "native", LATER);
    // The plain create shows that the copied database has no such table, so the merge has to bring
    // the table itself and not just the row.
    first.exec(FIT_QUALITY_SQL);
    first.exec("insert into fit_quality (id, model, engine, on_bound, phum_lo, phum_hi) values "
               "(1, 'CNP', 'native', 'k10', 0.3, 0.5)");
    // The posterior's tables as a copy of version 3 holds them, its draws a BLOB.
    first.exec("create table fit_posterior (id INTEGER, model TEXT, engine TEXT, chains INTEGER, "
               "samples INTEGER, burn_in INTEGER, rhat REAL, ess REAL, acceptance REAL, "
               "draw_names TEXT, draws BLOB, PRIMARY KEY (id, model, engine))");
    // The parameter's name is in the key, so one fit has several rows here, and all of them have
    // to travel with the pair.
    first.exec("create table fit_posterior_estimate (id INTEGER, model TEXT, engine TEXT, "
               "pname TEXT, median REAL, lo REAL, hi REAL, rhat REAL, ess REAL, "
               "PRIMARY KEY (id, model, engine, pname))");
    // One draw holds a NaN. The rows are compared by the hex of the packed bytes, so the NaN,
    // which equals nothing as a number, does not make two equal rows differ.
    first.exec("insert into fit_posterior values (1, 'CNP', 'native', 4, 100, 100, 1.01, 420, "
               "0.3, 'k10,PHUM', :draws)",
               {{"draws", OwnTables::packDraws({{0.1, qQNaN()}, {0.2, 0.4}}, 2)}});
    first.exec("insert into fit_posterior_estimate values (1, 'CNP', 'native', 'k10', 0.15, 0.1, "
               "0.2, 1.01, 420), (1, 'CNP', 'native', 'PHUM', 0.4, 0.35, 0.45, 1.0, 500)");
    second.fit(2, "CNP", 0.21, "native", LATER);
    second.fit(1, "ICBM", 0.22, "native", LATER);
    // Fitted by both copies: the newer fit wins, whichever copy comes first.
    second.fit(2, "ICBM", 0.23, "native", LATEST);

    // Each pair's rows as the copy that fitted it last holds them; the rest as they were.
    const QStringList expected = first.results(1, "CNP") + second.results(2, "ICBM") +
                                 second.results(2, "CNP") + second.results(1, "ICBM") +
                                 m_out->results(2, "CCB");
    // Without this check the comparison below could pass with no quality row on either side,
    // because results() skips absent tables.
    QVERIFY(!first.results(1, "CNP").filter("fit_quality").isEmpty());
    // One posterior row and two estimate rows, as the filter finds both tables.
    QCOMPARE(first.results(1, "CNP").filter("fit_posterior").size(), 3);
    first.module->close();
    second.module->close();

    // The report has one entry per input, in the order of the paths. The copy with the older fit
    // of (2, ICBM) comes first here.
    const QList<ResultsMerge::Input> report =
        ResultsMerge(*m_out->module).merge({first.path, second.path});
    QCOMPARE(report.size(), 2);
    QCOMPARE(report[0].pairs, 1);
    // This is (2, ICBM), which the second copy fitted later. The R fits that the copy holds
    // unchanged count neither as pairs nor as superseded.
    QCOMPARE(report[0].superseded, 1);
    // (2, CNP), (1, ICBM) and (2, ICBM). The second of these replaces the R fit the database had
    // from init().
    QCOMPARE(report[1].pairs, 3);
    QCOMPARE(report[1].superseded, 0);

    // Put together in the same order as the expected rows, because QCOMPARE on lists also compares
    // the order.
    const QStringList merged = m_out->results(1, "CNP") + m_out->results(2, "ICBM") +
                               m_out->results(2, "CNP") + m_out->results(1, "ICBM") +
                               m_out->results(2, "CCB");
    QCOMPARE(merged, expected);
    // ... and nothing else.
    QCOMPARE(m_out->results().size(), expected.size());
    // The fit-quality table came along with the row of the pair that has one.
    QCOMPARE(m_out->module->scalar("select phum_hi from fit_quality where id = 1 and model = 'CNP'")
                 .toDouble(),
             0.5);
    // The treatments stay the database's own.
    QCOMPARE(
        m_out->module->scalar("select count(*) from master_treatments where state = -1").toInt(),
        0);
}

void TestResultsMerge::runTwiceChangesNothing()
{
    Db part(copy("shard_1.sqlite"));
    part.fit(1, "CNP", 0.11, "native", LATER);
    part.module->close();
    QCOMPARE(ResultsMerge(*m_out->module).merge({part.path}).at(0).pairs, 1);
    const QStringList once = m_out->results();
    // Closed so that the digest is taken of a file nobody holds open; results() above had opened
    // it.
    m_out->module->close();
    const QByteArray sum = checksum(m_out->path);
    // The database now holds the same fit of the pair, so nothing is left to take. That makes it
    // possible to repeat a merge with the same copies.
    QCOMPARE(ResultsMerge(*m_out->module).merge({part.path}).at(0).pairs, 0);
    QCOMPARE(m_out->results(), once);
    // A copy holding only what the database has brings nothing.
    Db stale(copy("stale.sqlite"));
    stale.module->close();
    QCOMPARE(ResultsMerge(*m_out->module).merge({stale.path}).at(0).pairs, 0);
    m_out->module->close();
    // Equal rows alone would not show that the file was left alone: rows deleted and written again
    // look the same. The digest covers the whole file.
    QCOMPARE(checksum(m_out->path), sum);
}

void TestResultsMerge::refusesAndWritesNothing_data()
{
    // Either SQL for the second copy, its statements separated by "; ", or one of two words the
    // test handles itself: "text" puts a text file in its place, "self" passes the database's own
    // path.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("message");
    QTest::newRow("another treatment name")
        << "update master_treatments set long_name = 'loam' where id = 2"
        << "holds another experiment than";
    QTest::newRow("a treatment more")
        << "insert into master_treatments (ID, trtmnt) values (3, 'T')"
        << "it has 3 treatments";
    // The fixture's value at this point is 7 * 1.5 + 1 = 11.5.
    QTest::newRow("other observations")
        << "update master_inkres set obsval = 99 where id = 1 and time = 7"
        << "its observed series differ";
    // A row in fit_snapshot is what marks a fit as cut off. This change needs two statements,
    // which the test runs one after the other.
    QTest::newRow("a fit cut off")
        << "create table fit_snapshot (id INTEGER, model TEXT, taken_at TEXT); insert into "
           "fit_snapshot values (2, 'CNP', 'x')"
        << "its fit of 1 pair(s) was cut off";
    QTest::newRow("not a database") << "text"
                                    << "not an experiment database";
    QTest::newRow("the database itself") << "self"
                                         << "is the database merged into";
}

void TestResultsMerge::refusesAndWritesNothing()
{
    QFETCH(QString, change);
    QFETCH(QString, message);
    // This copy could be merged on its own. If the merge wrote input by input, its fit would be in
    // the database by the time the second one is refused.
    Db good(copy("good.sqlite"));
    good.fit(1, "CNP", 0.11, "native", LATER);
    good.module->close();
    QString bad = copy("bad.sqlite");
    if (change == "text") {
        test::writeFile(bad, "time;T1\n0;1\n");
    } else if (change == "self") {
        bad = m_out->path;
    } else {
        // The block ends the module's life, so the changed copy is closed before the merge reads
        // it.
        Db db(bad);
        db.fit(2, "CNP", 0.5, "native", LATER);
        // SQLite's driver for Qt runs one statement per call. The split is plain text, so a change
        // must not contain "; " inside a statement.
        for (const QString& statement : change.split("; "))
            db.exec(statement);
    }
    // m_out is closed at this point, as the last copy() left it.
    const QByteArray before = checksum(m_out->path);

    // The good copy comes first: a refusal of any input leaves the database as it was.
    try {
        // QFAIL after this returns from the test, so the checks behind the catch run only when the
        // merge threw.
        ResultsMerge(*m_out->module).merge({good.path, bad});
        QFAIL("the merge was not refused");
    } catch (const Error& e) {
        QVERIFY2(e.message().contains(message), qPrintable(e.message()));
        // With several inputs the user must learn which one is at fault; the good copy's name
        // would not do.
        QVERIFY2(e.message().contains(QFileInfo(bad).fileName()), qPrintable(e.message()));
        QVERIFY(e.message().endsWith("nothing was merged"));
    }
    m_out->module->close();
    QCOMPARE(checksum(m_out->path), before);
}

namespace {

/// The run of the fixture's pairs in the fitting window's order, as every part records it.
const QList<RunRecord::Pair> RUN_PAIRS = {{1, "CCB"}, {1, "ICBM"}, {1, "CNP"},
                                          {2, "CCB"}, {2, "ICBM"}, {2, "CNP"}};

/// Records part k of n in `db` as a run does; its first `ended` pairs are fitted (at LATER,
/// each with its own value) and recorded, and the run is whole when `whole`.
void recordPart(Db& db, int k, int n, int ended, bool whole)
{
    // The result of parse() is used without a check, so k and n must form a valid part such as
    // 2/3.
    const FitShard shard = *FitShard::parse(QStringLiteral("%1/%2").arg(k).arg(n));
    RunRecord run;
    // The key is made of the pairs, the engine, the settings and the number of parts, but not of
    // k. Parts of one run thus share it, and that is how they can be told to belong together.
    run.key = RunRecords::runKey(RUN_PAIRS, "native", "starts 3", n);
    run.shardIndex = k;
    run.shardCount = n;
    run.pairs = RUN_PAIRS;
    // One flag per pair of the run, in the same order. Parts take the pairs in turn: part 1/2
    // takes (1, CCB), (1, CNP) and (2, ICBM), and part 2/2 takes (1, ICBM), (2, CCB) and (2, CNP).
    for (qsizetype i = 0; i < RUN_PAIRS.size(); ++i)
        run.taken << shard.takes(i);
    RunRecords records(*db.module);
    const qint64 id = records.begin(run);
    const QList<RunRecord::Pair> own = run.ownPairs();
    // The count must not exceed the part's own pairs. The values are 0.1, 0.2 and so on, and each
    // fit is stored before it is recorded as ended.
    for (int i = 0; i < ended; ++i) {
        db.fit(own.at(i).first, own.at(i).second, 0.1 * (i + 1), "native", LATER);
        records.pairEnded(id, own.at(i).first, own.at(i).second, true);
    }
    // Left out for a run that was cut off: the record then exists with the pairs that ended, but
    // is not marked whole.
    if (whole)
        records.markWhole(id);
}

// Gives the pairs the form "id;model" of the data table, which also makes a failed comparison
// readable.
QStringList shownPairs(const QList<RunRecord::Pair>& pairs)
{
    QStringList shown;
    for (const RunRecord::Pair& p : pairs)
        shown << QStringLiteral("%1;%2").arg(p.first).arg(p.second);
    return shown;
}

} // namespace

void TestResultsMerge::incompleteRunsAreRefusedOrMergedPartially_data()
{
    // Parts as "K/N:ended:whole"; the refusal and the pairs --partial names missing.
    QTest::addColumn<QStringList>("parts");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("missing");
    QTest::newRow("every part whole")
        << QStringList{"1/2:3:1", "2/2:3:1"} << QString() << QStringList{};
    // Part 2/2 owns (1, ICBM), (2, CCB) and (2, CNP). With one pair ended, the last two are
    // missing.
    QTest::newRow("a part cut off")
        << QStringList{"1/2:3:1", "2/2:1:0"}
        << "its run (part 2/2) did not complete: 2 of its 3 pairs missing"
        << QStringList{"2;CCB", "2;CNP"};
    QTest::newRow("a part cut off before its first fit")
        << QStringList{"1/2:0:0", "2/2:3:1"}
        << "its run (part 1/2) did not complete: 3 of its 3 pairs missing"
        << QStringList{"1;CCB", "1;CNP", "2;ICBM"};
    // Six pairs in three parts make two for each. The absent part 2/3 would have had the second
    // and the fifth pair, (1, ICBM) and (2, ICBM).
    QTest::newRow("a part absent")
        << QStringList{"1/3:2:1", "3/3:2:1"} << "lack part(s) 2/3 of the run"
        << QStringList{"1;ICBM", "2;ICBM"};
    // Part 2/4 owns (1, ICBM) and (2, CNP) and ended the first. Its own missing pair is listed
    // first, then those of the absent parts by their number: two of part 1/4, one of 3/4 and one
    // of 4/4. The test compares this order too.
    QTest::newRow("two parts absent, one cut off")
        << QStringList{"2/4:1:0"} << "its run (part 2/4) did not complete: 1 of its 2 pairs"
        << QStringList{"2;CNP", "1;CCB", "2;ICBM", "1;CNP", "2;CCB"};
}

void TestResultsMerge::incompleteRunsAreRefusedOrMergedPartially()
{
    QFETCH(QStringList, parts);
    QFETCH(QString, message);
    QFETCH(QStringList, missing);
    QStringList paths;
    int fitted = 0;
    for (const QString& part : parts) {
        const QStringList f = part.split(':');
        const QStringList kn = f.at(0).split('/');
        // Lives for one turn of the loop, so each part is closed before the merge.
        Db db(copy(QStringLiteral("shard_%1.sqlite").arg(kn.at(0))));
        recordPart(db, kn.at(0).toInt(), kn.at(1).toInt(), f.at(1).toInt(), f.at(2) == "1");
        fitted += f.at(1).toInt();
        paths << db.path;
    }
    const QByteArray before = checksum(m_out->path);
    // Rows with a message are merged twice: first strictly, which must refuse and change nothing,
    // then with the partial flag on the same files. A row without a message goes straight to the
    // second merge.
    if (!message.isEmpty()) {
        try {
            ResultsMerge(*m_out->module).merge(paths);
            QFAIL("the merge was not refused");
        } catch (const Error& e) {
            QVERIFY2(e.message().contains(message), qPrintable(e.message()));
            QVERIFY(e.message().endsWith("nothing was merged"));
        }
        m_out->module->close();
        QCOMPARE(checksum(m_out->path), before);
    }

    ResultsMerge partial(*m_out->module);
    const QList<ResultsMerge::Input> merged = partial.merge(paths, true);
    int taken = 0;
    for (const ResultsMerge::Input& input : merged)
        taken += input.pairs;
    // The parts share no pair, so none is superseded and the sum must equal the number of pairs
    // fitted.
    QCOMPARE(taken, fitted);
    QCOMPARE(shownPairs(partial.missingPairs()), missing);
    // The missing pairs keep the database's rows: the fixture's own fits, or none.
    for (const RunRecord::Pair& pair : partial.missingPairs()) {
        const QString engine =
            m_out->module
                ->scalar("select engine from fit_engine where id = :id and model = :model",
                         {{"id", pair.first}, {"model", pair.second}})
                .toString();
        // For a part cut off, (2, CCB) still has the engine R from init(), while (2, CNP) was
        // never fitted and the query gives an empty text.
        const bool fixture =
            (pair == RunRecord::Pair{2, "CCB"} || pair == RunRecord::Pair{1, "ICBM"});
        QCOMPARE(engine, fixture ? QStringLiteral("R") : QString());
    }
    QCOMPARE(
        m_out->module->scalar("select count(*) from fit_engine where engine = 'native'").toInt(),
        fitted);
}

void TestResultsMerge::refusesAPartAnotherProgramFits()
{
    Db part(copy("shard_1.sqlite"));
    // The only part of its run, with all six pairs fitted and marked whole, so that the lock is
    // the one reason left to refuse it.
    recordPart(part, 1, 1, 6, true);
    part.module->close();
    // Held by this very process through another object; the merge must still treat the file as in
    // use.
    RunLock held(QFileInfo(part.path).absoluteFilePath());
    QVERIFY(held.tryLock());
    const QByteArray before = checksum(m_out->path);
    // Partial merging accepts runs that did not complete, but it must not get past the lock.
    for (const bool partial : {false, true}) {
        try {
            ResultsMerge(*m_out->module).merge({part.path}, partial);
            QFAIL("the merge was not refused");
        } catch (const Error& e) {
            QVERIFY2(e.message().contains("shard_1.sqlite: another program is fitting it"),
                     qPrintable(e.message()));
        }
    }
    m_out->module->close();
    QCOMPARE(checksum(m_out->path), before);
    held.unlock();
    // The same file is accepted once the lock is gone, which shows that nothing else about it
    // caused the refusal.
    QCOMPARE(ResultsMerge(*m_out->module).merge({part.path}).at(0).pairs, 6);
}

void TestResultsMerge::columnsMatchByNameAndTablesTravelWhole()
{
    // The database holds a posterior of (2, CCB); a copy fits the pair anew without one, and
    // its quality table has a column the database's lacks.
    OwnTables::ensure(*m_out->module);
    // Written before the copy is made, so the copy starts with these rows as well and has to drop
    // them below.
    m_out->exec("insert into fit_posterior (id, model, engine, chains, draws) values (2, 'CCB', "
                "'R', 4, x'0102')");
    m_out->exec("insert into fit_posterior_estimate (id, model, engine, pname, median) values "
                "(2, 'CCB', 'R', 'PHUM', 0.4)");
    Db part(copy("shard_1.sqlite"));
    part.exec("alter table fit_quality add column later_score REAL");
    // Db::fit() leaves the posterior tables alone, so the rows of the earlier R fit are deleted by
    // hand afterwards.
    part.fit(2, "CCB", 0.33, "native", LATER);
    part.exec("delete from fit_posterior");
    part.exec("delete from fit_posterior_estimate");
    // 0.125 is exact in binary, so it can be compared as the text "0.125" further down.
    part.exec("insert into fit_quality (id, model, engine, starts, rss, later_score) values "
              "(2, 'CCB', 'native', 8, 0.125, 7.5)");
    const QStringList expected = part.results(2, "CCB");
    part.module->close();

    const QList<ResultsMerge::Input> report = ResultsMerge(*m_out->module).merge({part.path});
    QCOMPARE(report.at(0).pairs, 1);
    // The pair's rows are the copy's, but for the column the database has not.
    QStringList merged = m_out->results(2, "CCB");
    // The old posterior belongs to the R fit that was replaced. Left in place, it would describe a
    // fit the database no longer has.
    QCOMPARE(merged.filter("fit_posterior").size(), 0);
    QCOMPARE(merged.size(), expected.size());
    // The copy's quality row has one field more and cannot match as text. The pattern drops the
    // rows that begin with fit_quality, and the next check reads their values by column name.
    QCOMPARE(merged.filter(QRegularExpression("^(?!fit_quality)")),
             expected.filter(QRegularExpression("^(?!fit_quality)")));
    QCOMPARE(m_out->module->scalar("select starts || ':' || rss from fit_quality where id = 2")
                 .toString(),
             QStringLiteral("8:0.125"));
    // The other pair stays as it was.
    QCOMPARE(m_out->module
                 ->scalar("select engine from fit_engine where id = 1 and model = "
                          "'ICBM'")
                 .toString(),
             QStringLiteral("R"));
}

void TestResultsMerge::moreInputsThanSQLiteAttachesAtOnce()
{
    // SQLite attaches ten databases at most by default: every part is read in turn, and all
    // are written in one transaction.
    constexpr int PARTS = 12;
    QStringList paths;
    QStringList expected;
    for (int k = 1; k <= PARTS; ++k) {
        Db part(copy(QStringLiteral("shard_%1.sqlite").arg(k)));
        const QString model = QStringLiteral("M%1").arg(k);
        // 1 + k % 2 gives treatment 2 for odd k and 1 for even k. Every part has its own model, so
        // the pairs differ: part 1 fits (2, M1) and part 12 fits (1, M12).
        part.fit(1 + k % 2, model, 0.01 * k, "native", LATER);
        // The last part fits one pair the first fitted too, later.
        if (k == PARTS)
            part.fit(2, "M1", 0.5, "native", LATEST);
        // The fit of part 1 loses to the later one of part 12, so its rows are not among the
        // expected ones.
        if (k > 1)
            expected << part.results(1 + k % 2, model);
        paths << part.path;
    }
    const QList<ResultsMerge::Input> report = ResultsMerge(*m_out->module).merge(paths);
    QCOMPARE(report.size(), PARTS);
    QCOMPARE(report.first().pairs, 0);
    QCOMPARE(report.first().superseded, 1);
    // Its own (1, M12) and the later fit of (2, M1).
    QCOMPARE(report.last().pairs, 2);
    for (int k = 2; k < PARTS; ++k)
        QCOMPARE(report.at(k - 1).pairs, 1);
    // The two fits of the fixture and one for each of the twelve models; (2, M1) counts once
    // although two parts fitted it.
    QCOMPARE(m_out->module->scalar("select count(*) from fit_engine").toInt(), 2 + PARTS);
    // 0.5 is the value of the last part; the first part's would be 0.01.
    QCOMPARE(m_out->module
                 ->scalar("select PVAL from cink_varprm where ID = 2 and model = 'M1' "
                          "and pname = 'k10'")
                 .toDouble(),
             0.5);
    QStringList merged;
    for (int k = 2; k <= PARTS; ++k)
        merged << m_out->results(1 + k % 2, QStringLiteral("M%1").arg(k));
    QCOMPARE(merged, expected);
}

QTEST_GUILESS_MAIN(TestResultsMerge)
#include "test_resultsmerge.moc"
