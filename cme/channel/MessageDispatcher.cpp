// MessageDispatcher (MessageDispatcher.h). dispatchMessages and what it
// calls for a message (the message road, bookProcessing, the security
// manager's templates through the channel's books) are compiled together
// here, so that the compiler can inline across them.
#include "cme/channel/MessageDispatcher.h"
#include "cme/protocol/PacketFraming.h"

namespace Quarn::CME::Telq
{

IncrementalRefreshBookProcessingSettings bookProcessing(std::uint32_t seqNumber, std::uint32_t mboCutOff,
                                                        std::uint32_t mbpCutOff) noexcept
{
    IncrementalRefreshBookProcessingSettings settings;
    settings.processOrders = seqNumber >= mboCutOff;
    settings.processLevels = seqNumber >= mbpCutOff;
    return settings;
}

SnapshotFullRefreshProcessingSettings snapshotProcessing(const NetFeed* source,
                                                         MarketRecoveryOptions::Enum recovery) noexcept
{
    SnapshotFullRefreshProcessingSettings settings;
    settings.processLevels = source != nullptr && source->type == NetFeedType::Snapshot;
    settings.processStatistics = settings.processLevels || recovery != MarketRecoveryOptions::BothMboAndMbp;
    return settings;
}

MessageDispatcher::MessageDispatcher(ChannelEvents& events, ChannelBooks& books, const SessionSettings& session,
                                     const std::uint32_t& mboCutOff, const std::uint32_t& mbpCutOff)
    : events_(events)
    , books_(books)
    , session_(session)
    , mboCutOff_(mboCutOff)
    , mbpCutOff_(mbpCutOff)
    , securityProcessor_(makeNullSecurityProcessor())
{
}

MessageDispatcher::~MessageDispatcher()
{
    giveUpProcessor();
}

void MessageDispatcher::giveUpProcessor() noexcept
{
    if (securityProcessor_ == nullptr)
        return;
    ChannelEvents::notify([&] { securityProcessor_->loose(); });
    securityProcessor_ = nullptr;
    ownBooks_ = nullptr;
}

void MessageDispatcher::replaceSecurityProcessor(SecurityProcessor& next)
{
    if (&next == securityProcessor_)
        return;
    InstrumentSelection selection;
    securityProcessor_->selectedSecurities(selection);
    next.selectSecurities(selection);
    SecurityProcessor* previous = securityProcessor_;
    securityProcessor_ = &next;
    ownBooks_ = &next == &books_ ? &books_ : nullptr;
    ChannelEvents::notify([&] { previous->loose(); });
}

// ChannelBooks is final: the call through ownBooks_ is a direct one, which
// inlines the manager's walk of the refresh here.
template <typename Message>
QUARN_CME_ALWAYS_INLINE bool MessageDispatcher::onRefresh(SharedPacket& packet, const Message& message,
                                                          const IncrementalRefreshBookProcessingSettings& cut)
{
    // The application inlines here with the manager's walk: a call per
    // message would cost more than the road around it.
    return processMessage(packet, message, [&]() __attribute__((always_inline)) {
        if (ownBooks_ != nullptr)
            ownBooks_->apply(packet, message, cut);
        else
            securityProcessor_->apply(packet, message, cut);
    });
}

template <typename Message>
QUARN_CME_ALWAYS_INLINE void MessageDispatcher::onMboRefresh(SharedPacket& packet, const Message& message,
                                                             bool apply)
{
    processMessage(packet, message, [&] {
        if (apply)
            securityProcessor_->apply(packet, message);
    });
}

void MessageDispatcher::onChannelReset(SharedPacket& packet, const ChannelReset4& message)
{
    processMessage(packet, message, [&] {
        events_.logText(LogSeverity::Important, LogCategory::Info, "Book reset spawned on the channel. ");
        securityProcessor_->reset(ResetSelected);
        books_.relay([](SecurityListener& to, Handler& handler) { to.onReset(handler); });
    });
}

// Sends each typed message of an incremental packet to its road.
struct MessageDispatcher::Dispatch
{
    MessageDispatcher& dispatcher;
    SharedPacket& packet;
    const IncrementalRefreshBookProcessingSettings& cut;

    template <typename Message>
    void operator()(const Message& message) const
    {
        dispatcher.onMessage(packet, message);
    }
    void operator()(const ChannelReset4& message) const { dispatcher.onChannelReset(packet, message); }
    void operator()(const AdminHeartbeat12& message) const { dispatcher.onAdministrative(packet, message, nullptr); }
    void operator()(const AdminLogin15& message) const { dispatcher.onAdministrative(packet, message, nullptr); }
    void operator()(const AdminLogout16& message) const { dispatcher.onAdministrative(packet, message, nullptr); }
    void operator()(const IncrementalRefreshBook32& message) const { dispatcher.onRefresh(packet, message, cut); }
    void operator()(const IncrementalRefreshBook46& message) const { dispatcher.onRefresh(packet, message, cut); }
    void operator()(const IncrementalRefreshOrderBook43& message) const
    {
        dispatcher.onMboRefresh(packet, message, cut.processOrders);
    }
    void operator()(const IncrementalRefreshOrderBook47& message) const
    {
        dispatcher.onMboRefresh(packet, message, cut.processOrders);
    }
    void operator()(const SnapshotFullRefresh38& message) const { dispatcher.onSnapshot(packet, message); }
    void operator()(const SnapshotFullRefresh52& message) const { dispatcher.onSnapshot(packet, message); }
};

QUARN_CME_ALWAYS_INLINE bool MessageDispatcher::dispatch(SharedPacket& packet, const BinaryMessage& message,
                                                         const IncrementalRefreshBookProcessingSettings& cut)
{
    // Book updates make most of an incremental feed: their template is
    // asked for first, on a branch that predicts by itself where the switch
    // takes an indirect jump.
    if (message.templateId() == IncrementalRefreshBook46::templateId_)
        return onRefresh(packet, typify<IncrementalRefreshBook46>(message), cut);
    if (!processTypified(message, Dispatch {*this, packet, cut}))
        events_.onUnknownMessage(message.templateId(), "processing incremental data");
    return !events_.halted();
}

bool MessageDispatcher::dispatchMessages(SharedPacket& packet)
{
    // The cut-offs move only as snapshots are applied, never while an
    // incremental packet is walked.
    const IncrementalRefreshBookProcessingSettings cut = bookProcessing(packet.seqNumber(), mboCutOff_, mbpCutOff_);
    // The walk reads the packet, which its caller holds: a callback can halt
    // the run but not release the packet (a start from a callback, which
    // would empty the queues, is refused), and the walk ends at the halt.
    // A packet the receiver framed is walked without checking its frames a
    // second time; one that comes another way (a replayed record, a TCP
    // reply) is framed here.
    if (__builtin_expect(!packet.framed(), 0) && !framesWithin(packet))
        return dispatchUnframed(packet, cut);
    const Packet::FramedMessages messages = packet.framedMessages();
    FramedMessageIterator at = messages.begin();
    // A packet that frames holds a message at least.
    do
    {
        const BinaryMessage message = *at;
        if (!dispatch(packet, message, cut))
            return false;
        at.moveAfter(message);
    } while (at != messages.end());
    return true;
}

bool MessageDispatcher::dispatchUnframed(SharedPacket& packet, const IncrementalRefreshBookProcessingSettings& cut)
{
    for (const BinaryMessage& message : static_cast<const Packet&>(packet))
    {
        if (!dispatch(packet, message, cut))
            return false;
    }
    return true;
}

}
