// SnapshotApplier: a market-by-price snapshot (templates 52 and 38) of one
// security applied: accepted by the feed it came from (acceptSnapshot,
// SequenceGuard.h), announced (reportRecovery), its statistics and status
// reported and its levels added to emptied direct and implied books by the
// builder of the session's refresh policy (MbpBookUpdater::updateBook); the
// books it changed are reported at its end. Market-by-order snapshots are
// MboBookUpdater's.
//
// Manager is the security manager (SecurityManager<Host>), whose database,
// notifier and host relays this uses.
//
// Thread safety: none; everything runs under the channel lock.
#pragma once

#include "cme/base/Logger.h"
#include "cme/books/MbpBookUpdater.h"
#include "cme/books/Security.h"
#include "cme/books/SecurityController.h"
#include "cme/books/SecurityProcessor.h"
#include "cme/books/SequenceGuard.h"
#include "cme/protocol/SnapshotMessages.h"

#include <string>

namespace Quarn::CME::Telq
{

// Appends "Processing snapshot [securityId=<id>,rptSeq=<rptSeq>,source=<feed
// id>,packetSeqNumber=<n>]. ".
void recoveryDetails(std::string& text, const Security& security, const NetPacket& packet);

template <typename Manager>
struct SnapshotApplier
{
    // A market-by-price snapshot of one security: its statistics and status
    // (processStatistics), its levels (processLevels); the books it changed
    // are reported at its end, whatever was pending before dropped.
    template <typename Message>
    static void apply(Manager& manager, SharedPacket& packet, const Message& message,
                      const SnapshotFullRefreshProcessingSettings& settings)
    {
        SecurityController* security = manager.findSelected(message.securityId());
        if (security == nullptr || !acceptSnapshot(*security, packet, message))
            return;
        const MessageArgs<Message> messageArgs {message, packet};
        reportRecovery(manager, *security, messageArgs);
        SecurityTradingStatus::Enum status = SecurityTradingStatus::NoChange;
        if (settings.processStatistics && message.securityTradingStatus(status))
            manager.host().relay([&](auto& to, auto&... handler) { to.onStatus(handler..., *security, messageArgs); });
        security->mboChanged = false;
        security->directChanged = false;
        security->impliedChanged = false;
        security->consolidatedChanged = false;
        for (const typename Message::Entry entry : message.entries())
            applyEntry(manager, *security, SecurityDataArgs<Message, typename Message::Entry> {entry, message, packet},
                       settings);
        manager.raiseBookUpdate(*security);
    }

    // Announces that a snapshot is applied to the security: the debug line
    // "Processing snapshot [...]. " when the logger wants it, then the host's
    // onRecovery.
    template <typename Snapshot>
    static void reportRecovery(Manager& manager, SecurityController& security, const MessageArgs<Snapshot>& args)
    {
        auto& host = manager.host();
        if (LogEntry* entry = host.logger().addEntry(LogSeverity::Debug))
        {
            LogEvent event(*entry, LogCategory::Debug, host.logSource());
            recoveryDetails(event.message(), security, args.packet);
        }
        host.relay([&](auto& to, auto&... handler) { to.onRecovery(handler..., security, args); });
    }

private:
    template <typename Args>
    static void applyEntry(Manager& manager, SecurityController& security, const Args& args,
                           const SnapshotFullRefreshProcessingSettings& settings)
    {
        using Updater = MbpBookUpdater<Manager>;
        const EntryType::Enum type = args.entry.entryType();
        if (settings.processStatistics)
        {
            auto& host = manager.host();
            switch (type)
            {
            case EntryType::Trade:
                host.relay([&](auto& to, auto&... handler) { to.onTrade(handler..., security, args); });
                return;
            case EntryType::OpenPrice:
                host.relay([&](auto& to, auto&... handler) { to.onOpeningPrice(handler..., security, args); });
                return;
            case EntryType::SettlementPrice:
                host.relay([&](auto& to, auto&... handler) { to.onSettlementPrice(handler..., security, args); });
                return;
            case EntryType::TradingSessionHighPrice:
                host.relay([&](auto& to, auto&... handler) { to.onHighTradePrice(handler..., security, args); });
                return;
            case EntryType::TradingSessionLowPrice:
                host.relay([&](auto& to, auto&... handler) { to.onLowTradePrice(handler..., security, args); });
                return;
            case EntryType::ClearedVolume:
                host.relay([&](auto& to, auto&... handler) { to.onClearedVolume(handler..., security, args); });
                return;
            case EntryType::OpenInterest:
                host.relay([&](auto& to, auto&... handler) { to.onOpenInterest(handler..., security, args); });
                return;
            case EntryType::SessionHighBid:
                host.relay([&](auto& to, auto&... handler) { to.onHighestBid(handler..., security, args); });
                return;
            case EntryType::SessionLowOffer:
                host.relay([&](auto& to, auto&... handler) { to.onLowestOffer(handler..., security, args); });
                return;
            case EntryType::FixingPrice:
                host.relay([&](auto& to, auto&... handler) { to.onFixingPrice(handler..., security, args); });
                return;
            case EntryType::ElectronicVolume:
                host.relay([&](auto& to, auto&... handler) { to.onElectronicVolume(handler..., security, args); });
                return;
            default: break;
            }
        }
        if (!settings.processLevels)
            return;
        switch (type)
        {
        case EntryType::Bid:
            Updater::updateBook(manager, security, security.directBook, &DirectBook::bids, args);
            break;
        case EntryType::Offer:
            Updater::updateBook(manager, security, security.directBook, &DirectBook::offers, args);
            break;
        case EntryType::ImpliedBid:
            Updater::updateBook(manager, security, security.impliedBook, &ImpliedBook::bids, args);
            break;
        case EntryType::ImpliedOffer:
            Updater::updateBook(manager, security, security.impliedBook, &ImpliedBook::offers, args);
            break;
        case EntryType::BookReset:
            resetBooks(security);
            break;
        default:
            break;
        }
    }
};

}
