// The program's own tables: a file of any earlier version brought up to what a fresh file gets,
// its rows kept; the one rule for whether a table exists; and the rows of pairs in work kept,
// put back and dropped.
#include "core/errors.h"
#include "db/datamodule.h"
#include "db/experimentsession.h"
#include "db/owntables.h"
#include "testutil.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarno;

namespace {

/// The rows of `sql` on `module`, each its values joined by "|" (null as "null", a BLOB in hex).
QStringList rowsOf(TDataModule1& module, const QString& sql, const Params& params = {})
{
    QStringList rows;
    // The null test comes first, so a null stays apart from an empty text or BLOB. The version 1
    // row of fit_engine, for one, reads "1|CNP|native|2024-01-01". A bar inside a value would look
    // like one more column to callers that count them.
    for (QSqlQuery q = module.query(sql, params); q.next();) {
        QStringList values;
        for (int i = 0; i < q.record().count(); ++i) {
            const QVariant v = q.value(i);
            values << (v.isNull() ? QStringLiteral("null")
                       : v.typeId() == QMetaType::QByteArray
                           ? QString::fromLatin1(v.toByteArray().toHex())
                           : v.toString());
        }
        rows << values.join(QLatin1Char('|'));
    }
    return rows;
}

// SHA-256 of the whole file, so two equal results mean the same content byte for byte. A file that
// can't be opened gives an empty array, which no real hash equals, since even an empty file hashes
// to 32 bytes.
QByteArray checksum(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

/// What a database declares of the program's own tables: per table its columns with their
/// types, NOT NULL, default and key position (for a kept copy, made from its table, the names
/// only), and the names of every index.
QStringList schemaOf(TDataModule1& module)
{
    QStringList schema;
    // SQLite's "create table ... as select" carries over neither keys, NOT NULL nor defaults, and
    // it reduces the declared types. A copy brought up from an old file and one made from the
    // newest table may therefore differ in all these, so only the column names are compared.
    const QStringList copies = [] {
        QStringList c;
        for (const QString& table : OwnTables::perPairTables())
            c << OwnTables::keptCopyOf(table);
        return c;
    }();
    // The lines follow the order of tables() and, within a table, that of its columns, so two
    // files give equal lists only if their columns also stand in the same order. A missing table
    // adds no lines and so shows up as a difference.
    for (const QString& table : OwnTables::tables()) {
        const QString columns = copies.contains(table)
                                    ? QStringLiteral("select name from pragma_table_info(:t)")
                                    : QStringLiteral("select name, upper(type), \"notnull\", "
                                                     "dflt_value, pk from pragma_table_info(:t)");
        for (const QString& row : rowsOf(module, columns, {{QStringLiteral("t"), table}}))
            schema << table + QLatin1Char('.') + row;
    }
    // SQLite names the indexes behind primary keys and unique constraints itself, so these are
    // left out; the key position in the column lines already covers the primary keys. Ordering by
    // name makes the order of creation irrelevant.
    schema << rowsOf(module, "select 'index ' || name from sqlite_master where type = 'index' "
                             "and name not like 'sqlite_autoindex%' order by name");
    return schema;
}

/// The tables a version of the program left in a file, each with a row, by version; a table
/// of replicate jars or joint fits as its first writer made it then, without a version of its
/// own.
QStringList tablesOfVersion(int version)
{
    // These four tables go into the file whatever the version. fit_replicate and fit_group_fit are
    // given fewer columns than the current ones, which the upgrade test checks by reading the
    // added columns afterwards.
    QStringList sql = {
        "create table fit_engine (id INTEGER, model TEXT, engine TEXT, fitted_at TEXT, "
        "PRIMARY KEY(id, model))",
        "insert into fit_engine values (1, 'CNP', 'native', '2024-01-01')",
        "create table treatment_replicate (id INTEGER, jar INTEGER, column_name TEXT, "
        "PRIMARY KEY (id, jar))",
        "insert into treatment_replicate values (1, 1, 'A'), (1, 2, 'B')",
        "create table fit_replicate (id INTEGER, model TEXT, engine TEXT, replicates INTEGER, "
        "jar_bootstrap INTEGER, lof_f REAL, lof_p REAL, lof_df INTEGER, pure_error_df INTEGER, "
        "pure_error_ss REAL, lack_of_fit INTEGER, PRIMARY KEY (id, model, engine))",
        "insert into fit_replicate (id, model, engine, replicates, lof_p) values (1, 'CNP', "
        "'native', 2, 0.25)",
        "create table fit_group_fit (group_id INTEGER, model TEXT, temperature TEXT, rss REAL, "
        "n INTEGER, k INTEGER, aic REAL, separate_aic REAL, delta_aic REAL, info INTEGER, "
        "bootstrap INTEGER, fitted_at TEXT, PRIMARY KEY (group_id, model, temperature))",
        "insert into fit_group_fit (group_id, model, temperature, rss) values (7, 'ICBM', "
        "'Q10', 1.5)"};
    // Version 1 has the narrow fit_quality of five columns. Later versions start from the wide
    // one, to which the version 3 step below adds three more.
    if (version == 1)
        sql << "create table fit_quality (id INTEGER, model TEXT, engine TEXT, starts INTEGER, "
               "rss REAL, PRIMARY KEY (id, model, engine))";
    else
        sql << "create table fit_quality (id INTEGER, model TEXT, engine TEXT, starts INTEGER, "
               "rss REAL, rss_single REAL, improvement REAL, on_bound TEXT, no_better_than_mean "
               "INTEGER, not_identifiable INTEGER, better_optimum_found INTEGER, "
               "condition_number REAL, bootstrap INTEGER, phum_lo REAL, phum_hi REAL, "
               "retained_last REAL, retained_365 REAL, last_time REAL, lack_of_fit INTEGER, "
               "phum_at_limit INTEGER, gradient_norm REAL, PRIMARY KEY (id, model, engine))";
    // The insert names its columns, so it fits the narrow and the wide table alike. "where 0"
    // copies the columns and no row. The copy is made before the alter statements below, so from
    // version 3 on it has three columns fewer than its table, and the upgrade has to bring both
    // up.
    sql << "insert into fit_quality (id, model, engine, starts, rss) values (1, 'CNP', "
           "'native', 16, 0.5)"
        << "create table fit_snapshot_quality as select * from fit_quality where 0";
    // The steps from here on add up: version 3 runs this one and the next, version 4 all three. A
    // further version needs its own step, or its file would hold the same tables as version 4
    // under a higher number.
    if (version >= 2)
        sql << "create table fit_interval (id INTEGER, model TEXT, engine TEXT, pname TEXT, "
               "lo REAL, hi REAL, PRIMARY KEY (id, model, engine, pname))"
            << "insert into fit_interval values (1, 'CNP', 'native', 'k10', 0.1, 0.3)";
    if (version >= 3)
        sql << "alter table fit_quality add column weakly_identified TEXT"
            << "alter table fit_quality add column not_converged INTEGER"
            << "alter table fit_quality add column interval_method TEXT"
            << "create table fit_posterior (id INTEGER, model TEXT, engine TEXT, chains "
               "INTEGER, samples INTEGER, burn_in INTEGER, rhat REAL, ess REAL, acceptance "
               "REAL, draw_names TEXT, draws BLOB, PRIMARY KEY (id, model, engine))"
            << "insert into fit_posterior (id, model, engine, chains, draws) values (1, 'CNP', "
               "'native', 4, x'000102ff')";
    if (version >= 4)
        sql << "create table fit_run (run_id INTEGER PRIMARY KEY, run_key TEXT, shard_k "
               "INTEGER, shard_n INTEGER, engine TEXT, options TEXT, settings TEXT, started_at "
               "TEXT, ended_at TEXT, whole INTEGER NOT NULL DEFAULT 0)"
            << "insert into fit_run (run_id, run_key, shard_k, shard_n, whole) values (3, 'k', "
               "1, 2, 1)";
    sql << QStringLiteral("pragma user_version = %1").arg(version);
    return sql;
}

/// Writes rows of the pair in every per-pair table, each carrying `value`.
void writePair(TDataModule1& module, int id, const QString& model, double value)
{
    // One set of parameters serves every statement. The fit_posterior row is the exception that
    // doesn't use the value: its 16 zero bytes are the same in each call, so a change of value
    // alone can't be seen there.
    const Params pair = {{"id", id}, {"model", model}, {"v", value}};
    // One call on a pair without rows leaves 11: two each in cink_varprm and master_rslts and one
    // in each of the other seven tables. The fit_ tables use "insert or replace", so a second call
    // for the same pair overwrites its rows instead of failing on the key, while the three other
    // tables get plain inserts.
    for (const char* sql :
         {"insert into cink_varprm (ID, model, pname, PVAL) values (:id, :model, 'k10', :v), "
          "(:id, :model, 'k12', :v * 2)",
          "insert into master_rslts (time, predicted, model, id) values (0, :v, :model, :id), "
          "(7, :v * 7, :model, :id)",
          "insert into master_res_stat (model, id, RMSE) values (:model, :id, :v)",
          "insert or replace into fit_engine values (:id, :model, 'native', 'at ' || :v)",
          "insert or replace into fit_quality (id, model, engine, rss) values (:id, :model, "
          "'native', :v)",
          "insert or replace into fit_interval values (:id, :model, 'native', 'k10', :v, :v * 3)",
          "insert or replace into fit_replicate (id, model, engine, replicates, lof_f) values "
          "(:id, :model, 'native', 3, :v)",
          "insert or replace into fit_posterior (id, model, engine, chains, draws) values (:id, "
          ":model, 'native', 4, zeroblob(16))",
          "insert or replace into fit_posterior_estimate (id, model, engine, pname, median) "
          "values (:id, :model, 'native', 'PHUM', :v)"})
        module.exec(QString::fromLatin1(sql), pair);
}

/// The pair's rows of every per-pair table, each prefixed with its table.
QStringList pairRows(TDataModule1& module, int id, const QString& model)
{
    // Rows come in rowid order, so comparing two of these lists also checks that rows put back
    // keep their order within the table. The table prefix keeps equal rows of different tables
    // apart. Table names can't be bound, so they are set into the text.
    QStringList rows;
    for (const QString& table : OwnTables::perPairTables())
        for (const QString& row :
             rowsOf(module,
                    QStringLiteral("select * from %1 where id = :id and model = :model "
                                   "order by rowid")
                        .arg(table),
                    {{"id", id}, {"model", model}}))
            rows << table + QLatin1Char(':') + row;
    return rows;
}

} // namespace

// Qt Test runs the private slots in the order they are declared and takes a slot ending in _data
// as the source of rows for the test of the same name. Each test, and each data row, starts from
// the new database that init() makes, so none depends on what another one wrote.
class TestOwnTables : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void freshFileGetsEveryTable();
    void upgradeKeepsRowsAndMatchesAFreshFile_data();
    void upgradeKeepsRowsAndMatchesAFreshFile();
    void tableExistsRule_data();
    void tableExistsRule();
    void tableExistsRefusesASchemaThatIsNoName();
    void keptRowsGoBackExactly();
    void pairWithoutEarlierRowsIsEmptiedAgain();
    void droppedKeepLeavesTheFit();
    void markWithoutRowsKeepsACompletedFit();
    void restoreAllPutsBackEveryPairAndNothingStray();

private:
    QString freshPath(const QString& name);
    // Declared before m_module and so destroyed after it: when the test object goes, the module is
    // gone before its directory is removed.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TDataModule1> m_module;
};

