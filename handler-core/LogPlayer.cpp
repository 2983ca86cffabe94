#include "handler-core/LogPlayer.h"

#include "system/Thread.h"
#include "threads/Condition.h"
#include "threads/Mutex.h"

#include <boost/signals2/signal.hpp>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <ios>
#include <limits>
#include <map>
#include <utility>

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

namespace
{

// The player whose replay thread is the calling thread, if any.
thread_local const void* s_replayingPlayer = nullptr;

constexpr std::int64_t s_int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t s_int64Min = std::numeric_limits<std::int64_t>::min();

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) noexcept
{
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? s_int64Max : s_int64Min;
    return sum;
}

std::int64_t saturatingMultiply(std::int64_t a, std::int64_t b) noexcept
{
    std::int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product))
        return (a < 0) != (b < 0) ? s_int64Min : s_int64Max;
    return product;
}

// A record recorded before the one read before it: both times, in
// microseconds since 1970-01-01 00:00:00.
struct Misordered
{
    std::int64_t recordUs;
    std::int64_t previousUs;
};

// The time in the layout of the log's own lines: "YYYYMMDD-HH:MM:SS.ffffff".
std::string logTimeText(std::int64_t microseconds)
{
    std::int64_t seconds = microseconds / 1000000;
    std::int64_t fraction = microseconds % 1000000;
    if (fraction < 0)
    {
        fraction += 1000000;
        --seconds;
    }
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm fields {};
    if (::gmtime_r(&time, &fields) == nullptr)
        return std::to_string(microseconds) + " us";
    char text[64] = {};
    std::snprintf(text, sizeof text, "%04d%02d%02d-%02d:%02d:%02d.%06d", fields.tm_year + 1900, fields.tm_mon + 1,
        fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec, static_cast<int>(fraction));
    return text;
}

// The delays between deliveries, from the recorded times in read order.
class Pacing
{
public:
    Pacing(float speedMultiplier, unsigned auxDelayMs) noexcept
        : speedMultiplier_(speedMultiplier)
        , auxDelayMs_(auxDelayMs)
    {
    }

    // False when records go out as fast as they are read, unchecked.
    bool enabled() const noexcept { return auxDelayMs_ != 0 || std::fabs(speedMultiplier_) > FLT_EPSILON; }

    // The delay in nanoseconds of the record after the one read before it;
    // 0 for the first. Throws Misordered for a record older than the one
    // before it, which then becomes the reference for the next.
    std::int64_t delayNs(const timeval& time)
    {
        const std::int64_t microseconds =
            saturatingAdd(saturatingMultiply(static_cast<std::int64_t>(time.tv_sec), 1000000), time.tv_usec);
        const bool first = !havePrevious_;
        const std::int64_t previous = previousUs_;
        previousUs_ = microseconds;
        havePrevious_ = true;
        if (!enabled() || first)
            return 0;
        if (microseconds < previous)
            throw Misordered {microseconds, previous};
        // Sub-millisecond parts of the gap are dropped.
        const std::int64_t gapMs = (microseconds - previous) / 1000;
        const float scaled = std::ceil(static_cast<float>(gapMs) * speedMultiplier_);
        std::int64_t delayMs = 0;
        if (scaled >= 9.2e18f)
            delayMs = s_int64Max;
        else if (scaled <= -9.2e18f)
            delayMs = s_int64Min;
        else if (!std::isnan(scaled))
            delayMs = static_cast<std::int64_t>(scaled);
        return saturatingMultiply(saturatingAdd(delayMs, auxDelayMs_), 1000000);
    }

private:
    float speedMultiplier_;
    std::int64_t auxDelayMs_;
    bool havePrevious_ = false;
    std::int64_t previousUs_ = 0;
};

// The subscriber and held records of one (source, tag) pair.
//
// A subscription change and a delivery exclude each other: the replay thread
// takes the subscriber under handlerMutex when it starts a call and marks the
// call as running, and a change made on another thread waits until no call
// runs. Once an unsubscription returns, the old subscriber is not running and
// is never called again, so its owner may go.
struct LogProcessor
{
    LogProcessor(const std::string& pairSource, int pairTag)
        : pipe(std::make_shared<LogPlayerPipe>())
        , source(pairSource)
        , tag(pairTag)
    {
    }

