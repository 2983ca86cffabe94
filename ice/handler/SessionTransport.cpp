/*
 * Carries session bytes by two routes: a TCP connection that another thread can cut short, and a
 * queue that hands recorded bytes from one thread to another. An interrupt sets a flag and then
 * shuts the socket down under a lock, while the connecting thread publishes its descriptor under
 * that lock and then looks at the flag, so one of the two sees the other. The queue keeps waiting
 * entries behind its own lock, and its reader copies from the entry it has taken without holding
 * it.
 */
#include "ice/handler/SessionTransport.h"

#include "system/SystemException.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

namespace
{

// A connect attempt waits this long at first, twice as long each time it
// runs out, up to the longest slice: an interrupt is seen between attempts,
// and a slow path still gets attempts long enough to connect.
constexpr int s_firstConnectSliceMs = 250;
constexpr int s_longestConnectSliceMs = 2000;

// Errors after which another attempt may still connect; any other error ends connect() at once.
bool isConnectTimeout(int error) noexcept
{
    return error == ETIME || error == ETIMEDOUT || error == EWOULDBLOCK || error == EINPROGRESS;
}

}

SessionTransport::~SessionTransport() = default;

TcpSessionTransport::TcpSessionTransport()
    : descriptor_(-1)
    , interrupted_(false)
{
}

TcpSessionTransport::~TcpSessionTransport()
{
    close();
}

void TcpSessionTransport::connect(const std::string& ip, int port, int timeoutMs, const std::string& localAddress)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int sliceMs = s_firstConnectSliceMs;
    for (;;)
    {
        if (interrupted_.load(std::memory_order_seq_cst))
            throw System::SystemException("Cannot connect to " + ip + " on port " + std::to_string(port), EINTR);
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                  .count();
        // With 600 ms in all, the attempts get 250 and then about 350 ms, as the doubled slice of
        // 500 exceeds what is left. The floor of 1 keeps a zero or negative remainder from the
        // client, so even a timeout of 0 gets one attempt.
        const int slice = static_cast<int>(std::max<long long>(1, std::min<long long>(left, sliceMs)));
        sliceMs = std::min(2 * sliceMs, s_longestConnectSliceMs);
        try
        {
            client_.connect(ip, port, slice, localAddress, true);
            break;
        }
        catch (const System::SystemException& e)
        {
            if (!isConnectTimeout(e.errorNumber()) || std::chrono::steady_clock::now() >= deadline)
                throw;
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    descriptor_ = client_.handle();
    // An interrupt that came during the connect found no descriptor.
    if (interrupted_.load(std::memory_order_seq_cst))
        ::shutdown(descriptor_, SHUT_RDWR);
}

bool TcpSessionTransport::send(const char* data, std::size_t size, int timeoutMs, bool& timedOut)
{
    timedOut = false;
    if (interrupted_.load(std::memory_order_seq_cst))
        return false;
    return client_.send(reinterpret_cast<const unsigned char*>(data), size, timeoutMs, &timedOut);
}

bool TcpSessionTransport::receiveN(char* data, std::size_t size, int timeoutMs, bool& timedOut)
{
    timedOut = false;
    if (interrupted_.load(std::memory_order_seq_cst))
        return false;
    return client_.receiveN(reinterpret_cast<unsigned char*>(data), size, timeoutMs, &timedOut, nullptr);
}

void TcpSessionTransport::close() noexcept
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Withdrawn before the close: the system may give a closed descriptor's number to another
        // file, which a late interrupt would then shut down.
        descriptor_ = -1;
    }
    client_.close();
}

void TcpSessionTransport::interrupt() noexcept
{
    // Set before the lock is taken: a connect that publishes its descriptor after this thread has
    // left the lock then finds the flag.
    interrupted_.store(true, std::memory_order_seq_cst);
    std::lock_guard<std::mutex> lock(mutex_);
    if (descriptor_ >= 0)
        ::shutdown(descriptor_, SHUT_RDWR);
}

void ReplayQueue::push(const std::string& data)
{
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(data);
    ++pushed_;
    signal_.notify_one();
}

void ReplayQueue::end()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    signal_.notify_all();
}

std::size_t ReplayQueue::taken()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Five entries pushed with two still waiting give 3; an empty entry counts once the reader has
    // passed it.
    return pushed_ - entries_.size();
}

void ReplayQueue::refuse()
{
    std::lock_guard<std::mutex> lock(mutex_);
    refused_ = true;
}

bool ReplayQueue::refused()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return refused_;
}

bool ReplayQueue::exhausted()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_ && entries_.empty();
}

std::size_t ReplayQueue::pushed()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return pushed_;
}

void ReplayQueue::wake()
{
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
    signal_.notify_all();
}

void ReplayQueue::resume()
{
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = false;
}

bool ReplayQueue::read(char* data, std::size_t size, std::chrono::milliseconds timeout)
{
    while (size != 0)
    {
        if (position_ == current_.size())
        {
            std::unique_lock<std::mutex> lock(mutex_);
            for (;;)
            {
                // Looked at only when the current entry is used up, and before the waiting
                // entries: wake() stops such a read even with entries queued.
                if (woken_)
                    return false;
                if (!entries_.empty())
                {
                    // The swap takes the text without copying it and leaves the used-up string to
                    // be popped.
                    current_.swap(entries_.front());
                    entries_.pop_front();
                    position_ = 0;
                    if (!current_.empty())
                        break;
                    continue;
                }
                if (ended_)
                    return false;
                // The timeout starts anew with each wait, so a long read may last longer in all.
                // Bytes copied before a false return are not put back.
                if (!signal_.wait_for(lock, timeout, [this] { return woken_ || ended_ || !entries_.empty(); }))
                    return false;
            }
        }
        const std::size_t count = std::min(size, current_.size() - position_);
        std::memcpy(data, current_.data() + position_, count);
        position_ += count;
        data += count;
        size -= count;
    }
    return true;
}

}
}
}
}
