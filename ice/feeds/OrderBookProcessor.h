// The order books of one feed client: the markets of one multicast group at
// one book depth.
//
// OrderBookProcessor keeps two kinds of books by market id: price-level books
// (PLBookEx, a bounded list of levels per side, fed by position) and
// full-order-depth books (FODBookEx, every order with the levels aggregated
// from them). The feed client hands it every book message, live and snapshot,
// with the message's MessageInfo. For each message the processor decides
// whether it is current for one of its books, passes it on to the client's
// ExchangeListener, applies it, reports each changed level to the
// OrderBookChangeListener and remembers the touched books, which it reports
// at the end of the message block (onOrderBookUpdated) and of a bundle
// (onOrderBookBundleUpdated). It also loads the books from snapshots, counts
// the books still waiting for theirs and tells its owner when the state of
// the whole set changes.
//
// A live message is current when the market has a book of the message's kind
// and the message's sequence number is above the sequence number of the
// snapshot that built the book. With no book listener registered at
// construction the books are not maintained at all; messages, the sequence
// gate and the touch reports still run.
//
// The books are found through a flat table by market id; a full-order-depth
// book keeps each side's orders and levels in a slab and an open-addressing
// table that grow on the heap as the side grows and keep their storage when
// it shrinks; the view arrays are rebuilt only when the client asks for them
// after a change. In steady state a message allocates nothing.
//
// Thread safety: none. Every operation runs on the thread that drives the feed
// client (the feed handler's thread, or the log player's during a replay).
#pragma once

#include "ice/feeds/FullOrderDepthBook.h"
#include "ice/feeds/Identifiers.h"
#include "ice/feeds/ListenerHolder.h"
#include "ice/feeds/OrderBook.h"
#include "ice/feeds/OrderBookHolder.h"
#include "ice/feeds/OrderBookRegistry.h"
#include "ice/feeds/PoolManager.h"
#include "ice/feeds/PriceLevelOrderBook.h"

#include "ice/protocol/MessageInfo.h"
#include "ice/protocol/OrderBookMessages.h"
#include "ice/protocol/TradeMessages.h"

#include "ice/handler-core/LogFacility.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

// The state of the whole set of books of a processor.
struct BookState
{
    enum Enum : std::int32_t
    {
        // No snapshot accepted since construction or the last reset.
        Initial = 0,
        // A book accepted a snapshot; some books still wait for theirs.
        LoadingSnapshot = 1,
        // Every book has completed its snapshot, or was declared complete.
        Complete = 2
    };
};

// The owner of a processor (the feed client).
class OrderBookProcessorListener
{
public:
    // The state of the set of books changed to `state`; called on the
    // processor's thread, once per change.
    virtual void onBooksStateChanged(BookState::Enum state) = 0;
    virtual ~OrderBookProcessorListener();
};

class OrderBookProcessor
{
public:
    class OrderBookImpl;
    class FODBookListener;
    class PLBookEx;
    class FODBookEx;

    using PriceLevelBooks = OrderBookRegistry<MarketId, PLBookEx>;
    using FullOrderDepthBooks = OrderBookRegistry<MarketId, FODBookEx>;

    // The order-list position that means "at the end".
    static constexpr std::uint64_t END_OF_LIST = std::numeric_limits<std::uint64_t>::max();

    // `name` names the log facility (level DEBUG, no parent). The lists of
    // touched and bundled books are reserved for `expectedMarketCount`.
    // Whether the books are maintained is decided here, from the book
    // listeners `listenerHolder` has now. Neither listener is owned; both
    // must outlive the processor. Throws std::bad_alloc.
    OrderBookProcessor(const char* name, ListenerHolder& listenerHolder, OrderBookProcessorListener& listener,
                       std::uint64_t expectedMarketCount, bool trackTopOfTheBookOnly);
    ~OrderBookProcessor();

    OrderBookProcessor(const OrderBookProcessor&) = delete;
    OrderBookProcessor& operator=(const OrderBookProcessor&) = delete;

    // Add an empty book of `depth` levels a side (a full-order-depth book has
    // no depth limit; `depth` only reserves its level arrays), whose prices
    // are mantissas over `priceDenominator`, waiting for its snapshot. With
    // `touch` the book counts as touched in the current block. Throws
    // DomainException "Order book for marketId <id> has been already created"
    // when the market has a book of either kind, and std::bad_alloc.
    void createPriceLevelBook(MarketId marketId, std::uint64_t depth, std::uint32_t priceDenominator, bool touch);
    void createFullOrderDepthBook(MarketId marketId, std::uint64_t depth, std::uint32_t priceDenominator,
                                  bool touch);

    // The price-level book of the market, or null.
    PLBookEx* getPriceLevelBook(MarketId marketId) const noexcept;

