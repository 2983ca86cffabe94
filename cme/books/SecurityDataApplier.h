// SecurityDataApplier: the messages that report data of securities without
// changing a book: session and daily statistics, limits and banding,
// volume (templates 51, 35, 49, 33, 50, 34, 37), quote requests (39) and
// security status (30). Each entry's security is looked up once per run of
// entries of one security; statistics, limits and volume pass the RptSeq
// rule (SequenceGuard.h); then the host's relay of the entry's kind.
//
// Manager is the security manager (SecurityManager<Host>), whose database,
// sequence guard and host relays this uses.
//
// Thread safety: none; everything runs under the channel lock.
#pragma once

#include "cme/books/Security.h"
#include "cme/books/SecurityController.h"
#include "cme/network/SharedPacket.h"
#include "cme/protocol/IncrementalRefreshMessages.h"
#include "cme/protocol/StatusMessages.h"

#include <cstdint>

namespace Quarn::CME::Telq
{

template <typename Manager>
struct SecurityDataApplier
{
    // The entries of a statistics, limits or volume message: one lookup per
    // run of entries of one security, the RptSeq rule, then `report`.
    template <typename Message, typename Report>
    static void applyEntries(Manager& manager, SharedPacket& packet, const Message& message, const Report& report)
    {
        const typename Message::Entries entries = message.entries();
        std::int32_t previousId = 0;
        SecurityController* security = nullptr;
        for (const typename Message::Entry entry : entries)
        {
            if (entry.securityId() != previousId)
            {
                previousId = entry.securityId();
                security = manager.findSelected(previousId);
            }
            if (security == nullptr || !manager.advance(*security, entry.rptSeq()))
                continue;
            report(manager.host(), *security, SecurityDataArgs<Message, typename Message::Entry> {entry, message, packet});
        }
        manager.handleEndOfMessage(message.matchEventIndicator());
    }

    // Every entry's security looked up, no RptSeq check.
    static void applyQuoteRequest(Manager& manager, SharedPacket& packet, const QuoteRequest39& message)
    {
        for (const QuoteRequest39::RelatedSymEntry entry : message.relatedSym())
        {
            if (SecurityController* security = manager.findSelected(entry.securityId()))
                manager.host().relay(
                    [&](auto& to, auto&... handler)
                    {
                        to.onQuoteRequest(handler..., *security,
                            SecurityDataArgs<QuoteRequest39, QuoteRequest39::RelatedSymEntry> {entry, message, packet});
                    });
        }
        manager.handleEndOfMessage(message.matchEventIndicator());
    }

    // Without SecurityID the status is that of a group: no lookup.
    static void applyStatus(Manager& manager, SharedPacket& packet, const SecurityStatus30& message)
    {
        std::int32_t securityId = 0;
        if (!message.securityId(securityId))
            manager.host().relay(
                [&](auto& to, auto&... handler) {
                    to.onGroupStatus(handler..., MessageArgs<SecurityStatus30> {message, packet});
                });
        else if (SecurityController* security = manager.findSelected(securityId))
            manager.host().relay(
                [&](auto& to, auto&... handler) {
                    to.onStatus(handler..., *security, MessageArgs<SecurityStatus30> {message, packet});
                });
        manager.handleEndOfMessage(message.matchEventIndicator());
    }

    // The reports of applyEntries, one per kind of message.
    struct SessionStatisticsReport
    {
        template <typename Host, typename Args>
        void operator()(Host& host, SecurityController& security, const Args& args) const
        {
            switch (args.entry.entryType())
            {
            case EntryTypeStatistics::OpenPrice:
                host.relay([&](auto& to, auto&... handler) { to.onOpeningPrice(handler..., security, args); });
                break;
            case EntryTypeStatistics::HighTrade:
                host.relay([&](auto& to, auto&... handler) { to.onHighTradePrice(handler..., security, args); });
                break;
            case EntryTypeStatistics::LowTrade:
                host.relay([&](auto& to, auto&... handler) { to.onLowTradePrice(handler..., security, args); });
                break;
            case EntryTypeStatistics::HighestBid:
                host.relay([&](auto& to, auto&... handler) { to.onHighestBid(handler..., security, args); });
                break;
            case EntryTypeStatistics::LowestOffer:
                host.relay([&](auto& to, auto&... handler) { to.onLowestOffer(handler..., security, args); });
                break;
            default: host.onUnknownEntry(static_cast<char>(args.entry.entryType()));
            }
        }
    };

    struct DailyStatisticsReport
    {
        template <typename Host, typename Args>
        void operator()(Host& host, SecurityController& security, const Args& args) const
        {
            switch (args.entry.entryType())
            {
            case EntryTypeDailyStatistics::SettlementPrice:
                host.relay([&](auto& to, auto&... handler) { to.onSettlementPrice(handler..., security, args); });
                break;
            case EntryTypeDailyStatistics::ClearedVolume:
                host.relay([&](auto& to, auto&... handler) { to.onClearedVolume(handler..., security, args); });
                break;
            case EntryTypeDailyStatistics::OpenInterest:
                host.relay([&](auto& to, auto&... handler) { to.onOpenInterest(handler..., security, args); });
                break;
            case EntryTypeDailyStatistics::FixingPrice:
                host.relay([&](auto& to, auto&... handler) { to.onFixingPrice(handler..., security, args); });
                break;
            default: host.onUnknownEntry(static_cast<char>(args.entry.entryType()));
            }
        }
    };

    struct LimitsReport
    {
        template <typename Host, typename Args>
        void operator()(Host& host, SecurityController& security, const Args& args) const
        {
            host.relay([&](auto& to, auto&... handler) { to.onLimitsAndBanding(handler..., security, args); });
        }
    };

    struct VolumeReport
    {
        template <typename Host, typename Args>
        void operator()(Host& host, SecurityController& security, const Args& args) const
        {
            host.relay([&](auto& to, auto&... handler) { to.onElectronicVolume(handler..., security, args); });
        }
    };
};

}
