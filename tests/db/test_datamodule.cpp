// The data module: named queries on a fresh database, reconnection, errors, and the rows
// initialize() hands the fitting window's lists.
#include "core/appcontext.h"
#include "core/errors.h"
#include "db/datamodule.h"
#include "testutil.h"

#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarno;

// Runs the data module against a new database file for each test function and each data row.
// init() makes the file in a temporary directory, creates the global DataModule1 on it and records
// the signals that initialize() sends; cleanup() takes both down again. The initialize tests
// compare that record, m_handed with the two row lists, with what the tables hold. The other tests
// call the module's queries directly, mostly on rows they have first put in through test::exec, so
// no test depends on rows left by another.
class TestDataModule : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void namedQueriesRun_data();
    void namedQueriesRun();
    void fixedFieldsNameTheGridColumns();
    void substrateInsertAndUpdateBindByName();
    void reopensAfterClose();
    void failingStatementRaisesEngineMessage();
    void heldConnectionStaysClosed();
    void initializeOnFreshDatabase();
    void initializeListsTreatmentsById();
    void initializeHandsOnTheListsBeforeItSignals();
    void initializeStopsAtAFailingList();
    void ensembleMeans();
    void execAndScalarRunOnTheGeneralQuery();
    void openImpdatShowsTheWholeTable();

private:
    /// What initialize() handed on, in order: "treatments", "models" and "initialized".
    QStringList m_handed;
    // Rows of the latest treatmentRowsRead signal: each signal replaces the list, so rows never
    // add up over several initialize() calls.
    QList<ListRow> m_treatments;
    QList<ListRow> m_models;
    // Owned by the fixture: made in init() and deleted in cleanup(), because the one test object
    // outlives all its test functions.
    QTemporaryDir* m_dir = nullptr;
};

namespace {

// Keeps the order of the rows, so comparing the result checks the sorting as well as the texts.
QStringList texts(const QList<ListRow>& rows)
{
    QStringList result;
    for (const ListRow& row : rows)
        result << row.text;
    return result;
}

// An id that is no number becomes 0 through toInt() and would show up as a mismatch in the
// comparison.
QList<int> ids(const QList<ListRow>& rows)
{
    QList<int> result;
    for (const ListRow& row : rows)
        result << row.id.toInt();
    return result;
}

} // namespace

// QtTest calls this before every test function and every data row. The signals are connected
// before any test can call initialize(), so the record misses none of them.
void TestDataModule::init()
{
    m_dir = new QTemporaryDir;
    DataModule1 = new TDataModule1;
    // The same test object serves all test functions, so the record of the previous one has to be
    // emptied here.
    m_handed.clear();
    m_treatments.clear();
    m_models.clear();
    connect(DataModule1, &TDataModule1::treatmentRowsRead, this,
            [this](const QList<ListRow>& rows) {
                m_handed << "treatments";
                m_treatments = rows;
            });
    connect(DataModule1, &TDataModule1::modelRowsRead, this, [this](const QList<ListRow>& rows) {
        m_handed << "models";
        m_models = rows;
    });
    connect(DataModule1, &TDataModule1::initialized, this, [this] { m_handed << "initialized"; });
    const QString path = test::makeDatabase(m_dir->filePath(QStringLiteral("exp.sqlite")));
    // Only names the file. The connection is opened later, by the first query or by open();
    // reopensAfterClose() relies on finding it closed here.
    DataModule1->setDatabaseFile(path);
    mainValues().databasePath = path;
}

void TestDataModule::cleanup()
{
    // The module goes first, as its database file lies in the directory that QTemporaryDir removes
    // when it is deleted.
    delete DataModule1;
    DataModule1 = nullptr;
    delete m_dir;
}

// Each row names a query and the columns it must return. Order and letter case count:
// treatment_liste gives "ID" where pres gives "id".
void TestDataModule::namedQueriesRun_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("columns");
    QTest::newRow("subst_qry") << "subst_qry" << QStringList{"substrat_id", "substrate", "dm",
                                                             "c_dm",        "cnr",       "cpr"};
    QTest::newRow("treatment_liste")
        << "treatment_liste" << QStringList{"ID", "trtmnt", "long_name"};
    QTest::newRow("pres") << "pres" << QStringList{"id", "trtmnt", "substrat", "n"};
    QTest::newRow("tmtres") << "tmtres"
                            << QStringList{"model", "AIC", "RMSE", "RRMSE", "logLik", "PHUM"};
    QTest::newRow("ensres") << "ensres" << QStringList{"ens_mean", "ari_mean"};
    QTest::newRow("modprm") << "modprm" << QStringList{"parameter", "value", "error"};
    QTest::newRow("modsel") << "modsel" << QStringList{"model"};
    QTest::newRow("subst_lst") << "subst_lst" << QStringList{"substrat_id", "substrate", "dm",
                                                             "c_dm",        "cnr",       "cpr"};
}

