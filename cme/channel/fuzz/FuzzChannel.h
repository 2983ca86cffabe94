// What the channel fuzz targets share: the settings of a channel that keeps
// every book kind, a feed engine that reads nothing, and the road of one
// packet into a channel: the bytes copied into
// a packet of the channel's factory (at most its capacity) and handed, as
// received on `feed` at `receiveTime`, to `receiver` under its lock, as a
// feed engine worker does. Fewer than 12 bytes make no packet and are
// dropped. Returns the number of bytes taken. What escapes the receiver is a
// finding: nothing a channel throws may be lost on the way to its client,
// so it escapes the fuzz target too (libFuzzer saves the input; the corpus
// replay fails).
#pragma once

#include "cme/base/HandlerSettings.h"
#include "cme/channel/PacketChain.h"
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

// Releases what it holds however the scope ends.
struct ReceiverHold
{
    ~ReceiverHold() { receiver.release(); }
    SharedReceiver& receiver;
};

inline std::size_t handOver(SharedPacketFactory& factory, SharedReceiver& receiver, const NetFeed& feed,
                            const std::uint8_t* data, std::size_t length, Timestamp receiveTime = Timestamp())
{
    if (length > factory.maxSize())
        length = factory.maxSize();
    PacketHold packet {factory.construct()};
    std::memcpy(packet.packet->payload(), data, length);
    if (length >= 12)
    {
        packet.packet->setData(packet.packet->payload(), length);
        packet.packet->setSource(&feed);
        packet.packet->setReceiveTime(receiveTime);
        if (receiver.tryAcquire())
        {
            ReceiverHold hold {receiver};
            receiver.onPacket(*packet.packet);
        }
    }
    return length;
}

}
