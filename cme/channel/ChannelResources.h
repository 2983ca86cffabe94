// ChannelResources: what every member of a channel model is built on: the
// channel's id text, its handler, its settings, its memory pool and its
// packet factory.
//
// It is the channel model's first member, so it is constructed before the
// others and destroyed after them: the security manager's maps allocate
// from the pool, and the packet factory outlives every holder of its
// packets (the receiver's pending list, the recovery queue, the recoveries'
// stored packets, pending trades).
//
// Thread safety: the fields are set at construction and read afterwards;
// the pool and the factory have their own rules.
#pragma once

#include "cme/base/HandlerSettings.h"
#include "cme/base/MemoryPool.h"
#include "cme/network/SharedPacket.h"

#include <string>

namespace Quarn::CME::Telq
{

class Handler;

struct ChannelResources
{
    // Copies the settings, builds the pool from their memoryPool settings
    // (which throws when they are invalid) and a factory of packets of
    // maxPacketSize bytes caching 1000 of them.
    ChannelResources(Handler& handler, const HandlerSettings& settings);
    // Releases the pool.
    ~ChannelResources();

    ChannelResources(const ChannelResources&) = delete;
    ChannelResources& operator=(const ChannelResources&) = delete;

    // The channel number in decimal: the source of the channel's log
    // records and issues.
    const std::string channelId;
    Handler& handler;
    const HandlerSettings settings;
    MemoryPool* const memoryPool;
    SharedPacketFactory packetFactory;
};

}
