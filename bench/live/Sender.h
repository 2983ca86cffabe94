// The live run's sender: plays packets of the script to their groups
// through 127.0.0.1 with TTL 0, paced or back to back, from a thread bound to
// a CPU, stamping each packet's send time.
#pragma once

#include "bench/live/CpuPlan.h"
#include "bench/live/LiveRun.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>

namespace Quarn::Bench::Live
{

// Plays packets of the script to their groups through 127.0.0.1, TTL 0.
class Sender
{
public:
    struct Result
    {
        // Packets sent, and the index after the last one played.
        std::size_t sent = 0;
        std::size_t end = 0;
        std::int64_t firstNs = 0;
        std::int64_t lastNs = 0;
        std::uint64_t errors = 0;
    };

    Sender(const Script& script, const std::vector<std::vector<Group>>& streams);
    ~Sender();
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    bool ok() const noexcept { return ok_; }
    // The script index of the last packet sent; -1 before the first.
    const std::atomic<std::int64_t>& lastSent() const noexcept { return lastSent_; }
    // Called before a step: nothing sent yet.
    void resetLastSent() noexcept { lastSent_.store(-1, std::memory_order_release); }

    // Plays packets [first, last) but `skip` at `rate` packets per second
    // (0: unpaced, in batches, for at most `seconds`) from a thread bound to
    // `cpu`, stamping each packet's send time; returns when done.
    Result play(std::size_t first, std::size_t last, std::uint64_t rate, std::int64_t skip, int cpu, double seconds,
                std::vector<std::int64_t>& sendTimes);

private:
    static constexpr std::size_t s_unpacedBatch = 16;
    static constexpr std::size_t s_maxCopies = 4;

    // Adds the copies of packet `index` to the batch.
    void queue(std::size_t index);
    void flush(Result& result);
    Result paced(std::size_t first, std::size_t last, std::uint64_t rate, std::int64_t skip, double seconds,
                 std::vector<std::int64_t>& sendTimes);
    Result unpaced(std::size_t first, std::size_t last, std::int64_t skip, double seconds,
                   std::vector<std::int64_t>& sendTimes);

    const Script& script_;
    int socket_;
    bool ok_ = false;
    std::vector<std::vector<sockaddr_in>> destinations_;
    iovec vectors_[s_unpacedBatch * s_maxCopies];
    mmsghdr messages_[s_unpacedBatch * s_maxCopies];
    unsigned queued_ = 0;
    // Written by the sending thread; read by snapshot loops.
    std::atomic<std::int64_t> lastSent_ {-1};
};

}
