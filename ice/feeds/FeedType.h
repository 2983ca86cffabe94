// Which of the two multicast feeds of a feed client a feed is (internal).
//
// The values double as bits of the feed client's start and stop flags.
//
// Thread safety: plain values.
#pragma once

#include <cstdint>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

struct FeedType
{
    enum Enum : std::int32_t
    {
        Snapshot = 1,
        Live = 2
    };

    // "Live" for Live, "Snapshot" for anything else.
    static const char* toString(Enum type) noexcept { return type == Live ? "Live" : "Snapshot"; }
};

}
}
}
}
