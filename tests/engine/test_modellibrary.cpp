// The model library and its exact solution without R: the published figures of the soil,
// texture and temperature functions, the splits, analytic solutions (one-pool decay, equal
// rates, the time lag, the FOM cap, the carbon balance), and the series stepped from time to
// time against one exponential from the start to each time.
#include "engine/fit.h"
#include "engine/modellibrary.h"
#include "engine/simulation.h"
#include "enginetestutil.h"

#include <Eigen/Dense>
#include <QtTest>
#include <unsupported/Eigen/MatrixFunctions>

using namespace tarno;
using namespace tarno::engine;

namespace {

const ModelRecord& model(const char* code)
{
    return *findModel(code);
}

// A check run of `code` with the parameter list `p` at `times`, no soil carbon.
std::vector<SeriesRow> run(const char* code, const ParameterList& p, double b,
                           const std::vector<double>& times, double mfom = 100)
{
    std::vector<Observation> obs;
    for (double t : times)
        obs.push_back({t, 0, false});
    std::string error;
    const std::vector<SeriesRow> rows =
        checkRun(model(code), p, b, obs, model(code), mfom, 0, 0, 0, &error);
    if (rows.empty())
        qWarning("%s", error.c_str());
    return rows;
}

} // namespace

class TestModelLibrary : public QObject
{
    Q_OBJECT
private slots:
    void temperatureFactors_data();
    void temperatureFactors();
    void textureAndSoilFunctions();
    void textureAdaptation();
    void splits();
    void recordsAreComplete();
    void onePoolDecay_data();
    void onePoolDecay();
    void equalRatesHaveTheLimitSolution();
    void timeLagAndLateStart();
    void cappedFomLoss();
    void carbonBalance();
    void steppedSeriesMatchesOneExponentialPerTime_data();
    void steppedSeriesMatchesOneExponentialPerTime();
    void roundsLikeR_data();
    void roundsLikeR();
};

void TestModelLibrary::temperatureFactors_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<double>("celsius");
    QTest::addColumn<double>("factor");
    QTest::addColumn<double>("tolerance");
    QTest::newRow("CCB at 35") << "CCB" << 35.0 << 1.0 << 1e-15;
    QTest::newRow("CNP at 35") << "CNP" << 35.0 << 1.0 << 1e-15;
    QTest::newRow("CCB at 20") << "CCB" << 20.0 << 0.32860 << 2e-5;
    QTest::newRow("ICBM at 20") << "ICBM" << 20.0 << 0.49582 << 2e-5;
    QTest::newRow("ICBM at -3.8") << "ICBM" << -3.8 << 0.0 << 1e-15;
    QTest::newRow("ROTHC at 20") << "ROTHC" << 20.0 << 0.0077301 << 2e-5;
    QTest::newRow("YASSO at 20") << "YASSO" << 20.0 << 0.0106745 << 2e-5;
    QTest::newRow("CTOOL at 20") << "CTOOL" << 20.0 << 0.0074254 << 2e-5;
    QTest::newRow("CENTURY at 20") << "CENTURY" << 20.0 << 0.0015229 << 2e-5;
    QTest::newRow("CENTURY at 35") << "CENTURY" << 35.0 << 1.0 / 365 << 1e-15;
    QTest::newRow("CENTURY at 45") << "CENTURY" << 45.0 << 0.0 << 1e-15;
}

void TestModelLibrary::temperatureFactors()
{
    QFETCH(QString, code);
    QFETCH(double, celsius);
    QFETCH(double, factor);
    QFETCH(double, tolerance);
    const ModelRecord& m = model(code.toLatin1().constData());
    const double value = m.temperature(celsius);
    QVERIFY2(std::fabs(value - factor) <= tolerance * std::max(1e-3, factor),
             qPrintable(QString::number(value, 'g', 10)));
}

