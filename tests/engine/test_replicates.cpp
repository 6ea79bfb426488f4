// Replicate jars: the F tail against its closed forms, the pure-error test on a table worked by
// hand, one jar giving exactly today's fit, the test telling a model that cannot follow a
// two-speed curve from one that can, and the test of one curve against one per jar (true
// replicates against jars of three temperatures), on jars simulated at a fixed seed.
#include "engine/replicates.h"
#include "enginetestutil.h"

#include <QtTest>

using namespace tarno;
using namespace tarno::engine;

namespace {

const std::vector<double> kTimes = {0, 1, 2, 3, 5, 7, 10, 14, 21, 28, 35, 42, 56};

/// Three jars of a two-speed straw curve made by CCB (a fast and a slow flux), with independent
/// noise of sd 0.8 at each time after the start.
std::vector<JarSeries> twoSpeedJars(unsigned seed = 11)
{
    FitProblem p = test::referenceProblem("CCB", 20, 15, 40, 0);
    for (double t : kTimes)
        p.observations.push_back({t, 0, false});
    const std::vector<double> y = predictAt(p, {0.4155, 0.45});
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> noise(0, 0.8);
    std::vector<JarSeries> jars(3);
    for (JarSeries& jar : jars)
        for (std::size_t i = 0; i < kTimes.size(); ++i)
            jar.push_back({kTimes[i], y[i] + (kTimes[i] > 0 ? noise(rng) : 0), false});
    return jars;
}

// The jar bootstrap when `bootstrap` refits are asked for; no intervals otherwise.
FitOptions quick(int bootstrap = 0)
{
    FitOptions o;
    o.bootstrap = bootstrap;
    o.intervals = bootstrap > 0 ? IntervalMethod::Bootstrap : IntervalMethod::None;
    return o;
}

/// Three jars of CCB's curve at 20 °C (or, with `temperatures`, at 10, 20 and 30 °C), with
/// noise of sd 0.8 after the start.
std::vector<JarSeries> jarsOf(unsigned seed, bool temperatures)
{
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> noise(0, 0.8);
    std::vector<JarSeries> jars;
    for (double temp : {10.0, 20.0, 30.0}) {
        FitProblem p = test::referenceProblem("CCB", temperatures ? temp : 20, 15, 40, 0);
        for (double t : kTimes)
            p.observations.push_back({t, 0, false});
        const std::vector<double> y = predictAt(p, {0.3, 0.15});
        JarSeries jar;
        for (std::size_t i = 0; i < kTimes.size(); ++i)
            jar.push_back({kTimes[i], y[i] + (kTimes[i] > 0 ? noise(rng) : 0), false});
        jars.push_back(jar);
    }
    return jars;
}

} // namespace

class TestReplicates : public QObject
{
    Q_OBJECT
private slots:
    void fTail_data();
    void fTail();
    void pureErrorOnAHandTable();
    void pureErrorNeedsDegreesOfFreedom_data();
    void pureErrorNeedsDegreesOfFreedom();
    void betweenJarSpread();
    void oneJarIsTodaysFit();
    void pooledFitIsTheOptimumOfAllPoints();
    void lackOfFitTellsTheModelsApart();
    void jarBootstrap();
    void profileByDefault();
    void jarsTestByHand_data();
    void jarsTestByHand();
    void jarsDifferRate();
    void jarsSuspect();
};

void TestReplicates::fTail_data()
{
    QTest::addColumn<double>("f");
    QTest::addColumn<double>("d1");
    QTest::addColumn<double>("d2");
    QTest::addColumn<double>("expected");
    // With d1 = 2 the tail is (1 + 2f/d2)^(−d2/2); with d2 = 2 it is 1 − (d1·f/(2 + d1·f))^(d1/2).
    for (double f : {0.1, 1.0, 3.5, 40.0})
        for (double d2 : {1.0, 3.0, 7.0, 25.0})
            QTest::addRow("d1=2 d2=%g f=%g", d2, f)
                << f << 2.0 << d2 << std::pow(1 + 2 * f / d2, -d2 / 2);
    for (double f : {0.2, 2.0, 9.0})
        for (double d1 : {1.0, 4.0, 11.0})
            QTest::addRow("d1=%g d2=2 f=%g", d1, f)
                << f << d1 << 2.0 << 1 - std::pow(d1 * f / (2 + d1 * f), d1 / 2);
    QTest::newRow("f=0") << 0.0 << 3.0 << 5.0 << 1.0;
}

