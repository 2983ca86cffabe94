// The recoveries of instrument definitions: from the instrument feed, whose
// loop repeats every definition of the channel, and from the instrument
// cache file.
//
// Both engines start Idle, in which every packet is ignored; a recovery is
// begun by the channel at the join or after a failure. Each step returns
// what it led to (RecoveryOutcome): the recovery runs on, or it ended, which
// the channel reports; the engine stays Completing until the channel calls
// endReported. The packets' records and events, and the lines of the loop,
// go to the channel's events (ChannelEvents.h); the definitions, the
// heartbeat of an empty loop and the loop size go to the channel
// (`Channel`): onInstrumentDefinition, onInstrumentRecoveryHeartbeat,
// onInstrumentRecoveryEstimation, and cacheInstrument for each packet taken
// from the feed.
//
// Thread safety: used by the thread that holds the channel lock.
#pragma once

#include "cme/channel/ChannelEvents.h"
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

template <typename Channel>
class InstrumentRecovery
{
public:
    InstrumentRecovery(Channel& channel, ChannelEvents& events) noexcept : channel_(channel), events_(events) {}

    InstrumentRecovery(const InstrumentRecovery&) = delete;
    InstrumentRecovery& operator=(const InstrumentRecovery&) = delete;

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

    // The end returned last was reported: Idle, unless the report began a
    // new recovery.
    void endReported() noexcept
    {
        if (state_ == RecoveryState::Completing)
            state_ = RecoveryState::Idle;
    }

    // A packet of the instrument feed; ignored unless Running. Ended
    // Succeeded once the loop's instruments are all applied; Failed when
    // the packet throws; Restarted when the packet begins a new loop: the
    // recovery then runs again from the start of a loop, and the caller,
    // once it has reported the end and the new beginning, hands the same
    // packet again (it may open the new loop).
    RecoveryOutcome process(SharedPacket& packet)
    {
        if (state_ != RecoveryState::Running)
            return RecoveryOutcome::running();
        try
        {
            return walk(packet);
        }
        catch (...)
        {
            state_ = RecoveryState::Completing;
            return RecoveryOutcome::ended(
                RecoveryCompletionStatus::Failed,
                "Instrument recovery ended due to issue occurred while processing recovery data. "
                    + caughtText(std::current_exception()));
        }
    }

private:
    Channel& channel_;
    ChannelEvents& events_;
    RecoveryState::Enum state_ = RecoveryState::Idle;
    // Sequence number of the last instrument packet processed in this loop.
    std::uint32_t lastSeqNumber_ = 0;
    // Instruments expected in the loop; 0 until estimated.
    std::uint64_t loopSize_ = 0;
    // SecurityIDs whose definition was applied in this loop.
    std::set<std::int32_t> appliedIds_;

    // Applies each definition once per loop and completes the recovery
    // when the loop's instruments are all applied.
    struct Walker
    {
        InstrumentRecovery& recovery;
        SharedPacket& packet;

        template <typename Message>
        void operator()(const Message&)
        {
            recovery.events_.onUnknownMessage(message().templateId(), "recovering instrument definitions");
        }
#define QUARN_CME_RECOVER_DEFINITION(Message)                                                                      \
    void operator()(const Message& definition)                                                                     \
    {                                                                                                              \
        if (recovery.appliedIds_.insert(definition.securityId()).second)                                           \
            recovery.channel_.dispatcher().onMessage(packet, definition);                                             \
        if (recovery.appliedIds_.size() >= recovery.loopSize_ && recovery.state_ == RecoveryState::Running)        \
            recovery.state_ = RecoveryState::Completing;                                                           \
    }
        QUARN_CME_INSTRUMENT_DEFINITIONS(QUARN_CME_RECOVER_DEFINITION)
#undef QUARN_CME_RECOVER_DEFINITION
        void operator()(const AdminHeartbeat12& heartbeat)
        {
            recovery.state_ = RecoveryState::Completing;
            recovery.channel_.dispatcher().onAdministrative(packet, heartbeat,
                                               "Security definitions are not available on the feeds yet. "
                                               "Instrument recovery will be accomplished at the blank state. ");
        }

        const BinaryMessage& message() const { return *current; }
        const BinaryMessage* current = nullptr;
    };

    RecoveryOutcome walk(SharedPacket& packet)
    {
        const std::uint32_t seqNumber = packet.seqNumber();
        if (lastSeqNumber_ != 0 && seqNumber != lastSeqNumber_ + 1)
        {
            restart();
            return RecoveryOutcome::ended(RecoveryCompletionStatus::Restarted,
                                          "Recovery is restarted because the beginning of the new recovery loop "
                                          "is detected. ");
        }
        if (seqNumber != lastSeqNumber_ + 1)
            return RecoveryOutcome::running();
        if (seqNumber == 1)
        {
            const std::uint64_t size = estimateLoopSize(packet);
            if (size == 0)
                return RecoveryOutcome::running();
            loopSize_ = size;
            channel_.onInstrumentRecoveryEstimation(size);
        }
        lastSeqNumber_ = seqNumber;
        events_.logPacket(packet);
        events_.raiseBeginProcessing(packet);
        Walker walker {*this, packet};
        for (const BinaryMessage& message : static_cast<const Packet&>(packet))
        {
            if (state_ != RecoveryState::Running || events_.halted())
                break;
            walker.current = &message;
            if (!processTypified(message, walker))
                events_.onUnknownMessage(message.templateId(), "recovering instrument definitions");
        }
        if (events_.halted())
            return RecoveryOutcome::running();
        events_.raiseEndProcessing(packet);
        channel_.cacheInstrument(packet);
        if (state_ != RecoveryState::Completing)
            return RecoveryOutcome::running();
        return RecoveryOutcome::ended(RecoveryCompletionStatus::Succeeded);
    }
};

// The recovery from the instrument cache file: the channel reads the file
// (or, in a replay, the log's cache records) and hands each packet to take;
// complete and abort return the end.
class CachedInstrumentRecovery
{
public:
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

    // The end returned last was reported: Idle, unless the report began a
    // new recovery.
    void endReported() noexcept
    {
        if (state_ == RecoveryState::Completing)
            state_ = RecoveryState::Idle;
    }

    // Whether the packets read cover the loop the first one announced.
    bool cachedLoopComplete() const noexcept { return cachedLoopSize_ != 0 && cachedIds_.size() >= cachedLoopSize_; }

    // Ends a cache recovery as Failed with `text`; nothing (running) when
    // none runs.
    RecoveryOutcome abort(const char* text)
    {
        if (state_ == RecoveryState::Idle)
            return RecoveryOutcome::running();
        state_ = RecoveryState::Completing;
        return RecoveryOutcome::ended(RecoveryCompletionStatus::Failed, text);
    }

    // The end of the cache: Succeeded when the packets read covered the
    // loop the first one announced, Restarted otherwise (an empty or
    // partial cache); nothing (running) unless Running.
    RecoveryOutcome complete(bool whole)
    {
        if (state_ != RecoveryState::Running)
            return RecoveryOutcome::running();
        state_ = RecoveryState::Completing;
        return RecoveryOutcome::ended(whole && packetCount_ != 0 ? RecoveryCompletionStatus::Succeeded
                                                                 : RecoveryCompletionStatus::Restarted);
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
    RecoveryState::Enum state_ = RecoveryState::Idle;
    // Packets read from the cache and processed in this recovery.
    std::uint64_t packetCount_ = 0;
    // The loop size the first packet announced, and the SecurityIDs
    // defined so far.
    std::uint64_t cachedLoopSize_ = 0;
    std::set<std::int32_t> cachedIds_;
};

}
