// Joint fits of one soil at five temperatures, simulated at a fixed seed: the known parameters
// and Q10 recovered within their intervals, ΔAIC favouring one parameter set where one made the
// data and not where each temperature had its own, and the problems a joint fit refuses.
#include "engine/jointfit.h"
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

FitOptions withBootstrap(int b)
{
    FitOptions o;
    o.bootstrap = b;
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
    void refusals_data();
    void refusals();
};

void TestJointFit::recoversTheParameters_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("mode");
    QTest::addColumn<std::vector<double>>("truth");
    QTest::newRow("CCB, own factor")
        << "CCB" << int(TemperatureMode::Model) << std::vector<double>{0.3, 0.15};
    QTest::newRow("CTOOL, own factor")
        << "CTOOL" << int(TemperatureMode::Model) << std::vector<double>{0.25, 3.0};
    QTest::newRow("CCB, Q10 2.2") << "CCB" << int(TemperatureMode::Q10)
                                  << std::vector<double>{0.3, 0.15, 2.2};
    QTest::newRow("ICBM, Q10 1.8")
        << "ICBM" << int(TemperatureMode::Q10) << std::vector<double>{0.06, 0.03, 1.8};
}

void TestJointFit::recoversTheParameters()
{
    QFETCH(QString, model);
    QFETCH(int, mode);
    QFETCH(std::vector<double>, truth);
    JointProblem jp = series(model.toStdString(), TemperatureMode(mode));
    simulate(jp, truth, 5);
    const JointResult r = jointFit(jp, withBootstrap(100));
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
    for (std::size_t k = 0; k < truth.size(); ++k) {
        const JointParameter& p = r.parameters[k];
        QVERIFY2(p.interval, p.name.c_str());
        QVERIFY2(p.interval->lower <= p.value && p.value <= p.interval->upper, p.name.c_str());
        QVERIFY2(p.interval->lower <= truth[k] && truth[k] <= p.interval->upper,
                 qPrintable(QStringLiteral("%1 = %2, truth %3, interval %4 .. %5")
                                .arg(QString::fromStdString(p.name))
                                .arg(p.value)
                                .arg(truth[k])
                                .arg(p.interval->lower)
                                .arg(p.interval->upper)));
    }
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
    // One parameter set made the data: fewer parameters win the comparison.
    QVERIFY2(r.deltaAic < 0, qPrintable(QString::number(r.deltaAic)));
    QVERIFY(test::fuzzyCompare(r.deltaAic, r.aic - r.separateAic, 1e-12));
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
    QVERIFY(r.parameters.front().interval == std::nullopt);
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

QTEST_GUILESS_MAIN(TestJointFit)
#include "test_jointfit.moc"