void TestDataModule::namedQueriesRun()
{
    QFETCH(QString, query);
    QFETCH(QStringList, columns);
    // Maps the names of the data rows to the module's members. It is built anew in each run
    // because init() has replaced DataModule1. A name missing here would yield a null pointer, so
    // a new data row needs its entry as well.
    const QHash<QString, DbQuery*> queries = {
        {"subst_qry", &DataModule1->subst_qry}, {"treatment_liste", &DataModule1->treatment_liste},
        {"pres", &DataModule1->pres},           {"tmtres", &DataModule1->tmtres},
        {"ensres", &DataModule1->ensres},       {"modprm", &DataModule1->modprm},
        {"modsel", &DataModule1->modsel},       {"subst_lst", &DataModule1->subst_lst}};
    // All queries get the same two values. subst_qry and treatment_liste are opened without any in
    // other tests, so a query has to accept values it has no use for.
    QSqlQuery q = queries.value(query)->open({{"TMT", 1}, {"MOD", "CNP"}});
    QStringList names;
    // The names come from the statement's record and not from a row, so the check also works where
    // the result is empty.
    for (int i = 0; i < q.record().count(); ++i)
        names << q.record().fieldName(i);
    QCOMPARE(names, columns);
}

void TestDataModule::fixedFieldsNameTheGridColumns()
{
    // YASSO goes in before CCB, yet CCB is expected in the first row: the order comes from the
    // query, not from the insertion.
    test::exec("insert into master_res_stat (model, id, AIC, RMSE, RRMSE, logLik, PHUM) values "
               "('YASSO', 1, 1.5, 0.2, 0.3, -4, 0.25), ('CCB', 1, 2.5, 0.1, 0.2, -3, 0.35)");
    FixedFieldModel model;
    DataModule1->tmtres.openInto(model, {{"TMT", 1}});
    QStringList headers;
    for (int c = 0; c < model.columnCount(); ++c)
        headers << model.headerData(c, Qt::Horizontal).toString();
    QCOMPARE(headers, (QStringList{"model", "AIC", "RMSE", "RRMSE", "logLik", "PHUM"}));
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.data(model.index(0, 0)).toString(), QStringLiteral("CCB"));
    // Row 1, column 5 is the PHUM of YASSO, 0.25.
    QCOMPARE(model.data(model.index(1, 5)).toDouble(), 0.25);

    test::exec(
        "insert into master_substrate values (1, 'a substrate name longer than thirty chars', "
        "90, 45, 20, 200)");
    // Reuses the model that held the tmtres rows: openInto() has to replace its columns and rows.
    DataModule1->subst_lst.openInto(model);
    // The id was inserted as the integer 1, but the grid gets it as a double.
    QCOMPARE(model.data(model.index(0, 0)).typeId(), int(QMetaType::Double));
    // The inserted name has 41 characters; the field cuts it to 30.
    QCOMPARE(model.data(model.index(0, 1)).toString().size(), 30);
}

void TestDataModule::substrateInsertAndUpdateBindByName()
{
    DataModule1->ins_sbst.execSQL({{"ID", 1},
                                   {"SUBST", "straw"},
                                   {"DM", 90.5},
                                   {"CDM", 44.0},
                                   {"CNR", 80.0},
                                   {"CPR", 400.0}});
    // The apostrophe would end a text literal if the value were pasted into the SQL. Reading the
    // name back unchanged below shows that it is bound as a value.
    DataModule1->ins_sbst.execSQL({{"ID", 2},
                                   {"SUBST", "manure'; drop table x; --"},
                                   {"DM", 20.0},
                                   {"CDM", 35.0},
                                   {"CNR", 15.0},
                                   {"CPR", 60.0}});
    // The values are listed in another order than for the insert, with ID last: they are matched
    // by name, not by position.
    const int changed = DataModule1->upd_sbst.execSQL({{"SUBST", "wheat straw"},
                                                       {"DM", 91.0},
                                                       {"CDM", 45.0},
                                                       {"CNR", 81.0},
                                                       {"CPR", 401.0},
                                                       {"ID", 1}});
    // execSQL() returns the number of rows changed, here one of the two.
    QCOMPARE(changed, 1);
    QSqlQuery q = DataModule1->subst_qry.open();
    QVERIFY(q.next());
    QCOMPARE(q.value("substrate").toString(), QStringLiteral("wheat straw"));
    QCOMPARE(q.value("cpr").toDouble(), 401.0);
    // The second substrate must still have its own values, which shows that the update was limited
    // to ID 1.
    QVERIFY(q.next());
    QCOMPARE(q.value("substrate").toString(), QStringLiteral("manure'; drop table x; --"));
    QCOMPARE(q.value("dm").toDouble(), 20.0);
}

