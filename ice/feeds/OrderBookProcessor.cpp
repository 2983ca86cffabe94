/*
 * Keeps the order books of a set of markets in step with a stream of live and snapshot messages,
 * and tells the client and the owner what changed. A live message is first checked against the
 * sequence number of its book's snapshot, then marks the book as touched, goes to the client, and
 * last is applied to the book when book listeners exist. Level changes are reported at once, while
 * per-book reports wait in two lists that the end of a bundle and the end of a block drain.
 * Snapshot messages take another path, steered by the book's snapshot state, and a countdown per
 * book feeds the count of pending books that decides when the whole set is complete. Flags on each
 * book mirror its membership of the two lists, so a flag and its list must change together.
 */
#include "ice/feeds/OrderBookProcessor.h"

#include "ice/protocol/Error.h"

#include "foundation/Exception.h"
#include "foundation/TextBuilder.h"

#include <algorithm>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

using Logging::LogLevels;

namespace
{

// Every side value but Bid selects the offer side.
bool isBid(Side::Enum side) noexcept
{
    return side == Side::Bid;
}

Side::Enum sideOf(bool bid) noexcept
{
    return bid ? Side::Bid : Side::Offer;
}

// Works for live and snapshot level messages alike, as both name these fields the same. The price
// is a mantissa: 12345 with a denominator of 100 becomes 12345/100.
template <typename Message> PriceLevel levelOf(const Message& message, std::uint32_t priceDenominator) noexcept
{
    PriceLevel level;
    level.price = Rational(message.price, priceDenominator);
    level.qty = message.quantity;
    level.impliedQty = message.impliedQuantity;
    level.orderCount = message.orderCount;
    level.impliedOrderCount = message.impliedOrderCount;
    return level;
}

template <typename Message> Order orderOf(const Message& message, std::uint32_t priceDenominator) noexcept
{
    Order order;
    order.orderId = message.orderId;
    order.entryDateTime = message.orderEntryDateTime;
    order.price = Rational(message.price, priceDenominator);
    order.qty = message.quantity;
    order.seqWithinMs = message.sequenceWithinMillis;
    order.orderSequenceId = message.orderSequenceId;
    order.isImplied = message.isImplied;
    order.isRFQ = message.isRFQ;
    return order;
}

// A position counts from 1: anything below cannot name a level.
template <typename Message> void checkPosition(const Message& message)
{
    if (message.priceLevelPosition > 0)
        return;
    Util::TextBuilder text;
    // The cast makes the position print as a number even if its type is as small as a character.
    text << "Bad price level position " << static_cast<int>(message.priceLevelPosition) << " in "
         << Message::messageName_ << " for marketId " << message.marketId << ", side "
         << Side::toString(message.side) << ": positions count from 1";
    throw Error("OrderBookProcessor", KnownErrors::BadMessage, text.text());
}

}

OrderBookProcessorListener::~OrderBookProcessorListener() = default;

OrderBookProcessor::OrderBookProcessor(const char* name, ListenerHolder& listenerHolder,
                                       OrderBookProcessorListener& listener, std::uint64_t expectedMarketCount,
                                       bool trackTopOfTheBookOnly)
    : facility_(name)
    , listenerHolder_(listenerHolder)
    , listener_(listener)
    , poolManager_(std::make_shared<PoolManager>())
    , priceLevelBooks_(poolManager_)
    , fullOrderDepthBooks_(poolManager_)
    , firstLiveMessageSequenceNumber_(-1)
    , pendingBooksCount_(0)
    , state_(BookState::Initial)
    , bundleInProgress_(false)
    , hasBookListeners_(listenerHolder.hasBookListener())
    , trackTopOfTheBookOnly_(trackTopOfTheBookOnly)
{
    facility_.setLevel(LogLevels::Debug);
    bundleBooks_.reserve(static_cast<std::size_t>(expectedMarketCount));
    touchedMarketIds_.reserve(static_cast<std::size_t>(expectedMarketCount));
    touchedBooks_.reserve(static_cast<std::size_t>(expectedMarketCount));
}

OrderBookProcessor::~OrderBookProcessor() = default;

// Looks in both registries because a market may have one kind of book only. onTrade and
// onMarketSnapshot rely on this: they try the full-order-depth books first and ignore the other
// kind on a hit.
void OrderBookProcessor::checkUnused(MarketId marketId) const
{
    if (priceLevelBooks_.contains(marketId) || fullOrderDepthBooks_.contains(marketId))
    {
        Util::TextBuilder text;
        text << "Order book for marketId " << marketId << " has been already created";
        throw DomainException(text.text());
    }
}

