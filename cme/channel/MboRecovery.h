// The market-by-order engine of the market recovery.
//
// On the MBO snapshot feed each instrument is described by a price snapshot
// (templates 52 and 38) and by an order snapshot split into numbered chunks
// (templates 53 and 44), all carrying the LastMsgSeqNumProcessed of the
// snapshot generation they belong to. The engine collects the parts of each
// instrument in an MboSecurityRecovery and applies them only when the price
// snapshot and every chunk of one generation are present: the price
// snapshot first, then the chunks in chunk order. A part of another
// generation begins the collection again; an instrument is applied at most
// once per recovery, and only applied instruments lower the engine's lowest
// LastMsgSeqNumProcessed.
//
// Chunks are kept by index in a sorted vector that grows with the chunks
// that arrive, never with the NoChunks the wire announces: a record costs
// what was received, whatever the count says. Every chunk of a generation
// must announce the same NoChunks.
//
// A stored part holds a reference to its packet, so the packet (and the
// message view into it) stays alive until the record is applied, begun
// again or dropped. Packets are announced to the client (and their record
// written) when their parts are applied, in the order of application; the
// packet announced last is ended when a part of another packet is applied,
// at the end of the received packet's walk, or when the engine ends, so
// announcements never nest or straddle the packets of other feeds.
//
// The engine is a member of the combining recovery (its owner, see
// MarketRecovery.h): the snapshots go to the owner's channel(), lines and
// packet ends to its events(); its end goes to the owner's onEndOfEngine,
// whose outcome it returns.
//
// Thread safety: used by the thread that holds the channel lock.
#pragma once