void TestReplicates::fTail()
{
    QFETCH(double, f);
    QFETCH(double, d1);
    QFETCH(double, d2);
    QFETCH(double, expected);
    const double p = fDistributionUpperTail(f, d1, d2);
    QVERIFY2(
        test::fuzzyCompare(p, expected, 1e-12),
        qPrintable(QStringLiteral("%1 against %2").arg(p, 0, 'g', 17).arg(expected, 0, 'g', 17)));
    QVERIFY(std::isnan(fDistributionUpperTail(1, 0, 3)));
    QVERIFY(std::isnan(fDistributionUpperTail(-1, 2, 3)));
}

void TestReplicates::pureErrorOnAHandTable()
{
    // Two jars at three times. Means 2, 4, 7; SS_pe = (1+1) + (1+1) + (4+4) = 12 on
    // 1+1+1 = 3 df. One parameter leaves 3 − 1 = 2 df for lack of fit; RSS 20 gives SS_lof 8,
    // F = (8/2)/(12/3) = 1, and P(F(2,3) > 1) = (1 + 2/3)^(−3/2).
    const std::vector<JarSeries> jars = {{{1, 1}, {2, 3}, {3, 5}}, {{1, 3}, {2, 5}, {3, 9}}};
    const std::optional<LackOfFitTest> t = lackOfFitTest(jars, 20, 1);
    QVERIFY(t);
    QCOMPARE(t->distinctTimes, 3);
    QVERIFY(test::fuzzyCompare(t->ssPureError, 12));
    QCOMPARE(t->dfPureError, 3);
    QVERIFY(test::fuzzyCompare(t->ssLackOfFit, 8));
    QCOMPARE(t->dfLackOfFit, 2);
    QVERIFY(test::fuzzyCompare(t->F, 1));
    QVERIFY(test::fuzzyCompare(t->p, std::pow(5.0 / 3.0, -1.5), 1e-12));
    QVERIFY(!t->lackOfFit());
    // A null value and a jar without a value at a time leave that time with fewer values.
    const std::vector<JarSeries> gaps = {
        {{1, 1}, {2, 3}, {3, 5}}, {{1, 3}, {2, 0, true}, {3, 9}}, {{1, 2}}};
    const std::optional<LackOfFitTest> g = lackOfFitTest(gaps, 100, 1);
    QVERIFY(g);
    QVERIFY(test::fuzzyCompare(g->ssPureError, 2 + 0 + 8));
    QCOMPARE(g->dfPureError, 2 + 0 + 1);
    // SS_lof = 90 on 2 df: F = 45/(10/3) = 13.5, P(F(2,3) > 13.5) = 10^(−3/2).
    QVERIFY(test::fuzzyCompare(g->p, std::pow(10.0, -1.5), 1e-12));
    QVERIFY(g->lackOfFit());
}

void TestReplicates::pureErrorNeedsDegreesOfFreedom_data()
{
    QTest::addColumn<int>("jars");
    QTest::addColumn<int>("parameters");
    QTest::addColumn<bool>("formed");
    QTest::newRow("one jar: no pure error") << 1 << 1 << false;
    QTest::newRow("as many parameters as times") << 2 << 3 << false;
    QTest::newRow("two jars, one parameter") << 2 << 1 << true;
}

void TestReplicates::pureErrorNeedsDegreesOfFreedom()
{
    QFETCH(int, jars);
    QFETCH(int, parameters);
    QFETCH(bool, formed);
    const std::vector<JarSeries> all = {{{1, 1}, {2, 3}, {3, 5}}, {{1, 3}, {2, 5}, {3, 9}}};
    const std::vector<JarSeries> used(all.begin(), all.begin() + jars);
    QCOMPARE(lackOfFitTest(used, 20, parameters).has_value(), formed);
}

void TestReplicates::betweenJarSpread()
{
    const std::vector<JarSeries> jars = {{{2, 3}, {1, 1}}, {{1, 3}, {2, 5}}, {{1, 2}}};
    const std::vector<TimeSpread> s = engine::betweenJarSpread(jars);
    QCOMPARE(s.size(), std::size_t(2));
    QCOMPARE(s[0].time, 1.0);
    QCOMPARE(s[0].jars, 3);
    QVERIFY(test::fuzzyCompare(s[0].mean, 2));
    QVERIFY(test::fuzzyCompare(s[0].sd, 1));
    QCOMPARE(s[1].jars, 2);
    QVERIFY(test::fuzzyCompare(s[1].sd, std::sqrt(2.0)));
}