void OrderBookProcessor::createPriceLevelBook(MarketId marketId, std::uint64_t depth, std::uint32_t priceDenominator,
                                              bool touch)
{
    checkUnused(marketId);
    auto book = std::make_shared<PLBookEx>(marketId, depth, priceDenominator);
    priceLevelBooks_.insert(marketId, book);
    if (touch)
        this->touch(*book);
    // The new book waits for a snapshot, but the state of the set stays as it is until a snapshot
    // is accepted.
    ++pendingBooksCount_;
}

void OrderBookProcessor::createFullOrderDepthBook(MarketId marketId, std::uint64_t depth,
                                                  std::uint32_t priceDenominator, bool touch)
{
    checkUnused(marketId);
    auto book = std::make_shared<FODBookEx>(marketId, depth, priceDenominator, poolManager_, *this);
    fullOrderDepthBooks_.insert(marketId, book);
    if (touch)
        this->touch(*book);
    ++pendingBooksCount_;
}

OrderBookProcessor::PLBookEx* OrderBookProcessor::getPriceLevelBook(MarketId marketId) const noexcept
{
    return priceLevelBooks_.find(marketId);
}

template <typename Book>
Book* OrderBookProcessor::currentBook(const OrderBookRegistry<MarketId, Book>& books,
                                      MarketId marketId, const MessageInfo& info) noexcept
{
    Book* book = books.find(marketId);
    // The snapshot already contains everything up to its own number: after a snapshot at 500,
    // message 500 is dropped and 501 passes. A book without a snapshot has -1 here, so live
    // messages reach it too. Live messages do not raise the number, so this gate neither orders
    // them nor drops repeats.
    if (book == nullptr || info.sequenceNumber <= book->snapshotSequenceNumber)
        return nullptr;
    return book;
}

void OrderBookProcessor::touch(OrderBookImpl& book)
{
    // The flag keeps a book from being listed twice without a search. The ids and the books are
    // pushed together so that both lists stay in order of first touch.
    if (book.touchedInBlock)
        return;
    touchedMarketIds_.push_back(book.marketId());
    touchedBooks_.push_back(&book);
    book.touchedInBlock = true;
}

// Runs before the book is changed, so the client receives the message ahead of the level reports
// it causes. The book counts as touched even when the message then changes nothing in it.
template <typename Message> void OrderBookProcessor::admit(OrderBookImpl& book, const Message& message, MessageInfo& info)
{
    touch(book);
    // Set before the call below, because the client receives this info with the message.
    info.isBundled = bundleInProgress_;
    listenerHolder_.invokeMessage(message, info);
}

void OrderBookProcessor::invokeBookChanged(OrderBookImpl& book, const OrderBookChange& change)
{
    listenerHolder_.invokeOrderBookChanged(book.marketId(), change);
    // A book joins the bundle through a reported level change, not through a mere touch, so a
    // bundle that only carries trades for a price-level book gives no bundle report for it.
    if (bundleInProgress_ && !book.inBundleList)
    {
        book.inBundleList = true;
        bundleBooks_.push_back(&book);
    }
}

// Price-level messages.

template <typename Message>
OrderBookProcessor::PLBookEx* OrderBookProcessor::admitPriceLevelMessage(const Message& message, MessageInfo& info)
{
    // Null has two meanings for the caller, both "nothing to apply": the message is not current,
    // or it was passed on but the book does not store it.
    PLBookEx* book = currentBook(priceLevelBooks_, message.marketId, info);
    if (book == nullptr)
        return nullptr;
    // Checked before admit() so that a throw leaves the touched list and the client unaffected. It
    // also keeps the later position - 1 from wrapping round to a huge index.
    checkPosition(message);
    admit(*book, message, info);
    // When only the top is tracked, levels from position 2 down are still passed to the client and
    // touch the book, but are not stored or reported as changes.
    if (!hasBookListeners_ || (trackTopOfTheBookOnly_ && message.priceLevelPosition != 1))
        return nullptr;
    return book;
}

