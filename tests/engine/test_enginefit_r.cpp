// The native fit against the R road: synthetic series of every model (known parameters plus
// noise, three temperatures and textures, soils with and without carbon, replicates and a
// missing value) fitted by the real fitting script with nls.lm, and natively from the same
// inputs. The optima are compared, not the digits: lsoda's noise lets R stop a little short.
#include "engine/fit.h"
#include "engine/referencedata.h"
#include "enginetestutil.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace tarno;
using namespace tarno::engine;

namespace {

// The R road's RSS may lie this far above the native optimum and still count as the same one.
constexpr double kSameOptimum = 1e-4;

bool withinUnits(double a, double b, int decimals)
{
    return std::fabs(a - b) <= std::pow(10.0, -decimals) * 1.000001;
}

} // namespace

class TestEngineFitR : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void sameOptimumAsR_data();
    void sameOptimumAsR();

private:
    QTemporaryDir m_dir;
    test::Csv m_pairs, m_vars, m_fixed, m_obs, m_stats, m_rslts;
    int m_agreed = 0;
};

void TestEngineFitR::initTestCase()
{
    QString error;
    const QString out = m_dir.filePath(QStringLiteral("cross"));
    QVERIFY2(test::runRscript(
                 {test::sourceDir() + "/tests/engine/cross_fit.R", test::sourceDir(), out, "2"},
                 &error, 900000),
             qPrintable(error));
    m_pairs = test::Csv::read(out + "/pair.csv");
    m_vars = test::Csv::read(out + "/vars.csv");
    m_fixed = test::Csv::read(out + "/fixed.csv");
    m_obs = test::Csv::read(out + "/obs.csv");
    m_stats = test::Csv::read(out + "/stats.csv");
    m_rslts = test::Csv::read(out + "/rslts.csv");
    QCOMPARE(m_pairs.rows.size(), 21);
}

void TestEngineFitR::sameOptimumAsR_data()
{
    QTest::addColumn<int>("row");
    for (int i = 0; i < m_pairs.rows.size(); ++i)
        QTest::newRow(qPrintable(m_pairs.text(i, "model") + " treatment " + m_pairs.text(i, "trt")))
            << i;
}

