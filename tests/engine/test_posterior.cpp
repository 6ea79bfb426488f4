// The posterior sampler and its diagnostics against closed forms: Student-t marginals of a model
// linear in its parameters, uniform and log-uniform targets on a box, R-hat and ESS of chains
// whose answer is known, and a posterior through engine::fit().
#include "engine/fit.h"
#include "engine/mcmc.h"
#include "enginetestutil.h"

#include <Eigen/Dense>
#include <QtTest>
#include <cmath>
#include <random>

using namespace tarno;
using namespace tarno::engine;

namespace {

std::vector<double> sortedPooled(const std::vector<std::vector<double>>& chains)
{
    std::vector<double> all;
    for (const std::vector<double>& c : chains)
        all.insert(all.end(), c.begin(), c.end());
    std::sort(all.begin(), all.end());
    return all;
}

// Chains of `n` draws of an AR(1) process x_t = ρ·x_{t−1} + e_t with unit stationary variance,
// started in its stationary law; chain c shifted by shift·c and scaled by 1 + spread·c.
std::vector<std::vector<double>> ar1Chains(int chains, int n, double rho, double shift,
                                           double spread, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal(0, 1);
    const double innovation = std::sqrt(1 - rho * rho);
    std::vector<std::vector<double>> out(chains, std::vector<double>(n));
    for (int c = 0; c < chains; ++c) {
        double x = normal(rng);
        for (int i = 0; i < n; ++i) {
            x = rho * x + innovation * normal(rng);
            out[c][i] = shift * c + (1 + spread * c) * x;
        }
    }
    return out;
}

} // namespace

class TestPosterior : public QObject
{
    Q_OBJECT
private slots:
    void studentTMarginals_data();
    void studentTMarginals();
    void boxTargets_data();
    void boxTargets();
    void sameSeedSameDraws();
    void diagnostics_data();
    void diagnostics();
    void quantilesAsR();
    void posteriorOfAFit_data();
    void posteriorOfAFit();
};

void TestPosterior::studentTMarginals_data()
{
    QTest::addColumn<int>("degree");
    QTest::addColumn<int>("n");
    QTest::addColumn<double>("tQuantile"); // R: qt(0.975, n − degree − 1)
    QTest::newRow("straight line, 10 points") << 1 << 10 << 2.3060041352041658;
    QTest::newRow("parabola, 10 points") << 2 << 10 << 2.3646242515927844;
}

// For y = Xβ + e with a flat prior on β and σ integrated out under 1/σ, the posterior
// ∝ RSS(β)^(−n/2) has Student-t marginals with n − p degrees of freedom about the least-squares
// β̂ with its usual standard errors s·√((XᵀX)⁻¹)_jj, s² = RSS(β̂)/(n − p).
void TestPosterior::studentTMarginals()
{
    QFETCH(int, degree);
    QFETCH(int, n);
    QFETCH(double, tQuantile);
    const int p = degree + 1;
    std::mt19937_64 rng(11);
    std::normal_distribution<double> noise(0, 0.3);
    Eigen::MatrixXd x(n, p);
    Eigen::VectorXd y(n);
    for (int i = 0; i < n; ++i) {
        const double t = double(i) / (n - 1);
        for (int j = 0; j < p; ++j)
            x(i, j) = std::pow(t, j);
        y[i] = 1 + 2 * t - 1.5 * t * t * (degree > 1) + noise(rng);
    }
    const Eigen::MatrixXd xtxInverse = (x.transpose() * x).inverse();
    const Eigen::VectorXd beta = xtxInverse * x.transpose() * y;
    const double s2 = (y - x * beta).squaredNorm() / (n - p);

    Eigen::VectorXd r(n);
    const LogDensity logDensity = [&](const double* b) {
        r = y - x * Eigen::Map<const Eigen::VectorXd>(b, p);
        return -0.5 * n * std::log(r.squaredNorm());
    };
    // A poor first proposal (unit variances, no correlation) that the adaptation must mend.
    const std::vector<double> centre(beta.data(), beta.data() + p);
    const std::vector<double> lower(p, -INFINITY), upper(p, INFINITY);
    MetropolisOptions options;
    options.samples = 20000;
    options.seed = 5;
    const MetropolisRun run = adaptiveMetropolis(logDensity, centre, {}, lower, upper, options);
    QCOMPARE(run.burnIn, 20000);
    QVERIFY(run.acceptance > 0.15 && run.acceptance < 0.6);
    for (int j = 0; j < p; ++j) {
        const double se = std::sqrt(s2 * xtxInverse(j, j));
        const std::vector<double> all = sortedPooled(run.coordinate(j));
        const double lo = (quantileType7(all, 0.025) - beta[j]) / se;
        const double mid = (quantileType7(all, 0.5) - beta[j]) / se;
        const double hi = (quantileType7(all, 0.975) - beta[j]) / se;
        qInfo("beta%d: quantiles in standard errors %.4f %.4f %.4f (t: %.4f)", j, lo, mid, hi,
              tQuantile);
        QVERIFY2(test::fuzzyCompare(-lo, tQuantile, 0.06), qPrintable(QString::number(lo)));
        QVERIFY2(test::fuzzyCompare(hi, tQuantile, 0.06), qPrintable(QString::number(hi)));
        QVERIFY2(std::fabs(mid) < 0.06, qPrintable(QString::number(mid)));
        // The Gaussian quantile 1.96 is 15 % off at 8 degrees of freedom: the tails are seen.
        QVERIFY(hi - lo > 2 * 1.96 * 1.08);
        QVERIFY(chainDiagnostics(run.coordinate(j)).rhat < 1.01);
    }
}

