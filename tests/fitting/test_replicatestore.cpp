// A replicated fit's fit_replicate row: what of the engine's tests it carries, and the row as it
// is written, replaced and left empty where a test could not be formed.
#include "db/datamodule.h"
#include "db/experimentsession.h"
#include "engine/replicates.h"
#include "fitting/replicatestore.h"
#include "testutil.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace tarno;

namespace {

// Each field gets a different number, so a value copied into the wrong field of the row shows up
// in the test. Only p varies between cases, so the expected "lack" or "fits" turns on p alone.
engine::LackOfFitTest lackOfFit(double p)
{
    engine::LackOfFitTest t;
    t.F = 3.25;
    t.p = p;
    t.dfLackOfFit = 9;
    t.dfPureError = 24;
    t.ssPureError = 0.75;
    return t;
}

engine::JarsTest jarsTest(double p)
{
    engine::JarsTest t;
    t.F = 1.5;
    t.df1 = 8;
    t.df2 = 20;
    t.p = p;
    return t;
}

/// The pair's row of fit_replicate for `engine`, its values joined by "|" (null as "null").
QString storedRow(TDataModule1& module, const QString& engine)
{
    // The order of the columns here is the order of the joined text, with jars_suspect last, after
    // jars_differ. The id and model are fixed to the pair that the writing test uses.
    const QList<QVariantList> rows = module.rows(
        "select replicates, jar_bootstrap, lof_f, lof_p, lof_df, pure_error_df, pure_error_ss, "
        "lack_of_fit, jars_f, jars_df1, jars_df2, jars_p, jars_differ, jars_suspect from "
        "fit_replicate where id = 3 and model = 'CCB' and engine = :engine",
        {{"engine", engine}});
    // A missing or doubled row comes back as text such as "0 rows", so the caller's comparison
    // fails and shows the count.
    if (rows.size() != 1)
        return QStringLiteral("%1 rows").arg(rows.size());
    QStringList values;
    // A null would turn into an empty string, so it is spelled out to keep it apart from an empty
    // text and from 0.
    for (const QVariant& v : rows.first())
        values << (v.isNull() ? QStringLiteral("null") : v.toString());
    return values.join(QLatin1Char('|'));
}

} // namespace

class TestReplicateStore : public QObject
{
    Q_OBJECT
private slots:
    void rowCarriesTheTestsThatWereFormed_data();
    void rowCarriesTheTestsThatWereFormed();
    void rowIsWrittenAndReplacedPerEngine();
};

void TestReplicateStore::rowCarriesTheTestsThatWereFormed_data()
{
    QTest::addColumn<int>("jars");
    QTest::addColumn<double>("lackOfFitP"); ///< negative: no pure-error test
    QTest::addColumn<double>("jarsP");      ///< negative: no test of the jars
    QTest::addColumn<bool>("suspect");
    QTest::addColumn<QString>("expected"); ///< "none", or the row's tests in words
    // The p of 0.01 is given on purpose: with one jar no row is made, even though a test is
    // present.
    QTest::newRow("one jar") << 1 << 0.01 << -1.0 << false << "none";
    QTest::newRow("two jars, lack of fit")
        << 2 << 0.01 << -1.0 << false << "2 jars; lof p 0.01 lack; suspect 0";
    QTest::newRow("two jars, fits")
        << 2 << 0.5 << -1.0 << false << "2 jars; lof p 0.5 fits; suspect 0";
    // Without the pure-error test, the jars cannot be suspect either: unknown, not false.
    QTest::newRow("two jars, no test") << 2 << -1.0 << -1.0 << true << "2 jars";
    // The suspect mark is handed over as the engine set it: here it stays 1 although the
    // lack-of-fit p is 0.995.
    QTest::newRow("three jars, jars differ")
        << 3 << 0.995 << 0.01 << true << "3 jars; lof p 0.995 fits; suspect 1; jars p 0.01 differ";
    QTest::newRow("three jars, jars alike")
        << 3 << 0.2 << 0.3 << false << "3 jars; lof p 0.2 fits; suspect 0; jars p 0.3 alike";
}