void TestEngineFitR::sameOptimumAsR()
{
    QFETCH(int, row);
    const QString pair = m_pairs.text(row, "pair");
    const auto rowsOf = [&](const test::Csv& csv) {
        QList<int> rows;
        for (int i = 0; i < csv.rows.size(); ++i)
            if (csv.text(i, "pair") == pair)
                rows.append(i);
        return rows;
    };

    FitProblem p;
    p.model = m_pairs.text(row, "model").toStdString();
    p.inkTemp = m_pairs.number(row, "temp");
    p.clay = m_pairs.number(row, "clay");
    p.silt = m_pairs.number(row, "silt");
    p.socSoil = m_pairs.number(row, "soc");
    p.cFom = m_pairs.number(row, "cfom");
    for (int k = 0; k < 5; ++k)
        p.poolFlags[k] = int(m_pairs.number(row, QStringLiteral("y%1").arg(k + 1)));
    std::vector<double> rFitted, truth;
    for (int i : rowsOf(m_vars)) {
        p.variableParameters.push_back({m_vars.text(i, "pname").toStdString(),
                                        m_vars.number(i, "minimum"), m_vars.number(i, "maximum")});
        rFitted.push_back(m_vars.number(i, "pval"));
        truth.push_back(m_vars.number(i, "truth"));
    }
    for (int i : rowsOf(m_fixed))
        p.fixedParameters.push_back(
            {m_fixed.text(i, "pname").toStdString(), m_fixed.number(i, "pval")});
    for (int i : rowsOf(m_obs)) {
        const double v = m_obs.number(i, "obsval");
        p.observations.push_back({m_obs.number(i, "time"), std::isnan(v) ? 0 : v, std::isnan(v)});
    }

    // The engine's own copy of the template's rows is the one the script reads.
    const auto sorted = [](ParameterList l) {
        std::sort(l.begin(), l.end(),
                  [](const NamedValue& a, const NamedValue& b) { return a.name < b.name; });
        return l;
    };
    const ParameterList ours = sorted(referenceFixedParameters(p.model));
    const ParameterList theirs = sorted(p.fixedParameters);
    QCOMPARE(ours.size(), theirs.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        QCOMPARE(ours[i].name, theirs[i].name);
        QVERIFY(test::fuzzyCompare(ours[i].value, theirs[i].value, 1e-15));
    }
    QCOMPARE(referenceVariableParameters(p.model).size(), p.variableParameters.size());

    const FitResult r = fit(p, FitOptions{}.asTheScript());
    QVERIFY2(m_pairs.number(row, "status") == 0,
             qPrintable("the R road failed: " + m_pairs.text(row, "message")));
    QVERIFY2(r.ok(), r.message.c_str());

    // Both optima measured by the exact solution: R's fitted values are stored inside the box.
    const double rssR = rssAt(p, rFitted);
    const double rssNative = r.summary.finalCost;
    qInfo("%s: R info %s RSS %.10g, native info %d RSS %.10g after %d iterations",
          pair.toLatin1().data(), qPrintable(m_pairs.text(row, "info")), rssR, r.summary.info,
          rssNative, r.summary.iterations);
    QVERIFY2(rssNative <= rssR * (1 + 1e-6),
             qPrintable(QStringLiteral("native RSS %1 above R's %2").arg(rssNative).arg(rssR)));
    // The default fit adds starts: it keeps the script's optimum or finds a better one.
    FitOptions quick;
    quick.bootstrap = 0;
    const FitResult multi = fit(p, quick);
    QVERIFY2(multi.ok(), multi.message.c_str());
    QVERIFY(multi.summary.finalCost <= rssNative * (1 + 1e-12));
    QCOMPARE(multi.flags.betterOptimumFound,
             multi.summary.finalCost < rssNative * (1 - kBetterOptimumGain));
    if (multi.flags.betterOptimumFound)
        qInfo("  with 16 further starts: RSS %.6g", multi.summary.finalCost);
    if ((rssR - rssNative) / rssNative > kSameOptimum) {
        qInfo("  the native fit found a better optimum than the R road (RSS %.6g against %.6g)",
              rssNative, rssR);
        return;
    }
    ++m_agreed;

    // The same optimum: the stored figures agree at their rounding.
    const QList<int> stats = rowsOf(m_stats);
    QCOMPARE(stats.size(), 1);
    const int s = stats.first();
    QVERIFY2(withinUnits(r.statistics.rmse, m_stats.number(s, "RMSE"), 4),
             qPrintable(QString::number(r.statistics.rmse)));
    QVERIFY2(withinUnits(r.statistics.rrse, m_stats.number(s, "RRMSE"), 4),
             qPrintable(QString::number(r.statistics.rrse)));
    QVERIFY2(withinUnits(r.statistics.aic, m_stats.number(s, "AIC"), 2),
             qPrintable(QString::number(r.statistics.aic)));
    QVERIFY2(withinUnits(r.statistics.logLik, m_stats.number(s, "logLik"), 2),
             qPrintable(QString::number(r.statistics.logLik)));
    QVERIFY(r.phum.has_value());
    QVERIFY2(std::fabs(*r.phum - m_stats.number(s, "PHUM")) <= 0.002 + 1e-9,
             qPrintable(QString::number(*r.phum)));
    QVERIFY(withinUnits(*r.mhum, m_stats.number(s, "MHUM"), 2));
    QCOMPARE(*r.thum, m_stats.number(s, "THUM"));

    // Parameters where the data determine them: a standard error well below the value.
    for (std::size_t i = 0; i < r.parameters.size(); ++i) {
        const FittedParameter& fp = r.parameters[i];
        if (fp.errorIsInfo || fp.error > 0.05 * std::fabs(fp.value))
            continue;
        QVERIFY2(test::fuzzyCompare(fp.value, rFitted[i], 1e-3),
                 qPrintable(QStringLiteral("%1: %2 against R's %3")
                                .arg(QString::fromStdString(fp.name))
                                .arg(fp.value, 0, 'g', 10)
                                .arg(rFitted[i], 0, 'g', 10)));
    }

    // The check run's series, against R's lsoda at 1e-6; replicates in the order of their
    // values, as the database returns them.
    const QList<int> series = rowsOf(m_rslts);
    std::vector<SeriesRow> mine = r.series;
    std::stable_sort(mine.begin(), mine.end(), [](const SeriesRow& a, const SeriesRow& b) {
        return a.time < b.time || (a.time == b.time && a.observed < b.observed);
    });
    QCOMPARE(qsizetype(mine.size()), series.size());
    for (qsizetype i = 0; i < series.size(); ++i) {
        QCOMPARE(mine[i].time, m_rslts.number(series[i], "time"));
        QCOMPARE(mine[i].observed, m_rslts.number(series[i], "observed"));
        for (int k = 0; k < 6; ++k) {
            const QString column =
                k == 0 ? QStringLiteral("predicted") : QStringLiteral("y%1").arg(k);
            QVERIFY(std::fabs(mine[i].state[k] - m_rslts.number(series[i], column)) <=
                    1e-4 * (p.cFom + p.socSoil));
        }
    }
}

QTEST_GUILESS_MAIN(TestEngineFitR)
#include "test_enginefit_r.moc"
