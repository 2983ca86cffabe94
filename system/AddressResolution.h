// Address resolution for the socket clients, with failures that say what
// failed.
//
// A network interface setting is an interface name ("eth1") or an address:
// names are looked up among the host's interfaces, never handed to the
// resolver, which would take "eth7" for a host and ask the name service.
//
// ACE_INET_Addr and ACE's multicast join resolve names with getaddrinfo and
// leave the resolver's own code (EAI_*, a negative number) in errno when it
// refuses a name. Those codes are no errno values: strerror knows none of
// them. The clients turn such a failure into a text that names the name and
// the resolver's reason, and into one errno, unresolvedErrorNumber.
// Reentrant.
#pragma once

#include "system/SystemException.h"

#include <ace/INET_Addr.h>

#include <cerrno>
#include <string>

namespace Quarn
{
namespace Networking
{
namespace detail
{

// The errno of every name the resolver refused: for a caller, a name that
// leads nowhere is a host it cannot reach.
constexpr int unresolvedErrorNumber = EHOSTUNREACH;

// The exception of a failed call that resolved name (a "host", "group" or
// "network interface", as what says); error is errno as the call left it.
// A resolver's refusal reads "<failure> : Cannot resolve <what> '<name>':
// <resolver's reason>" with errno unresolvedErrorNumber; any other failure
// reads failure with error (EINVAL when the call left none).
System::SystemException addressFailure(const std::string& failure, const char* what, const std::string& name, int error);

// Whether text is an address in numeric form (dotted IPv4 or IPv6).
bool isNumericAddress(const std::string& text);

// Whether the host has a network interface of that name.
bool interfaceExists(const std::string& name);

// The address to bind or join on for a network interface setting, never
// found through host-name resolution: an address in numeric form is
// returned as given; a name is looked up among the host's interfaces and
// gives its first address of family (AF_INET or AF_INET6) in numeric form.
// Throws SystemException "<failure> : Network interface '<name>' does not
// exist" (ENODEV) for a name no interface has, and "<failure> : Network
// interface '<name>' has no IPv4 address" (or IPv6; EADDRNOTAVAIL) for one
// without an address of the family.
std::string interfaceAddress(const std::string& nameOrAddress, int family, const std::string& failure);

// Sets address to name (a host name or a dotted address) and port, in the
// given family (AF_UNSPEC: any). Throws addressFailure(failure, what, name,
// errno) when the name does not resolve.
void resolveAddress(ACE_INET_Addr& address, int port, const std::string& name, int family, const char* what,
    const std::string& failure);

}
}
}
