// MarketRecoveryBase: what the two engines of the market recovery (market
// by price, market by order) share: their state, the start point, the
// lowest LastMsgSeqNumProcessed of the snapshots used (the cut-off of their
// book kind), the loop size, the frame of processing one snapshot packet,
// the walk over its messages and the report of the engine's end.
//
// The engine (CRTP) provides walk(packet), which takes the packet's
// messages (walkMessages), may set the state Completing and returns what the
// packet led to; book_, the SnapshotBook that names it in lines and texts;
// and takes<Message>, the messages it takes, each by take(packet, message,
// typed). The owner is the combining recovery (MarketRecovery.h), whose
// channel() takes the snapshots and whose events() are the channel's
// events. A packet that throws ends the engine as Failed with the
// exception's text; a walk that leaves it Completing ends it as Succeeded.
// The engine is Idle once it ended; its end goes to the owner, which
// returns what it makes of it (the market recovery's own end, or running).
//
// Thread safety: used by the thread that holds the channel lock.
#pragma once

#include "cme/channel/ChannelEvents.h"
#include "cme/channel/HandlerListener.h"
#include "cme/channel/InstrumentRecovery.h"
#include "cme/channel/RecoveryState.h"
#include "cme/network/SharedPacket.h"
#include "cme/protocol/MessageDispatch.h"

#include <cstdint>
#include <exception>
#include <string>

namespace Quarn::CME::Telq
{

// What tells the two engines apart: the book kind's name in log lines, the line of a feed without snapshots, the context of an
// unknown message and the beginning of a failure's details.
struct SnapshotBook
{
    const char* name;
    const char* blankText;
    const char* unknownContext;
    const char* failure;
};

inline constexpr SnapshotBook marketByPriceBook {
    "Market by price",
    "Snapshots are not available on MBP snapshot feeds. Market by price is recovered at the blank state. ",
    "recovering market by price", "Market by price recovery failed. "};
inline constexpr SnapshotBook marketByOrderBook {
    "Market by order",
    "Snapshots are not available on MBO snapshot feeds. Market by order is recovered at the blank state. ",
    "recovering market by order", "Market by order recovery failed. "};

template <typename Engine, typename Owner>
class MarketRecoveryBase
{
public:
    MarketRecoveryBase(const MarketRecoveryBase&) = delete;
    MarketRecoveryBase& operator=(const MarketRecoveryBase&) = delete;

    RecoveryState::Enum state() const noexcept { return state_; }
    // The cut-off of the engine's book kind: 0 until the engine first
    // recovers in a run.
    std::uint32_t lowestLastIncrementalProcessed() const noexcept { return lowestLastIncrementalProcessed_; }
    // The cut-off itself, for a reader that follows it (the message
    // dispatch reads it once per packet).
    const std::uint32_t& cutOff() const noexcept { return lowestLastIncrementalProcessed_; }
    // Sets the cut-off (a replay restores the logged one).
    void lowestLastIncrementalProcessed(std::uint32_t lowest) noexcept { lowestLastIncrementalProcessed_ = lowest; }

    // While Running: snapshots newer than `lastIncrementalProcessed` are
    // wanted from now on, when that is lower than what was wanted.
    void lowerStart(std::uint32_t lastIncrementalProcessed) noexcept
    {
        if (state_ == RecoveryState::Running && lastIncrementalProcessed < lastIncrementalProcessed_)
            lastIncrementalProcessed_ = lastIncrementalProcessed;
    }

protected:
    explicit MarketRecoveryBase(Owner& owner) noexcept : owner_(owner) {}
    ~MarketRecoveryBase() = default;

    // Idle, with nothing of an earlier run kept.
    void resetEngine() noexcept
    {
        state_ = RecoveryState::Idle;
        lastIncrementalProcessed_ = 0;
        lowestLastIncrementalProcessed_ = 0;
        loopSize_ = 0;
    }

    // Running, with snapshots newer than `lastIncrementalProcessed` wanted.
    void beginEngine(std::uint32_t lastIncrementalProcessed) noexcept
    {
        state_ = RecoveryState::Running;
        loopSize_ = 0;
        lastIncrementalProcessed_ = lastIncrementalProcessed;
        lowestLastIncrementalProcessed_ = 0xFFFFFFFFu;
    }

