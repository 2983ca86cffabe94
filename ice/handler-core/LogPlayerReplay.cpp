// The log player's replay thread: its duty cycle, from the record read to
// its delivery or its hold, and the end phase that serves late subscribers.
//
// Per record on the common path (a paced or unpaced record of a subscribed
// pair, nothing held, no stop): one uncontended lock to read the record and
// find its pair (LogPlayerSource), no allocation once the buffers have grown,
// and a clock read only when pacing is on.
#include "ice/handler-core/LogPlayerImpl.h"

#include "ice/handler-core/LogPlayerException.h"

#include <exception>
#include <ios>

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

}

bool LogPlayerImpl::onReplayThread() const noexcept
{
    return s_replayingPlayer == this;
}

void LogPlayerImpl::run()
{
    s_replayingPlayer = this;
    std::exception_ptr escaped;
    try
    {
        readingPhase();
        if (!control.stopRequested())
            endPhase();
    }
    catch (...)
    {
        // Only a throwing error slot gets here; the run still ends.
        escaped = std::current_exception();
    }
    control.running_.store(false, std::memory_order_seq_cst);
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

void LogPlayerImpl::readingPhase()
{
    LogEntry& entry = readEntry;
    // What an earlier run kept goes out before the next record read.
    seenSubscriptions = control.subscriptions_.load(std::memory_order_seq_cst);
    drainHeld();
    while (!control.stopRequested())
    {
        LogPlayerPair* pair = nullptr;
        bool pacedRecord = true;
        try
        {
            if (!source.next(entry, &pair, &pacedRecord))
                return;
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
        catch (const LogPlayerPacing::Misordered& times)
        {
            reportMisordered(times);
            misordered = true;
        }

        if (pair->pending && pair->currentHandler())
        {
            seenSubscriptions = control.subscriptions_.load(std::memory_order_seq_cst);
            drainHeld();
        }
        else
        {
            drainHeldIfSubscriptionsChanged();
        }
        if (control.stopRequested())
        {
            // A stop asked for by a held record's subscriber.
            held.keep(*pair, entry, sequence);
            return;
        }
        if (!pair->currentHandler())
        {
            hold(*pair, entry, sequence);
            continue;
        }
        // A misordered record is dropped unless it has to be held.
        if (misordered)
            continue;
        const Delivery delivery =
            pacedRecord ? deliverPaced(*pair, entry, delayNs) : deliverRead(*pair, entry, false);
        if (delivery == Delivery::Stopped)
            held.keep(*pair, entry, sequence);
        else if (delivery == Delivery::NoSubscriber)
            hold(*pair, entry, sequence);
    }
}

// Waits for late subscribers as long as the finish flag is cleared, and
// serves subscriptions that come while held records are delivered.
void LogPlayerImpl::endPhase()
{
    for (;;)
    {
        const std::uint64_t events = control.stateEventCount();
        if (control.finishedEnabled_.load(std::memory_order_seq_cst)
            && control.newSubscription_.load(std::memory_order_seq_cst))
            control.newSubscription_.store(false, std::memory_order_seq_cst);
        seenSubscriptions = control.subscriptions_.load(std::memory_order_seq_cst);
        drainHeld();
        if (control.stopRequested())
            return;
        onInputExhausted();
        if (control.stopRequested())
            return;
        if (!control.finishedEnabled_.load(std::memory_order_seq_cst))
        {
            control.waitForStateEvent(events);
            continue;
        }
        if (!control.newSubscription_.exchange(false, std::memory_order_seq_cst))
            return;
    }
}

// Reports the exception being handled; true for an input failure.
bool LogPlayerImpl::handleException()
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

void LogPlayerImpl::reportMisordered(const LogPlayerPacing::Misordered& times)
{
    const LogReader::Position position = source.position();
    onReplayError(LogPlayerException::MisorderedRecord(" at line " + std::to_string(position.line) + " of "
        + position.input + ": recorded at " + LogPlayerPacing::timeText(times.recordUs)
        + ", before the record read before it (recorded at " + LogPlayerPacing::timeText(times.previousUs) + ").")
                      .toString());
}

// `paced`: the delivery is the one the next paced record's wait counts from.
LogPlayerImpl::Delivery LogPlayerImpl::deliver(LogPlayerPair& pair, const LogEntry& entry, bool paced)
{
    if (!control.mayDeliver())
        return Delivery::Stopped;
    if (!pair.beginDelivery())
        return Delivery::NoSubscriber;
    try
    {
        pair.seenHandler()(entry.source, entry.tag, entry.data, entry.time);
    }
    catch (...)
    {
        // A record whose subscriber throws is reported and dropped.
        pair.endDelivery();
        if (paced)
            pacing.delivered();
        handleException();
        return Delivery::Done;
    }
    pair.endDelivery();
    if (paced)
        pacing.delivered();
    return Delivery::Done;
}

// Delivers a record read now, after its delay.
LogPlayerImpl::Delivery LogPlayerImpl::deliverPaced(LogPlayerPair& pair, const LogEntry& entry,
    std::int64_t delayNs)
{
    if (!pair.currentHandler())
        return Delivery::NoSubscriber;
    if (delayNs != 0)
    {
        // A stop ends the wait at once.
        pacing.wait(delayNs, [this] { return control.stopRequested(); });
        if (control.stopRequested())
            return Delivery::Stopped;
    }
    return deliverRead(pair, entry, true);
}

// Delivers the record read last once deliveries may go out. A pair that got
// its subscriber after the reading phase last looked (on another thread,
// while deliveries were held or while this record waited for its time) has
// its held records go out first: each was read before this one.
LogPlayerImpl::Delivery LogPlayerImpl::deliverRead(LogPlayerPair& pair, const LogEntry& entry, bool paced)
{
    if (!control.mayDeliver())
        return Delivery::Stopped;
    drainHeldIfSubscriptionsChanged();
    if (control.stopRequested())
        return Delivery::Stopped;
    return deliver(pair, entry, paced);
}

void LogPlayerImpl::hold(LogPlayerPair& pair, const LogEntry& entry, std::uint64_t sequence)
{
    if (held.hold(pair, entry, sequence) == decltype(held)::Outcome::FirstDropOfPair)
        onReplayError(held.limitReachedText(pair));
}

// Delivers the held records of every subscribed pair, all pairs merged in
// read order, without pacing. True when a record went out.
bool LogPlayerImpl::drainHeld()
{
    bool delivered = false;
    while (!control.stopRequested())
    {
        const bool heldBefore = control.deliveriesHeld_.load(std::memory_order_seq_cst);
        LogPlayerPair* next = held.next();
        if (next == nullptr)
            break;
        // A record chosen while deliveries were held (at any point of the
        // choice) is chosen again once they may go out: the pairs
        // subscribed under the hold take part.
        if (heldBefore || control.deliveriesHeld_.load(std::memory_order_seq_cst))
        {
            if (!control.mayDeliver())
                break;
            continue;
        }
        if (!held.copyFront(*next, &heldEntry))
            break;
        const Delivery delivery = deliver(*next, heldEntry, source.paced(heldEntry.tag));
        if (delivery == Delivery::Stopped)
            break;
        // An unsubscribed pair keeps its records; the next pass skips it.
        if (delivery == Delivery::NoSubscriber)
            continue;
        held.delivered(*next);
        delivered = true;
    }
    held.prune();
    return delivered;
}

// True when a held record went out.
bool LogPlayerImpl::drainHeldIfSubscriptionsChanged()
{
    const std::uint64_t current = control.subscriptions_.load(std::memory_order_seq_cst);
    if (current == seenSubscriptions)
        return false;
    seenSubscriptions = current;
    return drainHeld();
}

}
}
}
