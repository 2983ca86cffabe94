// BookChangeNotifier: which books of the current event changed, and when
// and how they are reported to the host (onBookUpdate).
//
// Design: a book applied flags itself in its controller (mboChanged,
// directChanged, ...) and the controller joins the changed list
// (ChangedSecurities, in order of first touch). The notifier raises the
// flagged books at the ends the book management asks for: per security
// change (raiseOnSecurityChange, called by the book walks when the next
// entry names another security), or at the ends of messages by their
// MatchEventIndicator (raiseAtEndOfMessage). Each kind of book has one
// raiser, chosen once from the settings: the whole book, or the book only
// when its best bid or offer moved past the enabled thresholds. Raising
// only clears flags, so a book is reported once per change.
//
// The walks' lookup cache (tracked) lives here because it holds only while
// its security is in the changed list: whatever empties the list, or takes
// a security out of it, forgets it.
//
// Cost: flagging is a store; adding a security to the list one test of its
// flag; an end of message one pass over the list to find the kinds
// flagged, then one pass per kind flagged.
//
// Thread safety: none; everything runs under the channel lock.
#pragma once

#include "cme/base/HandlerSettings.h"
#include "cme/base/Logger.h"
#include "cme/books/BboRecords.h"
#include "cme/books/BookText.h"
#include "cme/books/ChangedSecurities.h"
#include "cme/books/ConsolidatedBook.h"
#include "cme/books/SecurityController.h"
#include "cme/protocol/BitSets.h"
#include "cme/protocol/WireFormat.h"

#include <cstddef>
#include <string>

namespace Quarn::CME::Telq
{

// The change flag of a kind of book.
inline bool SecurityController::*changeFlag(const MboBook&) noexcept { return &SecurityController::mboChanged; }
inline bool SecurityController::*changeFlag(const DirectBook&) noexcept { return &SecurityController::directChanged; }
inline bool SecurityController::*changeFlag(const ImpliedBook&) noexcept { return &SecurityController::impliedChanged; }

// A book reset entry: every book empty in state Latest, flagged.
void resetBooks(SecurityController& security) noexcept;

template <typename Host>
class BookChangeNotifier
{
public:
    // A raise operation of one kind of book: a plain function, cheaper to
    // call than a pointer to member.
    using Raiser = void (*)(Host&, SecurityController&);

    // Raisers chosen from `management`.
    explicit BookChangeNotifier(const BookManagement& management) { chooseRaisers(management); }

    BookChangeNotifier(const BookChangeNotifier&) = delete;
    BookChangeNotifier& operator=(const BookChangeNotifier&) = delete;

    // The raising half of the end-of-message tail, by the message's
    // MatchEventIndicator: LastQuoteMsg raises the flagged market-by-order
    // and direct books, LastImpliedMsg the implied ones, EndOfEvent the
    // consolidated ones and empties the changed list, after raising
    // whatever the other two left flagged.
    void raiseAtEndOfMessage(Host& host, MatchEventIndicator indicator)
    {
        constexpr MatchEventIndicator::ValueType raising =
            MatchEventIndicator::LastQuoteMsg | MatchEventIndicator::LastImpliedMsg | MatchEventIndicator::EndOfEvent;
        if (!indicator.test(raising))
            return;
        // One pass finds the kinds of book flagged anywhere in the list; the
        // raising passes (in their order) run for those kinds only. Raising
        // only clears flags, so a kind raised once has nothing left.
        bool mbo = false;
        bool direct = false;
        bool implied = false;
        bool consolidated = false;
        for (const SecurityController* security : changedSecurities_)
        {
            mbo |= security->mboChanged;
            direct |= security->directChanged;
            implied |= security->impliedChanged;
            consolidated |= security->consolidatedChanged;
        }
        if (indicator.lastQuoteMsg())
        {
            raiseFlagged(host, mbo, &SecurityController::mboChanged, mboRaiser_);
            raiseFlagged(host, direct, &SecurityController::directChanged, directRaiser_);
        }
        if (indicator.lastImpliedMsg())
            raiseFlagged(host, implied, &SecurityController::impliedChanged, impliedRaiser_);
        if (indicator.endOfEvent())
        {
            // Books of an event whose messages lacked LastQuoteMsg or
            // LastImpliedMsg go out before the list is emptied; in a
            // well-formed event nothing is left for these.
            raiseFlagged(host, mbo, &SecurityController::mboChanged, mboRaiser_);
            raiseFlagged(host, direct, &SecurityController::directChanged, directRaiser_);
            raiseFlagged(host, implied, &SecurityController::impliedChanged, impliedRaiser_);
            // Without consolidated books the pass would only clear flags that
            // nothing reads (their raiser does nothing): it is skipped.
            if (consolidatedRaiser_ != &raiseNothing)
                raiseFlagged(host, consolidated, &SecurityController::consolidatedChanged, consolidatedRaiser_);
            clear();
        }
    }

