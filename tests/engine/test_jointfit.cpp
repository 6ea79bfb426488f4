// Joint fits of one soil at five temperatures, simulated at a fixed seed: the known parameters
// and Q10 recovered within their intervals (profile and bootstrap), ΔAIC and ΔAICc favouring one
// parameter set where one made the data and not where each temperature had its own, the flags
// (on a bound, Q10 on its bound, intervals at a face, lack of fit per treatment), the problems a
// joint fit refuses, and the retained carbon counted on the series' own axis.
#include "engine/humus.h"
#include "engine/jointfit.h"
#include "engine/preparedproblem.h"
#include "enginetestutil.h"

#include <QtTest>

using namespace tarno;
using namespace tarno::engine;

namespace {

const std::vector<double> kTemperatures = {4, 10, 16, 23, 30};
const std::vector<double> kTimes = {0, 1, 2, 3, 5, 7, 10, 14, 21, 28, 35, 42, 56};

/// One soil at the five temperatures, with observation times but no values yet.
JointProblem series(const std::string& model, TemperatureMode mode)
{
    JointProblem jp;
    jp.temperature = mode;
    for (double temp : kTemperatures) {
        FitProblem p = test::referenceProblem(model, temp, 15, 40, 1.2);
        for (double t : kTimes)
            p.observations.push_back({t, 0, false});
        jp.treatments.push_back(p);
    }
    return jp;
}

/// The joint simulation at `truth` plus noise of sd 0.5 from `seed`, written into the problem.
void simulate(JointProblem& jp, const std::vector<double>& truth, unsigned seed)
{
    const std::vector<std::vector<double>> y = jointPredictAt(jp, truth);
    QVERIFY(y.size() == jp.treatments.size());
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> noise(0, 0.5);
    for (std::size_t t = 0; t < y.size(); ++t)
        for (std::size_t i = 0; i < y[t].size(); ++i)
            jp.treatments[t].observations[i].value = y[t][i] + (i > 0 ? noise(rng) : 0);
}

// The bootstrap of `b` refits when b > 0, else no intervals.
FitOptions withBootstrap(int b)
{
    FitOptions o;
    o.bootstrap = b;
    o.intervals = b > 0 ? IntervalMethod::Bootstrap : IntervalMethod::None;
    return o;
}

} // namespace

class TestJointFit : public QObject
{
    Q_OBJECT
private slots:
    void recoversTheParameters_data();
    void recoversTheParameters();
    void separateParametersPerTemperatureRaiseDeltaAic();
    void oneTreatmentIsItsOwnFit();
    void flagsOfAQ10BelowOne();
    void refusals_data();
    void refusals();
    void retainedCarbonOnTheSeriesAxis();
};

void TestJointFit::recoversTheParameters_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("mode");
    QTest::addColumn<std::vector<double>>("truth");
    QTest::addColumn<bool>("bootstrap");
    for (bool bootstrap : {true, false}) {
        const char* how = bootstrap ? "bootstrap" : "profile";
        QTest::addRow("CCB, own factor, %s", how)
            << "CCB" << int(TemperatureMode::Model) << std::vector<double>{0.3, 0.15} << bootstrap;
        QTest::addRow("CCB, Q10 2.2, %s", how) << "CCB" << int(TemperatureMode::Q10)
                                               << std::vector<double>{0.3, 0.15, 2.2} << bootstrap;
    }
    QTest::newRow("CTOOL, own factor, bootstrap")
        << "CTOOL" << int(TemperatureMode::Model) << std::vector<double>{0.25, 3.0} << true;
    QTest::newRow("ICBM, Q10 1.8, bootstrap")
        << "ICBM" << int(TemperatureMode::Q10) << std::vector<double>{0.06, 0.03, 1.8} << true;
}

