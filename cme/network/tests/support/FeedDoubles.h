// Test doubles around the multicast feeds: a manual watch, a listener and a
// receiver that record what reaches them, and a wait on those records.
#pragma once

#include "cme/network/MulticastFeed.h"
#include "cme/network/SharedReceiver.h"
#include "cme/protocol/Watch.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Quarn::CME::Telq::Testing
{

// A clock that moves only when told.
class ManualWatch final : public WatchService
{
public:
    explicit ManualWatch(std::uint64_t ticks = 1000000000)
        : ticks_(ticks)
    {
    }

    const char* id() const override { return "Manual Watch"; }
    Timestamp now() override { return Timestamp(ticks_.load(std::memory_order_acquire)); }

    void set(std::uint64_t ticks) { ticks_.store(ticks, std::memory_order_release); }
    void advance(std::int64_t nanoseconds)
    {
        ticks_.fetch_add(static_cast<std::uint64_t>(nanoseconds), std::memory_order_acq_rel);
    }

private:
    std::atomic<std::uint64_t> ticks_;
};

// One text line per event, kept in order; any thread may add, and a test
// waits for the lines it expects.
class EventLog
{
public:
    void add(const std::string& line);
    std::vector<std::string> lines() const;
    // Waits (at most 5 s) until the predicate holds over the lines.
    bool waitUntil(const std::function<bool(const std::vector<std::string>&)>& done) const;
    // Waits until `line` is there `times` times.
    bool waitForLine(const std::string& line, std::size_t times = 1) const;
    // Waits until a line begins with `prefix`; returns the first such line,
    // or nothing after 5 s.
    std::string waitForPrefix(const std::string& prefix) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// "A" or "B".
std::string roleOf(const NetFeed& feed);

// Writes "onConnected A", "onConnectIssue A <text>", "onConnectFailure A
// <text>" and "onDisconnected A".
class RecordingFeedListener : public MulticastFeedListener
{
public:
    explicit RecordingFeedListener(EventLog& log)
        : log_(log)
    {
    }

    void onConnected(const MulticastFeed& feed) override;
    void onConnectIssue(const MulticastFeed& feed, const char* warning) override;
    void onConnectFailure(const MulticastFeed& feed, const char* reason) override;
    void onDisconnected(const MulticastFeed& feed) override;

private:
    EventLog& log_;
};

// A receiver whose lock a test can hold to make it busy. Writes
// "packet <feed id> <bytes>", "timeout <feed id>", "failure <feed id>
// <text>" and "bad datagram <feed id> <text of describeBadDatagram>"; counts the lock attempts, one per pass over a connected feed.
class RecordingReceiver : public SharedReceiver
{
public:
    explicit RecordingReceiver(EventLog& log)
        : log_(log)
    {
    }

    bool tryAcquire() override;
    void release() override;
    void onPacket(SharedPacket& packet) override;
    void onTimeout(const NetFeed& feed) override;
    void onFailure(const NetFeed& feed, const char* text) override;
    void onBadDatagram(const NetFeed& feed, std::size_t size, std::size_t maxSize) override;

    // Holds the lock from the test's thread (busy) and gives it back.
    void hold() { lock_.lock(); }
    void unhold() { lock_.unlock(); }
    std::uint64_t attempts() const { return attempts_.load(std::memory_order_acquire); }
    // Waits (at most 5 s) until `more` further attempts were made.
    bool waitForAttempts(std::uint64_t more) const;

    // Called inside onPacket after the line is written (may block or throw).
    std::function<void(SharedPacket&)> onPacketHook;
    // Receive times of the packets, in order.
    std::vector<std::uint64_t> receiveTimes() const;
    // Sources of the packets, in order.
    std::vector<const NetFeed*> sources() const;

private:
    EventLog& log_;
    std::mutex lock_;
    std::atomic<std::uint64_t> attempts_ {0};
    mutable std::mutex mutex_;
    std::vector<std::uint64_t> receiveTimes_;
    std::vector<const NetFeed*> sources_;
};

}