    // Every pending book of the security, then the changed list is emptied.
    void raiseBookUpdate(Host& host, SecurityController& security)
    {
        raiseIfFlagged(host, security, security.mboChanged, mboRaiser_);
        raiseIfFlagged(host, security, security.directChanged, directRaiser_);
        raiseIfFlagged(host, security, security.impliedChanged, impliedRaiser_);
        raiseIfFlagged(host, security, security.consolidatedChanged, consolidatedRaiser_);
        clear();
    }

    // Where the walks leave a security: its books when notifications go
    // per security change.
    QUARN_CME_ALWAYS_INLINE void raiseOnSecurityChange(Host& host, SecurityController& security)
    {
        if (raisePerSecurity_)
            raiseBookUpdate(host, security);
    }

    // The security becomes the tracked one and enters the changed list,
    // its change flags cleared when it was not there.
    void track(SecurityController& security)
    {
        if (changedSecurities_.insert(&security))
        {
            security.mboChanged = false;
            security.directChanged = false;
            security.impliedChanged = false;
            security.consolidatedChanged = false;
        }
        tracked_ = &security;
    }

    // Books emptied behind the client's back: every book the security keeps
    // gets its change flag, and the security joins the changed list without
    // its flags being cleared, so the next raise reports them.
    void reportEmptiedBooks(SecurityController& security)
    {
        security.flagAllBooks();
        changedSecurities_.insert(&security);
    }

    // The security joins the changed list with the flags it has.
    void list(SecurityController& security) { changedSecurities_.insert(&security); }

    // A security that leaves the database: out of the list, and the
    // tracked security forgotten.
    void drop(SecurityController& security)
    {
        tracked_ = nullptr;
        changedSecurities_.erase(&security);
    }

    // Forgets the tracked security (the list keeps its securities).
    void forgetTracked() noexcept { tracked_ = nullptr; }

    // Empties the changed list, and with it the walks' tracked security.
    void clear() noexcept
    {
        changedSecurities_.clear();
        tracked_ = nullptr;
    }

    void reserve(std::size_t count) { changedSecurities_.reserve(count); }

    // The selected controller the book walks looked up last, null when
    // unknown.
    SecurityController* tracked() const noexcept { return tracked_; }
    const ChangedSecurities& changedSecurities() const noexcept { return changedSecurities_; }

    // Raise operations.
    static void raiseNothing(Host&, SecurityController&) {}

    static void raiseMboBookUpdate(Host& host, SecurityController& security)
    {
        if (security.mboBook != nullptr)
            reportBook(host, security, *security.mboBook);
    }

    static void raiseDirectBookUpdate(Host& host, SecurityController& security)
    {
        if (security.directBook != nullptr)
            reportBook(host, security, *security.directBook);
    }

    static void raiseImpliedBookUpdate(Host& host, SecurityController& security)
    {
        if (security.impliedBook != nullptr)
            reportBook(host, security, *security.impliedBook);
    }

    static void raiseConsolidatedBookUpdate(Host& host, SecurityController& security)
    {
        if (security.consolidatedBook != nullptr)
            reportBook(host, security, consolidateBooks(security));
    }

