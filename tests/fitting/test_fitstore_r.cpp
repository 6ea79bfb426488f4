// The store against real fits: the rows the fitting script stored for a pair, stored again
// through FitStore, give the same tables; and a refit that R refuses keeps the earlier rows.
#include "core/processrunner.h"
#include "db/datamodule.h"
#include "fitting/fitpreparation.h"
#include "fitting/fitrun.h"
#include "fitting/fitstore.h"
#include "fitting/r/rfitengine.h"
#include "results/cnprecord.h"
#include "testutil.h"

#include <QSignalSpy>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace tarno;

namespace {

// A cumulative CO2-C series at twelve times up to day 42.
const QList<double> TIMES = {0, 1, 2, 3, 5, 7, 10, 14, 21, 28, 35, 42};
// Paired with TIMES by index, twelve values to twelve times. init() loops over the length of
// TIMES, so a shorter list here would be indexed past its end.
const QList<double> VALUES = {0, 9.1, 16.4, 22.3, 27.2, 33.7, 38.9, 42.8, 46.9, 49.4, 51.3, 52.9};

/// A table's rows of a pair, each value with its storage class.
struct TableRows
{
    QString table;
    QStringList columns;
    QList<QList<QVariant>> rows;
    // Parallel to rows: types[r][c] is the SQLite typeof() of rows[r][c], with both indexed by
    // columns[c].
    QList<QStringList> types;
};

// The order matters: the first test picks cink_varprm, master_rslts and master_res_stat by the
// indexes 0, 1 and 2.
const QStringList PAIR_TABLES = {"cink_varprm", "master_rslts", "master_res_stat", "fit_engine"};

// Takes the column names from the database itself, so a column added to a table is compared
// without a change here. Only treatment 1 is read, in rowid order, which makes the order of
// storing part of the comparison.
TableRows readRows(const QString& table, const QString& model)
{
    TableRows result{table, {}, {}, {}};
    for (QSqlQuery q = DataModule1->query("pragma table_info(" + table + ")"); q.next();)
        if (q.value(1).toString() != "fitted_at") // when, not what
            result.columns << q.value(1).toString();
    // Each column is selected twice, first all values, then all storage classes. For columns a and
    // b the row is a, b, typeof(a), typeof(b); with n = 2 the class of b is at 2 + 1 = 3.
    QStringList select = result.columns;
    for (const QString& c : result.columns)
        select << "typeof(" + c + ")";
    QSqlQuery q = DataModule1->query("select " + select.join(", ") + " from " + table +
                                         " where id = 1 and model = :model order by rowid",
                                     {{"model", model}});
    const qsizetype n = result.columns.size();
    while (q.next()) {
        QList<QVariant> values;
        QStringList types;
        for (qsizetype c = 0; c < n; ++c) {
            values << q.value(int(c));
            types << q.value(int(n + c)).toString();
        }
        result.rows << values;
        result.types << types;
    }
    return result;
}

/// The stored fit of (1, model), read back as FitStore takes it.
StoredFit readFit(const QString& model)
{
    const Params pair = {{"model", model}};
    StoredFit fit;
    fit.treatmentId = 1;
    fit.model = model;
    for (QSqlQuery q = DataModule1->query("select pname, PVAL, error from cink_varprm where ID = 1 "
                                          "and model = :model order by rowid",
                                          pair);
         q.next();)
        fit.parameters.append(
            {q.value(0).toString(), q.value(1).toDouble(), q.value(2).toDouble()});
    for (QSqlQuery q = DataModule1->query("select time, observed, predicted, y1, y2, y3, y4, y5 "
                                          "from master_rslts where id = 1 and model = :model "
                                          "order by rowid",
                                          pair);
         q.next();) {
        StoredFit::Point point{
            q.value(0).toDouble(), q.value(1).toDouble(), q.value(2).toDouble(), {}};
        for (int i = 0; i < 5; ++i)
            if (!q.value(3 + i).isNull())
                point.pools[i] = q.value(3 + i).toDouble();
        fit.series << point;
    }
    QSqlQuery q = DataModule1->query("select tmax, AIC, RMSE, RRMSE, logLik, PHUM, MHUM, THUM "
                                     "from master_res_stat where id = 1 and model = :model",
                                     pair);
    // The row must be fetched before the values below are read. QVERIFY cannot be used in a
    // function that returns a value, hence qFatal, which ends the whole test program.
    if (!q.next())
        qFatal("no statistics row");
    fit.tMax = q.value(0).toDouble();
    fit.aic = q.value(1).toDouble();
    fit.rmse = q.value(2).toDouble();
    fit.rrmse = q.value(3).toDouble();
    fit.logLik = q.value(4).toDouble();
    // Reads from the current row of q and keeps NULL apart from 0, so that a missing value does
    // not come back as a number.
    auto optional = [&](int c) {
        return q.value(c).isNull() ? std::nullopt : std::optional<double>(q.value(c).toDouble());
    };
    fit.phum = optional(5);
    fit.mhum = optional(6);
    fit.thum = optional(7);
    return fit;
}

} // namespace