template <typename Message> void OrderBookProcessor::applyLevel(PLBookEx& book, const Message& message, bool replace)
{
    const bool bid = isBid(message.side);
    // Positions count from 1 and the list from 0, so position 1 is index 0.
    const std::size_t pos = static_cast<std::size_t>(message.priceLevelPosition - 1);
    const PriceLevel level = levelOf(message, book.priceDenominator);
    PriceLevelList<PriceLevel>& side = book.side(bid);
    // A change to a level the side does not hold is treated as an addition: with 3 levels held, a
    // change at position 4 gives index 3, which is not below 3, and goes to insert().
    if (replace && pos < side.size())
        side.replace(pos, level);
    else
        side.insert(pos, level);
    // Cleared before the report, so that a listener reading the live view from its callback
    // fetches the side as it now stands.
    book.clearCache();
    invokeBookChanged(book, OrderBookChange(sideOf(bid), level.price, message.quantity, message.orderCount));
}

void OrderBookProcessor::onAddPriceLevel(const AddPriceLevel& message, MessageInfo& info)
{
    if (PLBookEx* book = admitPriceLevelMessage(message, info))
        applyLevel(*book, message, false);
}

void OrderBookProcessor::onChangePriceLevel(const ChangePriceLevel& message, MessageInfo& info)
{
    if (PLBookEx* book = admitPriceLevelMessage(message, info))
        applyLevel(*book, message, true);
}

void OrderBookProcessor::onDeletePriceLevel(const DeletePriceLevel& message, MessageInfo& info)
{
    PLBookEx* book = admitPriceLevelMessage(message, info);
    if (book == nullptr)
        return;
    const bool bid = isBid(message.side);
    const std::size_t pos = static_cast<std::size_t>(message.priceLevelPosition - 1);
    PriceLevelList<PriceLevel>& side = book->side(bid);
    // Beyond the current levels there is no level to remove, and none whose
    // price a report could carry.
    if (pos >= side.size())
        return;
    // Taken by value before the removal, since the report below needs the price after the level
    // has gone from the list.
    const Rational price = side[pos].price;
    side.remove(pos);
    book->clearCache();
    // A quantity and order count of 0 tell the listener that the level is gone.
    invokeBookChanged(*book, OrderBookChange(sideOf(bid), price, 0, 0));
}

// Full-order-depth messages.

template <typename Message> void OrderBookProcessor::applyOrder(FODBookEx& book, const Message& message)
{
    // No level report is sent from here. The side calls back through FODBookListener while it
    // updates, which leads to onAddOrderToPriceLevel and onRemoveOrderFromPriceLevel.
    const Order order = orderOf(message, book.priceDenominator);
    if (isBid(message.side))
        book.bids().update(order, END_OF_LIST);
    else
        book.offers().update(order, END_OF_LIST);
    book.clearCache();
}

template <typename Message>
void OrderBookProcessor::removeOrder(const Message& message, std::int64_t orderId, MessageInfo& info)
{
    FODBookEx* book = currentBook(fullOrderDepthBooks_, message.marketId, info);
    if (book == nullptr)
        return;
    admit(*book, message, info);
    if (!hasBookListeners_)
        return;
    // The order is looked for by id alone, without using the message's side, so both sides are
    // asked.
    book->bids().remove(orderId);
    book->offers().remove(orderId);
    book->clearCache();
}

void OrderBookProcessor::onAddModifyOrder(const AddModifyOrder& message, MessageInfo& info)
{
    FODBookEx* book = currentBook(fullOrderDepthBooks_, message.marketId, info);
    if (book == nullptr)
        return;
    admit(*book, message, info);
    if (hasBookListeners_)
        applyOrder(*book, message);
}

void OrderBookProcessor::onDeleteOrder(const DeleteOrder& message, MessageInfo& info)
{
    removeOrder(message, message.orderId, info);
}

// For a full-order-depth book the trade's tradeId serves as the id of the order to remove. For a
// price-level book the trade is only passed on and touches the book; its levels change through the
// price-level messages alone.
void OrderBookProcessor::onTrade(const Trade& message, MessageInfo& info)
{
    // The resting order that traded leaves the book whole.
    if (fullOrderDepthBooks_.contains(message.marketId))
        removeOrder(message, message.tradeId, info);
    else if (PLBookEx* book = currentBook(priceLevelBooks_, message.marketId, info))
        admit(*book, message, info);
}

