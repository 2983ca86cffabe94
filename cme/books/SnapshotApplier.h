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
            manager.host().onStatus(*security, messageArgs);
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
        host.onRecovery(security, args);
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
            auto& relays = manager.host();
            switch (type)
            {
            case EntryType::Trade: relays.onTrade(security, args); return;
            case EntryType::OpenPrice: relays.onOpeningPrice(security, args); return;
            case EntryType::SettlementPrice: relays.onSettlementPrice(security, args); return;
            case EntryType::TradingSessionHighPrice: relays.onHighTradePrice(security, args); return;
            case EntryType::TradingSessionLowPrice: relays.onLowTradePrice(security, args); return;
            case EntryType::ClearedVolume: relays.onClearedVolume(security, args); return;
            case EntryType::OpenInterest: relays.onOpenInterest(security, args); return;
            case EntryType::SessionHighBid: relays.onHighestBid(security, args); return;
            case EntryType::SessionLowOffer: relays.onLowestOffer(security, args); return;
            case EntryType::FixingPrice: relays.onFixingPrice(security, args); return;
            case EntryType::ElectronicVolume: relays.onElectronicVolume(security, args); return;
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
