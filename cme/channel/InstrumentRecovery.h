// The recoveries of instrument definitions: from the instrument feed, whose
// loop repeats every definition of the channel, and from the instrument
// cache file.
//
// Both engines start Idle, in which every packet is ignored; a recovery is
// begun by the channel at the join or after a failure. They reach the
// channel through their link (InstrumentLink of ChannelLinks.h), whose hooks
// are halted, handleInstrumentRecoveryBegin, onInstrumentRecoveryEstimation,
// onInstrumentRecoveryPacket, onEndOfInstrumentRecoveryPacket,
// onInstrumentRecoveryHeartbeat, onInstrumentRecoveryUnknown,
// onInstrumentDefinition, onEndOfInstrumentRecovery and
// onEndOfCachedInstrumentRecovery.
//
// Thread safety: used by the thread that holds the channel lock.
#pragma once

#include "cme/channel/HandlerListener.h"
#include "cme/channel/RecoveryState.h"
#include "cme/network/SharedPacket.h"
#include "cme/protocol/MessageDispatch.h"

#include <cstdint>
#include <exception>
#include <set>
#include <string>

namespace Quarn::CME::Telq
{

// The loop size a first packet of a definition loop announces: the
// TotNumReports most of its messages carry (0 for a message that is no
// definition or carries none); on a tie the value met first.
inline std::uint64_t estimateLoopSize(const Packet& packet)
{
    std::uint64_t candidate = 0;
    std::uint64_t candidateCount = 0;
    const auto sizeOf = [](const BinaryMessage& message) {
        ExtractLoopSize extract;
        processTypified(message, extract);
        return static_cast<std::uint64_t>(extract.loopSize);
    };
    for (const BinaryMessage& message : packet)
    {
        const std::uint64_t size = sizeOf(message);
        if (size == candidate)
            continue;
        std::uint64_t count = 0;
        for (const BinaryMessage& other : packet)
            count += sizeOf(other) == size ? 1 : 0;
        if (count > candidateCount)
        {
            candidate = size;
            candidateCount = count;
        }
    }
    return candidate;
}

// The text of an exception caught by a recovery.
inline std::string caughtText(const std::exception_ptr& caught)
{
    try
    {
        std::rethrow_exception(caught);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    catch (...)
    {
        return "Unidentified error caught. ";
    }
}

template <typename Link>
class InstrumentRecovery
{
public:
    explicit InstrumentRecovery(Link link) : link_(link) {}

    RecoveryState::Enum state() const noexcept { return state_; }

    // Idle, with nothing of an earlier run kept.
    void reset() noexcept
    {
        restart();
        state_ = RecoveryState::Idle;
    }

    // Running from the start of a loop.
    void restart() noexcept
    {
        loopSize_ = 0;
        lastSeqNumber_ = 0;
        appliedIds_.clear();
        state_ = RecoveryState::Running;
    }

    // A packet of the instrument feed; ignored unless Running.
    void process(SharedPacket& packet)
    {
        if (state_ != RecoveryState::Running)
            return;
        try
        {
            walk(packet);
        }
        catch (...)
        {
            handleFailure(caughtText(std::current_exception()).c_str());
        }
    }

    void handleFailure(const char* text)
    {
        state_ = RecoveryState::Completing;
        host().onEndOfInstrumentRecovery(RecoveryCompletionArgs(
            RecoveryCompletionStatus::Failed,
            std::string("Instrument recovery ended due to issue occurred while processing recovery data. ") + text));
        if (state_ == RecoveryState::Completing)
            state_ = RecoveryState::Idle;
    }

private:
    Link link_;
    RecoveryState::Enum state_ = RecoveryState::Idle;
    // Sequence number of the last instrument packet processed in this loop.
    std::uint32_t lastSeqNumber_ = 0;
    // Instruments expected in the loop; 0 until estimated.
    std::uint64_t loopSize_ = 0;
    // SecurityIDs whose definition was applied in this loop.
    std::set<std::int32_t> appliedIds_;

    Link& host() noexcept { return link_; }

    // Applies each definition once per loop and completes the recovery
    // when the loop's instruments are all applied.
    struct Walker
    {
        InstrumentRecovery& recovery;
        SharedPacket& packet;

        template <typename Message>
        void operator()(const Message&)
        {
            recovery.host().onInstrumentRecoveryUnknown(packet, message());
        }
#define QUARN_CME_RECOVER_DEFINITION(Message)                                                                      \
    void operator()(const Message& definition)                                                                     \
    {                                                                                                              \
        if (recovery.appliedIds_.insert(definition.securityId()).second)                                           \
            recovery.host().onInstrumentDefinition(packet, definition);                                            \
        if (recovery.appliedIds_.size() >= recovery.loopSize_ && recovery.state_ == RecoveryState::Running)        \
            recovery.state_ = RecoveryState::Completing;                                                           \
    }
        QUARN_CME_INSTRUMENT_DEFINITIONS(QUARN_CME_RECOVER_DEFINITION)
#undef QUARN_CME_RECOVER_DEFINITION
        void operator()(const AdminHeartbeat12& heartbeat)
        {
            recovery.state_ = RecoveryState::Completing;
            recovery.host().onInstrumentRecoveryHeartbeat(packet, heartbeat);
        }

        const BinaryMessage& message() const { return *current; }
        const BinaryMessage* current = nullptr;
    };

    void walk(SharedPacket& packet)
    {
        Link& host = link_;
        const std::uint32_t seqNumber = packet.seqNumber();
        if (lastSeqNumber_ != 0 && seqNumber != lastSeqNumber_ + 1)
        {
            host.onEndOfInstrumentRecovery(
                RecoveryCompletionArgs(RecoveryCompletionStatus::Restarted,
                                       "Recovery is restarted because the beginning of the new recovery loop is "
                                       "detected. "));
            if (state_ != RecoveryState::Running)
                return;
            restart();
            host.handleInstrumentRecoveryBegin(nullptr);
            if (state_ != RecoveryState::Running)
                return;
        }
        if (seqNumber != lastSeqNumber_ + 1)
            return;
        if (seqNumber == 1)
        {
            const std::uint64_t size = estimateLoopSize(packet);
            if (size == 0)
                return;
            loopSize_ = size;
            host.onInstrumentRecoveryEstimation(size);
        }
        lastSeqNumber_ = seqNumber;
        host.onInstrumentRecoveryPacket(packet);
        Walker walker {*this, packet};
        for (const BinaryMessage& message : static_cast<const Packet&>(packet))
        {
            if (state_ != RecoveryState::Running || host.halted())
                break;
            walker.current = &message;
            if (!processTypified(message, walker))
                host.onInstrumentRecoveryUnknown(packet, message);
        }
        if (host.halted())
            return;
        host.onEndOfInstrumentRecoveryPacket(packet);
        if (state_ == RecoveryState::Completing)
        {
            host.onEndOfInstrumentRecovery(RecoveryCompletionArgs(RecoveryCompletionStatus::Succeeded));
            if (state_ == RecoveryState::Completing)
                state_ = RecoveryState::Idle;
        }
    }
};

template <typename Link>
class CachedInstrumentRecovery
{
public:
    explicit CachedInstrumentRecovery(Link link) : link_(link) {}

    RecoveryState::Enum state() const noexcept { return state_; }

    void reset() noexcept
    {
        state_ = RecoveryState::Idle;
        packetCount_ = 0;
        cachedLoopSize_ = 0;
        cachedIds_.clear();
    }

    // Running, with nothing read yet.
    void restart() noexcept
    {
        reset();
        state_ = RecoveryState::Running;
    }

    // Whether the packets read cover the loop the first one announced.
    bool cachedLoopComplete() const noexcept { return cachedLoopSize_ != 0 && cachedIds_.size() >= cachedLoopSize_; }

    // Ends a running cache recovery as Failed with `text`.
    void abort(const char* text) noexcept
    {
        if (state_ == RecoveryState::Idle)
            return;
        state_ = RecoveryState::Completing;
        try
        {
            host().onEndOfCachedInstrumentRecovery(RecoveryCompletionArgs(RecoveryCompletionStatus::Failed, text));
        }
        catch (...)
        {
        }
        if (state_ == RecoveryState::Completing)
            state_ = RecoveryState::Idle;
    }

    // The end of the cache: Succeeded when the packets read covered the
    // loop the first one announced, Restarted otherwise (an empty or
    // partial cache).
    void complete(bool whole)
    {
        if (state_ != RecoveryState::Running)
            return;
        state_ = RecoveryState::Completing;
        host().onEndOfCachedInstrumentRecovery(RecoveryCompletionArgs(
            whole && packetCount_ != 0 ? RecoveryCompletionStatus::Succeeded : RecoveryCompletionStatus::Restarted));
        if (state_ == RecoveryState::Completing)
            state_ = RecoveryState::Idle;
    }

    // One packet of the cache, counted; the first one's loop size
    // estimated. `apply(packet, ids)` applies its definitions and adds their
    // SecurityIDs to `ids`.
    template <typename Apply>
    void take(SharedPacket& packet, Apply&& apply)
    {
        if (packetCount_ == 0)
            cachedLoopSize_ = estimateLoopSize(packet);
        apply(packet, cachedIds_);
        ++packetCount_;
    }

private:
    Link& host() noexcept { return link_; }

    Link link_;
    RecoveryState::Enum state_ = RecoveryState::Idle;
    // Packets read from the cache and processed in this recovery.
    std::uint64_t packetCount_ = 0;
    // The loop size the first packet announced, and the SecurityIDs
    // defined so far.
    std::uint64_t cachedLoopSize_ = 0;
    std::set<std::int32_t> cachedIds_;
};

}