void TestReplicates::oneJarIsTodaysFit()
{
    for (const std::string& model : {std::string("ICBM"), std::string("CCB")}) {
        FitProblem p = test::referenceProblem(model, 20, 15, 40, 0);
        const std::vector<JarSeries> jars = {twoSpeedJars().front()};
        p.observations = jars.front();
        const FitOptions options = quick(30);
        const FitResult today = fit(p, options);
        const ReplicateFit r = fitReplicates(p, jars, options);
        QVERIFY2(today.ok(), today.message.c_str());
        QCOMPARE(r.replicates, 1);
        QVERIFY(!r.lackOfFit);
        QVERIFY(!r.jarBootstrap);
        // The same code path on the same points: equal to the last bit.
        QCOMPARE(r.fit.statistics.rss, today.statistics.rss);
        QCOMPARE(r.fit.log, today.log);
        for (std::size_t i = 0; i < today.parameters.size(); ++i) {
            QCOMPARE(r.fit.parameters[i].value, today.parameters[i].value);
            QCOMPARE(r.fit.parameters[i].error, today.parameters[i].error);
            QCOMPARE(r.fit.uncertainty.parameters[i]->lower,
                     today.uncertainty.parameters[i]->lower);
        }
    }
}

void TestReplicates::pooledFitIsTheOptimumOfAllPoints()
{
    const std::vector<JarSeries> jars = twoSpeedJars();
    const FitProblem p = test::referenceProblem("CCB", 20, 15, 40, 0);
    const ReplicateFit r = fitReplicates(p, jars, quick());
    QVERIFY2(r.fit.ok(), r.fit.message.c_str());
    QCOMPARE(r.replicates, 3);
    QCOMPARE(r.fit.statistics.n, 3 * int(kTimes.size()));
    // No point of a grid around the optimum lies lower on the pooled points.
    const FitProblem pooled = pooledProblem(p, jars);
    const std::vector<double> x = {r.fit.parameters[0].value, r.fit.parameters[1].value};
    const double best = rssAt(pooled, x);
    QVERIFY(test::fuzzyCompare(best, r.fit.summary.finalCost, 1e-12));
    const auto inside = [&](std::size_t k, double v) {
        return p.variableParameters[k].minimum <= v && v <= p.variableParameters[k].maximum;
    };
    int probed = 0;
    for (double a : {-1e-3, 0.0, 1e-3})
        for (double b : {-1e-3, 0.0, 1e-3}) {
            const std::vector<double> y = {x[0] * (1 + a), x[1] * (1 + b)};
            if (!inside(0, y[0]) || !inside(1, y[1]))
                continue;
            ++probed;
            QVERIFY(rssAt(pooled, y) >= best * (1 - 1e-12));
        }
    QVERIFY(probed >= 4);
}

void TestReplicates::lackOfFitTellsTheModelsApart()
{
    // ICBM's CO2 comes from one decaying pool within the weeks of an incubation, so it cannot
    // follow a fast flux and a slow one at once; CCB, which made the jars, can.
    const std::vector<JarSeries> jars = twoSpeedJars();
    const ReplicateFit icbm =
        fitReplicates(test::referenceProblem("ICBM", 20, 15, 40, 0), jars, quick());
    const ReplicateFit ccb =
        fitReplicates(test::referenceProblem("CCB", 20, 15, 40, 0), jars, quick());
    QVERIFY(icbm.fit.ok() && ccb.fit.ok());
    QVERIFY(icbm.lackOfFit && ccb.lackOfFit);
    QVERIFY2(icbm.lackOfFit->lackOfFit(), qPrintable(QString::number(icbm.lackOfFit->p)));
    QVERIFY2(!ccb.lackOfFit->lackOfFit(), qPrintable(QString::number(ccb.lackOfFit->p)));
    // Day 0 counts too: its jars agree exactly, which adds degrees of freedom but no scatter.
    QCOMPARE(ccb.lackOfFit->dfPureError, 2 * int(kTimes.size()));
    QCOMPARE(ccb.lackOfFit->dfLackOfFit, int(kTimes.size()) - 2);
    QVERIFY(icbm.fit.log.find("lack_of_fit") != std::string::npos);
}

