// What a fit adds beyond the R road: the multi-start on a series with two optima, minima on the
// bounds, the nested start design, the flags (on a bound, a ridge, worse than the mean, lack of
// fit, a rank-0 Jacobian), the coverage of the bootstrap's and the profiles' intervals and the
// retained carbon.
#include "coveragestudy.h"
#include "engine/fit.h"
#include "engine/humus.h"
#include "engine/identifiability.h"
#include "engine/misfit.h"
#include "engine/multistart.h"
#include "engine/preparedproblem.h"
#include "enginetestutil.h"

#include <QtTest>

using namespace tarno;
using namespace tarno::engine;

Q_DECLARE_METATYPE(tarno::engine::IntervalMethod)
Q_DECLARE_METATYPE(tarno::engine::FitProblem)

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

// A compass search (Kolda, Lewis & Torczon 2003) from `x`: each parameter stepped up and down
// by a share of its range (of its logarithm where the range spans more than a decade), within
// the box, the step halved when no move lowers the RSS, down to 1e-9. It uses neither
// derivatives nor lmdif, so it judges the engine's end point independently. Returns the lowest
// RSS found.
double compassSearch(const FitProblem& p, std::vector<double> x)
{
    const std::size_t n = x.size();
    std::vector<bool> logScale(n);
    for (std::size_t j = 0; j < n; ++j) {
        const VariableParameter& v = p.variableParameters[j];
        logScale[j] = v.minimum > 0 && v.maximum > 10 * v.minimum;
    }
    const auto moved = [&](std::vector<double> y, std::size_t j, double step) {
        const VariableParameter& v = p.variableParameters[j];
        y[j] = logScale[j] ? y[j] * std::pow(v.maximum / v.minimum, step)
                           : y[j] + step * (v.maximum - v.minimum);
        y[j] = std::clamp(y[j], v.minimum, v.maximum);
        return y;
    };
    double best = rssAt(p, x);
    for (double step = 1e-2; step >= 1e-9;) {
        bool improved = false;
        for (std::size_t j = 0; j < n; ++j)
            for (double sign : {1.0, -1.0}) {
                const std::vector<double> y = moved(x, j, sign * step);
                const double rss = rssAt(p, y);
                if (rss < best) {
                    best = rss;
                    x = y;
                    improved = true;
                }
            }
        if (!improved)
            step /= 2;
    }
    return best;
}

std::vector<double> fittedValues(const FitResult& r)
{
    std::vector<double> x;
    for (const FittedParameter& fp : r.parameters)
        x.push_back(fp.value);
    return x;
}

} // namespace

class TestFitQuality : public QObject
{
    Q_OBJECT
private slots:
    void multiStartFindsTheBetterOptimum();
    void minimumOnABound();
    void moreStartsNeverRaiseTheRss_data();
    void moreStartsNeverRaiseTheRss();
    void startDesignIsNestedAndLogUniform();
    void storedFitsAreMinimaInTheBox_data();
    void storedFitsAreMinimaInTheBox();
    void flags_data();
    void flags();
    void rankZeroJacobian_data();
    void rankZeroJacobian();
    void runsTest_data();
    void runsTest();
    void lackOfFit_data();
    void lackOfFit();
    void intervalCoverage_data();
    void intervalCoverage();
    void bootstrapIsReproducible();
    void retainedCarbonOfAOnePoolDecay();
    void shortRunOfFittedValues_data();
    void shortRunOfFittedValues();
};

void TestFitQuality::multiStartFindsTheBetterOptimum()
{
    const FitProblem p = twoOptima();
    const FitResult single = fit(p, FitOptions{}.asTheScript());
    QVERIFY2(single.ok(), single.message.c_str());
    QCOMPARE(single.parameters[0].value, 0.3); // stuck on k10's upper bound
    QVERIFY(!single.flags.betterOptimumFound);
    QCOMPARE(single.flags.onBound, std::vector<std::string>{"k10"});

    // lmdif alone from the design's starts: a later start finds the better optimum.
    FitOptions unpolished = noBootstrap();
    unpolished.polish = false;
    const FitResult multi = fit(p, unpolished);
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

    // With the polish, the script's own start already leaves k10's bound (its gradient points
    // inwards) and reaches the same optimum.
    const FitResult polished = fit(p, noBootstrap());
    QVERIFY(polished.flags.betterOptimumFound);
    QCOMPARE(polished.multiStart.bestStart, 0);
    QVERIFY(test::fuzzyCompare(polished.summary.finalCost, multi.summary.finalCost, 1e-6));

    // The same seed gives the same starts and the same optimum.
    const FitResult again = fit(p, unpolished);
    QCOMPARE(again.multiStart.bestStart, multi.multiStart.bestStart);
    QVERIFY(test::fuzzyCompare(again.parameters[1].value, multi.parameters[1].value, 1e-15));
}