void TestReplicateStore::rowCarriesTheTestsThatWereFormed()
{
    QFETCH(int, jars);
    QFETCH(double, lackOfFitP);
    QFETCH(double, jarsP);
    QFETCH(bool, suspect);
    QFETCH(QString, expected);
    engine::ReplicateFit fit;
    fit.replicates = jars;
    fit.jarBootstrap = jars >= 3;
    // A negative p leaves the optional unset, which is how a case says that the test could not be
    // formed.
    if (lackOfFitP >= 0)
        fit.lackOfFit = lackOfFit(lackOfFitP);
    if (jarsP >= 0)
        fit.jars = jarsTest(jarsP);
    fit.jarsSuspect = suspect;

    const std::optional<ReplicateRow> row = replicateRow(fit);
    if (expected == "none") {
        QVERIFY(!row);
        return;
    }
    QVERIFY(row);
    // Each part is added only when its optional is set, so both a lost and an invented part change
    // the text. Two jars with p 0.01 give "2 jars; lof p 0.01 lack; suspect 0".
    QStringList words = {QStringLiteral("%1 jars").arg(row->replicates)};
    if (row->test)
        words << QStringLiteral("lof p %1 %2")
                     .arg(row->test->p)
                     .arg(row->test->lackOfFit ? "lack" : "fits");
    if (row->suspect)
        words << QStringLiteral("suspect %1").arg(int(*row->suspect));
    if (row->jars)
        words << QStringLiteral("jars p %1 %2")
                     .arg(row->jars->p)
                     .arg(row->jars->differ ? "differ" : "alike");
    QCOMPARE(words.join("; "), expected);
    QCOMPARE(row->jarBootstrap, jars >= 3);
    if (row->test) {
        QCOMPARE(row->test->dfLackOfFit, 9);
        QCOMPARE(row->test->dfPureError, 24);
        QVERIFY(test::fuzzyCompare(row->test->F, 3.25));
        QVERIFY(test::fuzzyCompare(row->test->ssPureError, 0.75));
    }
    if (row->jars) {
        QCOMPARE(row->jars->df1, 8);
        QCOMPARE(row->jars->df2, 20);
        QVERIFY(test::fuzzyCompare(row->jars->F, 1.5));
    }
}

void TestReplicateStore::rowIsWrittenAndReplacedPerEngine()
{
    // Declared before the module so that it is destroyed after it: the database file's directory
    // must outlast the connection.
    QTemporaryDir dir;
    TDataModule1 module;
    ExperimentSession::open(module, test::makeDatabase(dir.filePath("experiment.sqlite")));

    ReplicateRow full;
    full.replicates = 3;
    full.jarBootstrap = true;
    // The order is F, p, the two degrees of freedom, the pure-error sum of squares and the
    // verdict.
    full.test = ReplicateRow::Test{3.25, 0.01, 9, 24, 0.75, true};
    // Here p comes fourth, after both degrees of freedom, not second as in the test above.
    full.jars = ReplicateRow::JarsTest{1.5, 8, 20, 0.3, false};
    // A suspect mark set to false is stored as 0; left unset, as in the bare row below, it is
    // stored as null.
    full.suspect = false;
    writeReplicateRow(module, 3, "CCB", "native", full);
    QCOMPARE(storedRow(module, "native"), "3|1|3.25|0.01|9|24|0.75|1|1.5|8|20|0.3|0|0");

    // Two jars without a test: the test's columns are empty, not zero.
    ReplicateRow bare;
    bare.replicates = 2;
    writeReplicateRow(module, 3, "CCB", "R", bare);
    QCOMPARE(storedRow(module, "R"),
             "2|0|null|null|null|null|null|null|null|null|null|null|null|null");
    // Writing the row of "R" must leave the "native" row of the same pair as it was.
    QCOMPARE(storedRow(module, "native"), "3|1|3.25|0.01|9|24|0.75|1|1.5|8|20|0.3|0|0");

    // A refit by the same engine replaces its row.
    writeReplicateRow(module, 3, "CCB", "native", bare);
    QCOMPARE(storedRow(module, "native"),
             "2|0|null|null|null|null|null|null|null|null|null|null|null|null");
    // Three writes leave two rows, one per engine: the refit added none and did not remove the
    // other engine's.
    QCOMPARE(module.scalar("select count(*) from fit_replicate").toInt(), 2);
}

QTEST_GUILESS_MAIN(TestReplicateStore)
#include "test_replicatestore.moc"
