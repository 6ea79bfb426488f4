// The native model library against the R library: random check runs of every model (caps,
// time lags, near-equal rates, CENTURY near 45 °C, soils with and without carbon), the texture
// adaptation, the temperature factors and the pedotransfer chain.
#include "engine/modellibrary.h"
#include "engine/simulation.h"
#include "enginetestutil.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace tarno;
using namespace tarno::engine;

// Both tests run the same R script into a folder of their own, read back the CSV tables it writes
// and hold the native functions to them row by row, so Rscript has to be runnable where this test
// runs.
class TestSimulationR : public QObject
{
    Q_OBJECT
private slots:
    void checkRunsEqualR_data();
    void checkRunsEqualR();
    void plainFunctionsEqualR();

private:
    // Shared by both tests and deleted with the test object. Each run writes to its own subfolder
    // (default, tight, functions), so no run reads another's tables.
    QTemporaryDir m_dir;
};

void TestSimulationR::checkRunsEqualR_data()
{
    // The solver string is both an argument of the R script and the name of the output folder, so
    // the rows need distinct strings.
    QTest::addColumn<QString>("solver");
    QTest::addColumn<double>("tolerance");
    // deSolve's default lsoda (1e-6) is the R road's own accuracy; the tight solver checks the
    // equations themselves far below it.
    QTest::newRow("lsoda at 1e-6") << "default" << 1e-5;
    QTest::newRow("lsoda at 1e-11") << "tight" << 1e-9;
}

void TestSimulationR::checkRunsEqualR()
{
    QFETCH(QString, solver);
    QFETCH(double, tolerance);
    const QString out = m_dir.filePath(solver);
    QString error;
    // The script runs once per data row; its error text becomes the failure message.
    QVERIFY2(test::runRscript({test::sourceDir() + "/tests/engine/check_series.R",
                               test::sourceDir(), out, solver, "40"},
                              &error),
             qPrintable(error));
    const test::Csv cases = test::Csv::read(out + "/cases.csv");
    const test::Csv series = test::Csv::read(out + "/series.csv");
    // 280 rows, 40 for each of seven models. A short table fails here instead of passing with
    // fewer checks.
    QCOMPARE(cases.rows.size(), 7 * 40);

    // Index into series.csv that runs on across the cases and is never reset, so the series must
    // stand in the order of cases.csv with each case's rows together.
    int row = 0;
    double worst = 0;
    QString worstCase;
    QSet<QString> kinds;
    for (int c = 0; c < cases.rows.size(); ++c) {
        const QString id = cases.text(c, "case");
        const QString label = cases.text(c, "model") + " " + cases.text(c, "kind") + " #" + id;
        const ModelRecord* model = findModel(cases.text(c, "model").toStdString());
        QVERIFY(model);
        kinds.insert(cases.text(c, "kind"));
        const double temp = cases.number(c, "temp");
        const double clay = cases.number(c, "clay");
        const double silt = cases.number(c, "silt");
        const double msoc = cases.number(c, "msoc");
        const double mfom = cases.number(c, "mfom");
        // The native factor is checked against R first, then used for the run below.
        const double b = model->temperature(temp);
        QVERIFY2(test::fuzzyCompare(b, cases.number(c, "b"), 1e-14), qPrintable(label));

        // k4tex on the whole set, with the same names and order.
        const ParameterList adapted =
            adaptToTexture(*model, test::parseParameters(cases.text(c, "raw")), {clay, silt});
        const ParameterList expected = test::parseParameters(cases.text(c, "adapted"));
        QCOMPARE(adapted.size(), expected.size());
        for (std::size_t i = 0; i < adapted.size(); ++i) {
            QCOMPARE(adapted[i].name, expected[i].name);
            QVERIFY2(test::fuzzyCompare(adapted[i].value, expected[i].value, 1e-14),
                     qPrintable(label + " " + QString::fromStdString(adapted[i].name)));
        }

        std::vector<Observation> obs;
        // Keeps where this case's series begins, since the loop moves row past its end; result i
        // is later compared with series row first + i.
        const int first = row;
        while (row < series.rows.size() && series.text(row, "case") == id) {
            obs.push_back({series.number(row, "time"), series.number(row, "obsval"), false});
            ++row;
        }
        // Empty when the next series row belongs to another case, that is, when a series is absent
        // or out of order.
        QVERIFY2(!obs.empty(), qPrintable(label));
        std::string message;
        // The run takes R's adapted parameters, not the native ones, so a tiny difference in the
        // texture adaptation cannot add to the difference in the states.
        const std::vector<SeriesRow> mine =
            checkRun(*model, expected, b, obs, *model, mfom, msoc, clay, silt, &message);
        // The size must match before the loop below indexes the series rows by i.
        QVERIFY2(mine.size() == obs.size(), message.c_str());
        // Every state is compared relative to the carbon in the system, which also bounds the
        // solver's absolute error.
        const double scale = std::max(1.0, std::fabs(mfom) + std::fabs(msoc));
        // With mfom 2 and msoc 48 the scale is 50, so a difference of 5e-5 counts as 1e-6. The
        // floor of 1 avoids dividing by zero for a soil without carbon.
        for (std::size_t i = 0; i < mine.size(); ++i) {
            QCOMPARE(mine[i].time, series.number(first + int(i), "time"));
            for (int k = 0; k < 6; ++k) {
                const double r = series.number(first + int(i), QStringLiteral("y%1").arg(k));
                const double d = std::fabs(mine[i].state[k] - r) / scale;
                // Only the largest difference is kept and judged after all cases, so a failure
                // names the worst state, not the first one over the tolerance.
                if (d > worst) {
                    worst = d;
                    worstCase = QStringLiteral("%1 at day %2, y%3: %4 vs R %5")
                                    .arg(label)
                                    .arg(mine[i].time)
                                    .arg(k)
                                    .arg(mine[i].state[k], 0, 'g', 12)
                                    .arg(r, 0, 'g', 12);
                }
            }
        }
    }
    // Every series row must have been used; rows left over mean the two tables do not match.
    QCOMPARE(row, series.rows.size());
    // The cases are random, so this makes sure that all six kinds really occurred.
    QCOMPARE(kinds.size(), 6);
    qInfo("largest difference to R, relative to the system's carbon: %g (%s)", worst,
          qPrintable(worstCase));
    QVERIFY2(worst <= tolerance, qPrintable(worstCase));
}

