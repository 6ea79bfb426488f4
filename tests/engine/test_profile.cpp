// The profile-likelihood intervals against independent computations: a parameter's interval
// against full refits on a grid with that parameter fixed (a problem of its own, fitted from the
// whole start design), PHUM's interval against the extremes of PHUM over the likelihood region
// found by a grid and a compass search; the seven models' intervals and flags; a fast pool
// whose rates the data barely identify.
#include "engine/fit.h"
#include "engine/humus.h"
#include "engine/preparedproblem.h"
#include "engine/profile.h"
#include "enginetestutil.h"

#include <Eigen/Dense>
#include <QtTest>

using namespace tarno;
using namespace tarno::engine;

namespace {

FitProblem synthetic(const std::string& model, unsigned seed)
{
    FitProblem p = test::referenceProblem(model);
    test::setSyntheticSeries(p, test::syntheticParameterValues().at(model), 0.5, seed);
    return p;
}

std::vector<double> fittedValues(const FitResult& r)
{
    std::vector<double> x;
    for (const FittedParameter& fp : r.parameters)
        x.push_back(fp.value);
    return x;
}

/// PHUM of the short run at `x`; NaN where the humus falls or the model fails.
double phumOf(const PreparedProblem& p, const std::vector<double>& x)
{
    std::string error;
    const std::optional<Humus> h = shortRunHumus(p, p.checkParameters(x), &error);
    return h && !h->falls ? h->phumUnrounded : std::nan("");
}

/// The RSS limit of a quantity with gradient `g` (over the parameters) at the optimum `x`, from
/// its definition: RSS·exp(a·χ²₁,₀.₉₅/n) with a the ratio of the quantity's HC3 variance to
/// s²·gᵀ(JᵀJ)⁻¹g, taken in [1, 10]; J of the simulated series by central differences.
double limitOf(const FitProblem& problem, const std::vector<double>& x, const Eigen::VectorXd& g)
{
    const std::vector<double> y = predictAt(problem, x);
    const int m = int(y.size()), k = int(x.size());
    Eigen::MatrixXd j(m, k);
    for (int c = 0; c < k; ++c) {
        const VariableParameter& v = problem.variableParameters[c];
        const double h = 1e-6 * std::max(std::fabs(x[c]), 1e-3 * (v.maximum - v.minimum));
        std::vector<double> up = x, down = x;
        up[c] = std::min(x[c] + h, v.maximum);
        down[c] = std::max(x[c] - h, v.minimum);
        const std::vector<double> yu = predictAt(problem, up), yd = predictAt(problem, down);
        for (int i = 0; i < m; ++i)
            j(i, c) = (yu[i] - yd[i]) / (up[c] - down[c]);
    }
    Eigen::VectorXd r(m);
    for (int i = 0; i < m; ++i)
        r[i] = problem.observations[std::size_t(i)].value - y[std::size_t(i)];
    const double rss = r.squaredNorm();
    const Eigen::MatrixXd inverse = (j.transpose() * j).inverse();
    const Eigen::MatrixXd hat = j * inverse * j.transpose();
    Eigen::MatrixXd meat = Eigen::MatrixXd::Zero(k, k);
    for (int i = 0; i < m; ++i) {
        const double h = std::min(hat(i, i), 0.99);
        meat += r[i] * r[i] / ((1 - h) * (1 - h)) * j.row(i).transpose() * j.row(i);
    }
    const double s2 = rss / (m - k);
    const double a = g.dot(inverse * meat * inverse * g) / (s2 * g.dot(inverse * g));
    return rss * std::exp(kChiSquare1At95 * std::clamp(a, 1.0, 10.0) / m);
}

/// The smallest RSS with parameter `j` fixed at `v`: a problem in which it is a fixed parameter,
/// fitted from the script's start and the 16 starts of the design (the RSS itself with nothing
/// else to fit).
double refitWithFixed(const FitProblem& problem, int j, double v)
{
    FitProblem q = problem;
    q.fixedParameters.push_back({q.variableParameters[std::size_t(j)].name, v});
    q.variableParameters.erase(q.variableParameters.begin() + j);
    if (q.variableParameters.empty())
        return rssAt(problem, {v});
    FitOptions o;
    o.intervals = IntervalMethod::None;
    const FitResult r = fit(q, o);
    return r.ok() ? r.summary.finalCost : std::numeric_limits<double>::infinity();
}

} // namespace

