// Experiment database files: creating one from the template, and telling one from files that
// are not (empty, text, other SQLite databases) without changing them.
#include "db/datamodule.h"
#include "db/experimentdatabase.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarno;

namespace {

/// An SQLite database at `path` holding only the tables named.
void makeSqlite(const QString& path, const QStringList& tables)
{
    {
        // A connection name of its own keeps the default connection out of this. The inner block
        // destroys db before removeDatabase() is called, since Qt warns about a connection still
        // in use if a QSqlDatabase object for it is alive.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "make");
        db.setDatabaseName(path);
        QVERIFY(db.open());
        // An SQL parameter can stand for a value but not for a table name, so the name is put into
        // the text.
        for (const QString& table : tables)
            QVERIFY(QSqlQuery(db).exec(QStringLiteral("create table %1 (x)").arg(table)));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("make"));
}

QByteArray contents(const QString& path)
{
    // A missing file or a folder gives the marker text instead of empty bytes. A check that
    // created an empty file at a missing path would therefore be noticed when the contents are
    // compared.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

} // namespace

// The test functions share no members: each makes its own temporary directory or scratch database,
// so they can run in any order.
class TestExperimentDatabase : public QObject
{
    Q_OBJECT
private slots:
    void recognise_data();
    void recognise();
    void checkLeavesTheConnectedDatabaseAlone();
    void create();
    void createRefuses_data();
    void createRefuses();
};

// kind selects what recognise() puts at the path, and reason is a part of the message expected.
// "missing" has no branch there, so nothing is created for it.
void TestExperimentDatabase::recognise_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason"); // empty: it is one
    QTest::newRow("template copy") << "template"
                                   << "";
    QTest::newRow("missing") << "missing"
                             << "the file does not exist";
    QTest::newRow("folder") << "folder"
                            << "it is not a file";
    QTest::newRow("empty") << "empty"
                           << "the file is empty";
    QTest::newRow("CSV") << "csv"
                         << "it is not an SQLite database";
    QTest::newRow("SQLite without the tables")
        << "other"
        << "it has no table master_treatments, master_mod_list";
    // recognise() creates this table as MASTER_TREATMENTS. Only the other table may be reported
    // missing, so names are compared without regard to case.
    QTest::newRow("treatments only") << "treatments"
                                     << "it has no table master_mod_list";
    // The first 16 bytes are a valid SQLite header string and the rest is filler, so the fault
    // shows only when the database is read. The text expected is SQLite's own.
    QTest::newRow("damaged after the header") << "damaged"
                                              << "file is not a database";
}

void TestExperimentDatabase::recognise()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.sqlite"));
    if (kind == "template")
        test::makeDatabase(path);
    else if (kind == "folder")
        QDir().mkpath(path);
    else if (kind == "empty")
        test::writeFile(path, QByteArray());
    else if (kind == "csv")
        test::writeFile(path, "time_d;co2\n1;2\n");
    else if (kind == "other")
        makeSqlite(path, {QStringLiteral("notes")});
    else if (kind == "treatments")
        makeSqlite(path, {QStringLiteral("MASTER_TREATMENTS")});
    else if (kind == "damaged")
        test::writeFile(path, QByteArray("SQLite format 3\0", 16) + QByteArray(4080, '\xff'));
    const QByteArray before = contents(path);

    // A marker that must survive a successful check: the reason is written only when the file is
    // refused.
    QString why = QStringLiteral("untouched");
    const bool isOne = isExperimentDatabase(path, &why);
    QCOMPARE(isOne, reason.isEmpty());
    if (isOne)
        QCOMPARE(why, QStringLiteral("untouched"));
    else
        QVERIFY2(why.contains(reason), qPrintable(why));
    // Looking changes nothing: an empty file is not made a database.
    QCOMPARE(contents(path), before);
}

void TestExperimentDatabase::checkLeavesTheConnectedDatabaseAlone()
{
    test::ScratchDatabase scratch;
    DataModule1->open();
    const QString connected = DataModule1->databaseFile();
    // A second valid database beside the connected one: checking it must neither close the
    // module's connection nor point it at another file.
    const QString other = test::makeDatabase(scratch.filePath(QStringLiteral("other.sqlite")));
    QVERIFY(isExperimentDatabase(other));
    // The reason can be left out when only the answer matters.
    QVERIFY(!isExperimentDatabase(scratch.filePath(QStringLiteral("none.sqlite"))));
    QVERIFY(DataModule1->connected());
    QCOMPARE(DataModule1->databaseFile(), connected);
    // The template lists seven models, and they can still be read after both checks.
    QCOMPARE(test::queryRows(QStringLiteral("select count(*) from master_mod_list")),
             QStringList{"7"});
}

void TestExperimentDatabase::create()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("new.sqlite"));
    QString why;
    QVERIFY(createExperimentDatabase(path, &why));
    // A new database is a byte-for-byte copy of the template.
    QCOMPARE(contents(path), test::templateBytes());
    QVERIFY(isExperimentDatabase(path));
    // A second time the file exists, and it is kept as it is.
    test::writeFile(path, "changed");
    QVERIFY(!createExperimentDatabase(path, &why));
    QVERIFY2(why.contains(QLatin1String("exists")), qPrintable(why));
    QCOMPARE(contents(path), QByteArray("changed"));
}

// Names that must be refused: nothing to name a file, an existing folder, a pattern or forbidden
// character in the name, and a folder that does not exist.
void TestExperimentDatabase::createRefuses_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << "";
    QTest::newRow("blank") << "   ";
    QTest::newRow("folder") << "sub";
    QTest::newRow("folder with separator") << "sub/";
    QTest::newRow("unchanged default") << "*.sqlite";
    QTest::newRow("colon") << "a:b.sqlite";
    QTest::newRow("control character") << "a\tb.sqlite";
    QTest::newRow("missing folder") << "none/x.sqlite";
}

void TestExperimentDatabase::createRefuses()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("sub"));
    // Empty and blank names are passed on as they are; behind the directory's path they would no
    // longer be empty or blank.
    const QString path = name.trimmed().isEmpty() ? name : dir.filePath(name);
    QString why;
    QVERIFY(!createExperimentDatabase(path, &why));
    QVERIFY(!why.isEmpty());
    // A refusal leaves nothing behind: no file, and no folder "none" made for the sake of the
    // path.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{"sub"});
    // Looks inside "sub" too, as the list above would not show a file created there.
    QVERIFY(QDir(dir.filePath(QStringLiteral("sub"))).isEmpty());
}

QTEST_MAIN(TestExperimentDatabase)
#include "test_experimentdatabase.moc"
