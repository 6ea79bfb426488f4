// Every statement a fitting run and the results reader run for one pair or one treatment finds
// its rows by index: the statements are caught as SQLite runs them and their query plans read.
// A full scan of a table that grows with the database makes a run's time grow with the square
// of its size.
#include "db/datamodule.h"
#include "db/experimentsession.h"
#include "db/owntables.h"
#include "fitting/fitpreparation.h"
#include "fitting/fitrun.h"
#include "fitting/native/nativefitengine.h"
#include "results/resultsreader.h"
#include "synthetictreatments.h"
#include "testutil.h"

#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QSqlDriver>
#include <QtTest>
#include <sqlite3.h>

using namespace tarno;

namespace {

/// Tables of a fixed size: the model library's templates, and the marks of pairs in work.
const QStringList FIXED_TABLES = {
    QStringLiteral("cink_fixprm"),     QStringLiteral("cink_varprm_tmpl"),
    QStringLiteral("master_mod_list"), QStringLiteral("centfix"),
    QStringLiteral("fit_snapshot"),    QStringLiteral("sqlite_master"),
    QStringLiteral("sqlite_schema")};

/// Statements whose plan says nothing about rows: transactions, savepoints and pragmas.
bool readsNoRows(const QString& sql)
{
    static const QRegularExpression control(
        QStringLiteral("^\\s*(savepoint|release|rollback|begin|commit|end|pragma|create|alter|--)"),
        QRegularExpression::CaseInsensitiveOption);
    return control.match(sql).hasMatch();
}

int collectStatement(unsigned, void* context, void* statement, void*)
{
    if (const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement)))
        static_cast<QSet<QString>*>(context)->insert(QString::fromUtf8(sql));
    return 0;
}

} // namespace

/// The statements of a run of native fits, of a fit that does not complete, and of the
/// results reader, on a database of many treatments.
class TestPairStatements : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void everyStatementFindsItsRowsByIndex_data();
    void everyStatementFindsItsRowsByIndex();
    void aFullScanIsCaught();

private:
    /// Starts catching every statement SQLite runs on the module's connection.
    void startCatching();
    void stopCatching();
    /// The full scans of tables that grow with the database in the plan of `sql`.
    QStringList fullScans(const QString& sql);

    std::unique_ptr<test::ScratchDatabase> m_db;
    QSet<QString> m_statements;
};

void TestPairStatements::init()
{
    m_db = std::make_unique<test::ScratchDatabase>();
    ExperimentSession::open(*DataModule1, DataModule1->databaseFile());
    TDataModule1::Transaction transaction(*DataModule1);
    test::insertSyntheticSubstrate(*DataModule1);
    for (int id = 1; id <= 12; ++id) {
        test::SyntheticTreatment t;
        t.id = id;
        t.model = id % 2 ? "ICBM" : "CCB";
        t.name = QStringLiteral("treatment %1").arg(id);
        t.truth = test::syntheticTruth(t.model);
        QVERIFY(test::makeSyntheticSeries(t, 40 + id, 0.3));
        // Treatment 12 has no series: its fits do not complete and get their rows back.
        if (id == 12)
            t.observations.clear();
        test::insertSyntheticTreatment(*DataModule1, t);
    }
    transaction.commit();
    m_statements.clear();
}

void TestPairStatements::cleanup()
{
    stopCatching();
    m_db.reset();
}

void TestPairStatements::startCatching()
{
    DataModule1->open();
    const QVariant handle = DataModule1->fdc().driver()->handle();
    QVERIFY(handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0);
    sqlite3* connection = *static_cast<sqlite3* const*>(handle.data());
    QVERIFY(connection);
    sqlite3_trace_v2(connection, SQLITE_TRACE_STMT, collectStatement, &m_statements);
}

void TestPairStatements::stopCatching()
{
    if (!DataModule1 || !DataModule1->connected())
        return;
    const QVariant handle = DataModule1->fdc().driver()->handle();
    if (sqlite3* connection = *static_cast<sqlite3* const*>(handle.data()))
        sqlite3_trace_v2(connection, 0, nullptr, nullptr);
}

