// A list of packets linked through their own link field, each holding one
// reference: the incremental receiver's early packets and the realtime
// processor's recovery queue.
//
// Thread safety: none; used under the channel lock.
#pragma once

#include "cme/network/SharedPacket.h"

#include <cstdint>

namespace Quarn::CME::Telq
{

// Unlinks every packet from head on and drops the list's reference to it;
// head and tail end null. Returns the number of packets released.
inline std::uint64_t releasePacketChain(SharedPacket*& head, SharedPacket*& tail) noexcept
{
    std::uint64_t count = 0;
    SharedPacket* packet = head;
    head = nullptr;
    tail = nullptr;
    while (packet != nullptr)
    {
        SharedPacket* next = packet->next();
        packet->setNext(nullptr);
        packet->release();
        packet = next;
        ++count;
    }
    return count;
}

// Unlinks the first packet of a list that is not empty; its reference goes
// to the caller.
inline SharedPacket* unlinkFirstPacket(SharedPacket*& head, SharedPacket*& tail) noexcept
{
    SharedPacket* packet = head;
    head = packet->next();
    if (head == nullptr)
        tail = nullptr;
    packet->setNext(nullptr);
    return packet;
}

// Drops one reference to a packet as the scope ends, whatever throws.
struct PacketHold
{
    ~PacketHold() { packet->release(); }
    SharedPacket* packet;
};

}