void TestReplicates::jarBootstrap()
{
    const std::vector<JarSeries> jars = twoSpeedJars();
    const FitProblem p = test::referenceProblem("CCB", 20, 15, 40, 0);
    const ReplicateFit r = fitReplicates(p, jars, quick(60));
    QVERIFY2(r.fit.ok(), r.fit.message.c_str());
    QVERIFY(r.jarBootstrap);
    QCOMPARE(r.fit.uncertainty.replicates, 60);
    QVERIFY(r.fit.log.find("jars drawn with replacement") != std::string::npos);
    for (std::size_t k = 0; k < r.fit.parameters.size(); ++k) {
        const std::optional<BootstrapInterval>& i = r.fit.uncertainty.parameters[k];
        QVERIFY(i);
        QVERIFY(i->lower <= r.fit.parameters[k].value && r.fit.parameters[k].value <= i->upper);
        QVERIFY(i->lower < i->upper);
    }
    // Three jars: the expanded level of two degrees of freedom, far out in the tails.
    QVERIFY(r.fit.uncertainty.parameters[0]->level < 1e-4);
    // Two jars keep the pooled residual bootstrap.
    const ReplicateFit two = fitReplicates(p, {jars[0], jars[1]}, quick(20));
    QVERIFY(!two.jarBootstrap);
    QCOMPARE(two.fit.uncertainty.replicates, 20);
    // The same seed, the same intervals.
    const ReplicateFit again = fitReplicates(p, jars, quick(60));
    QCOMPARE(again.fit.uncertainty.parameters[1]->upper, r.fit.uncertainty.parameters[1]->upper);
}

void TestReplicates::profileByDefault()
{
    // Without the bootstrap chosen, three jars keep the pooled fit's own intervals: the same
    // as fit() of the pooled points, and no refits over jars.
    const std::vector<JarSeries> jars = twoSpeedJars();
    const FitProblem p = test::referenceProblem("CCB", 20, 15, 40, 0);
    FitOptions options;
    options.starts = 4;
    const ReplicateFit r = fitReplicates(p, jars, options);
    const FitResult pooled = fit(pooledProblem(p, jars), options);
    QVERIFY2(r.fit.ok(), r.fit.message.c_str());
    QVERIFY(!r.jarBootstrap);
    QCOMPARE(r.fit.uncertainty.replicates, 0);
    QCOMPARE(r.fit.profile.parameters.size(), pooled.profile.parameters.size());
    for (std::size_t k = 0; k < pooled.profile.parameters.size(); ++k) {
        QCOMPARE(r.fit.profile.parameters[k].has_value(), pooled.profile.parameters[k].has_value());
        if (pooled.profile.parameters[k])
            QCOMPARE(r.fit.profile.parameters[k]->upper, pooled.profile.parameters[k]->upper);
    }
    QVERIFY(r.fit.log.find("jars drawn with replacement") == std::string::npos);
}

void TestReplicates::jarsTestByHand_data()
{
    QTest::addColumn<double>("pooled");
    QTest::addColumn<std::vector<double>>("rss");
    QTest::addColumn<std::vector<int>>("points");
    QTest::addColumn<bool>("formed");
    QTest::addColumn<int>("df1");
    QTest::addColumn<int>("df2");
    QTest::addColumn<double>("F");
    // Three jars of 10 points, 2 parameters: df2 = 3·8 = 24, df1 = 28 − 24 = 4;
    // F = ((30 − 18)/4)/(18/24) = 4.
    QTest::newRow("three jars") << 30.0 << std::vector<double>{5, 6, 7}
                                << std::vector<int>{10, 10, 10} << true << 4 << 24 << 4.0;
    // Jars of unequal length: df2 = 6 + 3 + 10 + 1 = 20 (a jar of 3 points leaves 1),
    // df1 = (28 − 2) − 20 = 6, the 2 parameters of each further jar; F = ((20 − 10)/6)/(10/20).
    QTest::newRow("four jars, one short")
        << 20.0 << std::vector<double>{2, 3, 4, 1} << std::vector<int>{8, 5, 12, 3} << true << 6
        << 20 << (10.0 / 6) / (10.0 / 20);
    // The pooled curve cannot be better than a curve per jar: a hair below is F = 0.
    QTest::newRow("pooled a hair below") << 17.999999 << std::vector<double>{5, 6, 7}
                                         << std::vector<int>{10, 10, 10} << true << 4 << 24 << 0.0;
    QTest::newRow("a jar of 2 points") << 30.0 << std::vector<double>{5, 6, 0}
                                       << std::vector<int>{10, 10, 2} << false << 0 << 0 << 0.0;
    QTest::newRow("one jar") << 30.0 << std::vector<double>{5} << std::vector<int>{10} << false << 0
                             << 0 << 0.0;
    QTest::newRow("jars fitted exactly") << 30.0 << std::vector<double>{0, 0, 0}
                                         << std::vector<int>{10, 10, 10} << false << 0 << 0 << 0.0;
}

