// MbpBookUpdater: how a book refresh (templates 46 and 32) reaches the
// market-by-price books, and SecurityChangeTracker, which follows the
// security of consecutive entries.
//
// The path of one price entry, inlined into applyBookRefresh (refreshes that
// carry orders too, the rare actions and failures leave it for out-of-line
// functions: applyLevelsAndOrders, applyRareBookUpdate, failBookUpdate):
//
//   applyBookRefresh     one forward walk over the price entries (and the
//                        order entries, which go to MboBookUpdater)
//   applyLevel           the entry's security (the tracker: the security of
//                        the previous entry, the one the walks met last, or
//                        a lookup in the database), the RptSeq rule
//                        (SequenceGuard)
//   processMbpBookUpdate the side by MDEntryType: direct or implied, bid or
//                        offer; a book reset empties every book
//   updateBook           the builder of the session's refresh policy
//                        (MbpBookBuilder.h) applies the entry's action to
//                        the side; the book is flagged changed
//                        (BookChangeNotifier) or the failure goes to the
//                        error policy; the host's onBookAtomicUpdate
//
// then, at the end of the message, the security manager's end-of-message
// tail raises the flagged books (BookChangeNotifier).
//
// Manager is the security manager (SecurityManager<Host>), whose database,
// notifier, refresh policy, error policy and host relays this uses.
//
// Thread safety: none; everything runs under the channel lock.
#pragma once