void TestDataModule::reopensAfterClose()
{
    QVERIFY(!DataModule1->connected());
    // Opening a named query connects on demand, without a call of open().
    DataModule1->modsel.open({{"TMT", 1}});
    QVERIFY(DataModule1->connected());
    DataModule1->close();
    QVERIFY(!DataModule1->connected());
    QSqlQuery q = DataModule1->treatment_liste.open();
    QVERIFY(DataModule1->connected());
    // close() drops the connection but keeps the file name, so the next query reaches the same
    // database.
    QCOMPARE(DataModule1->databaseFile(), mainValues().databasePath);
}

void TestDataModule::failingStatementRaisesEngineMessage()
{
    try {
        DataModule1->query(QStringLiteral("select * from no_such_table"));
        // Reached only if query() did not throw. QFAIL records the failure and leaves the test
        // function.
        QFAIL("no error raised");
    } catch (const DbError& e) {
        QVERIFY2(e.message().contains(QLatin1String("no such table")), qPrintable(e.message()));
    }
}

void TestDataModule::heldConnectionStaysClosed()
{
    // Opened first, so that holdClosed() has a live connection to close.
    DataModule1->open();
    DataModule1->holdClosed(QStringLiteral("a fit is running"));
    QVERIFY(!DataModule1->connected());
    // While the connection is held, a query throws instead of connecting on demand, and the failed
    // attempt must not leave the connection open either.
    QVERIFY_THROWS_EXCEPTION(DbError, DataModule1->modsel.open({{"TMT", 1}}));
    QVERIFY(!DataModule1->connected());
    // Lifts the hold; the next query then connects by itself again.
    DataModule1->release();
    DataModule1->modsel.open({{"TMT", 1}});
    QVERIFY(DataModule1->connected());
}

void TestDataModule::initializeOnFreshDatabase()
{
    DataModule1->initialize();
    // The treatments signal is sent even though there are no treatments, so a receiver can empty
    // its list.
    QCOMPARE(m_handed, (QStringList{"treatments", "models", "initialized"}));
    QVERIFY(m_treatments.isEmpty());
    QCOMPARE(texts(m_models),
             (QStringList{"CCB", "CTOOL", "ICBM", "ROTHC", "YASSO", "CENTURY", "CNP"}));
    // Ids are not positions in the list: 7 is not used, so CNP is the seventh row but has id 8.
    QCOMPARE(ids(m_models), (QList<int>{1, 2, 3, 4, 5, 6, 8}));
    // initialize() derives wpath from the database file: its directory, with a closing separator,
    // in the platform's notation.
    QCOMPARE(mainValues().wpath, QDir::toNativeSeparators(m_dir->path() + QLatin1Char('/')));
}

void TestDataModule::initializeListsTreatmentsById()
{
    // Inserted as 3, then 1, to show that the list is sorted by ID.
    test::exec("insert into master_treatments (ID, trtmnt, long_name) values (3, 'b', 'third'), "
               "(1, 'a', '')");
    DataModule1->initialize();
    QCOMPARE(ids(m_treatments), (QList<int>{1, 3}));
    // The text is long_name as it stands: an empty one stays empty and is not replaced by trtmnt
    // 'a'.
    QCOMPARE(texts(m_treatments), (QStringList{"", "third"}));
    QCOMPARE(ids(DataModule1->treatmentRows()), ids(m_treatments));
    QCOMPARE(texts(DataModule1->modelRows()), texts(m_models));
}

void TestDataModule::initializeHandsOnTheListsBeforeItSignals()
{
    // The fitting window puts back interrupted fits on initialized(): by then its lists hold
    // the new database's rows.
    test::exec(
        "insert into master_treatments (ID, trtmnt, long_name) values (1, 'a', 'a long name')");
    DataModule1->initialize();
    // A second call on the same module has to send the full sequence again and read the lists
    // afresh, giving one treatment and not two.
    DataModule1->initialize();
    QCOMPARE(m_handed, (QStringList{"treatments", "models", "initialized", "treatments", "models",
                                    "initialized"}));
    QCOMPARE(texts(m_treatments), QStringList{"a long name"});
}

void TestDataModule::initializeStopsAtAFailingList()
{
    // A failing statement leaves the lists as far as they were handed on, and no signal says
    // the module was initialized.
    test::exec("drop table master_mod_list");
    // The treatments are read and handed on before the models, so the missing model table stops
    // initialize() between the two. The DbError reaches the caller.
    QVERIFY_THROWS_EXCEPTION(DbError, DataModule1->initialize());
    QCOMPARE(m_handed, QStringList{"treatments"});
}

