// PacketHandOver: one batch of a feed's datagrams, read and handed to the
// feed's receiver. The reading worker holds the socket (ioState Reading)
// and the receiver's lock; the socket is given back before anything is
// delivered, so that a receiver may disconnect its own feed, and what is
// left of the batch is then not delivered. A packet no receiver kept goes
// back to its slot and is read into again.
//
// Per datagram: its checks and its hand-over; no lock, no allocation, no
// clock read (the datagrams of a batch share its receive time). A datagram
// that is not a packet goes to the receiver's onBadDatagram with its size,
// no text composed here. Inline: it is the packet path.
#pragma once

#include "cme/network/EngineFeed.h"
#include "cme/network/SharedPacket.h"
#include "cme/network/SharedReceiver.h"
#include "cme/network/Shielded.h"
#include "cme/protocol/Packet.h"

#include <cerrno>
#include <cstddef>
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
    const int received = batch.receive(feed.handle(), capacity);
    if (received <= 0)
    {
        const int error = errno;
        feed.setIoState(EngineFeed::IoState::Idle);
        // Nothing queued any more (or a signal came first): nothing to
        // report.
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
    const Timestamp now = feed.watch().now();
    feed.setLastActivity(now.ticks());
    for (std::size_t i = 0; i < count; ++i)
    {
        SharedPacket& packet = *taken[i];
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
        packet.setReceiveTime(now);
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
