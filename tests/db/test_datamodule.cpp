// The data module: named queries on a fresh database, reconnection, errors and initialize().
#include "core/appcontext.h"
#include "core/errors.h"
#include "db/datamodule.h"
#include "testutil.h"

#include <QListWidget>
#include <QSignalSpy>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarno;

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
    void ensembleMeans();
    void execAndScalarRunOnTheGeneralQuery();
    void openImpdatShowsTheWholeTable();
    void initializeSignalsAndGivesFullNamesAsTooltips();

private:
    static void exec(const QString& sql) { test::exec(sql); }
    QTemporaryDir* m_dir = nullptr;
    QListWidget* m_treatments = nullptr;
    QListWidget* m_models = nullptr;
};

void TestDataModule::init()
{
    m_dir = new QTemporaryDir;
    DataModule1 = new TDataModule1;
    m_treatments = new QListWidget;
    m_models = new QListWidget;
    DataModule1->setFittingLists(m_treatments, m_models);
    const QString path = test::makeDatabase(m_dir->filePath(QStringLiteral("exp.sqlite")));
    DataModule1->setDatabaseFile(path);
    mainValues().databasePath = path;
}

void TestDataModule::cleanup()
{
    delete DataModule1;
    DataModule1 = nullptr;
    delete m_treatments;
    delete m_models;
    delete m_dir;
}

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
    const QHash<QString, DbQuery*> queries = {
        {"subst_qry", &DataModule1->subst_qry}, {"treatment_liste", &DataModule1->treatment_liste},
        {"pres", &DataModule1->pres},           {"tmtres", &DataModule1->tmtres},
        {"ensres", &DataModule1->ensres},       {"modprm", &DataModule1->modprm},
        {"modsel", &DataModule1->modsel},       {"subst_lst", &DataModule1->subst_lst}};
    QSqlQuery q = queries.value(query)->open({{"TMT", 1}, {"MOD", "CNP"}});
    QStringList names;
    for (int i = 0; i < q.record().count(); ++i)
        names << q.record().fieldName(i);
    QCOMPARE(names, columns);
}

void TestDataModule::fixedFieldsNameTheGridColumns()
{
    exec("insert into master_res_stat (model, id, AIC, RMSE, RRMSE, logLik, PHUM) values "
         "('YASSO', 1, 1.5, 0.2, 0.3, -4, 0.25), ('CCB', 1, 2.5, 0.1, 0.2, -3, 0.35)");
    FixedFieldModel model;
    DataModule1->tmtres.openInto(model, {{"TMT", 1}});
    QStringList headers;
    for (int c = 0; c < model.columnCount(); ++c)
        headers << model.headerData(c, Qt::Horizontal).toString();
    QCOMPARE(headers, (QStringList{"model", "AIC", "RMSE", "RRMSE", "logLik", "PHUM"}));
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.data(model.index(0, 0)).toString(), QStringLiteral("CCB"));
    QCOMPARE(model.data(model.index(1, 5)).toDouble(), 0.25);

    exec("insert into master_substrate values (1, 'a substrate name longer than thirty chars', "
         "90, 45, 20, 200)");
    DataModule1->subst_lst.openInto(model);
    QCOMPARE(model.data(model.index(0, 0)).typeId(), int(QMetaType::Double));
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
    DataModule1->ins_sbst.execSQL({{"ID", 2},
                                   {"SUBST", "manure'; drop table x; --"},
                                   {"DM", 20.0},
                                   {"CDM", 35.0},
                                   {"CNR", 15.0},
                                   {"CPR", 60.0}});
    const int changed = DataModule1->upd_sbst.execSQL({{"SUBST", "wheat straw"},
                                                       {"DM", 91.0},
                                                       {"CDM", 45.0},
                                                       {"CNR", 81.0},
                                                       {"CPR", 401.0},
                                                       {"ID", 1}});
    QCOMPARE(changed, 1);
    QSqlQuery q = DataModule1->subst_qry.open();
    QVERIFY(q.next());
    QCOMPARE(q.value("substrate").toString(), QStringLiteral("wheat straw"));
    QCOMPARE(q.value("cpr").toDouble(), 401.0);
    QVERIFY(q.next());
    QCOMPARE(q.value("substrate").toString(), QStringLiteral("manure'; drop table x; --"));
    QCOMPARE(q.value("dm").toDouble(), 20.0);
}

void TestDataModule::reopensAfterClose()
{
    QVERIFY(!DataModule1->connected());
    DataModule1->modsel.open({{"TMT", 1}});
    QVERIFY(DataModule1->connected());
    DataModule1->close();
    QVERIFY(!DataModule1->connected());
    QSqlQuery q = DataModule1->treatment_liste.open();
    QVERIFY(DataModule1->connected());
    QCOMPARE(DataModule1->databaseFile(), mainValues().databasePath);
}

void TestDataModule::failingStatementRaisesEngineMessage()
{
    try {
        DataModule1->query(QStringLiteral("select * from no_such_table"));
        QFAIL("no error raised");
    } catch (const DbError& e) {
        QVERIFY2(e.message().contains(QLatin1String("no such table")), qPrintable(e.message()));
    }
}