    // The subscriber as the replay thread last saw it, refreshed when a
    // subscription changed it. Replay thread only.
    const LogPlayer::DataHandler& currentHandler()
    {
        if (handlerVersion.load(std::memory_order_acquire) != seenVersion)
        {
            Concurrency::MutexHold hold(handlerMutex);
            refreshLocked();
        }
        return seenHandler;
    }

    // Replay thread: takes the current subscriber for one call (in
    // seenHandler); false, and no call, when there is none. Takes no lock
    // unless a subscription changed the subscriber: the replay thread marks
    // the call (delivering) before it reads the version, and a subscribing
    // thread changes the version before it reads the mark (both sequentially
    // consistent), so either the call uses the new subscriber or the
    // subscription waits for the call's end.
    bool beginDelivery()
    {
        delivering.store(true, std::memory_order_seq_cst);
        if (handlerVersion.load(std::memory_order_seq_cst) != seenVersion)
        {
            Concurrency::MutexHold hold(handlerMutex);
            refreshLocked();
        }
        if (seenHandler)
            return true;
        endDelivery();
        return false;
    }

    // Replay thread: the call begun by beginDelivery has returned. Wakes a
    // subscription that waits for it, if any (same reasoning with waiters).
    void endDelivery()
    {
        delivering.store(false, std::memory_order_seq_cst);
        if (waiters.load(std::memory_order_seq_cst) != 0)
        {
            Concurrency::MutexHold hold(handlerMutex);
            deliveryEnded.signalAll();
        }
    }

    // Replaces the subscriber. Off the replay thread (waitForDelivery) first
    // waits for the end of a call in progress.
    void subscribe(const LogPlayer::DataHandler& newHandler, bool waitForDelivery)
    {
        LogPlayer::DataHandler old;
        {
            Concurrency::MutexHold hold(handlerMutex);
            old = std::move(handler);
            handler = newHandler;
            handlerVersion.fetch_add(1, std::memory_order_seq_cst);
            if (waitForDelivery)
            {
                waiters.fetch_add(1, std::memory_order_seq_cst);
                while (delivering.load(std::memory_order_seq_cst))
                    deliveryEnded.wait(handlerMutex);
                waiters.fetch_sub(1, std::memory_order_seq_cst);
            }
        }
    }

    // Under handlerMutex.
    void refreshLocked()
    {
        const std::uint64_t version = handlerVersion.load(std::memory_order_relaxed);
        if (version == seenVersion)
            return;
        seenHandler = handler;
        seenVersion = version;
    }

    const std::shared_ptr<LogPlayerPipe> pipe;
    const std::string source;
    const int tag;

    Concurrency::Mutex handlerMutex;
    // Signalled when a call of the subscriber returns.
    Concurrency::Condition deliveryEnded;
    // Guarded by handlerMutex.
    LogPlayer::DataHandler handler;
    // Set by the replay thread while it calls seenHandler; read by
    // subscribing threads.
    std::atomic<bool> delivering{false};
    // Subscribing threads waiting for a call's end: written by them under
    // handlerMutex, read by the replay thread after each call.
    std::atomic<std::uint32_t> waiters{0};
    // Written by subscribing threads under handlerMutex after handler
    // changed; read by the replay thread to see whether its copy is stale.
    std::atomic<std::uint64_t> handlerVersion{0};

    // Written by the replay thread under handlerMutex; read by it alone.
    LogPlayer::DataHandler seenHandler;
    std::uint64_t seenVersion = 0;
    // Replay thread only.
    bool pending = false;
    bool overflowReported = false;
};

}

LogPlayer::Exception::Exception(const std::string& message)
    : DomainException(message)
{
}

LogPlayer::Exception::EmptyDataSource::EmptyDataSource()
    : Exception("Data source must be non empty string")
{
}

LogPlayer::Exception::MisorderedRecord::MisorderedRecord(const std::string& detail)
    : Exception("Incorrectly ordered log record" + detail)
{
}

class LogPlayer::Impl : public System::Thread
{
public:
    Impl(float speedMultiplier, unsigned auxDelayMs, std::shared_ptr<LogPlayerClock> playerClock)
        : Thread("Quarn::HandlerCore::Common::LogPlayer")
        , pacing(speedMultiplier, auxDelayMs)
        , clock(playerClock ? std::move(playerClock) : std::make_shared<SystemLogPlayerClock>())
    {
    }

    ~Impl() override = default;

    bool onReplayThread() const noexcept { return s_replayingPlayer == this; }