void TestFitQuality::minimumOnABound()
{
    // The constructed ICBM series has its minimum over the box at k10 0.00301 with k12 on its
    // lower bound 0.001, RSS 2720.45 (icbmBoundExample). lmdif alone, from the script's start,
    // ends far from it.
    const FitProblem p = test::icbmBoundExample();
    QVERIFY(test::fuzzyCompare(rssAt(p, {0.00301, 0.001}), 2720.45, 1e-9));
    const FitResult script = fit(p, FitOptions{}.asTheScript());
    QVERIFY2(script.ok(), script.message.c_str());
    QVERIFY(script.summary.finalCost > 1.01 * 2720.45);

    FitOptions single = noBootstrap();
    single.starts = 0;
    for (const FitOptions& o : {single, noBootstrap()}) {
        const FitResult r = fit(p, o);
        QVERIFY2(r.ok(), r.message.c_str());
        QVERIFY2(test::fuzzyCompare(r.summary.finalCost, 2720.45, 1e-7),
                 qPrintable(QString::number(r.summary.finalCost, 'g', 10)));
        QVERIFY(test::fuzzyCompare(r.parameters[0].value, 0.00301, 1e-4));
        QCOMPARE(r.parameters[1].value, 0.001);
        QCOMPARE(r.flags.onBound, std::vector<std::string>{"k12"});
        QVERIFY2(r.flags.gradientNorm < 1e-3, qPrintable(QString::number(r.flags.gradientNorm)));
        QVERIFY(r.flags.betterOptimumFound);
        QVERIFY(test::fuzzyCompare(r.multiStart.singleStartRss, script.summary.finalCost, 1e-12));
    }

    // Independently: no point of a grid over the box, log-spaced in both rates, is lower.
    double lowest = std::numeric_limits<double>::infinity();
    for (int a = 0; a <= 120; ++a)
        for (int b = 0; b <= 120; ++b)
            lowest = std::min(lowest, rssAt(p, {0.001 * std::pow(300.0, a / 120.0),
                                                0.001 * std::pow(3000.0, b / 120.0)}));
    QVERIFY2(lowest >= 2720.45 * (1 - 1e-9), qPrintable(QString::number(lowest, 'g', 10)));
}

void TestFitQuality::moreStartsNeverRaiseTheRss_data()
{
    QTest::addColumn<int>("problem");
    QTest::addColumn<bool>("polish");
    QTest::newRow("ICBM bound example, polished") << 0 << true;
    QTest::newRow("ICBM bound example, lmdif alone") << 0 << false;
    QTest::newRow("two optima, polished") << 1 << true;
    QTest::newRow("two optima, lmdif alone") << 1 << false;
}

void TestFitQuality::moreStartsNeverRaiseTheRss()
{
    // The design is nested and each start's optimum depends on that start alone: a larger design
    // only adds candidates, with or without the polish.
    QFETCH(int, problem);
    QFETCH(bool, polish);
    const FitProblem p = problem == 0 ? test::icbmBoundExample() : twoOptima();
    FitOptions o = noBootstrap();
    o.polish = polish;
    double previous = std::numeric_limits<double>::infinity();
    for (int starts : {0, 1, 2, 3, 4, 6, 8, 12, 16, 32, 64, 128}) {
        o.starts = starts;
        const FitResult r = fit(p, o);
        QVERIFY2(r.ok(), r.message.c_str());
        QVERIFY2(r.summary.finalCost <= previous,
                 qPrintable(QStringLiteral("%1 starts: RSS %2 above %3")
                                .arg(starts)
                                .arg(r.summary.finalCost, 0, 'g', 12)
                                .arg(previous, 0, 'g', 12)));
        previous = r.summary.finalCost;
    }
}

