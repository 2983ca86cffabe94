// SecurityManager: the channel's security database and the per-security
// processing of market data.
//
// The manager is the first base of the channel model, templated on it (the
// host); it reaches the host by static downcast and calls its relays without
// virtual dispatch.
//
// Host contract. A class Host that derives from SecurityManager<Host> (and,
// when the derivation is not public, befriends it) provides:
//
//   const HandlerSettings& handlerSettings() const;   // book management
//   const SessionSettings& sessionSettings() const;   // gap-and-error policy
//   MemoryPool& memoryPool();                         // the channel's pool
//   Logger& logger();                                 // the bound logger
//   const std::string& logSource() const;             // the channel id text
//
// and one relay per SecurityListener operation that the manager raises, with
// that operation's name and arguments minus the Handler, which the host adds;
// a relay swallows whatever the listener throws:
//
//   void onDefinition(const Security&, const MessageArgs<Definition>&);
//                                              // each of the six definitions
//   void onUndefined(Security&);
//   void onGap(const Security&, unsigned int rptSeq);
//   void onBookUpdate(const Security&, const Book&);
//                                              // MboBook, DirectBook,
//                                              // ImpliedBook, ConsolidatedBook
//   void onBookAtomicUpdate(const Security&, const SecurityDataArgs<Message, Entry>&);
//                                              // each book entry applied
//   void onBookUpdateError(const Security&, const BookUpdateErrorArgs<Book>&);
//                                              // MboBook, DirectBook,
//                                              // ImpliedBook
//   void onTrade(const Security&, const TradeSummaryArgs<Message, Entry>&);
//                                              // trade summaries 48, 42
//   void onTrade(const Security&, const SecurityDataArgs<Snapshot, Entry>&);
//                                              // snapshots 52, 38
//   void onOpeningPrice, onHighTradePrice, onLowTradePrice, onHighestBid,
//        onLowestOffer(const Security&, const SecurityDataArgs<Message, Entry>&);
//                                              // session statistics 51, 35,
//                                              // snapshots 52, 38
//   void onSettlementPrice, onClearedVolume, onOpenInterest,
//        onFixingPrice(const Security&, const SecurityDataArgs<Message, Entry>&);
//                                              // daily statistics 49, 33,
//                                              // snapshots 52, 38
//   void onLimitsAndBanding(const Security&, const SecurityDataArgs<Message, Entry>&);
//                                              // limits and banding 50, 34
//   void onElectronicVolume(const Security&, const SecurityDataArgs<Message, Entry>&);
//                                              // volume 37, snapshots 52, 38
//   void onQuoteRequest(const Security&,
//                       const SecurityDataArgs<QuoteRequest39, QuoteRequest39::RelatedSymEntry>&);
//   void onStatus(const Security&, const MessageArgs<Message>&);
//                                              // SecurityStatus30,
//                                              // snapshots 52, 38
//   void onGroupStatus(const MessageArgs<SecurityStatus30>&);
//   void onRecovery(const Security&, const MessageArgs<Snapshot>&);
//                                              // snapshots 52, 53, 38, 44
//
// plus void onUnknownEntry(char type), which logs and skips an entry of a
// type the message may not carry. The policy halves of a gap and of a failed
// book update (throw, or log or empty, and go on) are the manager's; the host
// only relays. So are the log lines around a relay: the manager writes the
// "Processing snapshot" debug line before it calls onRecovery, and the book
// trace record (traceBooks) before it calls onBookUpdate. The host also
// reads handlerSettings().debugLogging.
//
// Towards the host the manager offers, besides SecurityProcessor:
// dropPendingTrades(), which drops the trades that wait for order IDs (the
// channel calls it when it writes off missing packets), and
// processMboSnapshot(), the same as apply() of templates 53 and 44.
//
// The manager must be constructed with the settings and the pool the host
// will hand out, since its maps allocate from the pool before the host's own
// members exist.
//
// Thread safety: none; everything runs under the channel lock.
#pragma once

