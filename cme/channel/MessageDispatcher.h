// MessageDispatcher: the road of every message a channel processes, from
// realtime processing and from the recoveries alike:
// MarketDataListener::onMessage, the security processor, then
// onEndOfMessage; nothing more once a callback stopped the channel.
//
// It holds the choice of the security processor, made once per change
// (replaceSecurityProcessor): the channel's own books (ChannelBooks, whose
// final type makes the call direct, so the manager's walk of a book refresh
// inlines into dispatchMessages) or another processor. The realtime
// processor hands it each incremental packet (dispatchMessages); the
// recoveries hand it their definitions, snapshots and heartbeats.
//
// Book refreshes of an incremental packet are applied against the market
// recovery's cut-offs, read once per packet: incremental book data of market
// by order below the MBO cut-off, and of market by price below the MBP one,
// is already reflected by snapshots.
//
// Thread safety: used by the thread that holds the channel lock; the
// configuration calls while the channel is stopped.
#pragma once

#include "cme/base/HandlerSettings.h"
#include "cme/books/SecurityProcessor.h"
#include "cme/channel/ChannelBooks.h"
#include "cme/channel/ChannelEvents.h"
#include "cme/channel/MarketDataListener.h"
#include "cme/network/NetFeed.h"
#include "cme/network/SharedPacket.h"
#include "cme/protocol/MessageDispatch.h"

#include <cstdint>

namespace Quarn::CME::Telq
{

// How the channel applies a book refresh of packet `seqNumber` given the
// market recovery's cut-offs, and a snapshot from a feed of `source` type
// under `recovery`.
IncrementalRefreshBookProcessingSettings bookProcessing(std::uint32_t seqNumber, std::uint32_t mboCutOff,
                                                        std::uint32_t mbpCutOff) noexcept;
SnapshotFullRefreshProcessingSettings snapshotProcessing(const NetFeed* source,
                                                         MarketRecoveryOptions::Enum recovery) noexcept;

class MessageDispatcher
{
public:
    // The dispatch of a channel: its events (the market data listener, the
    // log, the halt flag), its books (the processor once chosen), the
    // session settings of the run and the market recovery's cut-offs, all
    // of which must outlive it; the do-nothing processor until another is
    // chosen.
    MessageDispatcher(ChannelEvents& events, ChannelBooks& books, const SessionSettings& session,
                      const std::uint32_t& mboCutOff, const std::uint32_t& mbpCutOff);
    // Gives up the processor, unless giveUpProcessor() did.
    ~MessageDispatcher();

    MessageDispatcher(const MessageDispatcher&) = delete;
    MessageDispatcher& operator=(const MessageDispatcher&) = delete;

    // The processor of every message: `next` takes the selection of the one
    // it replaces, which is given up.
    void replaceSecurityProcessor(SecurityProcessor& next);
    SecurityProcessor& securityProcessor() noexcept { return *securityProcessor_; }
    // Gives up the processor now (the channel's teardown orders it before
    // the packet cache goes); nothing may be dispatched afterwards.
    void giveUpProcessor() noexcept;
    // The channel's own books, while they are the processor; else null.
    ChannelBooks* ownBooks() noexcept { return ownBooks_; }
    const ChannelBooks* ownBooks() const noexcept { return ownBooks_; }

    // The messages of an incremental packet, each by its template id, until
    // a callback stops the channel; false when one did. Throws the framing
    // errors of the walk (Packet.h) at the first message that does not frame,
    // after the messages before it.
    bool dispatchMessages(SharedPacket& packet);

    // The message road for one message of packet `packet`: an instrument
    // definition or any message the processor applies as it stands; a
    // snapshot (applied by the type of its feed); a message the processor
    // does not take, with the Info line `text` (none when null).
    template <typename Message>
    void onMessage(SharedPacket& packet, const Message& message);
    template <typename Message>
    void onSnapshot(SharedPacket& packet, const Message& message);
    template <typename Message>
    void onAdministrative(SharedPacket& packet, const Message& message, const char* text);

private:
    struct Dispatch;

    // The road of one message; false when a callback stopped the channel.
    template <typename Message, typename Apply>
    bool processMessage(SharedPacket& packet, const Message& message, Apply&& apply);
    template <typename Message>
    bool onRefresh(SharedPacket& packet, const Message& message, const IncrementalRefreshBookProcessingSettings& cut);
    template <typename Message>
    void onMboRefresh(SharedPacket& packet, const Message& message, bool apply);
    void onChannelReset(SharedPacket& packet, const ChannelReset4& message);
    // dispatchMessages for a packet whose messages do not frame: walked with
    // the checks of each frame, up to the fault. Rare, so out of the way.
    [[gnu::noinline, gnu::cold]] bool dispatchUnframed(SharedPacket& packet,
                                                       const IncrementalRefreshBookProcessingSettings& cut);
    // One message of an incremental packet whose refreshes apply as `cut`
    // says, by its template id; false when a callback stopped the channel.
    bool dispatch(SharedPacket& packet, const BinaryMessage& message, const IncrementalRefreshBookProcessingSettings& cut);

    ChannelEvents& events_;
    ChannelBooks& books_;
    const SessionSettings& session_;
    const std::uint32_t& mboCutOff_;
    const std::uint32_t& mbpCutOff_;
    SecurityProcessor* securityProcessor_;
    // books_ while it is the processor, else null.
    ChannelBooks* ownBooks_ = nullptr;
};

template <typename Message, typename Apply>
QUARN_CME_ALWAYS_INLINE bool MessageDispatcher::processMessage(SharedPacket& packet, const Message& message,
                                                               Apply&& apply)
{
    // The arguments are made inside the calls: made before the test, they
    // would cost their stores on every message, listened to or not.
    if (events_.marketDataListening())
    {
        events_.raiseMessage(MessageArgs<Message> {message, packet});
        if (events_.halted())
            return false;
    }
    apply();
    if (__builtin_expect(events_.silentRun(), 1))
        return true;
    if (events_.marketDataListening() && !events_.halted())
        events_.raiseEndOfMessage(MessageArgs<Message> {message, packet});
    return !events_.halted();
}

template <typename Message>
QUARN_CME_ALWAYS_INLINE void MessageDispatcher::onMessage(SharedPacket& packet, const Message& message)
{
    processMessage(packet, message, [&] { securityProcessor_->apply(packet, message); });
}

template <typename Message>
QUARN_CME_ALWAYS_INLINE void MessageDispatcher::onSnapshot(SharedPacket& packet, const Message& message)
{
    const SnapshotFullRefreshProcessingSettings settings = snapshotProcessing(packet.source(), session_.marketRecovery);
    processMessage(packet, message, [&] { securityProcessor_->apply(packet, message, settings); });
}

template <typename Message>
void MessageDispatcher::onAdministrative(SharedPacket& packet, const Message& message, const char* text)
{
    processMessage(packet, message, [&] {
        if (text != nullptr)
            events_.logText(LogSeverity::Regular, LogCategory::Info, text);
    });
}

}
