// The native fit without R: known answers (a one-pool decay, noise-free series of every model,
// true values outside the bounds), the script's rules (start values, check run with the stored
// silt, replicates, null observations, PHUM's special cases, standard errors and statistics),
// the termination codes, and bad data answered with a status.
#include "engine/fit.h"
#include "enginetestutil.h"

#include <Eigen/Dense>
#include <QtTest>
#include <functional>

using namespace tarno;
using namespace tarno::engine;

namespace {

// The R road's fit alone: the known answers below are those of the fitting script's own fit.
const FitOptions kScript = FitOptions{}.asTheScript();


FitProblem synthetic(const std::string& model, double sd = 0, unsigned seed = 1)
{
    FitProblem p = test::referenceProblem(model);
    test::setSyntheticSeries(p, test::syntheticParameterValues().at(model), sd, seed);
    return p;
}

struct BadCase
{
    const char* name;
    std::function<void(FitProblem&, FitOptions&)> spoil;
    FitStatus status;
    const char* says;
};

const std::vector<BadCase>& badCases()
{
    static const std::vector<BadCase> cases = {
        {"unknown model", [](FitProblem& p, FitOptions&) { p.model = "XYZ"; },
         FitStatus::InvalidProblem, "unknown model code 'XYZ'"},
        {"only null observations",
         [](FitProblem& p, FitOptions&) {
             for (Observation& o : p.observations)
                 o.isNull = true;
         },
         FitStatus::InvalidProblem, "no observations to fit"},
        {"clay not a number", [](FitProblem& p, FitOptions&) { p.clay = std::nan(""); },
         FitStatus::InvalidProblem, "clay is not a finite number"},
        {"observation not a number",
         [](FitProblem& p, FitOptions&) { p.observations[3].value = INFINITY; },
         FitStatus::InvalidProblem, "the observation at day 3"},
        {"minimum above maximum",
         [](FitProblem& p, FitOptions&) { p.variableParameters[0].minimum = 1; },
         FitStatus::InvalidProblem, "the range of 'k10' is empty"},
        {"CENTURY above 45 degrees",
         [](FitProblem& p, FitOptions&) {
             p = synthetic("CENTURY");
             p.inkTemp = 46;
         },
         FitStatus::InvalidProblem, "undefined above 45 degrees C"},
        {"missing parameter", [](FitProblem& p, FitOptions&) { p.fixedParameters.pop_back(); },
         FitStatus::InvalidProblem, "parameter 't_lag' of ICBM is missing"},
        {"nothing to fit", [](FitProblem& p, FitOptions&) { p.variableParameters.clear(); },
         FitStatus::InvalidProblem, "no parameters to fit"},
        {"fewer observations than parameters",
         [](FitProblem& p, FitOptions&) { p.observations.resize(1); }, FitStatus::InvalidProblem,
         "fewer observations (1) than fitted parameters (2)"},
        {"negative tolerance", [](FitProblem&, FitOptions& o) { o.functionTolerance = -1; },
         FitStatus::InvalidProblem, "options: ftol must not be negative"},
        // The fitting script gets this far and then refuses to store statistics that are not
        // numbers.
        {"no added carbon", [](FitProblem& p, FitOptions&) { p.cFom = 0; }, FitStatus::Failed,
         "statistics that are not finite numbers: PHUM"},
        {"a perfect fit", [](FitProblem& p, FitOptions&) { p = synthetic("ROTHC"); },
         FitStatus::Failed, "statistics that are not finite numbers: AIC, loglik"},
        {"flat series",
         [](FitProblem& p, FitOptions&) {
             for (Observation& o : p.observations)
                 o.value = 10;
         },
         FitStatus::Failed, "statistics that are not finite numbers: RRMSE"},
    };
    return cases;
}

} // namespace

class TestEngineFit : public QObject
{
    Q_OBJECT
private slots:
    void recoversKnownParameters_data();
    void recoversKnownParameters();
    void onePoolDecay();
    void trueValueOutsideTheBoundsEndsOnTheBound_data();
    void trueValueOutsideTheBoundsEndsOnTheBound();
    void startsFromHalfTheRangeProjected();
    void standardErrorsAndStatistics();
    void checkRunReadsTheFitsSilt();
    void replicatesAndNullObservations();
    void humusFallingLeavesPhumEmpty();
    void noFreshMatterGivesPhumOne();
    void terminationLimits_data();
    void terminationLimits();
    void badDataGivesAStatus_data();
    void badDataGivesAStatus();
};

