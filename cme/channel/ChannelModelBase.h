// ChannelModelBase: the first base of the channel model, holding what every
// member of it is built on: the channel's id text, its handler, its
// settings, its memory pool and its packet factory.
//
// Being the first base, it is constructed before the channel model's members
// and destroyed after them: the security manager's maps (books_) allocate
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

class ChannelModelBase
{
public:
    ChannelModelBase(const ChannelModelBase&) = delete;
    ChannelModelBase& operator=(const ChannelModelBase&) = delete;

    // The channel number in decimal: the source of the channel's log
    // records and issues.
    const std::string& logSource() const noexcept { return channelId_; }
    const HandlerSettings& handlerSettings() const noexcept { return settings_; }
    MemoryPool& memoryPool() noexcept { return *memoryPool_; }
    Handler& handler() noexcept { return handler_; }
    SharedPacketFactory& packetFactory() noexcept { return packetFactory_; }

protected:
    // Copies the settings, builds the pool from their memoryPool settings
    // (which throws when they are invalid) and a factory of packets of
    // maxPacketSize bytes caching 1000 of them.
    ChannelModelBase(Handler& handler, const HandlerSettings& settings);
    // Releases the pool.
    ~ChannelModelBase();

    const std::string channelId_;
    Handler& handler_;
    const HandlerSettings settings_;
    MemoryPool* const memoryPool_;
    SharedPacketFactory packetFactory_;
};

}