void OrderBookProcessor::onAddOrderToPriceLevel(FODBookEx& book, Side::Enum side, const Order& order,
                                                const Rational& price, const LevelTotals& level)
{
    if (trackTopOfTheBookOnly_ && !isAtTopOfBook(book, side, price))
        return;
    // The totals in `level` date from before the order joined, so the order is added here: 30 in 2
    // orders plus an order of 20 is reported as 50 in 3. clampTo brings the sums to the 32-bit
    // quantity and 16-bit count of the report.
    invokeBookChanged(book, OrderBookChange(side, price, clampTo<std::int32_t>(level.qty + order.qty),
                                            clampTo<std::int16_t>(level.orderCount + 1)));
}

void OrderBookProcessor::onRemoveOrderFromPriceLevel(FODBookEx& book, Side::Enum side, const Order& order,
                                                     const Rational& price, const LevelTotals& level)
{
    if (trackTopOfTheBookOnly_ && !isAtTopOfBook(book, side, price))
        return;
    // The mirror of the addition: 50 in 3 orders less an order of 20 is reported as 30 in 2. When
    // the last order leaves, the result is 0 and 0, the same form that a deleted price level is
    // reported in.
    invokeBookChanged(book, OrderBookChange(side, price, clampTo<std::int32_t>(level.qty - order.qty),
                                            clampTo<std::int16_t>(level.orderCount - 1)));
}

bool OrderBookProcessor::isAtTopOfBook(const FODBookEx& book, Side::Enum side, const Rational& price) const noexcept
{
    // The best price is null on a side without levels, which then has no top and gives false.
    // Equality is built from two "less than" tests, neither of which may hold.
    const Rational* best = isBid(side) ? book.bids().bestPrice() : book.offers().bestPrice();
    return best != nullptr && !(*best < price) && !(price < *best);
}

// Snapshots.

bool OrderBookProcessor::snapshotIsRecent(const MarketSnapshot& message) const noexcept
{
    // The snapshot must reach at least the message just before the first live one, or there would
    // be a gap. With a first live number of 1000, a snapshot up to 999 is taken and one up to 998
    // is refused, as 999 would be missing. While the number is unset at -1 the limit is -2, which
    // admits any id from 0 up. The 64-bit casts keep the subtraction from overflowing.
    return static_cast<std::int64_t>(message.lastMessageSequenceId)
        >= static_cast<std::int64_t>(firstLiveMessageSequenceNumber_) - 1;
}

template <typename Message>
void OrderBookProcessor::acceptSnapshot(OrderBookImpl& book, const Message& message, MessageInfo& info)
{
    listenerHolder_.invokeMessage(message, info);
    // From here on currentBook() drops live messages that the snapshot covers, even while its
    // entries are still arriving.
    book.snapshotSequenceNumber = message.lastMessageSequenceId;
    book.snapshotState = OrderBookImpl::Loading;
    // The extra 1 stands for the snapshot head itself, which the call at the end counts off. A
    // head announcing 3 entries sets 4, drops to 3 and then waits for three more messages; one
    // announcing 0 sets 1 and completes at once.
    book.pendingSnapshotEntries = static_cast<std::int64_t>(message.numOfBookEntries) + 1;
    // Live messages may have filled the book before its snapshot came, so it must start again from
    // empty.
    book.clearSides();
    book.clearCache();
    // Must precede the count below: an empty snapshot can complete the last pending book right
    // there, and the owner has to see LoadingSnapshot before Complete.
    setState(BookState::LoadingSnapshot);
    countSnapshotEntry(book);
}

void OrderBookProcessor::onMarketSnapshot(const MarketSnapshot& message, MessageInfo& info)
{
    if (FODBookEx* book = fullOrderDepthBooks_.find(message.marketId))
    {
        // A book takes one snapshot and ignores later ones until reset() puts it back to
        // NotStarted. A refused snapshot leaves the book waiting for the next.
        if (book->snapshotState == OrderBookImpl::NotStarted && snapshotIsRecent(message))
            acceptSnapshot(*book, message, info);
        return;
    }
    PLBookEx* book = priceLevelBooks_.find(message.marketId);
    if (book != nullptr && book->snapshotState == OrderBookImpl::NotStarted && snapshotIsRecent(message))
        acceptSnapshot(*book, message, info);
}

