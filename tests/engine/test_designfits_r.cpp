// Replicate jars and joint fits against independent computations in R: the pooled fit of three
// jars and the joint fits of one soil at five temperatures (the model's own factor and a fitted
// Q10) reach the optimum that nls.lm finds with the R model library from nine starts, or a lower
// one; the pure-error test equals anova() of a line against the means per x, the test of one
// curve against one per jar equals anova() of one line against a line per jar, and the F tail
// equals pf().
#include "engine/jointfit.h"
#include "engine/replicates.h"
#include "enginetestutil.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarno;
using namespace tarno::engine;

namespace {

const std::vector<double> kTimes = {0, 1, 2, 3, 5, 7, 10, 14, 21, 28, 35, 42, 56};
const std::vector<double> kTemperatures = {4, 10, 16, 23, 30};
// lsoda's error lets R's optimum differ from the exact one by this much.
constexpr double kSameOptimum = 1e-5;

QString number(double v)
{
    return QString::number(v, 'g', 17);
}

/// One problem for R and the engine: its treatments (one for pooled jars) and its mode.
struct Case
{
    QString name;
    JointProblem problem;
    std::vector<JarSeries> jars; ///< the jars of a replicate case; empty for a joint fit
};

std::vector<JarSeries> twoSpeedJars()
{
    FitProblem p = test::referenceProblem("CCB", 20, 15, 40, 0);
    for (double t : kTimes)
        p.observations.push_back({t, 0, false});
    const std::vector<double> y = predictAt(p, {0.4155, 0.45});
    std::mt19937_64 rng(11);
    std::normal_distribution<double> noise(0, 0.8);
    std::vector<JarSeries> jars(3);
    for (JarSeries& jar : jars)
        for (std::size_t i = 0; i < kTimes.size(); ++i)
            jar.push_back({kTimes[i], y[i] + (kTimes[i] > 0 ? noise(rng) : 0), false});
    return jars;
}

Case replicateCase(const std::string& model)
{
    Case c;
    c.name = QString::fromStdString(model) + " on three jars";
    c.jars = twoSpeedJars();
    c.problem.treatments = {pooledProblem(test::referenceProblem(model, 20, 15, 40, 0), c.jars)};
    return c;
}

/// One soil at five temperatures made by `model` at `truth` in `mode`, with noise of sd 0.5.
Case temperatureCase(const std::string& model, TemperatureMode mode,
                     const std::vector<double>& truth, unsigned seed)
{
    Case c;
    c.name = QString::fromStdString(model + " at five temperatures, " + temperatureModeName(mode));
    c.problem.temperature = mode;
    for (double temp : kTemperatures) {
        FitProblem p = test::referenceProblem(model, temp, 15, 40, 1.2);
        for (double t : kTimes)
            p.observations.push_back({t, 0, false});
        c.problem.treatments.push_back(p);
    }
    const std::vector<std::vector<double>> y = jointPredictAt(c.problem, truth);
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> noise(0, 0.5);
    for (std::size_t t = 0; t < y.size(); ++t)
        for (std::size_t i = 0; i < y[t].size(); ++i)
            c.problem.treatments[t].observations[i].value = y[t][i] + (i > 0 ? noise(rng) : 0);
    return c;
}

/// The RSS of the least-squares line through (xs, ys), by its closed form.
double lineRss(const std::vector<double>& xs, const std::vector<double>& ys)
{
    double mx = 0, my = 0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        mx += xs[i] / xs.size();
        my += ys[i] / ys.size();
    }
    double sxy = 0, sxx = 0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        sxy += (xs[i] - mx) * (ys[i] - my);
        sxx += (xs[i] - mx) * (xs[i] - mx);
    }
    const double slope = sxy / sxx;
    double rss = 0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const double e = ys[i] - (my + slope * (xs[i] - mx));
        rss += e * e;
    }
    return rss;
}

} // namespace

class TestDesignFitsR : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void sameOptimumAsR_data();
    void sameOptimumAsR();
    void pureErrorAsAnova();
    void jarsTestAsAnova();
    void fTailAsPf();

private:
    QTemporaryDir m_dir;
    std::vector<Case> m_cases;
    test::Csv m_fits, m_anova, m_jarsAnova, m_tails;
    std::vector<JarSeries> m_lackJars;
    double m_lineRss = 0;
    double m_pooledLineRss = 0;       ///< one line through every jar of jars.csv
    std::vector<double> m_jarLineRss; ///< a line per jar
    std::vector<int> m_jarPoints;
};