void TestFitQuality::startDesignIsNestedAndLogUniform()
{
    const std::vector<double> lower = {0.001, 0, 5}, upper = {3, 1, 5}, centre = {1.5, 0.5, 5};
    const std::vector<std::vector<double>> large = startDesign(512, lower, upper, centre, 7);
    const std::vector<std::vector<double>> small = startDesign(40, lower, upper, centre, 7);
    QCOMPARE(large.size(), std::size_t(512));
    QVERIFY(std::equal(small.begin(), small.end(), large.begin()));
    // First the faces of the parameters with a range, lower then upper, the others at the centre.
    const std::vector<std::vector<double>> faces = {
        {0.001, 0.5, 5}, {1.5, 0, 5}, {3, 0.5, 5}, {1.5, 1, 5}};
    QVERIFY(std::equal(faces.begin(), faces.end(), large.begin()));
    // Then the sequence: a rate over 3.5 decades is log-uniform, a share in [0, 1] uniform.
    int lowestDecade = 0, lowerHalf = 0;
    for (std::size_t i = faces.size(); i < large.size(); ++i) {
        const std::vector<double>& x = large[i];
        QVERIFY(x[0] >= 0.001 && x[0] <= 3 && x[1] >= 0 && x[1] <= 1);
        QCOMPARE(x[2], 5.0);
        lowestDecade += x[0] < 0.01;
        lowerHalf += x[1] < 0.5;
    }
    const double points = double(large.size() - faces.size());
    QVERIFY(std::fabs(lowestDecade / points - std::log(10.0) / std::log(3000.0)) < 0.02);
    QVERIFY(std::fabs(lowerHalf / points - 0.5) < 0.02);
    // Another seed rotates the sequence.
    QVERIFY(startDesign(5, lower, upper, centre, 8)[4] != large[4]);
}

void TestFitQuality::storedFitsAreMinimaInTheBox_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QList<double>>("truth");
    QTest::addColumn<double>("temp");
    QTest::newRow("ICBM") << "ICBM" << QList<double>{0.05, 0.02} << 20.0;
    QTest::newRow("ICBM, k10 beyond its upper bound")
        << "ICBM" << QList<double>{0.45, 0.02} << 20.0;
    QTest::newRow("YASSO") << "YASSO" << QList<double>{0.6} << 20.0;
    QTest::newRow("CCB") << "CCB" << QList<double>{0.15, 0.08} << 20.0;
    QTest::newRow("CCB, k10 below its lower bound") << "CCB" << QList<double>{0.15, 1e-7} << 30.0;
    QTest::newRow("CTOOL") << "CTOOL" << QList<double>{0.2, 3} << 20.0;
    QTest::newRow("ROTHC") << "ROTHC" << QList<double>{0.5} << 20.0;
    QTest::newRow("CENTURY") << "CENTURY" << QList<double>{2, 0.5} << 20.0;
    QTest::newRow("CENTURY, ks below its lower bound")
        << "CENTURY" << QList<double>{0.15, 0.5} << 20.0;
    QTest::newRow("CNP") << "CNP" << QList<double>{0.15, 0.08, 0.1} << 20.0;
    QTest::newRow("CNP, plts on its lower bound") << "CNP" << QList<double>{0.15, 0.08, 0} << 12.0;
}

void TestFitQuality::storedFitsAreMinimaInTheBox()
{
    // A compass search from every default fit's stored point gains at most 1e-5 of the RSS, for
    // every model, with optima inside the box and on its faces; three series a case.
    QFETCH(QString, model);
    QFETCH(QList<double>, truth);
    QFETCH(double, temp);
    for (unsigned seed = 1; seed <= 3; ++seed) {
        FitProblem p = test::referenceProblem(model.toStdString(), temp, 15, 40, 0);
        test::setSyntheticSeries(p, std::vector<double>(truth.begin(), truth.end()), 0.5, seed);
        const FitResult r = fit(p, noBootstrap());
        QVERIFY2(r.ok(), r.message.c_str());
        const double polished = compassSearch(p, fittedValues(r));
        const double gain = (r.summary.finalCost - polished) / r.summary.finalCost;
        QVERIFY2(gain <= 1e-5, qPrintable(QStringLiteral("seed %1: RSS %2, compass search %3")
                                              .arg(seed)
                                              .arg(r.summary.finalCost, 0, 'g', 10)
                                              .arg(polished, 0, 'g', 10)));
        QVERIFY2(r.flags.gradientNorm < 1e-3, qPrintable(QString::number(r.flags.gradientNorm)));
    }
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
    o.intervals = IntervalMethod::Bootstrap;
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
    // The profile is flat over the whole box: every interval is the box, and every parameter
    // weakly identified.
    o.intervals = IntervalMethod::Profile;
    const FitResult profiled = fit(p, o);
    QVERIFY2(profiled.ok(), profiled.message.c_str());
    std::vector<std::string> names;
    for (std::size_t k = 0; k < profiled.parameters.size(); ++k) {
        const ProfileInterval& i = *profiled.profile.parameters[k];
        QVERIFY(i.lowerAtBound && i.upperAtBound);
        QCOMPARE(i.lower, p.variableParameters[k].minimum);
        QCOMPARE(i.upper, p.variableParameters[k].maximum);
        names.push_back(profiled.parameters[k].name);
    }
    std::vector<std::string> weak = profiled.flags.weaklyIdentified;
    weak.erase(std::remove(weak.begin(), weak.end(), "PHUM"), weak.end());
    QCOMPARE(weak, names);
}

