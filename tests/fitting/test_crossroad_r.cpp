// Both fitting roads on one experiment database: synthetic series of every model, fitted through
// the fitting run by R in one copy of the file and by the native engine in another, compared pair
// by pair on the rows each stored.
#include "core/processrunner.h"
#include "db/datamodule.h"
#include "engine/fit.h"
#include "engine/preparedproblem.h"
#include "engine/simulation.h"
#include "fitting/fitrun.h"
#include "fitting/native/nativefitengine.h"
#include "fitting/native/problemreader.h"
#include "fitting/r/rfitengine.h"
#include "synthetictreatments.h"
#include "testutil.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <memory>

using namespace tarno;

namespace {

// The native fit must reach the optimum at least as well as nls.lm on lsoda: its RSS may lie
// above R's by no more than this share.
constexpr double kNotWorse = 1e-6;
// RSS this close are one optimum, and the figures stored from it must then agree at their
// rounding.
constexpr double kSameOptimum = 1e-6;
// R's check run goes through lsoda (rtol 1e-6), so the RSS of its stored rows lies this far
// from the exact solution at its stored parameters (seen here: up to 2.4e-6). The native rows
// are the exact solution itself.
constexpr double kLsodaShare = 1e-5;
constexpr double kExactShare = 1e-9;
// A parameter counts as determined by the data when its standard error is at most this share
// of its value. Near the optimum RSS(x) ≈ RSS* + δᵀJᵀJδ, and SEᵢ² = σ²·[(JᵀJ)⁻¹]ᵢᵢ with
// σ² = RSS*/(n − p); a point whose RSS lies within kSameOptimum of the optimum is then at most
// |δᵢ| ≤ SEᵢ·√((n − p)·kSameOptimum) ≈ 0.0035·SEᵢ from it for n − p ≈ 12. A share of 0.2
// keeps that under 1e-3 of the value, with room for the optimum itself being found to ftol.
constexpr double kDeterminedShare = 0.2;
// Fits whose optima must agree for the test to say much: R stops far short on a few pairs
// (its finite-difference Jacobian over lsoda), but most must be the same optimum.
constexpr double kAgreeingShare = 0.5;

/// Soils and temperatures of the three treatments every model is fitted to: a warm sandy soil
/// without carbon of its own, a loam and a cool clay.
struct Condition
{
    double temp, clay, silt, soc;
};
const Condition CONDITIONS[] = {{20, 15, 40, 5}, {30, 5, 10, 0}, {12, 35, 45, 1.5}};

/// What one road stored for a pair.
struct StoredPair
{
    struct Row
    {
        double time, observed, predicted;
    };
    struct Parameter
    {
        double value = 0, error = 0, minimum = 0, maximum = 0;
    };
    QList<Row> series; ///< in time order, replicates by their observed value
    QMap<QString, Parameter> parameters;
    QVariant aic, rmse, rrmse, logLik, phum, mhum, thum;
    QString engine;

    /// The check run's RSS from the stored observed and predicted values.
    double rss() const
    {
        double sum = 0;
        for (const Row& r : series)
            sum += (r.observed - r.predicted) * (r.observed - r.predicted);
        return sum;
    }
};

StoredPair readPair(TDataModule1& module, int id, const QString& model)
{
    const Params pair = {{QStringLiteral("id"), id}, {QStringLiteral("model"), model}};
    StoredPair stored;
    for (QSqlQuery q = module.query(QStringLiteral("select time, observed, predicted from "
                                                   "master_rslts where id = :id and model = :model "
                                                   "order by time, observed"),
                                    pair);
         q.next();)
        stored.series.append({q.value(0).toDouble(), q.value(1).toDouble(), q.value(2).toDouble()});
    for (QSqlQuery q = module.query(QStringLiteral("select pname, PVAL, error, MINIMUM, MAXIMUM "
                                                   "from cink_varprm where ID = :id and model = "
                                                   ":model"),
                                    pair);
         q.next();)
        stored.parameters.insert(q.value(0).toString(),
                                 {q.value(1).toDouble(), q.value(2).toDouble(),
                                  q.value(3).toDouble(), q.value(4).toDouble()});
    QSqlQuery s = module.query(QStringLiteral("select AIC, RMSE, RRMSE, logLik, PHUM, MHUM, THUM "
                                              "from master_res_stat where id = :id and model = "
                                              ":model"),
                               pair);
    if (s.next()) {
        stored.aic = s.value(0);
        stored.rmse = s.value(1);
        stored.rrmse = s.value(2);
        stored.logLik = s.value(3);
        stored.phum = s.value(4);
        stored.mhum = s.value(5);
        stored.thum = s.value(6);
    }
    stored.engine = module
                        .scalar(QStringLiteral("select engine from fit_engine where id = :id and "
                                               "model = :model"),
                                pair)
                        .toString();
    return stored;
}

/// Whether two stored figures agree at their rounding to `decimals`, one unit in the last digit
/// allowed: the same optimum can round either side of a boundary.
bool withinOneUnit(const QVariant& a, const QVariant& b, int decimals)
{
    if (a.isNull() || b.isNull())
        return a.isNull() && b.isNull();
    return std::fabs(a.toDouble() - b.toDouble()) <= std::pow(10.0, -decimals) * (1 + 1e-6);
}

QString describe(const QVariant& v)
{
    return v.isNull() ? QStringLiteral("empty") : QString::number(v.toDouble(), 'g', 10);
}

} // namespace

