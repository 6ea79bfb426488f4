// The misfit test on short series: the lag-1 autocorrelation's permutation p against a brute
// force, the start left out, a fixture shaped as real incubation fits that today's runs rule
// misses, and the false-positive rate on series simulated from the model itself at a fixed seed.
#include "engine/fit.h"
#include "engine/misfit.h"
#include "enginetestutil.h"

#include <QtTest>
#include <algorithm>

using namespace tarno;
using namespace tarno::engine;

namespace {

// The share of the orderings of `values` (distinct) whose lag-1 autocorrelation reaches that of
// the given order, by enumerating the distinct orderings of the values themselves.
double bruteForceP(std::vector<double> values)
{
    const double observed = lagOneAutocorrelation(values);
    std::sort(values.begin(), values.end());
    long long total = 0, atLeast = 0;
    do {
        ++total;
        atLeast += lagOneAutocorrelation(values) >= observed - 1e-12;
    } while (std::next_permutation(values.begin(), values.end()));
    return double(atLeast) / double(total);
}

// Today's rule before the start was left out and the autocorrelation added.
bool formerRule(const std::vector<double>& residuals, const MisfitTest& t)
{
    return t.rrse >= 0.5 || (t.rrse >= 0.1 && runsTestPValue(residuals) < 0.05);
}

// The observations of a typical real fit: the start on day 0, then a curve that rises fast and
// levels off towards 75.
const std::vector<double> kObserved = {0, 30, 45, 55, 62, 68, 72, 75};

// Residuals scaled so that the RRSE over kObserved is `rrse`, the start's kept as given.
std::vector<double> scaledTo(std::vector<double> residuals, double rrse)
{
    double mean = 0, spread = 0, rss = 0;
    for (double y : kObserved)
        mean += y / double(kObserved.size());
    for (double y : kObserved)
        spread += (y - mean) * (y - mean);
    for (std::size_t i = 1; i < residuals.size(); ++i)
        rss += residuals[i] * residuals[i];
    const double f = rrse * std::sqrt(spread / rss);
    for (std::size_t i = 1; i < residuals.size(); ++i)
        residuals[i] *= f;
    return residuals;
}

struct Rates
{
    int series = 0, flagged = 0, lag1 = 0, runs = 0;
};

} // namespace

class TestMisfit : public QObject
{
    Q_OBJECT
private slots:
    void lagOne();
    void permutationP_data();
    void permutationP();
    void flagAloneDecidesAsTheFullCount();
    void startLeftOut();
    void realLikeFits_data();
    void realLikeFits();
    void simulatedFromTheModel();
    void seenOnACurveTheModelCannotFollow();
};

void TestMisfit::lagOne()
{
    // Alternating signs: centred ±1, Σ e_i·e_{i+1} = −3 over Σ e² = 4.
    QVERIFY(test::fuzzyCompare(lagOneAutocorrelation({1, -1, 1, -1}), -0.75));
    // A line 1..4, centred ±0.5, ±1.5: (−1.5·−0.5 + −0.5·0.5 + 0.5·1.5)/5 = 1.25/5.
    QVERIFY(test::fuzzyCompare(lagOneAutocorrelation({1, 2, 3, 4}), 0.25));
    QCOMPARE(lagOneAutocorrelation({2, 2, 2, 2}), 0.0);
    QCOMPARE(lagOnePermutationPValue({1, 2, 3}), 1.0);
    QCOMPARE(signRuns({0, 1, 2, 0, -1, -3, 4, std::nan("")}), 3);
}