void TestEngineFit::recoversKnownParameters_data()
{
    QTest::addColumn<QString>("model");
    for (const std::string& m : test::modelCodes())
        QTest::newRow(m.c_str()) << QString::fromStdString(m);
}

void TestEngineFit::recoversKnownParameters()
{
    QFETCH(QString, model);
    // A trace of noise: an exact fit has RSS 0, and the script refuses its AIC of −∞.
    const FitProblem p = synthetic(model.toStdString(), 1e-6);
    const FitResult r = fit(p, kScript);
    QVERIFY2(r.ok(), r.message.c_str());
    QVERIFY2(r.summary.isConverged(), r.summary.message.c_str());
    const std::vector<double>& truth = test::syntheticParameterValues().at(p.model);
    QCOMPARE(r.parameters.size(), truth.size());
    for (std::size_t i = 0; i < truth.size(); ++i)
        QVERIFY2(test::fuzzyCompare(r.parameters[i].value, truth[i], 1e-5),
                 qPrintable(QStringLiteral("%1 = %2")
                                .arg(r.parameters[i].name.c_str())
                                .arg(r.parameters[i].value, 0, 'g', 12)));
    QVERIFY(r.summary.finalCost < 1e-9);
    QVERIFY(r.summary.initialCost > r.summary.finalCost);
    QCOMPARE(r.summary.message, minpackMessage(r.summary.info, 100 * int(truth.size() + 1), 1000));
    QVERIFY(r.phum && *r.phum > 0 && *r.phum <= 1);
    QCOMPARE(*r.thum, 0.0);
    QVERIFY(r.log.find("info " + std::to_string(r.summary.info)) != std::string::npos);
}

void TestEngineFit::onePoolDecay()
{
    // ICBM without humification: y0 = C0·(1 − exp(−k·b·t)), fitted for k alone.
    FitProblem p = test::referenceProblem("ICBM");
    p.variableParameters = {{"k10", 0.001, 0.3}};
    p.fixedParameters = {{"k12", 0}, {"k20", 0.0065}, {"t_lag", 0}};
    p.socSoil = 0;
    const double k = 0.07, b = findModel("ICBM")->temperature(p.inkTemp);
    for (double t : test::typicalTimes())
        p.observations.push_back({t, 100 * (1 - std::exp(-k * b * t)), false});
    const FitResult r = fit(p, kScript);
    QVERIFY2(r.ok(), r.message.c_str());
    QVERIFY(test::fuzzyCompare(r.parameters[0].value, k, 1e-7));
    QVERIFY(!r.parameters[0].errorIsInfo);
    QVERIFY(r.parameters[0].error < 1e-6);
    for (const SeriesRow& row : r.series)
        QVERIFY(std::fabs(row.state[0] - row.observed) < 1e-5);
}

void TestEngineFit::trueValueOutsideTheBoundsEndsOnTheBound_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<double>("truth");
    QTest::addColumn<double>("bound");
    QTest::newRow("ICBM k10 above its maximum") << "ICBM" << 0.45 << 0.3;
    QTest::newRow("YASSO pw below its minimum") << "YASSO" << 0.002 << 0.01;
}

void TestEngineFit::trueValueOutsideTheBoundsEndsOnTheBound()
{
    QFETCH(QString, model);
    QFETCH(double, truth);
    QFETCH(double, bound);
    FitProblem p = test::referenceProblem(model.toStdString());
    std::vector<double> values = test::syntheticParameterValues().at(p.model);
    values[0] = truth;
    test::setSyntheticSeries(p, values, 0, 1);
    const FitResult r = fit(p, kScript);
    QVERIFY2(r.ok(), r.message.c_str());
    QCOMPARE(r.parameters[0].value, bound);
    if (bound < truth) {
        // A forward difference at the upper bound is projected back: its Jacobian column is
        // zero, summary.nls.lm's Cholesky fails, and the termination code is stored instead.
        QVERIFY(r.parameters[0].errorIsInfo);
        QCOMPARE(r.parameters[0].error, double(r.summary.info));
    }
}

