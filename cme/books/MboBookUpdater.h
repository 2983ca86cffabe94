// MboBookUpdater: how orders reach the market-by-order books: the order
// book refreshes (templates 47 and 43), the order entries of a book refresh
// (templates 46 and 32, from MbpBookUpdater's walk) and the order snapshots
// (templates 53 and 44).
//
// An incremental order passes the marks test (SequenceGuard.h), then the
// builder of the session's refresh policy (MboBookBuilder.h) applies its
// action to the side; the book is flagged changed (BookChangeNotifier) or
// the failure goes to the error policy; the host's onBookAtomicUpdate
// reports the entry. A snapshot chunk inserts its orders without the
// marks test and raises the books after its last chunk.
//
// Manager is the security manager (SecurityManager<Host>), whose database,
// notifier, refresh policy, error policy and host relays this uses.
//
// Thread safety: none; everything runs under the channel lock.
#pragma once

#include "cme/books/BookChangeNotifier.h"
#include "cme/books/BookUpdateFailure.h"
#include "cme/books/MboBookBuilder.h"
#include "cme/books/Security.h"
#include "cme/books/SecurityController.h"
#include "cme/books/SequenceGuard.h"
#include "cme/protocol/IncrementalRefreshMessages.h"

#include <string>

namespace Quarn::CME::Telq
{

template <typename Manager>
struct MboBookUpdater
{
    // An order book refresh of template 47 or 43: each entry's order after
    // the marks test.
    template <typename Message>
    static void applyOrderBook(Manager& manager, SharedPacket& packet, const Message& message)
    {
        const typename Message::Entries entries = message.entries();
        typename Manager::SecurityChangeTracker tracker(manager);
        for (const typename Message::Entry entry : entries)
        {
            SecurityController* security = tracker.trackChange(entry.securityId());
            if (security == nullptr || !admitOrders(*security, packet, message.transactTime()))
                continue;
            Order order;
            entry.orderId(order.orderId);
            entry.orderPriority(order.orderPriority);
            entry.entryPx(order.price);
            entry.displayQty(order.quantity);
            applyOrder(manager, *security, entry.entryType(), static_cast<unsigned>(entry.updateAction()), order,
                       SecurityDataArgs<Message, typename Message::Entry> {entry, message, packet});
        }
        tracker.finish();
        manager.handleEndOfMessage(message.matchEventIndicator());
    }

    // Applies one order to the side of `type` with action code `action`
    // (New, Change, Delete) through the market-by-order builder and reports
    // it (onBookAtomicUpdate), also when the security keeps no such book. A
    // BookReset resets the books, any other type goes to onUnknownEntry;
    // neither is reported.
    template <typename Args>
    static void applyOrder(Manager& manager, SecurityController& security, EntryTypeBook::Enum type,
                           unsigned action, const Order& order, const Args& args)
    {
        switch (type)
        {
        case EntryTypeBook::Bid:
            updateOrders(manager, security, &MboBook::bids, Bids(), action, order, args);
            break;
        case EntryTypeBook::Offer:
            updateOrders(manager, security, &MboBook::offers, Offers(), action, order, args);
            break;
        case EntryTypeBook::BookReset:
            resetBooks(security);
            break;
        default:
            manager.host().onUnknownEntry(static_cast<char>(type));
        }
    }

    // A market-by-order snapshot chunk: every order inserted (no acceptance
    // test), the books reported after the last chunk.
    template <typename Message>
    static void applySnapshot(Manager& manager, SharedPacket& packet, const Message& message)
    {
        SecurityController* security = manager.findSelected(message.securityId());
        if (security == nullptr)
            return;
        manager.reportRecovery(*security, MessageArgs<Message> {message, packet});
        for (const typename Message::Entry entry : message.entries())
        {
            const SecurityDataArgs<Message, typename Message::Entry> args {entry, message, packet};
            switch (entry.entryType())
            {
            case EntryTypeBook::Bid:
                snapshotOrder(manager, *security, &MboBook::bids, Bids(), args);
                break;
            case EntryTypeBook::Offer:
                snapshotOrder(manager, *security, &MboBook::offers, Offers(), args);
                break;
            case EntryTypeBook::BookReset:
                resetBooks(*security);
                break;
            default:
                manager.host().onUnknownEntry(static_cast<char>(entry.entryType()));
            }
        }
        if (message.currentChunk() == message.noChunks())
            manager.raiseBookUpdate(*security);
    }

private:
    template <typename Side, typename Args>
    static void updateOrders(Manager& manager, SecurityController& security, MboBook::Orders MboBook::*side,
                             const Side& tag, unsigned action, const Order& order, const Args& args)
    {
        if (MboBook* book = security.mboBook)
        {
            const bool applied = manager.continueProcessing()
                ? applyAction<MboBookNaturalRefresher>(book->*side, tag, action, order)
                : applyAction<StrictMboBookBuilder>(book->*side, tag, action, order);
            if (applied)
            {
                security.mboChanged = true;
            }
            else
            {
                std::string text;
                orderUpdateFailureDetails(text, *book, action, order);
                manager.handleBookUpdateError(security, *book, text);
            }
        }
        manager.host().relay([&](auto& to, auto&... handler) { to.onBookAtomicUpdate(handler..., security, args); });
    }

    // An order's action (New, Change, Delete) applied to a side by the
    // builder Builder; false for any other action.
    template <typename Builder, typename Side>
    static bool applyAction(MboBook::Orders& orders, const Side& tag, unsigned action, const Order& order)
    {
        switch (action)
        {
        case UpdateAction::New: return MboBookBuilder::add(orders, order, tag);
        case UpdateAction::Change: return Builder::instance().change(orders, order, tag);
        case UpdateAction::Delete: return Builder::instance().erase(orders, order.orderId);
        default: return false;
        }
    }

    template <typename Side, typename Args>
    static void snapshotOrder(Manager& manager, SecurityController& security, MboBook::Orders MboBook::*side,
                              const Side& tag, const Args& args)
    {
        if (MboBook* book = security.mboBook)
        {
            Order order;
            order.orderId = args.entry.orderId();
            args.entry.orderPriority(order.orderPriority);
            order.price = args.entry.entryPx();
            order.quantity = args.entry.displayQty();
            if (MboBookBuilder::add(book->*side, order, tag))
            {
                security.mboChanged = true;
            }
            else
            {
                std::string text;
                snapshotOrderFailureDetails(text, *book, order.orderId);
                manager.handleBookUpdateError(security, *book, text);
            }
        }
        manager.host().relay([&](auto& to, auto&... handler) { to.onBookAtomicUpdate(handler..., security, args); });
    }
};

}
