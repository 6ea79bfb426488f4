// Tests of reading a treatment's results: the treatment list, the PHUM means (the window's
// statement and the reader agree) and their lines, the models, the stored series, and the flags
// of a quality table older or newer than the reader.
#include "results/resultsreader.h"
#include "resultsfixture.h"

#include <QTest>

using namespace tarno;
using tarno::test::ResultsFixture;

class TestResultsReader : public QObject
{
    Q_OBJECT
private slots:
    void treatmentItems();
    void noResults();
    void means_data();
    void means();
    void meansLines();
    void longName();
    void modelsAndSeries();
    void flagsFromTheColumnsTheTableHas();
};

void TestResultsReader::treatmentItems()
{
    ResultsFixture fx;
    fx.treatment(12, "T1", "T1 ", "soil a", 1);
    fx.treatment(3, "K", " K", "control", 1);
    for (const char* model : {"ICBM", "YASSO", "CCB", "CTOOL", "ROTHC", "CENTURY", "CNP"})
        fx.stat(12, model, 1.0, 0.3);
    fx.stat(3, "CCB", 1.0, 0.3);
    fx.treatment(5, "none", "none", "no fits", 1);

    const auto items = ResultsReader(*DataModule1).treatmentItems();
    QCOMPARE(items.size(), 2);
    QCOMPARE(items.at(0).text, QString("3 K:  K; N=1"));
    QCOMPARE(items.at(0).id, 3);
    QCOMPARE(items.at(1).text, QString("12 T1: T1 ; N=7"));
    QCOMPARE(items.at(1).id, 12);
}

void TestResultsReader::noResults()
{
    ResultsFixture fx;
    fx.treatment(1, "T1", "T1", "soil a", 1);
    const auto items = ResultsReader(*DataModule1).treatmentItems();
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.at(0).text, QString("no results avaiable"));
    QCOMPARE(items.at(0).id, -99);
    QVERIFY(ResultsReader(*DataModule1).models(-99).isEmpty());
    const auto means = ResultsReader(*DataModule1).phumMeans(-99);
    QVERIFY(means.arithmetic.isNull());
    QVERIFY(means.weighted.isNull());
}

// Each row is a list of (RMSE, PHUM) pairs; a NaN stands for a missing value.
void TestResultsReader::means_data()
{
    QTest::addColumn<QList<QPointF>>("fits");
    QTest::addColumn<QVariant>("arithmetic");
    QTest::addColumn<QVariant>("weighted");
    const double nan = qQNaN();
    QTest::newRow("one model gives its PHUM twice")
        << QList<QPointF>{{2, 0.3}} << QVariant(0.3) << QVariant(0.3);
    // Weights 1/1 and 1/4: (0.2 + 0.6/4) / 1.25 = 0.28.
    QTest::newRow("weighted by 1/RMSE^2")
        << QList<QPointF>{{1, 0.2}, {2, 0.6}} << QVariant(0.4) << QVariant(0.28);
    QTest::newRow("RMSE 0 counts in the arithmetic mean only")
        << QList<QPointF>{{1, 0.2}, {0, 0.8}} << QVariant(0.5) << QVariant(0.2);
    QTest::newRow("missing RMSE counts in the arithmetic mean only")
        << QList<QPointF>{{1, 0.2}, {nan, 0.8}} << QVariant(0.5) << QVariant(0.2);
    // A model without PHUM weighs nothing: its weight alone would pull the mean towards 0.
    QTest::newRow("missing PHUM has no weight")
        << QList<QPointF>{{1, 0.2}, {1, nan}} << QVariant(0.2) << QVariant(0.2);
    QTest::newRow("missing PHUM beside two weighted models")
        << QList<QPointF>{{1, 0.2}, {0.5, nan}, {2, 0.6}} << QVariant(0.4) << QVariant(0.28);
    QTest::newRow("negative RMSE has no weight")
        << QList<QPointF>{{1, 0.2}, {-1, 0.8}} << QVariant(0.5) << QVariant(0.2);
    QTest::newRow("only RMSE 0: no weighted mean")
        << QList<QPointF>{{0, 0.4}} << QVariant(0.4) << QVariant();
}

void TestResultsReader::means()
{
    QFETCH(QList<QPointF>, fits);
    QFETCH(QVariant, arithmetic);
    QFETCH(QVariant, weighted);
    ResultsFixture fx;
    fx.treatment(1, "T1", "T1", "soil a", 1);
    const QStringList models = {"CCB", "CNP", "ICBM"};
    for (int i = 0; i < fits.size(); ++i) {
        auto value = [](double v) { return qIsNaN(v) ? QVariant() : QVariant(v); };
        fx.stat(1, models.at(i), value(fits.at(i).x()), value(fits.at(i).y()));
    }
    // The window's statement and the reader every output reads through give the same figures.
    const auto means = ResultsReader(*DataModule1).phumMeans(1);
    const PhumSummary read = ResultsReader(*DataModule1).treatment(1).all;
    for (const auto& [actual, expected] :
         {std::pair{means.arithmetic, arithmetic}, std::pair{means.weighted, weighted},
          std::pair{read.arithmetic, arithmetic}, std::pair{read.weighted, weighted}}) {
        QCOMPARE(actual.isNull(), expected.isNull());
        if (!expected.isNull())
            QVERIFY2(test::fuzzyCompare(actual.toDouble(), expected.toDouble()),
                     qPrintable(actual.toString()));
    }
}