void TestMisfit::permutationP_data()
{
    QTest::addColumn<std::vector<double>>("residuals");
    QTest::addColumn<double>("tolerance");
    // Up to 8 values every ordering is counted: equal to the brute force to the last bit.
    QTest::newRow("a hump of 7") << std::vector<double>{0.06, 0.10, 0.12, 0.08, -0.08, -0.12, -0.1}
                                 << 1e-12;
    QTest::newRow("noise-like 8") << std::vector<double>{0.3, -1.2, 0.7, 0.1, -0.4, 1.1, -0.9, 0.2}
                                  << 1e-12;
    QTest::newRow("a line of 5") << std::vector<double>{1, 2, 3, 4, 5} << 1e-12;
    // From 9 values on, 9 999 random orderings: within four standard errors of the exact share.
    QTest::newRow("a wave of 9") << std::vector<double>{0.5,  0.9,  1.0,  0.6, -0.1,
                                                        -0.7, -1.1, -0.8, -0.2}
                                 << 0.01;
    QTest::newRow("noise-like 9") << std::vector<double>{0.3, -1.2, 0.7, 0.1,  -0.4,
                                                         1.1, -0.9, 0.2, -0.05}
                                  << 0.02;
}

void TestMisfit::permutationP()
{
    QFETCH(std::vector<double>, residuals);
    QFETCH(double, tolerance);
    const double p = lagOnePermutationPValue(residuals);
    const double exact = bruteForceP(residuals);
    qInfo("p %.5f, exact %.5f", p, exact);
    QVERIFY2(std::fabs(p - exact) <= tolerance,
             qPrintable(QStringLiteral("%1 against %2").arg(p).arg(exact)));
    // The same residuals give the same p, the random orderings included.
    QCOMPARE(lagOnePermutationPValue(residuals), p);
}

void TestMisfit::flagAloneDecidesAsTheFullCount()
{
    // Residuals of 5 to 13 values (the start and 4 to 12 tested), drawn at a fixed seed as noise,
    // as a hump plus noise and as a line plus noise, at sizes across every branch of the rule:
    // counting only as far as the answer goes must answer as the full count does, for the flag
    // and for the permutation test at several levels, on both sides of the exact and the
    // random-ordering counts.
    std::mt19937_64 rng(7);
    std::normal_distribution<double> noise(0, 1);
    int cases = 0, flagged = 0, decidedByOrder = 0;
    for (int n = 5; n <= 13; ++n)
        for (int shape = 0; shape < 3; ++shape)
            for (double rrse : {0.05, 0.12, 0.2, 0.35, 0.45, 0.6})
                for (int draw = 0; draw < 4; ++draw) {
                    std::vector<double> r(n);
                    for (int i = 0; i < n; ++i) {
                        const double x = double(i) / (n - 1);
                        const double pattern = shape == 0   ? 0
                                               : shape == 1 ? std::sin(2 * M_PI * x)
                                                            : x - 0.5;
                        r[i] = i == 0 ? 0.0 : pattern + 0.4 * noise(rng);
                    }
                    // RRSE is read over kObserved's eight values; longer series take more of
                    // the same observations' spread.
                    std::vector<double> observed(n);
                    for (int i = 0; i < n; ++i)
                        observed[i] = kObserved[std::size_t(i) % kObserved.size()];
                    double mean = 0, spread = 0, rss = 0;
                    for (double y : observed)
                        mean += y / n;
                    for (double y : observed)
                        spread += (y - mean) * (y - mean);
                    for (double e : r)
                        rss += e * e;
                    for (double& e : r)
                        e *= rrse * std::sqrt(spread / rss);

                    const MisfitTest full = misfitTest(r, observed, MisfitDetail::Full);
                    const MisfitTest flag = misfitTest(r, observed, MisfitDetail::Flag);
                    QCOMPARE(flag.lackOfFit, full.lackOfFit);
                    QCOMPARE(flag.runsP, full.runsP);
                    QCOMPARE(lackOfFit(r, observed), full.lackOfFit);
                    const std::vector<double> tested(r.begin() + 1, r.end());
                    for (double alpha : {0.01, 0.05, 0.2, 0.5})
                        QCOMPARE(lagOnePermutationBelow(tested, alpha), full.lag1P < alpha);
                    ++cases;
                    flagged += full.lackOfFit;
                    decidedByOrder += full.lackOfFit && full.rrse < 0.5 && full.runsP >= 0.05;
                }
    qInfo("%d cases, %d flagged, %d of them by the lag-1 test alone", cases, flagged,
          decidedByOrder);
    // The cases reach every branch: some flagged by the ordering test alone, some not flagged.
    QVERIFY(decidedByOrder > 0);
    QVERIFY(flagged < cases);
}

