// A fake exchange for end-to-end channel tests: it publishes a script of
// incremental packets on the A and B feeds of a channel over loopback
// multicast (interface 127.0.0.1, TTL 0), with scripted loss on either feed,
// every packet otherwise sent on both (so the channel sees duplicates), and
// pairs of packets swapped on feed B.
//
//   FakeExchange exchange({"239.255.38.1", 38101}, {"239.255.38.2", 38102});
//   exchange.publish(packets, {.lostOnA = {5, 9}, .swappedOnB = {{3, 4}}});
//
// A FakeExchange::Loop plays the packets of a recovery feed (instrument
// definitions, MBP or MBO snapshots) over and over on its A and B groups,
// from a thread of its own, until it is destroyed:
//
//   FakeExchange::Loop instruments({"239.255.38.3", 38103}, {"239.255.38.4", 38104}, definitionPackets);
#pragma once

#include "tests/support/LoopbackSockets.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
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

    class Loop;

    FakeExchange(Group feedA, Group feedB);

    // Sends each packet (its first four bytes are its sequence number) on A
    // then on B, as the faults say.
    void publish(const std::vector<std::vector<char>>& packets, const Faults& faults);

private:
    Group feedA_;
    Group feedB_;
    Quarn::Testing::MulticastSender sender_;
};

class FakeExchange::Loop
{
public:
    // Starts playing `packets` (each on A, then on B), round after round,
    // with a pause of `pauseMs` between rounds; an empty list sends nothing.
    Loop(Group feedA, Group feedB, std::vector<std::vector<char>> packets, int pauseMs = 2);
    // Stops the loop after the packet in flight.
    ~Loop();

    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    // Rounds played completely so far.
    std::size_t rounds();

private:
    void run();

    Group feedA_;
    Group feedB_;
    std::vector<std::vector<char>> packets_;
    int pauseMs_;
    Quarn::Testing::MulticastSender sender_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::size_t rounds_ = 0;
    std::thread thread_;
};

}
