// The native posterior against an independent sampler in R: plain random-walk Metropolis on the
// R model library's objective (posterior_check.R) for synthetic series of a two- and a
// three-parameter model. Every parameter's and PHUM's 2.5 %, 50 % and 97.5 % quantiles agree
// within a tenth of the 95 % interval's width.
#include "engine/fit.h"
#include "enginetestutil.h"

#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

using namespace tarno;
using namespace tarno::engine;

namespace {

// One synthetic problem. `truth` is matched to the problem's variable parameters by position, so
// it needs a value for each of them; `times` are the observation times handed to the series
// generator.
struct Case
{
    std::string model;
    std::vector<double> truth; ///< in the problem's order of variable parameters
    std::vector<double> times;
};

// CNP over a year: over the first 56 days its data fix little more than (1 − plts)·k10 and
// k10 + k12, and the posterior is a curved ridge that neither random walk crosses in a
// test's time (the native sampler says so: not converged).
const std::vector<Case>& cases()
{
    // The position in this list is the case number that ties everything together: the `case`
    // column of the CSV files, the index into `m_problems` and the test's data rows.
    static const std::vector<Case> c = {
        {"ICBM", {0.05, 0.02}, test::typicalTimes()},
        {"CNP",
         {0.08, 0.15, 0.1},
         {0, 1, 2, 3, 5, 7, 10, 14, 21, 28, 42, 56, 84, 112, 150, 200, 250, 300, 365}}};
    return c;
}

// Seventeen significant digits carry a double through text unchanged, so R works on the same
// problem to the last bit; 0.1 is written as 0.10000000000000001.
QString number(double v)
{
    return QString::number(v, 'g', 17);
}

} // namespace

// Qt runs `initTestCase` once before the data rows, so a single R run serves all cases; if it
// fails, no comparison is run.
class TestPosteriorR : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void sameQuantilesAsR_data();
    void sameQuantilesAsR();

private:
    QTemporaryDir m_dir;
    std::vector<FitProblem> m_problems;
    test::Csv m_quantiles;
};

void TestPosteriorR::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QFile problems(m_dir.filePath("problems.csv")), vars(m_dir.filePath("vars.csv")),
        obs(m_dir.filePath("obs.csv"));
    QVERIFY(problems.open(QIODevice::WriteOnly) && vars.open(QIODevice::WriteOnly) &&
            obs.open(QIODevice::WriteOnly));
    QTextStream p(&problems), v(&vars), o(&obs);
    p << "case,model,mod_id,temp,clay,silt,soc,cfom,y1,y2,y3,y4,y5,fixed\n";
    v << "case,pname,minimum,maximum,truth\n";
    o << "case,time,obsval\n";
    for (std::size_t c = 0; c < cases().size(); ++c) {
        const Case& k = cases()[c];
        FitProblem fp = test::referenceProblem(k.model, 20, 15, 40, 5);
        // Each case gets a noise seed of its own: 100 for the first, 101 for the second.
        test::setSyntheticSeries(fp, k.truth, 0.5, 100 + unsigned(c), k.times);
        const auto& codes = test::modelCodes();
        // The 1-based position of the model in `modelCodes()`: the first code gives 1.
        const int modId = int(std::find(codes.begin(), codes.end(), k.model) - codes.begin()) + 1;
        QStringList fixed;
        // The fixed parameters share one CSV field as name=value pairs, joined by semicolons
        // because commas separate the columns.
        for (const NamedValue& f : fp.fixedParameters)
            fixed << QString::fromStdString(f.name) + "=" + number(f.value);
        p << c << "," << QString::fromStdString(k.model) << "," << modId << ","
          << number(fp.inkTemp) << "," << number(fp.clay) << "," << number(fp.silt) << ","
          << number(fp.socSoil) << "," << number(fp.cFom);
        // The header names y1 to y5, so there must be exactly five flags for `fixed` to land in
        // its own column.
        for (int flag : fp.poolFlags)
            p << "," << flag;
        p << "," << fixed.join(';') << "\n";
        for (std::size_t j = 0; j < fp.variableParameters.size(); ++j)
            v << c << "," << QString::fromStdString(fp.variableParameters[j].name) << ","
              << number(fp.variableParameters[j].minimum) << ","
              << number(fp.variableParameters[j].maximum) << "," << number(k.truth[j]) << "\n";
        for (const Observation& ob : fp.observations)
            o << c << "," << number(ob.time) << "," << number(ob.value) << "\n";
        m_problems.push_back(fp);
    }
    // The script reads these files while the streams are still in scope, so their destructors
    // would flush too late.
    p.flush();
    v.flush();
    o.flush();
    problems.close();
    vars.close();
    obs.close();
    QString error;
    QVERIFY2(test::runRscript({test::sourceDir() + "/tests/engine/posterior_check.R",
                               test::sourceDir(), m_dir.path()},
                              &error, 1800000),
             qPrintable(error));
    m_quantiles = test::Csv::read(m_dir.filePath("quantiles.csv"));
    QVERIFY(!m_quantiles.rows.isEmpty());
}