    void startReplay()
    {
        bool expected = false;
        if (!running.compare_exchange_strong(expected, true, std::memory_order_seq_cst))
            return;
        if (onReplayThread())
        {
            // The thread is still ending this run; it cannot start itself.
            running.store(false, std::memory_order_seq_cst);
            return;
        }
        // A run that ended on its own may still be in its end signal.
        Thread::join();
        stopRequested.store(false, std::memory_order_seq_cst);
        try
        {
            Thread::start(Thread::Callback());
        }
        catch (...)
        {
            running.store(false, std::memory_order_seq_cst);
            throw;
        }
    }

    void stopReplay()
    {
        bool expected = true;
        if (running.compare_exchange_strong(expected, false, std::memory_order_seq_cst))
            requestStop();
        joinReplay();
    }

    void joinReplay()
    {
        if (!onReplayThread())
            Thread::join();
    }

    void requestStop()
    {
        stopRequested.store(true, std::memory_order_seq_cst);
        clock->wake();
        notifyState();
    }

    // Wakes the end phase: a subscription, a change of the finish flag or a
    // stop request happened.
    void notifyState()
    {
        Concurrency::MutexHold hold(stateMutex);
        ++stateEvents;
        stateChanged.signalAll();
    }

    std::uint64_t stateEventCount()
    {
        Concurrency::MutexHold hold(stateMutex);
        return stateEvents;
    }

    void waitForStateEvent(std::uint64_t seen)
    {
        Concurrency::MutexHold hold(stateMutex);
        while (stateEvents == seen && !stopRequested.load(std::memory_order_seq_cst))
            stateChanged.wait(stateMutex);
    }

    // Under mutex.
    LogProcessor& processorFor(const std::string& source, int tag)
    {
        if (source.empty())
            throw Exception::EmptyDataSource();
        // A replay interleaves the records of a few pairs: those met last are
        // found without building a key. Processors live as long as the player.
        for (LogProcessor* recent : recentProcessors)
        {
            if (recent != nullptr && recent->tag == tag && recent->source == source)
                return *recent;
        }
        auto found = processors.find(std::make_pair(source, tag));
        if (found == processors.end())
        {
            found = processors
                        .emplace(std::make_pair(source, tag), std::unique_ptr<LogProcessor>(new LogProcessor(source, tag)))
                        .first;
        }
        LogProcessor* processor = found->second.get();
        recentProcessors[nextRecent] = processor;
        nextRecent = (nextRecent + 1) % s_recentProcessors;
        return *processor;
    }

    // Under mutex.
    bool pacedLocked(int tag) const
    {
        return std::find(unpacedTags.begin(), unpacedTags.end(), tag) == unpacedTags.end();
    }

    bool paced(int tag)
    {
        Concurrency::MutexHold hold(mutex);
        return pacedLocked(tag);
    }

    void subscribe(const std::string& source, int tag, const DataHandler& handler)
    {
        LogProcessor* processor = nullptr;
        {
            Concurrency::MutexHold hold(mutex);
            processor = &processorFor(source, tag);
        }
        // Without the player's lock: the call being waited for may itself
        // subscribe or add parsers. Processors live as long as the player.
        processor->subscribe(handler, !onReplayThread());
        newSubscription.store(true, std::memory_order_seq_cst);
        subscriptions.fetch_add(1, std::memory_order_seq_cst);
        notifyState();
    }

    // Reports the exception being handled; true for an input failure.
    bool handleException()
    {
        std::string text;
        bool inputFailure = false;
        try
        {
            throw;
        }
        catch (const LogReader::IOFailure& e)
        {
            text = "I/O error: " + e.toString();
            inputFailure = true;
        }
        catch (const Quarn::Exception& e)
        {
            text = e.toString();
        }
        catch (const std::ios_base::failure& e)
        {
            text = std::string("I/O error: ") + e.what();
            inputFailure = true;
        }
        catch (const std::exception& e)
        {
            text = e.what();
        }
        catch (...)
        {
            text = "Unresolved exception occurred while replay logs.";
        }
        onReplayError(text);
        return inputFailure;
    }

    enum class Delivery
    {
        Done,
        // A stop came first: the record is kept for the next run.
        Stopped,
        // The pair has no subscriber (any more): the record is held.
        NoSubscriber
    };

