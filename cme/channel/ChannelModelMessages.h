// The message road of ChannelModel (private to the channel's sources):
// MarketDataListener::onMessage, the security processor, then
// onEndOfMessage, for the messages of realtime processing and of the
// recoveries alike. Templates, most of them forced inline into their
// callers: each file of ChannelModel that uses one must see its definition.
#pragma once

#include "cme/channel/ChannelModel.h"

namespace Quarn::CME::Telq
{

template <typename Message, typename Apply>
QUARN_CME_ALWAYS_INLINE void ChannelModel::processMessage(SharedPacket& packet, const Message& message, Apply&& apply)
{
    // The arguments are made inside the calls: made before the test, they
    // would cost their stores on every message, listened to or not.
    if (events_.marketDataListening())
    {
        events_.raiseMessage(MessageArgs<Message> {message, packet});
        if (events_.halted())
            return;
    }
    apply();
    if (events_.halted() || !events_.marketDataListening())
        return;
    events_.raiseEndOfMessage(MessageArgs<Message> {message, packet});
}

template <typename Message>
QUARN_CME_ALWAYS_INLINE void ChannelModel::onMessage(SharedPacket& packet, const Message& message)
{
    processMessage(packet, message, [&] { securityProcessor_->apply(packet, message); });
}

template <typename Message>
QUARN_CME_ALWAYS_INLINE void ChannelModel::onSnapshot(SharedPacket& packet, const Message& message)
{
    const SnapshotFullRefreshProcessingSettings settings =
        snapshotProcessing(packet.source(), sessionSettings_.marketRecovery);
    processMessage(packet, message, [&] { securityProcessor_->apply(packet, message, settings); });
}

template <typename Message>
void ChannelModel::onAdministrative(SharedPacket& packet, const Message& message, const char* text)
{
    processMessage(packet, message, [&] {
        if (text != nullptr)
            events_.logText(LogSeverity::Regular, LogCategory::Info, text);
    });
}

}
