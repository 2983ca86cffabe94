/*
 * Carries one request-and-reply conversation with a replay host over a TCP client, under a
 * deadline that connect() sets and that later sends and receives share through timeLeftMs().
 * receivePacket() passes a Source to the frame reader, which pulls its bytes back through
 * receive(). The listener is told through notify() only after a step has succeeded, and what it
 * throws does not reach the caller.
 */
#include "cme/network/TcpFeed.h"

#include "cme/network/SharedPacket.h"
#include "cme/network/TcpRecoveryRequests.h"
#include "cme/network/TcpReplies.h"

#include <climits>
#include <cstdint>

namespace Quarn::CME::Telq
{

// The socket under the deadline, as a byte source of the frame reader.
class TcpFeed::Source
{
public:
    explicit Source(TcpFeed& feed) noexcept
        : feed_(feed)
    {
    }

    bool receive(unsigned char* into, std::size_t count) { return feed_.receive(into, count); }

private:
    TcpFeed& feed_;
};

TcpFeed::TcpFeed()
    : watch_(&UtcWatch::service())
    , listener_(nullptr)
{
    type = NetFeedType::Historical;
}

TcpFeed::~TcpFeed()
{
    try
    {
        // This may still call the listener, so a listener must outlive a connected feed.
        disconnect();
    }
    catch (...)
    {
    }
}

template <typename Call>
void TcpFeed::notify(Call&& call) noexcept
{
    if (listener_ == nullptr)
        return;
    try
    {
        call(*listener_);
    }
    catch (...)
    {
    }
}

void TcpFeed::bufferSize(unsigned int size)
{
    client_.receiveBufferSize(size > static_cast<unsigned int>(INT_MAX) ? INT_MAX : static_cast<int>(size));
}

void TcpFeed::connect(const TimeSpan& timeout)
{
    disconnect();
    const std::uint64_t now = watch_->now().ticks();
    // A negative timeout becomes 0, which puts the deadline at now, so the check below throws
    // before any connection is tried.
    const std::uint64_t span = timeout.ticks() > 0 ? static_cast<std::uint64_t>(timeout.ticks()) : 0;
    // The sum saturates: a wrapped one would land in the past and expire a very long timeout at
    // once.
    deadline_ = Timestamp(span > UINT64_MAX - now ? UINT64_MAX : now + span);

    // The client reads a time-out of 0 as no limit at all.
    const int timeLeft = timeLeftMs();
    if (timeLeft == 0)
        throwConnectionLost();
    try
    {
        client_.connect(connection.ip, static_cast<int>(connection.port), timeLeft, std::string(), true);
    }
    catch (...)
    {
        // A failed option set leaves the client connected.
        client_.close();
        // The client was closed directly, without onDisconnected, because onConnected was never
        // sent for this attempt.
        throw;
    }
    notify([this](TcpFeedListener& listener) { listener.onConnected(*this); });
}

void TcpFeed::disconnect()
{
    // A repeated call, or the destructor after an explicit disconnect, ends here, so the listener
    // is not told twice.
    if (client_.isClosed())
        return;
    client_.close();
    notify([this](TcpFeedListener& listener) { listener.onDisconnected(*this); });
}

void TcpFeed::sendMessage(const std::string& message)
{
    const int timeLeft = timeLeftMs();
    bool timedOut = false;
    if (client_.isClosed() || timeLeft == 0 || !client_.send(message, timeLeft, &timedOut))
        throwConnectionLost();
    if (listener_ != nullptr)
    {
        std::string trace;
        appendTraceText(trace, message);
        notify([this, &trace](TcpFeedListener& listener) { listener.onMessageSent(*this, trace); });
    }
}

void TcpFeed::receivePacket(SharedPacket& packet)
{
    Source source(*this);
    const std::size_t length = readReplyFrame(source, packet.payload(), packet.factory().maxSize());
    // Runs before the source and time are set: a length below the packet header throws here, and
    // the listener hears nothing.
    packet.setData(packet.payload(), length);
    packet.setSource(this);
    packet.setReceiveTime(watch_->now());
    notify([this, &packet](TcpFeedListener& listener) { listener.onPacketReceived(*this, packet); });
}

int TcpFeed::timeLeftMs() const
{
    const std::uint64_t now = watch_->now().ticks();
    if (now >= deadline_.ticks())
        return 0;
    const std::uint64_t rest = deadline_.ticks() - now;
    // Rounded up so that 0 means only that the deadline has passed: 1 ns left gives 1 ms, and
    // 1500000 ns gives 2.
    const std::uint64_t milliseconds = rest / 1000000 + (rest % 1000000 != 0 ? 1 : 0);
    return milliseconds > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(milliseconds);
}

bool TcpFeed::receive(unsigned char* into, std::size_t count)
{
    std::size_t received = 0;
    while (received < count)
    {
        // Each wait gets only what is left of the conversation's time.
        const int timeLeft = timeLeftMs();
        if (client_.isClosed() || timeLeft == 0)
            return false;
        bool timedOut = false;
        // One call may bring fewer bytes than asked for, so the loop continues behind those
        // already stored. On a false return, these stay in the buffer as an incomplete piece.
        const std::size_t got = client_.receive(into + received, count - received, timeLeft, &timedOut);
        if (got == 0)
            return false;
        received += got;
    }
    return true;
}

}