    // Best-bid-and-offer raisers: the book is reported only when its best
    // bid or offer moved past the enabled thresholds since its last report
    // (or appeared, or went).
    static void raiseMboBboUpdate(Host& host, SecurityController& security)
    {
        if (security.mboBook == nullptr || security.mboBbo == nullptr)
            return;
        const BboThreshold& price = host.handlerSettings().bookManagement.mboBooks.bboTracking.price;
        const bool bid = moveBest(security.mboBbo->bid, security.mboBook->bids, price);
        const bool offer = moveBest(security.mboBbo->offer, security.mboBook->offers, price);
        if (bid || offer)
            reportBook(host, security, *security.mboBook);
    }

    static void raiseDirectBboUpdate(Host& host, SecurityController& security)
    {
        if (security.directBook == nullptr || security.directBbo == nullptr)
            return;
        const DirectBboTracking& tracking = host.handlerSettings().bookManagement.directBooks.bboTracking;
        const DirectBook& book = *security.directBook;
        const bool bid = moveBest(security.directBbo->bid, bestLevel(book.bids), tracking);
        const bool offer = moveBest(security.directBbo->offer, bestLevel(book.offers), tracking);
        if (bid || offer)
            reportBook(host, security, book);
    }

    static void raiseImpliedBboUpdate(Host& host, SecurityController& security)
    {
        if (security.impliedBook == nullptr || security.impliedBbo == nullptr)
            return;
        const ImpliedBboTracking& tracking = host.handlerSettings().bookManagement.impliedBooks.bboTracking;
        const ImpliedBook& book = *security.impliedBook;
        const bool bid = moveBest(security.impliedBbo->bid, bestLevel(book.bids), tracking);
        const bool offer = moveBest(security.impliedBbo->offer, bestLevel(book.offers), tracking);
        if (bid || offer)
            reportBook(host, security, book);
    }

    static void raiseConsolidatedBboUpdate(Host& host, SecurityController& security)
    {
        if (security.consolidatedBook == nullptr || security.consolidatedBbo == nullptr)
            return;
        const ImpliedBboTracking& tracking = host.handlerSettings().bookManagement.consolidatedBooks.bboTracking;
        const ConsolidatedBook& book = consolidateBooks(security);
        const bool bid = moveBest(security.consolidatedBbo->bid, bestLevel(book.bids), tracking);
        const bool offer = moveBest(security.consolidatedBbo->offer, bestLevel(book.offers), tracking);
        if (bid || offer)
            reportBook(host, security, book);
    }

    // Reports a book: with book tracing on, a debug record "Book updated
    // <brief>" and its table, sourced "$<id>", then the host's onBookUpdate.
    template <typename Book>
    static void reportBook(Host& host, SecurityController& security, const Book& book)
    {
        if (host.handlerSettings().debugLogging.traceBooks)
            traceBook(host, security, book);
        host.relay([&](auto& to, auto&... handler) { to.onBookUpdate(handler..., security, book); });
    }

private:
    void chooseRaisers(const BookManagement& management)
    {
        const DirectBboTracking& direct = management.directBooks.bboTracking;
        const ImpliedBboTracking& implied = management.impliedBooks.bboTracking;
        const ImpliedBboTracking& consolidated = management.consolidatedBooks.bboTracking;
        mboRaiser_ = management.mboBooks.bboTracking.price.enabled ? &raiseMboBboUpdate : &raiseMboBookUpdate;
        directRaiser_ = direct.price.enabled || direct.quantity.enabled || direct.numberOfOrders.enabled
            ? &raiseDirectBboUpdate
            : &raiseDirectBookUpdate;
        impliedRaiser_ =
            implied.price.enabled || implied.quantity.enabled ? &raiseImpliedBboUpdate : &raiseImpliedBookUpdate;
        if (!management.consolidatedBooks.maintain)
            consolidatedRaiser_ = &raiseNothing;
        else if (consolidated.price.enabled || consolidated.quantity.enabled)
            consolidatedRaiser_ = &raiseConsolidatedBboUpdate;
        else
            consolidatedRaiser_ = &raiseConsolidatedBookUpdate;
        raisePerSecurity_ = management.updateNotification == BookUpdateNotification::OnSecurityChange;
    }