void TestJointFit::recoversTheParameters()
{
    QFETCH(QString, model);
    QFETCH(int, mode);
    QFETCH(std::vector<double>, truth);
    QFETCH(bool, bootstrap);
    JointProblem jp = series(model.toStdString(), TemperatureMode(mode));
    simulate(jp, truth, 5);
    const JointResult r = jointFit(jp, bootstrap ? withBootstrap(100) : FitOptions{});
    QVERIFY2(r.ok(), r.message.c_str());
    QCOMPARE(r.n, int(kTemperatures.size() * kTimes.size()));
    QCOMPARE(r.k, int(truth.size()));
    QCOMPARE(r.parameters.size(), truth.size());
    // At least as good as the truth, and the treatments' shares add up to it.
    QVERIFY(r.rss <= jointRssAt(jp, truth) * (1 + 1e-9));
    double sum = 0;
    for (const JointTreatment& t : r.treatments)
        sum += t.rss;
    QVERIFY(test::fuzzyCompare(sum, r.rss, 1e-9));
    QCOMPARE(r.intervals, bootstrap ? IntervalMethod::Bootstrap : IntervalMethod::Profile);
    for (std::size_t k = 0; k < truth.size(); ++k) {
        const JointParameter& p = r.parameters[k];
        QCOMPARE(p.interval.has_value(), bootstrap);
        QCOMPARE(p.profile.has_value(), !bootstrap);
        const std::optional<std::pair<double, double>> i = p.ends();
        QVERIFY2(i, p.name.c_str());
        QVERIFY2(i->first <= p.value && p.value <= i->second, p.name.c_str());
        QVERIFY2(i->first <= truth[k] && truth[k] <= i->second,
                 qPrintable(QStringLiteral("%1 = %2, truth %3, interval %4 .. %5")
                                .arg(QString::fromStdString(p.name))
                                .arg(p.value)
                                .arg(truth[k])
                                .arg(i->first)
                                .arg(i->second)));
        QVERIFY(!p.onBound);
        QVERIFY(!p.weaklyIdentified);
        if (p.profile) {
            // The ends are where the profile crosses the threshold: a fit held a little inside
            // stays under it, one held a little outside is above it.
            const double base = r.n * std::log(r.rss / r.n);
            const auto excess = [&](double v) {
                std::vector<double> x;
                for (const JointParameter& q : r.parameters)
                    x.push_back(q.value);
                x[k] = v;
                // Not refitted: an upper bound of the constrained optimum's RSS.
                return r.n * std::log(jointRssAt(jp, x) / r.n) - base;
            };
            QVERIFY(excess(p.profile->upper) >= 3.84 * (1 - 1e-3));
            QVERIFY(excess(p.profile->lower) >= 3.84 * (1 - 1e-3));
        }
    }
    QVERIFY(!r.q10AtBound);
    for (const JointTreatment& t : r.treatments)
        QVERIFY2(!t.misfit.lackOfFit, qPrintable(QString::number(t.misfit.rrse)));
    if (TemperatureMode(mode) == TemperatureMode::Q10) {
        QVERIFY(r.q10());
        QCOMPARE(r.q10()->name, std::string(kQ10Name));
        QVERIFY(test::fuzzyCompare(r.q10()->value, truth.back(), 0.1));
        // The factor grows by Q10 every 10 °C.
        QVERIFY(test::fuzzyCompare(r.treatments[4].factor / r.treatments[0].factor,
                                   std::pow(r.q10()->value, 2.6), 1e-9));
    } else {
        QVERIFY(!r.q10());
        const ModelRecord* record = findModel(model.toStdString());
        for (std::size_t t = 0; t < kTemperatures.size(); ++t)
            QCOMPARE(r.treatments[t].factor, record->temperature(kTemperatures[t]));
    }
    // One parameter set made the data: fewer parameters win the comparison, by AICc the more.
    QVERIFY2(r.deltaAic < 0, qPrintable(QString::number(r.deltaAic)));
    QVERIFY(test::fuzzyCompare(r.deltaAic, r.aic - r.separateAic, 1e-12));
    QVERIFY2(r.deltaAicc < r.deltaAic, qPrintable(QString::number(r.deltaAicc)));
    // AICc = AIC + 2k(k + 1)/(n − k − 1), per treatment for the separate sum.
    QVERIFY(test::fuzzyCompare(r.aicc, r.aic + 2.0 * r.k * (r.k + 1) / (r.n - r.k - 1), 1e-12));
    double separate = 0;
    const int own = int(jp.treatments[0].variableParameters.size());
    for (const JointTreatment& t : r.treatments)
        separate += t.separateAic + 2.0 * own * (own + 1) / (t.n - own - 1);
    QVERIFY(test::fuzzyCompare(r.separateAicc, separate, 1e-12));
    QVERIFY(test::fuzzyCompare(r.deltaAicc, r.aicc - r.separateAicc, 1e-12));
    for (const JointTreatment& t : r.treatments) {
        QVERIFY(t.separateRss <= t.rss * (1 + 1e-6));
        QCOMPARE(t.curveTimes.size(), t.jointCurve.size());
        QCOMPARE(t.curveTimes.size(), t.separateCurve.size());
        QCOMPARE(t.curveTimes.back(), kTimes.back());
        QVERIFY(t.retained);
    }
}

