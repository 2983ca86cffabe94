// PacketHandOver: one batch of a feed's datagrams, read and handed to the
// feed's receiver. The reading worker holds the socket (ioState Reading)
// and the receiver's lock; the socket is given back before anything is
// delivered, so that a receiver may disconnect its own feed, and what is
// left of the batch is then not delivered. A packet no receiver kept goes
// back to its slot and is read into again.
//
// Each packet carries the kernel's receive time (SO_TIMESTAMPNS), put into
// the watch's time with the clocks read once before the batch, and the read
// tells the feed how far its socket has been read (EngineFeed::lookedUntil).
//
// Per datagram: its checks (work handed to the receiver's holder among
// them: SharedReceiver::handed) and its hand-over; no lock, no allocation, no
// clock read (both clocks are read once, before the batch). A datagram that is not a
// packet goes to the receiver's onBadDatagram with its size, no text
// composed here. Inline: it is the packet path.
#pragma once

#include "cme/network/EngineFeed.h"
#include "cme/network/SharedPacket.h"
#include "cme/network/SharedReceiver.h"
#include "cme/network/Shielded.h"
#include "cme/protocol/Packet.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace Quarn::CME::Telq
{

// Appends why a datagram of `size` bytes is not a packet, for packet buffers
// of `maxSize` bytes: longer than a buffer, or shorter than the header.
void describeBadDatagram(std::string& out, std::size_t size, std::size_t maxSize);

class PacketHandOver
{
public:
    // Reads one batch of a feed the caller holds (Reading) and hands it to
    // the receiver, giving the socket back first. Returns the number of
    // datagrams read, or -1 when a failure was reported.
    static int receive(EngineFeed& feed, SharedReceiver& receiver);

private:
    // The kernel's receive time of datagram `index`, in the watch's time:
    // `start` (the watch) and `realStart` (CLOCK_REALTIME) were read together
    // before the batch. A datagram received during the read, or without a
    // kernel time, counts as received at `start`: never later than it was.
    static std::uint64_t arrival(
        const Networking::DatagramBatch& batch, std::size_t index, std::uint64_t start, std::uint64_t realStart) noexcept
    {
        const std::uint64_t time = stamped(batch, index, start, realStart);
        return time != 0 ? time : start;
    }
    // The same, 0 when the kernel stamped the datagram no earlier than the
    // read began: received during the read, or stamped only as it was read
    // (the kernel does so for datagrams that came while no socket of the
    // system asked for receive times), which says nothing of when it came.
    static std::uint64_t stamped(
        const Networking::DatagramBatch& batch, std::size_t index, std::uint64_t start, std::uint64_t realStart) noexcept
    {
        const std::uint64_t kernel = batch.receiveTimeNs(index);
        if (kernel == 0 || kernel >= realStart)
            return 0;
        const std::uint64_t age = realStart - kernel;
        return age < start ? start - age : 0;
    }
    static std::uint64_t realtimeNs() noexcept
    {
        timespec time {};
        ::clock_gettime(CLOCK_REALTIME, &time);
        return static_cast<std::uint64_t>(time.tv_sec) * 1000000000u + static_cast<std::uint64_t>(time.tv_nsec);
    }
};

inline int PacketHandOver::receive(EngineFeed& feed, SharedReceiver& receiver)
{
    constexpr std::size_t capacity = Networking::DatagramBatch::capacity;
    Networking::DatagramBatch& batch = feed.batch();
    // The feed is this worker's (Reading): fill the slots whose packets a
    // receiver kept.
    SharedPacketFactory& factory = *feed.packetFactory;
    const std::size_t maxSize = factory.maxSize();
    try
    {
        for (std::size_t& i = feed.vacated(); i != 0; --i)
        {
            SharedPacket*& slot = feed.slot(i - 1);
            if (slot != nullptr)
                continue;
            slot = factory.construct();
            batch.setBuffer(i - 1, slot->payload(), maxSize);
        }
    }
    catch (...)
    {
        feed.setIoState(EngineFeed::IoState::Idle);
        throw;
    }
    // Read before the socket: a read that comes back short has read all the
    // socket received before this instant.
    const std::uint64_t start = feed.watch().now().ticks();
    const std::uint64_t realStart = &feed.watch() == &UtcWatch::service() ? start : realtimeNs();
    const int received = batch.receive(feed.handle(), capacity);
    if (received <= 0)
    {
        const int error = errno;
        feed.setIoState(EngineFeed::IoState::Idle);
        // Nothing queued any more (or a signal came first): nothing to
        // report.
        if (received == 0)
            feed.readEmptyAt(start);
        if (received == 0 || error == EINTR)
            return 0;
        errno = error;
        std::string text = "Cannot receive data. ";
        text += getPlatformErrorDetails();
        shielded([&] { receiver.onFailure(feed, text.c_str()); });
        return -1;
    }
    const std::size_t count = static_cast<std::size_t>(received);
    SharedPacket* taken[capacity];
    for (std::size_t i = 0; i < count; ++i)
    {
        taken[i] = feed.slot(i);
        feed.slot(i) = nullptr;
    }
    feed.vacated() = count;
    // The socket is given back before anything is delivered: a receiver may
    // disconnect the feed, whose drop waits for a reader to let go.
    feed.setIoState(EngineFeed::IoState::Idle);
    feed.setLastActivity(start);
    // The socket queues in arrival order: the batch has read all that was
    // received before its last datagram, and, short, all it held. Without
    // the kernel's times a read counts as a look up to its start (the
    // join's warning says what that costs).
    feed.readUpTo(feed.receiveTimes() ? stamped(batch, count - 1, start, realStart) : start);
    if (count < capacity)
        feed.readEmptyAt(start);
    for (std::size_t i = 0; i < count; ++i)
    {
        SharedPacket& packet = *taken[i];
        // Work handed to the holder (a stop) takes effect at the next
        // packet: nothing after the one delivered last.
        if (__builtin_expect(receiver.handed(), 0))
            receiver.serveHanded();
        // A receiver that disconnected the feed wants nothing more of it,
        // the rest of the batch included.
        if (feed.connectionState() != MulticastFeedConnectionState::Connected)
        {
            packet.release();
            taken[i] = nullptr;
            continue;
        }
        const std::size_t size = batch.length(i);
        if (batch.truncated(i) || size < packetHeaderSize)
        {
            // Inside the shield: nothing may leave the batch with its
            // packets out of the slots.
            shielded([&] { receiver.onBadDatagram(feed, size, maxSize); });
            continue;
        }
        packet.setData(packet.payload(), size);
        packet.setReceiveTime(Timestamp(arrival(batch, i, start, realStart)));
        packet.setReadTime(Timestamp(start));
        packet.setSource(&feed);
        shielded([&] { receiver.onPacket(packet); });
        if (!packet.reclaim())
        {
            packet.release();
            taken[i] = nullptr;
        }
    }
    // Packets no receiver kept go back to their slots, with the socket back
    // in hand: meanwhile a receiver may have disconnected the feed, or
    // another worker put it in its set.
    const bool own = feed.claim(EngineFeed::IoState::Idle, EngineFeed::IoState::Reading);
    for (std::size_t i = 0; i < count; ++i)
    {
        SharedPacket* packet = taken[i];
        if (packet == nullptr)
            continue;
        if (own && &packet->factory() == feed.packetFactory)
            feed.slot(i) = packet;
        else
            packet->release();
    }
    if (own)
        feed.setIoState(EngineFeed::IoState::Idle);
    return received;
}

}