    // Waits while deliveries are held; false when a stop came first. No lock
    // unless held or stopped.
    bool mayDeliver()
    {
        if (!deliveriesHeld.load(std::memory_order_seq_cst) && !stopRequested.load(std::memory_order_seq_cst))
            return true;
        for (;;)
        {
            const std::uint64_t events = stateEventCount();
            if (stopRequested.load(std::memory_order_seq_cst))
                return false;
            if (!deliveriesHeld.load(std::memory_order_seq_cst))
                return true;
            waitForStateEvent(events);
        }
    }

    // `paced`: the delivery is the one the next paced record's wait counts
    // from.
    Delivery deliver(LogProcessor& processor, const LogEntry& entry, bool paced = true)
    {
        if (!mayDeliver())
            return Delivery::Stopped;
        if (!processor.beginDelivery())
            return Delivery::NoSubscriber;
        try
        {
            processor.seenHandler(entry.source, entry.tag, entry.data, entry.time);
        }
        catch (...)
        {
            // A record whose subscriber throws is reported and dropped.
            processor.endDelivery();
            if (paced)
                finishDelivery();
            handleException();
            return Delivery::Done;
        }
        processor.endDelivery();
        if (paced)
            finishDelivery();
        return Delivery::Done;
    }

    void finishDelivery()
    {
        if (pacing.enabled())
            lastDeliveryNs = clock->nowNs();
    }

    // Delivers a record read now, after its delay.
    Delivery deliverPaced(LogProcessor& processor, const LogEntry& entry, std::int64_t delayNs)
    {
        if (!processor.currentHandler())
            return Delivery::NoSubscriber;
        if (delayNs != 0)
        {
            // A stop ends the wait at once.
            clock->waitUntil(saturatingAdd(lastDeliveryNs, delayNs),
                [this] { return stopRequested.load(std::memory_order_seq_cst); });
            if (stopRequested.load(std::memory_order_seq_cst))
                return Delivery::Stopped;
        }
        return deliver(processor, entry);
    }

    // A record read but not delivered because of a stop waits in its pipe,
    // whatever the limit of held records, and goes out first in the next
    // run: a stop loses nothing.
    void keep(LogProcessor& processor, const LogEntry& entry, std::uint64_t sequence)
    {
        processor.pipe->push(entry, sequence);
        ++heldCount;
        if (!processor.pending)
        {
            processor.pending = true;
            pending.push_back(&processor);
        }
    }

    void hold(LogProcessor& processor, const LogEntry& entry, std::uint64_t sequence)
    {
        if (heldCount >= maxHeldRecords.load(std::memory_order_relaxed))
        {
            if (!processor.overflowReported)
            {
                processor.overflowReported = true;
                onReplayError("Held records limit (" + std::to_string(maxHeldRecords.load()) +
                    ") reached: records of source '" + processor.source + "' tag " + std::to_string(processor.tag) +
                    " without a subscriber are dropped");
            }
            return;
        }
        keep(processor, entry, sequence);
    }

    // Delivers the held records of every subscribed pair, all pairs merged
    // in read order, without pacing. True when a record went out.
    bool drainHeld()
    {
        bool delivered = false;
        while (!stopRequested.load(std::memory_order_seq_cst))
        {
            LogProcessor* next = nullptr;
            std::uint64_t nextSequence = 0;
            for (LogProcessor* processor : pending)
            {
                std::uint64_t sequence = 0;
                if (!processor->pipe->frontSequence(&sequence) || !processor->currentHandler())
                    continue;
                if (next == nullptr || sequence < nextSequence)
                {
                    next = processor;
                    nextSequence = sequence;
                }
            }
            if (next == nullptr || !next->pipe->copyFront(&heldEntry))
                break;
            const bool pacedRecord = paced(heldEntry.tag);
            if (pacedRecord && !timePasses(heldEntry))
                break;
            const Delivery delivery = deliver(*next, heldEntry, pacedRecord);
            if (delivery == Delivery::Stopped)
                break;
            // An unsubscribed pair keeps its records; the next pass skips it.
            if (delivery == Delivery::NoSubscriber)
                continue;
            next->pipe->pop();
            if (heldCount > 0)
                --heldCount;
            delivered = true;
        }
        pending.erase(std::remove_if(pending.begin(), pending.end(),
                          [](LogProcessor* processor) {
                              if (!processor->pipe->empty())
                                  return false;
                              processor->pending = false;
                              return true;
                          }),
            pending.end());
        return delivered;
    }