void TestModelLibrary::textureAndSoilFunctions()
{
    QVERIFY(test::fuzzyCompare(usdaSchluff(6, 6), 5.59807, 1e-6));
    QVERIFY(test::fuzzyCompare(usdaSand(6, 6), 88.40193, 1e-7));
    QCOMPARE(usdaSand(60, 45), 0.00000001);
    QVERIFY(test::fuzzyCompare(trdRuehlmann(0, 6, 0.13), 1.71973, 1e-5));
    QVERIFY(test::fuzzyCompare(tsdRuehlmann(0, 6, 0.13), 2.66834, 1e-5));
    QVERIFY(test::fuzzyCompare(tsdRuehlmann(2.5, 6, 0), 2.5, 1e-15));
    QVERIFY(test::fuzzyCompare(getCif(6, 6, 0.13), 0.34291, 1e-4));

    // RothC sets apart its inert organic matter and shares the rest.
    const State rothc = soilStart(model("ROTHC"), 6, 6, 10);
    QCOMPARE(rothc[1], 0.0);
    QVERIFY(test::fuzzyCompare(rothc[2], 2.797642, 1e-6));
    QVERIFY(test::fuzzyCompare(rothc[3], 0.186509, 1e-5));
    QVERIFY(test::fuzzyCompare(rothc[4], 6.341321, 1e-6));
    // CCB sets apart the stabilised share msoc·cif (csoc = msoc/10) and balances A-SOM : S-SOM.
    const State ccb = soilStart(model("CCB"), 6, 6, 1.3);
    const double rest = 1.3 - 1.3 * getCif(6, 6, 0.13);
    QVERIFY(test::fuzzyCompare(ccb[2], rest * 32 / 122, 1e-14));
    QVERIFY(test::fuzzyCompare(ccb[3], rest * 90 / 122, 1e-14));
    QCOMPARE(ccb[1], 0.0);
}

void TestModelLibrary::textureAdaptation()
{
    // The stored rates hold for a soil without clay (and silt): nothing changes there.
    for (const ModelRecord& m : modelRecords()) {
        const ParameterList p = test::referenceFixed(std::string(m.code));
        const ParameterList a = adaptToTexture(m, p, {0, 0});
        for (std::size_t i = 0; i < p.size(); ++i)
            QVERIFY2(test::fuzzyCompare(
                         a[i].value,
                         m.code == "CTOOL" && p[i].name == "h" ? 1 / 6.7615 : p[i].value, 1e-12),
                     p[i].name.c_str());
    }
    // CTOOL's h is replaced whatever its stored value; CENTURY's rule reads the silt.
    QVERIFY(test::fuzzyCompare(*lookup(adaptToTexture(model("CTOOL"), {{"h", 5}}, {0, 0}), "h"),
                               0.1478962, 1e-6));
    const double k30 = *lookup(adaptToTexture(model("CENTURY"), {{"k30", 0.85}}, {20, 30}), "k30");
    QVERIFY(test::fuzzyCompare(k30, (1 - 0.75 * 0.5) * (0.85 - 0.68 * 0.5), 1e-14));
    // RothC keeps each pool's total decay rate (up to the stored rates' rounding of 5.7615 : 1).
    const ParameterList r = adaptToTexture(model("ROTHC"), test::referenceFixed("ROTHC"), {30, 20});
    QVERIFY(test::fuzzyCompare(*lookup(r, "k10") + *lookup(r, "k13") + *lookup(r, "k14"),
                               8.52071 + 0.68047 + 0.79882, 1e-4));
}

void TestModelLibrary::splits()
{
    const auto split = [](const char* code, ParameterList p) {
        std::vector<double> v;
        p.push_back({"t_lag", 0});
        for (const NamedValue& f : test::referenceFixed(code))
            p.push_back(f);
        for (const VariableParameter& var : test::referenceVariable(code))
            p.push_back({var.name, 0});
        gatherValues(model(code), p, v, nullptr);
        return startState(model(code), v.data(), model(code), 100, 0, 0, 0);
    };
    State y = split("ROTHC", {{"fh", 0.5}});
    QVERIFY(test::fuzzyCompare(y[1], 52.275, 1e-12));
    QVERIFY(test::fuzzyCompare(y[2], 47.725, 1e-12));
    y = split("ROTHC", {{"fh", 0.9}});
    QVERIFY(test::fuzzyCompare(y[2], 39.6, 1e-12));
    QVERIFY(test::fuzzyCompare(y[4], 60.4, 1e-12));
    y = split("ROTHC", {{"fh", 0.25}});
    QVERIFY(test::fuzzyCompare(y[2], -0.3925, 1e-10));
    QVERIFY(test::fuzzyCompare(y[1], 100.3925, 1e-12));
    y = split("CENTURY", {{"flig", 1}});
    QVERIFY(test::fuzzyCompare(y[1], 50, 1e-14) && test::fuzzyCompare(y[2], 50, 1e-14));
    y = split("YASSO", {{"pw", 0.7}});
    QVERIFY(test::fuzzyCompare(y[2], 70, 1e-14) && test::fuzzyCompare(y[3], 30, 1e-14));
    QCOMPARE(y[1], 0.0);
    y = split("CNP", {{"plts", 0.25}});
    QVERIFY(test::fuzzyCompare(y[1], 75, 1e-14) && test::fuzzyCompare(y[4], 25, 1e-14));
}

