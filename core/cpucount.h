// How many processors this process may run on, for a "0 means one thread per processor" option.
#pragma once

namespace tarno {

/// The processors this process may run on: its CPU affinity mask where the system has one
/// (taskset, cgroup cpusets, a batch system's binding), else the machine's processor count;
/// under SLURM, at most the task's allocation SLURM_CPUS_PER_TASK, which holds even where SLURM
/// binds no processors (TaskPlugin=task/none) and the mask is the whole node; at least 1.
/// QThread::idealThreadCount and std::thread::hardware_concurrency count the machine's
/// processors and so overcommit a job that was given fewer. The one rule for the window, the
/// command line and the engine's pool: engine::usableCpuCount().
int usableCpuCount();

} // namespace tarno