    // The trace record of reportBook, out of line.
    template <typename Book>
    [[gnu::noinline]] static void traceBook(Host& host, const SecurityController& security, const Book& book)
    {
        if (LogEntry* entry = host.logger().addEntry(LogSeverity::Debug))
        {
            std::string source;
            logId(source, security);
            LogEvent event(*entry, LogCategory::Debug, source);
            std::string& text = event.message();
            text += "Book updated ";
            brief(text, book);
            text += '\n';
            toFormattedStr(text, book);
        }
    }

    static void raiseIfFlagged(Host& host, SecurityController& security, bool& flag, Raiser raiser)
    {
        if (!flag)
            return;
        flag = false;
        raiser(host, security);
    }

    // The pass of one kind over the changed list, when `pending` says some
    // security has that kind flagged; `pending` is then cleared.
    void raiseFlagged(Host& host, bool& pending, bool SecurityController::*flag, Raiser raiser)
    {
        if (!pending)
            return;
        pending = false;
        for (std::size_t i = 0; i < changedSecurities_.size(); ++i)
        {
            SecurityController& security = *changedSecurities_[i];
            raiseIfFlagged(host, security, security.*flag, raiser);
        }
    }

    // The best of a side, the empty level when it has none.
    template <typename Side>
    static typename Side::value_type bestLevel(const Side& side) noexcept
    {
        return side.empty() ? typename Side::value_type() : side[0];
    }

    // The effective best of a consolidated side.
    static ImpliedPriceLevel bestLevel(const ConsolidatedBook::Side& side) noexcept
    {
        ImpliedPriceLevel best;
        if (!side.empty() && side[0].defined())
        {
            best.defined = true;
            best.price = side[0].price();
            best.quantity = side[0].quantity();
        }
        return best;
    }

    static bool exceeded(const DirectPriceLevel& recorded, const DirectPriceLevel& current,
                         const DirectBboTracking& tracking)
    {
        return (tracking.price.enabled && thresholdExceeded(tracking.price.threshold, recorded.price, current.price))
            || (tracking.quantity.enabled
                && thresholdExceeded(tracking.quantity.threshold, recorded.quantity, current.quantity))
            || (tracking.numberOfOrders.enabled
                && thresholdExceeded(tracking.numberOfOrders.threshold, recorded.numberOfOrders,
                                     current.numberOfOrders));
    }

    static bool exceeded(const ImpliedPriceLevel& recorded, const ImpliedPriceLevel& current,
                         const ImpliedBboTracking& tracking)
    {
        return (tracking.price.enabled && thresholdExceeded(tracking.price.threshold, recorded.price, current.price))
            || (tracking.quantity.enabled
                && thresholdExceeded(tracking.quantity.threshold, recorded.quantity, current.quantity));
    }

    // One side of a best-bid-and-offer record against the current best;
    // true when the side moved (and the record took the current best).
    template <typename Level, typename Tracking>
    static bool moveBest(Level& recorded, const Level& current, const Tracking& tracking)
    {
        if (!current.defined)
        {
            if (!recorded.defined)
                return false;
            recorded = Level();
            return true;
        }
        if (recorded.defined && !exceeded(recorded, current, tracking))
            return false;
        recorded = current;
        return true;
    }

    static bool moveBest(Order& recorded, const MboBook::Orders& orders, const BboThreshold& price)
    {
        const bool empty = orders.empty() || orders.front().orderId == Order::noOrderId_;
        if (empty)
        {
            if (recorded.orderId == Order::noOrderId_)
                return false;
            recorded = Order();
            return true;
        }
        const Order& best = orders.front();
        if (recorded.orderId != Order::noOrderId_ && !thresholdExceeded(price.threshold, recorded.price, best.price))
            return false;
        recorded = best;
        return true;
    }

    // The selected controller the book walks looked up last, null when
    // unknown. While set, it is in changedSecurities_ and the selected
    // controller of its id: the list is emptied, or a security deleted or
    // the selection changed, only with it set to null.
    SecurityController* tracked_ = nullptr;
    // Notifications per security change (else at the ends of messages).
    bool raisePerSecurity_ = false;
    ChangedSecurities changedSecurities_;
    Raiser mboRaiser_ = nullptr;
    Raiser directRaiser_ = nullptr;
    Raiser impliedRaiser_ = nullptr;
    Raiser consolidatedRaiser_ = nullptr;
};

}
