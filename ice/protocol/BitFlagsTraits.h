// Names of a set of bit flags (internal).
//
// Thread safety: reentrant; the tables are the caller's.
#pragma once

#include <cstdint>
#include <string>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

// One row of a flag name table.
struct Tag2Value
{
    std::uint64_t value;
    const char* name;
};

struct BitFlagsTraits
{
    // The names of the `count` rows from `rows` whose flag shares a bit with
    // `value`, in row order, joined by " | ". Rows with flag 0 never match;
    // bits no row names are ignored; no named bit gives an empty text.
    static std::string processValue(const Tag2Value* rows, std::uint64_t count, std::uint64_t value);
};

}
}
}
}