void TestMisfit::startLeftOut()
{
    // The start's residual takes no part in the runs or the autocorrelation, whatever its sign.
    const std::vector<double> body = {4, 6, 7, 5, -3, -6, -5};
    for (double start : {-0.01, 0.0, 0.01, 50.0}) {
        std::vector<double> r = {start};
        r.insert(r.end(), body.begin(), body.end());
        const MisfitTest t = misfitTest(r, kObserved);
        QCOMPARE(t.n, 7);
        QCOMPARE(t.runs, 2);
        QCOMPARE(t.lag1, lagOneAutocorrelation(body));
        QCOMPARE(t.lag1P, lagOnePermutationPValue(body));
        QCOMPARE(t.runsP, runsTestPValue(body));
    }
}

void TestMisfit::realLikeFits_data()
{
    QTest::addColumn<std::vector<double>>("residuals");
    QTest::addColumn<double>("rrse");
    QTest::addColumn<bool>("flagged");
    QTest::addColumn<bool>("formerlyFlagged");
    // The typical case of the audit: the start's residual about 0, four positive residuals of
    // up to about a tenth of the curve, then three negative ones. Today's runs rule cannot see
    // it: 4 and 3 signs in 2 runs have p = 2/35 = 0.057 at best.
    const std::vector<double> typical = {-0.02, 4, 6.5, 7.5, 5, -5.5, -7.5, -6.5};
    for (double rrse : {0.30, 0.36, 0.44})
        QTest::addRow("typical, RRSE %.2f", rrse) << typical << rrse << true << false;
    // Blocks of equal residuals: no autocorrelation beyond the runs' own, flagged for the
    // three runs at RRSE 0.3 or more only.
    const std::vector<double> blocks = {0.0, 6, 6, 6, 6, -6, -6, -6};
    QTest::newRow("blocks, RRSE 0.35") << blocks << 0.35 << true << false;
    QTest::newRow("blocks, RRSE 0.2") << blocks << 0.2 << false << false;
    // The same hump at noise size is no finding.
    QTest::newRow("typical, RRSE 0.05") << typical << 0.05 << false << false;
    // Signs that change at every step: noise, however large, below RRSE 0.5.
    const std::vector<double> alternating = {0.0, 5, -6, 7, -5, 6, -7, 5};
    QTest::newRow("alternating, RRSE 0.4") << alternating << 0.4 << false << false;
    QTest::newRow("alternating, RRSE 0.6") << alternating << 0.6 << true << true;
}

void TestMisfit::realLikeFits()
{
    QFETCH(std::vector<double>, residuals);
    QFETCH(double, rrse);
    QFETCH(bool, flagged);
    QFETCH(bool, formerlyFlagged);
    const std::vector<double> r = scaledTo(residuals, rrse);
    const MisfitTest t = misfitTest(r, kObserved);
    qInfo("RRSE %.3f, runs %d (p %.3f), lag-1 %.3f (p %.4f)", t.rrse, t.runs, t.runsP, t.lag1,
          t.lag1P);
    QVERIFY(test::fuzzyCompare(t.rrse, rrse, 1e-4));
    QCOMPARE(t.lackOfFit, flagged);
    QCOMPARE(lackOfFit(r, kObserved), flagged);
    QCOMPARE(formerRule(r, t), formerlyFlagged);
}

