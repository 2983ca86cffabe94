/*
 * Converts feed types, roles and connections to text, parses types and roles back, and picks the
 * interface list that belongs to a role. Both directions for types walk one table, so the name
 * written and the name compared cannot drift apart. An unknown type or role ends in an exception
 * rather than a default.
 */
#include "cme/network/NetFeed.h"

#include "cme/protocol/OutOfEnumRange.h"
#include "foundation/Exception.h"
#include "foundation/StringUtils.h"

#include <stdexcept>

namespace Quarn::CME::Telq
{

namespace
{

// Feed types that may be named in text, and their names.
struct NamedType
{
    NetFeedType::Enum type;
    const char* name;
};

// A new feed type needs a row here; without one, toStr throws for it and strToNetFeedType refuses
// its name.
constexpr NamedType s_types[] = {
    {NetFeedType::Historical, "Historical"},   {NetFeedType::Incremental, "Incremental"},
    {NetFeedType::Instrument, "Instrument"},   {NetFeedType::InstrumentCache, "InstrumentCache"},
    {NetFeedType::Snapshot, "Snapshot"},       {NetFeedType::MboSnapshot, "MboSnapshot"},
};

[[noreturn]] void throwUnknownRole(NetFeedRole::Enum role)
{
    std::string text = "Cannot expose network interfaces because feed role [";
    // The role's value is a character code, so 67 is shown as "C", not as a number.
    text += static_cast<char>(role);
    text += "] is unknown. This is an internal error to be resolved by a development team. ";
    throw std::runtime_error(text);
}

}

std::vector<std::string>& NifsByFeedRole::operator[](NetFeedRole::Enum role)
{
    if (role == NetFeedRole::A)
        return a;
    if (role == NetFeedRole::B)
        return b;
    throwUnknownRole(role);
}

const std::vector<std::string>& NifsByFeedRole::operator[](NetFeedRole::Enum role) const
{
    // The non-const overload only selects a member and writes nothing; the reference becomes const
    // again on return.
    return const_cast<NifsByFeedRole&>(*this)[role];
}

void NifsByFeedRole::deserialize(std::vector<std::string>& list, const std::string& text)
{
    // `text` must not be an element of `list`, since clearing destroys it before the split reads
    // it.
    list.clear();
    Util::split(text, "; ,", &list);
}

std::string getPlatformErrorDetails()
{
    // The error object reads errno first, before anything can change it.
    const Platform::Error error {std::string()};
    std::string text;
    error.explain(text);
    return text;
}

void toStr(std::string& out, NetFeedType::Enum type)
{
    for (const NamedType& named : s_types)
    {
        if (named.type == type)
        {
            out += named.name;
            return;
        }
    }
    // Reached only when no row matched, so `out` is still unchanged.
    throwOutOfEnumRange("NetFeedType", static_cast<unsigned int>(type));
}

NetFeedType::Enum strToNetFeedType(const std::string& text)
{
    for (const NamedType& named : s_types)
    {
        if (named.type != NetFeedType::InstrumentCache && text == named.name)
            return named.type;
    }
    throwOutOfEnumRange("NetFeedType", text);
}

NetFeedRole::Enum strToNetFeedRole(const std::string& text)
{
    if (text == "A")
        return NetFeedRole::A;
    if (text == "B")
        return NetFeedRole::B;
    throwOutOfEnumRange("NetFeedRole", text);
}

void toStr(std::string& out, const NetFeedConnection& connection)
{
    out += "[ip=";
    out += connection.ip;
    out += ",port=";
    out += std::to_string(connection.port);
    if (!connection.interfaces.empty())
    {
        out += ",interfaces=";
        for (std::size_t i = 0; i < connection.interfaces.size(); ++i)
        {
            // Interfaces eth1 and eth2 give ",interfaces=eth1,eth2"; the comma also separates
            // fields, so the names run up to the closing bracket.
            if (i != 0)
                out += ',';
            out += connection.interfaces[i];
        }
    }
    out += ']';
}

}
