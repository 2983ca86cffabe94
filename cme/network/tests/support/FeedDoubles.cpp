/*
 * Turns feed and receiver callbacks into text lines and lets a test block until the lines it
 * expects are there. The listener and the receiver format each event and add it to an EventLog
 * they only refer to, so the log must outlive them. Adding a line wakes the waiters, which check
 * the whole list again. Waits are bounded, so a missing event shows as false or an empty string
 * and not as a hang.
 */
#include "cme/network/tests/support/FeedDoubles.h"

#include "cme/network/PacketHandOver.h"
#include "cme/network/SharedPacket.h"

#include <algorithm>
#include <thread>

namespace Quarn::CME::Telq::Testing
{

namespace
{

constexpr std::chrono::seconds s_waitBound {5};

}

void EventLog::add(const std::string& line)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
    }
    // Notified after the mutex is released, so a woken waiter can take it at once.
    changed_.notify_all();
}

std::vector<std::string> EventLog::lines() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

// The predicate runs with the log's mutex held, so it must not call back into the same log.
bool EventLog::waitUntil(const std::function<bool(const std::vector<std::string>&)>& done) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, s_waitBound, [&] { return done(lines_); });
}

// Counts equal lines from the start of the log, not from the call: to see a second "onConnected
// A", pass 2.
bool EventLog::waitForLine(const std::string& line, std::size_t times) const
{
    return waitUntil([&](const std::vector<std::string>& lines) {
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line)) >= times;
    });
}

std::string EventLog::waitForPrefix(const std::string& prefix) const
{
    std::string found;
    waitUntil([&](const std::vector<std::string>& lines) {
        for (const std::string& line : lines)
        {
            if (line.compare(0, prefix.size(), prefix) == 0)
            {
                // Copied while the lock is held, as the list may grow and reallocate afterwards.
                found = line;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::string roleOf(const NetFeed& feed)
{
    return std::string(1, static_cast<char>(feed.role));
}

void RecordingFeedListener::onConnected(const MulticastFeed& feed)
{
    log_.add("onConnected " + roleOf(feed));
}

void RecordingFeedListener::onConnectIssue(const MulticastFeed& feed, const char* warning)
{
    log_.add("onConnectIssue " + roleOf(feed) + " " + warning);
}

void RecordingFeedListener::onConnectFailure(const MulticastFeed& feed, const char* reason)
{
    log_.add("onConnectFailure " + roleOf(feed) + " " + reason);
}

void RecordingFeedListener::onDisconnected(const MulticastFeed& feed)
{
    log_.add("onDisconnected " + roleOf(feed));
}

// Counts before trying, so refused attempts count too and waitForAttempts() works while a test
// holds the lock.
bool RecordingReceiver::tryAcquire()
{
    attempts_.fetch_add(1, std::memory_order_acq_rel);
    return lock_.try_lock();
}

void RecordingReceiver::release()
{
    lock_.unlock();
}

void RecordingReceiver::onPacket(SharedPacket& packet)
{
    {
        // Stored before the line is logged: a test that has waited for the line finds the time and
        // source already there. The mutex is released before the hook, which may block without
        // blocking the accessors.
        std::lock_guard<std::mutex> lock(mutex_);
        receiveTimes_.push_back(packet.receiveTime().ticks());
        sources_.push_back(packet.source());
    }
    const std::string id = packet.source() != nullptr ? packet.source()->id : std::string("?");
    log_.add("packet " + id + " " + std::string(packet.data(), packet.size()));
    if (onPacketHook)
        onPacketHook(packet);
}

void RecordingReceiver::onTimeout(const NetFeed& feed)
{
    log_.add("timeout " + feed.id);
}

void RecordingReceiver::onFailure(const NetFeed& feed, const char* text)
{
    log_.add("failure " + feed.id + " " + text);
}

void RecordingReceiver::onBadDatagram(const NetFeed& feed, std::size_t size, std::size_t maxSize)
{
    std::string line = "bad datagram " + feed.id + " ";
    describeBadDatagram(line, size, maxSize);
    log_.add(line);
}

bool RecordingReceiver::waitForAttempts(std::uint64_t more) const
{
    // Counts from the call: with 40 attempts made and 3 more wanted, the target is 43. Attempts
    // signal no condition variable, so the loop polls and yields.
    const std::uint64_t target = attempts() + more;
    const auto deadline = std::chrono::steady_clock::now() + s_waitBound;
    while (attempts() < target)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

std::vector<std::uint64_t> RecordingReceiver::receiveTimes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return receiveTimes_;
}

// Copies the pointers, not the feeds, which must still exist when a test dereferences them.
std::vector<const NetFeed*> RecordingReceiver::sources() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sources_;
}

}