/// The R road and the native road fitted on copies of one fixture database, pair by pair.
class TestCrossRoadR : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void bothRoadsReachTheSameOptimum_data();
    void bothRoadsReachTheSameOptimum();

private:
    /// One pair on both roads: the stored rows and their RSS measured several ways.
    struct Pair
    {
        StoredPair r, native;
        engine::FitProblem problem;                 ///< as the native road reads it from its copy
        engine::FitResult nativeFit;                ///< the engine's own fit of `problem`
        double rssRStored = 0, rssNativeStored = 0; ///< from the stored check-run rows
        double rssRCheck = 0, rssNativeCheck = 0;   ///< exact check run at stored parameters
        double rssRFit = 0, rssNativeFit = 0;       ///< the fit's own RSS at stored parameters
        bool sameOptimum() const
        {
            return std::fabs(rssRFit - rssNativeFit) <= kSameOptimum * rssNativeFit;
        }
    };

    /// Runs every model on its own treatments through a fitting run on `engine`.
    void runAll(TDataModule1& module, FitEngine& engine, QMap<int, FitOutcome>* outcomes,
                double* seconds);
    /// Reads both roads' rows of (id, model) and measures them.
    Pair measure(int id, const QString& model);
    /// Whether the data determine parameter `i` of the native fit.
    static bool parameterIsIdentifiable(const Pair& pair, std::size_t i);

    QTemporaryDir m_dir;
    std::unique_ptr<TDataModule1> m_rModule, m_nativeModule;
    QList<test::SyntheticTreatment> m_treatments;
    QMap<int, FitOutcome> m_rOutcomes, m_nativeOutcomes;
    QMap<int, Pair> m_pairs;
};

namespace {

/// The variable parameters' stored values in the problem's order.
std::vector<double> storedValues(const engine::FitProblem& problem, const StoredPair& stored)
{
    std::vector<double> x;
    for (const engine::VariableParameter& v : problem.variableParameters)
        x.push_back(stored.parameters.value(QString::fromStdString(v.name)).value);
    return x;
}

/// The RSS of the check run (all parameters adapted with the fit's USDA silt, as the fitting
/// script runs it) at `x`, solved exactly.
double checkRss(const engine::FitProblem& problem, const std::vector<double>& x)
{
    std::string error;
    const std::optional<engine::PreparedProblem> prepared =
        engine::PreparedProblem::prepare(problem, &error);
    if (!prepared)
        qFatal("%s", error.c_str());
    const std::vector<engine::SeriesRow> rows =
        engine::checkRun(prepared->model(), prepared->checkParameters(x),
                         prepared->temperatureFactor(), prepared->observations(), prepared->model(),
                         problem.cFom, problem.socSoil, problem.clay, problem.silt, &error);
    if (rows.empty())
        qFatal("%s", error.c_str());
    double sum = 0;
    for (const engine::SeriesRow& r : rows)
        sum += (r.observed - r.state[0]) * (r.observed - r.state[0]);
    return sum;
}

} // namespace

