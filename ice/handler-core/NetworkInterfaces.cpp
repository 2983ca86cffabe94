/*
 * Resolves interface settings to IPv4 addresses. The two lookup functions each take a fresh
 * snapshot of the host's interfaces and walk it with a callback whose return value says whether to
 * go on; one stops at the first matching name, the other collects every entry it is shown. Text
 * that is already an address is returned before the system list is read.
 */
#include "ice/handler-core/NetworkInterfaces.h"

#include "foundation/Exception.h"
#include "foundation/StringUtils.h"
#include "system/SystemException.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

namespace
{

// The host's interface list, freed with the object.
class InterfaceList
{
public:
    InterfaceList()
    {
        // On failure the constructor throws, so the destructor does not run and nothing is freed.
        if (::getifaddrs(&first_) != 0)
            throw System::SystemException("getifaddrs failed", errno);
    }
    ~InterfaceList() { ::freeifaddrs(first_); }
    InterfaceList(const InterfaceList&) = delete;
    InterfaceList& operator=(const InterfaceList&) = delete;

    // Calls visit(name, dotted address) for every interface with an IPv4
    // address, in the system's order, until it returns false.
    template <typename Visit> void forEachIpv4(Visit visit) const
    {
        for (const ifaddrs* entry = first_; entry != nullptr; entry = entry->ifa_next)
        {
            // An entry can come without an address, so the null test must precede the family test.
            if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || entry->ifa_name == nullptr)
                continue;
            char text[INET_ADDRSTRLEN] = {};
            const sockaddr_in* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr)
                continue;
            if (!visit(entry->ifa_name, text))
                return;
        }
    }

private:
    ifaddrs* first_ = nullptr;
};

}

std::string getInterfaceAddress(const char* nameOrAddress)
{
    if (nameOrAddress == nullptr)
        throw BadArgumentException("networkInterface");
    if (*nameOrAddress == '\0' || isValidIpAddress(nameOrAddress))
        return nameOrAddress;
    std::string found;
    bool matched = false;
    // The temporary list lives until this statement ends, but the address text only for the
    // callback, so it is copied into found.
    InterfaceList().forEachIpv4([&](const char* name, const char* address) {
        if (std::strcmp(name, nameOrAddress) != 0)
            return true;
        found = address;
        matched = true;
        return false;
    });
    if (!matched)
        throw DomainException(Util::format("Can't find address of network interface '%s'.", nameOrAddress));
    return found;
}

std::string getAvailableNetworkInterfaces()
{
    std::string result;
    InterfaceList().forEachIpv4([&](const char* name, const char* address) {
        result += Util::format("%s (%s), ", name, address);
        return true;
    });
    // Each entry ends in a two-character separator, so the last one is cut here; with no entries
    // the text stays empty.
    if (result.size() >= 2)
        result.resize(result.size() - 2);
    return result;
}

bool isValidIpAddress(const char* text)
{
    if (text == nullptr)
        return false;
    in_addr address {};
    return ::inet_pton(AF_INET, text, &address) == 1;
}

void parseNetworkInterfaces(const std::string& primary, const std::string& secondary, std::vector<std::string>* out)
{
    out->clear();
    // The secondary setting is only a fallback; the two lists are never merged.
    Util::split(primary.empty() ? secondary : primary, "; ,", out);
}

}
}
}