void TestFitQuality::runsTest_data()
{
    QTest::addColumn<QList<double>>("residuals");
    QTest::newRow("two runs of eight") << QList<double>{-1, -2, -1, -3, 2, 1, 3, 1};
    QTest::newRow("three runs, the early points below")
        << QList<double>{-1, -2, -1, 2, 1, 3, 1, 2, 1, -1, -2, -3};
    QTest::newRow("alternating signs") << QList<double>{1, -1, 1, -1, 1, -1, 1, -1, 1};
    QTest::newRow("uneven counts, zeros left out")
        << QList<double>{2, 0, 1, 3, -1, 1, 2, 0, 4, 1, 2};
    QTest::newRow("one sign only") << QList<double>{1, 2, 3};
}

void TestFitQuality::runsTest()
{
    // Against the definition: every arrangement of the same signs counted, and the share with as
    // few runs as the residuals' or fewer taken.
    QFETCH(QList<double>, residuals);
    std::vector<int> signs;
    for (double r : residuals)
        if (r != 0)
            signs.push_back(r > 0);
    const auto runs = [](const std::vector<int>& v) {
        int k = 1;
        for (std::size_t i = 1; i < v.size(); ++i)
            k += v[i] != v[i - 1];
        return k;
    };
    const int observed = runs(signs);
    std::vector<int> arrangement = signs;
    std::sort(arrangement.begin(), arrangement.end());
    int all = 0, asFew = 0;
    do {
        ++all;
        asFew += runs(arrangement) <= observed;
    } while (std::next_permutation(arrangement.begin(), arrangement.end()));
    const double expected = double(asFew) / all;
    const double p = runsTestPValue(std::vector<double>(residuals.begin(), residuals.end()));
    QVERIFY2(test::fuzzyCompare(p, expected, 1e-12),
             qPrintable(QStringLiteral("%1 against %2").arg(p).arg(expected)));
}

void TestFitQuality::lackOfFit_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("flagged");
    QTest::newRow("a clean fit") << 0 << false;
    QTest::newRow("an S-shaped series that one pool cannot follow") << 1 << true;
    QTest::newRow("worse than the mean") << 2 << true;
}

void TestFitQuality::lackOfFit()
{
    QFETCH(int, kind);
    QFETCH(bool, flagged);
    FitProblem p;
    if (kind == 0) {
        p = test::referenceProblem("ICBM");
        test::setSyntheticSeries(p, {0.05, 0.02}, 0.5, 3);
    } else if (kind == 1) {
        // A lag, then a rise: the exponential curve runs above the early points and below the
        // middle ones, with an RRSE near 0.2.
        p = test::referenceProblem("YASSO", 20, 15, 40, 0);
        for (double t : kTimes)
            p.observations.push_back({t, 60 / (1 + std::exp(-(t - 20) / 5)), false});
    } else {
        p = test::referenceProblem("ROTHC", 20, 15, 40, 0);
        for (double t : kTimes)
            p.observations.push_back({t, 60 - 0.8 * t, false});
    }
    const FitResult r = fit(p, noBootstrap());
    QVERIFY2(r.ok(), r.message.c_str());
    qInfo("RRSE %.3f, runs test p %.4f", r.flags.rrmse, r.flags.runsPValue);
    QCOMPARE(r.flags.lackOfFit, flagged);
    // The rule of lackOfFit(), from the stored RRSE and the runs test.
    QCOMPARE(r.flags.lackOfFit,
             r.flags.rrmse >= 0.5 || (r.flags.rrmse >= 0.1 && r.flags.runsPValue < 0.05));
    QCOMPARE(r.log.find("lack_of_fit") != std::string::npos, flagged);
}

void TestFitQuality::intervalCoverage_data()
{
    QTest::addColumn<IntervalMethod>("method");
    QTest::addColumn<int>("series");
    QTest::newRow("wild bootstrap") << IntervalMethod::Bootstrap << 60;
    QTest::newRow("profile likelihood") << IntervalMethod::Profile << 100;
}