void OrderBookProcessor::onMarketSnapshotPriceLevel(const MarketSnapshotPriceLevel& message, MessageInfo& info)
{
    PLBookEx* book = priceLevelBooks_.find(message.marketId);
    // Entries are matched by the book's state, not by sequence number, so those of a refused or
    // already finished snapshot are dropped here.
    if (book == nullptr || book->snapshotState != OrderBookImpl::Loading)
        return;
    checkPosition(message);
    info.isBundled = bundleInProgress_;
    listenerHolder_.invokeMessage(message, info);
    if (hasBookListeners_ && (!trackTopOfTheBookOnly_ || message.priceLevelPosition == 1))
    {
        const bool bid = isBid(message.side);
        const PriceLevel level = levelOf(message, book->priceDenominator);
        book->side(bid).insert(static_cast<std::uint64_t>(message.priceLevelPosition - 1), level);
        invokeBookChanged(*book, OrderBookChange(sideOf(bid), level.price, message.quantity, message.orderCount));
        book->clearCache();
    }
    // Counted even when the level was not stored, because the head announced the number of
    // messages, not of stored levels. Otherwise the book would never complete.
    countSnapshotEntry(*book);
}

void OrderBookProcessor::onMarketSnapshotOrder(const MarketSnapshotOrder& message, MessageInfo& info)
{
    FODBookEx* book = fullOrderDepthBooks_.find(message.marketId);
    if (book == nullptr || book->snapshotState != OrderBookImpl::Loading)
        return;
    info.isBundled = bundleInProgress_;
    listenerHolder_.invokeMessage(message, info);
    if (hasBookListeners_)
        applyOrder(*book, message);
    // Counted whether or not the order was applied, since completion depends on the entries
    // received.
    countSnapshotEntry(*book);
}

void OrderBookProcessor::countSnapshotEntry(OrderBookImpl& book)
{
    book.pendingSnapshotEntries -= 1;
    if (book.pendingSnapshotEntries > 0)
        return;
    book.snapshotState = OrderBookImpl::Loaded;
    // The entries themselves do not touch the book; it is touched once, on completion. An empty
    // book is left out, which includes books that are not maintained because there are no book
    // listeners.
    if (!book.isBookEmpty())
        touch(book);
    postProcessAfterSnapshot();
}

void OrderBookProcessor::postProcessAfterSnapshot()
{
    // The count is unsigned and must not go below zero. That holds because a book completes a
    // snapshot once between resets, and markAllBooksAsComplete() sets the count to 0 only together
    // with marking each book Loaded, which shuts out further snapshots.
    pendingBooksCount_ -= 1;
    if (Logging::Logger* logger = listenerHolder_.logger())
        logger->log(facility_.msg(LogLevels::Debug) << "Pending books count is " << pendingBooksCount_);
    if (pendingBooksCount_ == 0 && state_ != BookState::Complete)
        setState(BookState::Complete);
}

// Bundles, blocks and the whole set.

void OrderBookProcessor::onBundleMarker(const BundleMarker& message, MessageInfo& info)
{
    // Updated before the marker is passed on. Any value but Start ends the bundle.
    bundleInProgress_ = message.startOrEnd == StartOrEnd::Start;
    listenerHolder_.invokeMessage(message, info);
    if (bundleInProgress_)
        return;
    for (OrderBookImpl* book : bundleBooks_)
    {
        if (hasBookListeners_)
            listenerHolder_.invokeOrderBookBundleUpdated(book->book());
        // Cleared along with the list so that the book can join the next bundle.
        book->inBundleList = false;
    }
    bundleBooks_.clear();
}

// Without book listeners the per-book reports are skipped, but the client still gets the list of
// touched markets. That list is cleared only after the call that passes it on.
void OrderBookProcessor::onMulticastMessageBlockEnd(FeedId feedId, const MessageInfo& info)
{
    for (OrderBookImpl* book : touchedBooks_)
    {
        if (hasBookListeners_)
            listenerHolder_.invokeOrderBookUpdated(book->book(), info);
        book->touchedInBlock = false;
    }
    listenerHolder_.invokeMulticastMessageBlockEnd(feedId, touchedMarketIds_);
    touchedMarketIds_.clear();
    touchedBooks_.clear();
}