void TestReplicates::jarsTestByHand()
{
    QFETCH(double, pooled);
    QFETCH(std::vector<double>, rss);
    QFETCH(std::vector<int>, points);
    QFETCH(bool, formed);
    QFETCH(int, df1);
    QFETCH(int, df2);
    QFETCH(double, F);
    const std::optional<JarsTest> t = jarsTest(pooled, rss, points, 2);
    QCOMPARE(t.has_value(), formed);
    if (!t)
        return;
    QCOMPARE(t->df1, df1);
    QCOMPARE(t->df2, df2);
    QVERIFY2(test::fuzzyCompare(t->F, F, 1e-12) || (F == 0 && t->F == 0),
             qPrintable(QString::number(t->F)));
    QCOMPARE(t->p, fDistributionUpperTail(t->F, df1, df2));
    QCOMPARE(t->jarsDiffer(), t->p < 0.05);
}

void TestReplicates::jarsDifferRate()
{
    // Three true replicates of one curve: jars_differ at about the test's 5 %. Three jars of one
    // soil at 10, 20 and 30 °C fitted as replicates: their curves differ, flagged every time.
    FitOptions options = quick();
    options.starts = 4;
    const FitProblem p = test::referenceProblem("CCB", 20, 15, 40, 0);
    const int series = 60;
    int replicatesFlagged = 0, temperaturesFlagged = 0;
    for (unsigned seed = 1; seed <= series; ++seed) {
        const ReplicateFit same = fitReplicates(p, jarsOf(seed, false), options);
        QVERIFY2(same.fit.ok() && same.jars, same.fit.log.c_str());
        QCOMPARE(same.jars->df1, 2 * 2);
        QCOMPARE(same.jars->df2, 3 * (int(kTimes.size()) - 2));
        replicatesFlagged += same.jars->jarsDiffer();
        if (seed > 20)
            continue;
        const ReplicateFit apart = fitReplicates(p, jarsOf(seed, true), options);
        QVERIFY2(apart.fit.ok() && apart.jars, apart.fit.log.c_str());
        temperaturesFlagged += apart.jars->jarsDiffer();
        if (seed == 1)
            QVERIFY(apart.fit.log.find("jars_differ") != std::string::npos);
    }
    qInfo("jars_differ: %d of %d true replicates, %d of 20 jars at three temperatures",
          replicatesFlagged, series, temperaturesFlagged);
    // 5 % of 60 is 3; 8 or more would happen by chance with p < 0.01.
    QVERIFY(replicatesFlagged <= 7);
    QCOMPARE(temperaturesFlagged, 20);
    // Two jars have no test of their curves.
    QVERIFY(!fitReplicates(p, {jarsOf(1, false)[0], jarsOf(1, false)[1]}, options).jars);
}

void TestReplicates::jarsSuspect()
{
    // Jars 5 above and 5 below the curve and one on it: their means lie on the curve, so the
    // lack of fit is almost nothing against a pure error of 50 per time. The pure-error F is
    // far below 1, and the jars' own curves differ.
    FitProblem p = test::referenceProblem("CCB", 20, 15, 40, 0);
    for (double t : kTimes)
        p.observations.push_back({t, 0, false});
    const std::vector<double> y = predictAt(p, {0.3, 0.15});
    std::vector<JarSeries> jars(3);
    std::mt19937_64 rng(4);
    std::normal_distribution<double> noise(0, 0.05);
    for (std::size_t i = 0; i < kTimes.size(); ++i)
        for (int j = 0; j < 3; ++j) {
            const double offset = kTimes[i] > 0 ? 5.0 * (1 - j) + noise(rng) : 0;
            jars[j].push_back({kTimes[i], y[i] + offset, false});
        }
    const ReplicateFit r =
        fitReplicates(test::referenceProblem("CCB", 20, 15, 40, 0), jars, quick());
    QVERIFY2(r.fit.ok() && r.lackOfFit && r.jars, r.fit.log.c_str());
    qInfo("pure-error F %.4g (p %.6f), jars F %.4g (p %.3g)", r.lackOfFit->F, r.lackOfFit->p,
          r.jars->F, r.jars->p);
    QVERIFY(r.lackOfFit->p > kJarsSuspectP);
    QVERIFY(r.jarsSuspect);
    QVERIFY(r.jars->jarsDiffer());
    QVERIFY(r.fit.log.find("jars_suspect") != std::string::npos);
    // True replicates are not suspect.
    const ReplicateFit fair = fitReplicates(p, jarsOf(2, false), quick());
    QVERIFY(fair.lackOfFit && !fair.jarsSuspect);
}

QTEST_GUILESS_MAIN(TestReplicates)
#include "test_replicates.moc"