void TestDesignFitsR::initTestCase()
{
    m_cases.push_back(replicateCase("CCB"));
    m_cases.push_back(replicateCase("ICBM"));
    m_cases.push_back(temperatureCase("CCB", TemperatureMode::Model, {0.3, 0.15}, 5));
    m_cases.push_back(temperatureCase("CCB", TemperatureMode::Q10, {0.3, 0.15, 2.2}, 6));
    m_cases.push_back(temperatureCase("CTOOL", TemperatureMode::Q10, {0.25, 3.0, 1.8}, 7));

    QStringList problems = {"set,mode,model,trt,temp,clay,silt,soc,cfom,time,obs"};
    QStringList fixed = {"model,pname,pval"};
    QStringList vars = {"model,pname,minimum,maximum"};
    QStringList models;
    for (std::size_t s = 0; s < m_cases.size(); ++s) {
        const JointProblem& jp = m_cases[s].problem;
        for (std::size_t t = 0; t < jp.treatments.size(); ++t) {
            const FitProblem& p = jp.treatments[t];
            for (const Observation& o : p.observations)
                problems << QStringLiteral("%1,%2,%3,%4,%5,%6,%7,%8,%9,%10,%11")
                                .arg(s + 1)
                                .arg(QString::fromStdString(temperatureModeName(jp.temperature)),
                                     QString::fromStdString(p.model))
                                .arg(t + 1)
                                .arg(number(p.inkTemp), number(p.clay), number(p.silt),
                                     number(p.socSoil), number(p.cFom), number(o.time),
                                     number(o.value));
            const QString model = QString::fromStdString(p.model);
            if (models.contains(model))
                continue;
            models << model;
            for (const NamedValue& f : p.fixedParameters)
                fixed << model + "," + QString::fromStdString(f.name) + "," + number(f.value);
            for (const VariableParameter& v : p.variableParameters)
                vars << model + "," + QString::fromStdString(v.name) + "," + number(v.minimum) +
                            "," + number(v.maximum);
        }
    }

    // A curved relation measured three times at six x: a straight line lacks fit. The line's
    // least-squares RSS by its closed form.
    std::mt19937_64 rng(3);
    std::normal_distribution<double> noise(0, 0.4);
    QStringList lack = {"x,y"};
    m_lackJars.assign(3, {});
    std::vector<double> xs, ys;
    for (JarSeries& jar : m_lackJars)
        for (int x = 1; x <= 6; ++x) {
            const double y = 2 + 0.5 * x + 0.15 * x * x + noise(rng);
            jar.push_back({double(x), y, false});
            xs.push_back(x);
            ys.push_back(y);
            lack << QString::number(x) + "," + number(y);
        }
    m_lineRss = lineRss(xs, ys);

    // Four jars of a line each, at 5 to 8 x, their slopes apart by a little more than their
    // noise explains: one line for all against a line per jar.
    QStringList jarsCsv = {"jar,x,y"};
    std::vector<double> allX, allY;
    for (int j = 0; j < 4; ++j) {
        std::vector<double> jx, jy;
        for (int x = 1; x <= 5 + j; ++x) {
            const double y = 1 + (0.5 + 0.04 * j) * x + noise(rng);
            jx.push_back(x);
            jy.push_back(y);
            jarsCsv << QStringLiteral("%1,%2,%3").arg(j + 1).arg(x).arg(number(y));
        }
        m_jarLineRss.push_back(lineRss(jx, jy));
        m_jarPoints.push_back(int(jx.size()));
        allX.insert(allX.end(), jx.begin(), jx.end());
        allY.insert(allY.end(), jy.begin(), jy.end());
    }
    m_pooledLineRss = lineRss(allX, allY);

    const QStringList tails = {"f,d1,d2",  "0.5,3,7", "2.5,11,24",  "13.5,2,3",  "1.1,17,40",
                               "0.05,1,1", "7,4,100", "3.2,10,2.5", "0.9,26,24", "40,5,13"};
    const QString dir = m_dir.path();
    test::writeFile(dir + "/problems.csv", (problems.join('\n') + '\n').toUtf8());
    test::writeFile(dir + "/fixed.csv", (fixed.join('\n') + '\n').toUtf8());
    test::writeFile(dir + "/vars.csv", (vars.join('\n') + '\n').toUtf8());
    test::writeFile(dir + "/lack.csv", (lack.join('\n') + '\n').toUtf8());
    test::writeFile(dir + "/jars.csv", (jarsCsv.join('\n') + '\n').toUtf8());
    test::writeFile(dir + "/ftail.csv", (tails.join('\n') + '\n').toUtf8());
    QString error;
    QVERIFY2(
        test::runRscript({test::sourceDir() + "/tests/engine/design_fit.R", test::sourceDir(), dir},
                         &error, 900000),
        qPrintable(error));
    m_fits = test::Csv::read(dir + "/fits.csv");
    m_anova = test::Csv::read(dir + "/anova.csv");
    m_jarsAnova = test::Csv::read(dir + "/jars_anova.csv");
    m_tails = test::Csv::read(dir + "/ftail_r.csv");
    QCOMPARE(m_fits.rows.size(), qsizetype(m_cases.size()));
}

void TestDesignFitsR::sameOptimumAsR_data()
{
    QTest::addColumn<int>("index");
    for (std::size_t i = 0; i < m_cases.size(); ++i)
        QTest::newRow(qPrintable(m_cases[i].name)) << int(i);
}

