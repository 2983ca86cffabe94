// Writes the seed corpus of RecoveryFuzz (cme/channel/fuzz/RecoveryFuzz.cpp)
// from the test encoders, with the variable set in the environment of the
// run:
//   QUARN_RECOVERY_FUZZ_CORPUS=cme/channel/fuzz/corpus/RecoveryFuzz
//   quarn_cme_channel_tests --gtest_filter=RecoveryFuzzSeeds.*
// Skipped when the variable is not set. Each seed is a run of records: the
// feed (0 incremental, 1 instrument, 2 MBP snapshot, 3 MBO snapshot), a
// little-endian 16-bit length, the packet.
#include "cme/books/tests/support/TestMessages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace Quarn::CME::Telq::Testing
{
namespace
{

using Bytes = std::vector<char>;

enum Feed : char
{
    Incremental = 0,
    Instrument = 1,
    Mbp = 2,
    Mbo = 3
};

class Seed
{
public:
    Seed& add(Feed feed, const Bytes& packet)
    {
        bytes_ += feed;
        bytes_ += static_cast<char>(packet.size() & 0xFF);
        bytes_ += static_cast<char>(packet.size() >> 8);
        bytes_.append(packet.begin(), packet.end());
        return *this;
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

Bytes definition(std::int32_t securityId, std::uint32_t seqNumber)
{
    SbeEncoder encoder(seqNumber);
    DefinitionSpec spec;
    spec.securityId = securityId;
    spec.symbol = "S" + std::to_string(securityId);
    spec.securityGroup = "G";
    spec.feedTypes = {{"GBX", 5}, {"GBI", 2}};
    spec.totNumReports = 2;
    appendDefinition<InstrumentDefinitionFuture54>(encoder, spec);
    return encoder.packet();
}

void appendPriceSnapshot(SbeEncoder& encoder, std::int32_t securityId, std::uint32_t last)
{
    appendMessage<SnapshotFullRefresh52>(
        encoder, {{369, last}, {911, 2}, {48, securityId}, {83, 3}, {60, 1700000000000000000ll + last}},
        {GroupSpec {{{{269, '0'}, {1023, 1}, {270, 4500000000000}, {271, 5}, {346, 1}}}}});
}

void appendChunk(SbeEncoder& encoder, std::int32_t securityId, std::uint32_t last, std::uint32_t chunk,
                 std::uint32_t chunks)
{
    appendMessage<SnapshotFullRefreshOrderBook53>(
        encoder,
        {{369, last}, {911, 2}, {48, securityId}, {37709, chunks}, {37710, chunk}, {60, 1700000000000000000ll + last}},
        {GroupSpec {{{{37, 100 + chunk}, {37707, chunk}, {270, 4500000000000}, {37706, 3}, {269, '1'}}}}});
}

Bytes priceSnapshot(std::uint32_t seqNumber, std::int32_t securityId, std::uint32_t last)
{
    SbeEncoder encoder(seqNumber);
    appendPriceSnapshot(encoder, securityId, last);
    return encoder.packet();
}

Bytes orderSnapshot(std::uint32_t seqNumber, std::int32_t securityId, std::uint32_t last, std::uint32_t chunk,
                    std::uint32_t chunks, bool withPrice)
{
    SbeEncoder encoder(seqNumber);
    if (withPrice)
        appendPriceSnapshot(encoder, securityId, last);
    appendChunk(encoder, securityId, last, chunk, chunks);
    return encoder.packet();
}

Bytes heartbeat(std::uint32_t seqNumber)
{
    SbeEncoder encoder(seqNumber);
    encoder.message(12, 0);
    return encoder.packet();
}

Bytes bookRefresh(std::uint32_t seqNumber, std::int32_t securityId, std::uint32_t rptSeq)
{
    SbeEncoder encoder(seqNumber, 1700000000000000000ull + seqNumber * 1000);
    appendBookRefresh(encoder, {{'0', 0, 1, 4400000000000, 7, 2, securityId, rptSeq}});
    return encoder.packet();
}

// A trade of two orders of which the packet names one, the event left
// open: the trade waits for the other order.
Bytes pendingTrade(std::uint32_t seqNumber, std::int32_t securityId, std::uint32_t rptSeq)
{
    SbeEncoder encoder(seqNumber, 1700000000000000000ull + seqNumber * 1000);
    appendMessage<IncrementalRefreshTradeSummary48>(
        encoder, {{60, 1700000000000000000ll + seqNumber * 1000}, {5799, 0x01}},
        {GroupSpec {{{{270, 4500000000000}, {271, 4}, {48, securityId}, {83, rptSeq}, {346, 2}, {5797, 1}}}},
         GroupSpec {{{{37, 555}, {32, 2}}}}});
    return encoder.packet();
}

TEST(RecoveryFuzzSeeds, Write)
{
    const char* target = std::getenv("QUARN_RECOVERY_FUZZ_CORPUS");
    if (target == nullptr)
        GTEST_SKIP() << "QUARN_RECOVERY_FUZZ_CORPUS names no folder to write";
    // The join through every recovery, then a trade waiting for its orders:
    // the channel is destroyed with it waiting.
    Seed pending;
    pending.add(Incremental, bookRefresh(5, 7, 1))
        .add(Instrument, definition(7, 2))
        .add(Instrument, definition(7, 1))
        .add(Instrument, definition(8, 2))
        .add(Mbo, orderSnapshot(1, 7, 6, 1, 1, true))
        .add(Mbo, orderSnapshot(2, 8, 6, 1, 1, true))
        .add(Mbp, priceSnapshot(1, 7, 6))
        .add(Mbp, priceSnapshot(2, 8, 6))
        .add(Incremental, bookRefresh(6, 7, 4))
        .add(Incremental, pendingTrade(7, 7, 5));
    // Then a gap that begins a market recovery, and a chunk stored when the
    // channel is destroyed.
    Seed join = pending;
    join.add(Incremental, bookRefresh(9, 8, 4))
        .add(Mbo, orderSnapshot(3, 7, 10, 1, 2, false))
        .add(Mbp, priceSnapshot(3, 7, 10));
    // Chunks in every order the engine meets: 2 then 1 of 2, chunks before
    // the price snapshot, a newer generation, a repeat, 4 of 3 and 0.
    Seed chunks;
    chunks.add(Incremental, bookRefresh(5, 7, 1))
        .add(Instrument, definition(7, 1))
        .add(Instrument, definition(8, 2))
        .add(Mbo, orderSnapshot(1, 7, 6, 2, 2, false))
        .add(Mbo, orderSnapshot(2, 7, 6, 1, 2, true))
        .add(Mbo, orderSnapshot(3, 8, 6, 1, 2, false))
        .add(Mbo, orderSnapshot(4, 8, 8, 1, 2, false))
        .add(Mbo, orderSnapshot(5, 8, 8, 1, 2, false))
        .add(Mbo, orderSnapshot(6, 8, 8, 4, 3, false))
        .add(Mbo, orderSnapshot(7, 8, 8, 0, 3, false))
        .add(Mbo, orderSnapshot(8, 8, 9, 2, 2, true));
    // Heartbeats on every recovery feed: the blank state.
    Seed heartbeats;
    heartbeats.add(Incremental, bookRefresh(3, 7, 1))
        .add(Instrument, definition(7, 1))
        .add(Instrument, heartbeat(2))
        .add(Mbp, heartbeat(1))
        .add(Mbo, heartbeat(1))
        .add(Incremental, heartbeat(4));
    const std::pair<const char*, const Seed*> seeds[] = {
        {"join-gap-pending", &join}, {"join-pending", &pending}, {"chunk-orders", &chunks}, {"heartbeats", &heartbeats}};
    for (const auto& [name, seed] : seeds)
    {
        std::ofstream out(std::string(target) + "/" + name, std::ios::binary);
        out << seed->bytes();
        ASSERT_TRUE(out.good()) << name;
    }
}

}
}