    // A packet of the engine's feed; ignored unless Running.
    RecoveryOutcome processSnapshots(SharedPacket& packet)
    {
        if (state_ != RecoveryState::Running)
            return RecoveryOutcome::running();
        try
        {
            return engine().walk(packet);
        }
        catch (...)
        {
            state_ = RecoveryState::Completing;
            return engine().end(RecoveryCompletionStatus::Failed, caughtText(std::current_exception()).c_str());
        }
    }

    // The end of a walk that completed the engine.
    RecoveryOutcome completeWalk()
    {
        if (state_ != RecoveryState::Completing)
            return RecoveryOutcome::running();
        return engine().end(RecoveryCompletionStatus::Succeeded, nullptr);
    }

    // Stores a TotNumReports that differs from the loop size; true then.
    bool estimate(std::uint32_t loopSize) noexcept
    {
        if (loopSize == loopSize_)
            return false;
        loopSize_ = loopSize;
        return true;
    }

    // No snapshots on the feed: blank books, as of the start point.
    void completeBlank() noexcept
    {
        state_ = RecoveryState::Completing;
        lowestLastIncrementalProcessed_ = lastIncrementalProcessed_ + 1;
    }

    // The line of a loop size met in a snapshot's TotNumReports.
    void logLoopSize(unsigned long count)
    {
        owner_.events().log(LogSeverity::Debug, LogCategory::Debug, owner_.events().source(),
                            [count](std::string& message) {
                                message += Engine::book_.name;
                                message += " recovery consists of ";
                                message += std::to_string(count);
                                message += " snapshots. ";
                            });
    }

    // Hands each message of the packet to the engine (take) or, when the
    // engine does not take it, to the unknown message line, while the
    // engine runs. False when a callback stopped the channel.
    bool walkMessages(SharedPacket& packet)
    {
        ChannelEvents& events = owner_.events();
        Walker walker {engine(), packet};
        for (const BinaryMessage& message : static_cast<const Packet&>(packet))
        {
            if (state_ != RecoveryState::Running || events.halted())
                break;
            walker.current = &message;
            if (!processTypified(message, walker))
                events.onUnknownMessage(message.templateId(), Engine::book_.unknownContext);
        }
        return !events.halted();
    }

    // The engine's end: its line (Debug), then Idle, and the end to the
    // combining recovery, whose outcome it returns. No details for
    // Succeeded; for Failed the book's failure text followed by `text`, or
    // by "Unknown error occurred. ".
    RecoveryOutcome finish(RecoveryCompletionStatus::Enum status, const char* text)
    {
        std::string details;
        if (status == RecoveryCompletionStatus::Failed)
            details = std::string(Engine::book_.failure) + (text != nullptr ? text : "Unknown error occurred. ");
        ChannelEvents& events = owner_.events();
        if (status != RecoveryCompletionStatus::Succeeded)
            events.logText(LogSeverity::Debug, LogCategory::Debug, details.c_str());
        else
        {
            const std::uint32_t lowest = lowestLastIncrementalProcessed_;
            events.log(LogSeverity::Debug, LogCategory::Debug, events.source(), [lowest](std::string& message) {
                message += Engine::book_.name;
                message += " recovery succeeded [lowestLastIncrementalProcessed=";
                message += std::to_string(lowest);
                message += "]. ";
            });
        }
        state_ = RecoveryState::Idle;
        return owner_.onEndOfEngine(RecoveryCompletionArgs(status, details));
    }

    // The combining recovery (MarketRecovery.h).
    Owner& owner_;
    RecoveryState::Enum state_ = RecoveryState::Idle;
    // The start point: snapshots not newer than it are stale.
    std::uint32_t lastIncrementalProcessed_ = 0;
    // Smallest LastMsgSeqNumProcessed among the snapshots used; 0 until
    // the engine first recovers in a run.
    std::uint32_t lowestLastIncrementalProcessed_ = 0;
    // TotNumReports of the latest snapshot: the instruments of the loop.
    std::uint64_t loopSize_ = 0;

private:
    // The messages of a snapshot packet, each to the engine's take when it
    // takes its type.
    struct Walker
    {
        Engine& engine;
        SharedPacket& packet;
        const BinaryMessage* current = nullptr;

        template <typename Message>
        void operator()(const Message& message)
        {
            if constexpr (Engine::template takes<Message>)
                engine.take(packet, *current, message);
            else
                engine.owner_.events().onUnknownMessage(current->templateId(), Engine::book_.unknownContext);
        }
    };

    Engine& engine() noexcept { return static_cast<Engine&>(*this); }
};

}