void TestResultsReader::meansLines()
{
    QCOMPARE(ResultsReader::meansLines("soil a", {QVariant(0.25), QVariant(0.5)}),
             QStringList({"soil a", "humus building efficiency (Marvek et al. 2020):",
                          "      arithmetic mean :0.25", "      weigthed mean :0.5"}));
    QCOMPARE(ResultsReader::meansLines("", {QVariant(0.125), QVariant()}),
             QStringList({"", "humus building efficiency (Marvek et al. 2020):",
                          "      arithmetic mean :0.125", "      weigthed mean :"}));
}

void TestResultsReader::longName()
{
    ResultsFixture fx;
    fx.treatment(2, "T2", "T2", "soil b", 1);
    fx.treatment(7, "T7", "T7", QString(60, 'x'), 1);
    QCOMPARE(ResultsReader(*DataModule1).longName(2), QString("soil b"));
    QCOMPARE(ResultsReader(*DataModule1).longName(7), QString(55, 'x'));
    QCOMPARE(ResultsReader(*DataModule1).longName(4), QString());
}

void TestResultsReader::modelsAndSeries()
{
    ResultsFixture fx;
    fx.parameter(1, "CNP", "k12", 0.1, 0.01);
    fx.parameter(1, "CNP", "k10", 0.1, 0.01);
    fx.parameter(1, "CCB", "k10", 0.1, -111);
    fx.parameter(2, "ICBM", "k10", 0.1, 0.01);
    fx.point(1, "CNP", 14, 20, 21);
    fx.point(1, "CNP", 1, 5, 4.5);
    fx.point(1, "CNP", 7, 12, 12.5);
    fx.point(1, "CCBX", 7, 99, 99);
    fx.point(2, "CNP", 7, 99, 99);
    // A model code as the file stores it is bound, so a quote in it cannot end the statement.
    fx.parameter(1, "C'B", "k10", 0.1, 0.01);
    fx.point(1, "C'B", 3, 1, 2);

    QStringList models = ResultsReader(*DataModule1).models(1);
    models.sort();
    QCOMPARE(models, QStringList({"C'B", "CCB", "CNP"}));

    const auto cnp = ResultsReader(*DataModule1).series(1, "CNP");
    QCOMPARE(cnp.observed, QList<QPointF>({{1, 5}, {7, 12}, {14, 20}}));
    QCOMPARE(cnp.predicted, QList<QPointF>({{1, 4.5}, {7, 12.5}, {14, 21}}));
    QVERIFY(ResultsReader(*DataModule1).series(1, "CCB").observed.isEmpty());
    QCOMPARE(ResultsReader(*DataModule1).series(1, "C'B").observed, QList<QPointF>({{3, 1}}));
}

void TestResultsReader::flagsFromTheColumnsTheTableHas()
{
    ResultsFixture fx;
    fx.treatment(1, "T1", "T1", "soil a", 1);
    fx.stat(1, "CCB", 1.0, 0.3, 10, 1.3);
    fx.bounded(1, "CCB", "k10", 0, 0.5, 0.5);
    fx.stat(1, "CNP", 1.0, 0.4, 12, 0.2);
    fx.bounded(1, "CNP", "k10", 0, 0.5, 0.25);
    // An older table without the identifiability columns, and one column no reader knows yet.
    fx.run("create table fit_engine (id INTEGER, model TEXT, engine TEXT, fitted_at TEXT)");
    fx.run("create table fit_quality (id INTEGER, model TEXT, engine TEXT, on_bound TEXT, "
           "no_better_than_mean INTEGER, some_new_flag INTEGER, phum_lo REAL, phum_hi REAL, "
           "retained_last REAL, retained_365 REAL, last_time REAL)");
    fx.run("insert into fit_engine values (1, 'CCB', 'native', ''), (1, 'CNP', 'native', '')");
    // CCB's record leaves its bounds and its comparison with the mean unrecorded.
    fx.run("insert into fit_quality values (1, 'CCB', 'native', null, null, 1, 0.2, 0.4, 0.6, "
           "0.5, 42), (1, 'CNP', 'native', 'k12', 0, 1, null, null, null, 0.3, 42)");

    const TreatmentResults t = ResultsReader(*DataModule1).treatment(1);
    QCOMPARE(t.fits.size(), 2);
    const ResultsFit& ccb = t.fits[0];
    QVERIFY(!ccb.flags.derived);
    // Unrecorded: checked on the stored results, as for a fit without a record.
    QCOMPARE(ccb.flags.onBound, QStringList({"k10"}));
    QCOMPARE(ccb.flags.raised, QStringList({"on_bound", "no_better_than_mean"}));
    QVERIFY(ccb.phumInterval && test::fuzzyCompare(ccb.phumInterval->upper, 0.4));
    const ResultsFit& cnp = t.fits[1];
    QCOMPARE(cnp.flags.raised, QStringList({"on_bound"}));
    QCOMPARE(cnp.flags.onBound, QStringList({"k12"}));
    QVERIFY(!cnp.phumInterval);
    QVERIFY(cnp.retained365 && test::fuzzyCompare(*cnp.retained365, 0.3));
    // Both doubtful: the means without flagged fits have nothing left.
    QCOMPARE(t.unflagged.leftOut, 2);
    QVERIFY(t.unflagged.arithmetic.isNull());
}

QTEST_GUILESS_MAIN(TestResultsReader)
#include "test_resultsreader.moc"