class TestProfile : public QObject
{
    Q_OBJECT
private slots:
    void parameterIntervalsMatchRefits_data();
    void parameterIntervalsMatchRefits();
    void phumIntervalMatchesTheLikelihoodRegion_data();
    void phumIntervalMatchesTheLikelihoodRegion();
    void everyModelHoldsItsEstimate_data();
    void everyModelHoldsItsEstimate();
    void barelyIdentifiedFastPoolReachesItsBound();
};

void TestProfile::parameterIntervalsMatchRefits_data()
{
    QTest::addColumn<std::string>("model");
    QTest::addColumn<unsigned>("seed");
    QTest::newRow("YASSO, one parameter: the profile is the RSS") << std::string("YASSO") << 3u;
    QTest::newRow("ICBM, two parameters") << std::string("ICBM") << 4u;
    QTest::newRow("CTOOL, two parameters") << std::string("CTOOL") << 5u;
    QTest::newRow("CNP, three parameters, two reaching the box") << std::string("CNP") << 7u;
}

void TestProfile::parameterIntervalsMatchRefits()
{
    // A grid of 41 values over the interval and a quarter of its width beyond, each a full
    // multi-start refit of the other parameters; the crossings of the threshold interpolated in
    // the signed root √(RSS(v) − RSS), which is linear in v for a quadratic profile.
    QFETCH(std::string, model);
    QFETCH(unsigned, seed);
    const FitProblem p = synthetic(model, seed);
    const FitResult r = fit(p);
    QVERIFY2(r.ok(), r.message.c_str());
    const std::vector<double> x = fittedValues(r);
    const double rss = r.summary.finalCost;
    QVERIFY(test::fuzzyCompare(rssAt(p, x), rss, 1e-12));
    // Fixing a parameter changes nothing else: the same RSS at the optimum.
    QVERIFY(test::fuzzyCompare(refitWithFixed(p, 0, x[0]), rss, 1e-6));
    QVERIFY(r.profile.evaluations > 0);
    for (std::size_t j = 0; j < x.size(); ++j) {
        const ProfileInterval i = *r.profile.parameters[j];
        const VariableParameter& v = p.variableParameters[j];
        const double limit =
            limitOf(p, x, Eigen::VectorXd::Unit(Eigen::Index(x.size()), Eigen::Index(j)));
        const double width = i.upper - i.lower;
        QVERIFY(width > 0);
        const double from = std::max(v.minimum, i.lower - 0.25 * width);
        const double to = std::min(v.maximum, i.upper + 0.25 * width);
        std::vector<double> grid, root;
        for (int g = 0; g <= 40; ++g) {
            grid.push_back(from + (to - from) * g / 40);
            const double level = refitWithFixed(p, int(j), grid.back());
            root.push_back(std::sqrt(std::max(0.0, level - rss)) - std::sqrt(limit - rss));
        }
        // The ends of the set under the threshold, interpolated; the box where it reaches it.
        double lower = from, upper = to;
        bool lowerAtBound = root.front() <= 0 && from == v.minimum;
        bool upperAtBound = root.back() <= 0 && to == v.maximum;
        for (int g = 0; g < 40; ++g) {
            const double f = root[g] / (root[g] - root[g + 1]);
            if (root[g] > 0 && root[g + 1] <= 0)
                lower = grid[g] + f * (grid[g + 1] - grid[g]);
            if (root[g] <= 0 && root[g + 1] > 0)
                upper = grid[g] + f * (grid[g + 1] - grid[g]);
        }
        const QString what = QStringLiteral("%1: [%2, %3] against refits [%4, %5]")
                                 .arg(QString::fromStdString(v.name))
                                 .arg(i.lower, 0, 'g', 8)
                                 .arg(i.upper, 0, 'g', 8)
                                 .arg(lower, 0, 'g', 8)
                                 .arg(upper, 0, 'g', 8);
        QVERIFY2(i.lower <= x[j] && x[j] <= i.upper, qPrintable(what));
        QCOMPARE(i.lowerAtBound, lowerAtBound);
        QCOMPARE(i.upperAtBound, upperAtBound);
        QVERIFY2(std::fabs(i.lower - lower) <= 0.01 * width, qPrintable(what));
        QVERIFY2(std::fabs(i.upper - upper) <= 0.01 * width, qPrintable(what));
        if (i.lowerAtBound)
            QCOMPARE(i.lower, v.minimum);
        if (i.upperAtBound)
            QCOMPARE(i.upper, v.maximum);
    }
}

