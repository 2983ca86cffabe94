// The CPUs a live run binds its threads to: one each for the sender, every
// receiving thread of the library and every plain receiver thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Quarn::Bench::Live
{

// Binds the calling thread to `cpu`; nothing for a negative one.
void pinCurrentThread(int cpu);

struct CpuPlan
{
    int sender = -1;
    std::vector<int> library;
    int batched = -1;
    std::vector<int> blocking;
    std::string text;
};

// One CPU each for the sender, every receiving thread of the library, the
// batched receiver and every thread of the blocking receiver, all but the
// first of the CPUs this process may use (left to the driver and the
// library's other threads); none pinned when there are not that many.
CpuPlan planCpus(std::size_t libraryThreads, std::size_t blockingThreads, bool pin);

}
