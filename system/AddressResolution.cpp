/*
 * Turns host names and network interface settings into addresses and reports failures as
 * SystemException. An interface setting is first tried as a numeric address, then checked against
 * the host's interface names, and only then searched for in the address list. Host names go
 * through ACE instead, and the sign of the errno it leaves decides how the failure is worded.
 */
#include "system/AddressResolution.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

namespace Quarn
{
namespace Networking
{
namespace detail
{

System::SystemException addressFailure(const std::string& failure, const char* what, const std::string& name, int error)
{
    // Zero or a positive value is an ordinary errno, with 0 replaced by EINVAL so that the
    // exception carries an error. Negative values are resolver codes, which need gai_strerror.
    if (error >= 0)
        return System::SystemException(failure, error != 0 ? error : EINVAL);
    std::string text = failure;
    text += " : Cannot resolve ";
    text += what;
    text += " '";
    text += name;
    text += "': ";
    text += ::gai_strerror(error);
    return System::SystemException(text, unresolvedErrorNumber);
}

bool isNumericAddress(const std::string& text)
{
    // An in6_addr has room for 16 bytes, so it can also take the 4 bytes of an IPv4 address; the
    // parsed value is discarded.
    in6_addr address {};
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1 || ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

bool interfaceExists(const std::string& name)
{
    // The kernel's names are shorter than IFNAMSIZ; a longer text names none
    // (and must not be cut down to one that exists).
    return !name.empty() && name.size() < IFNAMSIZ && ::if_nametoindex(name.c_str()) != 0;
}

std::string interfaceAddress(const std::string& nameOrAddress, int family, const std::string& failure)
{
    if (isNumericAddress(nameOrAddress))
        return nameOrAddress;
    const std::string lead = failure + " : Network interface '" + nameOrAddress + "' ";
    if (!interfaceExists(nameOrAddress))
        throw System::SystemException(lead + "does not exist", ENODEV);
    ifaddrs* first = nullptr;
    if (::getifaddrs(&first) != 0)
        throw System::SystemException(lead + "cannot be looked up", errno);
    std::string found;
    // The list holds a separate entry for each address, so a name can occur several times; the
    // loop stops at the first one converted.
    for (const ifaddrs* entry = first; entry != nullptr && found.empty(); entry = entry->ifa_next)
    {
        // An interface without an address can have a null ifa_addr, so that test must precede the
        // read of sa_family.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != family || entry->ifa_name == nullptr
            || nameOrAddress != entry->ifa_name)
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        const void* address = family == AF_INET6
            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr)
            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr);
        if (::inet_ntop(family, address, text, sizeof text) != nullptr)
            found = text;
    }
    ::freeifaddrs(first);
    if (found.empty())
        throw System::SystemException(lead + (family == AF_INET6 ? "has no IPv6 address" : "has no IPv4 address"),
            EADDRNOTAVAIL);
    return found;
}

void resolveAddress(ACE_INET_Addr& address, int port, const std::string& name, int family, const char* what,
    const std::string& failure)
{
    // Cleared first, so that an errno left by an earlier call isn't reported as the reason for
    // this failure.
    errno = 0;
    if (address.set(static_cast<u_short>(port), name.c_str(), 1, family) == -1)
        throw addressFailure(failure, what, name, errno);
}

}
}
}
