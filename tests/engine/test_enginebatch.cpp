// The batch runner: the same results whatever the number of threads, the callback once per
// problem on the calling thread, and a bad problem that does not stop the others.
#include "engine/cpucount.h"
#include "engine/fitpool.h"
#include "enginetestutil.h"

#include <QtTest>
#include <set>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

using namespace tarno;
using namespace tarno::engine;

namespace {

// Seven models at three treatments, with noise, and one refused problem among them.
std::vector<FitProblem> problems()
{
    const std::map<std::string, std::vector<double>> truth = {
        {"ICBM", {0.05, 0.02}},    {"YASSO", {0.6}}, {"CCB", {0.15, 0.08}},
        {"CTOOL", {0.2, 3}},       {"ROTHC", {0.5}}, {"CENTURY", {2, 0.5}},
        {"CNP", {0.15, 0.08, 0.1}}};
    std::vector<FitProblem> list;
    unsigned seed = 1;
    // Temperature is the outer loop, so the index is 7 × treatment + model: 0 to 6 are the seven
    // models at 12 °C, 7 to 13 at 20 °C, 14 to 20 at 30 °C.
    for (double temp : {12.0, 20.0, 30.0})
        for (const std::string& m : test::modelCodes()) {
            // Clay follows the temperature (22, 30, 40), and the soil carbon is 4 except at 30 °C,
            // where it is 0.
            FitProblem p = test::referenceProblem(m, temp, 10 + temp, 30, temp > 25 ? 0 : 4);
            // Each problem draws its noise from its own seed, 1 to 21, so every call of problems()
            // returns the same list.
            test::setSyntheticSeries(p, truth.at(m), 0.5, seed++);
            list.push_back(p);
        }
    // Index 5 is CENTURY at 12 °C. The code is spoilt only now because the series above had to be
    // simulated with a known model.
    list[5].model = "XYZ";
    return list;
}

} // namespace

class TestEngineBatch : public QObject
{
    Q_OBJECT
private slots:
    void resultsDoNotDependOnJobs_data();
    void resultsDoNotDependOnJobs();
    void callbackRunsOnTheCallingThread();
    void jobsStandForThreads();
};

void TestEngineBatch::resultsDoNotDependOnJobs_data()
{
    QTest::addColumn<int>("jobs");
    QTest::newRow("one per core") << 0;
    QTest::newRow("two") << 2;
    QTest::newRow("five") << 5;
}

void TestEngineBatch::resultsDoNotDependOnJobs()
{
    QFETCH(int, jobs);
    const std::vector<FitProblem> list = problems();
    // One job gives the reference that the other thread counts are held to.
    const std::vector<FitResult> serial = fitBatch(list, {}, 1);
    const std::vector<FitResult> parallel = fitBatch(list, {}, jobs);
    QCOMPARE(parallel.size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        QCOMPARE(int(parallel[i].status), int(serial[i].status));
        QCOMPARE(parallel[i].summary.iterations, serial[i].summary.iterations);
        // A failed QCOMPARE leaves the test function, so the loop below cannot index past the
        // shorter list.
        QCOMPARE(parallel[i].parameters.size(), serial[i].parameters.size());
        for (std::size_t k = 0; k < serial[i].parameters.size(); ++k)
            QVERIFY(test::fuzzyCompare(parallel[i].parameters[k].value,
                                       serial[i].parameters[k].value, 1e-15));
        QVERIFY(
            test::fuzzyCompare(parallel[i].summary.finalCost, serial[i].summary.finalCost, 1e-15));
        QCOMPARE(parallel[i].phum.has_value(), serial[i].phum.has_value());
        // Both sides agree on having a value by now, so checking one is enough before
        // dereferencing both.
        if (serial[i].phum)
            QVERIFY(test::fuzzyCompare(*parallel[i].phum, *serial[i].phum, 1e-15));
    }
    // The refused problem keeps its place in the results, and its neighbours, ROTHC at 4 and CNP
    // at 6, are still fitted.
    QCOMPARE(int(serial[5].status), int(FitStatus::InvalidProblem));
    QVERIFY(serial[4].ok() && serial[6].ok());
}

void TestEngineBatch::callbackRunsOnTheCallingThread()
{
    const std::vector<FitProblem> list = problems();
    const std::thread::id caller = std::this_thread::get_id();
    // A multiset keeps repeats, so a second call for the same index would show in the counts.
    std::multiset<std::size_t> seen;
    // Recorded here and checked after the batch, since a failing QVERIFY inside the callback would
    // return from the callback alone.
    bool elsewhere = false;
    // A residual sum of squares is never negative, so -1 marks an index the callback did not
    // reach.
    std::vector<double> costs(list.size(), -1);
    const std::vector<FitResult> results =
        fitBatch(list, {}, 3, [&](std::size_t index, const FitResult& r) {
            elsewhere |= std::this_thread::get_id() != caller;
            seen.insert(index);
            costs[index] = r.summary.finalCost;
        });
    QVERIFY(!elsewhere);
    QCOMPARE(seen.size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        QCOMPARE(seen.count(i), std::size_t(1));
        QVERIFY(test::fuzzyCompare(costs[i], results[i].summary.finalCost, 1e-15));
    }
}

void TestEngineBatch::jobsStandForThreads()
{
    QCOMPARE(effectiveJobs(3), 3);
    QCOMPARE(effectiveJobs(0), usableCpuCount());
    QVERIFY(fitBatch({}, {}, 4).empty());
    // One per processor this process may use: a SLURM task's allocation caps it, as it caps the
    // window's and the command line's count.
    qputenv("SLURM_CPUS_PER_TASK", "1");
    // The count is kept and the variable removed before the comparison, because a failing QCOMPARE
    // returns at once and would leave the variable set for later code.
    const int underSlurm = effectiveJobs(0);
    qunsetenv("SLURM_CPUS_PER_TASK");
    QCOMPARE(underSlurm, 1);
#ifdef __linux__
    // ... and so does the affinity mask.
    cpu_set_t before;
    QCOMPARE(sched_getaffinity(0, sizeof(before), &before), 0);
    int first = 0;
    // CPU 0 may be outside the mask: with CPUs 4 and 5 allowed, this stops at 4, which the process
    // may be pinned to.
    while (!CPU_ISSET(first, &before))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    QCOMPARE(sched_setaffinity(0, sizeof(one), &one), 0);
    const int pinned = effectiveJobs(0);
    // The old mask is restored before the comparison, so a failure does not leave the thread
    // pinned to one CPU.
    sched_setaffinity(0, sizeof(before), &before);
    QCOMPARE(pinned, 1);
#endif
}

QTEST_GUILESS_MAIN(TestEngineBatch)
#include "test_enginebatch.moc"