void TestProfile::phumIntervalMatchesTheLikelihoodRegion_data()
{
    QTest::addColumn<std::string>("model");
    QTest::addColumn<unsigned>("seed");
    QTest::addColumn<int>("steps");
    QTest::newRow("ICBM") << std::string("ICBM") << 4u << 200;
    QTest::newRow("CTOOL") << std::string("CTOOL") << 5u << 200;
    QTest::newRow("CNP, PHUM's upper end with plts on its bound") << std::string("CNP") << 7u << 40;
}

void TestProfile::phumIntervalMatchesTheLikelihoodRegion()
{
    // The values c whose constrained fit stays under the threshold are PHUM's values over the
    // region {θ in the box: RSS(θ) ≤ limit}; its ends are PHUM's smallest and largest there. They
    // are found without any constrained fit: a grid over the box of the parameters' intervals,
    // then a compass search from the grid's extremes that moves along every axis and diagonal
    // while the point stays in the region.
    QFETCH(std::string, model);
    QFETCH(unsigned, seed);
    QFETCH(int, steps);
    const FitProblem problem = synthetic(model, seed);
    const FitResult r = fit(problem);
    QVERIFY2(r.ok(), r.message.c_str());
    QVERIFY(r.profile.phum.has_value());
    const ProfileInterval phum = *r.profile.phum;
    const std::optional<PreparedProblem> p = PreparedProblem::prepare(problem, nullptr);
    const std::vector<double> x = fittedValues(r);
    const int k = int(x.size());
    Eigen::VectorXd g(k);
    for (int c = 0; c < k; ++c) {
        const double h = 1e-5 * std::max(std::fabs(x[c]), 1e-3);
        std::vector<double> up = x, down = x;
        up[c] = std::min(x[c] + h, p->upper()[c]);
        down[c] = std::max(x[c] - h, p->lower()[c]);
        g[c] = (phumOf(*p, up) - phumOf(*p, down)) / (up[c] - down[c]);
    }
    const double limit = limitOf(problem, x, g);
    const double estimate = phumOf(*p, x);
    QVERIFY(phum.lower <= estimate && estimate <= phum.upper);

    // The search runs in the values, then in coordinates u that take the logarithm of a rate
    // whose interval spans more than a decade (CNP's k12 reaches down to 10⁻⁵).
    double smallest = estimate, largest = estimate;
    for (const bool useLog : {false, true}) {
        std::vector<double> lo(k), hi(k);
        std::vector<bool> logScale(k);
        for (int c = 0; c < k; ++c) {
            const ProfileInterval& i = *r.profile.parameters[std::size_t(c)];
            logScale[c] = useLog && i.lower > 0 && i.upper > 10 * i.lower;
            const double a = std::max(p->lower()[c], i.lower - 0.02 * (i.upper - i.lower));
            const double b = std::min(p->upper()[c], i.upper + 0.02 * (i.upper - i.lower));
            lo[c] = logScale[c] ? std::log(a) : a;
            hi[c] = logScale[c] ? std::log(b) : b;
        }
        const auto value = [&](const std::vector<double>& u) {
            std::vector<double> v(k);
            for (int c = 0; c < k; ++c)
                v[c] = logScale[c] ? std::exp(u[c]) : u[c];
            return v;
        };
        const auto inRegion = [&](const std::vector<double>& u) {
            const std::vector<double> v = value(u);
            for (int c = 0; c < k; ++c)
                if (v[c] < p->lower()[c] || v[c] > p->upper()[c])
                    return false;
            return rssAt(problem, v) <= limit;
        };
        std::vector<double> least(k), most(k);
        for (int c = 0; c < k; ++c)
            least[c] = most[c] = logScale[c] ? std::log(x[c]) : x[c];
        long points = 1;
        for (int c = 0; c < k; ++c)
            points *= steps + 1;
        std::vector<double> y(k);
        for (long index = 0; index < points; ++index) {
            long rest = index;
            for (int c = 0; c < k; ++c) {
                y[c] = lo[c] + (hi[c] - lo[c]) * double(rest % (steps + 1)) / steps;
                rest /= steps + 1;
            }
            if (!inRegion(y))
                continue;
            const double c = phumOf(*p, value(y));
            if (c < smallest)
                smallest = c, least = y;
            if (c > largest)
                largest = c, most = y;
        }
        const auto compass = [&](std::vector<double> at, double best, double sign) {
            std::vector<std::vector<int>> moves;
            for (int code = 0; code < int(std::pow(3, k)); ++code) {
                std::vector<int> move(k);
                int rest = code;
                for (int c = 0; c < k; ++c, rest /= 3)
                    move[c] = rest % 3 - 1;
                if (std::any_of(move.begin(), move.end(), [](int s) { return s != 0; }))
                    moves.push_back(move);
            }
            for (double step = 1.0 / steps; step >= 1e-6;) {
                bool moved = false;
                for (const std::vector<int>& move : moves) {
                    std::vector<double> next = at;
                    for (int c = 0; c < k; ++c)
                        next[c] += move[c] * step * (hi[c] - lo[c]);
                    if (!inRegion(next))
                        continue;
                    const double c = phumOf(*p, value(next));
                    if (sign * (c - best) > 0) {
                        best = c;
                        at = next;
                        moved = true;
                    }
                }
                if (!moved)
                    step /= 2;
            }
            return best;
        };
        smallest = compass(least, smallest, -1);
        largest = compass(most, largest, +1);
    }
    const double width = phum.upper - phum.lower;
    const QString what = QStringLiteral("PHUM [%1, %2] against the region's [%3, %4]")
                             .arg(phum.lower, 0, 'g', 8)
                             .arg(phum.upper, 0, 'g', 8)
                             .arg(smallest, 0, 'g', 8)
                             .arg(largest, 0, 'g', 8);
    // The search finds points of the region only, so its ends lie inside the true ones: the
    // interval must hold them (within 0.5 % of its width) and reach no further than 2 % beyond.
    QVERIFY2(phum.lower <= smallest + 0.005 * width && phum.lower >= smallest - 0.02 * width,
             qPrintable(what));
    QVERIFY2(phum.upper >= largest - 0.005 * width && phum.upper <= largest + 0.02 * width,
             qPrintable(what));
    QVERIFY(!phum.reachesBound());
}