void TestMisfit::simulatedFromTheModel()
{
    // Series of 8 and 10 observations simulated from three models with their fitted parameters,
    // 2 % noise (of each value, and of the last value), fitted again: lack_of_fit may flag at
    // most 10 % of them, and the autocorrelation test alone, with no misfit size behind it,
    // rejects at about its level.
    const std::vector<std::vector<double>> times = {{0, 1, 3, 7, 14, 28, 56, 91},
                                                    {0, 1, 2, 4, 7, 14, 21, 35, 56, 91}};
    const std::vector<std::pair<std::string, std::vector<double>>> truths = {
        {"ICBM", {0.06, 0.03}}, {"CCB", {0.3, 0.15}}, {"CTOOL", {0.25, 3.0}}};
    FitOptions options;
    options.starts = 4;
    options.intervals = IntervalMethod::None;
    Rates all;
    for (const auto& [model, truth] : truths)
        for (const std::vector<double>& t : times)
            for (bool proportional : {true, false}) {
                FitProblem p = test::referenceProblem(model, 20, 15, 40, 0);
                test::setSyntheticSeries(p, truth, 0, 1, t);
                const std::vector<double> curve = predictAt(p, truth);
                Rates rates;
                for (unsigned seed = 1; seed <= 25; ++seed) {
                    std::mt19937_64 rng(seed);
                    std::normal_distribution<double> noise(0, 1);
                    for (std::size_t i = 0; i < curve.size(); ++i)
                        p.observations[i].value =
                            curve[i] + 0.02 * (proportional ? curve[i] : curve.back()) * noise(rng);
                    const FitResult r = fit(p, options);
                    QVERIFY2(r.ok(), r.message.c_str());
                    std::vector<double> residuals, observed;
                    for (const SeriesRow& row : r.series) {
                        residuals.push_back(row.observed - row.state[0]);
                        observed.push_back(row.observed);
                    }
                    const MisfitTest m = misfitTest(residuals, observed);
                    QCOMPARE(r.flags.lackOfFit, m.lackOfFit);
                    ++rates.series;
                    rates.flagged += m.lackOfFit;
                    rates.lag1 += m.lag1P < 0.05;
                    rates.runs += m.runsP < 0.05;
                }
                qInfo("%s, n %d, noise 2 %% of %s: flagged %d of %d, lag-1 p < 0.05 in %d, "
                      "runs p < 0.05 in %d",
                      model.c_str(), int(t.size()), proportional ? "each value" : "the last",
                      rates.flagged, rates.series, rates.lag1, rates.runs);
                all.series += rates.series;
                all.flagged += rates.flagged;
                all.lag1 += rates.lag1;
                all.runs += rates.runs;
            }
    qInfo("all: flagged %d of %d (%.1f %%), lag-1 test alone %.1f %%, runs test alone %.1f %%",
          all.flagged, all.series, 100.0 * all.flagged / all.series, 100.0 * all.lag1 / all.series,
          100.0 * all.runs / all.series);
    QVERIFY(all.flagged <= all.series / 10);
    QVERIFY(all.lag1 <= all.series / 10);
}

void TestMisfit::seenOnACurveTheModelCannotFollow()
{
    // The power beside the false positives: a lag, then a rise, which the exponential start of
    // every pool misses, at 8 observations with the same 2 % noise. Today's runs rule sees few.
    const std::vector<double> times = {0, 3, 7, 14, 21, 28, 42, 56};
    FitOptions options;
    options.starts = 4;
    options.intervals = IntervalMethod::None;
    for (const std::string model : {"ICBM", "CCB"}) {
        int flagged = 0, formerly = 0, series = 0;
        for (unsigned seed = 1; seed <= 20; ++seed) {
            FitProblem p = test::referenceProblem(model, 20, 15, 40, 0);
            std::mt19937_64 rng(seed);
            std::normal_distribution<double> noise(0, 1);
            for (double t : times) {
                const double y = 60 / (1 + std::exp(-(t - 20) / 5)) - 60 / (1 + std::exp(4.0));
                p.observations.push_back({t, y * (1 + 0.02 * noise(rng)), false});
            }
            const FitResult r = fit(p, options);
            QVERIFY2(r.ok(), r.message.c_str());
            std::vector<double> residuals, observed;
            for (const SeriesRow& row : r.series) {
                residuals.push_back(row.observed - row.state[0]);
                observed.push_back(row.observed);
            }
            const MisfitTest m = misfitTest(residuals, observed);
            ++series;
            flagged += m.lackOfFit;
            formerly += formerRule(residuals, m);
        }
        qInfo("%s on a lagged rise, n 8: flagged %d of %d, by the former rule %d", model.c_str(),
              flagged, series, formerly);
        QVERIFY(flagged >= formerly);
        QVERIFY(flagged >= series * 8 / 10);
    }
}

QTEST_GUILESS_MAIN(TestMisfit)
#include "test_misfit.moc"
