// ReceiverFeed (ThreadedMulticastReceiver::FeedHandle): one feed of the
// receiver, with what its duty cycle and its schedule (FeedSchedule) keep of
// it, and the delivery of one datagram to its listener, inline because it
// runs per datagram. Used only inside the receiver; clients see the handle as
// an opaque pointer. It stands apart from the receiver's class so that the
// schedule reaches it without the receiver, whose unit includes both.
#pragma once

#include "foundation/UtilException.h"
#include "system/ObjectPool.h"
#include "system/RawMessage.h"
#include "system/ThreadedMulticastReceiverListener.h"

#include <ace/Addr.h>
#include <ace/INET_Addr.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <exception>
#include <string>
#include <sys/types.h>

namespace Quarn
{
namespace Networking
{

// Listener code may throw anything; none of it may end a pass.
inline void reportReceiverError(IThreadedMulticastReceiverListener& listener, const char* text) noexcept
{
    try
    {
        listener.onError(text);
    }
    catch (...)
    {
    }
}

// Monotonic milliseconds, the clock of the feeds' silence and wake-ups.
inline std::uint64_t receiverMonotonicMs() noexcept
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

// One feed. Owned by shared pointers that only the receiver's lists hold.
class ReceiverFeed
{
public:
    // No inactivity time-out (ThreadedMulticastReceiver::noValue_).
    static constexpr std::size_t noTimeout = 4294967295u;

    ReceiverFeed(
        IThreadedMulticastReceiverListener& feedListener, const char* feedAddress, int feedPort, std::size_t timeoutMs)
        : listener(feedListener)
        , address(feedAddress)
        , port(feedPort)
        , timeout(timeoutMs)
        , lastActivity(receiverMonotonicMs())
    {
    }

    // Tells the listener, unless a direct-mode drop already did.
    virtual ~ReceiverFeed()
    {
        if (dropped)
            return;
        try
        {
            listener.onDrop();
        }
        catch (...)
        {
        }
    }

    ReceiverFeed(const ReceiverFeed&) = delete;
    ReceiverFeed& operator=(const ReceiverFeed&) = delete;

    virtual ssize_t send(const unsigned char* data, std::size_t size, const ACE_Addr& to) = 0;
    virtual void setReceiveBufferSize(std::size_t size, bool throwOnError) = 0;
    virtual std::size_t getReceiveBufferSize() const = 0;

    // Hands one datagram of a batch to the listener; never throws: failures
    // go to the listener's onError. length: the datagram's whole length, more
    // than the message holds when it was cut short.
    void deliver(System::pool_ptr<RawMessage>& message, std::size_t length, const ACE_INET_Addr& from) noexcept
    {
        try
        {
            Util::ByteBuffer& buffer = message->buffer;
            // A datagram longer than the buffer lost its tail and must not
            // pass for whole; an empty one carries nothing.
            if (length > buffer.capacity())
            {
                try
                {
                    listener.onDatagramTooLong(length, buffer.capacity());
                }
                catch (...)
                {
                }
                throw Util::Exception("Commit failed, data corrupted");
            }
            if (length == 0)
                return;
            buffer.resize(length);
            listener.onDataReceived(message, from);
        }
        catch (const std::exception& e)
        {
            reportReceiverError(listener, e.what());
        }
        catch (...)
        {
            reportReceiverError(listener, "unknown exception\n    at Quarn::Networking::FeedHandle::onDataReceived");
        }
    }

    IThreadedMulticastReceiverListener& listener;
    // The socket's descriptor; -1 without a socket.
    int descriptor = -1;
    std::string address;
    int port;
    // Inactivity time-out in ms; noTimeout for none.
    std::size_t timeout;
    // Monotonic ms of the creation or the last delivery.
    std::uint64_t lastActivity;
    // The inactivity timer: the generation of its one entry in the
    // receiver's timer heap (older entries of the feed are stale).
    std::uint64_t timerGeneration = 0;
    // The wake-up asked for (wakeAt): when it is due (UINT64_MAX: none), the
    // due time and generation of its live heap entry (UINT64_MAX, 0: none).
    // An entry due before the request re-arms itself when it comes, so a feed
    // that keeps moving its wake-up later keeps one entry.
    std::uint64_t wakeDue = UINT64_MAX;
    std::uint64_t wakeEntryDue = UINT64_MAX;
    std::uint64_t wakeGeneration = 0;
    // Whether the descriptor is in the receiver's readiness set.
    bool watched = false;
    // Join order: ready feeds are read in it.
    std::uint64_t serial = 0;
    // The events of the wait that handed the feed out.
    std::uint32_t readyEvents = 0;
    // Set by a direct-mode drop, which has called onDrop already.
    bool dropped = false;
    // Whether datagrams come from many senders (multicast), each reported;
    // a unicast feed's come from its peer, reported as a default address.
    bool reportsSenders = false;
};

}
}