void TestJointFit::separateParametersPerTemperatureRaiseDeltaAic()
{
    // Every temperature with rates of its own, unrelated to the model's factor: one parameter
    // set cannot follow them, and the separate fits win by far.
    JointProblem jp = series("CCB", TemperatureMode::Model);
    const std::vector<std::vector<double>> own = {
        {0.05, 0.4}, {0.6, 0.05}, {0.1, 0.1}, {0.5, 0.3}, {0.02, 0.02}};
    std::mt19937_64 rng(9);
    std::normal_distribution<double> noise(0, 0.5);
    for (std::size_t t = 0; t < own.size(); ++t) {
        const std::vector<double> y = predictAt(jp.treatments[t], own[t]);
        for (std::size_t i = 0; i < y.size(); ++i)
            jp.treatments[t].observations[i].value = y[i] + noise(rng);
    }
    const JointResult r = jointFit(jp, withBootstrap(0));
    QVERIFY2(r.ok(), r.message.c_str());
    QVERIFY2(r.deltaAic > 10, qPrintable(QString::number(r.deltaAic)));
    QVERIFY2(r.deltaAicc > 10, qPrintable(QString::number(r.deltaAicc)));
    QVERIFY(!r.parameters.front().ends());
    // The one curve misses the treatments whose rates are far from the others'.
    int missed = 0;
    for (const JointTreatment& t : r.treatments)
        missed += t.misfit.lackOfFit;
    QVERIFY2(missed >= 2, qPrintable(QString::number(missed)));
    QVERIFY(r.log.find("lack_of_fit(treatment") != std::string::npos);
}

void TestJointFit::flagsOfAQ10BelowOne()
{
    // Respiration that falls as the temperature rises (Q10 = 0.5): the fit's Q10 stops on its
    // lower bound 1, and its profile interval reaches that face.
    JointProblem jp = series("CCB", TemperatureMode::Q10);
    simulate(jp, {0.3, 0.15, 0.5}, 8);
    const JointResult r = jointFit(jp);
    QVERIFY2(r.ok(), r.message.c_str());
    QVERIFY(r.q10());
    QCOMPARE(r.q10()->value, kQ10Minimum);
    QVERIFY(r.q10()->onBound);
    QVERIFY(r.q10AtBound);
    QVERIFY(r.q10()->weaklyIdentified);
    QVERIFY(r.q10()->profile && r.q10()->profile->lowerAtBound);
    QCOMPARE(r.q10()->profile->lower, kQ10Minimum);
    QVERIFY(r.log.find("Q10_at_bound") != std::string::npos);
    QVERIFY(r.log.find("on_bound(Q10)") != std::string::npos);
}