void TestDesignFitsR::sameOptimumAsR()
{
    QFETCH(int, index);
    const Case& c = m_cases[index];
    const double rRss = m_fits.number(index, "rss");
    std::vector<double> rx;
    for (const NamedValue& v : test::parseParameters(m_fits.text(index, "par")))
        rx.push_back(v.value);
    // R's optimum evaluated exactly: the same problem on both sides, up to lsoda's error.
    const double atR = jointRssAt(c.problem, rx);
    QVERIFY2(
        test::fuzzyCompare(atR, rRss, 1e-3),
        qPrintable(QStringLiteral("R's RSS %1, exactly at R's optimum %2").arg(rRss).arg(atR)));

    double native = 0;
    if (!c.jars.empty()) {
        const ReplicateFit r = fitReplicates(c.problem.treatments.front(), c.jars, {});
        QVERIFY2(r.fit.ok(), r.fit.message.c_str());
        QCOMPARE(r.replicates, 3);
        native = r.fit.summary.finalCost;
    } else {
        const JointResult r = jointFit(c.problem, {});
        QVERIFY2(r.ok(), r.message.c_str());
        native = r.rss;
        if (const JointParameter* q10 = r.q10()) {
            const std::optional<std::pair<double, double>> i = q10->ends();
            QVERIFY(i);
            QVERIFY2(i->first <= q10->value && q10->value <= i->second,
                     qPrintable(QStringLiteral("Q10 %1 outside %2 .. %3")
                                    .arg(q10->value)
                                    .arg(i->first)
                                    .arg(i->second)));
            QVERIFY(test::fuzzyCompare(q10->value, rx.back(), 1e-2));
        }
    }
    qInfo("%s: native RSS %.10g, R's optimum %.10g (lsoda %.10g)", qPrintable(c.name), native, atR,
          rRss);
    QVERIFY2(native <= atR * (1 + kSameOptimum),
             qPrintable(QStringLiteral("native RSS %1, R's optimum %2")
                            .arg(native, 0, 'g', 12)
                            .arg(atR, 0, 'g', 12)));
}

void TestDesignFitsR::pureErrorAsAnova()
{
    QVERIFY(test::fuzzyCompare(m_lineRss, m_anova.number(0, "rss"), 1e-10));
    const std::optional<LackOfFitTest> t = lackOfFitTest(m_lackJars, m_lineRss, 2);
    QVERIFY(t);
    QVERIFY(test::fuzzyCompare(t->ssPureError, m_anova.number(0, "pe"), 1e-10));
    QCOMPARE(t->dfLackOfFit, int(m_anova.number(0, "df_lof")));
    QCOMPARE(t->dfPureError, int(m_anova.number(0, "df_pe")));
    QVERIFY(test::fuzzyCompare(t->F, m_anova.number(0, "F"), 1e-9));
    QVERIFY2(test::fuzzyCompare(t->p, m_anova.number(0, "p"), 1e-8),
             qPrintable(QStringLiteral("%1 against R's %2").arg(t->p).arg(m_anova.number(0, "p"))));
    QVERIFY(t->lackOfFit());
}

void TestDesignFitsR::jarsTestAsAnova()
{
    QCOMPARE(m_jarsAnova.rows.size(), qsizetype(1));
    QVERIFY(test::fuzzyCompare(m_pooledLineRss, m_jarsAnova.number(0, "rss_pooled"), 1e-10));
    const std::optional<JarsTest> t = jarsTest(m_pooledLineRss, m_jarLineRss, m_jarPoints, 2);
    QVERIFY(t);
    QVERIFY(test::fuzzyCompare(t->rssJars, m_jarsAnova.number(0, "rss_jars"), 1e-10));
    QCOMPARE(t->df1, int(m_jarsAnova.number(0, "df1")));
    QCOMPARE(t->df2, int(m_jarsAnova.number(0, "df2")));
    QVERIFY(test::fuzzyCompare(t->F, m_jarsAnova.number(0, "F"), 1e-9));
    QVERIFY2(
        test::fuzzyCompare(t->p, m_jarsAnova.number(0, "p"), 1e-8),
        qPrintable(QStringLiteral("%1 against R's %2").arg(t->p).arg(m_jarsAnova.number(0, "p"))));
    qInfo("F(%d, %d) = %.4f, p = %.4g", t->df1, t->df2, t->F, t->p);
}

void TestDesignFitsR::fTailAsPf()
{
    QVERIFY(m_tails.rows.size() >= 9);
    for (int i = 0; i < m_tails.rows.size(); ++i) {
        const double p = fDistributionUpperTail(m_tails.number(i, "f"), m_tails.number(i, "d1"),
                                                m_tails.number(i, "d2"));
        QVERIFY2(test::fuzzyCompare(p, m_tails.number(i, "p"), 1e-10),
                 qPrintable(QStringLiteral("row %1: %2 against pf's %3")
                                .arg(i)
                                .arg(p, 0, 'g', 15)
                                .arg(m_tails.number(i, "p"), 0, 'g', 15)));
    }
}

QTEST_GUILESS_MAIN(TestDesignFitsR)
#include "test_designfits_r.moc"