QStringList TestPairStatements::fullScans(const QString& sql)
{
    // The plan does not depend on the values: every parameter is bound to null.
    static const QRegularExpression parameter(QStringLiteral(":([A-Za-z_][A-Za-z0-9_]*)"));
    Params nulls;
    QSet<QString> names;
    for (const QRegularExpressionMatch& m : parameter.globalMatch(sql))
        if (!names.contains(m.captured(1).toLower())) {
            names.insert(m.captured(1).toLower());
            nulls.append({m.captured(1), QVariant()});
        }
    static const QRegularExpression scan(QStringLiteral("^SCAN (TABLE )?([A-Za-z_0-9]+)"));
    QStringList scans;
    for (QSqlQuery plan = DataModule1->query(QStringLiteral("explain query plan ") + sql, nulls);
         plan.next();) {
        const QString detail = plan.value(3).toString();
        const QRegularExpressionMatch m = scan.match(detail);
        if (m.hasMatch() && !FIXED_TABLES.contains(m.captured(2), Qt::CaseInsensitive))
            scans << detail;
    }
    return scans;
}

void TestPairStatements::everyStatementFindsItsRowsByIndex_data()
{
    QTest::addColumn<QString>("road");
    QTest::newRow("a run's first fits") << QStringLiteral("first");
    QTest::newRow("refits, one that does not complete") << QStringLiteral("refit");
    QTest::newRow("a pair put back after a kill") << QStringLiteral("kill");
    QTest::newRow("the results reader") << QStringLiteral("reader");
}

void TestPairStatements::everyStatementFindsItsRowsByIndex()
{
    QFETCH(QString, road);
    NativeFitEngine engine(*DataModule1);
    const auto runAll = [&] {
        QList<FitTreatment> treatments;
        for (int id = 1; id <= 12; ++id)
            treatments.append({id, QStringLiteral("treatment %1").arg(id)});
        FitRun run(*DataModule1, engine);
        QSignalSpy finished(&run, &FitRun::runFinished);
        run.start(treatments, {QStringLiteral("ICBM"), QStringLiteral("CCB")},
                  QStringLiteral("999"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
        QCOMPARE(finished.first().first().toString(), QString());
    };
    if (road == QLatin1String("first")) {
        startCatching();
        runAll();
    } else if (road == QLatin1String("refit")) {
        runAll();
        startCatching();
        runAll();
    } else if (road == QLatin1String("kill")) {
        runAll();
        // A preparation whose fit never ended: the next open puts the pair's rows back.
        FitPreparation(*DataModule1).prepare(5, QStringLiteral("ICBM"));
        DataModule1->close();
        DataModule1->open();
        startCatching();
        QCOMPARE(FitPreparation(*DataModule1).restoreInterrupted(), 1);
    } else {
        runAll();
        startCatching();
        ResultsReader reader(*DataModule1);
        QCOMPARE(reader.treatment(3).fits.size(), 2);
        QVERIFY(!reader.series(3, QStringLiteral("ICBM")).observed.isEmpty());
        reader.phumMeans(3);
        reader.models(3);
        reader.engines(3);
    }
    stopCatching();

    // Enough statements were caught to mean something: those of the pair's own rows.
    QVERIFY2(m_statements.size() >= 5, qPrintable(QString::number(m_statements.size())));
    QStringList offending;
    for (const QString& sql : std::as_const(m_statements)) {
        if (readsNoRows(sql))
            continue;
        const QStringList scans = fullScans(sql);
        if (!scans.isEmpty())
            offending << scans.join(QStringLiteral("; ")) + QStringLiteral(" in: ") +
                             sql.simplified();
    }
    QVERIFY2(offending.isEmpty(), qPrintable(offending.join(QLatin1Char('\n'))));
}

void TestPairStatements::aFullScanIsCaught()
{
    // The check itself: a statement on a column without an index is reported.
    QCOMPARE(
        fullScans(QStringLiteral("select count(*) from master_rslts where observed = :x")).size(),
        1);
    QVERIFY(fullScans(QStringLiteral("select count(*) from master_rslts where id = :id and "
                                     "model = :model"))
                .isEmpty());
}

QTEST_GUILESS_MAIN(TestPairStatements)
#include "test_pairstatements.moc"
