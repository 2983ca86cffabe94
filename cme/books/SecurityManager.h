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
//                                              // DirectBook, ImpliedBook
//
// plus void onUnknownEntry(char type), which logs and skips an entry of a
// type the message may not carry. The policy halves of a gap and of a failed
// book update (throw, or log or empty, and go on) are the manager's; the host
// only relays.
//
// The manager must be constructed with the settings and the pool the host
// will hand out, since its maps allocate from the pool before the host's own
// members exist.
//
// Thread safety: none; everything runs under the channel lock.
#pragma once

#include "cme/books/BookUpdateFailure.h"
#include "cme/books/CachingMap.h"
#include "cme/books/ConsolidatedBook.h"
#include "cme/books/MbpBookBuilder.h"
#include "cme/books/Security.h"
#include "cme/books/SecurityController.h"
#include "cme/books/SecurityProcessor.h"
#include "cme/books/TinySet.h"
#include "cme/channel/base/HandlerSettings.h"
#include "cme/channel/base/Logger.h"
#include "cme/channel/base/MemoryPool.h"
#include "cme/protocol/MessageDispatch.h"
#include "foundation/RefPtr.h"

#include <algorithm>
#include <cstdint>
#include <functional>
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

template <typename Host>
class SecurityManager : public SecurityProcessor
{
public:
    using Node = std::pair<const std::int32_t, RefPtr<SecurityController>>;
    using SecurityMap =
        CachingMap<std::int32_t, RefPtr<SecurityController>, 8, std::less<std::int32_t>, MemoryPoolAllocator<Node>>;
    using Raiser = void (SecurityManager::*)(SecurityController&);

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
        // the changed list starts with its change flags clear.
        SecurityController* trackChange(std::int32_t securityId)
        {
            if (securityId == currentId_)
                return current_;
            if (current_ != nullptr)
                manager_.raiseOnSecurityChange(*current_);
            currentId_ = securityId;
            current_ = manager_.findSelected(securityId);
            if (current_ != nullptr && manager_.changedSecurities_.insert(current_))
            {
                current_->mboChanged = false;
                current_->directChanged = false;
                current_->impliedChanged = false;
                current_->consolidatedChanged = false;
            }
            return current_;
        }

        // After the message's last entry: raises the last security.
        void finish()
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
        : selectedMap_(MemoryPoolAllocator<Node>(pool))
        , unselectedMap_(MemoryPoolAllocator<Node>(pool))
    {
        chooseRaisers(settings.bookManagement);
    }

    SecurityManager(const SecurityManager&) = delete;
    SecurityManager& operator=(const SecurityManager&) = delete;

    // Natural refreshers under ContinueProcessing, strict builders otherwise.
    void configure(const SessionSettings& settings) override
    {
        continueProcessing_ = settings.gapAndErrorHandling == GapAndErrorHandlingOptions::ContinueProcessing;
        if (continueProcessing_)
        {
            directBuilder_ = &MbpBookNaturalRefresher<DirectBook>::instance();
            impliedBuilder_ = &MbpBookNaturalRefresher<ImpliedBook>::instance();
        }
        else
        {
            directBuilder_ = &StrictMbpBookBuilder<DirectBook>::instance();
            impliedBuilder_ = &StrictMbpBookBuilder<ImpliedBook>::instance();
        }
    }

    void selectedSecurities(InstrumentSelection& selection) override { selection = selection_; }