void TestProfile::everyModelHoldsItsEstimate_data()
{
    QTest::addColumn<std::string>("model");
    for (const std::string& model : test::modelCodes())
        QTest::newRow(model.c_str()) << model;
}

void TestProfile::everyModelHoldsItsEstimate()
{
    // Three noisy series a model: every interval holds its estimate, ends at the box exactly when
    // marked so, and every interval that reaches the box is in weakly_identified, nothing else.
    QFETCH(std::string, model);
    for (unsigned seed = 1; seed <= 3; ++seed) {
        const FitProblem p = synthetic(model, seed);
        const FitResult r = fit(p);
        QVERIFY2(r.ok(), r.message.c_str());
        std::vector<std::string> weak;
        QCOMPARE(r.profile.parameters.size(), r.parameters.size());
        for (std::size_t j = 0; j < r.parameters.size(); ++j) {
            QVERIFY(r.profile.parameters[j].has_value());
            const ProfileInterval& i = *r.profile.parameters[j];
            const VariableParameter& v = p.variableParameters[j];
            QVERIFY2(i.lower <= r.parameters[j].value && r.parameters[j].value <= i.upper,
                     qPrintable(QStringLiteral("seed %1: %2").arg(seed).arg(v.name.c_str())));
            QVERIFY(i.lower >= v.minimum && i.upper <= v.maximum);
            QCOMPARE(i.lowerAtBound, i.lower == v.minimum);
            QCOMPARE(i.upperAtBound, i.upper == v.maximum);
            if (i.reachesBound())
                weak.push_back(v.name);
        }
        QVERIFY(r.phum.has_value() && r.profile.phum.has_value());
        const ProfileInterval& c = *r.profile.phum;
        // The stored PHUM is rounded to 3 decimals.
        QVERIFY2(c.lower <= *r.phum + 5e-4 && *r.phum - 5e-4 <= c.upper,
                 qPrintable(QStringLiteral("seed %1: PHUM %2 in [%3, %4]")
                                .arg(seed)
                                .arg(*r.phum)
                                .arg(c.lower)
                                .arg(c.upper)));
        if (c.reachesBound())
            weak.push_back("PHUM");
        QCOMPARE(r.flags.weaklyIdentified, weak);
        QVERIFY(r.log.find("profile intervals: ") != std::string::npos);
    }
}

