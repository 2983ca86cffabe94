/*
 * Builds the fields the channel model stands on and, once the derived part is gone, releases the
 * memory pool.
 */
#include "cme/channel/ChannelModelBase.h"

namespace Quarn::CME::Telq
{

ChannelModelBase::ChannelModelBase(Handler& handler, const HandlerSettings& settings)
    : channelId_(std::to_string(settings.channel))
    , handler_(handler)
    , settings_(settings)
    , memoryPool_(makeMemoryPool(settings.memoryPool.blockIncrease, settings.memoryPool.increaseQty,
                                 settings.memoryPool.chunkSize, settings.memoryPool.chunkScaling))
    , packetFactory_(settings.feedSettings.maxPacketSize, 1000)
{
}

ChannelModelBase::~ChannelModelBase()
{
    // Runs before the fields are destroyed, so packetFactory_ still exists here.
    memoryPool_->release();
}

}
