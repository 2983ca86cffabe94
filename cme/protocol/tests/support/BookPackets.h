// Packets of book refreshes shaped like template 46, for benchmarks of the
// packet walk.
#pragma once

#include "cme/protocol/tests/support/SbeEncoder.h"

#include <cstdint>
#include <vector>

namespace Quarn::CME::Telq::Testing
{

// `messages` book refreshes of template 46 (root block of 11 bytes), each
// with `entries` price entries of 27 bytes in a 32-byte block and `orders`
// order entries of 22 bytes in a 24-byte block, every field set.
inline std::vector<char> bookRefreshPacket(int messages, std::uint8_t entries, std::uint8_t orders)
{
    SbeEncoder e(1000, 1700000000000000000ull);
    for (int m = 0; m < messages; ++m)
    {
        e.message(46, 11).set<std::uint64_t>(8, 1700000000000000000ull + m).set<std::uint8_t>(16, 0x84);
        e.group(32, entries);
        for (std::uint8_t i = 0; i < entries; ++i)
        {
            e.entry()
                .set<std::int64_t>(0, 4500250000000 + i * 250000000ll)
                .set<std::int32_t>(8, 10 + i)
                .set<std::int32_t>(12, 7001 + m)
                .set<std::uint32_t>(16, 1000u + i)
                .set<std::int32_t>(20, 3)
                .set<std::uint8_t>(24, static_cast<std::uint8_t>(i + 1))
                .set<std::uint8_t>(25, 1)
                .set<char>(26, '0');
        }
        e.group8(24, orders);
        for (std::uint8_t i = 0; i < orders; ++i)
            e.entry().set<std::uint64_t>(0, 900u + m + i).set<std::uint8_t>(20, 1);
    }
    return e.packet();
}

}