void TestModelLibrary::recordsAreComplete()
{
    QCOMPARE(modelRecords().size(), std::size_t(7));
    for (std::size_t i = 0; i < modelRecords().size(); ++i) {
        const ModelRecord& m = modelRecords()[i];
        QCOMPARE(m.libraryIndex, int(i) + 1);
        QCOMPARE(modelByIndex(m.libraryIndex), &m);
        QCOMPARE(m.parameters.front(), std::string_view("t_lag"));
        // The reference rows supply every parameter the record reads.
        ParameterList all = test::referenceFixed(std::string(m.code));
        for (const VariableParameter& v : test::referenceVariable(std::string(m.code)))
            all.push_back({v.name, 0.5});
        std::vector<double> values;
        std::string missing;
        QVERIFY2(gatherValues(m, all, values, &missing), missing.c_str());
        QCOMPARE(m.soil.pools.size(), m.soil.shares.size());
    }
    QVERIFY(!findModel("CENTURY2"));
    QVERIFY(!findModel("ccb"));
}

void TestModelLibrary::onePoolDecay_data()
{
    QTest::addColumn<double>("k");
    QTest::addColumn<double>("b");
    QTest::newRow("slow, cool") << 0.01 << 0.33;
    QTest::newRow("fast, warm") << 0.3 << 1.7;
    QTest::newRow("very fast") << 2.9 << 1.0;
}

void TestModelLibrary::onePoolDecay()
{
    // ICBM without humification is one pool: y1 = C0·exp(−k·b·t), the rest is CO2.
    QFETCH(double, k);
    QFETCH(double, b);
    const std::vector<double> times = {0, 0.5, 1, 3, 7, 14, 30, 60};
    const auto rows =
        run("ICBM", {{"t_lag", 0}, {"k10", k}, {"k12", 0}, {"k20", 0.0065}}, b, times);
    QCOMPARE(rows.size(), times.size());
    for (const SeriesRow& r : rows) {
        const double y1 = 100 * std::exp(-k * b * r.time);
        QVERIFY2(std::fabs(r.state[1] - y1) <= 1e-12 * 100, qPrintable(QString::number(r.time)));
        QVERIFY(std::fabs(r.state[0] - (100 - y1)) <= 1e-12 * 100);
        QCOMPARE(r.state[2], 0.0);
    }
}

void TestModelLibrary::equalRatesHaveTheLimitSolution()
{
    // With k20 = k10 + k12 = k the old pool holds C0·k12·b·t·exp(−k·b·t), the limit where the
    // closed form's 1/(k20 − k) breaks down.
    const double k10 = 0.02, k12 = 0.03, b = 0.8, k = k10 + k12;
    const std::vector<double> times = {0, 1, 5, 20, 60, 120};
    const auto rows = run("ICBM", {{"t_lag", 0}, {"k10", k10}, {"k12", k12}, {"k20", k}}, b, times);
    QCOMPARE(rows.size(), times.size());
    for (const SeriesRow& r : rows) {
        const double y2 = 100 * k12 * b * r.time * std::exp(-k * b * r.time);
        QVERIFY2(std::fabs(r.state[2] - y2) <= 1e-12 * 100, qPrintable(QString::number(r.time)));
    }
}

void TestModelLibrary::timeLagAndLateStart()
{
    const ParameterList p = {{"t_lag", 4}, {"k10", 0.1}, {"k12", 0}, {"k20", 0.0065}};
    // Nothing moves up to the lag, measured from day 0; then the decay runs from the lag.
    auto rows = run("ICBM", p, 1, {0, 2, 4, 6, 10});
    QCOMPARE(rows[1].state[1], 100.0);
    QCOMPARE(rows[2].state[1], 100.0);
    QVERIFY(test::fuzzyCompare(rows[3].state[1], 100 * std::exp(-0.1 * 2), 1e-13));
    QVERIFY(test::fuzzyCompare(rows[4].state[1], 100 * std::exp(-0.1 * 6), 1e-13));
    // A series that starts after the lag starts its clock at its first time.
    rows = run("ICBM", p, 1, {5, 8});
    QCOMPARE(rows[0].state[1], 100.0);
    QVERIFY(test::fuzzyCompare(rows[1].state[1], 100 * std::exp(-0.1 * 3), 1e-13));
    // Replicate times share one state, each keeping its own row.
    rows = run("ICBM", p, 1, {6, 6, 10});
    QCOMPARE(rows.size(), std::size_t(3));
    QCOMPARE(rows[0].state[1], rows[1].state[1]);
}

