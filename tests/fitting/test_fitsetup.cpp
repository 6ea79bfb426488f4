// A fitting run's set-up: the engine it makes on each road with the options and threads it was
// given, the refusal of values a run cannot start with, and the line that describes it.
#include "core/cpucount.h"
#include "core/errors.h"
#include "core/processrunner.h"
#include "db/datamodule.h"
#include "fitting/fitsetup.h"
#include "fitting/native/nativefitengine.h"
#include "fitting/r/rfitengine.h"

#include <QtTest>

using namespace tarno;

Q_DECLARE_METATYPE(FitSetup::Road)
Q_DECLARE_METATYPE(tarno::engine::IntervalMethod)

namespace {

/// Options unlike the defaults in every field a run's set-up passes on.
engine::FitOptions unusualOptions()
{
    engine::FitOptions o;
    o.starts = 3;
    o.intervals = engine::IntervalMethod::Bootstrap;
    o.bootstrap = 41;
    o.mcmcSamples = 500;
    o.mcmcChains = 2;
    o.maxIterations = 77;
    return o;
}

void verifySameOptions(const engine::FitOptions& got, const engine::FitOptions& want)
{
    QCOMPARE(got.starts, want.starts);
    QCOMPARE(got.intervals, want.intervals);
    QCOMPARE(got.bootstrap, want.bootstrap);
    QCOMPARE(got.mcmcSamples, want.mcmcSamples);
    QCOMPARE(got.mcmcChains, want.mcmcChains);
    QCOMPARE(got.maxIterations, want.maxIterations);
}

} // namespace

class TestFitSetup : public QObject
{
    Q_OBJECT
private slots:
    void nativeEngineTakesTheOptionsAndThreads_data();
    void nativeEngineTakesTheOptionsAndThreads();
    void rEngineChecksWithTheOptions();
    void refusesWhatARunCannotStartWith_data();
    void refusesWhatARunCannotStartWith();
    void describe_data();
    void describe();

private:
    TDataModule1 m_module; ///< never opened: making an engine reads nothing
    ProcessRunner m_runner;
};

void TestFitSetup::nativeEngineTakesTheOptionsAndThreads_data()
{
    QTest::addColumn<int>("jobs");
    QTest::addColumn<int>("threads");
    // 0 stands for the processors this process may use, as the window and the command line
    // count them (affinity mask, SLURM), not the machine's.
    QTest::newRow("0: every usable processor") << 0 << usableCpuCount();
    QTest::newRow("one thread") << 1 << 1;
    QTest::newRow("more threads than processors") << 64 << 64;
}

void TestFitSetup::nativeEngineTakesTheOptionsAndThreads()
{
    QFETCH(int, jobs);
    QFETCH(int, threads);
    FitSetup setup;
    setup.options = unusualOptions();
    setup.jobs = jobs;
    const std::unique_ptr<FitEngine> made = setup.makeEngine(m_module, &m_runner);
    const auto* native = dynamic_cast<NativeFitEngine*>(made.get());
    QVERIFY(native);
    QCOMPARE(native->jobs(), threads);
    verifySameOptions(native->options(), setup.options);
    // The set-up is copied, not referred to: a later change does not reach the engine.
    setup.options.starts = 9;
    QCOMPARE(native->options().starts, 3);
}

void TestFitSetup::rEngineChecksWithTheOptions()
{
    FitSetup setup;
    setup.road = FitSetup::Road::R;
    setup.rHome = QStringLiteral("/opt/R with blanks");
    setup.options = unusualOptions();
    const std::unique_ptr<FitEngine> made = setup.makeEngine(m_module, &m_runner);
    const auto* r = dynamic_cast<RFitEngine*>(made.get());
    QVERIFY(r);
    QCOMPARE(r->rHome(), setup.rHome);
    verifySameOptions(r->checkOptions(), setup.options);
}