void TestJointFit::oneTreatmentIsItsOwnFit()
{
    JointProblem jp = series("CCB", TemperatureMode::Model);
    simulate(jp, {0.3, 0.15}, 3);
    jp.treatments.resize(1);
    const JointResult r = jointFit(jp, withBootstrap(0));
    QVERIFY2(r.ok(), r.message.c_str());
    QVERIFY(test::fuzzyCompare(r.rss, r.treatments[0].separateRss, 1e-8));
    QVERIFY(std::fabs(r.deltaAic) < 1e-6);
}

void TestJointFit::refusals_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("message");
    QTest::newRow("no treatments") << 0 << "no treatments";
    QTest::newRow("two models") << 1 << "is fitted with ICBM";
    QTest::newRow("other bounds") << 2 << "same parameters within the same bounds";
    QTest::newRow("Q10 at one temperature") << 3 << "two temperatures";
    QTest::newRow("bad options") << 4 << "options:";
}

void TestJointFit::refusals()
{
    QFETCH(int, fault);
    QFETCH(QString, message);
    JointProblem jp = series("CCB", TemperatureMode::Model);
    simulate(jp, {0.3, 0.15}, 3);
    FitOptions options = withBootstrap(0);
    switch (fault) {
    case 0:
        jp.treatments.clear();
        break;
    case 1:
        jp.treatments[2].model = "ICBM";
        break;
    case 2:
        jp.treatments[1].variableParameters[0].maximum *= 2;
        break;
    case 3:
        jp.temperature = TemperatureMode::Q10;
        for (FitProblem& p : jp.treatments)
            p.inkTemp = 20;
        break;
    case 4:
        options.starts = -1;
        break;
    }
    const JointResult r = jointFit(jp, options);
    QCOMPARE(r.status, FitStatus::InvalidProblem);
    QVERIFY2(QString::fromStdString(r.message).contains(message), r.message.c_str());
    QVERIFY(std::isnan(jointRssAt(jp, {0.3, 0.15})) || fault == 4);
}

void TestJointFit::retainedCarbonOnTheSeriesAxis()
{
    // A series whose first observation is on day 20: the simulation starts there, and day 365
    // is day 365 of the series, 345 days after its start. The model's own CO2 at those days,
    // with no soil carbon, gives the shares independently.
    for (double first : {0.0, 20.0}) {
        FitProblem p = test::referenceProblem("CCB", 20, 15, 40, 0);
        for (double t : {0.0, 7.0, 14.0, 28.0, 56.0})
            p.observations.push_back({first + t, 1 + t, false});
        const std::vector<double> x = {0.3, 0.15};
        const std::optional<PreparedProblem> prepared = PreparedProblem::prepare(p, nullptr);
        QVERIFY(prepared);
        const std::optional<RetainedCarbon> r =
            retainedCarbon(*prepared, prepared->checkParameters(x));
        QVERIFY(r);
        QCOMPARE(r->lastTime, first + 56);
        FitProblem at = p;
        at.observations = {{first, 0, false}, {first + 56, 0, false}, {365, 0, false}};
        const std::vector<double> co2 = predictAt(at, x);
        QVERIFY(co2.size() == 3);
        QVERIFY(test::fuzzyCompare(r->atLastObservation, 1 - co2[1] / p.cFom, 1e-12));
        QVERIFY(test::fuzzyCompare(r->at365Days, 1 - co2[2] / p.cFom, 1e-12));
        if (first > 0) {
            // Not 365 days after the start: that share is smaller.
            at.observations.back().time = first + 365;
            QVERIFY(1 - predictAt(at, x)[2] / p.cFom < r->at365Days - 1e-6);
        }
    }
}

QTEST_GUILESS_MAIN(TestJointFit)
#include "test_jointfit.moc"
