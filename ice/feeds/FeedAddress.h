// The multicast addresses of the feeds: one live and one snapshot feed per
// multicast group and book depth, as the connectivity file gives them
// (internal).
//
// Thread safety: plain values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

// One multicast feed: group address, port and the names of the network
// interfaces on which to join it.
struct FeedAddress
{
    std::string ip;
    std::int32_t port = 0;
    std::vector<std::string> interfaces;
};

// The live and the snapshot feed of one multicast group and book depth.
struct FeedAddressPair
{
    // Both feeds have an address and a non-zero port: the group offers the
    // depth.
    bool isValid() const noexcept
    {
        return !live.ip.empty() && !snapshot.ip.empty() && live.port != 0 && snapshot.port != 0;
    }

    FeedAddress live;
    FeedAddress snapshot;
    // The name of the element of the connectivity file that gave the pair
    // ("fullOrderDepth", "priceLevel", ...); empty when the file gives none.
    std::string element;
};

// A named multicast group with its feed pairs per book depth; a pair the
// connectivity file does not give stays empty.
struct MulticastGroup
{
    std::string name;
    FeedAddressPair fullOrderDepth;
    FeedAddressPair top5pl;
    FeedAddressPair top10pl;
    FeedAddressPair topOfBook;
    FeedAddressPair impliedFullOrderDepth;
    FeedAddressPair impliedTop5pl;
};

}
}
}
}