    // The record-time slots, told that the log's clock reached the record's;
    // like a delivery, they wait while deliveries are held. False when a
    // stop came first (nothing was told).
    bool timePasses(const LogEntry& entry)
    {
        if (!recordTimeSlots.load(std::memory_order_acquire))
            return true;
        if (!mayDeliver())
            return false;
        try
        {
            onRecordTime(entry.time);
        }
        catch (...)
        {
            handleException();
        }
        return true;
    }

    // True when a held record went out.
    bool drainHeldIfSubscriptionsChanged()
    {
        const std::uint64_t current = subscriptions.load(std::memory_order_seq_cst);
        if (current == seenSubscriptions)
            return false;
        seenSubscriptions = current;
        return drainHeld();
    }

    void readingPhase()
    {
        LogEntry& entry = readEntry;
        // What an earlier run kept goes out before the next record read.
        seenSubscriptions = subscriptions.load(std::memory_order_seq_cst);
        drainHeld();
        while (!stopRequested.load(std::memory_order_seq_cst))
        {
            LogProcessor* processor = nullptr;
            bool pacedRecord = true;
            try
            {
                Concurrency::MutexHold hold(mutex);
                if (!reader.read(entry))
                    return;
                processor = &processorFor(entry.source, entry.tag);
                pacedRecord = pacedLocked(entry.tag);
            }
            catch (...)
            {
                if (handleException())
                    return;
                continue;
            }
            const std::uint64_t sequence = nextReadSequence++;
            recordCount.store(nextReadSequence, std::memory_order_relaxed);
            bool misordered = false;
            std::int64_t delayNs = 0;
            try
            {
                // An unpaced record is neither delayed nor checked, and the
                // next paced record's gap counts from the paced one before.
                if (pacedRecord)
                    delayNs = pacing.delayNs(entry.time);
            }
            catch (const Misordered& times)
            {
                LogReader::Position position;
                {
                    Concurrency::MutexHold hold(mutex);
                    position = reader.position();
                }
                onReplayError(LogPlayer::Exception::MisorderedRecord(
                    " at line " + std::to_string(position.line) + " of " + position.input + ": recorded at "
                    + logTimeText(times.recordUs) + ", before the record read before it (recorded at "
                    + logTimeText(times.previousUs) + ").")
                                  .toString());
                misordered = true;
            }

            if (processor->pending && processor->currentHandler())
            {
                seenSubscriptions = subscriptions.load(std::memory_order_seq_cst);
                drainHeld();
            }
            else
            {
                drainHeldIfSubscriptionsChanged();
            }
            if (stopRequested.load(std::memory_order_seq_cst))
            {
                // A stop asked for by a held record's subscriber.
                keep(*processor, entry, sequence);
                return;
            }
            // Every record read before this one has gone out or is held for
            // a pair without a subscriber: time passes to this record's,
            // whether or not it has a subscriber. What the slots start
            // (a new subscription) is served before the record, and so is a
            // subscription made meanwhile on another thread. Held records
            // that go out then tell their own, earlier times: before this
            // record goes out, time passes to its time again, as often as
            // held records went out since.
            if (!misordered && pacedRecord && recordTimeSlots.load(std::memory_order_acquire))
            {
                for (;;)
                {
                    if (!timePasses(entry))
                    {
                        keep(*processor, entry, sequence);
                        return;
                    }
                    const bool drained = drainHeldIfSubscriptionsChanged();
                    if (stopRequested.load(std::memory_order_seq_cst))
                    {
                        keep(*processor, entry, sequence);
                        return;
                    }
                    if (!drained || !processor->currentHandler())
                        break;
                }
            }
            if (!processor->currentHandler())
            {
                hold(*processor, entry, sequence);
                continue;
            }
            // A misordered record is dropped unless it has to be held.
            if (misordered)
                continue;
            const Delivery delivery = pacedRecord ? deliverPaced(*processor, entry, delayNs)
                                                  : deliver(*processor, entry, false);
            if (delivery == Delivery::Stopped)
                keep(*processor, entry, sequence);
            else if (delivery == Delivery::NoSubscriber)
                hold(*processor, entry, sequence);
        }
    }

