// What the kernel counts for a live run: the CPU time of each thread of this
// process and the drops of each UDP socket of this namespace.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Quarn::Bench::Live
{

// Threads of this process, by kernel id.
std::set<int> listThreads();

// Nanoseconds the thread has run (its schedstat); -1 once it is gone.
std::int64_t threadCpuNs(int id);

// "<full name> (<role>)" for a known thread, else the kernel's name.
std::string threadName(int id);

std::map<int, std::int64_t> cpuOf(const std::vector<int>& ids);

// CPU the threads used between two readings; a thread gone by the second
// counts for nothing.
std::int64_t cpuBetween(const std::map<int, std::int64_t>& before, const std::map<int, std::int64_t>& after);

struct UdpSocket
{
    int port = 0;
    unsigned long inode = 0;
    long long drops = 0;
};

// The UDP sockets of this namespace, from /proc/net/udp.
std::vector<UdpSocket> udpSockets();

// The inode of an open descriptor (as /proc/net/udp names its socket); 0
// when it cannot be read.
unsigned long inodeOf(int descriptor);

}