void TestProfile::barelyIdentifiedFastPoolReachesItsBound()
{
    // CCB's fresh matter leaves its pool at k12 + k10 = 1.8 per day: by day 14, the first
    // observation, the pool is gone, and only the share respired, set by the ratio of the two
    // rates, shows in the series. Any faster pair with the same ratio fits as well: the data bound
    // both rates from below only, their intervals reach the box's upper faces and the fit says so.
    // From day 0 on, the early points bound them on both sides.
    for (unsigned seed = 1; seed <= 2; ++seed) {
        FitProblem p = test::referenceProblem("CCB");
        test::setSyntheticSeries(p, {1.5, 0.3}, 0.5, seed, {14, 21, 28, 35, 42, 49, 56});
        const FitResult r = fit(p);
        QVERIFY2(r.ok(), r.message.c_str());
        for (std::size_t j = 0; j < 2; ++j) {
            const ProfileInterval& i = *r.profile.parameters[j];
            QVERIFY(i.upperAtBound && !i.lowerAtBound);
            QCOMPARE(i.upper, p.variableParameters[j].maximum);
            QVERIFY(i.lower > 0.3 * r.parameters[j].value && i.lower < r.parameters[j].value);
        }
        const std::vector<std::string>& weak = r.flags.weaklyIdentified;
        QVERIFY(std::find(weak.begin(), weak.end(), "k12") != weak.end());
        QVERIFY(std::find(weak.begin(), weak.end(), "k10") != weak.end());
        QVERIFY(r.log.find("weakly_identified(k12)") != std::string::npos);

        test::setSyntheticSeries(p, {1.5, 0.3}, 0.5, seed);
        const FitResult early = fit(p);
        QVERIFY2(early.ok(), early.message.c_str());
        QVERIFY(!early.profile.parameters[0]->reachesBound());
        QVERIFY(!early.profile.parameters[1]->reachesBound());
        QVERIFY(early.flags.weaklyIdentified.empty());
    }
}

QTEST_GUILESS_MAIN(TestProfile)
#include "test_profile.moc"