void TestDataModule::heldConnectionStaysClosed()
{
    DataModule1->open();
    DataModule1->holdClosed(QStringLiteral("a fit is running"));
    QVERIFY(!DataModule1->connected());
    QVERIFY_THROWS_EXCEPTION(DbError, DataModule1->modsel.open({{"TMT", 1}}));
    QVERIFY(!DataModule1->connected());
    DataModule1->release();
    DataModule1->modsel.open({{"TMT", 1}});
    QVERIFY(DataModule1->connected());
}

void TestDataModule::initializeOnFreshDatabase()
{
    m_treatments->addItem(QStringLiteral("stale"));
    DataModule1->initialize();
    QCOMPARE(m_treatments->count(), 0);
    QStringList models;
    QList<int> ids;
    for (int i = 0; i < m_models->count(); ++i) {
        models << m_models->item(i)->text();
        ids << m_models->item(i)->data(Qt::UserRole).toInt();
        QCOMPARE(m_models->item(i)->checkState(), Qt::Unchecked);
    }
    QCOMPARE(models, (QStringList{"CCB", "CTOOL", "ICBM", "ROTHC", "YASSO", "CENTURY", "CNP"}));
    QCOMPARE(ids, (QList<int>{1, 2, 3, 4, 5, 6, 8}));
    QCOMPARE(mainValues().wpath, QDir::toNativeSeparators(m_dir->path() + QLatin1Char('/')));
}

void TestDataModule::initializeListsTreatmentsById()
{
    exec("insert into master_treatments (ID, trtmnt, long_name) values (3, 'b', 'third'), "
         "(1, 'a', '')");
    DataModule1->initialize();
    QCOMPARE(m_treatments->count(), 2);
    QCOMPARE(m_treatments->item(0)->data(Qt::UserRole).toInt(), 1);
    QCOMPARE(m_treatments->item(0)->text(), QString());
    QCOMPARE(m_treatments->item(1)->data(Qt::UserRole).toInt(), 3);
    QCOMPARE(m_treatments->item(1)->text(), QStringLiteral("third"));
}

void TestDataModule::ensembleMeans()
{
    exec("insert into master_res_stat (model, id, RMSE, PHUM) values ('CCB', 1, 0.5, 0.3)");
    QSqlQuery q = DataModule1->ensres.open({{"TMT", 1}});
    QVERIFY(q.next());
    QVERIFY(test::fuzzyCompare(q.value("ens_mean").toDouble(), 0.3));
    QVERIFY(test::fuzzyCompare(q.value("ari_mean").toDouble(), 0.3));

    // A perfect fit (RMSE 0) divides by zero, and a fit without PHUM has nothing to weigh:
    // both count in neither sum of the weighted mean, and the plain mean skips the missing
    // PHUM only.
    exec("insert into master_res_stat (model, id, RMSE, PHUM) values ('ICBM', 1, 0, 0.5), "
         "('YASSO', 1, 0.25, 0.1), ('CENTURY', 1, 0.1, null)");
    q = DataModule1->ensres.open({{"TMT", 1}});
    QVERIFY(q.next());
    const double expected = (0.3 / 0.25 + 0.1 / 0.0625) / (1 / 0.25 + 1 / 0.0625);
    QVERIFY2(test::fuzzyCompare(q.value("ens_mean").toDouble(), expected),
             qPrintable(q.value("ens_mean").toString()));
    QVERIFY(test::fuzzyCompare(q.value("ari_mean").toDouble(), 0.3));
}

void TestDataModule::execAndScalarRunOnTheGeneralQuery()
{
    QCOMPARE(DataModule1->exec("insert into master_treatments (ID, trtmnt) values (:id, :t), "
                               "(:id + 1, :t)",
                               {{"ID", 4}, {"T", "it's"}}),
             2);
    QCOMPARE(
        DataModule1
            ->scalar("select max(ID) from master_treatments where trtmnt = :t", {{"t", "it's"}})
            .toInt(),
        5);
    QVERIFY(DataModule1->scalar("select ID from master_treatments where ID = 99").isNull());
    QCOMPARE(DataModule1->hqry.SQL(),
             QStringLiteral("select ID from master_treatments where ID = 99"));
    QVERIFY_THROWS_EXCEPTION(DbError, DataModule1->exec("update no_such_table set x = 1"));
}

void TestDataModule::openImpdatShowsTheWholeTable()
{
    exec("create table impdat (\"time d\" float8, \"T 1\" float8)");
    exec("insert into impdat values (0, 1.5), (7, null)");
    FixedFieldModel model;
    DataModule1->openImpdat(model);
    QCOMPARE(model.columnCount(), 2);
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("T 1"));
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.data(model.index(0, 1)).toDouble(), 1.5);
    QVERIFY(model.data(model.index(1, 1)).isNull());
}

void TestDataModule::initializeSignalsAndGivesFullNamesAsTooltips()
{
    exec("insert into master_treatments (ID, trtmnt, long_name) values (1, 'a', 'a long name')");
    QSignalSpy initialized(DataModule1, &TDataModule1::initialized);
    DataModule1->initialize();
    QCOMPARE(initialized.size(), 1);
    QCOMPARE(m_treatments->item(0)->toolTip(), QStringLiteral("a long name"));
    QCOMPARE(DataModule1->treatmentRows().size(), 1);
    QCOMPARE(DataModule1->modelRows().size(), 7);
}

QTEST_MAIN(TestDataModule)
#include "test_datamodule.moc"