void TestModelLibrary::cappedFomLoss()
{
    // (k10 + k12)·b = 2 > 1: the FOM pool loses its own content per day, y1 = C0·exp(−t), split
    // k12 : k10 between A-SOM and CO2.
    ParameterList p = {{"t_lag", 0}, {"k10", 0.5},  {"k12", 1.5},  {"k20", 0}, {"k23", 0},
                       {"k32", 0},   {"k24", 3000}, {"k40", 1e-6}, {"plts", 0}};
    for (const char* code : {"CCB", "CNP"}) {
        const auto rows = run(code, p, 1, {0, 1, 3});
        QVERIFY(test::fuzzyCompare(rows[1].state[1], 100 * std::exp(-1.0), 1e-13));
        QVERIFY(test::fuzzyCompare(rows[2].state[2], 0.75 * (100 - 100 * std::exp(-3.0)), 1e-13));
        QVERIFY(test::fuzzyCompare(rows[2].state[0], 0.25 * (100 - 100 * std::exp(-3.0)), 1e-13));
    }
    // Below the cap the ordinary rate holds.
    p[1].value = 0.05;
    p[2].value = 0.15;
    const auto rows = run("CCB", p, 1, {0, 3});
    QVERIFY(test::fuzzyCompare(rows[1].state[1], 100 * std::exp(-0.2 * 3), 1e-13));
}

void TestModelLibrary::carbonBalance()
{
    // Every flow leaves one pool and enters another or CO2, so the total stays; CNP's LTS
    // pool is a tracer outside the balance.
    for (const ModelRecord& m : modelRecords()) {
        ParameterList p = test::referenceFixed(std::string(m.code));
        for (const VariableParameter& v : test::referenceVariable(std::string(m.code)))
            p.insert(p.begin(), {v.name, v.minimum + 0.3 * (v.maximum - v.minimum)});
        std::vector<Observation> obs;
        for (double t : test::typicalTimes())
            obs.push_back({t, 0, false});
        std::string error;
        const auto rows = checkRun(m, adaptToTexture(m, p, {20, 30}), m.temperature(25), obs, m,
                                   100, 8, 20, 30, &error);
        QVERIFY2(!rows.empty(), error.c_str());
        const auto total = [&](const State& y) {
            return y[0] + y[1] + y[2] + y[3] + (m.code == "CNP" ? 0 : y[4]) + y[5];
        };
        const double start = total(rows.front().state);
        for (const SeriesRow& r : rows)
            QVERIFY2(test::fuzzyCompare(total(r.state), start, 1e-12),
                     qPrintable(QStringLiteral("%1 at day %2").arg(m.code.data()).arg(r.time)));
        QVERIFY(rows.back().state[0] > 0);
    }
}

void TestModelLibrary::steppedSeriesMatchesOneExponentialPerTime_data()
{
    // Whole and half days are stepped by one exponential and its squares; other steps by an
    // exponential each. A lag inside the series makes its first step an odd one.
    QTest::addColumn<std::vector<double>>("times");
    QTest::addColumn<double>("lag");
    QTest::newRow("whole days") << test::typicalTimes() << 0.0;
    QTest::newRow("half days") << std::vector<double>{0, 0.5, 1, 1.5, 3, 7.5, 14, 28, 56} << 0.0;
    QTest::newRow("whole days after a lag") << test::typicalTimes() << 2.6;
    QTest::newRow("irregular") << std::vector<double>{0, 0.3, 1.1, 2.9, 7.7, 15.2, 40.05} << 0.0;
    QTest::newRow("a year in whole days")
        << std::vector<double>{0, 1, 2, 4, 8, 100, 200, 365, 730, 4095} << 0.0;
    // Steps that recur, among more distinct values than the stepper keeps exponentials of.
    std::vector<double> recurring = {0};
    const double steps[] = {0.3, 0.7, 1.1, 0.13, 0.17, 0.19, 0.23, 0.29, 0.31, 0.37};
    for (int i = 0; i < 40; ++i)
        recurring.push_back(recurring.back() + steps[(i * 7) % 10] * (i % 3 == 0 ? 1 : 2));
    QTest::newRow("recurring irregular steps") << recurring << 0.0;
    // The humification's short run: 10⁻⁶ days, whose differences differ in their last bits.
    std::vector<double> shortRun;
    for (int i = 0; i <= 50; ++i)
        shortRun.push_back(i * 0.000001);
    QTest::newRow("millionths of a day") << shortRun << 0.0;
}

