#include "bench/live/KernelCounters.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace Quarn::Bench::Live
{

namespace
{

// The libraries' threads by the names they give themselves (the kernel
// keeps the first 15 characters only), with what each does.
struct KnownThread
{
    const char* name;
    const char* role;
};
const KnownThread s_knownThreads[] = {
    {"FeedEngineWorkingThread", "CME feed engine worker"},
    {"Tarnwell", "ICE feed handler: receives and processes"},
    {"ThreadedMulticastReceiver thread", "ICE multicast receiver"},
    {"Reconnector thread", "ICE TCP reconnects"},
    {"AsyncLogOutput", "log writer"},
    {"HandlerControl", "ICE handler control: start, stop, restart, state calls"},
};

} // namespace

std::set<int> listThreads()
{
    std::set<int> ids;
    DIR* directory = ::opendir("/proc/self/task");
    if (directory == nullptr)
        return ids;
    while (dirent* entry = ::readdir(directory))
        if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9')
            ids.insert(std::atoi(entry->d_name));
    ::closedir(directory);
    return ids;
}

std::int64_t threadCpuNs(int id)
{
    std::ifstream in("/proc/self/task/" + std::to_string(id) + "/schedstat");
    long long ns = -1;
    if (!(in >> ns))
        return -1;
    return ns;
}

std::string threadName(int id)
{
    std::ifstream in("/proc/self/task/" + std::to_string(id) + "/comm");
    std::string name;
    std::getline(in, name);
    for (const KnownThread& known : s_knownThreads)
        if (!name.empty() && std::strncmp(known.name, name.c_str(), name.size()) == 0)
            return std::string(known.name) + " (" + known.role + ")";
    return name;
}

std::map<int, std::int64_t> cpuOf(const std::vector<int>& ids)
{
    std::map<int, std::int64_t> cpu;
    for (int id : ids)
        cpu[id] = threadCpuNs(id);
    return cpu;
}

std::int64_t cpuBetween(const std::map<int, std::int64_t>& before, const std::map<int, std::int64_t>& after)
{
    std::int64_t total = 0;
    for (const auto& [id, ns] : before)
    {
        const auto found = after.find(id);
        if (ns >= 0 && found != after.end() && found->second >= ns)
            total += found->second - ns;
    }
    return total;
}

std::vector<UdpSocket> udpSockets()
{
    std::vector<UdpSocket> sockets;
    std::ifstream in("/proc/net/udp");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line))
    {
        std::istringstream fields(line);
        std::vector<std::string> tokens;
        std::string token;
        while (fields >> token)
            tokens.push_back(token);
        if (tokens.size() < 13)
            continue;
        const std::size_t colon = tokens[1].find(':');
        if (colon == std::string::npos)
            continue;
        UdpSocket socket;
        socket.port = static_cast<int>(std::strtol(tokens[1].c_str() + colon + 1, nullptr, 16));
        socket.inode = std::strtoul(tokens[9].c_str(), nullptr, 10);
        socket.drops = std::atoll(tokens[12].c_str());
        sockets.push_back(socket);
    }
    return sockets;
}

unsigned long inodeOf(int descriptor)
{
    struct stat status {};
    return ::fstat(descriptor, &status) == 0 ? static_cast<unsigned long>(status.st_ino) : 0;
}

}
