#include "cme/network/EngineFeed.h"

#include "cme/network/SharedPacket.h"
#include "system/Thread.h"

#include <algorithm>
#include <climits>
#include <fcntl.h>
#include <stdexcept>

namespace Quarn::CME::Telq
{

EngineFeed::EngineFeed(
    FeedRegistry& registry, NextCheck& schedule, std::uint64_t key, std::uint32_t socketBufferSize, WatchService& watch)
    : registry_(registry)
    , schedule_(schedule)
    , key_(key)
    , client_(Networking::MulticastJoinOptions::BindToGroupAddress, Networking::MulticastClientWording::Cme)
    , socketBufferSize_(socketBufferSize)
    , watch_(watch)
    , batch_(false, true)
{
    registry_.feedMade();
}

EngineFeed::~EngineFeed()
{
    disconnect();
    registry_.feedGone();
}

void EngineFeed::join(std::string& warning)
{
    const int port = connection.port > 65535u ? static_cast<int>(std::min<std::uint32_t>(connection.port, INT_MAX))
                                              : static_cast<int>(connection.port);
    client_.join(connection.ip, port, connection.interfaces);
    try
    {
        client_.setBufferSize(socketBufferSize_, true);
        const std::size_t granted = client_.getBufferSize();
        if (granted < socketBufferSize_)
        {
            warning += "Actual socket buffer size is only ";
            warning += std::to_string(granted);
            warning += " bytes, whereas requested size was ";
            warning += std::to_string(socketBufferSize_);
            warning += " bytes. Using reduced socket buffer may lead to data losses, especially when data bursts "
                       "take place. Update operating system configuration to get issue resolved. Otherwise, "
                       "software may not function efficiently. ";
        }
        if (::fcntl(client_.handle(), F_SETFL, O_NONBLOCK) == -1)
            throw std::runtime_error("Cannot configure multicast receiver. " + getPlatformErrorDetails());
        // The kernel's receive times tell how far the reads have come in the
        // socket's own time. Without them a read that comes back short still
        // tells it, later, so a refusal is a warning, not a failed join.
        receiveTimes_ = Networking::DatagramBatch::enableReceiveTimes(client_.handle());
        if (!receiveTimes_)
        {
            warning += "Kernel receive times are not available on this socket (";
            warning += getPlatformErrorDetails();
            warning += "): packets are stamped when read, and a missing packet is decided at the first read of "
                       "each incremental socket after its wait ran out or the interval was exceeded, so that what is "
                       "held stays bounded under a backlog; a copy still queued behind a backlog on the other "
                       "feed's socket may then be given up (a gap, and a recovery). ";
        }
        // Registered now, in the set of the worker given the receiver, so
        // that a refusal is a failed join; reported from serve on, once the
        // feed reads as connected.
        set_ = &registry_.assign(receiver);
        try
        {
            set_->add(client_.handle(), key_);
        }
        catch (...)
        {
            registry_.unassign(receiver);
            set_ = nullptr;
            throw;
        }
    }
    catch (...)
    {
        client_.drop();
        throw;
    }
    lastActivity_.store(watch_.now().ticks(), std::memory_order_relaxed);
    arrivalsRead_.store(0, std::memory_order_relaxed);
    foundEmpty_.store(0, std::memory_order_relaxed);
    visitNs_.store(0, std::memory_order_release);
    group_.store(receiver, std::memory_order_release);
    ioState_.store(IoState::Idle, std::memory_order_release);
    registry_.joined();
    // Its heartbeat counts from now: the next check may be due sooner.
    schedule_.armNow();
    registry_.changed();
}

bool EngineFeed::serve() noexcept
{
    // Whatever is queued already is reported at once. A feed dropped before
    // this is left alone; a worker may be reading the socket (served with its
    // twin), which is short.
    while (!claim(IoState::Idle, IoState::Reading))
    {
        if (ioState() == IoState::OutOfService)
            return true;
        System::Thread::yield();
    }
    const bool watched = set_->watch(client_.handle(), key_, false);
    setIoState(IoState::Idle);
    return watched;
}

void EngineFeed::drop()
{
    for (;;)
    {
        if (claim(IoState::Idle, IoState::OutOfService) || ioState() == IoState::OutOfService)
            break;
        // A worker is reading the socket.
        System::Thread::yield();
    }
    // disconnect has made the feed no longer connected: no visit begins now
    // that could go on past this wait.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    while (visitors_.load(std::memory_order_acquire) != 0)
        System::Thread::yield();
    set_->remove(client_.handle());
    registry_.unassign(group_.load(std::memory_order_acquire));
    set_ = nullptr;
    visitNs_.store(0, std::memory_order_release);
    group_.store(nullptr, std::memory_order_release);
    signalled_.store(false, std::memory_order_seq_cst);
    registry_.dropped();
    registry_.changed();
    // No worker reads the feed now: its slots go back to the factory, which
    // the feed's owner keeps while the feed is connected.
    releaseSlots();
    client_.drop();
}

void EngineFeed::releaseSlots() noexcept
{
    for (SharedPacket*& slot : slots_)
    {
        if (slot != nullptr)
            slot->release();
        slot = nullptr;
    }
    vacated_ = Networking::DatagramBatch::capacity;
}

}
