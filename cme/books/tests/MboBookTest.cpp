// Market-by-order books: placement, the two builders against a naive model,
// order book refreshes (templates 47 and 43) and the combined walk of book
// refreshes (templates 46 and 32).
#include "cme/books/MboBookBuilder.h"
#include "cme/books/SecurityManager.h"
#include "cme/books/tests/support/HeapCounter.h"
#include "cme/books/tests/support/RecordingHost.h"
#include "cme/books/tests/support/TestMessages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quarn::CME::Telq::Testing
{
// This file's own namespace: its helpers may share names with another test's
// in the same unity batch.
namespace MboBookTestLocal
{
namespace
{

using Lines = std::vector<std::string>;
// Stands for an absent priority in the signed test values; makeOrder turns any negative value into
// Order::noPriority_.
constexpr std::int64_t noPriority = -1;

Order makeOrder(std::uint64_t id, std::int64_t price, std::int64_t priority, std::int32_t quantity = 1)
{
    Order order;
    order.orderId = id;
    // The mantissa counts units of 10^-9, so a price of 100 is 0.0000001, as the expected error
    // texts show it.
    order.price = Decimal(price, -9);
    order.orderPriority = priority < 0 ? Order::noPriority_ : static_cast<std::uint64_t>(priority);
    order.quantity = quantity;
    return order;
}

// "id:price/priority×quantity" per order, "-" for no priority.
template <typename Orders>
std::string sideText(const Orders& orders)
{
    // Works on the book's own container and on the model's vector alike, so the two can be
    // compared as strings with a readable difference on failure.
    std::string text;
    for (const Order& order : orders)
    {
        if (!text.empty())
            text += ' ';
        text += std::to_string(order.orderId) + ":" + std::to_string(order.price.mantissa) + "/"
            + (order.orderPriority == Order::noPriority_ ? std::string("-") : std::to_string(order.orderPriority))
            + "x" + std::to_string(order.quantity);
    }
    return text;
}

// Ends the pool through release(). Declare it before the books built on its pool, so that they are
// destroyed first.
struct PoolOwner
{
    PoolOwner()
        : pool(makeMemoryPool(16, 16, 256, 2))
    {
    }
    ~PoolOwner() { pool->release(); }
    MemoryPool* pool;
};

enum class Op
{
    Add,
    Change,
    Erase
};

// Side is a tag type, Bids or Offers, that picks the price order. Placing a new order is a static
// call shared by both builders, while change and erase go through the given builder, since the two
// treat unknown orders differently. Erase uses only the id of the order.
template <typename Side>
bool applyOp(const MboBookBuilder& builder, MboBook::Orders& orders, Op op, const Order& order)
{
    switch (op)
    {
    case Op::Add: return MboBookBuilder::add(orders, order, Side());
    case Op::Change: return builder.change(orders, order, Side());
    default: return builder.erase(orders, order.orderId);
    }
}

TEST(MboBookTest, placementChangeAndErase)
{
    struct Case
    {
        const char* name;
        bool offers;
        std::vector<Order> initial;
        Op op;
        Order order;
        // The strict builder answers false to a change or erase of an unknown order; the natural
        // one adds it or accepts the erase.
        bool strictResult;
        const char* strictSide;
        bool naturalResult;
        const char* naturalSide;
    };
    const auto o = [](std::uint64_t id, std::int64_t price, std::int64_t priority, std::int32_t quantity = 1) {
        return makeOrder(id, price, priority, quantity);
    };
    // A false result does not mean an untouched side. In the change into a collision, order 2
    // leaves 101 before its new place at 100/5 is found taken by order 1, so only order 1 remains.
    const Case cases[] = {
        {"between two priorities", false, {o(1, 100, 5), o(2, 100, 9)}, Op::Add, o(3, 100, 7),
         true, "1:100/5x1 3:100/7x1 2:100/9x1", true, "1:100/5x1 3:100/7x1 2:100/9x1"},
        {"better bid goes first", false, {o(1, 100, 5), o(2, 100, 9)}, Op::Add, o(4, 101, 1),
         true, "4:101/1x1 1:100/5x1 2:100/9x1", true, "4:101/1x1 1:100/5x1 2:100/9x1"},
        {"same price and priority refused", false, {o(1, 100, 5), o(2, 100, 9)}, Op::Add, o(5, 100, 5),
         false, "1:100/5x1 2:100/9x1", false, "1:100/5x1 2:100/9x1"},
        {"no priority goes last at its price", false, {o(2, 100, 5), o(1, 100, noPriority), o(3, 99, 1)}, Op::Add,
         o(4, 100, noPriority), true, "2:100/5x1 1:100/-x1 4:100/-x1 3:99/1x1", true,
         "2:100/5x1 1:100/-x1 4:100/-x1 3:99/1x1"},
        {"offers ascend", true, {o(1, 100, 5), o(2, 101, 1)}, Op::Add, o(3, 100, 9),
         true, "1:100/5x1 3:100/9x1 2:101/1x1", true, "1:100/5x1 3:100/9x1 2:101/1x1"},
        {"better offer goes first", true, {o(1, 100, 5)}, Op::Add, o(4, 99, noPriority),
         true, "4:99/-x1 1:100/5x1", true, "4:99/-x1 1:100/5x1"},
        {"append to an empty side", true, {}, Op::Add, o(1, 100, 5), true, "1:100/5x1", true, "1:100/5x1"},
        {"change to a new price moves", false, {o(1, 101, 1), o(2, 100, 5), o(3, 99, 1)}, Op::Change, o(1, 98, 1),
         true, "2:100/5x1 3:99/1x1 1:98/1x1", true, "2:100/5x1 3:99/1x1 1:98/1x1"},
        {"change of quantity keeps the place", false, {o(1, 100, 1), o(2, 100, 5)}, Op::Change, o(1, 100, 1, 7),
         true, "1:100/1x7 2:100/5x1", true, "1:100/1x7 2:100/5x1"},
        {"change of priority requeues", false, {o(1, 100, 1), o(2, 100, 5)}, Op::Change, o(1, 100, 9),
         true, "2:100/5x1 1:100/9x1", true, "2:100/5x1 1:100/9x1"},
        {"change of a priority-less order in place", false, {o(1, 100, noPriority), o(2, 100, noPriority)}, Op::Change,
         o(1, 100, noPriority, 4), true, "1:100/-x4 2:100/-x1", true, "1:100/-x4 2:100/-x1"},
        {"change of an unknown order", false, {o(1, 100, 1)}, Op::Change, o(9, 101, 1),
         false, "1:100/1x1", true, "9:101/1x1 1:100/1x1"},
        {"change into a collision drops the order", false, {o(1, 100, 5), o(2, 101, 3)}, Op::Change, o(2, 100, 5),
         false, "1:100/5x1", false, "1:100/5x1"},
        {"erase the first of an id", false, {o(1, 101, 1), o(2, 100, 1), o(1, 99, 1)}, Op::Erase, o(1, 0, 0),
         true, "2:100/1x1 1:99/1x1", true, "2:100/1x1 1:99/1x1"},
        {"erase of an unknown order", true, {o(1, 100, 1)}, Op::Erase, o(9, 0, 0),
         false, "1:100/1x1", true, "1:100/1x1"},
    };
    PoolOwner owner;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const bool strict : {true, false})
        {
            SCOPED_TRACE(strict ? "strict" : "natural");
            // The cast gives both arms of the conditional the common base type.
            const MboBookBuilder& builder = strict ? static_cast<const MboBookBuilder&>(StrictMboBookBuilder::instance())
                                                   : MboBookNaturalRefresher::instance();
            MboBook book(*owner.pool);
            MboBook::Orders& side = c.offers ? book.offers : book.bids;
            // The orders are copied in as listed, without placement, so each case must list them
            // in book order. The book is new for each builder, so one result cannot reach the
            // other.
            side.assign(c.initial.begin(), c.initial.end());
            const bool result = c.offers ? applyOp<Offers>(builder, side, c.op, c.order)
                                         : applyOp<Bids>(builder, side, c.op, c.order);
            EXPECT_EQ(result, strict ? c.strictResult : c.naturalResult);
            EXPECT_EQ(sideText(side), strict ? c.strictSide : c.naturalSide);
        }
    }
}

// The naive model: a vector kept in book order by a stable sort, so orders
// of one price and no priority keep their arrival order.
class NaiveSide
{
public:
    explicit NaiveSide(bool offers)
        : offers_(offers)
    {
    }

    bool add(const Order& order)
    {
        // Two orders collide when price and priority both match; orders without a priority share a
        // price freely.
        for (const Order& existing : orders_)
        {
            if (existing.price == order.price && existing.orderPriority == order.orderPriority
                && order.orderPriority != Order::noPriority_)
                return false;
        }
        orders_.push_back(order);
        std::stable_sort(orders_.begin(), orders_.end(), [this](const Order& a, const Order& b) {
            if (a.price != b.price)
                return offers_ ? a.price < b.price : b.price < a.price;
            // Puts orders without a priority last at their price, which relies on noPriority_
            // being greater than the real priorities, 0 to 6 in the random test.
            return a.orderPriority < b.orderPriority;
        });
        return true;
    }

    bool change(const Order& order, bool strict)
    {
        const auto found = find(order.orderId);
        // The natural path can still return false, as the add it turns into may collide.
        if (found == orders_.end())
            return strict ? false : add(order);
        // Only the quantity changes here, so the order keeps its place. Erasing and adding instead
        // would send an order without a priority behind its equals: of 1 and 2, both without one
        // at 100, a change to 1 would give 2, 1.
        if (found->price == order.price && found->orderPriority == order.orderPriority)
        {
            found->quantity = order.quantity;
            return true;
        }
        // Erased before the add, so a refused add leaves the order out of the side altogether.
        orders_.erase(found);
        return add(order);
    }

    bool erase(std::uint64_t id, bool strict)
    {
        const auto found = find(id);
        if (found == orders_.end())
            return !strict;
        orders_.erase(found);
        return true;
    }

    const std::vector<Order>& orders() const noexcept { return orders_; }

private:
    std::vector<Order>::iterator find(std::uint64_t id)
    {
        // Ids are not unique, as add does not look at them; change and erase act on the first
        // match in book order.
        return std::find_if(orders_.begin(), orders_.end(), [id](const Order& o) { return o.orderId == id; });
    }

    bool offers_;
    std::vector<Order> orders_;
};

TEST(MboBookTest, buildersAgreeWithANaiveModel)
{
    PoolOwner owner;
    std::mt19937 random(20261214);
    for (int round = 0; round < 40; ++round)
    {
        // Four rounds in a row cover each pairing: 0 strict bids, 1 natural bids, 2 strict offers,
        // 3 natural offers.
        const bool strict = round % 2 == 0;
        const bool offers = round % 4 >= 2;
        SCOPED_TRACE("round " + std::to_string(round));
        const MboBookBuilder& builder = strict ? static_cast<const MboBookBuilder&>(StrictMboBookBuilder::instance())
                                               : MboBookNaturalRefresher::instance();
        MboBook book(*owner.pool);
        MboBook::Orders& side = offers ? book.offers : book.bids;
        NaiveSide model(offers);
        for (int step = 0; step < 400; ++step)
        {
            // Picks 0 to 4 add, 5 to 7 change and 8 to 9 erase. How a distribution maps the
            // generator's numbers is left to the standard library, so the same seed can give other
            // sequences with another one.
            const int pick = std::uniform_int_distribution<int>(0, 9)(random);
            const Op op = pick < 5 ? Op::Add : pick < 8 ? Op::Change : Op::Erase;
            const int priority = std::uniform_int_distribution<int>(-1, 6)(random);
            // Thirty ids over eleven prices and seven priorities make repeated ids and collisions
            // common within 400 steps.
            const Order order = makeOrder(std::uniform_int_distribution<std::uint64_t>(1, 30)(random),
                                          std::uniform_int_distribution<std::int64_t>(95, 105)(random), priority,
                                          std::uniform_int_distribution<std::int32_t>(1, 50)(random));
            const bool expected = op == Op::Add ? model.add(order)
                : op == Op::Change              ? model.change(order, strict)
                                                : model.erase(order.orderId, strict);
            const bool result = offers ? applyOp<Offers>(builder, side, op, order)
                                       : applyOp<Bids>(builder, side, op, order);
            ASSERT_EQ(result, expected) << "step " << step;
            // Compared after each step, so a failure names the step that broke the side and not a
            // later one.
            ASSERT_EQ(sideText(side), sideText(model.orders())) << "step " << step;
        }
    }
}

// Book refreshes through the manager.

constexpr std::uint64_t baseTime = 1700000000000000000ull;

// One price entry. Types '0' and '1' are bids and offers, and actions 0, 1 and 2 are new, change
// and delete, as in FIX.
struct MdEntry
{
    char type;
    std::uint8_t action;
    std::uint8_t level;
    std::int64_t price;
    std::int32_t securityId = 7;
    std::uint32_t rptSeq = 0;
};

struct OrderEntry
{
    std::uint64_t orderId;
    std::int64_t priority; // noPriority: absent
    // Position of the price entry that gives this order its price and side, counted from 1:
    // reference 2 is the second entry.
    std::uint8_t reference;
    std::uint8_t action = 0;
    std::int32_t quantity = 5;
};

// Builds a packet with one message of two groups, price entries first and order entries second,
// keyed by FIX tag. Order entries carry no price or type of their own. The tests that expect
// closing onBookUpdate lines use the indicator 0x84; those that pass 0 expect none.
template <typename Message = IncrementalRefreshBook46>
std::unique_ptr<TestPacket> bookPacket(const std::vector<MdEntry>& entries, const std::vector<OrderEntry>& orders,
                                       std::uint32_t seqNumber = 1, std::uint64_t transactTime = baseTime,
                                       std::uint8_t indicator = 0x84)
{
    GroupSpec md;
    for (const MdEntry& e : entries)
        md.entries.push_back({{270, e.price}, {271, 10}, {48, e.securityId}, {83, e.rptSeq}, {346, 1},
                              {1023, e.level}, {279, e.action}, {269, e.type}});
    GroupSpec ids;
    for (const OrderEntry& o : orders)
    {
        FieldValues entry {{37, static_cast<std::int64_t>(o.orderId)}, {37706, o.quantity}, {9633, o.reference},
                           {37708, o.action}};
        // The field is left out of the entry and not sent as -1.
        if (o.priority != noPriority)
            entry.push_back({37707, o.priority});
        ids.entries.push_back(entry);
    }
    return std::make_unique<TestPacket>(messagePacket<Message>(
        {{60, static_cast<std::int64_t>(transactTime)}, {5799, indicator}}, {md, ids}, seqNumber));
}

HandlerSettings mboSettings()
{
    HandlerSettings settings;
    settings.bookManagement.mboBooks.maintain = true;
    return settings;
}

std::unique_ptr<RecordingHost> mboHost(const SessionSettings& session = SessionSettings(),
                                       const HandlerSettings& settings = mboSettings())
{
    auto host = std::make_unique<RecordingHost>(settings, session);
    // Both securities are looked up before the test starts, and the lines this leaves behind are
    // dropped, so a test sees only what its own packets cause.
    host->findSelected(7);
    host->findSelected(8);
    host->takeLines();
    return host;
}

std::string apply(RecordingHost& host, TestPacket& packet, IncrementalRefreshBookProcessingSettings settings = {})
{
    return applyText(host, packet, settings);
}

std::string md(char type, int action, int level)
{
    return "onBookAtomicUpdate $7 type=" + std::string(1, type) + " action=" + std::to_string(action)
        + " level=" + std::to_string(level);
}

std::string order(std::uint64_t id, char type, int action, int level)
{
    return "onBookAtomicUpdate $7 order=" + std::to_string(id) + " type=" + std::string(1, type)
        + " action=" + std::to_string(action) + " level=" + std::to_string(level);
}

TEST(MboBookTest, combinedWalkAppliesEachPriceEntryOnceAndOrdersAtTheirEntry)
{
    // References 2, 2, 2 in a message of two price entries.
    auto host = mboHost();
    auto packet = bookPacket({{'0', 0, 1, 100}, {'1', 0, 1, 101}}, {{1, 5, 2}, {2, 6, 2}, {3, 7, 2}});
    EXPECT_EQ(apply(*host, *packet), "");
    // The walk applies the price entries before the referenced one, then the orders, then the
    // referenced entry. Entry 1 therefore comes first, the three orders for entry 2 follow, and
    // entry 2 is applied once after them.
    EXPECT_EQ(host->takeLines(), (Lines {md('0', 0, 1), order(1, '1', 0, 1), order(2, '1', 0, 1), order(3, '1', 0, 1),
                                         md('1', 0, 1), "onBookUpdate $7 Mbo", "onBookUpdate $7 Direct"}));
    SecurityController* security = host->findSelected(7);
    EXPECT_EQ(sideText(security->mboBook->offers), "1:101/5x5 2:101/6x5 3:101/7x5");
    EXPECT_TRUE(security->mboBook->bids.empty());
    EXPECT_EQ(security->directBook->bids.size(), 1);
    EXPECT_EQ(security->directBook->offers.size(), 1);
}

TEST(MboBookTest, backwardReferencesTakeTheirOwnEntry)
{
    auto host = mboHost();
    // Order 1 refers to entry 2, so entry 1 is applied first. Order 2 then points back to entry 1
    // and takes its price 100 and type without applying it again. Order 3 moves on to entry 3,
    // which brings entry 2 ahead of it.
    auto packet = bookPacket({{'0', 0, 1, 100}, {'1', 0, 1, 101}, {'0', 0, 2, 99}}, {{1, 5, 2}, {2, 6, 1}, {3, 7, 3}});
    EXPECT_EQ(apply(*host, *packet), "");
    EXPECT_EQ(host->takeLines(),
              (Lines {md('0', 0, 1), order(1, '1', 0, 1), order(2, '0', 0, 1), md('1', 0, 1), order(3, '0', 0, 2),
                      md('0', 0, 2), "onBookUpdate $7 Mbo", "onBookUpdate $7 Direct"}));
    SecurityController* security = host->findSelected(7);
    EXPECT_EQ(sideText(security->mboBook->bids), "2:100/6x5 3:99/7x5");
    EXPECT_EQ(sideText(security->mboBook->offers), "1:101/5x5");
    EXPECT_EQ(security->directBook->bids.size(), 2);
}

TEST(MboBookTest, badReferences)
{
    struct Case
    {
        const char* name;
        std::uint8_t reference;
        const char* error;
    };
    // The index in the error is the reference less one in eight bits: 3 gives 2, one past the last
    // of two entries, and 0 wraps round to 255. The reference 255 stands for an absent value and
    // gets its own error.
    const Case cases[] = {
        {"null", 255,
         "Order entry doesn't contain a valid reference to market data entry which is needed to extract price and "
         "other data for successful MBO book update. "},
        {"past the entries", 3,
         "Index of market data entry referenced by order exceeds total number of entries [entryIndex=2,entryCount=2]. "},
        {"zero", 0,
         "Index of market data entry referenced by order exceeds total number of entries [entryIndex=255,entryCount=2]. "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The error must come out the same with ContinueProcessing, which does not step over a bad
        // reference.
        for (const bool continuing : {false, true})
        {
            SessionSettings session;
            if (continuing)
                session.gapAndErrorHandling = GapAndErrorHandlingOptions::ContinueProcessing;
            auto host = mboHost(session);
            // Order 1 is applied before the bad reference is met. Its price entry would follow the
            // orders that refer to it, so the walk stops before any price line.
            auto packet = bookPacket({{'0', 0, 1, 100}, {'1', 0, 1, 101}}, {{1, 5, 1}, {2, 5, c.reference}});
            EXPECT_EQ(apply(*host, *packet), c.error);
            // What came before stays applied.
            EXPECT_EQ(host->takeLines(), (Lines {order(1, '0', 0, 1)}));
            EXPECT_EQ(host->findSelected(7)->mboBook->bids.size(), 1u);
        }
    }
}

TEST(MboBookTest, processingSettingsChooseTheGroups)
{
    struct Case
    {
        const char* name;
        bool orders;
        bool levels;
        Lines lines;
        std::size_t mboOrders;
        int directLevels;
    };
    const Case cases[] = {
        {"orders and levels", true, true, {md('0', 0, 1), order(1, '1', 0, 1), md('1', 0, 1)}, 1, 2},
        {"orders only", true, false, {order(1, '1', 0, 1)}, 1, 0},
        {"levels only", false, true, {md('0', 0, 1), md('1', 0, 1)}, 0, 2},
        {"neither: levels", false, false, {md('0', 0, 1), md('1', 0, 1)}, 0, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto host = mboHost();
        // The indicator 0 keeps closing onBookUpdate lines out of the log, which leaves just the
        // entries that each setting lets through.
        auto packet = bookPacket({{'0', 0, 1, 100}, {'1', 0, 1, 101}}, {{1, 5, 2}}, 1, baseTime, 0);
        EXPECT_EQ(apply(*host, *packet, {c.orders, c.levels}), "");
        EXPECT_EQ(host->takeLines(), c.lines);
        SecurityController* security = host->findSelected(7);
        EXPECT_EQ(security->mboBook->offers.size(), c.mboOrders);
        EXPECT_EQ(security->directBook->bids.size() + security->directBook->offers.size(), c.directLevels);
    }
}

TEST(MboBookTest, marksKeepOlderOrdersOut)
{
    struct Case
    {
        const char* name;
        std::uint32_t seqNumber;
        std::uint64_t transactTime;
        bool applied;
        std::uint32_t markAfter;
    };
    // The marks stand at packet 10 and baseTime. An order is applied when its packet number is at
    // least 10 and its TransactTime is later than baseTime: 12 with baseTime - 1 fails on the
    // time, 9 with baseTime + 5 on the number.
    const Case cases[] = {
        {"older packet", 9, baseTime + 5, false, 10},
        {"same packet, same TransactTime", 10, baseTime, false, 10},
        {"same packet, later TransactTime", 10, baseTime + 1, true, 10},
        {"newer packet", 12, baseTime + 1, true, 12},
        {"newer packet, older TransactTime", 12, baseTime - 1, false, 10},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const bool orderBook : {false, true})
        {
            SCOPED_TRACE(orderBook ? "template 47" : "template 46");
            auto host = mboHost();
            SecurityController* security = host->findSelected(7);
            security->lastSeqNumber = 10;
            security->lastTransactTime = Timestamp(baseTime);
            std::unique_ptr<TestPacket> packet;
            if (orderBook)
            {
                // Template 47 has one group, whose entries carry price and type themselves, so no
                // price line comes with it.
                packet = std::make_unique<TestPacket>(messagePacket<IncrementalRefreshOrderBook47>(
                    {{60, static_cast<std::int64_t>(c.transactTime)}, {5799, 0}},
                    {GroupSpec {{{{37, 1}, {37707, 1}, {270, 100}, {37706, 5}, {48, 7}, {279, 0}, {269, '0'}}}}},
                    c.seqNumber));
            }
            else
            {
                packet = bookPacket({{'0', 0, 1, 100}}, {{1, 1, 1}}, c.seqNumber, c.transactTime, 0);
            }
            EXPECT_EQ(apply(*host, *packet), "");
            // For an applied order this gives 2 lines with template 46, the order's and the price
            // entry's, and 1 with template 47; for a refused one 1 and 0.
            const Lines lines = host->takeLines();
            // The price entry is never held back by the marks.
            EXPECT_EQ(lines.size(), (c.applied ? 1u : 0u) + (orderBook ? 0u : 1u));
            EXPECT_EQ(security->mboBook->bids.size(), c.applied ? 1u : 0u);
            EXPECT_EQ(security->lastSeqNumber, c.markAfter);
            // Applying an order moves the sequence mark alone; the time mark stays where it was
            // even for a later TransactTime.
            EXPECT_EQ(security->lastTransactTime, Timestamp(baseTime));
        }
    }
}

std::unique_ptr<TestPacket> orderBookPacket(const std::vector<FieldValues>& entries, std::uint8_t indicator = 0x84)
{
    return std::make_unique<TestPacket>(messagePacket<IncrementalRefreshOrderBook47>(
        {{60, static_cast<std::int64_t>(baseTime)}, {5799, indicator}}, {GroupSpec {entries}}));
}

FieldValues obEntry(std::uint64_t id, std::int64_t priority, std::int64_t price, int action, char type,
                    std::int32_t securityId = 7)
{
    // The priority has to stay the second field: orderBookEntries removes entry[1] when it is
    // negative, to send an order without one.
    return {{37, static_cast<std::int64_t>(id)}, {37707, priority}, {270, price}, {37706, 5},
            {48, securityId}, {279, action}, {269, type}};
}

TEST(MboBookTest, orderBookEntries)
{
    // bidQty counts orders and not their quantities: one order of quantity 5 shows as 1.
    const std::string collision = "Atomic update can't be properly applied to the book. Book details "
                                  "[type=MBO,bidQty=1,offerQty=0]. Book update details [action=0,orderId=2,"
                                  "orderPriority=5,orderPrice=0.0000001]. ";
    struct Case
    {
        const char* name;
        bool continuing;
        std::vector<FieldValues> entries;
        Lines lines;
        std::string error;
        const char* bids;
        BookState::Enum state;
    };
    // After an entry 'J' the side is empty again, so order 4 can take the price 100 and priority 5
    // that order 1 held, with no collision. In the continuing case order 2 collides with order 1
    // and the book is emptied; order 2 is still reported but not kept, so order 3 alone remains
    // and the state becomes NaturallyRefreshed.
    const Case cases[] = {
        {"new, change, delete",
         false,
         {obEntry(1, 5, 100, 0, '0'), obEntry(2, 6, 101, 0, '0'), obEntry(1, 5, 100, 1, '0'), obEntry(2, 6, 0, 2, '0')},
         {"onBookAtomicUpdate $7 order=1 type=0 action=0", "onBookAtomicUpdate $7 order=2 type=0 action=0",
          "onBookAtomicUpdate $7 order=1 type=0 action=1", "onBookAtomicUpdate $7 order=2 type=0 action=2",
          "onBookUpdate $7 Mbo"},
         "",
         "1:100/5x5",
         BookState::Latest},
        {"book reset and an unknown type",
         false,
         {obEntry(1, 5, 100, 0, '0'), obEntry(0, 0, 0, 0, 'J'), obEntry(3, 5, 100, 0, '2'), obEntry(4, 5, 100, 0, '0')},
         {"onBookAtomicUpdate $7 order=1 type=0 action=0", "onUnknownEntry type=2",
          "onBookAtomicUpdate $7 order=4 type=0 action=0", "onBookUpdate $7 Mbo", "onBookUpdate $7 Direct",
          "onBookUpdate $7 Implied"},
         "",
         "4:100/5x5",
         BookState::Latest},
        {"implied types are unknown here",
         false,
         {obEntry(1, 5, 100, 0, 'E')},
         {"onUnknownEntry type=E"},
         "",
         "",
         BookState::Latest},
        {"an unknown action fails",
         false,
         {obEntry(1, 5, 1, 4, '0')},
         {"onBookUpdateError $7 Atomic update can't be properly applied to the book. Book details "
          "[type=MBO,bidQty=0,offerQty=0]. Book update details [action=4,orderId=1,orderPriority=5,"
          "orderPrice=0.000000001]. "},
         "Atomic update can't be properly applied to the book. Book details [type=MBO,bidQty=0,offerQty=0]. Book "
         "update details [action=4,orderId=1,orderPriority=5,orderPrice=0.000000001]. ",
         "",
         BookState::Latest},
        {"collision, strict",
         false,
         {obEntry(1, 5, 100, 0, '0'), obEntry(2, 5, 100, 0, '0'), obEntry(3, 6, 100, 0, '0')},
         {"onBookAtomicUpdate $7 order=1 type=0 action=0", "onBookUpdateError $7 " + collision},
         collision,
         "1:100/5x5",
         BookState::Latest},
        {"collision, continuing: the book is emptied and reported",
         true,
         {obEntry(1, 5, 100, 0, '0'), obEntry(2, 5, 100, 0, '0'), obEntry(3, 6, 100, 0, '0')},
         {"onBookAtomicUpdate $7 order=1 type=0 action=0", "onBookUpdateError $7 " + collision,
          "onBookAtomicUpdate $7 order=2 type=0 action=0", "onBookAtomicUpdate $7 order=3 type=0 action=0",
          "onBookUpdate $7 Mbo"},
         "",
         "3:100/6x5",
         BookState::NaturallyRefreshed},
        {"priority-less orders never collide",
         false,
         {obEntry(1, -1, 100, 0, '0'), obEntry(2, -1, 100, 0, '0')},
         {"onBookAtomicUpdate $7 order=1 type=0 action=0", "onBookAtomicUpdate $7 order=2 type=0 action=0",
          "onBookUpdate $7 Mbo"},
         "",
         "1:100/-x5 2:100/-x5",
         BookState::Latest},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SessionSettings session;
        if (c.continuing)
            session.gapAndErrorHandling = GapAndErrorHandlingOptions::ContinueProcessing;
        auto host = mboHost(session);
        SecurityController* security = host->findSelected(7);
        // Set by hand, so that a different state at the end has to come from the packet.
        security->mboBook->state = BookState::Latest;
        std::vector<FieldValues> entries = c.entries;
        for (FieldValues& entry : entries)
        {
            if (entry[1].value < 0)
                entry.erase(entry.begin() + 1);
        }
        auto packet = orderBookPacket(entries);
        // Without ContinueProcessing the error ends the packet: after the collision order 3 is
        // neither applied nor reported, and no closing onBookUpdate line comes.
        EXPECT_EQ(apply(*host, *packet), c.error);
        EXPECT_EQ(host->takeLines(), c.lines);
        EXPECT_EQ(sideText(security->mboBook->bids), c.bids);
        EXPECT_EQ(security->mboBook->state, c.state);
    }
}

TEST(MboBookTest, securitiesWithoutAnOrderBookStillReport)
{
    auto host = mboHost(SessionSettings(), HandlerSettings());
    // Neither security maintains an order book under these settings, so the delete of an order
    // that was not added on 8 is reported without an error.
    auto packet = orderBookPacket({obEntry(1, 5, 100, 0, '0'), obEntry(1, 5, 100, 2, '0', 8)});
    EXPECT_EQ(apply(*host, *packet), "");
    EXPECT_EQ(host->takeLines(), (Lines {"onBookAtomicUpdate $7 order=1 type=0 action=0",
                                         "onBookAtomicUpdate $8 order=1 type=0 action=2"}));
}

TEST(MboBookTest, orderUpdatesTakeMemoryOnlyFromThePool)
{
    {
        // A counter that missed heap use would make the zero expected below worthless, so it is
        // tried on one known allocation first.
        const HeapCounter counter;
        const auto block = std::make_unique<int>(1);
        EXPECT_EQ(counter.count(), 1u); // the counter sees the heap
    }
    // Declared before the host, so that it outlives the books that draw on it.
    CountingPool pool;
    RecordingHost host(mboSettings(), SessionSettings(), &pool);
    host.findSelected(7);
    host.takeLines();
    // Built ahead of the counted stretch, as making a packet uses the heap itself.
    std::vector<std::unique_ptr<TestPacket>> packets;
    for (int i = 0; i < 50; ++i)
    {
        const std::int64_t id = 1 + i % 10;
        // Ids 1 to 10 are added, changed three times and deleted. The price steps by i % 3, so
        // order 1 goes 100, 101, 102, 100 and each change moves it; ids keep their side, as i and
        // i + 10 have the same parity.
        const int action = i < 10 ? 0 : i < 40 ? 1 : 2;
        packets.push_back(orderBookPacket({obEntry(id, id, 100 + i % 3, action, i % 2 == 0 ? '0' : '1')}, 0));
    }
    // The first ten orders warm the changed list up; the changes and
    // deletions after them are counted.
    host.silent = true;
    // Growth of this list would itself be counted as heap use, so its room is taken beforehand.
    pool.sizes.reserve(1000);
    const auto applyPacket = [&](TestPacket& packet) {
        ApplyVisitor visitor {host, packet.packet()};
        for (const BinaryMessage message : packet.packet())
            processTypified(message, visitor);
    };
    for (int i = 0; i < 10; ++i)
        applyPacket(*packets[i]);
    const std::size_t poolBlocksBefore = pool.sizes.size();
    const HeapCounter counter;
    for (std::size_t i = 10; i < packets.size(); ++i)
        applyPacket(*packets[i]);
    EXPECT_EQ(counter.count(), 0u);
    // Shows that memory was in fact taken, and from the pool; without this a zero heap count could
    // mean that nothing was allocated.
    EXPECT_GT(pool.sizes.size(), poolBlocksBefore);
    EXPECT_EQ(host.findSelected(7)->mboBook->bids.size() + host.findSelected(7)->mboBook->offers.size(), 0u);
}

}
}  // namespace MboBookTestLocal
}