#include "cme/base/HandlerSettings.h"
#include "cme/base/Logger.h"
#include "cme/base/MemoryPool.h"
#include "cme/books/BboRecords.h"
#include "cme/books/BookText.h"
#include "cme/books/BookUpdateFailure.h"
#include "cme/books/CachingMap.h"
#include "cme/books/ConsolidatedBook.h"
#include "cme/books/IncrementalRefreshBookCombinedEntry.h"
#include "cme/books/MboBookBuilder.h"
#include "cme/books/MbpBookBuilder.h"
#include "cme/books/Security.h"
#include "cme/books/SecurityController.h"
#include "cme/books/SecurityProcessor.h"
#include "cme/books/TinySet.h"
#include "cme/books/TradeProcessors.h"
#include "cme/network/NetFeed.h"
#include "cme/protocol/MessageDispatch.h"
#include "foundation/RefPtr.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace Quarn::CME::Telq
{

// Appends "Gap detected on security level [securityId=<id>,lastRptSeq=<last>,
// incomingRptSeq=<incoming>]. ".
void sequencingFailureDetails(std::string& text, std::int32_t securityId, std::uint32_t lastRptSeq,
                              std::uint32_t incomingRptSeq);

// Whether a security passes a selection: every non-empty list takes part, a
// text list only when the security's text is not empty, and all that take
// part must hold.
bool selected(const InstrumentSelection& selection, const Security& security);

// The largest reservation estimateSecurities makes, whatever the wire says.
inline constexpr unsigned long maxSecurityEstimate = 4096;

// std::runtime_error "Order entry doesn't contain a valid reference to market
// data entry which is needed to extract price and other data for successful
// MBO book update. " (ReferenceID null), or "Index of market data entry
// referenced by order exceeds total number of entries [entryIndex=<index>,
// entryCount=<count>]. ".
[[noreturn]] void throwBadOrderEntryRefId();
[[noreturn]] void throwBadOrderEntryRefId(unsigned index, unsigned count);

// Appends "Processing snapshot [securityId=<id>,rptSeq=<rptSeq>,source=<feed
// id>,packetSeqNumber=<n>]. ".
void recoveryDetails(std::string& text, const Security& security, const NetPacket& packet);

// The securities changed in the current event, in order of first touch,
// without duplicates. Membership is a flag in each controller, so adding a
// security costs one test whatever the length of the list, and emptying it
// a pass over its own entries. A listed controller must stay alive until it
// leaves the list (erase or clear).
class ChangedSecurities
{
public:
    // Appends security unless listed; true when appended.
    bool insert(SecurityController* security)
    {
        if (security->listedAsChanged)
            return false;
        items_.push_back(security);
        security->listedAsChanged = true;
        return true;
    }

    // Removes security, keeping the order of the others; false when absent.
    bool erase(SecurityController* security)
    {
        if (!security->listedAsChanged)
            return false;
        items_.erase(std::find(items_.begin(), items_.end(), security));
        security->listedAsChanged = false;
        return true;
    }

    void clear() noexcept
    {
        for (SecurityController* security : items_)
            security->listedAsChanged = false;
        items_.clear();
    }

    void reserve(std::size_t count) { items_.reserve(count); }
    std::size_t size() const noexcept { return items_.size(); }
    bool empty() const noexcept { return items_.empty(); }
    std::size_t capacity() const noexcept { return items_.capacity(); }
    SecurityController* operator[](std::size_t index) const noexcept { return items_[index]; }
    std::vector<SecurityController*>::const_iterator begin() const noexcept { return items_.begin(); }
    std::vector<SecurityController*>::const_iterator end() const noexcept { return items_.end(); }

private:
    std::vector<SecurityController*> items_;
};

template <typename Host>
class SecurityManager : public SecurityProcessor
{
public:
    using SecurityMap =
        CachingMap<std::int32_t, RefPtr<SecurityController>, MemoryPoolAllocator<RefPtr<SecurityController>>>;
    // A raise operation: a plain function calling one of the raise members
    // (raiserOf), cheaper to call than a pointer to member.
    using Raiser = void (*)(SecurityManager&, SecurityController&);
    using TradeProcessor = Telq::TradeProcessor<SecurityManager>;
    using SummaryLevelTradeProcessor = Telq::SummaryLevelTradeProcessor<SecurityManager>;
    using OrderDetailTradeProcessor = Telq::OrderDetailTradeProcessor<SecurityManager>;

    // Follows the security of consecutive book entries of one message and
    // collects the securities whose books change. One per message.
    class SecurityChangeTracker
    {
    public:
        explicit SecurityChangeTracker(SecurityManager& manager) noexcept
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
                manager_.raiseOnSecurityChange(*current_);
            currentId_ = securityId;
            SecurityController* const tracked = manager_.tracked_;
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
                manager_.raiseOnSecurityChange(*current_);
        }

        SecurityController* current() const noexcept { return current_; }

    private:
        SecurityManager& manager_;
        SecurityController* current_ = nullptr;
        std::int32_t currentId_ = 0;
    };

    // Maps over `pool`; raisers chosen from the book management of
    // `settings`. The pool must outlive the manager.
    SecurityManager(const HandlerSettings& settings, MemoryPool& pool)
        : selectedMap_(MemoryPoolAllocator<RefPtr<SecurityController>>(pool))
        , unselectedMap_(MemoryPoolAllocator<RefPtr<SecurityController>>(pool))
    {
        chooseRaisers(settings.bookManagement);
        if (settings.tradeProcessing == TradeProcessing::OrderDetails)
            tradeProcessor_ = std::make_unique<OrderDetailTradeProcessor>(*this);
        else
            tradeProcessor_ = std::make_unique<SummaryLevelTradeProcessor>(*this);
    }

    SecurityManager(const SecurityManager&) = delete;
    SecurityManager& operator=(const SecurityManager&) = delete;

    // Natural refreshers under ContinueProcessing, strict builders otherwise.
    void configure(const SessionSettings& settings) override
    {
        continueProcessing_ = settings.gapAndErrorHandling == GapAndErrorHandlingOptions::ContinueProcessing;
        if (continueProcessing_)
        {
            mboBuilder_ = &MboBookNaturalRefresher::instance();
            directBuilder_ = &MbpBookNaturalRefresher<DirectBook>::instance();
            impliedBuilder_ = &MbpBookNaturalRefresher<ImpliedBook>::instance();
        }
        else
        {
            mboBuilder_ = &StrictMboBookBuilder::instance();
            directBuilder_ = &StrictMbpBookBuilder<DirectBook>::instance();
            impliedBuilder_ = &StrictMbpBookBuilder<ImpliedBook>::instance();
        }
    }

    void selectedSecurities(InstrumentSelection& selection) override { selection = selection_; }

    void selectSecurities(const InstrumentSelection& selection) override
    {
        selection_ = selection;
        tracked_ = nullptr;
        if (selectedMap_.empty() && unselectedMap_.empty())
            return;
        // The changed list keeps its securities: they stay alive in the new
        // maps, and the list is walked again at the end of the event.
        const auto formerSelected = selectedMap_.takeSorted();
        const auto formerUnselected = unselectedMap_.takeSorted();
        for (const auto& entry : formerSelected)
            place(entry.second);
        for (const auto& entry : formerUnselected)
            place(entry.second);
    }

    // Reserves room in the changed list for up to maxSecurityEstimate
    // securities; the list still grows past that when it must.
    void estimateSecurities(unsigned long count) override
    {
        changedSecurities_.reserve(std::min(count, maxSecurityEstimate));
    }

    void apply(SharedPacket& packet, const InstrumentDefinitionFuture54& message) override { applyDefinition(packet, message); }
    void apply(SharedPacket& packet, const InstrumentDefinitionSpread56& message) override { applyDefinition(packet, message); }
    void apply(SharedPacket& packet, const InstrumentDefinitionOption55& message) override { applyDefinition(packet, message); }
    void apply(SharedPacket& packet, const InstrumentDefinitionFuture27& message) override { applyDefinition(packet, message); }
    void apply(SharedPacket& packet, const InstrumentDefinitionSpread29& message) override { applyDefinition(packet, message); }
    void apply(SharedPacket& packet, const InstrumentDefinitionOption41& message) override { applyDefinition(packet, message); }

    void apply(SharedPacket& packet, const SnapshotFullRefresh52& message,
               const SnapshotFullRefreshProcessingSettings& settings) override
    {
        applyMbpSnapshot(packet, message, settings);
    }
    void apply(SharedPacket& packet, const SnapshotFullRefresh38& message,
               const SnapshotFullRefreshProcessingSettings& settings) override
    {
        applyMbpSnapshot(packet, message, settings);
    }
    void apply(SharedPacket& packet, const SnapshotFullRefreshOrderBook53& message) override
    {
        processMboSnapshot(packet, message);
    }
    void apply(SharedPacket& packet, const SnapshotFullRefreshOrderBook44& message) override
    {
        processMboSnapshot(packet, message);
    }

    void apply(SharedPacket& packet, const IncrementalRefreshTradeSummary48& message) override
    {
        applyTradeSummary(packet, message);
    }
    void apply(SharedPacket& packet, const IncrementalRefreshTradeSummary42& message) override
    {
        applyTradeSummary(packet, message);
    }
    void apply(SharedPacket& packet, const IncrementalRefreshBook46& message,
               const IncrementalRefreshBookProcessingSettings& settings) override
    {
        applyBookRefresh(packet, message, settings);
    }
    void apply(SharedPacket& packet, const IncrementalRefreshBook32& message,
               const IncrementalRefreshBookProcessingSettings& settings) override
    {
        applyBookRefresh(packet, message, settings);
    }
    void apply(SharedPacket& packet, const IncrementalRefreshOrderBook47& message) override
    {
        applyOrderBook(packet, message);
    }
    void apply(SharedPacket& packet, const IncrementalRefreshOrderBook43& message) override
    {
        applyOrderBook(packet, message);
    }
    void apply(SharedPacket& packet, const IncrementalRefreshSessionStatistics51& message) override
    {
        applyEntries(packet, message, SessionStatisticsReport {*this});
    }
    void apply(SharedPacket& packet, const IncrementalRefreshSessionStatistics35& message) override
    {
        applyEntries(packet, message, SessionStatisticsReport {*this});
    }
    void apply(SharedPacket& packet, const IncrementalRefreshDailyStatistics49& message) override
    {
        applyEntries(packet, message, DailyStatisticsReport {*this});
    }
    void apply(SharedPacket& packet, const IncrementalRefreshDailyStatistics33& message) override
    {
        applyEntries(packet, message, DailyStatisticsReport {*this});
    }
    void apply(SharedPacket& packet, const IncrementalRefreshLimitsBanding50& message) override
    {
        applyEntries(packet, message, LimitsReport {*this});
    }
    void apply(SharedPacket& packet, const IncrementalRefreshLimitsBanding34& message) override
    {
        applyEntries(packet, message, LimitsReport {*this});
    }
    void apply(SharedPacket& packet, const IncrementalRefreshVolume37& message) override
    {
        applyEntries(packet, message, VolumeReport {*this});
    }

    // Every entry's security looked up, no RptSeq check.
    void apply(SharedPacket& packet, const QuoteRequest39& message) override
    {
        for (const QuoteRequest39::RelatedSymEntry entry : message.relatedSym())
        {
            if (SecurityController* security = findSelected(entry.securityId()))
                host().onQuoteRequest(*security,
                                      SecurityDataArgs<QuoteRequest39, QuoteRequest39::RelatedSymEntry> {
                                          entry, message, packet});
        }
        handleEndOfMessage(message.matchEventIndicator());
    }

    // Without SecurityID the status is that of a group: no lookup.
    void apply(SharedPacket& packet, const SecurityStatus30& message) override
    {
        std::int32_t securityId = 0;
        if (!message.securityId(securityId))
            host().onGroupStatus(MessageArgs<SecurityStatus30> {message, packet});
        else if (SecurityController* security = findSelected(securityId))
            host().onStatus(*security, MessageArgs<SecurityStatus30> {message, packet});
        handleEndOfMessage(message.matchEventIndicator());
    }

    void reset(SecurityDatabaseHandling handling) override
    {
        // The changed list is emptied first: it points into the controllers
        // that the maps may destroy.
        clearChangedSecurities();
        if (handling == DropAll)
        {
            selectedMap_.clear();
            unselectedMap_.clear();
        }
        else
        {
            // Slot order: a reset reports nothing, so the order is not seen.
            for (const auto& entry : selectedMap_)
                entry.second->reset(BookState::Latest, 0, 0, Timestamp());
        }
        tradeProcessor_->reset();
    }

    // Drops every trade that waits for its order IDs, without report.
    void dropPendingTrades() { tradeProcessor_->reset(); }

    void loose() override { reset(DropAll); }

    // The selected controller of a security, or null when the selection
    // excludes it. An id met for the first time creates the security with
    // the default depths and reports it undefined. Throws what the pool
    // throws.
    QUARN_CME_ALWAYS_INLINE SecurityController* findSelected(std::int32_t securityId)
    {
        if (const RefPtr<SecurityController>* found = selectedMap_.lookup(securityId))
            return found->get();
        return findUnselectedOrCreate(securityId);
    }

    // findSelected of an id that the selected map does not hold.
    [[gnu::noinline]] SecurityController* findUnselectedOrCreate(std::int32_t securityId)
    {
        if (unselectedMap_.lookup(securityId) != nullptr)
            return nullptr;
        const BookManagement& management = host().handlerSettings().bookManagement;
        SecurityBookDepths depths;
        depths.directDepth = management.directBooks.defaultDepth;
        depths.impliedDepth = management.impliedBooks.defaultDepth;
        RefPtr<SecurityController> created = createSecurity(securityId, depths);
        host().onUndefined(*created);
        if (selected(selection_, *created))
        {
            selectedMap_.insert(securityId, created);
            return created.get();
        }
        unselectedMap_.insert(securityId, created);
        return nullptr;
    }

    // The RptSeq rule: true to apply an entry with RptSeq `incoming`, false to
    // skip it. A jump goes to the gap policy, which throws or lets it through.
    QUARN_CME_ALWAYS_INLINE bool advance(SecurityController& security, std::uint32_t incoming)
    {
        const std::uint32_t last = security.rptSeq;
        if (incoming == std::uint32_t(last + 1u) || last == 0)
        {
            security.rptSeq = incoming;
            return true;
        }
        return advanceOutOfOrder(security, incoming);
    }

    // advance of an entry that does not continue the security's RptSeq.
    [[gnu::noinline]] bool advanceOutOfOrder(SecurityController& security, std::uint32_t incoming)
    {
        if (incoming > security.rptSeq)
        {
            bool proceed = false;
            handleGap(security, incoming, proceed);
            return proceed;
        }
        return false;
    }

    // The reaction to a RptSeq jump: the host's onGap relay, then either a
    // std::runtime_error with the sequencing text, or (ContinueProcessing) a
    // warning, empty books marked NaturallyRefreshed and reported, RptSeq
    // `incoming`, and proceed set.
    void handleGap(SecurityController& security, std::uint32_t incoming, bool& proceed)
    {
        host().onGap(security, incoming);
        if (host().sessionSettings().gapAndErrorHandling != GapAndErrorHandlingOptions::ContinueProcessing)
        {
            std::string text;
            sequencingFailureDetails(text, security.id, security.rptSeq, incoming);
            throw std::runtime_error(text);
        }
        if (LogEntry* entry = host().logger().addEntry(LogSeverity::Important))
        {
            LogEvent event(*entry, LogCategory::Warning, host().logSource());
            sequencingFailureDetails(event.message(), security.id, security.rptSeq, incoming);
        }
        security.reset(BookState::NaturallyRefreshed, incoming, 0, Timestamp());
        reportEmptiedBooks(security);
        proceed = true;
    }

    // Books emptied behind the client's back: every book the security keeps
    // gets its change flag, and the security joins the changed list without
    // its flags being cleared, so the next raise reports them.
    void reportEmptiedBooks(SecurityController& security)
    {
        security.flagAllBooks();
        changedSecurities_.insert(&security);
    }

    // The end-of-message tail, by the message's MatchEventIndicator:
    // LastQuoteMsg raises the flagged market-by-order and direct books,
    // LastImpliedMsg the implied ones, EndOfEvent the consolidated ones and
    // empties the changed list, after raising whatever the other two left
    // flagged. LastTradeMsg first ends the event of the
    // trade processing, which throws when trades still wait for order IDs.
    QUARN_CME_ALWAYS_INLINE void handleEndOfMessage(MatchEventIndicator indicator)
    {
        constexpr MatchEventIndicator::ValueType ends = MatchEventIndicator::LastTradeMsg
            | MatchEventIndicator::LastQuoteMsg | MatchEventIndicator::LastImpliedMsg | MatchEventIndicator::EndOfEvent;
        if (indicator.test(ends))
            raiseAtEndOfMessage(indicator);
    }

    // handleEndOfMessage of a message that ends trades, quotes, implied
    // quotes or the event.
    [[gnu::noinline]] void raiseAtEndOfMessage(MatchEventIndicator indicator)
    {
        if (indicator.lastTradeMsg())
            tradeProcessor_->handleEndOfEvent();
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
            raiseFlagged(mbo, &SecurityController::mboChanged, mboRaiser_);
            raiseFlagged(direct, &SecurityController::directChanged, directRaiser_);
        }
        if (indicator.lastImpliedMsg())
            raiseFlagged(implied, &SecurityController::impliedChanged, impliedRaiser_);
        if (indicator.endOfEvent())
        {
            // Books of an event whose messages lacked LastQuoteMsg or
            // LastImpliedMsg go out before the list is emptied; in a
            // well-formed event nothing is left for these.
            raiseFlagged(mbo, &SecurityController::mboChanged, mboRaiser_);
            raiseFlagged(direct, &SecurityController::directChanged, directRaiser_);
            raiseFlagged(implied, &SecurityController::impliedChanged, impliedRaiser_);
            // Without consolidated books the pass would only clear flags that
            // nothing reads (their raiser does nothing): it is skipped.
            if (consolidatedRaiser_ != raiserOf<&SecurityManager::raiseNothing>)
                raiseFlagged(consolidated, &SecurityController::consolidatedChanged, consolidatedRaiser_);
            clearChangedSecurities();
        }
    }

    // Raise operations.
    void raiseNothing(SecurityController&) {}

    template <void (SecurityManager::*raise)(SecurityController&)>
    static void raiserOf(SecurityManager& manager, SecurityController& security)
    {
        (manager.*raise)(security);
    }

    // Every pending book of the security, then the changed list is emptied.
    void raiseBookUpdate(SecurityController& security)
    {
        raiseIfFlagged(security, security.mboChanged, mboRaiser_);
        raiseIfFlagged(security, security.directChanged, directRaiser_);
        raiseIfFlagged(security, security.impliedChanged, impliedRaiser_);
        raiseIfFlagged(security, security.consolidatedChanged, consolidatedRaiser_);
        clearChangedSecurities();
    }

    void raiseMboBookUpdate(SecurityController& security)
    {
        if (security.mboBook != nullptr)
            reportBook(security, *security.mboBook);
    }

    void raiseDirectBookUpdate(SecurityController& security)
    {
        if (security.directBook != nullptr)
            reportBook(security, *security.directBook);
    }

    void raiseImpliedBookUpdate(SecurityController& security)
    {
        if (security.impliedBook != nullptr)
            reportBook(security, *security.impliedBook);
    }

    void raiseConsolidatedBookUpdate(SecurityController& security)
    {
        if (security.consolidatedBook != nullptr)
            reportBook(security, consolidateBooks(security));
    }

    // Best-bid-and-offer raisers: the book is reported only when its best
    // bid or offer moved past the enabled thresholds since its last report
    // (or appeared, or went).
    void raiseMboBboUpdate(SecurityController& security)
    {
        if (security.mboBook == nullptr || security.mboBbo == nullptr)
            return;
        const BboThreshold& price = host().handlerSettings().bookManagement.mboBooks.bboTracking.price;
        const bool bid = moveBest(security.mboBbo->bid, security.mboBook->bids, price);
        const bool offer = moveBest(security.mboBbo->offer, security.mboBook->offers, price);
        if (bid || offer)
            reportBook(security, *security.mboBook);
    }

    void raiseDirectBboUpdate(SecurityController& security)
    {
        if (security.directBook == nullptr || security.directBbo == nullptr)
            return;
        const DirectBboTracking& tracking = host().handlerSettings().bookManagement.directBooks.bboTracking;
        const DirectBook& book = *security.directBook;
        const bool bid = moveBest(security.directBbo->bid, bestLevel(book.bids), tracking);
        const bool offer = moveBest(security.directBbo->offer, bestLevel(book.offers), tracking);
        if (bid || offer)
            reportBook(security, book);
    }

    void raiseImpliedBboUpdate(SecurityController& security)
    {
        if (security.impliedBook == nullptr || security.impliedBbo == nullptr)
            return;
        const ImpliedBboTracking& tracking = host().handlerSettings().bookManagement.impliedBooks.bboTracking;
        const ImpliedBook& book = *security.impliedBook;
        const bool bid = moveBest(security.impliedBbo->bid, bestLevel(book.bids), tracking);
        const bool offer = moveBest(security.impliedBbo->offer, bestLevel(book.offers), tracking);
        if (bid || offer)
            reportBook(security, book);
    }

    void raiseConsolidatedBboUpdate(SecurityController& security)
    {
        if (security.consolidatedBook == nullptr || security.consolidatedBbo == nullptr)
            return;
        const ImpliedBboTracking& tracking = host().handlerSettings().bookManagement.consolidatedBooks.bboTracking;
        const ConsolidatedBook& book = consolidateBooks(security);
        const bool bid = moveBest(security.consolidatedBbo->bid, bestLevel(book.bids), tracking);
        const bool offer = moveBest(security.consolidatedBbo->offer, bestLevel(book.offers), tracking);
        if (bid || offer)
            reportBook(security, book);
    }

    // Reports a book: with book tracing on, a debug record "Book updated
    // <brief>" and its table, sourced "$<id>", then the host's onBookUpdate.
    template <typename Book>
    void reportBook(SecurityController& security, const Book& book)
    {
        if (host().handlerSettings().debugLogging.traceBooks)
            traceBook(security, book);
        host().onBookUpdate(security, book);
    }

    // The trace record of reportBook, out of line.
    template <typename Book>
    [[gnu::noinline]] void traceBook(const SecurityController& security, const Book& book)
    {
        if (LogEntry* entry = host().logger().addEntry(LogSeverity::Debug))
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

    // Applies one price entry of a book refresh to the security's direct or
    // implied book by its MDEntryType and reports it (onBookAtomicUpdate),
    // also when the security keeps no such book. A success flags the book and
    // the consolidated book; a failure goes to handleBookUpdateError, which
    // may throw. A BookReset entry resets the books and is not reported.
    // Returns false, doing nothing, for any other entry type.
    template <typename Message, typename Entry>
    QUARN_CME_ALWAYS_INLINE bool processMbpBookUpdate(SecurityController& security,
                                                      const SecurityDataArgs<Message, Entry>& args)
    {
        const EntryTypeBook::Enum type = args.entry.entryType();
        // Direct levels first, without the jump table of the switch.
        if (type == EntryTypeBook::Bid)
        {
            updateBook(security, security.directBook, &DirectBook::bids, *directBuilder_, args);
            return true;
        }
        if (type == EntryTypeBook::Offer)
        {
            updateBook(security, security.directBook, &DirectBook::offers, *directBuilder_, args);
            return true;
        }
        switch (type)
        {
        case EntryTypeBook::ImpliedBid:
            updateBook(security, security.impliedBook, &ImpliedBook::bids, *impliedBuilder_, args);
            return true;
        case EntryTypeBook::ImpliedOffer:
            updateBook(security, security.impliedBook, &ImpliedBook::offers, *impliedBuilder_, args);
            return true;
        case EntryTypeBook::BookReset:
            resetBooks(security);
            return true;
        default:
            return false;
        }
    }

    // A book reset entry: every book empty in state Latest, flagged.
    void resetBooks(SecurityController& security) noexcept
    {
        if (security.mboBook != nullptr)
        {
            security.mboBook->clear();
            security.mboBook->state = BookState::Latest;
            security.mboChanged = true;
        }
        resetMbpBook(security.directBook, security.directChanged, security.consolidatedChanged);
        resetMbpBook(security.impliedBook, security.impliedChanged, security.consolidatedChanged);
        if (security.consolidatedBook != nullptr)
        {
            security.consolidatedBook->clear();
            security.consolidatedBook->state = BookState::Latest;
        }
    }

    // A book update that cannot be applied: the host's onBookUpdateError
    // relay, then either a std::runtime_error with the text or
    // (ContinueProcessing) the book emptied, marked NaturallyRefreshed and
    // reported at the next raise.
    template <typename Book>
    void handleBookUpdateError(SecurityController& security, Book& book, const std::string& text)
    {
        host().onBookUpdateError(security, BookUpdateErrorArgs<Book> {book, text});
        if (host().sessionSettings().gapAndErrorHandling != GapAndErrorHandlingOptions::ContinueProcessing)
            throw std::runtime_error(text);
        book.state = BookState::NaturallyRefreshed;
        book.clear();
        security.*changeFlag(book) = true;
        if constexpr (!std::is_same_v<Book, MboBook>)
            security.consolidatedChanged = true;
        changedSecurities_.insert(&security);
    }

    // Reports one trade entry of a trade summary with its order IDs, after
    // the RptSeq rule; a trade of an excluded security (null) is dropped.
    template <typename Message, typename Entry>
    void raiseTrade(SecurityController* security, const Entry& entry, const Message& message,
                    const NetPacket& packet, const TradeOrderIds& orderIds)
    {
        if (security == nullptr || !advance(*security, entry.rptSeq()))
            return;
        host().onTrade(*security, TradeSummaryArgs<Message, Entry> {{entry, message, packet}, orderIds});
    }

    // Announces that a snapshot is applied to the security: the debug line
    // "Processing snapshot [...]. " when the logger wants it, then the host's
    // onRecovery.
    template <typename Snapshot>
    void reportRecovery(SecurityController& security, const MessageArgs<Snapshot>& args)
    {
        if (LogEntry* entry = host().logger().addEntry(LogSeverity::Debug))
        {
            LogEvent event(*entry, LogCategory::Debug, host().logSource());
            recoveryDetails(event.message(), security, args.packet);
        }
        host().onRecovery(security, args);
    }

    // The marks test of incremental market-by-order data: applied only when
    // the packet is not older than the last data applied and its
    // TransactTime is later; the packet's sequence number is then the mark.
    static bool admitOrders(SecurityController& security, const NetPacket& packet, Timestamp transactTime) noexcept
    {
        const std::uint32_t seqNumber = packet.seqNumber();
        if (seqNumber < security.lastSeqNumber || !(transactTime > security.lastTransactTime))
            return false;
        security.lastSeqNumber = seqNumber;
        return true;
    }

    // Applies one order to the side of `type` with action code `action`
    // (New, Change, Delete) through the market-by-order builder and reports
    // it (onBookAtomicUpdate), also when the security keeps no such book. A
    // BookReset resets the books, any other type goes to onUnknownEntry;
    // neither is reported.
    template <typename Args>
    void applyOrder(SecurityController& security, EntryTypeBook::Enum type, unsigned action, const Order& order,
                    const Args& args)
    {
        switch (type)
        {
        case EntryTypeBook::Bid:
            updateOrders(security, &MboBook::bids, Bids(), action, order, args);
            break;
        case EntryTypeBook::Offer:
            updateOrders(security, &MboBook::offers, Offers(), action, order, args);
            break;
        case EntryTypeBook::BookReset:
            resetBooks(security);
            break;
        default:
            host().onUnknownEntry(static_cast<char>(type));
        }
    }

    // A market-by-order snapshot chunk: every order inserted (no acceptance
    // test), the books reported after the last chunk.
    template <typename Message>
    void processMboSnapshot(SharedPacket& packet, const Message& message)
    {
        SecurityController* security = findSelected(message.securityId());
        if (security == nullptr)
            return;
        reportRecovery(*security, MessageArgs<Message> {message, packet});
        for (const typename Message::Entry entry : message.entries())
        {
            const SecurityDataArgs<Message, typename Message::Entry> args {entry, message, packet};
            switch (entry.entryType())
            {
            case EntryTypeBook::Bid:
                snapshotOrder(*security, &MboBook::bids, Bids(), args);
                break;
            case EntryTypeBook::Offer:
                snapshotOrder(*security, &MboBook::offers, Offers(), args);
                break;
            case EntryTypeBook::BookReset:
                resetBooks(*security);
                break;
            default:
                host().onUnknownEntry(static_cast<char>(entry.entryType()));
            }
        }
        if (message.currentChunk() == message.noChunks())
            raiseBookUpdate(*security);
    }

    // The scan of a FeedTypes group: the MarketDepth of the entry whose
    // MDFeedType is "GBX" (direct) or "GBI" (implied), as an unsigned 8-bit
    // depth; a later entry of a type overrides an earlier one; a feed type
    // holding a NUL counts as no type.
    template <typename FeedTypesGroup>
    static void retrieveBookDepths(SecurityBookDepths& depths, const FeedTypesGroup& group)
    {
        for (const auto entry : group)
        {
            const StrRef type = entry.feedType();
            if (type.size() != 3 || type.data()[0] != 'G' || type.data()[1] != 'B')
                continue;
            if (type.data()[2] == 'X')
                depths.directDepth = static_cast<std::uint8_t>(entry.marketDepth());
            else if (type.data()[2] == 'I')
                depths.impliedDepth = static_cast<std::uint8_t>(entry.marketDepth());
        }
    }

    // Creates, names, files and reports a security on its first definition;
    // deletes it on a Delete. Changes nothing of a known security otherwise.
    template <typename Definition>
    void processDefinition(const NetPacket& packet, const Definition& definition)
    {
        const std::int32_t securityId = definition.securityId();
        RefPtr<SecurityController> held;
        const auto found = selectedMap_.find(securityId);
        if (found != selectedMap_.end())
        {
            held = found->second;
        }
        else if (unselectedMap_.find(securityId) == unselectedMap_.end())
        {
            SecurityBookDepths depths;
            retrieveBookDepths(depths, definition.feedTypes());
            held = createSecurity(securityId, depths);
            held->symbol = definition.symbol().str();
            held->securityGroup = definition.securityGroup().str();
            held->asset = definition.asset().str();
            if (selected(selection_, *held))
                selectedMap_.insert(securityId, held);
            else
                unselectedMap_.insert(securityId, held);
        }
        if (definition.securityUpdateAction() == SecurityUpdateAction::Delete)
        {
            tracked_ = nullptr;
            if (held)
                changedSecurities_.erase(held.get());
            unselectedMap_.erase(securityId);
            selectedMap_.erase(securityId);
        }
        if (held)
            host().onDefinition(*held, MessageArgs<Definition> {definition, packet});
    }

    // State, for the host and for tests.
    const InstrumentSelection& selection() const noexcept { return selection_; }
    SecurityMap& selectedMap() noexcept { return selectedMap_; }
    SecurityMap& unselectedMap() noexcept { return unselectedMap_; }
    const ChangedSecurities& changedSecurities() const noexcept { return changedSecurities_; }
    bool continueProcessing() const noexcept { return continueProcessing_; }
    TradeProcessor& tradeProcessor() noexcept { return *tradeProcessor_; }

protected:
    ~SecurityManager() = default;

    // A book refresh of template 46 or 32, for a host whose processor is
    // this manager: the same work as `apply`, without the virtual call.
    template <typename Message>
    void applyBookRefreshDirectly(SharedPacket& packet, const Message& message,
                                  const IncrementalRefreshBookProcessingSettings& settings)
    {
        applyBookRefresh(packet, message, settings);
    }

private:
    Host& host() noexcept { return static_cast<Host&>(*this); }

    void chooseRaisers(const BookManagement& management)
    {
        const DirectBboTracking& direct = management.directBooks.bboTracking;
        const ImpliedBboTracking& implied = management.impliedBooks.bboTracking;
        const ImpliedBboTracking& consolidated = management.consolidatedBooks.bboTracking;
        mboRaiser_ = management.mboBooks.bboTracking.price.enabled ? raiserOf<&SecurityManager::raiseMboBboUpdate>
                                                                   : raiserOf<&SecurityManager::raiseMboBookUpdate>;
        directRaiser_ = direct.price.enabled || direct.quantity.enabled || direct.numberOfOrders.enabled
            ? raiserOf<&SecurityManager::raiseDirectBboUpdate>
            : raiserOf<&SecurityManager::raiseDirectBookUpdate>;
        impliedRaiser_ = implied.price.enabled || implied.quantity.enabled
            ? raiserOf<&SecurityManager::raiseImpliedBboUpdate>
            : raiserOf<&SecurityManager::raiseImpliedBookUpdate>;
        if (!management.consolidatedBooks.maintain)
            consolidatedRaiser_ = raiserOf<&SecurityManager::raiseNothing>;
        else if (consolidated.price.enabled || consolidated.quantity.enabled)
            consolidatedRaiser_ = raiserOf<&SecurityManager::raiseConsolidatedBboUpdate>;
        else
            consolidatedRaiser_ = raiserOf<&SecurityManager::raiseConsolidatedBookUpdate>;
        raisePerSecurity_ = management.updateNotification == BookUpdateNotification::OnSecurityChange;
    }

    // A new controller with its books, reset to the state of the session's
    // policy; held by the returned reference only.
    RefPtr<SecurityController> createSecurity(std::int32_t securityId, const SecurityBookDepths& depths)
    {
        RefPtr<SecurityController> created(SecurityController::construct(securityId, host().memoryPool(), depths,
                                                                         host().handlerSettings().bookManagement),
                                           false);
        created->reset(continueProcessing_ ? BookState::NaturallyRefreshed : BookState::Latest, 0, 0, Timestamp());
        return created;
    }

    void place(const RefPtr<SecurityController>& security)
    {
        if (selected(selection_, *security))
            selectedMap_.insert(security->id, security);
        else
            unselectedMap_.insert(security->id, security);
    }

    template <typename Definition>
    void applyDefinition(SharedPacket& packet, const Definition& definition)
    {
        processDefinition(packet, definition);
        handleEndOfMessage(definition.matchEventIndicator());
    }

    // trackChange of a security other than the tracked one: its selected
    // controller, or null; a controller enters the changed list (with its
    // change flags clear when it was not there) and becomes the tracked
    // security.
    [[gnu::noinline]] SecurityController* track(std::int32_t securityId)
    {
        SecurityController* const security = findSelected(securityId);
        if (security == nullptr)
            return nullptr;
        if (changedSecurities_.insert(security))
        {
            security->mboChanged = false;
            security->directChanged = false;
            security->impliedChanged = false;
            security->consolidatedChanged = false;
        }
        tracked_ = security;
        return security;
    }

    // Empties the changed list, and with it the walks' tracked security.
    void clearChangedSecurities() noexcept
    {
        changedSecurities_.clear();
        tracked_ = nullptr;
    }

    static bool SecurityController::*changeFlag(const MboBook&) noexcept { return &SecurityController::mboChanged; }
    static bool SecurityController::*changeFlag(const DirectBook&) noexcept
    {
        return &SecurityController::directChanged;
    }
    static bool SecurityController::*changeFlag(const ImpliedBook&) noexcept
    {
        return &SecurityController::impliedChanged;
    }

    template <typename Book>
    static void resetMbpBook(Book* book, bool& changed, bool& consolidatedChanged) noexcept
    {
        if (book == nullptr)
            return;
        book->clear();
        book->state = BookState::Latest;
        changed = true;
        consolidatedChanged = true;
    }

    // One price entry of a book refresh or a snapshot applied to a side,
    // then reported. An incremental entry of a common action goes to the
    // builder's final class, chosen by continueProcessing_ as configure()
    // chose the builder, so its operations are called directly rather than
    // through the virtual table. The rare paths get the message and the
    // entry's address rather than its view (entryAt), so that the walk
    // keeps no view in memory for them. The relay gets the walk's own
    // arguments: copying the entry view into new ones would read back as
    // one word what was just stored as two.
    template <typename Book, typename Message, typename Entry>
    QUARN_CME_ALWAYS_INLINE void updateBook(SecurityController& security, Book* book,
                                            typename Book::Side Book::*side, const MbpBookBuilder<Book>& builder,
                                            const SecurityDataArgs<Message, Entry>& args)
    {
        const Message& message = args.message;
        const Entry& entry = args.entry;
        constexpr bool snapshot = std::is_same_v<Message, SnapshotFullRefresh52>
            || std::is_same_v<Message, SnapshotFullRefresh38>;
        if (book != nullptr)
        {
            bool applied = false;
            if constexpr (snapshot)
            {
                applied = builder.add(book->depth, book->*side, entry);
            }
            else
            {
                const UpdateAction::Enum action = entry.updateAction();
                if (!commonMbpBookUpdate(action))
                    applied = applyRareBookUpdate(builder, book->depth, book->*side, message, entry.data());
                else if (continueProcessing_)
                    applied = applyCommonMbpBookUpdate(static_cast<const MbpBookNaturalRefresher<Book>&>(builder),
                                                       book->depth, book->*side, entry, action);
                else
                    applied = applyCommonMbpBookUpdate(static_cast<const StrictMbpBookBuilder<Book>&>(builder),
                                                       book->depth, book->*side, entry, action);
            }
            if (applied)
            {
                security.*changeFlag(*book) = true;
                security.consolidatedChanged = true;
            }
            else
            {
                failBookUpdate<snapshot>(security, *book, message, entry.data());
            }
        }
        host().onBookAtomicUpdate(security, args);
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
    // Overlay, unknown), through the builder's virtual table.
    template <typename Book, typename Message>
    [[gnu::noinline]] static bool applyRareBookUpdate(const MbpBookBuilder<Book>& builder, std::uint8_t depth,
                                                      typename Book::Side& side, const Message& message,
                                                      const char* data)
    {
        return applyRareMbpBookUpdate(builder, depth, side, entryAt(message, data));
    }

    // The failure of a price entry: its text, then handleBookUpdateError.
    template <bool snapshot, typename Book, typename Message>
    [[gnu::noinline]] void failBookUpdate(SecurityController& security, Book& book, const Message& message,
                                          const char* data)
    {
        const typename Message::Entry entry = entryAt(message, data);
        std::string text;
        if constexpr (snapshot)
            snapshotUpdateFailureDetails(text, book, entry);
        else
            bookUpdateFailureDetails(text, book, entry);
        handleBookUpdateError(security, book, text);
    }

    template <typename Side, typename Args>
    void snapshotOrder(SecurityController& security, MboBook::Orders MboBook::*side, const Side& tag,
                       const Args& args)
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
                handleBookUpdateError(security, *book, text);
            }
        }
        host().onBookAtomicUpdate(security, args);
    }

    // Whether a price snapshot is taken, by the feed it came from: from the
    // price snapshot feed when it continues the security's RptSeq (or the
    // security has none), from the order snapshot feed when it is newer than
    // the marks, which it then sets; from any other feed never.
    template <typename Message>
    static bool acceptSnapshot(SecurityController& security, const NetPacket& packet, const Message& message)
    {
        const NetFeed* source = packet.source();
        if (source == nullptr)
            return false;
        switch (source->type)
        {
        case NetFeedType::Snapshot:
            if (security.rptSeq != 0 && message.rptSeq() != std::uint32_t(security.rptSeq + 1u))
                return false;
            security.rptSeq = message.rptSeq();
            return true;
        case NetFeedType::MboSnapshot:
            if (message.lastMsgSeqNumProcessed() < security.lastSeqNumber
                || !(message.transactTime() > security.lastTransactTime))
                return false;
            security.lastSeqNumber = message.lastMsgSeqNumProcessed();
            security.lastTransactTime = message.transactTime();
            return true;
        default:
            return false;
        }
    }

    // A market-by-price snapshot of one security: its statistics and status
    // (processStatistics), its levels (processLevels); the books it changed
    // are reported at its end, whatever was pending before dropped.
    template <typename Message>
    void applyMbpSnapshot(SharedPacket& packet, const Message& message,
                          const SnapshotFullRefreshProcessingSettings& settings)
    {
        SecurityController* security = findSelected(message.securityId());
        if (security == nullptr || !acceptSnapshot(*security, packet, message))
            return;
        const MessageArgs<Message> messageArgs {message, packet};
        reportRecovery(*security, messageArgs);
        SecurityTradingStatus::Enum status = SecurityTradingStatus::NoChange;
        if (settings.processStatistics && message.securityTradingStatus(status))
            host().onStatus(*security, messageArgs);
        security->mboChanged = false;
        security->directChanged = false;
        security->impliedChanged = false;
        security->consolidatedChanged = false;
        for (const typename Message::Entry entry : message.entries())
            applySnapshotEntry(*security, SecurityDataArgs<Message, typename Message::Entry> {entry, message, packet},
                               settings);
        raiseBookUpdate(*security);
    }

    template <typename Args>
    void applySnapshotEntry(SecurityController& security, const Args& args,
                            const SnapshotFullRefreshProcessingSettings& settings)
    {
        const EntryType::Enum type = args.entry.entryType();
        if (settings.processStatistics)
        {
            Host& relays = host();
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
            updateBook(security, security.directBook, &DirectBook::bids, *directBuilder_, args);
            break;
        case EntryType::Offer:
            updateBook(security, security.directBook, &DirectBook::offers, *directBuilder_, args);
            break;
        case EntryType::ImpliedBid:
            updateBook(security, security.impliedBook, &ImpliedBook::bids, *impliedBuilder_, args);
            break;
        case EntryType::ImpliedOffer:
            updateBook(security, security.impliedBook, &ImpliedBook::offers, *impliedBuilder_, args);
            break;
        case EntryType::BookReset:
            resetBooks(security);
            break;
        default:
            break;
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

    template <typename Side, typename Args>
    void updateOrders(SecurityController& security, MboBook::Orders MboBook::*side, const Side& tag, unsigned action,
                      const Order& order, const Args& args)
    {
        if (MboBook* book = security.mboBook)
        {
            bool applied = false;
            switch (action)
            {
            case UpdateAction::New: applied = MboBookBuilder::add(book->*side, order, tag); break;
            case UpdateAction::Change: applied = mboBuilder_->change(book->*side, order, tag); break;
            case UpdateAction::Delete: applied = mboBuilder_->erase(book->*side, order.orderId); break;
            default: break;
            }
            if (applied)
            {
                security.mboChanged = true;
            }
            else
            {
                std::string text;
                orderUpdateFailureDetails(text, *book, action, order);
                handleBookUpdateError(security, *book, text);
            }
        }
        host().onBookAtomicUpdate(security, args);
    }

    // The arguments of one price entry of a book refresh, as its relay gets
    // them.
    template <typename Message>
    using LevelArgs = SecurityDataArgs<Message, typename Message::Entry>;

    // One price entry of a book refresh: the RptSeq rule, then the price
    // books.
    template <typename Message>
    QUARN_CME_ALWAYS_INLINE void applyLevel(SecurityChangeTracker& tracker, const LevelArgs<Message>& args)
    {
        SecurityController* security = tracker.trackChange(args.entry.securityId());
        if (security == nullptr || !advance(*security, args.entry.rptSeq()))
            return;
        if (!processMbpBookUpdate(*security, args))
            host().onUnknownEntry(static_cast<char>(args.entry.entryType()));
    }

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
    [[gnu::flatten]] void applyBookRefresh(SharedPacket& packet, const Message& message,
                                           const IncrementalRefreshBookProcessingSettings& settings)
    {
        const typename Message::Entries entries = message.entries();
        // Both groups must fit the message, whether or not orders are applied.
        const typename Message::OrderIDEntries orderIds = message.orderIds(entries);
        if (orderIds.empty() || !settings.processOrders)
        {
            // The common case: price entries only, walked by the iterator.
            if (settings.processLevels || !settings.processOrders)
                applyLevels(packet, message, entries);
        }
        else
        {
            applyLevelsAndOrders(packet, message, settings.processLevels);
        }
        handleEndOfMessage(message.matchEventIndicator());
    }

    // The price entries of a book refresh without orders to apply.
    template <typename Message>
    QUARN_CME_ALWAYS_INLINE void applyLevels(SharedPacket& packet, const Message& message,
                                             const typename Message::Entries& entries)
    {
        if (entries.count() == 1)
        {
            applySingleLevel(LevelArgs<Message> {*entries.begin(), message, packet});
            return;
        }
        SecurityChangeTracker tracker(*this);
        // The entry view is made in place in the arguments the relay gets.
        for (auto entry = entries.begin(); entry != entries.end(); ++entry)
            applyLevel(tracker, LevelArgs<Message> {*entry, message, packet});
        tracker.finish();
    }

    // The one price entry of a book refresh, the usual shape of the
    // exchange's book messages: what the tracker and the walk do for a
    // message of one entry, without either.
    template <typename Message>
    QUARN_CME_ALWAYS_INLINE void applySingleLevel(const LevelArgs<Message>& args)
    {
        const std::int32_t securityId = args.entry.securityId();
        // Id 0 is never looked up, as in SecurityChangeTracker.
        if (securityId == 0)
            return;
        SecurityController* const tracked = tracked_;
        SecurityController* const security =
            tracked != nullptr && tracked->id == securityId ? tracked : track(securityId);
        if (security == nullptr)
            return;
        if (advance(*security, args.entry.rptSeq()) && !processMbpBookUpdate(*security, args))
            host().onUnknownEntry(static_cast<char>(args.entry.entryType()));
        raiseOnSecurityChange(*security);
    }

    // The walk of a book refresh with orders to apply, and its price entries
    // when `levels`. The groups are located again here (the caller has
    // checked them), so the common path keeps its views in registers.
    template <typename Message>
    [[gnu::noinline]] void applyLevelsAndOrders(SharedPacket& packet, const Message& message, bool levels)
    {
        const typename Message::Entries entries = message.entries();
        const typename Message::OrderIDEntries orderIds = message.orderIds(entries);
        using Entry = typename Message::Entry;
        using OrderIdEntry = typename Message::OrderIDEntry;
        SecurityChangeTracker tracker(*this);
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
                    applyLevel(tracker, LevelArgs<Message> {entries[cursor], message, packet});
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
            applyOrder(*security, entry.entryType(), static_cast<unsigned>(orderIdEntry.orderUpdateAction()), order,
                       SecurityDataArgs<Message, Combined> {Combined {orderIdEntry, entry}, message, packet});
        }
        if (levels)
        {
            for (; cursor < count; ++cursor)
                applyLevel(tracker, LevelArgs<Message> {entries[cursor], message, packet});
        }
        tracker.finish();
    }

    // An order book refresh of template 47 or 43: each entry's order after
    // the marks test.
    template <typename Message>
    void applyOrderBook(SharedPacket& packet, const Message& message)
    {
        const typename Message::Entries entries = message.entries();
        SecurityChangeTracker tracker(*this);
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
            applyOrder(*security, entry.entryType(), static_cast<unsigned>(entry.updateAction()), order,
                       SecurityDataArgs<Message, typename Message::Entry> {entry, message, packet});
        }
        tracker.finish();
        handleEndOfMessage(message.matchEventIndicator());
    }

    template <typename Message>
    void applyTradeSummary(SharedPacket& packet, const Message& message)
    {
        tradeProcessor_->process(packet, message);
        handleEndOfMessage(message.matchEventIndicator());
    }

    // The entries of a statistics, limits or volume message: one lookup per
    // run of entries of one security, the RptSeq rule, then `report`.
    template <typename Message, typename Report>
    void applyEntries(SharedPacket& packet, const Message& message, const Report& report)
    {
        const typename Message::Entries entries = message.entries();
        std::int32_t previousId = 0;
        SecurityController* security = nullptr;
        for (const typename Message::Entry entry : entries)
        {
            if (entry.securityId() != previousId)
            {
                previousId = entry.securityId();
                security = findSelected(previousId);
            }
            if (security == nullptr || !advance(*security, entry.rptSeq()))
                continue;
            report(*security, SecurityDataArgs<Message, typename Message::Entry> {entry, message, packet});
        }
        handleEndOfMessage(message.matchEventIndicator());
    }

    struct SessionStatisticsReport
    {
        template <typename Args>
        void operator()(SecurityController& security, const Args& args) const
        {
            Host& host = manager.host();
            switch (args.entry.entryType())
            {
            case EntryTypeStatistics::OpenPrice: host.onOpeningPrice(security, args); break;
            case EntryTypeStatistics::HighTrade: host.onHighTradePrice(security, args); break;
            case EntryTypeStatistics::LowTrade: host.onLowTradePrice(security, args); break;
            case EntryTypeStatistics::HighestBid: host.onHighestBid(security, args); break;
            case EntryTypeStatistics::LowestOffer: host.onLowestOffer(security, args); break;
            default: host.onUnknownEntry(static_cast<char>(args.entry.entryType()));
            }
        }
        SecurityManager& manager;
    };

    struct DailyStatisticsReport
    {
        template <typename Args>
        void operator()(SecurityController& security, const Args& args) const
        {
            Host& host = manager.host();
            switch (args.entry.entryType())
            {
            case EntryTypeDailyStatistics::SettlementPrice: host.onSettlementPrice(security, args); break;
            case EntryTypeDailyStatistics::ClearedVolume: host.onClearedVolume(security, args); break;
            case EntryTypeDailyStatistics::OpenInterest: host.onOpenInterest(security, args); break;
            case EntryTypeDailyStatistics::FixingPrice: host.onFixingPrice(security, args); break;
            default: host.onUnknownEntry(static_cast<char>(args.entry.entryType()));
            }
        }
        SecurityManager& manager;
    };

    struct LimitsReport
    {
        template <typename Args>
        void operator()(SecurityController& security, const Args& args) const
        {
            manager.host().onLimitsAndBanding(security, args);
        }
        SecurityManager& manager;
    };

    struct VolumeReport
    {
        template <typename Args>
        void operator()(SecurityController& security, const Args& args) const
        {
            manager.host().onElectronicVolume(security, args);
        }
        SecurityManager& manager;
    };

    QUARN_CME_ALWAYS_INLINE void raiseOnSecurityChange(SecurityController& security)
    {
        if (raisePerSecurity_)
            raiseBookUpdate(security);
    }

    void raiseIfFlagged(SecurityController& security, bool& flag, Raiser raiser)
    {
        if (!flag)
            return;
        flag = false;
        raiser(*this, security);
    }

    // The pass of one kind over the changed list, when `pending` says some
    // security has that kind flagged; `pending` is then cleared.
    void raiseFlagged(bool& pending, bool SecurityController::*flag, Raiser raiser)
    {
        if (!pending)
            return;
        pending = false;
        for (std::size_t i = 0; i < changedSecurities_.size(); ++i)
        {
            SecurityController& security = *changedSecurities_[i];
            raiseIfFlagged(security, security.*flag, raiser);
        }
    }

    SecurityMap selectedMap_;
    SecurityMap unselectedMap_;
    ChangedSecurities changedSecurities_;
    // The selected controller the book walks looked up last, null when
    // unknown. While set, it is in changedSecurities_ and the selected
    // controller of its id: the list is emptied, or a security deleted or
    // the selection changed, only with it set to null.
    SecurityController* tracked_ = nullptr;
    Raiser mboRaiser_ = nullptr;
    Raiser directRaiser_ = nullptr;
    Raiser impliedRaiser_ = nullptr;
    Raiser consolidatedRaiser_ = nullptr;
    // Notifications per security change (else at the ends of messages).
    bool raisePerSecurity_ = false;
    const MboBookBuilder* mboBuilder_ = &StrictMboBookBuilder::instance();
    const MbpBookBuilder<DirectBook>* directBuilder_ = &StrictMbpBookBuilder<DirectBook>::instance();
    const MbpBookBuilder<ImpliedBook>* impliedBuilder_ = &StrictMbpBookBuilder<ImpliedBook>::instance();
    bool continueProcessing_ = false;
    std::unique_ptr<TradeProcessor> tradeProcessor_;
    InstrumentSelection selection_;
};

}
