// The numbers by which the ICE library names its feed clients and the
// exchange's markets in listener callbacks.
//
// Thread safety: plain values.
#pragma once

#include <cstdint>
#include <vector>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

// The number of a feed client: one pair of live and snapshot multicast feeds
// of one multicast group and book depth. Counted from 0 in the order the
// handler creates its feed clients, anew at each start.
using FeedId = std::int32_t;

// The exchange's market identifier.
using MarketId = std::int32_t;

using MarketIds = std::vector<MarketId>;

}
}
}
}
