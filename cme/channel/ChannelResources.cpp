/*
 * Builds what a channel's parts share from its settings and gives the memory pool back on
 * destruction.
 */
#include "cme/channel/ChannelResources.h"

namespace Quarn::CME::Telq
{

ChannelResources::ChannelResources(Handler& handler, const HandlerSettings& settings)
    : channelId(std::to_string(settings.channel))
    , handler(handler)
    , settings(settings)
    , memoryPool(makeMemoryPool(settings.memoryPool.blockIncrease, settings.memoryPool.increaseQty,
                                settings.memoryPool.chunkSize, settings.memoryPool.chunkScaling))
    , packetFactory(settings.feedSettings.maxPacketSize, 1000)
{
}

ChannelResources::~ChannelResources()
{
    // Runs before the members are destroyed, so the packet factory still exists while the pool is
    // released.
    memoryPool->release();
}

}
