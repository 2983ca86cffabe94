// MessageDispatcher (MessageDispatcher.h). dispatchMessages and what it
// calls for a message (the message road, bookProcessing, the security
// manager's templates through the channel's books) are compiled together
// here, so that the compiler can inline across them.
#include "cme/channel/MessageDispatcher.h"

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
QUARN_CME_ALWAYS_INLINE void MessageDispatcher::onRefresh(SharedPacket& packet, const Message& message,
                                                          const IncrementalRefreshBookProcessingSettings& cut)
{
    // The application inlines here with the manager's walk: a call per
    // message would cost more than the road around it.
    processMessage(packet, message, [&]() __attribute__((always_inline)) {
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

QUARN_CME_ALWAYS_INLINE void MessageDispatcher::dispatch(SharedPacket& packet, const BinaryMessage& message,
                                                         const IncrementalRefreshBookProcessingSettings& cut)
{
    // Book updates make most of an incremental feed: their template is
    // asked for first, on a branch that predicts by itself where the switch
    // takes an indirect jump.
    if (message.templateId() == IncrementalRefreshBook46::templateId_)
    {
        onRefresh(packet, typify<IncrementalRefreshBook46>(message), cut);
        return;
    }
    if (!processTypified(message, Dispatch {*this, packet, cut}))
        events_.onUnknownMessage(message.templateId(), "processing incremental data");
}

bool MessageDispatcher::dispatchMessages(SharedPacket& packet)
{
    // The cut-offs move only as snapshots are applied, never while an
    // incremental packet is walked.
    const IncrementalRefreshBookProcessingSettings cut = bookProcessing(packet.seqNumber(), mboCutOff_, mbpCutOff_);
    // The walk reads the packet, which its caller holds: a callback can halt
    // the run but not release the packet (a start from a callback, which
    // would empty the queues, is refused), and the walk ends at the halt.
    for (const BinaryMessage& message : static_cast<const Packet&>(packet))
    {
        dispatch(packet, message, cut);
        if (events_.halted())
            return false;
    }
    return true;
}

}