    // One handler per book message. Each sets `info.isBundled` for the
    // messages it passes on (not for markers and snapshot heads). A
    // price-level message or snapshot level with a position below 1 throws
    // Error (code BadMessage) before anything is passed on or changed;
    // otherwise the handlers throw only std::bad_alloc. Client exceptions
    // never reach here.
    void onAddPriceLevel(const AddPriceLevel& message, MessageInfo& info);
    void onChangePriceLevel(const ChangePriceLevel& message, MessageInfo& info);
    void onDeletePriceLevel(const DeletePriceLevel& message, MessageInfo& info);
    void onAddModifyOrder(const AddModifyOrder& message, MessageInfo& info);
    void onDeleteOrder(const DeleteOrder& message, MessageInfo& info);
    void onTrade(const Trade& message, MessageInfo& info);
    void onMarketSnapshot(const MarketSnapshot& message, MessageInfo& info);
    void onMarketSnapshotPriceLevel(const MarketSnapshotPriceLevel& message, MessageInfo& info);
    void onMarketSnapshotOrder(const MarketSnapshotOrder& message, MessageInfo& info);
    void onBundleMarker(const BundleMarker& message, MessageInfo& info);

    // At the end of a message block: onOrderBookUpdated for each book the
    // block touched, in order of first touch, then onMulticastMessageBlockEnd
    // with their market ids (also when there are none).
    void onMulticastMessageBlockEnd(FeedId feedId, const MessageInfo& info);

    // The sequence number of the first live message after a snapshot
    // recovery started; -1 until set. A snapshot is taken only when its last
    // message sequence id is at least this number minus 1.
    void setFirstLiveMessageSequenceNumber(std::int32_t sequenceNumber) noexcept
    {
        firstLiveMessageSequenceNumber_ = sequenceNumber;
    }
    std::int32_t firstLiveMessageSequenceNumber() const noexcept { return firstLiveMessageSequenceNumber_; }

    // Every book back to empty and waiting for its snapshot; onOrderBookReset
    // for each book that held anything; a bundle in progress ends without a
    // report; the state becomes Initial.
    void reset();

    // Every book declared complete without a snapshot; the state becomes
    // Complete.
    void markAllBooksAsComplete();

    // Level reports of the full-order-depth books (through FODBookListener):
    // a counting order joins or leaves the level at `price`, whose totals
    // before the change are `level`.
    void onAddOrderToPriceLevel(FODBookEx& book, Side::Enum side, const Order& order, const Rational& price,
                                const LevelTotals& level);
    void onRemoveOrderFromPriceLevel(FODBookEx& book, Side::Enum side, const Order& order, const Rational& price,
                                     const LevelTotals& level);

    const PriceLevelBooks& priceLevelBooks() const noexcept { return priceLevelBooks_; }
    const FullOrderDepthBooks& fullOrderDepthBooks() const noexcept { return fullOrderDepthBooks_; }
    BookState::Enum state() const noexcept { return state_; }
    std::uint64_t pendingBooksCount() const noexcept { return pendingBooksCount_; }
    bool hasBookListeners() const noexcept { return hasBookListeners_; }
    bool trackTopOfTheBookOnly() const noexcept { return trackTopOfTheBookOnly_; }
    Logging::LogFacility& facility() noexcept { return facility_; }

private:
    template <typename Book>
    static Book* currentBook(const OrderBookRegistry<MarketId, Book>& books,
                             MarketId marketId, const MessageInfo& info) noexcept;
    template <typename Message> void admit(OrderBookImpl& book, const Message& message, MessageInfo& info);
    template <typename Message> PLBookEx* admitPriceLevelMessage(const Message& message, MessageInfo& info);
    template <typename Message> void applyLevel(PLBookEx& book, const Message& message, bool replace);
    template <typename Message> void applyOrder(FODBookEx& book, const Message& message);
    template <typename Message> void removeOrder(const Message& message, std::int64_t orderId, MessageInfo& info);
    template <typename Message> void acceptSnapshot(OrderBookImpl& book, const Message& message, MessageInfo& info);
    bool snapshotIsRecent(const MarketSnapshot& message) const noexcept;
    void countSnapshotEntry(OrderBookImpl& book);
    void postProcessAfterSnapshot();
    void touch(OrderBookImpl& book);
    void invokeBookChanged(OrderBookImpl& book, const OrderBookChange& change);
    bool isAtTopOfBook(const FODBookEx& book, Side::Enum side, const Rational& price) const noexcept;
    void setState(BookState::Enum state);
    void checkUnused(MarketId marketId) const;