void TestPosteriorR::sameQuantilesAsR_data()
{
    QTest::addColumn<int>("index");
    for (std::size_t c = 0; c < cases().size(); ++c)
        QTest::newRow(cases()[c].model.c_str()) << int(c);
}

void TestPosteriorR::sameQuantilesAsR()
{
    QFETCH(int, index);
    const FitProblem& problem = m_problems[index];
    FitOptions options;
    options.intervals = IntervalMethod::None;
    options.mcmcSamples = 20000;
    const FitResult r = fit(problem, options);
    QVERIFY2(r.ok(), r.message.c_str());
    QVERIFY(r.posterior && r.posterior->phum);
    // Quantiles of chains that have not mixed would say nothing about agreement, so convergence is
    // required first.
    QVERIFY(!r.posterior->notConverged());
    std::vector<PosteriorEstimate> estimates = r.posterior->parameters;
    // PHUM joins the parameters so that one loop checks them all; its `name` must equal the
    // quantity's name in R's table.
    estimates.push_back(*r.posterior->phum);
    int compared = 0;
    for (const PosteriorEstimate& e : estimates) {
        // Stays -1 when R reported no such quantity for this case, which fails below with the
        // quantity's name.
        int row = -1;
        for (int i = 0; i < m_quantiles.rows.size(); ++i)
            if (m_quantiles.number(i, "case") == index &&
                m_quantiles.text(i, "quantity") == QString::fromStdString(e.name))
                row = i;
        QVERIFY2(row >= 0, e.name.c_str());
        const double lo = m_quantiles.number(row, "q025"), mid = m_quantiles.number(row, "q50"),
                     hi = m_quantiles.number(row, "q975");
        qInfo("%s: native %.6g [%.6g, %.6g], R %.6g [%.6g, %.6g] (R's acceptance %.3f)",
              e.name.c_str(), e.median, e.lower, e.upper, mid, lo, hi,
              m_quantiles.number(row, "acceptance"));
        // Scaled by R's own interval: [0.04, 0.06] allows a difference of 0.002. A collapsed or
        // NaN interval fails the next check.
        const double tolerance = 0.1 * (hi - lo);
        QVERIFY(tolerance > 0);
        QVERIFY2(std::fabs(e.lower - lo) <= tolerance, "2.5 % quantile");
        QVERIFY2(std::fabs(e.median - mid) <= tolerance, "median");
        QVERIFY2(std::fabs(e.upper - hi) <= tolerance, "97.5 % quantile");
        ++compared;
    }
    // Guards against a posterior that leaves out a parameter: three comparisons for ICBM, four for
    // CNP.
    QCOMPARE(compared, int(problem.variableParameters.size()) + 1);
}

QTEST_GUILESS_MAIN(TestPosteriorR)
#include "test_posterior_r.moc"