class TestFitStoreR : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void storingTheScriptsRowsGivesTheSameTables_data();
    void storingTheScriptsRowsGivesTheSameTables();
    void refitRefusedByRKeepsTheEarlierRows();

private:
    FitOutcome fit(const QString& model, const QString& tMax);
    void compare(const TableRows& actual, const TableRows& expected);

    // Declared before the module, so it is destroyed after it: the database file lies in this
    // directory.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TDataModule1> m_module;
};

void TestFitStoreR::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_module = std::make_unique<TDataModule1>();
    // readRows() and readFit() query through this global, so it has to point at the scratch
    // database's module before a test calls them.
    DataModule1 = m_module.get();
    m_module->setDatabaseFile(test::makeDatabase(m_dir->filePath("inkubation.sqlite")));
    test::exec("insert into master_substrate values (1, 'wheat straw', 90, 45, 80, 400)");
    test::exec("insert into master_treatments (ID, wdh, trtmnt, substrat, experiment, dauer, "
               "ink_temp, state, clay, silt, klasse, soc_soil, long_name, substrat_id, c_fom) "
               "values (1, 1, 'S1', 'S1', 'experiment', 56, 20, -99, 15, 40, 'klasse', 5, "
               "'straw on loam', 1, 100)");
    for (qsizetype i = 0; i < TIMES.size(); ++i)
        test::exec("insert into master_inkres (id, time, s_ix, obsval) values (1, :t, 5, :v)",
                   {{"t", TIMES.at(i)}, {"v", VALUES.at(i)}});
}

void TestFitStoreR::cleanup()
{
    // Cleared first so that the global never points at a destroyed module; the module then goes
    // before the directory that holds its file.
    DataModule1 = nullptr;
    m_module.reset();
    m_dir.reset();
}

// Fits treatment 1 with one model through R and blocks until the run ends. A fit that R refuses is
// still returned, with completed false; only a run that does not end or reports no single fit
// stops the program.
FitOutcome TestFitStoreR::fit(const QString& model, const QString& tMax)
{
    ProcessRunner runner;
    RFitEngine engine(*m_module, &runner, test::rHome());
    FitRun run(*m_module, engine);
    // Both spies are connected before start(), as they record only what is emitted after their
    // creation.
    QSignalSpy fits(&run, &FitRun::fitFinished);
    QSignalSpy finished(&run, &FitRun::runFinished);
    run.start({{1, "straw on loam"}}, {model}, tMax);
    // wait() sees only a new emission, so a run that ended inside start() has to be caught by
    // isEmpty(). The limit is 600000 ms, ten minutes.
    if (finished.isEmpty() && !finished.wait(600000))
        qFatal("the fit did not end");
    if (fits.size() != 1)
        qFatal("the run stopped: %s", qPrintable(finished.first().first().toString()));
    return fits.first().at(1).value<FitOutcome>();
}

