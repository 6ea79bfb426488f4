// The processors the process may use: sched_getaffinity on Linux, the machine's count elsewhere,
// capped by a SLURM task's allocation.
#include "core/cpucount.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace tarno {

namespace {

int processorsOfThisProcess()
{
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return std::max(1, CPU_COUNT(&set));
#endif
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

} // namespace

int usableCpuCount()
{
    const int processors = processorsOfThisProcess();
    // A value that is not a positive whole number is not SLURM's and is ignored.
    bool ok = false;
    const int allocated = qEnvironmentVariable("SLURM_CPUS_PER_TASK").trimmed().toInt(&ok);
    return ok && allocated > 0 ? std::min(processors, allocated) : processors;
}

} // namespace tarno
