// LogPlayerImpl: the log player's parts and its replay thread, behind the
// LogPlayer that owns it (LogPlayer.h).
//
// The parts, each in a unit of its own: what is read and for whom
// (LogPlayerSource: the reader and the table of pairs, LogPlayerPairs, each
// pair a LogPlayerPair with its subscriber and pipe), when a record goes out
// (LogPlayerPacing), the records held for later (LogPlayerHeldRecords), and
// the state shared with the callers (LogPlayerControl).
//
// Threads: the callers' side (start, stop, join, subscribe; LogPlayer.cpp)
// runs on any thread; the replay thread runs run() (LogPlayerReplay.cpp):
// the reading phase delivers each record read, the end phase serves late
// subscribers. Subscribers and signal slots run on the replay thread without
// any of the player's locks.
#pragma once

#include "ice/handler-core/ILogStream.h"
#include "ice/handler-core/LogDataHandler.h"
#include "ice/handler-core/LogEntry.h"
#include "ice/handler-core/LogPlayerClock.h"
#include "ice/handler-core/LogPlayerControl.h"
#include "ice/handler-core/LogPlayerHeldRecords.h"
#include "ice/handler-core/LogPlayerPacing.h"
#include "ice/handler-core/LogPlayerPair.h"
#include "ice/handler-core/LogPlayerSource.h"
#include "system/Thread.h"

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

class LogPlayerImpl : public System::Thread
{
public:
    // The player's side of LogPlayerPipe: records keep their read order
    // across pipes. Only the player may use it.
    struct PipeAccess
    {
        static void push(LogPlayerPipe& pipe, const LogEntry& entry, std::uint64_t sequence)
        {
            pipe.push(entry, sequence);
        }
        static bool frontSequence(const LogPlayerPipe& pipe, std::uint64_t* sequence)
        {
            return pipe.frontSequence(sequence);
        }
        static bool copyFront(const LogPlayerPipe& pipe, LogEntry* entry) { return pipe.copyFront(entry); }
    };

    LogPlayerImpl(
        ILogStream& stream, float speedMultiplier, unsigned auxDelayMs, std::shared_ptr<LogPlayerClock> clock);
    LogPlayerImpl(const std::vector<std::string>& files, float speedMultiplier, unsigned auxDelayMs,
        std::shared_ptr<LogPlayerClock> clock);
    ~LogPlayerImpl() override = default;

    // The callers' side (LogPlayer.cpp): see LogPlayer.
    void startReplay();
    void stopReplay();
    void joinReplay();
    void requestStop();
    void subscribe(const std::string& source, int tag, const LogDataHandler& handler);

    bool onReplayThread() const noexcept;

    LogPlayerSource source;
    LogPlayerControl control;
    LogPlayerHeldRecords<PipeAccess> held;

    boost::signals2::signal<void(const std::string&)> onReplayError;
    boost::signals2::signal<void()> onReplayFinished;
    boost::signals2::signal<void()> onInputExhausted;
    // Records read: written by the replay thread, read by recordsRead().
    std::atomic<std::uint64_t> recordCount{0};

private:
    // The replay thread (LogPlayerReplay.cpp).
    enum class Delivery
    {
        Done,
        // A stop came first: the record is kept for the next run.
        Stopped,
        // The pair has no subscriber (any more): the record is held.
        NoSubscriber
    };

    void run() override;
    void readingPhase();
    void endPhase();
    bool handleException();
    Delivery deliver(LogPlayerPair& pair, const LogEntry& entry, bool paced = true);
    Delivery deliverPaced(LogPlayerPair& pair, const LogEntry& entry, std::int64_t delayNs);
    Delivery deliverRead(LogPlayerPair& pair, const LogEntry& entry, bool paced);
    void hold(LogPlayerPair& pair, const LogEntry& entry, std::uint64_t sequence);
    bool drainHeld();
    bool drainHeldIfSubscriptionsChanged();
    void reportMisordered(const LogPlayerPacing::Misordered& times);

    LogPlayerPacing pacing;

    // Replay thread only.
    std::uint64_t nextReadSequence = 0;
    std::uint64_t seenSubscriptions = 0;
    LogEntry readEntry;
    LogEntry heldEntry;
};

}
}
}
