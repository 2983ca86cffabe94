/*
 * Script packets go into one buffer with parallel tables by packet index, plus a list of indexes
 * per stream for lookup by sequence number.
 */
#include "bench/live/LiveRun.h"

#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

namespace Quarn::Bench::Live
{

std::int64_t nowNs()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int currentThreadId()
{
    return static_cast<int>(::syscall(SYS_gettid));
}

void Script::add(const char* data, std::size_t size, int stream)
{
    bytes_.insert(bytes_.end(), data, data + size);
    // The table starts with 0, so each packet's end is the next one's start: sizes 16 and 61 give
    // 0, 16, 77.
    offsets_.push_back(bytes_.size());
    streams_.push_back(static_cast<std::uint8_t>(stream));
    if (byStream_.size() <= static_cast<std::size_t>(stream))
        byStream_.resize(static_cast<std::size_t>(stream) + 1);
    byStream_[static_cast<std::size_t>(stream)].push_back(streams_.size() - 1);
    // Read after the push above, so a stream's first packet gets 1.
    sequences_.push_back(static_cast<std::int64_t>(byStream_[static_cast<std::size_t>(stream)].size()));
}

void Stamps::reset(std::size_t packets)
{
    // stamp() writes these elements without a lock, so no receiver may be running here.
    times_.assign(packets, 0);
    count_.store(0, std::memory_order_relaxed);
}

}
