// What a fit adds beyond the R road: the multi-start on a series with two optima, the flags
// (on a bound, a ridge, worse than the mean), the bootstrap's coverage and the retained carbon.
#include "engine/fit.h"
#include "engine/preparedproblem.h"
#include "engine/quality.h"
#include "enginetestutil.h"

#include <QtTest>

using namespace tarno;
using namespace tarno::engine;

namespace {

const std::vector<double> kTimes = {0, 1, 2, 3, 5, 7, 10, 14, 21, 28, 35, 42, 56};

// A fast-plus-slow curve that ICBM can follow either by decaying fast with much humification
// or by decaying more slowly: from the script's start the fit ends on k10's upper bound.
FitProblem twoOptima()
{
    FitProblem p = test::referenceProblem("ICBM", 30, 15, 40, 0);
    for (double t : kTimes)
        p.observations.push_back(
            {t, 45 * (1 - std::exp(-0.5 * t)) + 20 * (1 - std::exp(-0.03 * t)), false});
    return p;
}

FitOptions noBootstrap()
{
    FitOptions o;
    o.bootstrap = 0;
    return o;
}

} // namespace

class TestFitQuality : public QObject
{
    Q_OBJECT
private slots:
    void multiStartFindsTheBetterOptimum();
    void flags_data();
    void flags();
    void rankZeroJacobian_data();
    void rankZeroJacobian();
    void bootstrapCoversTheTrueParameters();
    void bootstrapIsReproducible();
    void retainedCarbonOfAOnePoolDecay();
};

void TestFitQuality::multiStartFindsTheBetterOptimum()
{
    const FitProblem p = twoOptima();
    const FitResult single = fit(p, FitOptions{}.asTheScript());
    QVERIFY2(single.ok(), single.message.c_str());
    QCOMPARE(single.parameters[0].value, 0.3); // stuck on k10's upper bound
    QVERIFY(!single.flags.betterOptimumFound);
    QCOMPARE(single.flags.onBound, std::vector<std::string>{"k10"});

    const FitResult multi = fit(p, noBootstrap());
    QVERIFY2(multi.ok(), multi.message.c_str());
    QVERIFY(multi.flags.betterOptimumFound);
    QVERIFY(multi.multiStart.improved);
    QVERIFY(multi.multiStart.bestStart > 0);
    QCOMPARE(multi.multiStart.outcomes.size(), std::size_t(17));
    QVERIFY(test::fuzzyCompare(multi.multiStart.singleStartRss, single.summary.finalCost, 1e-12));
    QVERIFY(test::fuzzyCompare(multi.multiStart.bestRss, multi.summary.finalCost, 1e-12));
    QVERIFY2(multi.summary.finalCost < 0.1 * single.summary.finalCost,
             qPrintable(QString::number(multi.summary.finalCost)));
    QVERIFY(multi.flags.onBound.empty());
    QVERIFY(multi.parameters[0].value < 0.29 && multi.parameters[1].value > 0.1);
    // What is stored follows the better optimum.
    QVERIFY(multi.statistics.rmse < single.statistics.rmse);
    QVERIFY(multi.log.find("better_optimum_found") != std::string::npos);

    // The same seed gives the same starts and the same optimum.
    const FitResult again = fit(p, noBootstrap());
    QCOMPARE(again.multiStart.bestStart, multi.multiStart.bestStart);
    QVERIFY(test::fuzzyCompare(again.parameters[1].value, multi.parameters[1].value, 1e-15));
}

void TestFitQuality::flags_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("onBound");
    QTest::addColumn<bool>("notIdentifiable");
    QTest::addColumn<bool>("worseThanMean");
    QTest::newRow("a clean fit") << 0 << "" << false << false;
    QTest::newRow("true value beyond the bound") << 1 << "k10" << false << false;
    QTest::newRow("ridge: the rates enter only as a ratio") << 2 << "" << true << false;
    QTest::newRow("worse than the mean") << 3 << "" << false << true;
}