void TestPosterior::boxTargets_data()
{
    QTest::addColumn<bool>("logUniform");
    QTest::newRow("uniform on a box, one coordinate fixed") << false;
    QTest::newRow("log-uniform over six decades") << true;
}

// Flat on [0, 1] × [2, 5] (a proposal that left the box and were clamped or reflected rather than
// rejected would pile mass at the faces), and ∝ 1/θ on [1e-3, 1e3] (a scale move without its
// Hastings ratio θ'/θ would sample ∝ 1/θ² instead); a third coordinate's range is one value.
void TestPosterior::boxTargets()
{
    QFETCH(bool, logUniform);
    const std::vector<double> lower =
        logUniform ? std::vector<double>{1e-3, 7} : std::vector<double>{0, 2, 7};
    const std::vector<double> upper =
        logUniform ? std::vector<double>{1e3, 7} : std::vector<double>{1, 5, 7};
    const LogDensity logDensity = [&](const double* v) {
        return logUniform ? -std::log(v[0]) : 0.0;
    };
    const std::vector<double> centre =
        logUniform ? std::vector<double>{1, 7} : std::vector<double>{0.5, 3.5, 7};
    MetropolisOptions options;
    options.samples = 20000;
    options.seed = 9;
    const MetropolisRun run = adaptiveMetropolis(logDensity, centre, {}, lower, upper, options);
    const int dim = int(lower.size());
    // Inside the box, and never on a face of a free coordinate, where a clamped proposal lands.
    for (int c = 0; c < run.chains; ++c)
        for (int i = 0; i < run.samples; ++i)
            for (int k = 0; k < dim; ++k) {
                const double v = run.draw(c, i)[k];
                QVERIFY(v >= lower[k] && v <= upper[k]);
                QVERIFY(lower[k] == upper[k] || (v != lower[k] && v != upper[k]));
            }
    for (int k = 0; k < dim; ++k) {
        const std::vector<double> all = sortedPooled(run.coordinate(k));
        if (lower[k] == upper[k]) {
            QCOMPARE(all.front(), lower[k]);
            QCOMPARE(all.back(), lower[k]);
            continue;
        }
        for (double prob : {0.025, 0.5, 0.975}) {
            const double q = quantileType7(all, prob);
            // The quantile's position in the range, on the scale where the target is flat.
            const double at = logUniform ? std::log(q / lower[k]) / std::log(upper[k] / lower[k])
                                         : (q - lower[k]) / (upper[k] - lower[k]);
            QVERIFY2(std::fabs(at - prob) < 0.02,
                     qPrintable(QStringLiteral("coordinate %1: the %2 quantile lies at %3")
                                    .arg(k)
                                    .arg(prob)
                                    .arg(at)));
        }
    }
}