void TestSimulationR::plainFunctionsEqualR()
{
    const QString out = m_dir.filePath(QStringLiteral("functions"));
    QString error;
    // One case per model is enough, because this test reads only the function and temperature
    // tables.
    QVERIFY2(test::runRscript({test::sourceDir() + "/tests/engine/check_series.R",
                               test::sourceDir(), out, "default", "1"},
                              &error),
             qPrintable(error));
    const test::Csv fns = test::Csv::read(out + "/functions.csv");
    // Guards against an empty or cut table, with which the loop would pass without comparing much.
    QVERIFY(fns.rows.size() >= 100);
    for (int i = 0; i < fns.rows.size(); ++i) {
        const double clay = fns.number(i, "clay");
        const double silt = fns.number(i, "silt");
        const double soc = fns.number(i, "soc");
        QVERIFY(test::fuzzyCompare(usdaSchluff(clay, silt), fns.number(i, "usda_schluff"), 1e-13));
        QVERIFY(test::fuzzyCompare(usdaSand(clay, silt), fns.number(i, "usda_sand"), 1e-13));
        QVERIFY(test::fuzzyCompare(trdRuehlmann(0, clay, soc), fns.number(i, "trd"), 1e-13));
        QVERIFY(test::fuzzyCompare(tsdRuehlmann(0, clay, soc), fns.number(i, "tsd"), 1e-13));
        QVERIFY(test::fuzzyCompare(getCif(clay, silt, soc), fns.number(i, "cif"), 1e-12));
    }
    const test::Csv temps = test::Csv::read(out + "/temperature.csv");
    QCOMPARE(temps.rows.size(), 7 * 9);
    for (int i = 0; i < temps.rows.size(); ++i) {
        const ModelRecord* model = findModel(temps.text(i, "model").toStdString());
        QVERIFY(model);
        const double t = temps.number(i, "temp");
        QVERIFY2(test::fuzzyCompare(model->temperature(t), temps.number(i, "factor"), 1e-14),
                 qPrintable(temps.text(i, "model") + " at " + temps.text(i, "temp")));
    }
}

QTEST_GUILESS_MAIN(TestSimulationR)
#include "test_simulation_r.moc"
