// Test host of an order book processor: the client's book, exchange and feed
// listeners and the processor's owner in one object, which writes each call
// as one line of text:
//
//   "AddPriceLevel 7" / "AddPriceLevel 7 bundled"   a message passed on
//   "BundleMarker S"                               a bundle marker
//   "change 7 Bid 100 12 2"                        onOrderBookChanged (price as mantissa)
//   "updated 7", "bundle 7", "reset 7"             the three book callbacks
//   "blockEnd 3 [7 8]"                             onMulticastMessageBlockEnd
//   "state LoadingSnapshot"                        onBooksStateChanged
//
// Also: builders of the book messages with their fields filled directly, and
// the text of a side's levels ("100:12/2 99:5/1", an implied part as
// "100:10/2+4/1", an empty level as "-").
#pragma once

#include "ice/feeds/ListenerHolder.h"
#include "ice/feeds/OrderBookProcessor.h"

#include "ice/handler-core/Logger.h"

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{
namespace Testing
{

// All callbacks append to one list, so the order of calls across the different listener interfaces
// can be checked, for example that a change comes before the update that closes it. Nothing is
// filtered while recording; a test empties the list with take() or takeChanges() between its
// steps.
class BookRecorder : public ExchangeListener,
                     public OrderBookChangeListener,
                     public OrderBookUpdateListener,
                     public OrderBookBundleUpdateListener,
                     public FeedListener,
                     public OrderBookProcessorListener
{
public:
    // The lines written since the last call.
    std::vector<std::string> take()
    {
        // The swap leaves lines_ empty, so the next call returns just what was written after this
        // one.
        std::vector<std::string> result;
        result.swap(lines_);
        return result;
    }

    // Only the "change" lines since the last call.
    std::vector<std::string> takeChanges()
    {
        // Drains the whole list: lines of other kinds are dropped here and a later take() does not
        // see them.
        std::vector<std::string> result;
        for (std::string& line : take())
        {
            // The seven characters include the space after the word.
            if (line.compare(0, 7, "change ") == 0)
                result.push_back(std::move(line));
        }
        return result;
    }

    void onAddModifyOrder(const AddModifyOrder& m, const MessageInfo& info) override { message("AddModifyOrder", m, info); }
    void onAddPriceLevel(const AddPriceLevel& m, const MessageInfo& info) override { message("AddPriceLevel", m, info); }
    void onChangePriceLevel(const ChangePriceLevel& m, const MessageInfo& info) override
    {
        message("ChangePriceLevel", m, info);
    }
    void onDeletePriceLevel(const DeletePriceLevel& m, const MessageInfo& info) override
    {
        message("DeletePriceLevel", m, info);
    }
    void onDeleteOrder(const DeleteOrder& m, const MessageInfo& info) override { message("DeleteOrder", m, info); }
    void onTrade(const Trade& m, const MessageInfo& info) override { message("Trade", m, info); }
    void onMarketSnapshot(const MarketSnapshot& m, const MessageInfo& info) override
    {
        message("MarketSnapshot", m, info);
    }
    void onMarketSnapshotOrder(const MarketSnapshotOrder& m, const MessageInfo& info) override
    {
        message("MarketSnapshotOrder", m, info);
    }
    void onMarketSnapshotPriceLevel(const MarketSnapshotPriceLevel& m, const MessageInfo& info) override
    {
        message("MarketSnapshotPriceLevel", m, info);
    }
    // The line has no market number, unlike those of the other messages, so this callback does not
    // go through message(). The cast prints the enum value as its character.
    void onBundleMarker(const BundleMarker& m, const MessageInfo&) override
    {
        lines_.push_back(std::string("BundleMarker ") + static_cast<char>(m.startOrEnd));
    }

    void onOrderBookReset(const OrderBook& book) override { lines_.push_back("reset " + std::to_string(book.marketId())); }
    void onOrderBookChanged(MarketId marketId, const OrderBookChange& change) override
    {
        // Only the mantissa of the price is written; a wrong denominator would not show in the
        // line.
        std::ostringstream line;
        line << "change " << marketId << ' ' << Side::toString(change.side) << ' ' << change.price.mantissa << ' '
             << change.quantity << ' ' << change.orderCount;
        lines_.push_back(line.str());
    }
    void onOrderBookUpdated(const OrderBook& book, const MessageInfo&) override
    {
        lines_.push_back("updated " + std::to_string(book.marketId()));
    }
    void onOrderBookBundleUpdated(const OrderBook& book) override
    {
        lines_.push_back("bundle " + std::to_string(book.marketId()));
    }

    // The empty callbacks here and below leave no line, so a test cannot tell from the recorder
    // whether they were called.
    void onFeedStarted(FeedId, const MarketIds&) override {}
    void onFeedStopped(FeedId) override {}
    void onFeedError(FeedId, KnownErrors::Enum, const std::string&) override {}
    void onMulticastMessageBlockBegin(FeedId, const MessageInfo&) override {}
    void onMulticastMessageBlockEnd(FeedId feedId, const MarketIds& marketIds) override
    {
        std::string line = "blockEnd " + std::to_string(feedId) + " [";
        // The separator goes before each number but the first. No markets at all give "blockEnd 3
        // []".
        for (std::size_t i = 0; i < marketIds.size(); ++i)
            line += (i == 0 ? "" : " ") + std::to_string(marketIds[i]);
        lines_.push_back(line + "]");
    }
    void onSessionNumberChange(FeedId, short, short) override {}

    void onBooksStateChanged(BookState::Enum state) override
    {
        // Indexed by the enum value, so the names must stay in the order of BookState, starting at
        // 0.
        static const char* const names[] = {"Initial", "LoadingSnapshot", "Complete"};
        lines_.push_back(std::string("state ") + names[state]);
    }

    // Lets other test helpers, such as LineLogger, put their text into the same sequence as the
    // callbacks.
    void line(std::string text) { lines_.push_back(std::move(text)); }

private:
    // Works for message types with a marketId. It records no other field of the message, so tests
    // that care about prices or quantities look at the change lines or at the book.
    template <typename Message> void message(const char* name, const Message& m, const MessageInfo& info)
    {
        lines_.push_back(std::string(name) + ' ' + std::to_string(m.marketId) + (info.isBundled ? " bundled" : ""));
    }

    std::vector<std::string> lines_;
};

// A processor named "Books" expecting 4 markets over a listener holder with
// the recorder as exchange and feed listener, and as book listener unless
// `bookListeners` is false. Every message goes with the next sequence number.
class BookHarness
{
public:
    // The holder is filled before the processor is built on it, so the processor finds its
    // listeners from the start. The casts pick the overload of set: the recorder derives from
    // several listener types, and a plain pointer to it would be ambiguous.
    explicit BookHarness(bool bookListeners = true, bool trackTopOfTheBookOnly = false)
    {
        holder.set(static_cast<ExchangeListener*>(&recorder));
        holder.set(static_cast<FeedListener*>(&recorder));
        if (bookListeners)
        {
            holder.set(static_cast<OrderBookChangeListener*>(&recorder));
            holder.set(static_cast<OrderBookUpdateListener*>(&recorder));
            holder.set(static_cast<OrderBookBundleUpdateListener*>(&recorder));
        }
        processor.reset(new OrderBookProcessor("Books", holder, recorder, 4, trackTopOfTheBookOnly));
    }

    // A complete price-level or full-order-depth book of market `marketId`.
    void levelBook(MarketId marketId, std::uint64_t depth)
    {
        // The book is created and at once declared complete, so a test can send live messages
        // without playing a snapshot first. A test of snapshot loading has to create its book
        // through the processor instead.
        processor->createPriceLevelBook(marketId, depth, 1, false);
        complete();
    }
    void orderBook(MarketId marketId)
    {
        processor->createFullOrderDepthBook(marketId, 32, 1, false);
        complete();
    }

    // Gives the info for one message. The whole struct is reset first, so a flag a test set for
    // the previous message does not carry over. The first message gets number 1. The result refers
    // to the member `info` and is overwritten by the next call.
    MessageInfo& next()
    {
        info = MessageInfo();
        info.sequenceNumber = ++sequenceNumber;
        return info;
    }

    // Shared by the add, change and snapshot messages, which have the same level fields. The
    // position is narrowed to eight bits, so it must stay within -128 to 127 to arrive unchanged.
    template <typename Message> static Message level(MarketId marketId, Side::Enum side, int position, std::int64_t price,
                                                     std::int32_t qty = 10, std::int16_t count = 1)
    {
        Message m;
        m.marketId = marketId;
        m.side = side;
        m.priceLevelPosition = static_cast<std::int8_t>(position);
        m.price = price;
        m.quantity = qty;
        m.orderCount = count;
        return m;
    }

    void add(MarketId marketId, Side::Enum side, int position, std::int64_t price, std::int32_t qty = 10,
             std::int16_t count = 1)
    {
        processor->onAddPriceLevel(level<AddPriceLevel>(marketId, side, position, price, qty, count), next());
    }
    void change(MarketId marketId, Side::Enum side, int position, std::int64_t price, std::int32_t qty = 10,
                std::int16_t count = 1)
    {
        processor->onChangePriceLevel(level<ChangePriceLevel>(marketId, side, position, price, qty, count), next());
    }
    // A delete names the level by its position alone, without price or quantity.
    void remove(MarketId marketId, Side::Enum side, int position)
    {
        DeletePriceLevel m;
        m.marketId = marketId;
        m.side = side;
        m.priceLevelPosition = static_cast<std::int8_t>(position);
        processor->onDeletePriceLevel(m, next());
    }

    struct OrderSpec
    {
        std::int64_t orderId;
        Side::Enum side;
        std::int64_t price;
        std::int32_t qty;
        bool isImplied;
        bool isRFQ;
    };

    // Time and sequence fields are derived from the order id, so tests get distinct, predictable
    // values without spelling them out: order 1234 gets the entry time 12340, the sequence within
    // the millisecond 234 and the sequence id 34. Ids 100 apart share the sequence id, and ids
    // 1000 apart share both sequences but not the time.
    template <typename Message> static Message order(MarketId marketId, const OrderSpec& spec)
    {
        Message m;
        m.marketId = marketId;
        m.orderId = spec.orderId;
        m.side = spec.side;
        m.price = spec.price;
        m.quantity = spec.qty;
        m.isImplied = spec.isImplied;
        m.isRFQ = spec.isRFQ;
        m.orderEntryDateTime = spec.orderId * 10;
        m.sequenceWithinMillis = static_cast<std::int32_t>(spec.orderId % 1000);
        m.orderSequenceId = static_cast<std::int16_t>(spec.orderId % 100);
        return m;
    }

    // Serves for a new order and for a changed one alike, since both travel as the same message; a
    // change repeats the order id with new values.
    void put(MarketId marketId, const OrderSpec& spec)
    {
        processor->onAddModifyOrder(order<AddModifyOrder>(marketId, spec), next());
    }
    void erase(MarketId marketId, std::int64_t orderId)
    {
        DeleteOrder m;
        m.marketId = marketId;
        m.orderId = orderId;
        processor->onDeleteOrder(m, next());
    }
    void trade(MarketId marketId, std::int64_t tradeId)
    {
        Trade m;
        m.marketId = marketId;
        m.tradeId = tradeId;
        processor->onTrade(m, next());
    }
    // Markers use up a sequence number like any other message. Sending one does not set isBundled
    // on the messages that follow, because next() starts each from a fresh MessageInfo.
    void bundle(StartOrEnd::Enum startOrEnd)
    {
        BundleMarker m;
        m.startOrEnd = startOrEnd;
        processor->onBundleMarker(m, next());
    }
    // lastMessageSequenceId goes into the message as the caller gives it and is independent of the
    // harness's own numbering, which next() puts into the info. The announced entries have to be
    // sent separately with snapshotLevel or snapshotOrder.
    void snapshot(MarketId marketId, std::int32_t entries, std::int32_t lastMessageSequenceId)
    {
        MarketSnapshot m;
        m.marketId = marketId;
        m.numOfBookEntries = entries;
        m.lastMessageSequenceId = lastMessageSequenceId;
        processor->onMarketSnapshot(m, next());
    }
    void snapshotLevel(MarketId marketId, Side::Enum side, int position, std::int64_t price, std::int32_t qty = 10,
                       std::int16_t count = 1)
    {
        processor->onMarketSnapshotPriceLevel(
            level<MarketSnapshotPriceLevel>(marketId, side, position, price, qty, count), next());
    }
    void snapshotOrder(MarketId marketId, const OrderSpec& spec)
    {
        processor->onMarketSnapshotOrder(order<MarketSnapshotOrder>(marketId, spec), next());
    }
    // Passes the info of the last message sent and does not advance the numbering, since the end
    // of a block is no message of its own.
    void blockEnd(FeedId feedId = 3) { processor->onMulticastMessageBlockEnd(feedId, info); }

    // The view of a market's book, of either kind.
    const OrderBook& view(MarketId marketId) const
    {
        // Price-level books are searched first. The second lookup is dereferenced without a check,
        // so the market must have a book of one of the two kinds.
        if (const auto& book = processor->priceLevelBooks().find(marketId))
            return book->book();
        return processor->fullOrderDepthBooks().find(marketId)->book();
    }

    // The order of these members matters: the processor is declared after the holder and the
    // recorder it is built on, so it is destroyed while both still exist.
    ListenerHolder holder;
    BookRecorder recorder;
    std::unique_ptr<OrderBookProcessor> processor;
    MessageInfo info;
    // Number of the last message sent. It is public, so a test can change it to make the next
    // message jump.
    std::int32_t sequenceNumber = 0;

private:
    // Books are declared complete so that live messages apply at once.
    void complete()
    {
        // This completes all books of the processor, not just the one created last. The take()
        // that follows throws away the lines written so far, so that a test begins with an empty
        // recorder; lines still wanted must be taken before another book is created.
        processor->markAllBooksAsComplete();
        recorder.take();
    }
};

// While it lives, the processor's log lines (facility "Books") go into the
// recorder as lines of their own, without the source and the line end.
class LineLogger : private Logging::LogOutput
{
public:
    // The logger writes to this object, so it enters the holder only in the constructor body, once
    // all members are built.
    LineLogger(ListenerHolder& holder, BookRecorder& recorder)
        : holder_(holder)
        , recorder_(recorder)
        , logger_(0, Logging::LogLevels::Debug, Logging::DefaultLogFormatter(), this)
    {
        holder_.set(&logger_);
    }

    // Takes the logger out of the holder before the member is destroyed, so that the holder keeps
    // no dangling pointer. This needs the holder to outlive the LineLogger. The cast selects the
    // overload, which a bare nullptr could not.
    ~LineLogger() override { holder_.set(static_cast<Logging::Logger*>(nullptr)); }

private:
    const char* id() const override { return "LineLogger"; }

    void write(const LogEntry& entry) override
    {
        static const std::string source = "[Books] ";
        // Compares at the start of the message, after whatever the formatter put before it.
        // Entries from other sources, and texts shorter than the prefix, do not match and are
        // skipped.
        if (entry.text.compare(entry.messageStart, source.size(), source) != 0)
            return;
        // "[Books] some text" with a line end is recorded as "some text", so it can be compared
        // directly beside the lines of the callbacks.
        std::string text = entry.text.substr(entry.messageStart + source.size());
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        recorder_.line(std::move(text));
    }

    ListenerHolder& holder_;
    BookRecorder& recorder_;
    Logging::GenericLogger<Logging::DefaultLoggerTraits> logger_;
};

// Turns one side of a book into a single string, so that a test compares all its levels and their
// order at once. A side without levels gives an empty string, which differs from one that holds an
// empty level and gives "-".
inline std::string levelsText(const OrderBook::PriceLevels& levels)
{
    std::ostringstream text;
    for (std::size_t i = 0; i < levels.size(); ++i)
    {
        const PriceLevel& level = levels[i];
        if (i != 0)
            text << ' ';
        // An empty level is recognised by its price alone; its quantity and count are not looked
        // at. Showing it as "-" keeps the positions of the levels behind it visible.
        if (level.price.mantissa == Rational::NO_VALUE)
        {
            text << '-';
            continue;
        }
        text << level.price.mantissa << ':' << level.qty << '/' << level.orderCount;
        // Either value is enough to show the implied part, so a quantity left behind without its
        // count, or the reverse, appears in the text and is not hidden.
        if (level.impliedOrderCount != 0 || level.impliedQty != 0)
            text << '+' << level.impliedQty << '/' << level.impliedOrderCount;
    }
    return text.str();
}

}
}
}
}
}
