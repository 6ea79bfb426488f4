// How many processors this process may run on, for a "0 means one thread per processor" option.
#pragma once

namespace tarno {

/// The processors this process may run on: its CPU affinity mask where the system has one
/// (taskset, cgroup cpusets, a batch system's allocation), else the machine's processor count;
/// at least 1. QThread::idealThreadCount and std::thread::hardware_concurrency count the
/// machine's processors and so overcommit a job that was given fewer.
int usableCpuCount();

} // namespace tarno