void TestEngineFit::startsFromHalfTheRangeProjected()
{
    // The script starts at (maximum − minimum)/2: 0.05 for the range 0.4..0.5, below the range.
    // minpack.lm projects it onto the bound before the first evaluation.
    FitProblem p = synthetic("YASSO", 0.3, 7);
    p.variableParameters[0] = {"pw", 0.4, 0.5};
    const FitResult r = fit(p, kScript);
    QVERIFY2(r.ok(), r.message.c_str());
    QVERIFY(test::fuzzyCompare(r.summary.initialCost, rssAt(p, {0.4}), 1e-14));
    QVERIFY(r.log.find("start: pw=0.05") != std::string::npos);
    QVERIFY(r.parameters[0].value >= 0.4 && r.parameters[0].value <= 0.5);
}

void TestEngineFit::standardErrorsAndStatistics()
{
    // CCB has no texture rule, so the check run repeats the fit's own simulation.
    const FitProblem p = synthetic("CCB", 0.5, 3);
    const FitResult r = fit(p, kScript);
    QVERIFY2(r.ok(), r.message.c_str());
    std::vector<double> x;
    for (const FittedParameter& fp : r.parameters)
        x.push_back(fp.value);
    const int n = int(x.size());
    const int m = int(r.series.size());
    const double rss = rssAt(p, x);
    QVERIFY(test::fuzzyCompare(rss, r.summary.finalCost, 1e-12));

    // (JᵀJ)⁻¹·RSS/(m − n) with a central-difference Jacobian at the optimum: lmdif's forward
    // difference at the last iterate differs only in the third digit or beyond.
    Eigen::MatrixXd j(m, n);
    for (int c = 0; c < n; ++c) {
        std::vector<double> up = x, down = x;
        const double h = 1e-6 * x[c];
        up[c] += h;
        down[c] -= h;
        const std::vector<double> yu = predictAt(p, up), yd = predictAt(p, down);
        for (int i = 0; i < m; ++i)
            j(i, c) = (yu[i] - yd[i]) / (2 * h);
    }
    const Eigen::MatrixXd cov = (j.transpose() * j).inverse() * (rss / (m - n));
    for (int c = 0; c < n; ++c) {
        QVERIFY(!r.parameters[c].errorIsInfo);
        QVERIFY2(test::fuzzyCompare(r.parameters[c].error, std::sqrt(cov(c, c)), 1e-3),
                 qPrintable(QStringLiteral("%1: %2 against %3")
                                .arg(r.parameters[c].name.c_str())
                                .arg(r.parameters[c].error)
                                .arg(std::sqrt(cov(c, c)))));
    }

    // The script's formulas and roundings.
    QCOMPARE(r.statistics.n, m);
    QVERIFY(test::fuzzyCompare(r.statistics.rss, rss, 1e-12));
    QVERIFY(test::fuzzyCompare(r.statistics.rmse, roundLikeR(std::sqrt(rss / m), 4), 1e-15));
    QVERIFY(
        test::fuzzyCompare(r.statistics.aic, roundLikeR(2 * n + m * std::log(rss / m), 2), 1e-15));
    const double logLik = -m * (std::log(2 * M_PI) + 1 - std::log(double(m)) + std::log(rss)) / 2;
    QVERIFY(test::fuzzyCompare(r.statistics.logLik, roundLikeR(logLik, 2), 1e-15));
    double mean = 0, spread = 0;
    for (const SeriesRow& row : r.series)
        mean += row.observed / m;
    for (const SeriesRow& row : r.series)
        spread += (row.observed - mean) * (row.observed - mean);
    QVERIFY(test::fuzzyCompare(r.statistics.rrse, roundLikeR(std::sqrt(rss / spread), 4), 1e-15));
}

