// The template database: rebuilt from its description it equals the committed file, and a
// database created from it holds exactly the reference rows.
#include "db/templatebuilder.h"
#include "testutil.h"

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarno;

// Checks the template database from two sides: as raw bytes, against a fresh run of the builder
// program, and as a live SQLite database, through SQL on a copy. The byte checks read
// test::templateBytes(), while the SQL checks go through query(), which makes the copy and opens
// it on first use. No test therefore depends on another having run first, and each can be run
// alone. The copy and its connection "t" are shared by the tests, whose statements only read.
class TestTemplate : public QObject
{
    Q_OBJECT
private slots:
    void rebuildEqualsCommittedFile();
    void fileFormat();
    void rowCounts_data();
    void rowCounts();
    void exactValues();
    void declaredTypes();

private:
    QSqlQuery query(const QString& sql);
    QTemporaryDir m_dir;
    QString m_path;
};

// The returned query has been executed but stands before its first row, so callers must call
// next() before value(). A failure to open or execute ends the whole program through qFatal, which
// is why callers check rows but not SQL errors.
QSqlQuery TestTemplate::query(const QString& sql)
{
    // An empty m_path means that no copy exists yet. Adding the connection "t" a second time would
    // replace it and break queries still using it.
    if (m_path.isEmpty()) {
        m_path = test::makeDatabase(m_dir.filePath(QStringLiteral("t.sqlite")));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("t"));
        db.setDatabaseName(m_path);
        if (!db.open())
            qFatal("cannot open the template copy");
    }
    QSqlQuery q(QSqlDatabase::database(QStringLiteral("t")));
    if (!q.exec(sql))
        qFatal("%s", qPrintable(sql));
    return q;
}

void TestTemplate::rebuildEqualsCommittedFile()
{
    // The builder program, as the build runs it.
    const QString out = m_dir.filePath(QStringLiteral("rebuilt.sqlite"));
    const QString src = test::sourceDir();
    QProcess p;
    p.start(qEnvironmentVariable("TARNO_MKTEMPLATE"),
            {src + QStringLiteral("/db/schema.sql"), src + QStringLiteral("/db/reference_rows.tsv"),
             out});
    // False if the program could not be started or ran past the default 30 seconds; the exit code
    // means something only after this check.
    QVERIFY(p.waitForFinished());
    QCOMPARE(p.exitCode(), 0);
    QFile rebuilt(out);
    QVERIFY(rebuilt.open(QIODevice::ReadOnly));
    QByteArray a = rebuilt.readAll();
    QByteArray b = test::templateBytes();
    // Comparing the sizes first reports two numbers on a mismatch, where the comparison of the
    // contents can only say that they differ.
    QCOMPARE(a.size(), b.size());
    // Bytes 96-99 hold the version number of the SQLite library that wrote the file; every
    // other byte must be the same.
    a.replace(96, 4, QByteArray(4, '\0'));
    // Four bytes replace four, so the later offsets stay the same in both arrays.
    b.replace(96, 4, QByteArray(4, '\0'));
    QVERIFY(a == b);
}

void TestTemplate::fileFormat()
{
    const QByteArray bytes = test::templateBytes();
    QCOMPARE(bytes.size(), 49152);
    QVERIFY(bytes.startsWith("SQLite format 3"));
    QCOMPARE(query(QStringLiteral("PRAGMA page_size")).next(), true);
    // Returns the value as text, so numbers are compared as strings too.
    auto pragma = [this](const char* name) {
        QSqlQuery q = query(QStringLiteral("PRAGMA ") + QLatin1String(name));
        q.next();
        return q.value(0).toString();
    };
    QCOMPARE(pragma("page_size"), QStringLiteral("4096"));
    QCOMPARE(pragma("page_count"), QStringLiteral("12"));
    QCOMPARE(pragma("encoding"), QStringLiteral("UTF-8"));
    QCOMPARE(pragma("user_version"), QStringLiteral("0"));
    // Rollback journal: the header's read and write versions are 1 (2 would be WAL).
    QCOMPARE(int(bytes.at(18)), 1);
    QCOMPARE(int(bytes.at(19)), 1);
    // One group in the result means the schema holds tables and nothing else. An index, even one
    // SQLite makes itself for a UNIQUE constraint, would add a second row.
    QSqlQuery objects =
        query(QStringLiteral("select type, count(*) from sqlite_master group by type"));
    QVERIFY(objects.next());
    QCOMPARE(objects.value(0).toString(), QStringLiteral("table"));
    QCOMPARE(objects.value(1).toInt(), 11);
    QVERIFY(!objects.next());
}