    // Waits for late subscribers as long as the finish flag is cleared, and
    // serves subscriptions that come while held records are delivered.
    void endPhase()
    {
        for (;;)
        {
            const std::uint64_t events = stateEventCount();
            if (finishedEnabled.load(std::memory_order_seq_cst) && newSubscription.load(std::memory_order_seq_cst))
                newSubscription.store(false, std::memory_order_seq_cst);
            seenSubscriptions = subscriptions.load(std::memory_order_seq_cst);
            drainHeld();
            if (stopRequested.load(std::memory_order_seq_cst))
                return;
            onInputExhausted();
            if (stopRequested.load(std::memory_order_seq_cst))
                return;
            if (!finishedEnabled.load(std::memory_order_seq_cst))
            {
                waitForStateEvent(events);
                continue;
            }
            if (!newSubscription.exchange(false, std::memory_order_seq_cst))
                return;
        }
    }

    void run() override
    {
        s_replayingPlayer = this;
        std::exception_ptr escaped;
        try
        {
            readingPhase();
            if (!stopRequested.load(std::memory_order_seq_cst))
                endPhase();
        }
        catch (...)
        {
            // Only a throwing error slot gets here; the run still ends.
            escaped = std::current_exception();
        }
        running.store(false, std::memory_order_seq_cst);
        try
        {
            onReplayFinished();
        }
        catch (...)
        {
            if (!escaped)
                escaped = std::current_exception();
        }
        s_replayingPlayer = nullptr;
        if (escaped)
            std::rethrow_exception(escaped);
    }

    // Guards reader and processors.
    Concurrency::Mutex mutex;
    LogReader reader;
    std::map<std::pair<std::string, int>, std::unique_ptr<LogProcessor>> processors;
    // Under mutex: the tags whose records go out unpaced (setPaced).
    std::vector<int> unpacedTags;
    // Under mutex: the processors looked up last, replaced in turn.
    static constexpr std::size_t s_recentProcessors = 8;
    LogProcessor* recentProcessors[s_recentProcessors] = {};
    std::size_t nextRecent = 0;

    boost::signals2::signal<void(const std::string&)> onReplayError;
    boost::signals2::signal<void()> onReplayFinished;
    boost::signals2::signal<void()> onInputExhausted;
    boost::signals2::signal<void(const timeval&)> onRecordTime;
    // Set once a record-time slot was connected (read by the replay thread
    // for every record instead of the signal, whose test takes its lock).
    std::atomic<bool> recordTimeSlots{false};

    Pacing pacing;
    const std::shared_ptr<LogPlayerClock> clock;

    // Set by start() and cleared by stop() or by the thread at the end of a
    // run; read by start() and stop() (compare-and-swap only).
    std::atomic<bool> running{false};
    // Set by stop(), stopRequest() and the destructor, cleared by start();
    // read by the replay thread.
    std::atomic<bool> stopRequested{false};
    // Written by enableOnLogReplayFinished; read by the replay thread.
    std::atomic<bool> finishedEnabled{true};
    // Written by holdDeliveries; read by the replay thread before every
    // delivery.
    std::atomic<bool> deliveriesHeld{false};
    // Set by subscriptions; cleared by the replay thread in the end phase.
    std::atomic<bool> newSubscription{false};
    // Counts subscriptions (written by subscribing threads); the replay
    // thread drains held records when it moved.
    std::atomic<std::uint64_t> subscriptions{0};
    // Records read: written by the replay thread, read by recordsRead().
    std::atomic<std::uint64_t> recordCount{0};
    // Written by setMaxHeldRecords; read by the replay thread.
    std::atomic<std::size_t> maxHeldRecords{defaultMaxHeldRecords_};

    // Wakes the end phase; stateEvents counts the events, under stateMutex.
    Concurrency::Mutex stateMutex;
    Concurrency::Condition stateChanged;
    std::uint64_t stateEvents = 0;

    // Replay thread only.
    std::int64_t lastDeliveryNs = 0;
    std::vector<LogProcessor*> pending;
    std::size_t heldCount = 0;
    std::uint64_t nextReadSequence = 0;
    std::uint64_t seenSubscriptions = 0;
    LogEntry readEntry;
    LogEntry heldEntry;
};

LogPlayer::LogPlayer(ILogStream& stream, float speedMultiplier, unsigned auxDelayMs,
    std::shared_ptr<LogPlayerClock> clock)
    : impl_(new Impl(speedMultiplier, auxDelayMs, std::move(clock)))
{
    impl_->reader.reset(stream);
}

