// The one processor count of "--jobs 0", the fitting window and the engine's pool: the affinity
// mask, capped by a SLURM task's allocation.
#include "core/cpucount.h"
#include "engine/cpucount.h"

#include <QtTest>

#ifdef __linux__
#include <sched.h>
#endif

using namespace tarno;

// The processor count is checked against two limits set from outside: the affinity mask and the
// SLURM variable. Both are state of the running process and outlast a test function, so the mask
// is put back within its own test and the variable is removed by cleanup(), which Qt Test calls
// after each data row too.
class TestCpuCount : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { qunsetenv("SLURM_CPUS_PER_TASK"); }
    void followsTheAffinityMask();
    void slurmAllocationCaps_data();
    void slurmAllocationCaps();
};

void TestCpuCount::followsTheAffinityMask()
{
#ifdef __linux__
    cpu_set_t before;
    QCOMPARE(sched_getaffinity(0, sizeof(before), &before), 0);
    int first = 0;
    // Processor 0 may lie outside the mask, so the lowest permitted one is looked up.
    while (!CPU_ISSET(first, &before))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    QCOMPARE(sched_setaffinity(0, sizeof(one), &one), 0);
    const int count = usableCpuCount();
    // Restored before the comparison, since a failing QCOMPARE returns at once and would leave
    // later tests on one processor.
    sched_setaffinity(0, sizeof(before), &before);
    QCOMPARE(count, 1);
    QCOMPARE(usableCpuCount(), CPU_COUNT(&before));
#else
    QSKIP("affinity masks are read on Linux only");
#endif
}

void TestCpuCount::slurmAllocationCaps_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("capsToOne");
    QTest::newRow("one processor allocated") << QByteArray("1") << true;
    QTest::newRow("more than the machine has") << QByteArray("100000") << false;
    QTest::newRow("not a number") << QByteArray("abc") << false;
    QTest::newRow("zero") << QByteArray("0") << false;
    QTest::newRow("empty") << QByteArray("") << false;
    QTest::newRow("blanks around one") << QByteArray(" 1\n") << true;
    QTest::newRow("a number with more after it") << QByteArray("1x") << false;
    QTest::newRow("negative") << QByteArray("-1") << false;
}

void TestCpuCount::slurmAllocationCaps()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, capsToOne);
    // Counted while the variable is unset, as the cap must lower this number and never raise it:
    // 100000 leaves it unchanged.
    const int unset = usableCpuCount();
    qputenv("SLURM_CPUS_PER_TASK", value);
    QCOMPARE(usableCpuCount(), capsToOne ? 1 : unset);
    // The engine's pool counts by the same rule.
    QCOMPARE(engine::usableCpuCount(), usableCpuCount());
}

QTEST_GUILESS_MAIN(TestCpuCount)
#include "test_cpucount.moc"