    Logging::LogFacility facility_;
    ListenerHolder& listenerHolder_;
    OrderBookProcessorListener& listener_;
    PoolManagerPtr poolManager_;
    PriceLevelBooks priceLevelBooks_;
    FullOrderDepthBooks fullOrderDepthBooks_;
    std::vector<OrderBookImpl*> bundleBooks_;
    std::int32_t firstLiveMessageSequenceNumber_;
    std::uint64_t pendingBooksCount_;
    BookState::Enum state_;
    bool bundleInProgress_;
    const bool hasBookListeners_;
    MarketIds touchedMarketIds_;
    std::vector<OrderBookImpl*> touchedBooks_;
    const bool trackTopOfTheBookOnly_;
};

// What both book kinds add to the book behind a view.
class OrderBookProcessor::OrderBookImpl : public OrderBookHolder
{
public:
    enum SnapshotState : std::int32_t
    {
        NotStarted = 0,
        Loading = 1,
        Loaded = 2
    };

    OrderBookImpl(MarketId marketId, std::uint32_t priceDenominator)
        : OrderBookHolder(marketId)
        , priceDenominator(priceDenominator)
        , marketId_(marketId)
    {
    }

    // Kept beside the fields the packet path reads, not only in the view.
    MarketId marketId() const noexcept { return marketId_; }

    // Empties both sides without reports.
    virtual void clearSides() noexcept = 0;

    // Back to waiting for a snapshot.
    void resetSnapshot() noexcept
    {
        snapshotState = NotStarted;
        snapshotSequenceNumber = -1;
        pendingSnapshotEntries = 0;
    }

    // The denominator of every price of the book.
    const std::uint32_t priceDenominator;
    // The last message sequence id of the snapshot that built the book; -1
    // when none.
    std::int32_t snapshotSequenceNumber = -1;
    SnapshotState snapshotState = NotStarted;
    // Snapshot messages of this book still expected.
    std::int64_t pendingSnapshotEntries = 0;
    // In the processor's list of books changed during the current bundle.
    bool inBundleList = false;
    // In the processor's list of books touched in the current block.
    bool touchedInBlock = false;

private:
    const MarketId marketId_;
};

class OrderBookProcessor::PLBookEx
    : public PriceLevelOrderBook<PriceLevel, DefaultBasePriceLevelOrderBook>,
      public OrderBookImpl
{
public:
    PLBookEx(MarketId marketId, std::uint64_t depth, std::uint32_t priceDenominator)
        : PriceLevelOrderBook(depth)
        , OrderBookImpl(marketId, priceDenominator)
    {
    }

    bool isBookEmpty() const override;
    std::uint64_t getDepth() const override;
    void getPriceLevels(bool bids, OrderBook::PriceLevels& levels) const override;
    // A price-level book has no orders: `orders` is left as it is.
    void getOrders(bool bids, OrderBook::Orders& orders) const override;
    void clearSides() noexcept override;
};

// Hands the level reports of a book's sides to the processor.
class OrderBookProcessor::FODBookListener
{
public:
    FODBookListener(FODBookEx& book, OrderBookProcessor& processor) noexcept
        : book_(book)
        , processor_(processor)
    {
    }

    void onAddOrderToPriceLevel(bool bid, const Order& order, const Rational& price,
                                const LevelTotals& level)
    {
        processor_.onAddOrderToPriceLevel(book_, bid ? Side::Bid : Side::Offer, order, price, level);
    }

    void onRemoveOrderFromPriceLevel(bool bid, const Order& order, const Rational& price,
                                     const LevelTotals& level)
    {
        processor_.onRemoveOrderFromPriceLevel(book_, bid ? Side::Bid : Side::Offer, order, price, level);
    }

private:
    FODBookEx& book_;
    OrderBookProcessor& processor_;
};

// Laid out for the packet path: the book starts on a cache line; the
// header of OrderBookImpl (48 bytes) and the level listener (16) fill the
// first line, and each side of 64 bytes fills one of the next two, so a
// message reads the book's header line and the line of its side (a deletion,
// which looks on both sides, both).
class alignas(64) OrderBookProcessor::FODBookEx
    : public FullOrderDepthBook<PriceLevel, Order, long long, Rational,
                                                         DefaultBaseFullOrderDepthBook,
                                                         FODBookListener>,
      public OrderBookImpl
{
public:
    FODBookEx(MarketId marketId, std::uint64_t depth, std::uint32_t priceDenominator, const PoolManagerPtr& pools,
              OrderBookProcessor& processor)
        : FullOrderDepthBook(pools, depth, *this, processor)
        , OrderBookImpl(marketId, priceDenominator)
    {
    }

    bool isBookEmpty() const override;
    std::uint64_t getDepth() const override;
    void getPriceLevels(bool bids, OrderBook::PriceLevels& levels) const override;
    void getOrders(bool bids, OrderBook::Orders& orders) const override;
    void clearSides() noexcept override;
};

}
}
}
}