void TestFitQuality::intervalCoverage()
{
    // The study of the bench at a fixed seed (the bench runs 150 series a case): CTOOL and CNP
    // with noise of 2 %, of constant size and proportional to the value. Every parameter's and
    // PHUM's 95 % interval must hold the truth in at least 89 of 100 series, and on average in
    // 93 to 98.5.
    QFETCH(IntervalMethod, method);
    QFETCH(int, series);
    FitOptions o;
    o.starts = 0;
    o.intervals = method;
    double sum = 0;
    int coverages = 0;
    for (const test::CoverageCase& c : test::coverageCases()) {
        const test::CoverageRow row = test::coverage(c, series, o, 11);
        QCOMPARE(row.series, series);
        for (std::size_t k = 0; k < row.names.size(); ++k) {
            qInfo("%s, %s noise: %s %.3f", c.model.c_str(),
                  c.proportional ? "proportional" : "constant", row.names[k].c_str(),
                  row.coverage[k]);
            QVERIFY2(row.coverage[k] >= 0.89,
                     qPrintable(QString::fromStdString(c.model + " " + row.names[k])));
            sum += row.coverage[k];
            ++coverages;
        }
    }
    const double mean = sum / coverages;
    QVERIFY2(mean >= 0.93 && mean <= 0.985, qPrintable(QString::number(mean)));
}

void TestFitQuality::bootstrapIsReproducible()
{
    FitProblem p = test::referenceProblem("CTOOL");
    test::setSyntheticSeries(p, {0.2, 3}, 0.5, 8);
    FitOptions o;
    o.starts = 0;
    o.intervals = IntervalMethod::Bootstrap;
    o.bootstrap = 50;
    const FitResult a = fit(p, o);
    const FitResult b = fit(p, o);
    QVERIFY2(a.ok(), a.message.c_str());
    for (std::size_t k = 0; k < a.parameters.size(); ++k) {
        const BootstrapInterval& i = *a.uncertainty.parameters[k];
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

void TestFitQuality::shortRunOfFittedValues_data()
{
    // The short run from fitted values alone must give the figures of the run from the full
    // parameter list: every model, a fitted parameter with a texture rule (the list adapts it),
    // and values at the tops of their ranges.
    QTest::addColumn<FitProblem>("problem");
    QTest::addColumn<double>("share"); // where in each range the values sit
    for (const std::string& model : test::modelCodes())
        QTest::newRow(model.c_str()) << test::referenceProblem(model) << 0.3;
    for (const auto& [model, name] : {std::pair{"CENTURY", "k30"}, std::pair{"ROTHC", "k10"}}) {
        FitProblem p = test::referenceProblem(model);
        for (auto f = p.fixedParameters.begin(); f != p.fixedParameters.end(); ++f)
            if (f->name == name) {
                p.variableParameters.push_back({name, 0.5 * f->value, 2 * f->value});
                p.fixedParameters.erase(f);
                break;
            }
        QVERIFY(p.variableParameters.back().name == name);
        QTest::newRow(qPrintable(QStringLiteral("%1 with %2 fitted").arg(model, name))) << p << 0.7;
    }
    QTest::newRow("CENTURY at its range's ends") << test::referenceProblem("CENTURY") << 1.0;
}

void TestFitQuality::shortRunOfFittedValues()
{
    QFETCH(FitProblem, problem);
    QFETCH(double, share);
    problem.observations = {{0, 0, false}, {7, 10, false}, {28, 30, false}};
    const std::optional<PreparedProblem> p = PreparedProblem::prepare(problem, nullptr);
    QVERIFY(p);
    std::vector<double> x;
    for (const VariableParameter& v : problem.variableParameters)
        x.push_back(v.minimum + share * (v.maximum - v.minimum));
    std::string listError, valuesError;
    const std::optional<Humus> fromList = shortRunHumus(*p, p->checkParameters(x), &listError);
    const std::optional<Humus> fromValues = shortRunHumus(*p, x, &valuesError);
    QCOMPARE(fromValues.has_value(), fromList.has_value());
    QCOMPARE(valuesError, listError);
    if (!fromList)
        return;
    QCOMPARE(fromValues->falls, fromList->falls);
    if (fromList->falls)
        return;
    QVERIFY(test::fuzzyCompare(fromValues->phumUnrounded, fromList->phumUnrounded, 1e-14));
    QVERIFY(test::fuzzyCompare(fromValues->phum, fromList->phum, 1e-14));
    QVERIFY(test::fuzzyCompare(fromValues->mhum, fromList->mhum, 1e-14));
    QVERIFY(test::fuzzyCompare(fromValues->thum, fromList->thum, 1e-14));
}

QTEST_GUILESS_MAIN(TestFitQuality)
#include "test_fitquality.moc"
