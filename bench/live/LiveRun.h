// The live benchmark's run: one library configuration received on loopback
// multicast side by side with two plain receivers on the same groups, at a
// list of send rates, from a sender thread that plays a script of valid
// packets.
//
// Each step (one rate) starts a fresh live instance of the library between
// two plain receivers on the same groups: a batched one reading with
// recvmmsg joins before it, a blocking one reading with recv after it.
// Loopback hands a datagram to the sockets of a group one after the other,
// the socket joined last last and the others in the reverse order of
// joining, so the library is served first and the blocking receiver (the
// reference for latency) last. The step then plays the script's setup packets (definitions, resting books), waits until
// the library has applied them, then plays the measured packets at the rate.
// Every receiver stamps the packets it gets, by their index in the script,
// with the monotonic clock; the sender stamps each packet just before its
// send call. Latencies are paired per packet from the two stamps.
//
// The library's part lives behind Library: a CME or an ICE configuration
// (LiveCmeMain.cpp, LiveIceMain.cpp); the two libraries cannot share one
// program (each links its own build of the time library).
//
// This header holds what the parts share (the library's side, the script,
// the stamps, the options); ConfigurationRun drives the steps and prints the
// tables, and its parts lie beside it: CpuPlan (which thread runs on which
// CPU), KernelCounters (thread CPU time, socket drops), PlainReceivers,
// Sender, SnapshotLoop.cpp, Figures (a row's percentiles and CSV lines) and
// Options (the flags).
//
// Thread safety: a run is driven from one thread; Stamps are written by one
// receiving thread each and read by the driver after that thread has stopped.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace Quarn::Bench::Live
{

// CLOCK_MONOTONIC in nanoseconds.
std::int64_t nowNs();
// The kernel's id of the calling thread.
int currentThreadId();

struct Group
{
    std::string ip;
    int port = 0;
};

// The packets the sender plays, back to back in one buffer, each with the
// stream it goes to (a stream is a list of groups that all get a copy, as
// the A and B feeds of a CME channel do).
class Script
{
public:
    // Appends a packet as the next of its stream: the packets of a stream
    // are numbered from 1 in the order added (each library's sequence
    // numbers count the packets of one channel or group that way).
    void add(const char* data, std::size_t size, int stream);
    void add(const std::vector<char>& packet, int stream) { add(packet.data(), packet.size(), stream); }

    // The index of packet `sequence` (from 1) of `stream`; -1 for none.
    std::int64_t indexOf(int stream, std::int64_t sequence) const noexcept
    {
        if (stream < 0 || static_cast<std::size_t>(stream) >= byStream_.size() || sequence < 1
            || static_cast<std::size_t>(sequence) > byStream_[static_cast<std::size_t>(stream)].size())
            return -1;
        return static_cast<std::int64_t>(
            byStream_[static_cast<std::size_t>(stream)][static_cast<std::size_t>(sequence - 1)]);
    }
    // The sequence number (from 1) of packet `index` in its stream.
    std::int64_t sequenceOf(std::size_t index) const noexcept { return sequences_[index]; }

    std::size_t size() const noexcept { return streams_.size(); }
    const char* data(std::size_t index) const noexcept { return bytes_.data() + offsets_[index]; }
    std::size_t bytes(std::size_t index) const noexcept { return offsets_[index + 1] - offsets_[index]; }
    int stream(std::size_t index) const noexcept { return streams_[index]; }

    // The first packets, which set the library up (definitions, resting
    // orders); they are played before every measured phase.
    std::size_t setupPackets = 0;

private:
    std::vector<char> bytes_;
    std::vector<std::size_t> offsets_ {0};
    std::vector<std::uint8_t> streams_;
    std::vector<std::int64_t> sequences_;
    std::vector<std::vector<std::size_t>> byStream_;
};

// Receive (or callback) times by packet index, 0 for a packet not received.
// Written by the receiving threads (several, one packet each at a time, for
// a library with several workers); count() may be read by any thread at any
// time, times() only once the writers have stopped.
class Stamps
{
public:
    void reset(std::size_t packets);
    void stamp(std::int64_t index, std::int64_t timeNs) noexcept
    {
        if (index < 0 || static_cast<std::size_t>(index) >= times_.size())
            return;
        if (times_[static_cast<std::size_t>(index)] == 0)
            times_[static_cast<std::size_t>(index)] = timeNs;
        count_.fetch_add(1, std::memory_order_relaxed);
    }
    // Stamps made, copies included.
    std::uint64_t count() const noexcept { return count_.load(std::memory_order_relaxed); }
    const std::vector<std::int64_t>& times() const noexcept { return times_; }

private:
    std::vector<std::int64_t> times_;
    // Written by the receiving threads; read by the driver for progress.
    std::atomic<std::uint64_t> count_ {0};
};

// The recovery rows' watch for whole books: when, from the packet behind
// the hole on, a recorder's books first equal the exchange's after the last
// packet processed (or, at the end of a recovery on a channel that fell
// quiet, after the last packet sent). The recorder tells it of each packet
// processed and of the start and end of each recovery, and passes the check
// of its own books (`equalAfter(sequence)`).
//
// Thread safety: arm() and wholeNs() are the driver's; the rest is called
// by the recorder's processing threads, one at a time (the recorder
// serialises them).
class WholeBooks
{
public:
    explicit WholeBooks(const Script& script)
        : script_(script)
    {
    }

    // Before the packets are sent: whole books are looked for from packet
    // `sequence` on; `lastSent` is the sender's index of the last packet sent.
    void arm(std::int64_t sequence, const std::atomic<std::int64_t>* lastSent)
    {
        lastSent_ = lastSent;
        armed_.store(sequence, std::memory_order_release);
    }
    // When they were first whole, CLOCK_MONOTONIC nanoseconds; 0: not yet.
    std::int64_t wholeNs() const { return wholeNs_.load(std::memory_order_acquire); }

    void recoveryStarted() { recovering_ = true; }
    bool recovering() const { return recovering_; }
    void processed(std::int64_t sequence) { lastProcessed_ = std::max(lastProcessed_, sequence); }
    std::int64_t lastProcessed() const { return lastProcessed_; }

    // Whole after packet `sequence`: outside a recovery, from the armed
    // packet on, when `equalAfter(sequence)`.
    template <typename EqualAfter>
    void check(std::int64_t sequence, EqualAfter equalAfter)
    {
        if (wholeNs_.load(std::memory_order_relaxed) != 0 || recovering_
            || sequence < armed_.load(std::memory_order_acquire))
            return;
        if (equalAfter(sequence))
            wholeNs_.store(nowNs(), std::memory_order_release);
    }

    // The books now show the last snapshot and the packets after it: the
    // last processed, or, on a quiet channel, the last sent.
    template <typename EqualAfter>
    void recoveryEnded(EqualAfter equalAfter)
    {
        recovering_ = false;
        check(lastProcessed_, equalAfter);
        if (lastSent_ == nullptr)
            return;
        const std::int64_t sent = lastSent_->load(std::memory_order_acquire);
        if (sent >= 0)
            check(script_.sequenceOf(static_cast<std::size_t>(sent)), equalAfter);
    }

private:
    const Script& script_;
    bool recovering_ = false;
    std::int64_t lastProcessed_ = 0;
    const std::atomic<std::int64_t>* lastSent_ = nullptr;
    // Written by the driver before the packets are sent.
    std::atomic<std::int64_t> armed_ {std::numeric_limits<std::int64_t>::max()};
    // Written by the processing thread, read by the driver.
    std::atomic<std::int64_t> wholeNs_ {0};
};

// One library configuration.
class Library
{
public:
    virtual ~Library() = default;

    // "cme-ab", "ice-3": what --config selects and the CSV lines carry.
    virtual std::string id() const = 0;
    // One line: the layout and the settings that decide what is measured.
    virtual std::string description() const = 0;
    virtual const std::vector<std::vector<Group>>& streams() const = 0;
    virtual const Script& script() const = 0;
    // The index in the script of a datagram received from `stream`; -1 for
    // anything else.
    virtual std::int64_t packetIndex(int stream, const char* data, std::size_t size) const = 0;
    // Receive buffer the library asks for its sockets; the plain receivers
    // ask for the same.
    virtual int socketBufferSize() const = 0;
    // Receiving threads of an instance (the CME feed engine's workers).
    virtual int receivingThreads() const { return 1; }
    // Starts a fresh live instance (its receiving threads bound to `cpus`
    // unless empty) whose callback for each processed packet stamps
    // `stamps`, and returns once its feeds are joined; false with the reason
    // in `error`.
    virtual bool start(Stamps& stamps, const std::vector<int>& cpus, std::string& error) = 0;
    // Stops and destroys the instance.
    virtual void stop() = 0;
    // Gap (and other) warnings the instance reported, and the first text.
    virtual std::uint64_t warnings() const = 0;
    virtual std::string firstWarning() const = 0;
    // What the last instance's callbacks showed beyond the stamped one
    // (the books it reported), to tell that it built books.
    virtual std::string callbackNote() const = 0;
    // What the client is given for one datagram left out, and the settings
    // that decide it; printed under that row.
    virtual std::string holeNote() const = 0;

    // Whether the instance has applied the script's setup packets (each
    // stamped, unless its books came from a snapshot of them).
    virtual bool setupApplied(const Stamps& stamps) const { return stamps.count() >= script().setupPackets; }

    // The rows of one datagram left out with recovery: whether this
    // configuration has them (one channel or group).
    virtual bool recovers() const { return false; }
    // Recovery on for the instances started from now on, or off (null):
    // their gap handling recovers from snapshots, and their snapshot feed
    // is served by a loop (SnapshotLoop) showing the books after the packet
    // whose script index `lastSent` holds (-1: none yet).
    virtual void setRecovery(const std::atomic<std::int64_t>* lastSent) { (void)lastSent; }
    // Books are checked from the processing of packet `sequence` of the
    // first stream on: wholeNs() is then the first time at which every book
    // of the running instance was equal to the exchange's after the last
    // packet processed (or, at the end of a recovery, the last sent); 0
    // while not.
    virtual void armWhole(std::int64_t sequence) { (void)sequence; }
    virtual std::int64_t wholeNs() const { return 0; }
    // Settings that decide the recovery rows; printed under them.
    virtual std::string recoveryNote() const { return std::string(); }
};

// Plays a round of packets (made afresh each round) to groups every
// `periodMs` from a thread of its own, until destroyed: a snapshot feed.
class SnapshotLoop
{
public:
    SnapshotLoop(std::vector<Group> groups, int periodMs, std::function<std::vector<std::vector<char>>()> round);
    ~SnapshotLoop();

    SnapshotLoop(const SnapshotLoop&) = delete;
    SnapshotLoop& operator=(const SnapshotLoop&) = delete;

private:
    void run();

    std::vector<Group> groups_;
    int periodMs_;
    std::function<std::vector<std::vector<char>>()> round_;
    int socket_ = -1;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::thread thread_;
};

struct Options
{
    // Packets per second; 0 sends unpaced.
    std::vector<std::uint64_t> rates {1000, 10000, 100000, 250000, 500000, 0};
    double seconds = 2.0;
    double idleSeconds = 1.0;
    bool hole = true;
    // Packets at 10 k/s in the run with one datagram left out.
    std::size_t holePackets = 15000;
    bool pin = true;
    // No plain receivers: the library alone (for callgrind).
    bool libraryOnly = false;
    std::vector<std::string> configs;
    // Files the CSV lines are appended to.
    std::vector<std::string> csvFiles;
    // Traffic over the channels or groups of a configuration: spread in
    // turn over all ("even") or all on the first ("one").
    bool spreadEven = true;
    // CME feed engine workers.
    int workers = 1;
    // How long a recovery row waits for whole books after the hole.
    double recoveryWaitSeconds = 3.0;

    // Packets the script must hold beyond its setup.
    std::size_t measuredPackets() const;
};

}
