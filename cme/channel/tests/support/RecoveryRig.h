// A detached channel for the recoveries: the realtime rig with the
// instrument and snapshot feeds' receivers at hand, a recorder that also
// writes the recoveries' beginnings and ends, and packets of the instrument
// and snapshot feeds.
#pragma once

#include "cme/books/tests/support/TestMessages.h"
#include "cme/channel/tests/support/RealtimeRig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace Quarn::CME::Telq::Testing
{

// One message of an instrument packet: a future definition of `id`
// announcing a loop of `loop` (0: null), a heartbeat, or a definition too
// short for its template.
struct Item
{
    std::int32_t id;
    std::uint32_t loop = 0;
};
constexpr Item heartbeat {0};
constexpr Item truncated {-1};

inline std::vector<char> instrumentPacket(std::uint32_t seqNumber, const std::vector<Item>& items)
{
    SbeEncoder encoder(seqNumber);
    for (const Item& item : items)
    {
        if (item.id == 0)
            encoder.message(12, 0);
        else if (item.id < 0)
            encoder.message(InstrumentDefinitionFuture54::templateId_, 20);
        else
        {
            DefinitionSpec spec;
            spec.securityId = item.id;
            spec.symbol = "S" + std::to_string(item.id);
            appendDefinition<InstrumentDefinitionFuture54>(encoder, spec);
            if (item.loop != 0)
                encoder.set<std::uint32_t>(9, item.loop);
        }
    }
    return encoder.packet();
}

// The realtime recorder with the lines of the instrument recovery.
class RecoveryRecorder : public RealtimeRecorder
{
public:
    std::function<void(Handler&)> endHook;
    // Run inside onPacket and onEndOfPacket, after their lines.
    std::function<void(Handler&)> packetHook;
    std::function<void(Handler&)> endOfPacketHook;

    void onPacket(Handler& handler, const NetPacket& packet) override
    {
        RealtimeRecorder::onPacket(handler, packet);
        if (packetHook)
            packetHook(handler);
    }
    void onEndOfPacket(Handler& handler, const NetPacket& packet) override
    {
        RealtimeRecorder::onEndOfPacket(handler, packet);
        if (endOfPacketHook)
            endOfPacketHook(handler);
    }

    void onInstrumentRecovery(Handler&) override { lines.push_back("onInstrumentRecovery"); }
    void onEndOfInstrumentRecovery(Handler& handler, const RecoveryCompletionArgs& args) override
    {
        lines.push_back("onEndOfInstrumentRecovery " + std::to_string(args.status()) + " " + args.details());
        if (endHook)
            endHook(handler);
    }
    void onMarketRecovery(Handler&) override { lines.push_back("onMarketRecovery"); }
    void onEndOfMarketRecovery(Handler&, const RecoveryCompletionArgs& args) override
    {
        lines.push_back("onEndOfMarketRecovery " + std::to_string(args.status()) + " " + args.details());
    }
};

// One message of the snapshot feeds: a price snapshot (template 52) for
// chunk 0 of 0, else chunk `chunk` of `chunks` (template 53), of `securityId`
// and generation `generation` in a loop of `loop`; a heartbeat for
// SecurityID 0, a price snapshot too short for its template for -1.
struct Part
{
    std::uint32_t generation;
    std::uint32_t loop;
    std::int32_t securityId;
    std::uint32_t chunk = 0;
    std::uint32_t chunks = 0;
};
constexpr Part snapshotHeartbeat {0, 0, 0};
constexpr Part truncatedSnapshot {0, 0, -1};

inline std::vector<char> partsPacket(std::uint32_t seqNumber, const std::vector<Part>& parts)
{
    SbeEncoder encoder(seqNumber);
    for (const Part& part : parts)
    {
        if (part.securityId == 0)
            encoder.message(12, 0);
        else if (part.securityId < 0)
            encoder.message(SnapshotFullRefresh52::templateId_, 12);
        else if (part.chunk == 0 && part.chunks == 0)
        {
            encoder.message(SnapshotFullRefresh52::templateId_, std::uint16_t(SnapshotFullRefresh52::minimumRootSize_));
            encoder.set<std::uint32_t>(8, part.generation);
            encoder.set<std::uint32_t>(12, part.loop);
            encoder.set<std::int32_t>(16, part.securityId);
            encoder.group(SnapshotFullRefresh52::Entry::minimumSize_, 0);
        }
        else
        {
            encoder.message(SnapshotFullRefreshOrderBook53::templateId_,
                            std::uint16_t(SnapshotFullRefreshOrderBook53::minimumRootSize_));
            encoder.set<std::uint32_t>(8, part.generation);
            encoder.set<std::uint32_t>(12, part.loop);
            encoder.set<std::int32_t>(16, part.securityId);
            encoder.set<std::uint32_t>(20, part.chunks);
            encoder.set<std::uint32_t>(24, part.chunk);
            encoder.group(SnapshotFullRefreshOrderBook53::Entry::minimumSize_, 0);
        }
    }
    return encoder.packet();
}

// One market-by-price snapshot (template 52) without entries.
struct Snapshot
{
    std::uint32_t lastMsgSeqNumProcessed;
    std::uint32_t totNumReports;
    std::int32_t securityId;
};

// A packet of snapshots; a heartbeat for a snapshot of SecurityID 0, a
// snapshot too short for its template for SecurityID -1.
inline std::vector<char> snapshotPacket(std::uint32_t seqNumber, const std::vector<Snapshot>& snapshots)
{
    std::vector<Part> parts;
    for (const Snapshot& snapshot : snapshots)
        parts.push_back(Part {snapshot.lastMsgSeqNumProcessed, snapshot.totNumReports, snapshot.securityId});
    return partsPacket(seqNumber, parts);
}

// Settings that keep market-by-order books only, as a recovery of market by
// order alone asks.
inline void mboBooksOnly(HandlerSettings& settings)
{
    settings.bookManagement.mboBooks.maintain = true;
    settings.bookManagement.directBooks.maintain = false;
    settings.bookManagement.impliedBooks.maintain = false;
    settings.bookManagement.consolidatedBooks.maintain = false;
}

struct RecoveryRig : RealtimeRig
{
    explicit RecoveryRig(const std::function<void(HandlerSettings&)>& tweak = nullptr)
        : RealtimeRig(tweak)
    {
        instrumentFeed.id = "310NA";
        instrumentFeed.type = NetFeedType::Instrument;
        snapshotFeed.id = "310SA";
        snapshotFeed.type = NetFeedType::Snapshot;
        mboSnapshotFeed.id = "310MA";
        mboSnapshotFeed.type = NetFeedType::MboSnapshot;
        channel.listener(events);
        channel.feedListener(events);
        channel.marketDataListener(events);
    }
    ~RecoveryRig() { channel.stop(); }

    // Starts with instrument recovery at the join, revealed by incremental
    // packet 3; only the recovery's lines are left.
    void join()
    {
        ASSERT_TRUE(start(JoinRecoveryOptions::Instruments, GapAndErrorHandlingOptions::RecoverInstrumentsAndMarketState));
        send(heartbeatPacket(3));
        events.take();
        logger.take();
    }

    void sendInstrument(const std::vector<char>& bytes) { hand(bytes, instrumentFeed, channel.receivers.instrument); }
    void sendSnapshot(const std::vector<char>& bytes) { hand(bytes, snapshotFeed, channel.receivers.mbpSnapshot); }
    void sendMboSnapshot(const std::vector<char>& bytes)
    {
        hand(bytes, mboSnapshotFeed, channel.receivers.mboSnapshot);
    }

    // A packet for a feed of the channel: incremental (I), instrument (N),
    // MBP (S) or MBO (M) snapshots.
    struct Step
    {
        char feed;
        std::vector<char> bytes;
    };
    using RealtimeRig::hand;
    void hand(const Step& step)
    {
        switch (step.feed)
        {
        case 'I': send(step.bytes); break;
        case 'N': sendInstrument(step.bytes); break;
        case 'S': sendSnapshot(step.bytes); break;
        default: sendMboSnapshot(step.bytes); break;
        }
    }

    // The lines without the receive events.
    std::vector<std::string> take()
    {
        std::vector<std::string> kept;
        for (std::string& line : events.take())
        {
            if (line.rfind("onFeedPacket", 0) != 0 && line.rfind("onEndOfMessage", 0) != 0)
                kept.push_back(std::move(line));
        }
        return kept;
    }

    RecoveryRecorder events;
    NetFeed instrumentFeed;
    NetFeed snapshotFeed;
    NetFeed mboSnapshotFeed;
};

}