void TestFitQuality::flags()
{
    QFETCH(int, kind);
    QFETCH(QString, onBound);
    QFETCH(bool, notIdentifiable);
    QFETCH(bool, worseThanMean);
    FitProblem p;
    switch (kind) {
    case 0:
        p = test::referenceProblem("ICBM");
        test::setSyntheticSeries(p, {0.05, 0.02}, 0.5, 3);
        break;
    case 1:
        p = test::referenceProblem("ICBM");
        test::setSyntheticSeries(p, {0.45, 0.02}, 0.5, 3);
        break;
    case 2:
        // At 35 °C with k10 + k12 ≥ 1.2 the FOM cap holds throughout: the FOM pool empties at
        // its own content per day, and only k12/(k10 + k12) shapes the series.
        p = test::referenceProblem("CCB", 35, 15, 40, 0);
        p.variableParameters = {{"k12", 0.6, 2.5}, {"k10", 0.6, 1.5}};
        for (double t : kTimes)
            p.observations.push_back({t, 60 * (1 - std::exp(-t)) + 0.1 * t, false});
        break;
    default:
        // Cumulative CO2 cannot fall; no rate makes RothC follow a falling series.
        p = test::referenceProblem("ROTHC", 20, 15, 40, 0);
        for (double t : kTimes)
            p.observations.push_back({t, 60 - 0.8 * t, false});
        break;
    }
    const FitResult r = fit(p, noBootstrap());
    QVERIFY2(r.ok(), r.message.c_str());
    const QString bound =
        r.flags.onBound.empty() ? QString() : QString::fromStdString(r.flags.onBound[0]);
    QCOMPARE(bound, onBound);
    QCOMPARE(r.flags.notIdentifiable, notIdentifiable);
    QCOMPARE(r.flags.noBetterThanMean, worseThanMean);
    QCOMPARE(r.flags.noBetterThanMean, r.flags.rrmse >= 1);
    if (kind == 2) {
        // Both criteria see the ridge: a singular scaled JᵀJ, and equal optima far apart.
        QVERIFY(r.flags.conditionNumber > 1e10);
        QVERIFY(r.flags.equalOptimaApart);
    } else {
        QVERIFY2(r.flags.conditionNumber < 1e6,
                 qPrintable(QString::number(r.flags.conditionNumber)));
    }
}

void TestFitQuality::rankZeroJacobian_data()
{
    // Every observation on day 0, where no model has respired anything yet: no parameter moves
    // the series, J = 0, its hat matrix J(JᵀJ)⁺Jᵀ is 0 and every leverage exactly 0. The fit
    // is kept and flagged, as nothing in the data fixes it.
    QTest::addColumn<std::string>("model");
    for (const std::string& model : test::modelCodes())
        QTest::newRow(model.c_str()) << model;
}

void TestFitQuality::rankZeroJacobian()
{
    QFETCH(std::string, model);
    FitProblem p = test::referenceProblem(model);
    for (int i = 0; i < 6; ++i)
        p.observations.push_back({0, 1.5 * i, false});
    std::string error;
    const std::optional<PreparedProblem> prepared = PreparedProblem::prepare(p, &error);
    QVERIFY2(prepared, error.c_str());
    const std::vector<double> h = leverages(*prepared, prepared->start());
    QCOMPARE(h, std::vector<double>(p.observations.size(), 0.0));

    FitOptions o;
    o.starts = 2;
    o.bootstrap = 20;
    const FitResult r = fit(p, o);
    QVERIFY2(r.ok(), r.message.c_str());
    QVERIFY(r.flags.notIdentifiable);
    QCOMPARE(r.flags.conditionNumber, std::numeric_limits<double>::infinity());
    QVERIFY(r.log.find("not_identifiable") != std::string::npos);
    // Nothing moves the series, so every refit stays where it started.
    QCOMPARE(r.uncertainty.failed, 0);
    for (std::size_t k = 0; k < r.parameters.size(); ++k) {
        QVERIFY(r.uncertainty.parameters[k].has_value());
        QCOMPARE(r.uncertainty.parameters[k]->lower, r.parameters[k].value);
        QCOMPARE(r.uncertainty.parameters[k]->upper, r.parameters[k].value);
    }
}