// Qt Test calls this before every test function and every data row. The new directory lets tests
// use the same file names again, and treatments 1 and 2 are the ids for which the tests write
// pairs.
void TestOwnTables::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_module = std::make_unique<TDataModule1>();
    ExperimentSession::open(*m_module, freshPath("experiment.sqlite"));
    m_module->exec("insert into master_treatments (ID, trtmnt) values (1, 'T'), (2, 'U')");
}

// Makes the database and returns its path. The file holds the template tables but none of the
// program's own until ExperimentSession::open has run on it, which several tests rely on.
QString TestOwnTables::freshPath(const QString& name)
{
    return test::makeDatabase(m_dir->filePath(name));
}

void TestOwnTables::freshFileGetsEveryTable()
{
    TDataModule1 module;
    const QString path = freshPath("fresh.sqlite");
    // A new file counts as upgraded too, because the program's own tables still have to be made in
    // it.
    QVERIFY(ExperimentSession::open(module, path).upgraded);
    QCOMPARE(module.scalar("pragma user_version").toInt(), OwnTables::schemaVersion);
    for (const QString& table : OwnTables::tables())
        QVERIFY2(tableExists(module, table), qPrintable(table));
    // The tables of replicate jars and joint fits come with the others, for every writer.
    for (const char* table : {"treatment_replicate", "treatment_replicate_point", "fit_replicate",
                              "fit_group", "fit_group_member", "fit_group_fit",
                              "fit_group_parameter", "fit_group_treatment", "fit_group_curve"})
        QVERIFY2(OwnTables::tables().contains(table), table);
    // Up to date: nothing more is done, the file stays as it is.
    module.close();
    // Taken with the module closed, so the connection has nothing left to write. Opening again and
    // calling ensure() directly must both report no work, and the equal checksum shows that not
    // even a rewrite with the same content took place.
    const QByteArray sum = checksum(path);
    QVERIFY(!ExperimentSession::open(module, path).upgraded);
    QVERIFY(!OwnTables::ensure(module));
    module.close();
    QCOMPARE(checksum(path), sum);
}