void TestCrossRoadR::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString fixture = test::makeDatabase(m_dir.filePath(QStringLiteral("fixture.sqlite")));
    {
        TDataModule1 module;
        module.setDatabaseFile(fixture);
        test::insertSyntheticSubstrate(module);
        int id = 0;
        unsigned seed = 4242;
        for (const std::string& model : test::syntheticModels()) {
            for (int c = 0; c < int(std::size(CONDITIONS)); ++c) {
                test::SyntheticTreatment t;
                t.id = ++id;
                t.model = model;
                t.name = QStringLiteral("%1 series %2").arg(QString::fromStdString(model)).arg(c);
                t.temp = CONDITIONS[c].temp;
                t.clay = CONDITIONS[c].clay;
                t.silt = CONDITIONS[c].silt;
                t.soc = CONDITIONS[c].soc;
                t.truth = test::syntheticTruth(model);
                // One series with a missing value, one with replicate times.
                const std::vector<double> replicated =
                    c == 2 ? std::vector<double>{7, 14} : std::vector<double>{};
                const std::vector<double> missing =
                    c == 0 ? std::vector<double>{3} : std::vector<double>{};
                QVERIFY2(test::makeSyntheticSeries(t, ++seed, 0.4, test::syntheticTimes(),
                                                   replicated, missing),
                         qPrintable(t.name));
                test::insertSyntheticTreatment(module, t);
                m_treatments.append(t);
            }
        }
        module.close();
    }
    // Each road gets its own copy, in a folder of its own for the files it writes.
    for (const QString folder : {QStringLiteral("r"), QStringLiteral("native")}) {
        QVERIFY(QDir().mkpath(m_dir.filePath(folder)));
        QVERIFY(
            QFile::copy(fixture, m_dir.filePath(folder + QStringLiteral("/inkubation.sqlite"))));
    }
    m_rModule = std::make_unique<TDataModule1>();
    m_rModule->setDatabaseFile(m_dir.filePath(QStringLiteral("r/inkubation.sqlite")));
    m_nativeModule = std::make_unique<TDataModule1>();
    m_nativeModule->setDatabaseFile(m_dir.filePath(QStringLiteral("native/inkubation.sqlite")));

    double rSeconds = 0, nativeSeconds = 0;
    {
        ProcessRunner runner;
        RFitEngine engine(*m_rModule, &runner, test::rHome());
        runAll(*m_rModule, engine, &m_rOutcomes, &rSeconds);
    }
    {
        NativeFitEngine engine(*m_nativeModule);
        runAll(*m_nativeModule, engine, &m_nativeOutcomes, &nativeSeconds);
    }
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_rOutcomes.size(), m_treatments.size());
    QCOMPARE(m_nativeOutcomes.size(), m_treatments.size());

    // R's RSS at its stored parameters: from its rows (lsoda), by the exact check run, and by
    // the fit's own residuals (the check run and the fit adapt CENTURY with the same USDA silt).
    qInfo("%d pairs; R road %.1f s, native road %.3f s (fitting runs with every write)",
          int(m_treatments.size()), rSeconds, nativeSeconds);
    qInfo("%-8s %3s %4s %4s %4s %13s %13s %13s %13s %9s", "model", "id", "temp", "clay", "soc",
          "RSS R rows", "RSS nat. rows", "R exact", "R fit", "nat./R");
    int agreeing = 0;
    for (const test::SyntheticTreatment& t : m_treatments) {
        const Pair p = measure(t.id, QString::fromStdString(t.model));
        agreeing += p.sameOptimum();
        qInfo("%-8s %3d %4.0f %4.0f %4.1f %13.8g %13.8g %13.8g %13.8g %9.2e", t.model.c_str(), t.id,
              t.temp, t.clay, t.soc, p.rssRStored, p.rssNativeStored, p.rssRCheck, p.rssRFit,
              p.rssNativeFit / p.rssRFit - 1);
        m_pairs.insert(t.id, p);
    }
    qInfo("%d of %d pairs at one optimum", agreeing, int(m_treatments.size()));
    QVERIFY2(agreeing >= kAgreeingShare * m_treatments.size(),
             "too few pairs at one optimum to compare the stored figures");
}

void TestCrossRoadR::runAll(TDataModule1& module, FitEngine& engine,
                            QMap<int, FitOutcome>* outcomes, double* seconds)
{
    QElapsedTimer clock;
    clock.start();
    FitRun run(module, engine);
    connect(&run, &FitRun::fitFinished, this, [outcomes](const FitRequest& r, const FitOutcome& o) {
        outcomes->insert(r.treatmentId, o);
    });
    for (const std::string& code : test::syntheticModels()) {
        const QString model = QString::fromStdString(code);
        QList<FitTreatment> treatments;
        for (const test::SyntheticTreatment& t : m_treatments)
            if (t.model == code)
                treatments.append({t.id, t.name});
        QSignalSpy finished(&run, &FitRun::runFinished);
        run.start(treatments, {model}, QStringLiteral("999"));
        if (finished.isEmpty())
            QVERIFY2(finished.wait(600000), "the fitting run did not end");
        QCOMPARE(finished.size(), 1);
        QVERIFY2(finished.first().first().toString().isEmpty(),
                 qPrintable(finished.first().first().toString()));
    }
    *seconds = double(clock.nsecsElapsed()) / 1e9;
}

