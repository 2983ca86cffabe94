// A script of book packets for two securities, for the replay tests, the
// replay benchmark and the replay sample's log: packet 1 defines securities
// 7 (ESZ6) and 8 (NQZ6) with direct books of depth 5; each later packet
// holds `messagesPerPacket` book refreshes of one entry each, taking the
// securities in turn: new bid, then ask, levels until five a side, then
// changes of the quantity at a level. The last message of a packet ends the
// event. Header-only, so benchmarks use it without the test support.
#pragma once

#include "cme/books/tests/support/TestMessages.h"

#include <cstdint>
#include <vector>

namespace Quarn::CME::Telq::Testing
{

namespace BookSessionDetails
{

inline constexpr std::int64_t s_tick = 250000000;
inline constexpr int s_depth = 5;

// The levels built so far and the RptSeq of one security.
struct SecurityScript
{
    std::int32_t id;
    int bids = 0;
    int asks = 0;
    std::uint32_t rptSeq = 0;
    std::uint32_t changes = 0;
};

inline BookEntrySpec nextEntry(SecurityScript& security)
{
    const std::int64_t base = 4500 * s_tick + security.id * 100 * s_tick;
    BookEntrySpec entry {'0', 0, 1};
    entry.securityId = security.id;
    entry.rptSeq = ++security.rptSeq;
    entry.orders = 1;
    if (security.bids < s_depth || security.asks < s_depth)
    {
        const bool bid = security.bids <= security.asks;
        int& count = bid ? security.bids : security.asks;
        ++count;
        entry.type = bid ? '0' : '1';
        entry.level = static_cast<std::uint8_t>(count);
        entry.price = bid ? base - count * s_tick : base + count * s_tick;
        entry.size = 10 * count;
        return entry;
    }
    const std::uint32_t n = security.changes++;
    const int level = 1 + static_cast<int>(n % s_depth);
    const bool bid = (n / s_depth) % 2 == 0;
    entry.type = bid ? '0' : '1';
    entry.action = 1;
    entry.level = static_cast<std::uint8_t>(level);
    entry.price = bid ? base - level * s_tick : base + level * s_tick;
    entry.size = static_cast<std::int32_t>(1 + n % 97);
    entry.orders = static_cast<std::int32_t>(1 + n % 7);
    return entry;
}

}

inline std::vector<std::vector<char>> bookSession(std::uint32_t count, int messagesPerPacket)
{
    std::vector<std::vector<char>> packets;
    BookSessionDetails::SecurityScript securities[] = {{7}, {8}};
    SbeEncoder definitions(1, 1700000000000000000ull);
    for (const BookSessionDetails::SecurityScript& security : securities)
    {
        DefinitionSpec spec;
        spec.securityId = security.id;
        spec.symbol = security.id == 7 ? "ESZ6" : "NQZ6";
        spec.securityGroup = security.id == 7 ? "ES" : "NQ";
        spec.asset = spec.securityGroup;
        spec.feedTypes = {{"GBX", BookSessionDetails::s_depth}};
        appendDefinition<InstrumentDefinitionFuture54>(definitions, spec);
    }
    packets.push_back(definitions.packet());
    std::size_t turn = 0;
    for (std::uint32_t seqNumber = 2; seqNumber <= count; ++seqNumber)
    {
        SbeEncoder encoder(seqNumber, 1700000000000000000ull + seqNumber * 1000ull);
        for (int m = 0; m < messagesPerPacket; ++m)
        {
            BookSessionDetails::SecurityScript& security = securities[turn++ % 2];
            appendBookRefresh(encoder, {BookSessionDetails::nextEntry(security)}, m + 1 == messagesPerPacket ? 0x84 : 0x00);
        }
        packets.push_back(encoder.packet());
    }
    return packets;
}

// A stray for the take-back tests: a packet of `seqNumber` with one book
// message for security 7 at the first bid level, quantity 777, RptSeq
// `rptSeq`; `action` 0 adds the level, 1 changes it.
inline std::vector<char> bookStray(std::uint32_t seqNumber, std::uint32_t rptSeq, std::uint8_t action)
{
    SbeEncoder encoder(seqNumber, 1700000000000000000ull + seqNumber * 1000ull);
    BookEntrySpec entry {'0', action, 1};
    entry.price = 4500 * BookSessionDetails::s_tick + 7 * 100 * BookSessionDetails::s_tick - BookSessionDetails::s_tick;
    entry.size = 777;
    entry.orders = 1;
    entry.securityId = 7;
    entry.rptSeq = rptSeq;
    appendBookRefresh(encoder, {entry}, 0x84);
    return encoder.packet();
}

}