void TestModelLibrary::steppedSeriesMatchesOneExponentialPerTime()
{
    QFETCH(std::vector<double>, times);
    QFETCH(double, lag);
    for (const ModelRecord& m : modelRecords()) {
        ParameterList p = test::referenceFixed(std::string(m.code));
        for (const VariableParameter& v : test::referenceVariable(std::string(m.code)))
            p.insert(p.begin(), {v.name, v.minimum + 0.3 * (v.maximum - v.minimum)});
        p.insert(p.begin(), {"t_lag", lag});
        p = adaptToTexture(m, p, {20, 30});
        const double b = m.temperature(25);
        std::vector<Observation> obs;
        for (double t : times)
            obs.push_back({t, 0, false});
        std::string error;
        const auto rows = checkRun(m, p, b, obs, m, 100, 8, 20, 30, &error);
        QVERIFY2(rows.size() == times.size(), error.c_str());

        // expm(A·τ)·start by Eigen, τ from the later of the first time and the lag.
        std::vector<double> values;
        QVERIFY(gatherValues(m, p, values, nullptr));
        const State start = startState(m, values.data(), m, 100, 8, 20, 30);
        RateMatrix a;
        m.rates(values.data(), b, start, a);
        const int d = m.dimension;
        Eigen::MatrixXd rates(d, d);
        Eigen::VectorXd y0(d);
        for (int r = 0; r < d; ++r) {
            y0(r) = start[r];
            for (int c = 0; c < d; ++c)
                rates(r, c) = a[r * 6 + c];
        }
        const double t0 = std::max(times.front(), lag);
        const double scale = y0.cwiseAbs().sum();
        for (const SeriesRow& row : rows) {
            const Eigen::VectorXd y =
                Eigen::MatrixXd(rates * (std::max(row.time, t0) - t0)).exp() * y0;
            for (int k = 0; k < d; ++k)
                QVERIFY2(std::fabs(row.state[k] - y(k)) <= 1e-12 * scale,
                         qPrintable(QStringLiteral("%1 y%2 at day %3: %4 against %5")
                                        .arg(m.code.data())
                                        .arg(k)
                                        .arg(row.time)
                                        .arg(row.state[k], 0, 'g', 17)
                                        .arg(y(k), 0, 'g', 17)));
        }
    }
}

void TestModelLibrary::roundsLikeR_data()
{
    // Figures from R 4's round(): the nearer neighbour of the binary value, ties to even.
    QTest::addColumn<double>("x");
    QTest::addColumn<int>("digits");
    QTest::addColumn<double>("rounded");
    QTest::newRow("0.15 to 1") << 0.15 << 1 << 0.1;
    QTest::newRow("2.675 to 2") << 2.675 << 2 << 2.67;
    QTest::newRow("0.285 to 2") << 0.285 << 2 << 0.28;
    QTest::newRow("0.125 to 2") << 0.125 << 2 << 0.12;
    QTest::newRow("0.375 to 2") << 0.375 << 2 << 0.38;
    QTest::newRow("-2.5 to 0") << -2.5 << 0 << -2.0;
    QTest::newRow("12.345 to 2") << 12.345 << 2 << 12.35;
    QTest::newRow("0.0005 to 3") << 0.0005 << 3 << 0.0;
    QTest::newRow("123456.78915 to 4") << 123456.78915 << 4 << 123456.7892;
}

void TestModelLibrary::roundsLikeR()
{
    QFETCH(double, x);
    QFETCH(int, digits);
    QFETCH(double, rounded);
    QVERIFY2(test::fuzzyCompare(roundLikeR(x, digits), rounded, 1e-15),
             qPrintable(QString::number(roundLikeR(x, digits), 'g', 17)));
}

QTEST_GUILESS_MAIN(TestModelLibrary)
#include "test_modellibrary.moc"