void TestDataModule::ensembleMeans()
{
    test::exec("insert into master_res_stat (model, id, RMSE, PHUM) values ('CCB', 1, 0.5, 0.3)");
    QSqlQuery q = DataModule1->ensres.open({{"TMT", 1}});
    QVERIFY(q.next());
    // With a single fit the weight cancels out: (0.3 / 0.25) / (1 / 0.25) = 0.3, the same as the
    // plain mean.
    QVERIFY(test::fuzzyCompare(q.value("ens_mean").toDouble(), 0.3));
    QVERIFY(test::fuzzyCompare(q.value("ari_mean").toDouble(), 0.3));

    // A perfect fit (RMSE 0) divides by zero, and a fit without PHUM has nothing to weigh:
    // both count in neither sum of the weighted mean, and the plain mean skips the missing
    // PHUM only.
    test::exec("insert into master_res_stat (model, id, RMSE, PHUM) values ('ICBM', 1, 0, 0.5), "
               "('YASSO', 1, 0.25, 0.1), ('CENTURY', 1, 0.1, null)");
    q = DataModule1->ensres.open({{"TMT", 1}});
    QVERIFY(q.next());
    // Each PHUM is weighted by 1 / RMSE². CCB has 0.5² = 0.25 and YASSO 0.25² = 0.0625, so the
    // result is (1.2 + 1.6) / (4 + 16) = 0.14.
    const double expected = (0.3 / 0.25 + 0.1 / 0.0625) / (1 / 0.25 + 1 / 0.0625);
    QVERIFY2(test::fuzzyCompare(q.value("ens_mean").toDouble(), expected),
             qPrintable(q.value("ens_mean").toString()));
    // ICBM counts here despite its RMSE of 0: (0.3 + 0.5 + 0.1) / 3 = 0.3.
    QVERIFY(test::fuzzyCompare(q.value("ari_mean").toDouble(), 0.3));
}

void TestDataModule::execAndScalarRunOnTheGeneralQuery()
{
    // One value serves every place its name appears, and the letter case of names does not matter:
    // "ID" fills both :id, giving the rows 4 and 5. exec() returns the number of rows inserted.
    QCOMPARE(DataModule1->exec("insert into master_treatments (ID, trtmnt) values (:id, :t), "
                               "(:id + 1, :t)",
                               {{"ID", 4}, {"T", "it's"}}),
             2);
    QCOMPARE(
        DataModule1
            ->scalar("select max(ID) from master_treatments where trtmnt = :t", {{"t", "it's"}})
            .toInt(),
        5);
    // A result without rows gives a null value, not an error.
    QVERIFY(DataModule1->scalar("select ID from master_treatments where ID = 99").isNull());
    // hqry keeps the text of the statement that scalar() ran last.
    QCOMPARE(DataModule1->hqry.SQL(),
             QStringLiteral("select ID from master_treatments where ID = 99"));
    QVERIFY_THROWS_EXCEPTION(DbError, DataModule1->exec("update no_such_table set x = 1"));

    // rows() runs its kept statement again with each call's values; a value left out is null.
    const QString sql = "select ID, trtmnt from master_treatments where ID >= :low and "
                        "(trtmnt = :t or :t is null) order by ID";
    QCOMPARE(DataModule1->rows(sql, {{"low", 4}, {"t", "it's"}}),
             (QList<QVariantList>{{4, "it's"}, {5, "it's"}}));
    // Without t the condition ":t is null" holds for every row, so low alone decides and only row
    // 5 is left.
    QCOMPARE(DataModule1->rows(sql, {{"low", 5}}), (QList<QVariantList>{{5, "it's"}}));
    QCOMPARE(DataModule1->rows(sql, {{"low", 6}}), QList<QVariantList>());
    QVERIFY_THROWS_EXCEPTION(DbError, DataModule1->rows("select x from no_such_table"));
}

void TestDataModule::openImpdatShowsTheWholeTable()
{
    // The column names contain spaces, so they have to be quoted in SQL; the grid header must show
    // them without the quotes.
    test::exec("create table impdat (\"time d\" float8, \"T 1\" float8)");
    test::exec("insert into impdat values (0, 1.5), (7, null)");
    FixedFieldModel model;
    DataModule1->openImpdat(model);
    QCOMPARE(model.columnCount(), 2);
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("T 1"));
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.data(model.index(0, 1)).toDouble(), 1.5);
    // A missing measurement stays null in the model and does not turn into 0.
    QVERIFY(model.data(model.index(1, 1)).isNull());
}

// The class with Q_OBJECT is declared in a .cpp file, so the code moc generates for it has to be
// included at the end.
QTEST_MAIN(TestDataModule)
#include "test_datamodule.moc"