TestCrossRoadR::Pair TestCrossRoadR::measure(int id, const QString& model)
{
    Pair p;
    p.r = readPair(*m_rModule, id, model);
    p.native = readPair(*m_nativeModule, id, model);
    QString why;
    if (!NativeProblemReader(*m_nativeModule)
             .read(id, model, 999, NativeProblemReader::Bounds::Prepared, &p.problem, &why))
        qFatal("pair %d %s cannot be read: %s", id, qPrintable(model), qPrintable(why));
    p.nativeFit = engine::fit(p.problem);
    const std::vector<double> xR = storedValues(p.problem, p.r);
    const std::vector<double> xNative = storedValues(p.problem, p.native);
    p.rssRStored = p.r.rss();
    p.rssNativeStored = p.native.rss();
    p.rssRCheck = checkRss(p.problem, xR);
    p.rssNativeCheck = checkRss(p.problem, xNative);
    p.rssRFit = engine::rssAt(p.problem, xR);
    p.rssNativeFit = engine::rssAt(p.problem, xNative);
    return p;
}

bool TestCrossRoadR::parameterIsIdentifiable(const Pair& pair, std::size_t i)
{
    // The stored error column holds either a standard error or the termination code, and the
    // rows cannot tell which; the engine's own fit of the same problem can. On a bound, or with
    // the termination code in the error's place, the box or a ridge decides the value, and R may
    // stop anywhere along it.
    const engine::FittedParameter& p = pair.nativeFit.parameters[i];
    const engine::VariableParameter& box = pair.problem.variableParameters[i];
    const double margin = 1e-6 * (box.maximum - box.minimum);
    const bool onBound = p.value <= box.minimum + margin || p.value >= box.maximum - margin;
    return !onBound && !p.errorIsInfo && std::isfinite(p.error) && p.error > 0 &&
           p.error <= kDeterminedShare * std::fabs(p.value);
}

void TestCrossRoadR::bothRoadsReachTheSameOptimum_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("model");
    for (const test::SyntheticTreatment& t : m_treatments)
        QTest::newRow(qPrintable(t.name)) << t.id << QString::fromStdString(t.model);
}