#include "cme/channel/ChannelEvents.h"
#include "cme/channel/HandlerListener.h"
#include "cme/channel/MarketRecoveryBase.h"
#include "cme/channel/RecoveryState.h"
#include "cme/network/SharedPacket.h"
#include "cme/protocol/MessageDispatch.h"
#include "foundation/RefPtr.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Quarn::CME::Telq
{

// One stored part of a snapshot: the message and the packet that carries
// it, held so that the message stays valid.
struct MboSnapshotPart
{
    RefPtr<SharedPacket> packet;
    BinaryMessage message;
};

// The parts of one instrument's snapshot collected for one generation.
class MboSecurityRecovery
{
public:
    struct Chunk
    {
        // CurrentChunk: 1 to the generation's NoChunks.
        std::uint32_t index;
        MboSnapshotPart part;
    };

    // LastMsgSeqNumProcessed of the generation being collected; 0 in a new
    // record.
    std::uint32_t lastMsgSeqNumProcessed = 0;
    // NoChunks of the generation; 0 until its first chunk.
    std::uint32_t noChunks = 0;
    // The chunks stored, in index order, each index once.
    std::vector<Chunk> chunks;
    // The price snapshot of the generation, when it arrived.
    std::optional<MboSnapshotPart> priceSnapshot;

    std::uint64_t receivedChunks() const noexcept { return chunks.size(); }

    // The price snapshot and chunks 1 to NoChunks are all stored.
    bool complete() const noexcept { return priceSnapshot && noChunks != 0 && chunks.size() == noChunks; }

    // Begins collecting `generation`, releasing every part stored.
    void reset(std::uint32_t generation) noexcept
    {
        lastMsgSeqNumProcessed = generation;
        noChunks = 0;
        chunks.clear();
        priceSnapshot.reset();
    }

    // Stores chunk `index`; false, storing nothing, when it is there
    // already.
    bool storeChunk(std::uint32_t index, MboSnapshotPart&& part)
    {
        const auto at = std::lower_bound(chunks.begin(), chunks.end(), index,
                                         [](const Chunk& chunk, std::uint32_t wanted) { return chunk.index < wanted; });
        if (at != chunks.end() && at->index == index)
            return false;
        chunks.insert(at, Chunk {index, std::move(part)});
        return true;
    }
};

template <typename Owner>
class MboRecovery : public MarketRecoveryBase<MboRecovery<Owner>, Owner>
{
public:
    static constexpr const SnapshotBook& book_ = marketByOrderBook;

    explicit MboRecovery(Owner& owner) noexcept : Base(owner) {}

    // Whether the snapshot of `securityId` was applied in this recovery.
    bool recovered(std::int32_t securityId) const
    {
        const auto found = securities_.find(securityId);
        return found != securities_.end() && found->second.complete();
    }
    // Instruments with a record (applied or still collecting).
    std::size_t recordCount() const noexcept { return securities_.size(); }

    // Idle, with nothing of an earlier run kept.
    void reset() noexcept
    {
        Base::resetEngine();
        dropRecords();
    }

    // Every record and the open packet released, without the packet's end.
    void dropRecords() noexcept
    {
        securities_.clear();
        completedCount_ = 0;
        currentPacket_.reset();
    }

    // Running, with snapshots newer than `lastIncrementalProcessed` wanted.
    void begin(std::uint32_t lastIncrementalProcessed) noexcept
    {
        Base::beginEngine(lastIncrementalProcessed);
        dropRecords();
    }

    // Idle, its records dropped, when it runs.
    void stop() noexcept
    {
        if (this->state_ != RecoveryState::Running)
            return;
        this->state_ = RecoveryState::Idle;
        dropRecords();
    }

    // A packet of the market-by-order snapshot feed; ignored unless Running.
    RecoveryOutcome process(SharedPacket& packet) { return Base::processSnapshots(packet); }

private:
    using Base = MarketRecoveryBase<MboRecovery<Owner>, Owner>;
    friend Base;

    template <typename Message>
    static constexpr bool takes = std::is_same_v<Message, SnapshotFullRefresh52>
        || std::is_same_v<Message, SnapshotFullRefresh38> || std::is_same_v<Message, SnapshotFullRefreshOrderBook53>
        || std::is_same_v<Message, SnapshotFullRefreshOrderBook44> || std::is_same_v<Message, AdminHeartbeat12>;

    // Ends the open packet, then reports the end.
    RecoveryOutcome end(RecoveryCompletionStatus::Enum status, const char* text)
    {
        closeCurrentPacket();
        return Base::finish(status, text);
    }

    // A stored part, typed again for its delivery.
    struct Delivery
    {
        MboRecovery& recovery;
        SharedPacket& packet;

        template <typename Message>
        void operator()(const Message& message)
        {
            // A price snapshot as the snapshot of its feed, an order
            // snapshot chunk as a market-by-order message.
            if constexpr (std::is_same_v<Message, SnapshotFullRefresh52>
                          || std::is_same_v<Message, SnapshotFullRefresh38>)
                recovery.owner_.channel().dispatcher().onSnapshot(packet, message);
            else if constexpr (takes<Message> && !std::is_same_v<Message, AdminHeartbeat12>)
                recovery.owner_.channel().dispatcher().onMessage(packet, message);
        }
    };

    RecoveryOutcome walk(SharedPacket& packet)
    {
        if (!Base::walkMessages(packet))
            return RecoveryOutcome::running();
        closeCurrentPacket();
        return Base::completeWalk();
    }

    // The loop size and the generation of a part; false when the part is
    // stale.
    bool fresh(std::uint32_t loopSize, std::uint32_t generation)
    {
        if (Base::estimate(loopSize))
            Base::logLoopSize(loopSize);
        return generation > this->lastIncrementalProcessed_;
    }

    void take(SharedPacket& packet, const BinaryMessage& message, const SnapshotFullRefreshOrderBook53& chunk)
    {
        takeChunk(packet, message, chunk);
    }
    void take(SharedPacket& packet, const BinaryMessage& message, const SnapshotFullRefreshOrderBook44& chunk)
    {
        takeChunk(packet, message, chunk);
    }
    void take(SharedPacket& packet, const BinaryMessage& message, const SnapshotFullRefresh52& snapshot)
    {
        takePrice(packet, message, snapshot);
    }
    void take(SharedPacket& packet, const BinaryMessage& message, const SnapshotFullRefresh38& snapshot)
    {
        takePrice(packet, message, snapshot);
    }
    template <typename Chunk>
    void takeChunk(SharedPacket& packet, const BinaryMessage& message, const Chunk& chunk)
    {
        const std::uint32_t generation = chunk.lastMsgSeqNumProcessed();
        if (!fresh(chunk.totNumReports(), generation))
            return;
        MboSecurityRecovery& record = securities_[chunk.securityId()];
        if (record.complete())
            return;
        if (generation != record.lastMsgSeqNumProcessed)
            record.reset(generation);
        const std::uint32_t count = chunk.noChunks();
        const std::uint32_t index = chunk.currentChunk();
        if (index - 1u >= count)
        {
            throw std::runtime_error("Chunk index [" + std::to_string(index)
                                     + "] of MBO snapshot exceeds total number of chunks [" + std::to_string(count)
                                     + "]. ");
        }
        if (record.noChunks != 0 && count != record.noChunks)
        {
            throw std::runtime_error("Chunk count [" + std::to_string(count) + "] of MBO snapshot differs from ["
                                     + std::to_string(record.noChunks) + "] of its generation. ");
        }
        record.noChunks = count;
        if (!record.storeChunk(index, MboSnapshotPart {RefPtr<SharedPacket>(&packet), message}))
            return;
        stored(record);
    }

    template <typename Snapshot>
    void takePrice(SharedPacket& packet, const BinaryMessage& message, const Snapshot& snapshot)
    {
        const std::uint32_t generation = snapshot.lastMsgSeqNumProcessed();
        if (!fresh(snapshot.totNumReports(), generation))
            return;
        MboSecurityRecovery& record = securities_[snapshot.securityId()];
        if (record.priceSnapshot)
        {
            if (record.complete() || generation == record.lastMsgSeqNumProcessed)
                return;
            record.reset(generation);
        }
        else if (generation != record.lastMsgSeqNumProcessed)
            record.reset(generation);
        record.priceSnapshot = MboSnapshotPart {RefPtr<SharedPacket>(&packet), message};
        stored(record);
    }

    // A part was stored in `record`: when the record is complete it is
    // applied and lowers the lowest value to its generation, and the engine
    // completes once the loop's instruments are all applied. Parts that are
    // never applied lower nothing: the cut-off follows the snapshots that
    // reached the books, as for market by price, and a replay of the log
    // (which holds the applied packets only) finds the same.
    void stored(MboSecurityRecovery& record)
    {
        if (!record.complete())
            return;
        ++completedCount_;
        apply(*record.priceSnapshot);
        for (const MboSecurityRecovery::Chunk& chunk : record.chunks)
        {
            if (this->owner_.events().halted())
                return;
            apply(chunk.part);
        }
        if (this->owner_.events().halted())
            return;
        if (record.lastMsgSeqNumProcessed < this->lowestLastIncrementalProcessed_)
            this->lowestLastIncrementalProcessed_ = record.lastMsgSeqNumProcessed;
        if (completedCount_ >= this->loopSize_ && this->state_ == RecoveryState::Running)
            this->state_ = RecoveryState::Completing;
    }

    // Delivers one stored part, announcing its packet first unless it is
    // the one announced last.
    void apply(const MboSnapshotPart& part)
    {
        ChannelEvents& events = this->owner_.events();
        const RefPtr<SharedPacket> packet = part.packet;
        if (packet != currentPacket_)
        {
            closeCurrentPacket();
            if (events.halted())
                return;
            currentPacket_ = packet;
            this->owner_.channel().onSnapshotPacket(*packet);
            if (events.halted())
                return;
        }
        processTypified(part.message, Delivery {*this, *packet});
    }

    // Ends the packet announced last, if any.
    void closeCurrentPacket()
    {
        if (!currentPacket_)
            return;
        const RefPtr<SharedPacket> packet = std::move(currentPacket_);
        currentPacket_.reset();
        if (!this->owner_.events().halted())
            this->owner_.events().raiseEndProcessing(*packet);
    }

    // No snapshots on the feed: the order books stay blank, as of the start
    // point.
    void take(SharedPacket& packet, const BinaryMessage&, const AdminHeartbeat12& heartbeat)
    {
        Base::completeBlank();
        closeCurrentPacket();
        ChannelEvents& events = this->owner_.events();
        if (events.halted())
            return;
        this->owner_.channel().onSnapshotPacket(packet);
        if (events.halted())
            return;
        this->owner_.channel().dispatcher().onAdministrative(packet, heartbeat, book_.blankText);
        if (events.halted())
            return;
        events.raiseEndProcessing(packet);
    }

    // Instruments whose parts have all been applied in this recovery.
    std::uint64_t completedCount_ = 0;
    std::map<std::int32_t, MboSecurityRecovery> securities_;
    // The packet announced last and not yet ended.
    RefPtr<SharedPacket> currentPacket_;
};

}
