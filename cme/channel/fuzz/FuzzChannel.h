// What the channel fuzz targets share: the settings of a channel that keeps
// every book kind, a feed engine that reads nothing, and the road of one
// packet into a channel: the bytes copied into
// a packet of the channel's factory (at most its capacity) and handed, as
// received on `feed`, to `receiver` under its lock, as a feed engine worker
// does. Fewer than 12 bytes make no packet and are dropped. Returns the
// number of bytes taken.
#pragma once

#include "cme/base/HandlerSettings.h"
#include "cme/network/FeedEngine.h"
#include "cme/network/NetFeed.h"
#include "cme/network/SharedPacket.h"
#include "cme/network/SharedReceiver.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Quarn::CME::Telq
{

// Channel 310 keeping market-by-order, direct, implied and consolidated
// books, a queue of 64 packets, no message tracing.
inline HandlerSettings fuzzSettings()
{
    HandlerSettings settings;
    settings.channel = 310;
    settings.recoveryQueueMaxSize = 64;
    settings.bookManagement.mboBooks.maintain = true;
    settings.bookManagement.directBooks.maintain = true;
    settings.bookManagement.impliedBooks.maintain = true;
    settings.bookManagement.consolidatedBooks.maintain = true;
    settings.debugLogging.traceMessages = MessageTracing::Disabled;
    return settings;
}

// No worker: sockets would be joined but never read.
inline FeedEngineSettings idleEngine()
{
    FeedEngineSettings settings;
    settings.threadCount = 0;
    return settings;
}

inline std::size_t handOver(SharedPacketFactory& factory, SharedReceiver& receiver, const NetFeed& feed,
                     const std::uint8_t* data, std::size_t length)
{
    if (length > factory.maxSize())
        length = factory.maxSize();
    SharedPacket* packet = factory.construct();
    std::memcpy(packet->payload(), data, length);
    if (length >= 12)
    {
        packet->setData(packet->payload(), length);
        packet->setSource(&feed);
        if (receiver.tryAcquire())
        {
            try
            {
                receiver.onPacket(*packet);
            }
            catch (...)
            {
                // The feed engine drops what escapes a receiver.
            }
            receiver.release();
        }
    }
    packet->release();
    return length;
}

}
