// Lists of packets linked through their own link field, each holding one
// reference: the incremental receiver's and the realtime processor's.
//
// Thread safety: none; used under the channel lock.
#pragma once

#include "cme/network/SharedPacket.h"

#include <cstdint>
#include <utility>

namespace Quarn::CME::Telq
{

// Drops one reference to a packet as the scope ends, whatever throws.
struct PacketHold
{
    ~PacketHold() { packet->release(); }
    SharedPacket* packet;
};

// Hands each packet of a chain to `each`, its link read before: `each` may
// relink or drop it.
template <typename Each>
void forEachPacket(SharedPacket* chain, Each each)
{
    while (chain != nullptr)
        each(*std::exchange(chain, chain->next()));
}

// Hands each packet of a chain to `each` unlinked, then drops the chain's
// reference to it (`each` takes one to keep it). Nothing may throw.
template <typename Each>
void releaseEachPacket(SharedPacket* chain, Each each) noexcept
{
    forEachPacket(chain, [&](SharedPacket& packet) {
        PacketHold taken {&packet};
        packet.setNext(nullptr);
        each(packet);
    });
}

// The first packet of this number from `packet` on, null when none is.
inline const SharedPacket* findPacket(const SharedPacket* packet, std::uint32_t seqNumber) noexcept
{
    while (packet != nullptr && packet->seqNumber() != seqNumber)
        packet = packet->next();
    return packet;
}

// Drops every packet from head on; head and tail end null (they may be one
// pointer: a list that keeps no tail).
inline void releasePacketChain(SharedPacket*& head, SharedPacket*& tail) noexcept
{
    SharedPacket* const chain = std::exchange(head, nullptr);
    tail = nullptr;
    releaseEachPacket(chain, [](SharedPacket&) {});
}

// Unlinks the first packet of a list that is not empty; its reference goes
// to the caller.
inline SharedPacket* unlinkFirstPacket(SharedPacket*& head, SharedPacket*& tail) noexcept
{
    SharedPacket* const packet = std::exchange(head, head->next());
    if (head == nullptr)
        tail = nullptr;
    packet->setNext(nullptr);
    return packet;
}

}
