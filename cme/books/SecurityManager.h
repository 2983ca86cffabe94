// SecurityManager: the channel's security database and the per-security
// processing of market data.
//
// The manager is the base of its host (the channel's ChannelBooks, a test's
// recording host), templated on it; it reaches the host by static downcast
// and calls its relays without virtual dispatch. Through a reference to a
// final host (ChannelBooks is one) the apply operations are direct calls
// too. It owns the state and hands each message to the unit whose job it
// is:
//
//   SecurityDatabase     the securities by id, split by the selection
//   SequenceGuard        the RptSeq rule and its gap policy, the marks test,
//                        snapshot acceptance, the reset of data taken back
//   BookChangeNotifier   the changed list, the change flags and the raising
//                        of books (onBookUpdate)
//   MbpBookUpdater       book refreshes 46 and 32 to the price books
//   MboBookUpdater       orders to the market-by-order books (47, 43, the
//                        orders of 46 and 32, snapshots 53 and 44)
//   SnapshotApplier      market-by-price snapshots 52 and 38
//   DefinitionApplier    instrument definitions
//   SecurityDataApplier  statistics, limits, volume, quote requests, status
//   TradeProcessors.h    trade summaries 48 and 42
//
// The database and the notifier own their state and are the manager's
// members; the other units are stateless templates on the manager that use
// its members and its host through it (they are its friends), so that a
// message is applied by direct calls, inlined on the book path. The manager
// keeps the error policy of a book update that cannot be applied and the end
// of message (trades, then books).
//
// Host contract. A class Host that derives from SecurityManager<Host> (and,
// when the derivation is not public, befriends it, for the downcast)
// provides, publicly, since the units call them:
//
//   const HandlerSettings& handlerSettings() const;   // book management
//   const SessionSettings& sessionSettings() const;   // gap-and-error policy
//   MemoryPool& memoryPool();                         // the channel's pool
//   Logger& logger();                                 // the bound logger
//   const std::string& logSource() const;             // the channel id text
//
// and one relay of the SecurityListener operations that the manager raises:
//
//   template <typename Call> void relay(Call&& call);
//
// which calls `call(listener, handlers...)`, swallowing whatever it throws;
// the manager's call is `[&](auto& to, auto&... handler) {
// to.onTrade(handler..., security, args); }`, so the host passes the
// listener and the Handler its operations take first (a test host passes
// itself and no handler). The operations, with their arguments after the
// Handler:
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
#include "cme/base/MemoryPool.h"
#include "cme/books/BookChangeNotifier.h"
#include "cme/books/ChangedSecurities.h"
#include "cme/books/DefinitionApplier.h"
#include "cme/books/MboBookUpdater.h"
#include "cme/books/MbpBookUpdater.h"
#include "cme/books/SecurityController.h"
#include "cme/books/SecurityDataApplier.h"
#include "cme/books/SecurityDatabase.h"
#include "cme/books/SecurityProcessor.h"
#include "cme/books/SequenceGuard.h"
#include "cme/books/SnapshotApplier.h"
#include "cme/books/TradeProcessors.h"
#include "cme/protocol/MessageDispatch.h"
#include "foundation/RefPtr.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace Quarn::CME::Telq
{

// The largest reservation estimateSecurities makes, whatever the wire says.
inline constexpr unsigned long maxSecurityEstimate = 4096;

template <typename Host>
class SecurityManager : public SecurityProcessor
{
public:
    using SecurityMap = SecurityDatabase::SecurityMap;
    using Notifier = BookChangeNotifier<Host>;
    using TradeProcessor = Telq::TradeProcessor<SecurityManager>;
    using SummaryLevelTradeProcessor = Telq::SummaryLevelTradeProcessor<SecurityManager>;
    using OrderDetailTradeProcessor = Telq::OrderDetailTradeProcessor<SecurityManager>;
    using SecurityChangeTracker = Telq::SecurityChangeTracker<SecurityManager>;

    // Maps over `pool`; raisers chosen from the book management of
    // `settings`. The pool must outlive the manager.
    SecurityManager(const HandlerSettings& settings, MemoryPool& pool)
        : notifier_(settings.bookManagement)
        , database_(pool)
    {
        if (settings.tradeProcessing == TradeProcessing::OrderDetails)
            tradeProcessor_ = std::make_unique<OrderDetailTradeProcessor>(*this);
        else
            tradeProcessor_ = std::make_unique<SummaryLevelTradeProcessor>(*this);
    }

    SecurityManager(const SecurityManager&) = delete;
    SecurityManager& operator=(const SecurityManager&) = delete;

    // The refresh policy of every book builder (BookRefreshPolicy.h), chosen
    // here and nowhere else: NaturalRefresh under ContinueProcessing,
    // StrictRefresh otherwise.
    void configure(const SessionSettings& settings) override
    {
        continueProcessing_ = settings.gapAndErrorHandling == GapAndErrorHandlingOptions::ContinueProcessing;
    }

    void selectedSecurities(InstrumentSelection& selection) override { selection = database_.selection(); }

    // The changed list keeps its securities: they stay alive in the new
    // maps, and the list is walked again at the end of the event.
    void selectSecurities(const InstrumentSelection& selection) override
    {
        notifier_.forgetTracked();
        database_.select(selection);
    }

    // Reserves room in the changed list for up to maxSecurityEstimate
    // securities; the list still grows past that when it must.
    void estimateSecurities(unsigned long count) override { notifier_.reserve(std::min(count, maxSecurityEstimate)); }

    void apply(SharedPacket& packet, const InstrumentDefinitionFuture54& message) override { applyDefinition(packet, message); }
    void apply(SharedPacket& packet, const InstrumentDefinitionSpread56& message) override { applyDefinition(packet, message); }
    void apply(SharedPacket& packet, const InstrumentDefinitionOption55& message) override { applyDefinition(packet, message); }
    void apply(SharedPacket& packet, const InstrumentDefinitionFuture27& message) override { applyDefinition(packet, message); }
    void apply(SharedPacket& packet, const InstrumentDefinitionSpread29& message) override { applyDefinition(packet, message); }
    void apply(SharedPacket& packet, const InstrumentDefinitionOption41& message) override { applyDefinition(packet, message); }

    void apply(SharedPacket& packet, const SnapshotFullRefresh52& message,
               const SnapshotFullRefreshProcessingSettings& settings) override
    {
        SnapshotApplier<SecurityManager>::apply(*this, packet, message, settings);
    }
    void apply(SharedPacket& packet, const SnapshotFullRefresh38& message,
               const SnapshotFullRefreshProcessingSettings& settings) override
    {
        SnapshotApplier<SecurityManager>::apply(*this, packet, message, settings);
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
        MbpBookUpdater<SecurityManager>::applyBookRefresh(*this, packet, message, settings);
    }
    void apply(SharedPacket& packet, const IncrementalRefreshBook32& message,
               const IncrementalRefreshBookProcessingSettings& settings) override
    {
        MbpBookUpdater<SecurityManager>::applyBookRefresh(*this, packet, message, settings);
    }
    void apply(SharedPacket& packet, const IncrementalRefreshOrderBook47& message) override
    {
        MboBookUpdater<SecurityManager>::applyOrderBook(*this, packet, message);
    }
    void apply(SharedPacket& packet, const IncrementalRefreshOrderBook43& message) override
    {
        MboBookUpdater<SecurityManager>::applyOrderBook(*this, packet, message);
    }
    void apply(SharedPacket& packet, const IncrementalRefreshSessionStatistics51& message) override
    {
        DataApplier::applyEntries(*this, packet, message, typename DataApplier::SessionStatisticsReport {});
    }
    void apply(SharedPacket& packet, const IncrementalRefreshSessionStatistics35& message) override
    {
        DataApplier::applyEntries(*this, packet, message, typename DataApplier::SessionStatisticsReport {});
    }
    void apply(SharedPacket& packet, const IncrementalRefreshDailyStatistics49& message) override
    {
        DataApplier::applyEntries(*this, packet, message, typename DataApplier::DailyStatisticsReport {});
    }
    void apply(SharedPacket& packet, const IncrementalRefreshDailyStatistics33& message) override
    {
        DataApplier::applyEntries(*this, packet, message, typename DataApplier::DailyStatisticsReport {});
    }
    void apply(SharedPacket& packet, const IncrementalRefreshLimitsBanding50& message) override
    {
        DataApplier::applyEntries(*this, packet, message, typename DataApplier::LimitsReport {});
    }
    void apply(SharedPacket& packet, const IncrementalRefreshLimitsBanding34& message) override
    {
        DataApplier::applyEntries(*this, packet, message, typename DataApplier::LimitsReport {});
    }
    void apply(SharedPacket& packet, const IncrementalRefreshVolume37& message) override
    {
        DataApplier::applyEntries(*this, packet, message, typename DataApplier::VolumeReport {});
    }
    void apply(SharedPacket& packet, const QuoteRequest39& message) override
    {
        DataApplier::applyQuoteRequest(*this, packet, message);
    }
    void apply(SharedPacket& packet, const SecurityStatus30& message) override
    {
        DataApplier::applyStatus(*this, packet, message);
    }

    void reset(SecurityDatabaseHandling handling) override
    {
        // The changed list is emptied first: it points into the controllers
        // that the maps may destroy.
        notifier_.clear();
        if (handling == DropAll)
            database_.clear();
        else
            database_.resetSelected();
        tradeProcessor_->reset();
    }

    // The controllers are held before the first relay: a listener may
    // change the database from inside it.
    void resetTakenBack(const std::int32_t* ids, std::size_t count) override
    {
        std::vector<RefPtr<SecurityController>> securities;
        if (ids == nullptr)
        {
            for (const auto& entry : database_.selectedMap())
                securities.push_back(entry.second);
        }
        else
        {
            for (std::size_t i = 0; i < count; ++i)
            {
                if (SecurityController* found = database_.lookupSelected(ids[i]))
                    securities.emplace_back(found);
            }
        }
        if (securities.empty())
            return;
        for (const RefPtr<SecurityController>& security : securities)
            SequenceGuard<SecurityManager>::handleTakeBack(*this, *security);
        if (host().sessionSettings().gapAndErrorHandling != GapAndErrorHandlingOptions::ContinueProcessing)
        {
            std::vector<std::int32_t> voided;
            for (const RefPtr<SecurityController>& security : securities)
                voided.push_back(security->id);
            std::string text;
            takenBackDetails(text, voided.data(), voided.size());
            throw std::runtime_error(text);
        }
        // Reported now: no message of the packet's event follows to raise
        // them. Through the end-of-message tail, so that the notifier's raise
        // keeps its one caller and stays inlined there.
        raiseAtEndOfMessage(MatchEventIndicator(MatchEventIndicator::LastQuoteMsg | MatchEventIndicator::LastImpliedMsg
                                                | MatchEventIndicator::EndOfEvent));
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
        if (SecurityController* found = database_.lookupSelected(securityId))
            return found;
        return findUnselectedOrCreate(securityId);
    }

    // findSelected of an id that the selected map does not hold.
    [[gnu::noinline]] SecurityController* findUnselectedOrCreate(std::int32_t securityId)
    {
        if (database_.excluded(securityId))
            return nullptr;
        const BookManagement& management = host().handlerSettings().bookManagement;
        SecurityBookDepths depths;
        depths.directDepth = management.directBooks.defaultDepth;
        depths.impliedDepth = management.impliedBooks.defaultDepth;
        RefPtr<SecurityController> created = createSecurity(securityId, depths);
        host().relay([&](auto& to, auto&... handler) { to.onUndefined(handler..., *created); });
        return database_.file(created) ? created.get() : nullptr;
    }

    // The RptSeq rule (SequenceGuard): true to apply an entry with RptSeq
    // `incoming`, false to skip it. A jump goes to the gap policy, which
    // throws or lets it through.
    QUARN_CME_ALWAYS_INLINE bool advance(SecurityController& security, std::uint32_t incoming)
    {
        return SequenceGuard<SecurityManager>::advance(*this, security, incoming);
    }

    // The end-of-message tail, by the message's MatchEventIndicator:
    // LastTradeMsg first ends the event of the trade processing, which
    // throws when trades still wait for order IDs; then the notifier raises
    // the flagged books (LastQuoteMsg, LastImpliedMsg, EndOfEvent).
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
        notifier_.raiseAtEndOfMessage(host(), indicator);
    }

    // Raise operations (BookChangeNotifier). raiseBookUpdate raises every
    // pending book of the security, then empties the changed list.
    void raiseBookUpdate(SecurityController& security) { notifier_.raiseBookUpdate(host(), security); }
    void raiseDirectBookUpdate(SecurityController& security) { Notifier::raiseDirectBookUpdate(host(), security); }
    void raiseMboBboUpdate(SecurityController& security) { Notifier::raiseMboBboUpdate(host(), security); }
    void raiseDirectBboUpdate(SecurityController& security) { Notifier::raiseDirectBboUpdate(host(), security); }
    void raiseImpliedBboUpdate(SecurityController& security) { Notifier::raiseImpliedBboUpdate(host(), security); }
    void raiseConsolidatedBboUpdate(SecurityController& security)
    {
        Notifier::raiseConsolidatedBboUpdate(host(), security);
    }

    // Applies one price entry to the security's direct or implied book
    // (MbpBookUpdater::processMbpBookUpdate).
    template <typename Message, typename Entry>
    QUARN_CME_ALWAYS_INLINE bool processMbpBookUpdate(SecurityController& security,
                                                      const SecurityDataArgs<Message, Entry>& args)
    {
        return MbpBookUpdater<SecurityManager>::processMbpBookUpdate(*this, security, args);
    }

    // A book update that cannot be applied: the host's onBookUpdateError
    // relay, then either a std::runtime_error with the text or
    // (ContinueProcessing) the book emptied, marked NaturallyRefreshed and
    // reported at the next raise.
    template <typename Book>
    void handleBookUpdateError(SecurityController& security, Book& book, const std::string& text)
    {
        host().relay(
            [&](auto& to, auto&... handler) {
                to.onBookUpdateError(handler..., security, BookUpdateErrorArgs<Book> {book, text});
            });
        if (host().sessionSettings().gapAndErrorHandling != GapAndErrorHandlingOptions::ContinueProcessing)
            throw std::runtime_error(text);
        book.state = BookState::NaturallyRefreshed;
        book.clear();
        security.*changeFlag(book) = true;
        if constexpr (!std::is_same_v<Book, MboBook>)
            security.consolidatedChanged = true;
        notifier_.list(security);
    }

    // Reports one trade entry of a trade summary with its order IDs, after
    // the RptSeq rule; a trade of an excluded security (null) is dropped.
    template <typename Message, typename Entry>
    void raiseTrade(SecurityController* security, const Entry& entry, const Message& message,
                    const NetPacket& packet, const TradeOrderIds& orderIds)
    {
        if (security == nullptr || !advance(*security, entry.rptSeq()))
            return;
        host().relay(
            [&](auto& to, auto&... handler) {
                to.onTrade(
                    handler..., *security, TradeSummaryArgs<Message, Entry> {{entry, message, packet}, orderIds});
            });
    }

    // Announces that a snapshot is applied to the security
    // (SnapshotApplier::reportRecovery).
    template <typename Snapshot>
    void reportRecovery(SecurityController& security, const MessageArgs<Snapshot>& args)
    {
        SnapshotApplier<SecurityManager>::reportRecovery(*this, security, args);
    }

    // A market-by-order snapshot chunk (MboBookUpdater::applySnapshot).
    template <typename Message>
    void processMboSnapshot(SharedPacket& packet, const Message& message)
    {
        MboBookUpdater<SecurityManager>::applySnapshot(*this, packet, message);
    }

    // State, for the host and for tests.
    const InstrumentSelection& selection() const noexcept { return database_.selection(); }
    SecurityMap& selectedMap() noexcept { return database_.selectedMap(); }
    SecurityMap& unselectedMap() noexcept { return database_.unselectedMap(); }
    const ChangedSecurities& changedSecurities() const noexcept { return notifier_.changedSecurities(); }
    // The refresh policy: NaturalRefresh when true, StrictRefresh otherwise.
    bool continueProcessing() const noexcept { return continueProcessing_; }
    TradeProcessor& tradeProcessor() noexcept { return *tradeProcessor_; }

protected:
    ~SecurityManager() = default;

private:
    using DataApplier = SecurityDataApplier<SecurityManager>;
    friend struct SequenceGuard<SecurityManager>;
    friend class Telq::SecurityChangeTracker<SecurityManager>;
    friend struct MbpBookUpdater<SecurityManager>;
    friend struct MboBookUpdater<SecurityManager>;
    friend struct SnapshotApplier<SecurityManager>;
    friend struct DefinitionApplier<SecurityManager>;
    friend struct SecurityDataApplier<SecurityManager>;

    Host& host() noexcept { return static_cast<Host&>(*this); }

    // A new controller with its books, reset to the state of the session's
    // policy; held by the returned reference only.
    RefPtr<SecurityController> createSecurity(std::int32_t securityId, const SecurityBookDepths& depths)
    {
        return SecurityDatabase::create(securityId, depths, host().memoryPool(),
                                        host().handlerSettings().bookManagement,
                                        continueProcessing_ ? BookState::NaturallyRefreshed : BookState::Latest);
    }

    template <typename Definition>
    void applyDefinition(SharedPacket& packet, const Definition& definition)
    {
        DefinitionApplier<SecurityManager>::apply(*this, packet, definition);
    }

    template <typename Message>
    void applyTradeSummary(SharedPacket& packet, const Message& message)
    {
        tradeProcessor_->process(packet, message);
        handleEndOfMessage(message.matchEventIndicator());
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
        notifier_.track(*security);
        return security;
    }

    // What a book message reads of the manager comes first, within two cache
    // lines: the notifier's tracked security and notification mode, the
    // refresh policy, the selected map; the selection comes last.
    Notifier notifier_;
    // The refresh policy of every builder: NaturalRefresh when set.
    bool continueProcessing_ = false;
    SecurityDatabase database_;
    std::unique_ptr<TradeProcessor> tradeProcessor_;
};

}
