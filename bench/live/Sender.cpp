/*
 * Sends a range of a script's packets as UDP multicast over loopback, paced to a rate or back to
 * back, with a copy to each group of the packet's stream. play() runs one step on a thread of its
 * own and waits for it. Within a step, queue() builds the messages, flush() hands them to the
 * kernel, and lastSent_ then publishes how far the step has come.
 */
#include "bench/live/Sender.h"

#include <algorithm>
#include <arpa/inet.h>
#include <ctime>
#include <thread>
#include <unistd.h>

namespace Quarn::Bench::Live
{

namespace
{

// A paced step that the sender cannot keep up with ends after this many
// times its planned length.
constexpr double s_overrunFactor = 2.5;

} // namespace

// Failures do not throw but are kept in ok_. A TTL of 0 keeps the datagrams on this host, and the
// loop option lets receivers on the same host get them. The send buffer size is only a request and
// does not count towards ok_.
Sender::Sender(const Script& script, const std::vector<std::vector<Group>>& streams)
    : script_(script)
    , socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
{
    in_addr local {};
    local.s_addr = htonl(INADDR_LOOPBACK);
    const unsigned char ttl = 0;
    const unsigned char loop = 1;
    const int buffer = 4 * 1024 * 1024;
    ok_ = socket_ >= 0 && ::setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local) == 0
        && ::setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0
        && ::setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) == 0;
    ::setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    for (const std::vector<Group>& stream : streams)
    {
        std::vector<sockaddr_in> destinations;
        for (const Group& group : stream)
        {
            sockaddr_in to {};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<std::uint16_t>(group.port));
            // Testing ok_ first keeps an earlier failure from being overwritten by a later address
            // that parses.
            ok_ = ok_ && ::inet_pton(AF_INET, group.ip.c_str(), &to.sin_addr) == 1;
            destinations.push_back(to);
        }
        destinations_.push_back(destinations);
    }
}

Sender::~Sender()
{
    if (socket_ >= 0)
        ::close(socket_);
}

// Plays the indices from `first` up to but not including `last`. sendTimes is indexed by script
// position, so it must reach last - 1, and the entry of `skip` is left as it was. The separate
// thread keeps the pinning away from the caller's thread.
Sender::Result Sender::play(std::size_t first, std::size_t last, std::uint64_t rate, std::int64_t skip, int cpu,
                            double seconds, std::vector<std::int64_t>& sendTimes)
{
    Result result;
    std::thread thread([&] {
        pinCurrentThread(cpu);
        // Only the paced step gets the longer limit: 2 planned seconds may take up to 2 * 2.5 = 5.
        result = rate == 0 ? unpaced(first, last, skip, seconds, sendTimes)
                           : paced(first, last, rate, skip, seconds * s_overrunFactor, sendTimes);
    });
    thread.join();
    return result;
}

// Adds one message per group without copying the packet. The address is taken by reference because
// msg_name points to it until flush(), and the arrays must have room for everything queued between
// two flushes.
void Sender::queue(std::size_t index)
{
    for (sockaddr_in& to : destinations_[static_cast<std::size_t>(script_.stream(index))])
    {
        vectors_[queued_] = {const_cast<char*>(script_.data(index)), script_.bytes(index)};
        messages_[queued_] = {};
        messages_[queued_].msg_hdr.msg_name = &to;
        messages_[queued_].msg_hdr.msg_namelen = sizeof to;
        messages_[queued_].msg_hdr.msg_iov = &vectors_[queued_];
        messages_[queued_].msg_hdr.msg_iovlen = 1;
        ++queued_;
    }
}

// sendmmsg may take only part of the queue: if 40 of 64 go out, the next call starts at 40 and
// asks for 24. `errors` counts failed calls, not packets. After 100 failures the rest is dropped,
// and the queue is emptied either way.
void Sender::flush(Result& result)
{
    unsigned done = 0;
    int failures = 0;
    while (done < queued_ && failures < 100)
    {
        const int sent = ::sendmmsg(socket_, messages_ + done, queued_ - done, 0);
        if (sent <= 0)
        {
            ++result.errors;
            ++failures;
            continue;
        }
        done += static_cast<unsigned>(sent);
    }
    queued_ = 0;
}

Sender::Result Sender::paced(std::size_t first, std::size_t last, std::uint64_t rate, std::int64_t skip,
                             double seconds, std::vector<std::int64_t>& sendTimes)
{
    Result result;
    result.end = first;
    const double intervalNs = 1e9 / static_cast<double>(rate);
    const std::int64_t start = nowNs();
    const std::int64_t deadline = start + static_cast<std::int64_t>(seconds * 1e9);
    for (std::size_t index = first; index < last; ++index)
    {
        // Set before the skip test, so that `end` also covers an index left out.
        result.end = index + 1;
        if (static_cast<std::int64_t>(index) == skip)
            continue;
        // Measured from the start of the step, not from the previous packet, so delays do not add
        // up: at 10k/s the interval is 100000 ns and the packet at first + 5 is due 500000 ns
        // after the start. A skipped index keeps its slot, which leaves a gap in time.
        const std::int64_t target = start + static_cast<std::int64_t>(static_cast<double>(index - first) * intervalNs);
        std::int64_t now = nowNs();
        while (now < target)
        {
            // Long waits sleep most of the way, then spin.
            if (target - now > 200000)
            {
                // Waking 100 microseconds early leaves room for a late wakeup: a wait of 1 ms
                // sleeps 0.9 ms and spins for the rest.
                const std::int64_t sleepNs = target - now - 100000;
                timespec pause {static_cast<time_t>(sleepNs / 1000000000), static_cast<long>(sleepNs % 1000000000)};
                ::nanosleep(&pause, nullptr);
            }
            now = nowNs();
        }
        // Taken before the send call, so the time spent in it counts towards the packet's latency.
        sendTimes[index] = now;
        queue(index);
        flush(result);
        // The release order lets a reader that acquires this index also see the sendTimes entry
        // written before it.
        lastSent_.store(static_cast<std::int64_t>(index), std::memory_order_release);
        if (result.sent == 0)
            result.firstNs = now;
        result.lastNs = now;
        ++result.sent;
        if (now > deadline)
            break;
    }
    return result;
}

// Reads the clock once per batch, so the packets of a batch share one send time and the deadline
// is checked only between batches.
Sender::Result Sender::unpaced(std::size_t first, std::size_t last, std::int64_t skip, double seconds,
                               std::vector<std::int64_t>& sendTimes)
{
    Result result;
    result.end = first;
    const std::int64_t deadline = nowNs() + static_cast<std::int64_t>(seconds * 1e9);
    std::size_t index = first;
    while (index < last)
    {
        const std::int64_t now = nowNs();
        if (now > deadline)
            break;
        const std::size_t batchEnd = std::min(last, index + s_unpacedBatch);
        for (; index < batchEnd; ++index)
        {
            if (static_cast<std::int64_t>(index) == skip)
                continue;
            sendTimes[index] = now;
            queue(index);
            if (result.sent == 0)
                result.firstNs = now;
            result.lastNs = now;
            ++result.sent;
        }
        flush(result);
        // `index` is already one past the batch, hence the -1.
        lastSent_.store(static_cast<std::int64_t>(index) - 1, std::memory_order_release);
        result.end = index;
    }
    return result;
}

}