void TestEngineFit::checkRunReadsTheFitsSilt()
{
    // The fit adapts CENTURY's fixed rates with USDA silt, and so does the check run: the
    // stored series is the fit's own curve, and the stored silt would give another one.
    const FitProblem p = synthetic("CENTURY", 0.3, 5);
    const FitResult r = fit(p, kScript);
    QVERIFY2(r.ok(), r.message.c_str());
    std::vector<double> x;
    for (const FittedParameter& fp : r.parameters)
        x.push_back(fp.value);
    const std::vector<double> fitSeries = predictAt(p, x);
    ParameterList all;
    for (const FittedParameter& fp : r.parameters)
        all.push_back({fp.name, fp.value});
    all.insert(all.end(), p.fixedParameters.begin(), p.fixedParameters.end());
    const ModelRecord& century = *findModel("CENTURY");
    std::string error;
    const auto run = [&](double silt) {
        return checkRun(century, adaptToTexture(century, all, {p.clay, silt}),
                        century.temperature(p.inkTemp), p.observations, century, p.cFom, p.socSoil,
                        p.clay, p.silt, &error);
    };
    const std::vector<SeriesRow> expected = run(usdaSchluff(p.clay, p.silt));
    const std::vector<SeriesRow> storedSilt = run(p.silt);
    QCOMPARE(r.series.size(), expected.size());
    double apart = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        for (int k = 0; k < 6; ++k)
            QVERIFY(test::fuzzyCompare(r.series[i].state[k], expected[i].state[k], 1e-13));
        QVERIFY(test::fuzzyCompare(r.series[i].state[0], fitSeries[i], 1e-12));
        apart = std::max(apart, std::fabs(storedSilt[i].state[0] - fitSeries[i]));
    }
    QVERIFY(apart > 1e-3);
    // The stored RSS is the minimised one.
    QVERIFY(test::fuzzyCompare(r.statistics.rss, r.summary.finalCost, 1e-12));
}

void TestEngineFit::replicatesAndNullObservations()
{
    FitProblem p = test::referenceProblem("ICBM");
    std::vector<double> times = test::typicalTimes();
    times.insert(times.begin() + 6, 7.0); // a replicate at day 7
    test::setSyntheticSeries(p, test::syntheticParameterValues().at("ICBM"), 0.4, 9, times);
    p.observations.push_back({4, 999, true}); // a missing value at a time of its own
    std::swap(p.observations.front(), p.observations.back()); // out of time order
    const FitResult r = fit(p, kScript);
    QVERIFY2(r.ok(), r.message.c_str());
    QCOMPARE(r.series.size(), times.size());
    QCOMPARE(r.statistics.n, int(times.size()));
    int atSeven = 0;
    for (std::size_t i = 0; i < r.series.size(); ++i) {
        QVERIFY(r.series[i].time != 4);
        if (i > 0)
            QVERIFY(r.series[i - 1].time <= r.series[i].time);
        if (r.series[i].time == 7) {
            ++atSeven;
            QCOMPARE(r.series[i].state[0], r.series[i - atSeven + 1].state[0]);
        }
    }
    QCOMPARE(atSeven, 2);
}

void TestEngineFit::humusFallingLeavesPhumEmpty()
{
    // Slow FOM decay with much of the substrate placed in HUM: in the short run HUM loses
    // more than the FOM gives it.
    FitProblem p = test::referenceProblem("CTOOL", 20, 0, 0, 0);
    p.variableParameters = {{"fhum", 0.4, 0.6}, {"kfom", 0.001, 0.02}};
    test::setSyntheticSeries(p, {0.5, 0.01}, 0.01, 4);
    const FitResult r = fit(p, kScript);
    QVERIFY2(r.ok(), r.message.c_str());
    QVERIFY(!r.phum && !r.mhum && !r.thum);
    QCOMPARE(r.phumNote, std::string(kPhumFallsNote));
    QVERIFY(r.log.find(std::string(kPhumFallsNote)) != std::string::npos);
    QCOMPARE(r.parameters.size(), std::size_t(2));
    QVERIFY(std::isfinite(r.statistics.aic));
    QVERIFY(!r.flags.phumAtLimit);

    // The bootstrap gives the parameters intervals, but none to a PHUM that is empty.
    FitOptions withBootstrap = kScript;
    withBootstrap.intervals = IntervalMethod::Bootstrap;
    withBootstrap.bootstrap = 20;
    const FitResult b = fit(p, withBootstrap);
    QVERIFY2(b.ok(), b.message.c_str());
    QVERIFY(!b.phum && !b.uncertainty.phum);
    QVERIFY(b.uncertainty.parameters[0].has_value());
    // So do the profiles.
    FitOptions withProfile = kScript;
    withProfile.intervals = IntervalMethod::Profile;
    const FitResult pr = fit(p, withProfile);
    QVERIFY2(pr.ok(), pr.message.c_str());
    QVERIFY(!pr.profile.phum);
    QVERIFY(pr.profile.parameters[0].has_value());
}