LogPlayer::LogPlayer(const std::vector<std::string>& files, float speedMultiplier, unsigned auxDelayMs,
    std::shared_ptr<LogPlayerClock> clock)
    : impl_(new Impl(speedMultiplier, auxDelayMs, std::move(clock)))
{
    impl_->reader.reset(files);
}

LogPlayer::~LogPlayer()
{
    try
    {
        impl_->requestStop();
        impl_->joinReplay();
    }
    catch (...)
    {
    }
}

void LogPlayer::start()
{
    impl_->startReplay();
}

void LogPlayer::stop()
{
    impl_->stopReplay();
}

void LogPlayer::join()
{
    impl_->joinReplay();
}

void LogPlayer::stopRequest()
{
    impl_->requestStop();
}

void LogPlayer::enableOnLogReplayFinished(bool enable)
{
    impl_->finishedEnabled.store(enable, std::memory_order_seq_cst);
    impl_->notifyState();
}

void LogPlayer::holdDeliveries(bool hold)
{
    impl_->deliveriesHeld.store(hold, std::memory_order_seq_cst);
    impl_->notifyState();
}

boost::signals2::connection LogPlayer::setDefaultHandler(const LogReader::DefaultHandler& handler)
{
    Concurrency::MutexHold hold(impl_->mutex);
    return impl_->reader.setDefaultHandler(handler);
}

std::uint64_t LogPlayer::addParser(const std::string& regex, int tag, std::uint64_t timeIndex,
    std::uint64_t sourceIndex, std::uint64_t dataIndex, LogDataType::Enum type)
{
    Concurrency::MutexHold hold(impl_->mutex);
    return impl_->reader.addParser(regex, tag, timeIndex, sourceIndex, dataIndex, type);
}

void LogPlayer::removeParser(std::uint64_t id)
{
    Concurrency::MutexHold hold(impl_->mutex);
    impl_->reader.removeParser(id);
}

void LogPlayer::removeParser(const std::string& regex)
{
    Concurrency::MutexHold hold(impl_->mutex);
    impl_->reader.removeParser(regex);
}

void LogPlayer::removeAllParsers(int tag)
{
    Concurrency::MutexHold hold(impl_->mutex);
    impl_->reader.removeAllParsers(tag);
}

void LogPlayer::setPaced(int tag, bool paced)
{
    Concurrency::MutexHold hold(impl_->mutex);
    std::vector<int>& tags = impl_->unpacedTags;
    tags.erase(std::remove(tags.begin(), tags.end(), tag), tags.end());
    if (!paced)
        tags.push_back(tag);
}

void LogPlayer::removeAllParsers()
{
    Concurrency::MutexHold hold(impl_->mutex);
    impl_->reader.removeAllParsers();
}

std::shared_ptr<LogPlayerPipe> LogPlayer::getPipe(const std::string& source, int tag)
{
    Concurrency::MutexHold hold(impl_->mutex);
    return impl_->processorFor(source, tag).pipe;
}

void LogPlayer::subscribeOnReplayData(const std::string& source, int tag, const DataHandler& handler)
{
    impl_->subscribe(source, tag, handler);
}

boost::signals2::connection LogPlayer::subscribeOnReplayError(const ErrorSlot& slot)
{
    return impl_->onReplayError.connect(slot);
}

boost::signals2::connection LogPlayer::subscribeOnReplayFinished(const FinishedSlot& slot)
{
    return impl_->onReplayFinished.connect(slot);
}

boost::signals2::connection LogPlayer::subscribeOnInputExhausted(const FinishedSlot& slot)
{
    return impl_->onInputExhausted.connect(slot);
}

boost::signals2::connection LogPlayer::subscribeOnRecordTime(const RecordTimeSlot& slot)
{
    boost::signals2::connection connection = impl_->onRecordTime.connect(slot);
    impl_->recordTimeSlots.store(true, std::memory_order_release);
    return connection;
}

std::uint64_t LogPlayer::recordsRead() const noexcept
{
    return impl_->recordCount.load(std::memory_order_relaxed);
}

std::uint64_t LogPlayer::linesPassedOver() const noexcept
{
    return impl_->reader.linesPassedOver();
}

std::uint64_t LogPlayer::logLinesPassedOver() const noexcept
{
    return impl_->reader.logLinesPassedOver();
}

void LogPlayer::setMaxHeldRecords(std::size_t limit)
{
    impl_->maxHeldRecords.store(limit, std::memory_order_relaxed);
}

}
}
}