// The four filled tables and the seven empty ones make up the 11 that fileFormat() counts, so a
// new table needs a row here as well.
void TestTemplate::rowCounts_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<int>("rows");
    QTest::newRow("master_mod_list") << "master_mod_list" << 7;
    QTest::newRow("cink_fixprm") << "cink_fixprm" << 61;
    QTest::newRow("centfix") << "centfix" << 10;
    QTest::newRow("cink_varprm_tmpl") << "cink_varprm_tmpl" << 13;
    for (const char* empty : {"master_treatments", "master_inkres", "master_substrate",
                              "cink_varprm", "master_rslts", "master_res_stat", "inkb_rslt"})
        QTest::newRow(empty) << empty << 0;
}

void TestTemplate::rowCounts()
{
    QFETCH(QString, table);
    QFETCH(int, rows);
    // The name is joined into the text because SQL cannot bind a table name as a parameter.
    QSqlQuery q = query(QStringLiteral("select count(*) from ") + table);
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), rows);
    // The template must not contain impdat. count(*) yields a row even when nothing matches, so
    // next() succeeds and the value is 0.
    QSqlQuery impdat =
        query(QStringLiteral("select count(*) from sqlite_master where name='impdat'"));
    QVERIFY(impdat.next());
    QCOMPARE(impdat.value(0).toInt(), 0);
}

void TestTemplate::exactValues()
{
    // Looking rows up by rowid also pins their position in the table, not only their values.
    QSqlQuery q = query(QStringLiteral("select pval from cink_fixprm where rowid=29"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toDouble(), 0.012057599999999998);
    // Nulls where the reference rows have none.
    q = query(QStringLiteral(
        "select p_ix is null, meaning is null, pval from cink_fixprm where rowid=37"));
    QVERIFY(q.next());
    QVERIFY(q.value(0).toBool());
    QVERIFY(q.value(1).toBool());
    QCOMPARE(q.value(2).toDouble(), 0.0);
    // The order by decides which value comes first, not the list: k30 gives 1.0731, then k34 gives
    // 6.205.
    q = query(
        QStringLiteral("select pval from centfix where pname in ('k34','k30') order by pname"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toDouble(), 1.0731);
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toDouble(), 6.205);
    // The inner select sorts by id before the names are joined, so this checks the order of the
    // models as well as their names.
    q = query(QStringLiteral(
        "select group_concat(model) from (select model from master_mod_list order by id)"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("CCB,CTOOL,ICBM,ROTHC,YASSO,CENTURY,CNP"));
    q = query(QStringLiteral(
        "select MINIMUM, MAXIMUM, PVAL, meaning from cink_varprm_tmpl where rowid=4"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toDouble(), 1e-05);
    QCOMPARE(q.value(1).toDouble(), 2.5);
    QCOMPARE(q.value(2).toDouble(), 0.26);
    QCOMPARE(q.value(3).toString(), QStringLiteral("k12"));
}

// sqlite_master keeps the text of each CREATE TABLE as it was written, and contains() heeds case,
// so DOUBLE and double are told apart.
void TestTemplate::declaredTypes()
{
    QSqlQuery q = query(QStringLiteral("select sql from sqlite_master where name='cink_varprm'"));
    QVERIFY(q.next());
    QVERIFY(q.value(0).toString().contains(QLatin1String("error NUMERIC(28,7)")));
    q = query(QStringLiteral("select sql from sqlite_master where name='master_substrate'"));
    QVERIFY(q.next());
    QVERIFY(q.value(0).toString().contains(QLatin1String("substrat_id DOUBLE NOT NULL")));
    QVERIFY(q.value(0).toString().contains(QLatin1String("cpr double")));
    q = query(QStringLiteral("select sql from sqlite_master where name='inkb_rslt'"));
    QVERIFY(q.next());
    // The closing parenthesis directly after the name shows that modres is the last column and is
    // declared without a type.
    QVERIFY(q.value(0).toString().contains(QLatin1String("modres)")));
}

QTEST_GUILESS_MAIN(TestTemplate)
#include "test_template.moc"