void TestPosterior::sameSeedSameDraws()
{
    const LogDensity logDensity = [](const double* v) { return -0.5 * v[0] * v[0]; };
    MetropolisOptions options;
    options.chains = 3;
    options.samples = 500;
    options.seed = 42;
    const std::vector<double> lower{-10}, upper{10};
    const MetropolisRun a = adaptiveMetropolis(logDensity, {0}, {}, lower, upper, options);
    const MetropolisRun b = adaptiveMetropolis(logDensity, {0}, {}, lower, upper, options);
    QCOMPARE(a.draws, b.draws);
    // Every chain its own stream, and another seed other draws.
    QVERIFY(a.draws[0] != a.draws[1] && a.draws[1] != a.draws[2]);
    options.seed = 43;
    const MetropolisRun c = adaptiveMetropolis(logDensity, {0}, {}, lower, upper, options);
    QVERIFY(a.draws[0] != c.draws[0]);
}

void TestPosterior::diagnostics_data()
{
    QTest::addColumn<double>("rho");
    QTest::addColumn<double>("shift");
    QTest::addColumn<double>("spread");
    QTest::addColumn<bool>("trend");
    QTest::addColumn<bool>("mixed"); // R-hat ≤ 1.01 expected
    QTest::addColumn<double>("essFactor");
    // Independent draws: R-hat about 1, ESS about N.
    QTest::newRow("independent normals") << 0.0 << 0.0 << 0.0 << false << true << 1.0;
    // AR(1): ESS = N(1 − ρ)/(1 + ρ); antithetic draws give more than N.
    QTest::newRow("AR(1), rho 0.9") << 0.9 << 0.0 << 0.0 << false << true << 0.1 / 1.9;
    QTest::newRow("AR(1), rho -0.5") << -0.5 << 0.0 << 0.0 << false << true << 3.0;
    // Chains about different means, or of different spread (seen by the folded R-hat only).
    QTest::newRow("shifted means") << 0.0 << 0.2 << 0.0 << false << false << 0.0;
    QTest::newRow("different spreads") << 0.0 << 0.0 << 0.3 << false << false << 0.0;
    // Every chain drifting the same way: only split chains see it.
    QTest::newRow("common drift") << 0.0 << 0.0 << 0.0 << true << false << 0.0;
}

void TestPosterior::diagnostics()
{
    QFETCH(double, rho);
    QFETCH(double, shift);
    QFETCH(double, spread);
    QFETCH(bool, trend);
    QFETCH(bool, mixed);
    QFETCH(double, essFactor);
    const int chains = 4, n = 20000;
    std::vector<std::vector<double>> draws = ar1Chains(chains, n, rho, shift, spread, 17);
    if (trend)
        for (std::vector<double>& c : draws)
            for (int i = 0; i < n; ++i)
                c[i] += 0.5 * (2.0 * i / n - 1);
    const ChainDiagnostics d = chainDiagnostics(draws);
    qInfo("R-hat %.5f, bulk ESS %.1f, tail ESS %.1f (unsplit R-hat %.5f)", d.rhat, d.essBulk,
          d.essTail, basicRhat(draws));
    if (mixed) {
        QVERIFY(d.rhat < 1.005);
        const double expected = essFactor * chains * n;
        // The estimate's own error: up to 14 % over a dozen seeds at ρ = 0.9.
        QVERIFY2(test::fuzzyCompare(d.essBulk, expected, 0.15),
                 qPrintable(QString::number(expected)));
        // The indicators of the tails are less autocorrelated than the draws themselves:
        // independent draws give N there too, a positive ρ more than the bulk's.
        if (rho == 0)
            QVERIFY(test::fuzzyCompare(d.essTail, expected, 0.1));
        if (rho > 0)
            QVERIFY(d.essTail > 1.2 * d.essBulk && d.essTail < chains * n);
        QCOMPARE(d.ess(), std::min(d.essBulk, d.essTail));
    } else {
        QVERIFY(d.rhat > 1.01);
    }
    if (trend)
        QVERIFY(basicRhat(draws) < 1.005);
}