void TestOwnTables::upgradeKeepsRowsAndMatchesAFreshFile_data()
{
    QTest::addColumn<int>("version");
    // One data row for each earlier version. With a schemaVersion of 5 these would be 1 to 4;
    // raising it adds a row by itself, and tablesOfVersion() then needs the matching step.
    for (int version = 1; version < OwnTables::schemaVersion; ++version)
        QTest::addRow("version %d", version) << version;
}

void TestOwnTables::upgradeKeepsRowsAndMatchesAFreshFile()
{
    QFETCH(int, version);
    const QString path = freshPath("old.sqlite");
    QMap<QString, QStringList> before;
    {
        // setDatabaseFile() is used here instead of ExperimentSession::open(), which would upgrade
        // the file before the old tables are in it. The block ends this module before the file is
        // opened for the upgrade.
        TDataModule1 old;
        old.setDatabaseFile(path);
        for (const QString& sql : tablesOfVersion(version))
            old.exec(sql);
        // Tables the old version didn't have yet are skipped, so the map holds just what the
        // upgrade must preserve.
        for (const QString& table : OwnTables::tables())
            if (tableExists(old, table))
                before.insert(
                    table,
                    rowsOf(old, QStringLiteral("select * from %1 order by rowid").arg(table)));
    }
    // Guards the loop below, which would pass without checking a single row if the map were empty.
    QVERIFY(before.contains("fit_replicate"));

    TDataModule1 module;
    QVERIFY(ExperimentSession::open(module, path).upgraded);
    QCOMPARE(module.scalar("pragma user_version").toInt(), OwnTables::schemaVersion);
    TDataModule1 fresh;
    ExperimentSession::open(fresh, freshPath("fresh.sqlite"));
    QCOMPARE(schemaOf(module), schemaOf(fresh));

    // Every old row is there with its values; the columns added since are empty.
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        // Without a first row there is nothing to count the columns from, as with the empty
        // fit_snapshot_quality.
        if (it->isEmpty())
            continue;
        // The old columns are the first ones of the upgraded table, as many as the old row has
        // values: "1|CNP|native|2024-01-01" has three bars, hence four columns. This works because
        // added columns stand after the old ones and no old value contains a bar.
        const QStringList columns =
            rowsOf(module, "select name from pragma_table_info(:t) order by cid", {{"t", it.key()}})
                .mid(0, it->first().count('|') + 1);
        QCOMPARE(rowsOf(module, QStringLiteral("select %1 from %2 order by rowid")
                                    .arg(columns.join(", "), it.key())),
                 it.value());
    }
    // Null and not 0: an old row must not look as if these values had been worked out for it.
    QCOMPARE(rowsOf(module, "select jars_f, jars_suspect from fit_replicate"),
             QStringList{"null|null"});
    QCOMPARE(rowsOf(module, "select aicc, interval_method from fit_group_fit"),
             QStringList{"null|null"});
}

