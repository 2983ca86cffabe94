// A fake exchange for end-to-end channel tests: it publishes a script of
// incremental packets on the A and B feeds of a channel over loopback
// multicast (interface 127.0.0.1, TTL 0), with scripted loss on either feed,
// every packet otherwise sent on both (so the channel sees duplicates), and
// pairs of packets swapped on feed B.
//
//   FakeExchange exchange({"239.255.38.1", 38101}, {"239.255.38.2", 38102});
//   exchange.publish(packets, {.lostOnA = {5, 9}, .swappedOnB = {{3, 4}}});
#pragma once

#include "tests/support/LoopbackSockets.h"

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Quarn::CME::Telq::Testing
{

class FakeExchange
{
public:
    struct Group
    {
        std::string ip;
        int port = 0;
    };

    struct Faults
    {
        // Sequence numbers never sent on feed A, or on feed B.
        std::set<std::uint32_t> lostOnA;
        std::set<std::uint32_t> lostOnB;
        // Pairs of sequence numbers sent in swapped order on feed B (the
        // second first); each pair must be adjacent in the script.
        std::set<std::pair<std::uint32_t, std::uint32_t>> swappedOnB;
    };

    FakeExchange(Group feedA, Group feedB);

    // Sends each packet (its first four bytes are its sequence number) on A
    // then on B, as the faults say.
    void publish(const std::vector<std::vector<char>>& packets, const Faults& faults);

private:
    Group feedA_;
    Group feedB_;
    Quarn::Testing::MulticastSender sender_;
};

}
