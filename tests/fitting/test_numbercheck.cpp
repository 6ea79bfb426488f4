// Tests of the check that what a fit reads as numbers is numbers: each kind of value SQLite can
// hold in a numeric column, a treatment's and a model's tables, and the pair's order of checks.
#include "fitting/numbercheck.h"
#include "resultsfixture.h"

#include <QTest>

using namespace tarno;
using tarno::test::ResultsFixture;

class TestNumberCheck : public QObject
{
    Q_OBJECT
private slots:
    void valueKinds_data();
    void valueKinds();
    void firstRowOfTheTreatmentOnly();
    void modelTemplateAndPairOrder();
};

namespace {

/// Treatment 1 with three observations of jar 1; the second one's value is `value`.
void observations(const QVariant& value)
{
    ResultsFixture::treatment(1, "T1", "T1", "soil", 1);
    for (const auto& [time, obs] :
         QList<std::pair<double, QVariant>>{{1, 0.5}, {7, value}, {28, 2.5}})
        ResultsFixture::run("insert into master_inkres (id, time, s_ix, obsval) values "
                            "(1, :t, 1, :v)",
                            {{"T", time}, {"V", obs}});
}

qlonglong rowOf(const QString& table, const QString& condition)
{
    return DataModule1
        ->scalar(QStringLiteral("select rowid from %1 where %2").arg(table, condition))
        .toLongLong();
}

} // namespace

void TestNumberCheck::valueKinds_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("shown"); // empty: no problem
    QTest::newRow("integer") << QVariant(3) << QString();
    QTest::newRow("real") << QVariant(2.75) << QString();
    QTest::newRow("null") << QVariant() << QString();
    QTest::newRow("text") << QVariant("abc") << "the text 'abc'";
    QTest::newRow("decimal comma") << QVariant("1,5") << "the text '1,5'";
    QTest::newRow("empty text") << QVariant("") << "the text ''";
    QTest::newRow("blob") << QVariant(QByteArray("\x00\x01\x02", 3)) << "a blob of 3 bytes";
    // A column of real affinity turns a text that reads as a number into that number: these
    // are numbers by the time anyone reads them.
    QTest::newRow("underflowing exponent") << QVariant("1e-400") << QString();
    QTest::newRow("spaces around a number") << QVariant(" 3 ") << QString();
    QTest::newRow("long text") << QVariant(QString(50, 'x'))
                               << "the text '" + QString(40, 'x') + "…'";
}

void TestNumberCheck::valueKinds()
{
    QFETCH(QVariant, value);
    QFETCH(QString, shown);
    ResultsFixture fx;
    observations(value);
    const QString problem = NumberCheck::treatmentProblem(*DataModule1, 1);
    if (shown.isEmpty()) {
        QCOMPARE(problem, QString());
        return;
    }
    QCOMPARE(problem, QStringLiteral("master_inkres row %1, column obsval holds %2, not a number")
                          .arg(rowOf("master_inkres", "time = 7"))
                          .arg(shown));
}

void TestNumberCheck::firstRowOfTheTreatmentOnly()
{
    ResultsFixture fx;
    observations(2.0);
    // Another treatment's bad rows are not this one's problem; of two bad rows the first is
    // named, and a soil value is checked as well as the series.
    ResultsFixture::treatment(2, "T2", "T2", "soil", 1);
    ResultsFixture::run("insert into master_inkres (id, time, s_ix, obsval) values "
                        "(2, 1, 1, 'x'), (2, 7, 1, 'y')");
    QCOMPARE(NumberCheck::treatmentProblem(*DataModule1, 1), QString());
    QCOMPARE(NumberCheck::treatmentProblem(*DataModule1, 2),
             QStringLiteral("master_inkres row %1, column obsval holds the text 'x', not a number")
                 .arg(rowOf("master_inkres", "id = 2 and time = 1")));
    ResultsFixture::run("update master_treatments set clay = 'sandy' where id = 1");
    QCOMPARE(NumberCheck::treatmentProblem(*DataModule1, 1),
             QStringLiteral("master_treatments row %1, column clay holds the text 'sandy', not "
                            "a number")
                 .arg(rowOf("master_treatments", "id = 1")));
}

void TestNumberCheck::modelTemplateAndPairOrder()
{
    ResultsFixture fx;
    observations(2.0);
    QCOMPARE(NumberCheck::modelProblem(*DataModule1, "ICBM"), QString());
    QCOMPARE(NumberCheck::pairProblem(*DataModule1, 1, "ICBM"), QString());
    const qlonglong row = rowOf("cink_varprm_tmpl", "model = 'ICBM' order by rowid limit 1");
    QVERIFY(row > 0);
    ResultsFixture::run("update cink_varprm_tmpl set MAXIMUM = 'none' where rowid = :r",
                        {{"R", row}});
    const QString modelProblem =
        QStringLiteral("cink_varprm_tmpl row %1, column MAXIMUM holds the text 'none', not a "
                       "number")
            .arg(row);
    QCOMPARE(NumberCheck::modelProblem(*DataModule1, "ICBM"), modelProblem);
    // Another model's template is not ICBM's problem.
    QCOMPARE(NumberCheck::modelProblem(*DataModule1, "CNP"), QString());
    QCOMPARE(NumberCheck::pairProblem(*DataModule1, 1, "ICBM"), modelProblem);
    // The treatment's problem comes first in a pair's check.
    ResultsFixture::run("update master_inkres set time = 'day 7' where time = 7");
    QVERIFY(NumberCheck::pairProblem(*DataModule1, 1, "ICBM")
                .startsWith("master_inkres row " +
                            QString::number(rowOf("master_inkres", "time = 'day 7'"))));
}

QTEST_MAIN(TestNumberCheck)
#include "test_numbercheck.moc"