void TestOwnTables::tableExistsRule_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("schema");
    QTest::addColumn<bool>("exists");
    QTest::newRow("own table") << "fit_engine"
                               << "main" << true;
    QTest::newRow("template table") << "master_treatments"
                                    << "main" << true;
    QTest::newRow("other case") << "FIT_Engine"
                                << "main" << true;
    QTest::newRow("schema in other case") << "fit_engine"
                                          << "MAIN" << true;
    // With LIKE the name would be a pattern and match fit_engine; the rule compares whole names,
    // ignoring case only.
    QTest::newRow("no pattern") << "fit_%"
                                << "main" << false;
    QTest::newRow("a prefix only") << "fit_eng"
                                   << "main" << false;
    QTest::newRow("an index") << "fit_pair_rslts"
                              << "main" << false;
    QTest::newRow("a view") << "engines"
                            << "main" << false;
    QTest::newRow("a temp table") << "scratch"
                                  << "temp" << true;
    // The table exists in main, but the answer is for the named schema alone.
    QTest::newRow("not in temp") << "fit_engine"
                                 << "temp" << false;
    QTest::newRow("attached") << "master_inkres"
                              << "part" << true;
    // The attached file was never opened for writing: none of our tables.
    QTest::newRow("not in the attached") << "fit_engine"
                                         << "part" << false;
}