#include "cme/books/BookChangeNotifier.h"
#include "cme/books/BookUpdateFailure.h"
#include "cme/books/IncrementalRefreshBookCombinedEntry.h"
#include "cme/books/MboBookUpdater.h"
#include "cme/books/MbpBookBuilder.h"
#include "cme/books/SecurityController.h"
#include "cme/books/SecurityProcessor.h"
#include "cme/books/SequenceGuard.h"
#include "cme/protocol/IncrementalRefreshMessages.h"
#include "cme/protocol/SnapshotMessages.h"
#include "cme/books/Security.h"
#include "cme/protocol/WireFormat.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace Quarn::CME::Telq
{

// std::runtime_error "Order entry doesn't contain a valid reference to market
// data entry which is needed to extract price and other data for successful
// MBO book update. " (ReferenceID null), or "Index of market data entry
// referenced by order exceeds total number of entries [entryIndex=<index>,
// entryCount=<count>]. ".
[[noreturn]] void throwBadOrderEntryRefId();
[[noreturn]] void throwBadOrderEntryRefId(unsigned index, unsigned count);

// Follows the security of consecutive book entries of one message and
// collects the securities whose books change. One per message.
template <typename Manager>
class SecurityChangeTracker
{
public:
    explicit SecurityChangeTracker(Manager& manager) noexcept
        : manager_(manager)
    {
    }

    // The selected controller of the entry's security, or null. A new
    // security id first raises the previous security's pending books
    // (when notifications go per security change); a security entering
    // the changed list starts with its change flags clear. The tracked
    // security (the one the walks met last, while it stays in the
    // changed list) needs neither the lookup nor the list again.
    QUARN_CME_ALWAYS_INLINE SecurityController* trackChange(std::int32_t securityId)
    {
        if (securityId == currentId_)
            return current_;
        if (current_ != nullptr)
            manager_.notifier_.raiseOnSecurityChange(manager_.host(), *current_);
        currentId_ = securityId;
        SecurityController* const tracked = manager_.notifier_.tracked();
        if (tracked != nullptr && tracked->id == securityId)
            current_ = tracked;
        else
            current_ = manager_.track(securityId);
        return current_;
    }

    // After the message's last entry: raises the last security.
    QUARN_CME_ALWAYS_INLINE void finish()
    {
        if (current_ != nullptr)
            manager_.notifier_.raiseOnSecurityChange(manager_.host(), *current_);
    }

    SecurityController* current() const noexcept { return current_; }

private:
    Manager& manager_;
    SecurityController* current_ = nullptr;
    std::int32_t currentId_ = 0;
};

template <typename Manager>
struct MbpBookUpdater
{
    using Tracker = SecurityChangeTracker<Manager>;

    // The arguments of one price entry of a book refresh, as its relay gets
    // them.
    template <typename Message>
    using LevelArgs = SecurityDataArgs<Message, typename Message::Entry>;

    // A book refresh of template 46 or 32: one forward walk over the price
    // entries and the order entries. Every price entry is applied to the
    // price books once, in group order (when levels are to be applied); an
    // order is applied when the walk has applied every price entry before
    // the one it references, and takes its price, side and security from
    // that entry, read by index, so an order that refers back to an entry
    // already applied still gets its own entry's data. The cursor never
    // moves back. Orders pass the marks test, price entries the RptSeq rule.
    //
    // Everything on the way of a price entry is inlined here (flatten); the
    // rare paths are functions the compiler may not inline.
    template <typename Message>
    [[gnu::flatten]] static void applyBookRefresh(Manager& manager, SharedPacket& packet, const Message& message,
                                                  const IncrementalRefreshBookProcessingSettings& settings)
    {
        const typename Message::Entries entries = message.entries();
        // Both groups must fit the message, whether or not orders are applied.
        const typename Message::OrderIDEntries orderIds = message.orderIds(entries);
        if (orderIds.empty() || !settings.processOrders)
        {
            // The common case: price entries only, walked by the iterator.
            if (settings.processLevels || !settings.processOrders)
                applyLevels(manager, packet, message, entries);
        }
        else
        {
            applyLevelsAndOrders(manager, packet, message, settings.processLevels);
        }
        manager.handleEndOfMessage(message.matchEventIndicator());
    }

    // Applies one price entry of a book refresh or a snapshot to the
    // security's direct or implied book by its MDEntryType and reports it
    // (onBookAtomicUpdate), also when the security keeps no such book. A
    // success flags the book and the consolidated book; a failure goes to
    // the manager's handleBookUpdateError, which may throw. A BookReset
    // entry resets the books and is not reported. Returns false, doing
    // nothing, for any other entry type.
    template <typename Message, typename Entry>
    QUARN_CME_ALWAYS_INLINE static bool processMbpBookUpdate(Manager& manager, SecurityController& security,
                                                             const SecurityDataArgs<Message, Entry>& args)
    {
        const EntryTypeBook::Enum type = args.entry.entryType();
        // Direct levels first, without the jump table of the switch.
        if (type == EntryTypeBook::Bid)
        {
            updateBook(manager, security, security.directBook, &DirectBook::bids, args);
            return true;
        }
        if (type == EntryTypeBook::Offer)
        {
            updateBook(manager, security, security.directBook, &DirectBook::offers, args);
            return true;
        }
        switch (type)
        {
        case EntryTypeBook::ImpliedBid:
            updateBook(manager, security, security.impliedBook, &ImpliedBook::bids, args);
            return true;
        case EntryTypeBook::ImpliedOffer:
            updateBook(manager, security, security.impliedBook, &ImpliedBook::offers, args);
            return true;
        case EntryTypeBook::BookReset:
            resetBooks(security);
            return true;
        default:
            return false;
        }
    }

    // One price entry of a book refresh or a snapshot applied to a side,
    // then reported. The builder is the final class of the session's
    // refresh policy (the manager's continueProcessing), so its operations
    // are called directly. The rare paths get the message and the entry's
    // address rather than its view (entryAt), so that the walk keeps no
    // view in memory for them. The relay gets the walk's own arguments:
    // copying the entry view into new ones would read back as one word what
    // was just stored as two.
    template <typename Book, typename Message, typename Entry>
    QUARN_CME_ALWAYS_INLINE static void updateBook(Manager& manager, SecurityController& security, Book* book,
                                                   typename Book::Side Book::*side,
                                                   const SecurityDataArgs<Message, Entry>& args)
    {
        const Message& message = args.message;
        const Entry& entry = args.entry;
        constexpr bool snapshot = std::is_same_v<Message, SnapshotFullRefresh52>
            || std::is_same_v<Message, SnapshotFullRefresh38>;
        if (book != nullptr)
        {
            const bool applied = manager.continueProcessing()
                ? applyToSide<MbpBookNaturalRefresher<Book>, snapshot>(book->depth, book->*side, message, entry)
                : applyToSide<StrictMbpBookBuilder<Book>, snapshot>(book->depth, book->*side, message, entry);
            if (applied)
            {
                security.*changeFlag(*book) = true;
                security.consolidatedChanged = true;
            }
            else
            {
                failBookUpdate<snapshot>(manager, security, *book, message, entry.data());
            }
        }
        manager.host().relay([&](auto& to, auto&... handler) { to.onBookAtomicUpdate(handler..., security, args); });
    }

private:
    // The price entries of a book refresh without orders to apply.
    template <typename Message>
    QUARN_CME_ALWAYS_INLINE static void applyLevels(Manager& manager, SharedPacket& packet, const Message& message,
                                                    const typename Message::Entries& entries)
    {
        if (entries.count() == 1)
        {
            applySingleLevel(manager, LevelArgs<Message> {*entries.begin(), message, packet});
            return;
        }
        Tracker tracker(manager);
        // The entry view is made in place in the arguments the relay gets.
        for (auto entry = entries.begin(); entry != entries.end(); ++entry)
            applyLevel(manager, tracker, LevelArgs<Message> {*entry, message, packet});
        tracker.finish();
    }

    // The one price entry of a book refresh, the usual shape of the
    // exchange's book messages: what the tracker and the walk do for a
    // message of one entry, without either.
    template <typename Message>
    QUARN_CME_ALWAYS_INLINE static void applySingleLevel(Manager& manager, const LevelArgs<Message>& args)
    {
        const std::int32_t securityId = args.entry.securityId();
        // Id 0 is never looked up, as in SecurityChangeTracker.
        if (securityId == 0)
            return;
        SecurityController* const tracked = manager.notifier_.tracked();
        SecurityController* const security =
            tracked != nullptr && tracked->id == securityId ? tracked : manager.track(securityId);
        if (security == nullptr)
            return;
        if (SequenceGuard<Manager>::advance(manager, *security, args.entry.rptSeq())
            && !processMbpBookUpdate(manager, *security, args))
            manager.host().onUnknownEntry(static_cast<char>(args.entry.entryType()));
        manager.notifier_.raiseOnSecurityChange(manager.host(), *security);
    }

    // One price entry of a book refresh: the RptSeq rule, then the price
    // books.
    template <typename Message>
    QUARN_CME_ALWAYS_INLINE static void applyLevel(Manager& manager, Tracker& tracker, const LevelArgs<Message>& args)
    {
        SecurityController* security = tracker.trackChange(args.entry.securityId());
        if (security == nullptr || !SequenceGuard<Manager>::advance(manager, *security, args.entry.rptSeq()))
            return;
        if (!processMbpBookUpdate(manager, *security, args))
            manager.host().onUnknownEntry(static_cast<char>(args.entry.entryType()));
    }

    // The walk of a book refresh with orders to apply, and its price entries
    // when `levels`. The groups are located again here (the caller has
    // checked them), so the common path keeps its views in registers.
    template <typename Message>
    [[gnu::noinline]] static void applyLevelsAndOrders(Manager& manager, SharedPacket& packet, const Message& message,
                                                       bool levels)
    {
        const typename Message::Entries entries = message.entries();
        const typename Message::OrderIDEntries orderIds = message.orderIds(entries);
        using Entry = typename Message::Entry;
        using OrderIdEntry = typename Message::OrderIDEntry;
        Tracker tracker(manager);
        unsigned cursor = 0;
        const unsigned count = entries.count();
        for (const OrderIdEntry orderIdEntry : orderIds)
        {
            std::uint8_t reference = 0;
            if (!orderIdEntry.referenceId(reference))
                throwBadOrderEntryRefId();
            const unsigned index = static_cast<std::uint8_t>(reference - 1);
            if (index >= count)
                throwBadOrderEntryRefId(index, count);
            for (; cursor < index; ++cursor)
            {
                if (levels)
                    applyLevel(manager, tracker, LevelArgs<Message> {entries[cursor], message, packet});
            }
            const Entry entry = entries[index];
            SecurityController* security = tracker.trackChange(entry.securityId());
            if (security == nullptr || !admitOrders(*security, packet, message.transactTime()))
                continue;
            Order order;
            order.orderId = orderIdEntry.orderId();
            orderIdEntry.orderPriority(order.orderPriority);
            entry.entryPx(order.price);
            orderIdEntry.displayQty(order.quantity);
            using Combined = IncrementalRefreshBookCombinedEntry<OrderIdEntry, Entry>;
            MboBookUpdater<Manager>::applyOrder(
                manager, *security, entry.entryType(), static_cast<unsigned>(orderIdEntry.orderUpdateAction()), order,
                SecurityDataArgs<Message, Combined> {Combined {orderIdEntry, entry}, message, packet});
        }
        if (levels)
        {
            for (; cursor < count; ++cursor)
                applyLevel(manager, tracker, LevelArgs<Message> {entries[cursor], message, packet});
        }
        tracker.finish();
    }

    // An entry applied to a side by the builder Builder: a snapshot's entry
    // added, an incremental entry's action applied (the rare actions out of
    // line).
    template <typename Builder, bool snapshot, typename Side, typename Message, typename Entry>
    QUARN_CME_ALWAYS_INLINE static bool applyToSide(std::uint8_t depth, Side& side, const Message& message,
                                                    const Entry& entry)
    {
        const Builder& builder = Builder::instance();
        if constexpr (snapshot)
        {
            (void)message;
            return builder.add(depth, side, entry);
        }
        else
        {
            const UpdateAction::Enum action = entry.updateAction();
            if (!commonMbpBookUpdate(action))
                return applyRareBookUpdate(builder, depth, side, message, entry.data());
            return applyCommonMbpBookUpdate(builder, depth, side, entry, action);
        }
    }

    // The view of the price entry at `data` in a message whose entries have
    // been walked.
    template <typename Message>
    static typename Message::Entry entryAt(const Message& message, const char* data)
    {
        const typename Message::Entries entries = message.entries();
        return entries[static_cast<std::size_t>(data - entries[0].data()) / entries.entrySize()];
    }

    // An incremental price entry of a rare action (DeleteThru, DeleteFrom,
    // Overlay, unknown).
    template <typename Builder, typename Message>
    [[gnu::noinline]] static bool applyRareBookUpdate(const Builder& builder, std::uint8_t depth,
                                                      typename Builder::Side& side, const Message& message,
                                                      const char* data)
    {
        return applyRareMbpBookUpdate(builder, depth, side, entryAt(message, data));
    }

    // The failure of a price entry: its text, then the manager's
    // handleBookUpdateError.
    template <bool snapshot, typename Book, typename Message>
    [[gnu::noinline]] static void failBookUpdate(Manager& manager, SecurityController& security, Book& book,
                                                 const Message& message, const char* data)
    {
        const typename Message::Entry entry = entryAt(message, data);
        std::string text;
        if constexpr (snapshot)
            snapshotUpdateFailureDetails(text, book, entry);
        else
            bookUpdateFailureDetails(text, book, entry);
        manager.handleBookUpdateError(security, book, text);
    }
};

}