void TestFitQuality::bootstrapCoversTheTrueParameters()
{
    // 150 synthetic series of three models with known parameters and noise: each 95 % interval
    // should hold the true value about 95 times in 100.
    const std::vector<std::pair<std::string, std::vector<double>>> models = {
        {"ICBM", {0.05, 0.02}}, {"CCB", {0.15, 0.08}}, {"CTOOL", {0.2, 3}}};
    FitOptions o;
    o.starts = 0;
    int covered = 0, plainCovered = 0, intervals = 0;
    for (int s = 0; s < 150; ++s) {
        const auto& [model, truth] = models[s % 3];
        FitProblem p = test::referenceProblem(model);
        test::setSyntheticSeries(p, truth, 0.5, 500 + s);
        const FitResult r = fit(p, o);
        QVERIFY2(r.ok(), r.message.c_str());
        QCOMPARE(r.uncertainty.replicates, 200);
        for (std::size_t k = 0; k < truth.size(); ++k) {
            const std::optional<Interval>& i = r.uncertainty.parameters[k];
            QVERIFY(i.has_value());
            QVERIFY(i->lower <= i->quantile2_5 && i->quantile97_5 <= i->upper);
            ++intervals;
            covered += i->lower <= truth[k] && truth[k] <= i->upper;
            plainCovered += i->quantile2_5 <= truth[k] && truth[k] <= i->quantile97_5;
        }
    }
    const double coverage = double(covered) / intervals;
    qInfo("coverage of %d intervals: %.3f (plain 2.5/97.5 %% quantiles: %.3f)", intervals, coverage,
          double(plainCovered) / intervals);
    QVERIFY2(coverage >= 0.90 && coverage <= 0.99, qPrintable(QString::number(coverage)));
}

void TestFitQuality::bootstrapIsReproducible()
{
    FitProblem p = test::referenceProblem("CTOOL");
    test::setSyntheticSeries(p, {0.2, 3}, 0.5, 8);
    FitOptions o;
    o.starts = 0;
    o.bootstrap = 50;
    const FitResult a = fit(p, o);
    const FitResult b = fit(p, o);
    QVERIFY2(a.ok(), a.message.c_str());
    for (std::size_t k = 0; k < a.parameters.size(); ++k) {
        const Interval& i = *a.uncertainty.parameters[k];
        QVERIFY(test::fuzzyCompare(i.lower, b.uncertainty.parameters[k]->lower, 1e-15));
        QVERIFY(i.lower <= a.parameters[k].value && a.parameters[k].value <= i.upper);
        QCOMPARE(i.replicates, 50);
    }
    QVERIFY(a.uncertainty.phum.has_value());
    QVERIFY(a.uncertainty.phum->lower <= *a.phum + 5e-4 &&
            *a.phum - 5e-4 <= a.uncertainty.phum->upper);
    o.bootstrapSeed = 3;
    const FitResult c = fit(p, o);
    QVERIFY(c.uncertainty.parameters[0]->lower != a.uncertainty.parameters[0]->lower);
    o.bootstrap = 0;
    QVERIFY(fit(p, o).uncertainty.parameters.empty());
}

void TestFitQuality::retainedCarbonOfAOnePoolDecay()
{
    // One pool decaying to CO2: the added carbon left after t days is exp(−k·b·t).
    FitProblem p = test::referenceProblem("ICBM", 20, 15, 40, 0);
    p.variableParameters = {{"k10", 0.001, 0.3}};
    p.fixedParameters = {{"k12", 0}, {"k20", 0.0065}, {"t_lag", 0}};
    const double k = 0.04, b = findModel("ICBM")->temperature(20);
    for (double t : kTimes)
        p.observations.push_back({t, 100 * (1 - std::exp(-k * b * t)) + (t == 7 ? 0.2 : 0), false});
    const FitResult r = fit(p, noBootstrap());
    QVERIFY2(r.ok(), r.message.c_str());
    QVERIFY(r.retained.has_value());
    const double fitted = r.parameters[0].value;
    QCOMPARE(r.retained->lastTime, 56.0);
    QVERIFY(test::fuzzyCompare(r.retained->atLastObservation, std::exp(-fitted * b * 56), 1e-12));
    QVERIFY(test::fuzzyCompare(r.retained->at365Days, std::exp(-fitted * b * 365), 1e-12));
}

QTEST_GUILESS_MAIN(TestFitQuality)
#include "test_fitquality.moc"