    void selectSecurities(const InstrumentSelection& selection) override
    {
        selection_ = selection;
        if (selectedMap_.empty() && unselectedMap_.empty())
            return;
        typename SecurityMap::Tree formerSelected = selectedMap_.takeTree();
        typename SecurityMap::Tree formerUnselected = unselectedMap_.takeTree();
        for (const Node& node : formerSelected)
            place(node.second);
        for (const Node& node : formerUnselected)
            place(node.second);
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

    // The per-entry processing of the message kinds below is not built yet:
    // they run the end-of-message tail only (snapshots nothing). Book
    // refreshes apply their price entries; their order entries wait likewise.
    void apply(SharedPacket&, const SnapshotFullRefresh52&, const SnapshotFullRefreshProcessingSettings&) override {}
    void apply(SharedPacket&, const SnapshotFullRefreshOrderBook53&) override {}
    void apply(SharedPacket&, const SnapshotFullRefresh38&, const SnapshotFullRefreshProcessingSettings&) override {}
    void apply(SharedPacket&, const SnapshotFullRefreshOrderBook44&) override {}
    void apply(SharedPacket&, const IncrementalRefreshTradeSummary48& message) override { tailOnly(message); }
    void apply(SharedPacket&, const IncrementalRefreshVolume37& message) override { tailOnly(message); }
    void apply(SharedPacket& packet, const IncrementalRefreshBook46& message,
               const IncrementalRefreshBookProcessingSettings& settings) override
    {
        applyBookRefresh(packet, message, settings);
    }
    void apply(SharedPacket&, const IncrementalRefreshOrderBook47& message) override { tailOnly(message); }
    void apply(SharedPacket&, const IncrementalRefreshDailyStatistics49& message) override { tailOnly(message); }
    void apply(SharedPacket&, const IncrementalRefreshLimitsBanding50& message) override { tailOnly(message); }
    void apply(SharedPacket&, const IncrementalRefreshSessionStatistics51& message) override { tailOnly(message); }
    void apply(SharedPacket&, const SecurityStatus30& message) override { tailOnly(message); }
    void apply(SharedPacket&, const QuoteRequest39& message) override { tailOnly(message); }
    void apply(SharedPacket&, const IncrementalRefreshTradeSummary42& message) override { tailOnly(message); }
    void apply(SharedPacket& packet, const IncrementalRefreshBook32& message,
               const IncrementalRefreshBookProcessingSettings& settings) override
    {
        applyBookRefresh(packet, message, settings);
    }
    void apply(SharedPacket&, const IncrementalRefreshOrderBook43& message) override { tailOnly(message); }
    void apply(SharedPacket&, const IncrementalRefreshDailyStatistics33& message) override { tailOnly(message); }
    void apply(SharedPacket&, const IncrementalRefreshLimitsBanding34& message) override { tailOnly(message); }
    void apply(SharedPacket&, const IncrementalRefreshSessionStatistics35& message) override { tailOnly(message); }

    void reset(SecurityDatabaseHandling handling) override
    {
        if (handling == DropAll)
        {
            selectedMap_.clear();
            unselectedMap_.clear();
        }
        else
        {
            for (const Node& node : selectedMap_)
                node.second->reset(BookState::Latest, 0, 0, Timestamp());
        }
        changedSecurities_.clear();
    }

    void loose() override { reset(DropAll); }

    // The selected controller of a security, or null when the selection
    // excludes it. An id met for the first time creates the security with
    // the default depths and reports it undefined. Throws what the pool
    // throws.
    SecurityController* findSelected(std::int32_t securityId)
    {
        const auto found = selectedMap_.find(securityId);
        if (found != selectedMap_.end())
            return found->second.get();
        if (unselectedMap_.find(securityId) != unselectedMap_.end())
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
    bool advance(SecurityController& security, std::uint32_t incoming)
    {
        const std::uint32_t last = security.rptSeq;
        if (last == 0 || incoming == std::uint32_t(last + 1u))
        {
            security.rptSeq = incoming;
            return true;
        }
        if (incoming > last)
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
    // empties the changed list. (LastTradeMsg will end the event of the trade
    // processing, which is not built yet.)
    void handleEndOfMessage(MatchEventIndicator indicator)
    {
        if (indicator.lastQuoteMsg())
        {
            raiseFlagged(&SecurityController::mboChanged, mboRaiser_);
            raiseFlagged(&SecurityController::directChanged, directRaiser_);
        }
        if (indicator.lastImpliedMsg())
            raiseFlagged(&SecurityController::impliedChanged, impliedRaiser_);
        if (indicator.endOfEvent())
        {
            raiseFlagged(&SecurityController::consolidatedChanged, consolidatedRaiser_);
            changedSecurities_.clear();
        }
    }

    // Raise operations.
    void raiseNothing(SecurityController&) {}

    // Every pending book of the security, then the changed list is emptied.
    void raiseBookUpdate(SecurityController& security)
    {
        raiseIfFlagged(security, security.mboChanged, mboRaiser_);
        raiseIfFlagged(security, security.directChanged, directRaiser_);
        raiseIfFlagged(security, security.impliedChanged, impliedRaiser_);
        raiseIfFlagged(security, security.consolidatedChanged, consolidatedRaiser_);
        changedSecurities_.clear();
    }

    void raiseMboBookUpdate(SecurityController& security)
    {
        if (security.mboBook != nullptr)
            host().onBookUpdate(security, *security.mboBook);
    }

    void raiseDirectBookUpdate(SecurityController& security)
    {
        if (security.directBook != nullptr)
            host().onBookUpdate(security, *security.directBook);
    }

    void raiseImpliedBookUpdate(SecurityController& security)
    {
        if (security.impliedBook != nullptr)
            host().onBookUpdate(security, *security.impliedBook);
    }

    void raiseConsolidatedBookUpdate(SecurityController& security)
    {
        if (security.consolidatedBook != nullptr)
            host().onBookUpdate(security, consolidateBooks(security));
    }

    // Best-bid-and-offer raisers: until tracking is built they report the
    // book whenever it is flagged.
    void raiseMboBboUpdate(SecurityController& security) { raiseMboBookUpdate(security); }
    void raiseDirectBboUpdate(SecurityController& security) { raiseDirectBookUpdate(security); }
    void raiseImpliedBboUpdate(SecurityController& security) { raiseImpliedBookUpdate(security); }
    void raiseConsolidatedBboUpdate(SecurityController& security) { raiseConsolidatedBookUpdate(security); }

    // Applies one price entry of a book refresh to the security's direct or
    // implied book by its MDEntryType and reports it (onBookAtomicUpdate),
    // also when the security keeps no such book. A success flags the book and
    // the consolidated book; a failure goes to handleBookUpdateError, which
    // may throw. A BookReset entry resets the books and is not reported.
    // Returns false, doing nothing, for any other entry type.
    template <typename Message, typename Entry>
    bool processMbpBookUpdate(SecurityController& security, const SecurityDataArgs<Message, Entry>& args)
    {
        switch (args.entry.entryType())
        {
        case EntryTypeBook::Bid:
            updateBook(security, security.directBook, &DirectBook::bids, *directBuilder_, args);
            return true;
        case EntryTypeBook::Offer:
            updateBook(security, security.directBook, &DirectBook::offers, *directBuilder_, args);
            return true;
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
    const TinySet<SecurityController*>& changedSecurities() const noexcept { return changedSecurities_; }
    bool continueProcessing() const noexcept { return continueProcessing_; }

protected:
    ~SecurityManager() = default;

private:
    Host& host() noexcept { return static_cast<Host&>(*this); }

    void chooseRaisers(const BookManagement& management)
    {
        const DirectBboTracking& direct = management.directBooks.bboTracking;
        const ImpliedBboTracking& implied = management.impliedBooks.bboTracking;
        const ImpliedBboTracking& consolidated = management.consolidatedBooks.bboTracking;
        mboRaiser_ = management.mboBooks.bboTracking.price.enabled ? &SecurityManager::raiseMboBboUpdate
                                                                   : &SecurityManager::raiseMboBookUpdate;
        directRaiser_ = direct.price.enabled || direct.quantity.enabled || direct.numberOfOrders.enabled
            ? &SecurityManager::raiseDirectBboUpdate
            : &SecurityManager::raiseDirectBookUpdate;
        impliedRaiser_ = implied.price.enabled || implied.quantity.enabled ? &SecurityManager::raiseImpliedBboUpdate
                                                                           : &SecurityManager::raiseImpliedBookUpdate;
        if (!management.consolidatedBooks.maintain)
            consolidatedRaiser_ = &SecurityManager::raiseNothing;
        else if (consolidated.price.enabled || consolidated.quantity.enabled)
            consolidatedRaiser_ = &SecurityManager::raiseConsolidatedBboUpdate;
        else
            consolidatedRaiser_ = &SecurityManager::raiseConsolidatedBookUpdate;
        securityChangeRaiser_ = management.updateNotification == BookUpdateNotification::OnSecurityChange
            ? &SecurityManager::raiseBookUpdate
            : &SecurityManager::raiseNothing;
    }

    // A new controller with its books, reset to the state of the session's
    // policy; held by the returned reference only.
    RefPtr<SecurityController> createSecurity(std::int32_t securityId, const SecurityBookDepths& depths)
    {
        RefPtr<SecurityController> created(SecurityController::construct(securityId, host().memoryPool()), false);
        created->constructBooks(depths, host().handlerSettings().bookManagement);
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

    template <typename Book, typename Message, typename Entry>
    void updateBook(SecurityController& security, Book* book, typename Book::Side Book::*side,
                    const MbpBookBuilder<Book>& builder, const SecurityDataArgs<Message, Entry>& args)
    {
        if (book != nullptr)
        {
            if (applyMbpBookUpdate(builder, book->depth, book->*side, args.entry))
            {
                security.*changeFlag(*book) = true;
                security.consolidatedChanged = true;
            }
            else
            {
                std::string text;
                bookUpdateFailureDetails(text, *book, args.entry);
                handleBookUpdateError(security, *book, text);
            }
        }
        host().onBookAtomicUpdate(security, args);
    }

    // The price entries of a book refresh, each after the RptSeq rule, unless
    // only its orders are to be applied.
    template <typename Message>
    void applyBookRefresh(SharedPacket& packet, const Message& message,
                          const IncrementalRefreshBookProcessingSettings& settings)
    {
        const typename Message::Entries entries = message.entries();
        // Both groups must fit the message, whether or not orders are applied.
        message.orderIds();
        if (!settings.processOrders || settings.processLevels)
        {
            SecurityChangeTracker tracker(*this);
            for (const typename Message::Entry entry : entries)
            {
                SecurityController* security = tracker.trackChange(entry.securityId());
                if (security == nullptr || !advance(*security, entry.rptSeq()))
                    continue;
                const SecurityDataArgs<Message, typename Message::Entry> args {entry, message, packet};
                if (!processMbpBookUpdate(*security, args))
                    host().onUnknownEntry(static_cast<char>(entry.entryType()));
            }
            tracker.finish();
        }
        handleEndOfMessage(message.matchEventIndicator());
    }

    template <typename Message>
    void tailOnly(const Message& message)
    {
        handleEndOfMessage(message.matchEventIndicator());
    }

    void raiseOnSecurityChange(SecurityController& security) { (this->*securityChangeRaiser_)(security); }

    void raiseIfFlagged(SecurityController& security, bool& flag, Raiser raiser)
    {
        if (!flag)
            return;
        flag = false;
        (this->*raiser)(security);
    }

    void raiseFlagged(bool SecurityController::*flag, Raiser raiser)
    {
        for (std::size_t i = 0; i < changedSecurities_.size(); ++i)
        {
            SecurityController& security = *changedSecurities_[i];
            raiseIfFlagged(security, security.*flag, raiser);
        }
    }

    SecurityMap selectedMap_;
    SecurityMap unselectedMap_;
    TinySet<SecurityController*> changedSecurities_;
    Raiser mboRaiser_ = nullptr;
    Raiser directRaiser_ = nullptr;
    Raiser impliedRaiser_ = nullptr;
    Raiser consolidatedRaiser_ = nullptr;
    Raiser securityChangeRaiser_ = nullptr;
    const MbpBookBuilder<DirectBook>* directBuilder_ = &StrictMbpBookBuilder<DirectBook>::instance();
    const MbpBookBuilder<ImpliedBook>* impliedBuilder_ = &StrictMbpBookBuilder<ImpliedBook>::instance();
    bool continueProcessing_ = false;
    InstrumentSelection selection_;
};

}
