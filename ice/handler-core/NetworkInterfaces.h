// The network-interface functions of the handler framework: the IPv4 address
// of an interface named by the user, the list of the host's interfaces, and
// small checks and splits of interface settings.
//
// Stateless; safe from any thread.
#pragma once

#include <string>
#include <vector>

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

// The address to bind to for an interface setting: an empty text or a dotted
// IPv4 address is returned as given; otherwise the IPv4 address of the first
// interface of that name, as dotted text. Throws
// Quarn::BadArgumentException "networkInterface" for null,
// Quarn::DomainException "Can't find address of network interface '<name>'."
// when no interface of that name has an IPv4 address, and
// Quarn::System::SystemException "getifaddrs failed" when the system cannot
// list its interfaces.
std::string getInterfaceAddress(const char* nameOrAddress);

// "<name> (<address>), " for every interface with an IPv4 address, without
// the last ", ". Throws as getInterfaceAddress when the list fails.
std::string getAvailableNetworkInterfaces();

// Whether the text is a dotted IPv4 address; false for null.
bool isValidIpAddress(const char* text);

// Empties out, then adds the pieces of primary (of secondary when primary is
// empty) between semicolons, blanks and commas, empty pieces skipped.
void parseNetworkInterfaces(const std::string& primary, const std::string& secondary, std::vector<std::string>* out);

}
}
}