// A failed check returns from this function only; the test is marked failed, but its caller goes
// on to the next table.
void TestFitStoreR::compare(const TableRows& actual, const TableRows& expected)
{
    // These three checks come before the loop because it indexes the actual rows with the expected
    // bounds.
    QCOMPARE(actual.columns, expected.columns);
    QCOMPARE(actual.rows.size(), expected.rows.size());
    QCOMPARE(actual.types, expected.types);
    for (qsizetype r = 0; r < expected.rows.size(); ++r)
        for (qsizetype c = 0; c < expected.columns.size(); ++c) {
            const QVariant& a = actual.rows.at(r).at(c);
            const QVariant& e = expected.rows.at(r).at(c);
            const QString where = QStringLiteral("%1 row %2 %3: %4 / %5")
                                      .arg(expected.table)
                                      .arg(r)
                                      .arg(expected.columns.at(c), a.toString(), e.toString());
            // Reals may differ by the tolerance 1e-12; integers, texts and NULLs must be equal.
            // The expected class serves for both sides, since the types were compared above.
            if (expected.types.at(r).at(c) == "real")
                QVERIFY2(test::fuzzyCompare(a.toDouble(), e.toDouble(), 1e-12), qPrintable(where));
            else
                QVERIFY2(a == e, qPrintable(where));
        }
}

void TestFitStoreR::storingTheScriptsRowsGivesTheSameTables_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("tMax");
    QTest::newRow("ICBM to day 42") << "ICBM"
                                    << "42";
    // Day 30.5 falls between the observations at 28 and 35, while 42 is the last observed day.
    QTest::newRow("CNP to day 30.5") << "CNP"
                                     << "30.5";
}

void TestFitStoreR::storingTheScriptsRowsGivesTheSameTables()
{
    QFETCH(QString, model);
    QFETCH(QString, tMax);
    const FitOutcome outcome = fit(model, tMax);
    QVERIFY2(outcome.completed, qPrintable(outcome.reason));
    QList<TableRows> byScript;
    for (const QString& table : PAIR_TABLES)
        byScript << readRows(table, model);
    // Two empty tables would compare equal, so a fit that stored nothing has to fail here.
    QVERIFY(!byScript.at(0).rows.isEmpty() && !byScript.at(1).rows.isEmpty());
    QCOMPARE(byScript.at(2).rows.size(), 1);
    // Has to be read before the results are deleted below, because the store is fed from this
    // copy.
    const StoredFit result = readFit(model);

    // The pair as a fit finds it: prepared, without results.
    FitPreparation preparation(*m_module);
    preparation.prepare(1, model);
    // Without these deletes the script's own rows could pass for the store's. cink_varprm is not
    // emptied and keeps what prepare() left in it.
    for (const QString& table : {"master_rslts", "master_res_stat", "fit_engine"})
        test::exec(QStringLiteral("delete from %1 where id = 1 and model = :model").arg(table),
                   {{"model", model}});
    FitStore(*m_module).store(result, "R");
    preparation.release(1, model);

    for (qsizetype i = 0; i < PAIR_TABLES.size(); ++i)
        compare(readRows(PAIR_TABLES.at(i), model), byScript.at(i));
}

void TestFitStoreR::refitRefusedByRKeepsTheEarlierRows()
{
    QVERIFY(fit("CNP", "42").completed);
    QList<TableRows> before;
    for (const QString& table : PAIR_TABLES)
        before << readRows(table, "CNP");
    // The record is taken as well as the tables, to show that what is read from them for treatment
    // 1 also survives the refusal.
    const QStringList record = test::queryRows(CnpRecord::statement(1));
    QCOMPARE(record.size(), 1);

    // No observation up to day 0: R marks the parameters and stops.
    const FitOutcome refused = fit("CNP", "0");
    QVERIFY(!refused.completed);
    QVERIFY2(refused.reason.startsWith("R ended without completing the fit (exit code 1): Error"),
             qPrintable(refused.reason));
    QVERIFY(refused.previousKept && refused.hadPrevious);
    QCOMPARE(test::scalar("pragma integrity_check").toString(), QStringLiteral("ok"));
    for (qsizetype i = 0; i < PAIR_TABLES.size(); ++i)
        compare(readRows(PAIR_TABLES.at(i), "CNP"), before.at(i));
    QCOMPARE(test::queryRows(CnpRecord::statement(1)), record);

    // The refusal must not block the pair: the same fit as at the start has to complete again.
    QVERIFY(fit("CNP", "42").completed);
}

QTEST_GUILESS_MAIN(TestFitStoreR)
#include "test_fitstore_r.moc"
