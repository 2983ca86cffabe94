// IThreadedMulticastReceiverListener: what a ThreadedMulticastReceiver tells
// the user of one of its feeds. Apart from the receiver, so that the feeds
// (ThreadedMulticastReceiverFeedHandle.h) and their schedule name it without
// the receiver.
#pragma once

#include "system/ObjectPool.h"
#include "system/RawMessage.h"

#include <ace/INET_Addr.h>

#include <cstddef>

namespace Quarn
{
namespace Networking
{

// The listener of one feed, implemented by the receiver's users; it must
// outlive its feed.
class IThreadedMulticastReceiverListener
{
public:
    // The feed has a time-out, nothing was delivered for at least that
    // long, and its socket holds nothing (a datagram that waits there, as
    // when the receiving thread was held elsewhere, is delivered instead);
    // elapsedMs is the time since the last delivery (or the join).
    // Called again at each multiple of the time-out on the monotonic clock
    // while the silence lasts (at most one time-out apart).
    virtual void onInactivity(unsigned long elapsedMs) = 0;
    // A datagram was read into message; from is the sender (a default
    // address for unicast feeds). The listener may take the message out of
    // the handle to keep it; otherwise the next datagram reuses it.
    virtual void onDataReceived(System::pool_ptr<RawMessage>& message, const ACE_INET_Addr& from);
    // Around the datagrams of one batch, read in one system call: every
    // onDataReceived of the batch comes between the two. A feed dropped
    // during its batch gets onDrop instead of onBatchEnd.
    virtual void onBatchBegin();
    virtual void onBatchEnd();
    // The feed was dropped or released; called once per feed.
    virtual void onDrop();
    // Delivering a datagram failed (an exception, a datagram longer than the
    // message buffer), the wait reported the feed's socket in error, or a
    // read failed ("Cannot receive data : " and the system's reason).
    virtual void onError(const char* text);
    // A datagram of `length` bytes did not fit the message buffer of `limit`
    // bytes: it is dropped, and onError("Commit failed, data corrupted")
    // follows.
    virtual void onDatagramTooLong(std::size_t length, std::size_t limit);
    // The time asked for by ThreadedMulticastReceiver::wakeAt has come.
    virtual void onWakeUp();

protected:
    ~IThreadedMulticastReceiverListener() = default;
};

}
}
