// How many processors this process may run on: the one rule behind every "0 means one thread
// per processor" option, in plain C++ so that the engine and the Qt layers share it.
#pragma once

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace tarno::engine {

/// The processors this process may run on: its CPU affinity mask where the system has one
/// (taskset, cgroup cpusets, a batch system's binding), else the machine's processor count;
/// under SLURM, at most the task's allocation SLURM_CPUS_PER_TASK, which holds even where SLURM
/// binds no processors (TaskPlugin=task/none) and the mask is the whole node; at least 1.
/// std::thread::hardware_concurrency counts the machine's processors and so overcommits a job
/// that was given fewer.
inline int usableCpuCount()
{
    int processors = 0;
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        processors = CPU_COUNT(&set);
#endif
    if (processors < 1)
        processors = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    // A value that is not a positive whole number (blanks around it allowed) is not SLURM's and
    // is ignored.
    const char* env = std::getenv("SLURM_CPUS_PER_TASK");
    std::string_view text = env ? env : "";
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    int allocated = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), allocated);
    if (error != std::errc() || end != text.data() + text.size() || allocated < 1)
        return processors;
    return std::min(processors, allocated);
}

} // namespace tarno::engine