void TestOwnTables::tableExistsRule()
{
    QFETCH(QString, name);
    QFETCH(QString, schema);
    QFETCH(bool, exists);
    // The view, the temp table and the attached file are made anew for each data row, since init()
    // has replaced the database. The view could be read like a table, yet the rule must answer
    // false for it.
    m_module->exec("create view engines as select * from fit_engine");
    m_module->exec("create temp table scratch (a)");
    // A file name with a quote and spaces: bound as a value, it stays a name.
    m_module->attach(freshPath("it's a \"part\".sqlite"), "part");
    QCOMPARE(tableExists(*m_module, name, schema), exists);
    m_module->detach("part");
    // Once detached, "part" names no schema. That is an error and not a plain false, so a caller
    // can't mistake a missing database for a missing table.
    QVERIFY_THROWS_EXCEPTION(DbError, tableExists(*m_module, "master_inkres", "part"));
}

void TestOwnTables::tableExistsRefusesASchemaThatIsNoName()
{
    // A schema name can't be bound as a value, so text that is no plain name has to be refused
    // before it reaches a statement.
    for (const char* schema : {"main.sqlite_master; drop table fit_engine; --", "", "1st"}) {
        try {
            tableExists(*m_module, "fit_engine", schema);
            QFAIL(schema);
        } catch (const DbError& e) {
            // Checking the message tells this refusal from a DbError raised by SQLite for a
            // statement that did run.
            QVERIFY2(e.message().contains("no schema name"), qPrintable(e.message()));
        }
    }
    // The table named in the first text is still there, so no part of that text was carried out.
    QVERIFY(tableExists(*m_module, "fit_engine"));
}

void TestOwnTables::keptRowsGoBackExactly()
{
    writePair(*m_module, 1, "CNP", 0.5);
    // The same model under another id: keeping and putting back pair 1 must leave these rows
    // alone.
    writePair(*m_module, 2, "CNP", 0.7);
    const QStringList before = pairRows(*m_module, 1, "CNP");
    const QStringList other = pairRows(*m_module, 2, "CNP");
    // The 11 rows of one writePair() call. A per-pair table that writePair() doesn't fill would go
    // untested without changing this number, so a new table needs a row there and a higher count
    // here.
    QCOMPARE(before.size(), 11);
    FitSnapshots kept(*m_module);
    {
        TDataModule1::Transaction transaction(*m_module);
        kept.keep(1, "CNP");
        transaction.commit();
    }
    QVERIFY(kept.isKept(1, "CNP"));
    QVERIFY(!kept.isKept(2, "CNP"));
    QCOMPARE(kept.count(), 1);
    // The fit in work replaces some rows and takes others away.
    for (const char* sql : {"delete from master_rslts where id = 1 and model = 'CNP'",
                            "delete from fit_posterior where id = 1",
                            "update cink_varprm set PVAL = 9 where ID = 1 and model = 'CNP'"})
        m_module->exec(sql);
    {
        TDataModule1::Transaction transaction(*m_module);
        // True means that earlier rows were put back; the next two tests get false.
        QVERIFY(kept.putBack(1, "CNP"));
        transaction.commit();
    }
    QCOMPARE(pairRows(*m_module, 1, "CNP"), before);
    QCOMPARE(pairRows(*m_module, 2, "CNP"), other);
    QVERIFY(!kept.isKept(1, "CNP"));
    // Putting back also clears the copies, so a later keep of the same pair starts from nothing.
    for (const QString& table : OwnTables::perPairTables())
        QCOMPARE(
            m_module
                ->scalar(
                    QStringLiteral("select count(*) from %1").arg(OwnTables::keptCopyOf(table)))
                .toInt(),
            0);
}

void TestOwnTables::pairWithoutEarlierRowsIsEmptiedAgain()
{
    FitSnapshots kept(*m_module);
    // The pair has no rows yet, but it is marked all the same. The mark is what later tells that
    // everything found for the pair was written after the keep.
    kept.keep(1, "ICBM");
    // The preparation and a part of the fit wrote rows; then the fit was cut off.
    writePair(*m_module, 1, "ICBM", 0.3);
    // The pair is left with rows but no fit_engine row, the state of a fit that was cut off.
    // markWithoutRowsKeepsACompletedFit() has that row in place and expects the fit to stay.
    m_module->exec("delete from fit_engine where id = 1 and model = 'ICBM'");
    // False because there were no earlier rows to return, although the call did remove the partial
    // ones and the mark.
    QVERIFY(!kept.putBack(1, "ICBM"));
    QVERIFY(pairRows(*m_module, 1, "ICBM").isEmpty());
    QCOMPARE(kept.count(), 0);
}