void TestEngineFit::noFreshMatterGivesPhumOne()
{
    // All substrate into HUM: the short run starts without FOM and PHUM is 1 by definition.
    FitProblem p = test::referenceProblem("CTOOL");
    p.variableParameters = {{"fhum", 1, 1}, {"kfom", 0.001, 10}};
    test::setSyntheticSeries(p, {1, 3}, 0.5, 2);
    const FitResult r = fit(p, kScript);
    QVERIFY2(r.ok(), r.message.c_str());
    QCOMPARE(*r.phum, 1.0);
    QCOMPARE(*r.mhum, 1.0);
    QVERIFY(r.phumNote.empty());
    // PHUM 1 is set by the model, not measured: flagged.
    QVERIFY(r.flags.phumAtLimit);
    QVERIFY(r.log.find("phum_at_limit") != std::string::npos);
}

void TestEngineFit::terminationLimits_data()
{
    QTest::addColumn<int>("maxIterations");
    QTest::addColumn<int>("maxEvaluations");
    QTest::addColumn<int>("info");
    QTest::addColumn<QString>("message");
    // minpack.lm counts iterations itself and stops lmdif with info −1 when maxiter is reached.
    QTest::newRow("maxiter") << 2 << 0 << -1 << "Number of iterations has reached `maxiter' == 2.";
    // Stopped before its first Jacobian: no QR to take standard errors from.
    QTest::newRow("maxiter 1") << 1 << 0 << -1
                               << "Number of iterations has reached `maxiter' == 1.";
    QTest::newRow("maxfev") << 1000 << 5 << 5
                            << "Number of calls to `fcn' has reached or exceeded `maxfev' == 5.";
}

void TestEngineFit::terminationLimits()
{
    QFETCH(int, maxIterations);
    QFETCH(int, maxEvaluations);
    QFETCH(int, info);
    QFETCH(QString, message);
    FitOptions o = kScript;
    o.maxIterations = maxIterations;
    o.maxFunctionEvaluations = maxEvaluations;
    const FitResult r = fit(synthetic("CCB", 0.5, 1), o);
    QVERIFY2(r.ok(), r.message.c_str());
    QCOMPARE(r.summary.info, info);
    QCOMPARE(QString::fromStdString(r.summary.message), message);
    QVERIFY(!r.summary.isConverged());
    if (info == -1) {
        QCOMPARE(r.summary.termination, Termination::MaxIterations);
        QCOMPARE(r.summary.iterations, maxIterations);
        if (maxIterations == 1)
            for (const FittedParameter& p : r.parameters) {
                QVERIFY(p.errorIsInfo);
                QCOMPARE(p.error, -1.0);
            }
    } else {
        QCOMPARE(r.summary.termination, Termination::MaxFunctionEvaluations);
        QVERIFY(r.summary.functionEvaluations >= maxEvaluations);
    }
}

void TestEngineFit::badDataGivesAStatus_data()
{
    QTest::addColumn<int>("index");
    for (std::size_t i = 0; i < badCases().size(); ++i)
        QTest::newRow(badCases()[i].name) << int(i);
}

void TestEngineFit::badDataGivesAStatus()
{
    QFETCH(int, index);
    const BadCase& c = badCases()[index];
    FitProblem p = synthetic("ICBM", 0.3, 11);
    FitOptions o;
    c.spoil(p, o);
    const FitResult r = fit(p, o);
    QCOMPARE(int(r.status), int(c.status));
    QVERIFY2(r.message.find(c.says) != std::string::npos, r.message.c_str());
    QVERIFY(r.log.find(c.says) != std::string::npos);
}

QTEST_GUILESS_MAIN(TestEngineFit)
#include "test_enginefit.moc"