void TestFitSetup::refusesWhatARunCannotStartWith_data()
{
    QTest::addColumn<FitSetup::Road>("road");
    QTest::addColumn<QString>("rHome");
    QTest::addColumn<QString>("tMax");
    QTest::addColumn<int>("jobs");
    QTest::addColumn<int>("starts");
    QTest::addColumn<int>("bootstrap");
    QTest::addColumn<QString>("problem"); // the start of the refusal; empty: accepted
    const auto native = FitSetup::Road::Native;
    const auto r = FitSetup::Road::R;
    QTest::newRow("native, defaults") << native << ""
                                      << "999" << 0 << 16 << 200 << "";
    QTest::newRow("R, defaults") << r << "/usr/lib/R"
                                 << "999" << 0 << 16 << 200 << "";
    QTest::newRow("time limit with an exponent") << native << ""
                                                 << "1e3" << 0 << 16 << 200 << "max. ink. time";
    QTest::newRow("empty time limit") << r << "/usr/lib/R"
                                      << "" << 0 << 16 << 200 << "max. ink. time";
    QTest::newRow("R without its folder") << r << "  "
                                          << "999" << 0 << 16 << 200 << "R was not found";
    QTest::newRow("negative threads")
        << native << ""
        << "999" << -1 << 16 << 200 << "the number of threads must not be negative";
    // R fits on one thread of its own; the threads do not matter there.
    QTest::newRow("R, negative threads") << r << "/usr/lib/R"
                                         << "999" << -1 << 16 << 200 << "";
    QTest::newRow("negative starts") << native << ""
                                     << "999" << 0 << -1 << 200 << "starts must not be negative";
    QTest::newRow("negative bootstrap")
        << native << ""
        << "999" << 0 << 16 << -5 << "bootstrap must not be negative";
    // The built-in engine checks every fit R stores with the same options.
    QTest::newRow("R, negative starts") << r << "/usr/lib/R"
                                        << "999" << 0 << -1 << 200 << "starts must not be negative";
}

void TestFitSetup::refusesWhatARunCannotStartWith()
{
    QFETCH(FitSetup::Road, road);
    QFETCH(QString, rHome);
    QFETCH(QString, tMax);
    QFETCH(int, jobs);
    QFETCH(int, starts);
    QFETCH(int, bootstrap);
    QFETCH(QString, problem);
    FitSetup setup;
    setup.road = road;
    setup.rHome = rHome;
    setup.tMax = tMax;
    setup.jobs = jobs;
    setup.options.starts = starts;
    setup.options.bootstrap = bootstrap;
    const QString found = setup.problem();
    QVERIFY2(problem.isEmpty() ? found.isEmpty() : found.startsWith(problem), qPrintable(found));
    if (problem.isEmpty()) {
        QVERIFY(setup.makeEngine(m_module, &m_runner) != nullptr);
        return;
    }
    // No engine is made for a set-up that has a problem, and the refusal says which.
    try {
        setup.makeEngine(m_module, &m_runner);
        QFAIL("an engine was made");
    } catch (const Error& e) {
        QCOMPARE(e.message(), found);
    }
}

void TestFitSetup::describe_data()
{
    QTest::addColumn<FitSetup::Road>("road");
    QTest::addColumn<engine::IntervalMethod>("intervals");
    QTest::addColumn<int>("mcmc");
    QTest::addColumn<QString>("line");
    QTest::newRow("native, profile")
        << FitSetup::Road::Native << engine::IntervalMethod::Profile << 0
        << "native engine; starts 16, intervals profile, posterior none, threads 2";
    QTest::newRow("native, bootstrap and a posterior")
        << FitSetup::Road::Native << engine::IntervalMethod::Bootstrap << 300
        << "native engine; starts 16, intervals bootstrap (200 refits), posterior 4 chains of "
           "300 draws, threads 2";
    QTest::newRow("R") << FitSetup::Road::R << engine::IntervalMethod::Profile << 0
                       << "R in /usr/lib/R";
}

void TestFitSetup::describe()
{
    QFETCH(FitSetup::Road, road);
    QFETCH(engine::IntervalMethod, intervals);
    QFETCH(int, mcmc);
    QFETCH(QString, line);
    FitSetup setup;
    setup.road = road;
    setup.rHome = QStringLiteral("/usr/lib/R");
    setup.jobs = 2;
    setup.options.intervals = intervals;
    setup.options.mcmcSamples = mcmc;
    QCOMPARE(setup.describe(), line);
}

QTEST_GUILESS_MAIN(TestFitSetup)
#include "test_fitsetup.moc"
