/*
 * Shares out the CPUs this process may use among the benchmark's threads and describes the result
 * in the plan's text. A plan that pins nothing keeps -1 for the sender and the plain receivers,
 * and pinCurrentThread takes a negative number as leave the thread alone.
 */
#include "bench/live/CpuPlan.h"

#include <pthread.h>
#include <sched.h>

namespace Quarn::Bench::Live
{

void pinCurrentThread(int cpu)
{
    if (cpu < 0)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set);
}

namespace
{

std::string cpuText(int cpu)
{
    return cpu < 0 ? "-" : std::to_string(cpu);
}

} // namespace

CpuPlan planCpus(std::size_t libraryThreads, std::size_t blockingThreads, bool pin)
{
    CpuPlan plan;
    // One entry per blocking thread even when nothing is pinned, while the library's list then
    // stays empty.
    plan.blocking.assign(blockingThreads, -1);
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                cpus.push_back(cpu);
    // Two for the sender and the batched receiver, one left free: with one library and one
    // blocking thread, 5.
    const std::size_t needed = 2 + libraryThreads + blockingThreads + 1;
    if (!pin)
    {
        plan.text = "not pinned (--no-pin)";
        return plan;
    }
    if (cpus.size() < needed)
    {
        plan.text = "not pinned: " + std::to_string(cpus.size()) + " CPUs usable, " + std::to_string(needed)
            + " wanted (sender, library " + std::to_string(libraryThreads) + ", batched, " + std::to_string(blockingThreads)
            + " blocking, one for the rest); the threads share the CPUs";
        return plan;
    }
    // Skips the lowest usable CPU. With CPUs 0 to 4 and one thread of each kind: sender 1, library
    // 2, batched 3, blocking 4.
    std::size_t next = 1;
    plan.sender = cpus[next++];
    for (std::size_t i = 0; i < libraryThreads; ++i)
        plan.library.push_back(cpus[next++]);
    plan.batched = cpus[next++];
    for (int& cpu : plan.blocking)
        cpu = cpus[next++];
    plan.text = "sender " + cpuText(plan.sender) + ", library";
    for (std::size_t i = 0; i < plan.library.size(); ++i)
        plan.text += (i == 0 ? " " : ",") + cpuText(plan.library[i]);
    plan.text += ", batched " + cpuText(plan.batched) + ", blocking";
    for (std::size_t i = 0; i < plan.blocking.size(); ++i)
        plan.text += (i == 0 ? " " : ",") + cpuText(plan.blocking[i]);
    if (plan.blocking.empty())
        plan.text += " -";
    plan.text += " (" + std::to_string(cpus.size()) + " CPUs usable)";
    return plan;
}

}
