/*
 * Reads thread CPU times and UDP socket drop counts out of /proc, keeping no state between calls.
 * For CPU, take one cpuOf reading before the measured stretch and one after it, then pass both to
 * cpuBetween in that order; the ids in the first reading decide which threads count. For drops,
 * udpSockets lists the sockets and inodeOf gives the inode that picks out a descriptor's own
 * entry.
 */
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

// The libraries' threads by the names the system shows for them, with what
// each does. The CME feed engine's workers carry their number after the
// name ("FeedEngine0", "FeedEngine1", ...) and count as one thread here.
struct KnownThread
{
    const char* name;
    bool numbered;
    const char* role;
};
// The kernel keeps at most 15 characters of a thread's name, so a longer entry here would never
// match.
const KnownThread s_knownThreads[] = {
    {"FeedEngine", true, "CME feed engine worker"},
    {"Tarnwell", false, "ICE feed handler: receives and processes"},
    {"McastReceiver", false, "ICE multicast receiver"},
    {"Reconnector", false, "ICE TCP reconnects"},
    {"AsyncLogOutput", false, "log writer"},
    {"HandlerControl", false, "ICE handler control: start, stop, restart, state calls"},
};

// Whether `name` (as the system shows it) is the known thread's.
bool isKnown(const KnownThread& known, const std::string& name)
{
    const std::size_t length = std::strlen(known.name);
    if (name.compare(0, length, known.name) != 0)
        return false;
    if (!known.numbered)
        return name.size() == length;
    // At least one digit must follow: "FeedEngine12" matches, "FeedEngine" and "FeedEngine1x" do
    // not.
    return name.size() > length
        && name.find_first_not_of("0123456789", length) == std::string::npos;
}

} // namespace

std::set<int> listThreads()
{
    std::set<int> ids;
    DIR* directory = ::opendir("/proc/self/task");
    if (directory == nullptr)
        return ids;
    // The digit test leaves out the "." and ".." entries.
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
    // The number is lost on a match, so "FeedEngine0" and "FeedEngine1" give the same text.
    for (const KnownThread& known : s_knownThreads)
        if (isKnown(known, name))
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
        // A reading of -1 on either side adds nothing: 500 then 800 adds 300, 500 then -1 adds 0.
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
    // The first line holds the column titles.
    std::getline(in, line);
    while (std::getline(in, line))
    {
        std::istringstream fields(line);
        std::vector<std::string> tokens;
        std::string token;
        while (fields >> token)
            tokens.push_back(token);
        // The drops are the thirteenth column, index 12.
        if (tokens.size() < 13)
            continue;
        const std::size_t colon = tokens[1].find(':');
        if (colon == std::string::npos)
            continue;
        UdpSocket socket;
        // The port is hexadecimal, unlike the inode and drops: "0100007F:97F4" gives 38900.
        socket.port = static_cast<int>(std::strtol(tokens[1].c_str() + colon + 1, nullptr, 16));
        socket.inode = std::strtoul(tokens[9].c_str(), nullptr, 10);
        socket.drops = std::atoll(tokens[12].c_str());
        sockets.push_back(socket);
    }
    return sockets;
}

// Sockets sharing a port can still be told apart by inode.
unsigned long inodeOf(int descriptor)
{
    struct stat status {};
    return ::fstat(descriptor, &status) == 0 ? static_cast<unsigned long>(status.st_ino) : 0;
}

}