void TestPosterior::quantilesAsR()
{
    // R: quantile(c(1, 2, 4, 8), c(0.025, 0.5, 0.975), type = 7); qnorm(...).
    const std::vector<double> v{1, 2, 4, 8};
    QVERIFY(test::fuzzyCompare(quantileType7(v, 0.025), 1.075, 1e-14));
    QVERIFY(test::fuzzyCompare(quantileType7(v, 0.5), 3, 1e-14));
    QVERIFY(test::fuzzyCompare(quantileType7(v, 0.975), 7.7, 1e-14));
    QVERIFY(std::isnan(quantileType7({}, 0.5)));
    const std::pair<double, double> normal[] = {{0.025, -1.9599639845400538},
                                                {0.9, 1.2815515655446008},
                                                {1e-10, -6.3613409024040557},
                                                {0.999999, 4.7534243088170891}};
    for (const auto& [p, z] : normal)
        QVERIFY2(std::fabs(normalQuantile(p) - z) <= 1e-13 * std::fabs(z),
                 qPrintable(QString::number(normalQuantile(p), 'g', 17)));
    QCOMPARE(normalQuantile(0.5), 0.0);
    // A constant quantity is known exactly; a draw that is not a number leaves it unjudged.
    const ChainDiagnostics constant = chainDiagnostics({{2, 2, 2, 2}, {2, 2, 2, 2}});
    QCOMPARE(constant.rhat, 1.0);
    QCOMPARE(constant.ess(), 8.0);
    QVERIFY(std::isnan(chainDiagnostics({{1, 2, NAN, 4}, {1, 2, 3, 4}}).rhat));
}

void TestPosterior::posteriorOfAFit_data()
{
    QTest::addColumn<int>("samples");
    QTest::addColumn<bool>("converged");
    QTest::newRow("well identified, 4,000 draws per chain") << 4000 << true;
    // 4 × 50 draws cannot reach an ESS of 400.
    QTest::newRow("too few draws") << 50 << false;
}

void TestPosterior::posteriorOfAFit()
{
    QFETCH(int, samples);
    QFETCH(bool, converged);
    FitProblem p = test::referenceProblem("ICBM");
    test::setSyntheticSeries(p, {0.05, 0.02}, 0.5, 7);
    FitOptions options;
    options.intervals = IntervalMethod::None;
    QVERIFY(!fit(p, options).posterior.has_value());
    options.mcmcSamples = samples;
    const FitResult r = fit(p, options);
    QVERIFY2(r.ok(), r.message.c_str());
    QVERIFY(r.posterior.has_value());
    const Posterior& post = *r.posterior;
    QCOMPARE(post.chains, 4);
    QCOMPARE(post.samples, samples);
    QCOMPARE(post.burnIn, std::max(samples, 2000));
    QCOMPARE(post.parameters.size(), r.parameters.size());
    for (std::size_t j = 0; j < r.parameters.size(); ++j) {
        const PosteriorEstimate& e = post.parameters[j];
        const VariableParameter& v = p.variableParameters[j];
        QCOMPARE(e.name, v.name);
        QVERIFY(e.lower >= v.minimum && e.upper <= v.maximum);
        QVERIFY(e.lower < e.median && e.median < e.upper);
        if (converged) {
            // The optimum of a well-identified fit lies well inside its posterior.
            QVERIFY(e.lower < r.parameters[j].value && r.parameters[j].value < e.upper);
            QVERIFY(e.rhat <= 1.01 && e.ess >= 400);
        }
    }
    QVERIFY(post.phum.has_value());
    QVERIFY(r.phum.has_value());
    if (converged)
        QVERIFY(post.phum->lower < *r.phum && *r.phum < post.phum->upper);
    QCOMPARE(post.notConverged(), !converged);
    QCOMPARE(r.flags.notConverged, post.notConverged());
    QVERIFY(post.acceptance > 0.1 && post.acceptance < 0.7);
    QVERIFY(!post.draws.empty() && post.draws.size() <= 1000);
    for (const std::vector<double>& d : post.draws) {
        QCOMPARE(d.size(), r.parameters.size() + 1);
        QVERIFY(std::isfinite(d.back()));
    }
}

QTEST_GUILESS_MAIN(TestPosterior)
#include "test_posterior.moc"