void TestOwnTables::droppedKeepLeavesTheFit()
{
    writePair(*m_module, 1, "CNP", 0.5);
    FitSnapshots kept(*m_module);
    kept.keep(1, "CNP");
    // Makes the live rows differ from the kept ones, 0.25 against 0.5, so a drop() that put
    // anything back would show.
    m_module->exec("update master_res_stat set RMSE = 0.25 where id = 1");
    const QStringList fitted = pairRows(*m_module, 1, "CNP");
    kept.drop(1, "CNP");
    QVERIFY(!kept.isKept(1, "CNP"));
    QCOMPARE(pairRows(*m_module, 1, "CNP"), fitted);
    // After the drop neither mark nor copy may be left, or this call would overwrite the new fit
    // with the old one.
    QCOMPARE(kept.restoreAll(), 0);
    QCOMPARE(pairRows(*m_module, 1, "CNP"), fitted);
}

void TestOwnTables::markWithoutRowsKeepsACompletedFit()
{
    // A mark no preparation made (it would have kept the fit it saw): the fit stays.
    writePair(*m_module, 2, "CCB", 0.4);
    const QStringList fitted = pairRows(*m_module, 2, "CCB");
    // Written straight into the table, with no call to keep(). The FitSnapshots made afterwards
    // must still see it, so a mark outlives the object that set it.
    m_module->exec("insert into fit_snapshot (id, model) values (2, 'CCB')");
    FitSnapshots kept(*m_module);
    QVERIFY(kept.isKept(2, "CCB"));
    QVERIFY(!kept.putBack(2, "CCB"));
    QCOMPARE(pairRows(*m_module, 2, "CCB"), fitted);
    // The mark goes even though no row was moved; otherwise the pair would count as kept for good.
    QVERIFY(!kept.isKept(2, "CCB"));
}

void TestOwnTables::restoreAllPutsBackEveryPairAndNothingStray()
{
    writePair(*m_module, 1, "CNP", 0.5);
    writePair(*m_module, 2, "ICBM", 0.6);
    const QStringList first = pairRows(*m_module, 1, "CNP");
    const QStringList second = pairRows(*m_module, 2, "ICBM");
    FitSnapshots kept(*m_module);
    kept.keep(1, "CNP");
    kept.keep(2, "ICBM");
    // Writes over a kept pair without clearing it first, so the plain inserts leave rows of 0.9
    // beside those of 0.5. Putting back must therefore remove the live rows before it copies the
    // kept ones, or the lists below would differ.
    writePair(*m_module, 1, "CNP", 0.9);
    m_module->exec("delete from cink_varprm where ID = 2");
    // A row in a copy under no kept pair: never put back.
    m_module->exec("insert into fit_snapshot_rslts (id, model, time) values (2, 'CCB', 99)");
    // Counts the pairs put back, not rows: the stray row belongs to no marked pair and adds
    // nothing.
    QCOMPARE(kept.restoreAll(), 2);
    QCOMPARE(pairRows(*m_module, 1, "CNP"), first);
    QCOMPARE(pairRows(*m_module, 2, "ICBM"), second);
    QVERIFY(pairRows(*m_module, 2, "CCB").isEmpty());
    // The stray row is cleared from the copy as well, so it can't turn up when (2, 'CCB') is kept
    // some day.
    QCOMPARE(m_module->scalar("select count(*) from fit_snapshot_rslts").toInt(), 0);
    QCOMPARE(kept.count(), 0);

    // Nothing kept: nothing written.
    const QString path = m_module->databaseFile();
    // Closed before each of the two checksums, so both are taken of a file at rest.
    m_module->close();
    const QByteArray sum = checksum(path);
    QCOMPARE(kept.restoreAll(), 0);
    m_module->close();
    QCOMPARE(checksum(path), sum);

    // A database never opened for writing keeps nothing.
    TDataModule1 bare;
    // Only the path is set, so the program's own tables, fit_snapshot among them, are not in this
    // file. Both questions must answer "nothing kept" instead of throwing.
    bare.setDatabaseFile(freshPath("bare.sqlite"));
    QCOMPARE(FitSnapshots(bare).count(), 0);
    QVERIFY(!FitSnapshots(bare).isKept(1, "CNP"));
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestOwnTables)
#include "test_owntables.moc"