void TestCrossRoadR::bothRoadsReachTheSameOptimum()
{
    QFETCH(int, id);
    QFETCH(QString, model);
    QVERIFY2(m_rOutcomes.value(id).completed, qPrintable("R: " + m_rOutcomes.value(id).reason));
    QVERIFY2(m_nativeOutcomes.value(id).completed,
             qPrintable("native: " + m_nativeOutcomes.value(id).reason));
    QVERIFY(m_pairs.contains(id));
    const Pair& p = m_pairs[id];
    const StoredPair& r = p.r;
    const StoredPair& n = p.native;
    QCOMPARE(r.engine, QStringLiteral("R"));
    QCOMPARE(n.engine, QStringLiteral("native"));

    // The same observations took part on both roads, and each road's rows are the check run of
    // its own stored parameters.
    QCOMPARE(n.series.size(), r.series.size());
    QVERIFY(!r.series.isEmpty());
    for (qsizetype i = 0; i < r.series.size(); ++i) {
        QVERIFY(test::fuzzyCompare(n.series.at(i).time, r.series.at(i).time, 1e-12));
        QVERIFY(test::fuzzyCompare(n.series.at(i).observed, r.series.at(i).observed, 1e-12));
    }
    QCOMPARE(n.parameters.keys(), r.parameters.keys());
    QVERIFY2(std::fabs(p.rssRStored - p.rssRCheck) <= kLsodaShare * p.rssRCheck,
             qPrintable(QStringLiteral("R's rows give RSS %1, its parameters %2")
                            .arg(p.rssRStored, 0, 'g', 12)
                            .arg(p.rssRCheck, 0, 'g', 12)));
    QVERIFY2(std::fabs(p.rssNativeStored - p.rssNativeCheck) <= kExactShare * p.rssNativeCheck,
             qPrintable(QStringLiteral("native rows give RSS %1, its parameters %2")
                            .arg(p.rssNativeStored, 0, 'g', 12)
                            .arg(p.rssNativeCheck, 0, 'g', 12)));
    for (std::size_t i = 0; i < p.nativeFit.parameters.size(); ++i)
        QVERIFY(test::fuzzyCompare(
            n.parameters.value(QString::fromStdString(p.nativeFit.parameters[i].name)).value,
            p.nativeFit.parameters[i].value, 1e-12));

    // Optima compared by the fit's own RSS at each road's stored parameters: lsoda's error in
    // R's rows (kLsodaShare) is larger than the bar. On CENTURY series 0, ks ends on its lower
    // bound 0.24 (the RSS rises inwards) and lmdif alone, its trial points projected onto the
    // box, ends by ftol at flig 0.4025564 with RSS 2.2412913; the active-set phase re-solves
    // flig with ks held and reaches the optimum on that bound, flig 0.4025985, RSS 2.2412871.
    QVERIFY2(p.rssNativeFit <= p.rssRFit * (1 + kNotWorse),
             qPrintable(QStringLiteral("native RSS %1 above R's %2")
                            .arg(p.rssNativeFit, 0, 'g', 12)
                            .arg(p.rssRFit, 0, 'g', 12)));
    // The built-in engine checked R's stored fit as it checks its own: the quality row of the
    // R road's pair, its intervals, and better_optimum_found where the native road's own
    // optimum (a separate run) is clearly lower. Near the 0.1 % bar the two may round apart.
    const Params pair = {{QStringLiteral("id"), id}, {QStringLiteral("model"), model}};
    const QList<QVariantList> quality =
        m_rModule->rows(QStringLiteral("select gradient_norm, lack_of_fit, interval_method, "
                                       "better_optimum_found, retained_365 from fit_quality "
                                       "where id = :id and model = :model and engine = 'R'"),
                        pair);
    QCOMPARE(quality.size(), 1);
    QVERIFY(!quality[0][0].isNull() && !quality[0][1].isNull() && !quality[0][4].isNull());
    QCOMPARE(quality[0][2].toString(), QStringLiteral("profile"));
    QVERIFY(m_rModule->scalar(QStringLiteral("select count(*) from fit_interval where id = :id "
                                             "and model = :model and engine = 'R'"),
                              pair)
                .toInt() > 0);
    const double gain = 1 - p.rssNativeFit / p.rssRFit;
    if (gain > 2e-3 || gain < 5e-4)
        QCOMPARE(quality[0][3].toBool(), gain > 2e-3);

    if (!p.sameOptimum()) {
        qInfo("different optima: native RSS %.10g, R's %.10g", p.rssNativeFit, p.rssRFit);
        return;
    }

    // One optimum: the figures stored from it agree at their rounding.
    const struct
    {
        const char* name;
        QVariant native, r;
        int decimals;
    } figures[] = {
        {"RMSE", n.rmse, r.rmse, 4}, {"RRMSE", n.rrmse, r.rrmse, 4},
        {"AIC", n.aic, r.aic, 2},    {"logLik", n.logLik, r.logLik, 2},
        {"MHUM", n.mhum, r.mhum, 2}, {"THUM", n.thum, r.thum, 2},
    };
    for (const auto& f : figures)
        QVERIFY2(withinOneUnit(f.native, f.r, f.decimals),
                 qPrintable(QStringLiteral("%1: native %2, R %3")
                                .arg(QLatin1String(f.name), describe(f.native), describe(f.r))));
    QVERIFY2(
        n.phum.isNull() == r.phum.isNull() &&
            (n.phum.isNull() || std::fabs(n.phum.toDouble() - r.phum.toDouble()) <= 0.002 + 1e-9),
        qPrintable(
            QStringLiteral("PHUM: native %1, R %2").arg(describe(n.phum), describe(r.phum))));

    int compared = 0;
    for (std::size_t i = 0; i < p.nativeFit.parameters.size(); ++i) {
        if (!parameterIsIdentifiable(p, i))
            continue;
        const QString name = QString::fromStdString(p.nativeFit.parameters[i].name);
        const double nValue = n.parameters.value(name).value;
        const double rValue = r.parameters.value(name).value;
        QVERIFY2(std::fabs(nValue - rValue) <=
                     1e-3 * std::max(std::fabs(nValue), std::fabs(rValue)),
                 qPrintable(QStringLiteral("%1: native %2, R %3")
                                .arg(name)
                                .arg(nValue, 0, 'g', 10)
                                .arg(rValue, 0, 'g', 10)));
        ++compared;
    }
    qInfo("same optimum; %d of %d parameters determined by the data and compared", compared,
          int(p.nativeFit.parameters.size()));
}

QTEST_GUILESS_MAIN(TestCrossRoadR)
#include "test_crossroad_r.moc"
