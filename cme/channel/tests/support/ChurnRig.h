// A rig that starts and stops many channels on one feed engine while
// heartbeats flow on their incremental feeds, for the checks of memory over
// start and stop (the churn test and the churn bench program).
//
// Each channel (310 and up) has a handler of its own on one FeedEngine; a
// sender thread publishes an AdminHeartbeat12 packet per channel on its
// incremental feeds A and B (loopback multicast, 127.0.0.1, TTL 0) every
// heartbeat interval, numbered on from where the channel's stream is. A
// cycle stops and starts each channel in turn and then waits until every
// channel has had packets in its new run: with the rig's default session
// each run joins, meets its opening gap, writes it off and processes the
// packets; with a session that recovers at the join (the recovery feeds
// stay silent) each run queues them until it is stopped.
//
//   ChurnSettings settings;
//   settings.channels = 8;
//   ChurnRig rig(settings);
//   rig.startAll();
//   for (int i = 0; i < 100; ++i)
//       rig.cycle();
//   std::int64_t bytes = heapBytesInUse();
#pragma once

#include "cme/base/FileLogger.h"
#include "cme/channel/Handler.h"
#include "cme/network/TcpRecoveryService.h"
#include "tests/support/TempDirectory.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Quarn::CME::Telq::Testing
{

// Bytes the program holds on the heap now: the allocator's count of blocks
// in use (every arena and the blocks it maps on their own), not what it
// keeps from the system for later. Under AddressSanitizer and
// ThreadSanitizer the sanitizer's allocator counts them.
std::int64_t heapBytesInUse();

// Free bytes the allocator keeps in its arenas (given back to it, not yet to
// the system); 0 under a sanitizer.
std::int64_t heapBytesRetained();

// The program's resident set in bytes (/proc/self/statm).
std::int64_t residentBytes();

struct ChurnSettings
{
    unsigned channels = 40;
    std::uint32_t workers = 4;
    // Channel c's feeds are on ports portBase + 10 c + 1 to 8 (incremental,
    // instrument, snapshot and MBO snapshot, A and B), on groups
    // 239.255.(groupBase + c / 30).(c % 30 * 8 + 1 to 8).
    unsigned portBase = 47000;
    unsigned groupBase = 77;
    // Between two heartbeats of a channel.
    unsigned heartbeatIntervalUs = 1000;
    // A cycle stops every channel, then starts every channel (instead of
    // stopping and starting each in turn).
    bool together = false;
    // Set up as the connectivity guide's program is: a file logger (into
    // the rig's directory), a TCP recovery service (its H connection a port
    // of 127.0.0.1 where nothing listens) and a security listener.
    bool asGuide = false;
    // Join recovery off and gaps written off by default, so that nothing
    // waits for a recovery feed.
    SessionSettings session = defaultSession();

    static SessionSettings defaultSession();
};

class ChurnRig
{
public:
    explicit ChurnRig(const ChurnSettings& settings);
    // Stops the sender, the handlers and the engine.
    ~ChurnRig();

    ChurnRig(const ChurnRig&) = delete;
    ChurnRig& operator=(const ChurnRig&) = delete;

    // Starts every channel and waits until each has had `packets` packets
    // in its run (processed; received, when the session recovers at the
    // join); false (with failure() set) when one did not start or they did
    // not come within 5 s.
    bool startAll(std::uint64_t packets = 1);
    // Stops and starts each channel in turn (or all, then all: together),
    // then waits as startAll() does.
    bool cycle(std::uint64_t packets = 1);
    // With the heartbeats held back, stops and starts each channel and
    // reads the heap in use into `heapBytes`: what the channels keep for
    // good, with no packet of a run in it (a run holds what it received
    // since its start, as many as the cycle took time). The heartbeats then
    // go on. False (with failure() set) when a channel did not start.
    bool quietCycle(std::int64_t& heapBytes);
    // Stops every channel.
    void stopAll();

    // What went wrong first: a start refused, an error raised, a wait that
    // ran out.
    std::string failure() const;
    std::size_t channels() const { return handlers_.size(); }

private:
    class Recorder;

    bool start(std::size_t channel);
    bool awaitPackets(std::uint64_t packets);
    void fail(const std::string& text);
    void send();

    const ChurnSettings settings_;
    Quarn::Testing::TempDirectory directory_;
    std::vector<std::unique_ptr<Recorder>> recorders_;
    // Made in any case; bound only asGuide.
    FileLogger logger_;
    std::unique_ptr<TcpRecoveryService> tcpRecovery_;
    std::unique_ptr<FeedEngine> engine_;
    std::vector<std::unique_ptr<Handler>> handlers_;

    mutable std::mutex mutex_;
    // Guarded by mutex_: a recorder's packets are counted under it.
    std::condition_variable processed_;
    std::string failure_;

    // The sender's: one socket, the next sequence number of every stream.
    int socket_ = -1;
    std::vector<std::uint32_t> seqNumbers_;
    std::mutex senderMutex_;
    std::condition_variable senderStop_;
    bool stopSending_ = false;
    std::thread sender_;
};

}