void OrderBookProcessor::reset()
{
    const auto resetBook = [this](OrderBookImpl& book) {
        // Must be read before the sides are cleared, as it decides whether the client is told. The
        // report comes last, so that the client finds the view already empty.
        const bool held = !book.isBookEmpty();
        book.clearSides();
        book.resetSnapshot();
        book.clearCache();
        if (held)
            listenerHolder_.invokeOrderBookReset(book.book());
    };
    for (const auto& entry : priceLevelBooks_)
        resetBook(*entry.second);
    for (const auto& entry : fullOrderDepthBooks_)
        resetBook(*entry.second);
    // A bundle begun before the reset ends with it: its end marker may have
    // been lost with the packets that caused the reset, and the books rebuilt
    // from the snapshot are no part of it.
    for (OrderBookImpl* book : bundleBooks_)
        book->inBundleList = false;
    bundleBooks_.clear();
    bundleInProgress_ = false;
    firstLiveMessageSequenceNumber_ = -1;
    // Recounted from the registries, because books that had completed must now wait for a snapshot
    // again.
    pendingBooksCount_ = fullOrderDepthBooks_.size() + priceLevelBooks_.size();
    if (Logging::Logger* logger = listenerHolder_.logger())
        logger->log(facility_.msg(LogLevels::Trace) << "Reset all " << pendingBooksCount_ << " books state to initial");
    // Last, so that the owner is called when the books, the bundle and the count are already
    // reset. The lists of touched books are kept: the end of the block still reports them.
    setState(BookState::Initial);
}

void OrderBookProcessor::markAllBooksAsComplete()
{
    if (Logging::Logger* logger = listenerHolder_.logger())
        logger->log(facility_.msg(LogLevels::Trace) << "Mark all books as complete");
    // The contents stay as they are. Loaded makes the book refuse snapshots and ignore the rest of
    // one in progress, and a sequence number of -1 lets live messages through without a snapshot
    // to compare with.
    const auto complete = [](OrderBookImpl& book) {
        book.snapshotState = OrderBookImpl::Loaded;
        book.pendingSnapshotEntries = 0;
        book.snapshotSequenceNumber = -1;
    };
    for (const auto& entry : priceLevelBooks_)
        complete(*entry.second);
    for (const auto& entry : fullOrderDepthBooks_)
        complete(*entry.second);
    pendingBooksCount_ = 0;
    setState(BookState::Complete);
}

void OrderBookProcessor::setState(BookState::Enum state)
{
    if (state_ == state)
        return;
    // Stored before the call, so that an owner asking for state() from the callback gets the new
    // value.
    state_ = state;
    listener_.onBooksStateChanged(state);
}

// The two book kinds.

bool OrderBookProcessor::PLBookEx::isBookEmpty() const
{
    return bids().empty() && offers().empty();
}

std::uint64_t OrderBookProcessor::PLBookEx::getDepth() const
{
    return std::max(bids().size(), offers().size());
}

void OrderBookProcessor::PLBookEx::getPriceLevels(bool bids, OrderBook::PriceLevels& levels) const
{
    const PriceLevelList<PriceLevel>& list = side(bids);
    // The view receives a reference into the list's own storage, not a copy, so each change of the
    // list must be followed by clearCache(). An empty list is given as a default array, because
    // its data pointer need not be null.
    levels = list.empty() ? OrderBook::PriceLevels() : OrderBook::PriceLevels(list.data(), list.size());
}

// The view's order array stays empty, so the view asks again on each request and gets the same
// result.
void OrderBookProcessor::PLBookEx::getOrders(bool, OrderBook::Orders&) const
{
}

// Sends no reports and leaves the view's cached arrays alone; acceptSnapshot() and reset() call
// clearCache() after it.
void OrderBookProcessor::PLBookEx::clearSides() noexcept
{
    offers().clear();
    bids().clear();
}

bool OrderBookProcessor::FODBookEx::isBookEmpty() const
{
    return bids().empty() && offers().empty();
}

std::uint64_t OrderBookProcessor::FODBookEx::getDepth() const
{
    // Counts levels, not orders, and does so without asking for the level arrays, which are built
    // on request.
    return std::max(bids().levelCount(), offers().levelCount());
}

void OrderBookProcessor::FODBookEx::getPriceLevels(bool bids, OrderBook::PriceLevels& levels) const
{
    // The parameter hides the method of the same name, hence the explicit this.
    const PriceLevelList<PriceLevel>& list
        = bids ? this->bids().priceLevels() : offers().priceLevels();
    levels = list.empty() ? OrderBook::PriceLevels() : OrderBook::PriceLevels(list.data(), list.size());
}

void OrderBookProcessor::FODBookEx::getOrders(bool bids, OrderBook::Orders& orders) const
{
    const std::vector<Order>& list = bids ? this->bids().orders() : offers().orders();
    orders = list.empty() ? OrderBook::Orders() : OrderBook::Orders(list.data(), list.size());
}

void OrderBookProcessor::FODBookEx::clearSides() noexcept
{
    offers().clear();
    bids().clear();
}

}
}
}
}
