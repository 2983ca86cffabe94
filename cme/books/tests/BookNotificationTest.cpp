// When books are reported: per security change or at the exchange's event
// ends, only when their best bid or offer moved (best-bid-and-offer
// tracking), and the trace records of the reports.
#include "cme/books/SecurityManager.h"
#include "cme/books/tests/support/RecordingHost.h"
#include "cme/books/tests/support/TestBooks.h"
#include "cme/books/tests/support/TestMessages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace Quarn::CME::Telq::Testing
{
namespace
{

using Lines = std::vector<std::string>;

// Builds the line expected for one applied entry. Action 0 and level 1 are fixed, so it fits just
// entries that add the top level, as the entries in this test do.
std::string atomic(int id, char type)
{
    return "onBookAtomicUpdate $" + std::to_string(id) + " type=" + std::string(1, type) + " action=0 level=1";
}

// Builds the line expected for one reported book. The trailing book name tells the Direct,
// Implied, Consolidated and Mbo reports of a security apart.
std::string update(int id, const char* book)
{
    return "onBookUpdate $" + std::to_string(id) + " " + book;
}

// Feeds one event to a fresh host per case, as one or more messages, and compares the complete
// list of recorded lines after each message. This pins the order of entry lines and book reports
// as well as their presence.
TEST(BookNotificationTest, sequencesByNotificationSetting)
{
    struct Case
    {
        const char* name;
        BookUpdateNotification::Enum notification;
        std::vector<std::uint8_t> indicators; // one message each; the first carries the entries
        std::vector<Lines> raised;           // per message, after its entries' own lines
    };
    const auto onChange = BookUpdateNotification::OnSecurityChange;
    const auto onEnd = BookUpdateNotification::OnEndOfEvent;
    // The order at the end of an event goes by kind of book first and by security second. Security
    // 2 has no Implied line because its only entry is a direct bid, but its consolidated book
    // still counts as changed through the direct one.
    const Lines all = {update(1, "Direct"), update(2, "Direct"), update(1, "Implied"), update(1, "Consolidated"),
                       update(2, "Consolidated")};
    // The indicator bits combine: 0x04 releases the direct books, 0x10 the implied ones and 0x80
    // whatever is still waiting, so 0x94 is all three. A book released by an earlier bit is not
    // reported again: after 0x04, the 0x80 message brings only Implied and Consolidated. With
    // OnSecurityChange the bits make no difference.
    const Case cases[] = {
        {"per security change", onChange, {0x00}, {{}}},
        {"per security change, whatever the bits", onChange, {0x94}, {{}}},
        {"last quote", onEnd, {0x04}, {{update(1, "Direct"), update(2, "Direct")}}},
        {"last implied", onEnd, {0x10}, {{update(1, "Implied")}}},
        {"last quote and implied", onEnd, {0x14}, {{update(1, "Direct"), update(2, "Direct"), update(1, "Implied")}}},
        {"end of event only", onEnd, {0x80}, {all}},
        {"every end", onEnd, {0x94}, {all}},
        {"quote, then end of event",
         onEnd,
         {0x04, 0x80},
         {{update(1, "Direct"), update(2, "Direct")},
          {update(1, "Implied"), update(1, "Consolidated"), update(2, "Consolidated")}}},
        {"nothing, implied, end of event",
         onEnd,
         {0x00, 0x10, 0x80},
         {{}, {update(1, "Implied")},
          {update(1, "Direct"), update(2, "Direct"), update(1, "Consolidated"), update(2, "Consolidated")}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        HandlerSettings settings;
        settings.bookManagement.updateNotification = c.notification;
        settings.bookManagement.consolidatedBooks.maintain = true;
        RecordingHost host(settings);
        host.findSelected(1);
        host.findSelected(2);
        // Drops what was recorded while the securities were being found, so that the first
        // comparison sees the lines of the first message only.
        host.takeLines();
        for (std::size_t i = 0; i < c.indicators.size(); ++i)
        {
            SCOPED_TRACE("message " + std::to_string(i + 1));
            std::vector<BookEntrySpec> entries;
            // Two entries for security 1, a direct and an implied bid, then a direct bid for
            // security 2. The change of security after the second entry is what triggers the first
            // group of reports under OnSecurityChange. Later messages have no entries and can only
            // release what is pending.
            if (i == 0)
                entries = {{'0', 0, 1, 100, 5, 1, 1}, {'E', 0, 1, 100, 5, none, 1}, {'0', 0, 1, 101, 5, 1, 2}};
            TestPacket packet(bookRefreshPacket(entries, c.indicators[i]));
            applyAll(host, packet);
            Lines expected;
            // Under OnSecurityChange the reports of security 1 come between its last entry and the
            // first entry of security 2, so they cannot be listed in the raised field, which holds
            // only lines that follow all the entries.
            if (i == 0 && c.notification == onChange)
                expected = {atomic(1, '0'), atomic(1, 'E'), update(1, "Direct"), update(1, "Implied"),
                            update(1, "Consolidated"), atomic(2, '0'), update(2, "Direct"), update(2, "Consolidated")};
            else if (i == 0)
                expected = {atomic(1, '0'), atomic(1, 'E'), atomic(2, '0')};
            // For the OnSecurityChange cases this appends nothing. For the others it adds the
            // books that the message's indicator releases.
            expected.insert(expected.end(), c.raised[i].begin(), c.raised[i].end());
            EXPECT_EQ(host.takeLines(), expected);
        }
    }
}

// Where the two settings part: a security met again later in a message, an
// event spread over several messages, and an event whose end never comes.
TEST(BookNotificationTest, reportsPerSecurityRunOrPerEvent)
{
    struct Message
    {
        std::vector<std::int32_t> securities; // one direct bid entry each
        std::uint8_t indicator;
    };
    struct Case
    {
        const char* name;
        std::vector<Message> messages;
        std::vector<Lines> onChange; // per message, the book updates only
        std::vector<Lines> onEnd;
    };
    // Under OnSecurityChange each run of entries for one security gives a report, so 1, 2, 1 gives
    // three. Under OnEndOfEvent a security is reported once however often it changed, in the order
    // of its first change, and the report comes with the message that carries the end bits.
    // Without these bits, as in the last case, nothing is reported.
    const Case cases[] = {
        {"one message A, B, A", {{{1, 2, 1}, 0x84}},
         {{update(1, "Direct"), update(2, "Direct"), update(1, "Direct")}},
         {{update(1, "Direct"), update(2, "Direct")}}},
        {"an event over two messages", {{{1}, 0x00}, {{2}, 0x84}},
         {{update(1, "Direct")}, {update(2, "Direct")}},
         {{}, {update(1, "Direct"), update(2, "Direct")}}},
        {"A twice in an event over two messages", {{{1}, 0x00}, {{1}, 0x84}},
         {{update(1, "Direct")}, {update(1, "Direct")}},
         {{}, {update(1, "Direct")}}},
        {"an event without its end", {{{1, 2}, 0x00}}, {{update(1, "Direct"), update(2, "Direct")}}, {{}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Both settings get the same messages, each on a host of its own, so books left pending by
        // one run cannot show up in the other.
        for (const auto notification : {BookUpdateNotification::OnSecurityChange, BookUpdateNotification::OnEndOfEvent})
        {
            const bool onChange = notification == BookUpdateNotification::OnSecurityChange;
            SCOPED_TRACE(onChange ? "OnSecurityChange" : "OnEndOfEvent");
            HandlerSettings settings;
            settings.bookManagement.updateNotification = notification;
            RecordingHost host(settings);
            host.findSelected(1);
            host.findSelected(2);
            host.takeLines();
            // Each security numbers its own entries from 1. The map lives outside the message loop
            // so that the numbers go on across messages: in the case with A twice, the second
            // message carries 2 and not 1 again.
            std::map<std::int32_t, std::uint32_t> rptSeqs;
            for (std::size_t i = 0; i < c.messages.size(); ++i)
            {
                SCOPED_TRACE("message " + std::to_string(i + 1));
                std::vector<BookEntrySpec> entries;
                for (const std::int32_t security : c.messages[i].securities)
                    entries.push_back({'0', 0, 1, 100, 5, 1, security, ++rptSeqs[security]});
                TestPacket packet(bookRefreshPacket(entries, c.messages[i].indicator));
                applyAll(host, packet);
                Lines updates;
                for (const std::string& line : host.takeLines())
                {
                    // Keeps only the book reports. The trailing space in the prefix is part of the
                    // match, and the onBookAtomicUpdate lines of the single entries do not start
                    // with it.
                    if (line.rfind("onBookUpdate ", 0) == 0)
                        updates.push_back(line);
                }
                EXPECT_EQ(updates, onChange ? c.onChange[i] : c.onEnd[i]);
            }
        }
    }
}

// Makes an enabled threshold, given as a fraction of the recorded value: threshold(1, -2) is 1%
// and threshold(5, -1) is 50%. A default BboThreshold serves as the switched-off one in these
// tests.
BboThreshold threshold(long mantissa, int exponent)
{
    BboThreshold result;
    result.enabled = true;
    result.threshold = Decimal(mantissa, exponent);
    return result;
}

// One state of the two sides and whether raising it must give a report. Levels are written as
// price:quantity, with an optional third number for the orders. An underscore is an undefined
// level and an empty text an empty side.
struct BboStep
{
    const char* bids;
    const char* offers;
    bool reported;
};

// Fills the books by hand and calls the raising methods directly, so that no message handling is
// involved and only the comparison with the last reported best decides.
TEST(BookNotificationTest, bestBidAndOfferThresholdsOfPriceBooks)
{
    enum Kind
    {
        Direct,
        Implied,
        Consolidated
    };
    struct Case
    {
        const char* name;
        Kind kind;
        BboThreshold price;
        BboThreshold quantity;
        BboThreshold orders;
        std::vector<BboStep> steps;
    };
    const BboThreshold off;
    // The comparison is with the last reported best, not with the previous step. In the first case
    // 1005 is within 1% of 1000 and stays silent, then 1015 is 15 away from 1000, more than 10,
    // and is reported; measured from 1005 it would be 10 against 10.05 and stay silent. A
    // threshold that is off ignores its value: with only quantity tracked, 1000 to 1010 gives
    // nothing. A best that appears or vanishes is reported whatever the size of the threshold.
    const Case cases[] = {
        {"direct price 1%",
         Direct,
         threshold(1, -2),
         off,
         off,
         {{"1000:5", "", true}, {"1005:5", "", false}, {"1015:5", "", true}, {"1020:5", "", false}, {"1020:5", "", false}}},
        {"direct quantity 0",
         Direct,
         off,
         threshold(0, 0),
         off,
         {{"1000:5", "", true}, {"1000:6", "", true}, {"1010:6", "", false}, {"1010:6:4", "", false}}},
        {"direct orders 50%",
         Direct,
         off,
         off,
         threshold(5, -1),
         {{"1000:5:4", "", true}, {"1000:5:6", "", false}, {"1000:5:7", "", true}}},
        {"the only bid goes",
         Direct,
         threshold(1, -2),
         off,
         off,
         {{"1000:5", "1100:5", true}, {"", "1100:5", true}, {"", "1101:5", false}, {"", "1100:9", false}}},
        {"a hole at the top counts as no best",
         Direct,
         threshold(1, -2),
         off,
         off,
         {{"1000:5", "", true}, {"_ 1000:5", "", true}, {"_ 990:5", "", false}, {"990:5", "", true}}},
        {"implied price and quantity",
         Implied,
         threshold(1, -1),
         threshold(1, 0),
         off,
         {{"1000:10", "", true}, {"1050:15", "", false}, {"1050:21", "", true}, {"", "2000:1", true}}},
        {"consolidated price",
         Consolidated,
         threshold(1, -2),
         off,
         off,
         {{"1000:5", "", true}, {"1005:5", "", false}, {"1020:5", "", true}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        HandlerSettings settings;
        BookManagement& management = settings.bookManagement;
        management.consolidatedBooks.maintain = true;
        // Only the direct books have a threshold for the number of orders. Implied and
        // consolidated books share a tracking type with price and quantity alone, so the orders
        // threshold of a case is not used for them.
        if (c.kind == Direct)
        {
            management.directBooks.bboTracking.price = c.price;
            management.directBooks.bboTracking.quantity = c.quantity;
            management.directBooks.bboTracking.numberOfOrders = c.orders;
        }
        else
        {
            ImpliedBboTracking& tracking =
                c.kind == Implied ? management.impliedBooks.bboTracking : management.consolidatedBooks.bboTracking;
            tracking.price = c.price;
            tracking.quantity = c.quantity;
        }
        RecordingHost host(settings);
        SecurityController& security = *host.findSelected(1);
        host.takeLines();
        // All steps of a case run on the same security, because the recorded best has to carry
        // over from one step to the next.
        for (std::size_t i = 0; i < c.steps.size(); ++i)
        {
            SCOPED_TRACE("step " + std::to_string(i + 1));
            const BboStep& step = c.steps[i];
            if (c.kind == Implied)
            {
                fillSide(security.impliedBook->bids, step.bids);
                fillSide(security.impliedBook->offers, step.offers);
                host.raiseImpliedBboUpdate(security);
            }
            else
            {
                // The consolidated cases fill only the direct book. The implied side stays empty,
                // so the consolidated best is simply the direct one.
                fillSide(security.directBook->bids, step.bids);
                fillSide(security.directBook->offers, step.offers);
                if (c.kind == Direct)
                    host.raiseDirectBboUpdate(security);
                else
                    host.raiseConsolidatedBboUpdate(security);
            }
            const char* book = c.kind == Direct ? "Direct" : c.kind == Implied ? "Implied" : "Consolidated";
            // At most one line is expected per step, even when both sides moved. In the last
            // implied step the bid vanishes and an offer appears, and that is still a single
            // report.
            EXPECT_EQ(host.takeLines(), step.reported ? Lines {update(1, book)} : Lines {});
        }
    }
}

// With both sources at the same price the consolidated best carries the sum of the quantities,
// here 5 + 3 = 8. The offer sides stay empty, so the recorded offer must stay undefined. The
// prices in the text are mantissas with exponent -9, hence Decimal(1000, -9).
TEST(BookNotificationTest, consolidatedBestAddsBothQuantities)
{
    HandlerSettings settings;
    settings.bookManagement.consolidatedBooks.maintain = true;
    settings.bookManagement.consolidatedBooks.bboTracking.quantity = threshold(0, 0);
    RecordingHost host(settings);
    SecurityController& security = *host.findSelected(1);
    host.takeLines();
    fillSide(security.directBook->bids, "1000:5");
    fillSide(security.impliedBook->bids, "1000:3");
    host.raiseConsolidatedBboUpdate(security);
    EXPECT_EQ(host.takeLines(), Lines {update(1, "Consolidated")});
    EXPECT_TRUE(security.consolidatedBbo->bid.defined);
    EXPECT_EQ(security.consolidatedBbo->bid.price, Decimal(1000, -9));
    EXPECT_EQ(security.consolidatedBbo->bid.quantity, 8);
    EXPECT_FALSE(security.consolidatedBbo->offer.defined);
}

// For order books the best is the front order of a side, and only its price is tracked. The steps
// build on each other: each one changes the live book through the bids reference and is judged
// against the price last reported.
TEST(BookNotificationTest, bestOrderTracking)
{
    HandlerSettings settings;
    settings.bookManagement.mboBooks.maintain = true;
    settings.bookManagement.mboBooks.bboTracking.price = threshold(1, -2);
    RecordingHost host(settings);
    SecurityController& security = *host.findSelected(1);
    host.takeLines();
    MboBook::Orders& bids = security.mboBook->bids;
    // The quantity is always 1, as it plays no part in the tracking here.
    const auto order = [](std::uint64_t id, std::int64_t price, std::uint64_t priority) {
        Order result;
        result.orderId = id;
        result.price = Decimal(price, -9);
        result.orderPriority = priority;
        result.quantity = 1;
        return result;
    };
    struct Step
    {
        const char* name;
        std::function<void()> change;
        bool reported;
    };
    // Cancelling the best order is silent because the next one has the same price, so the identity
    // of the order does not count. 1008 is within 10 of the recorded 1000. As it was not reported,
    // 1020 is still measured against 1000 and exceeds the limit. A front order without id makes
    // the best undefined, which is reported once; clearing the side afterwards changes nothing,
    // since there was already no best.
    const Step steps[] = {
        {"first order", [&] { bids.push_back(order(1, 1000, 1)); }, true},
        {"an order behind the best", [&] { bids.push_back(order(2, 1000, 2)); }, false},
        {"the best cancelled, the next at its price", [&] { bids.pop_front(); }, false},
        {"a better price within 1%", [&] { bids.push_front(order(3, 1008, 1)); }, false},
        {"a better price beyond 1%", [&] { bids.push_front(order(4, 1020, 1)); }, true},
        {"an order without id counts as none", [&] { bids.push_front(Order()); }, true},
        {"the side empty again", [&] { bids.clear(); }, false},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        step.change();
        host.raiseMboBboUpdate(security);
        EXPECT_EQ(host.takeLines(), step.reported ? Lines {update(1, "Mbo")} : Lines {});
    }
}

// Checks the threshold rule by itself: the change must be strictly greater than the threshold
// times the absolute recorded value.
TEST(BookNotificationTest, thresholdsWorkOnValues)
{
    struct Case
    {
        const char* name;
        Decimal threshold;
        Decimal recorded;
        Decimal current;
        bool exceeded;
    };
    // At 1% of 1000 the limit is 10, so 1010 does not exceed it and 1011 does. A recorded zero
    // gives a limit of zero, so even a 500% threshold is exceeded by any change. Exponents are
    // evened out first: 1000 at -7 equals 100000 at -9, the limit is 1000, and 100500 is within it
    // while 102000 is not. For negative prices the limit comes from the magnitude: 10% of -1000
    // allows a change of 100 either way.
    const Case cases[] = {
        {"zero threshold, any change", Decimal(0, 0), Decimal(100, -9), Decimal(101, -9), true},
        {"zero threshold, no change", Decimal(0, 0), Decimal(100, -9), Decimal(100, -9), false},
        {"recorded zero", Decimal(5, 0), Decimal(0, -9), Decimal(1, -9), true},
        {"exactly at the threshold", Decimal(1, -2), Decimal(1000, -9), Decimal(1010, -9), false},
        {"just beyond", Decimal(1, -2), Decimal(1000, -9), Decimal(1011, -9), true},
        {"mixed exponents compare values", Decimal(1, -2), Decimal(1000, -7), Decimal(100500, -9), false},
        {"mixed exponents, beyond", Decimal(1, -2), Decimal(1000, -7), Decimal(102000, -9), true},
        {"a price that is none", Decimal(1, -2), Decimal(Order::noPriceMantissa_, 0), Decimal(100, -9), true},
        {"negative prices", Decimal(1, -1), Decimal(-1000, -9), Decimal(-1050, -9), false},
        {"negative prices, beyond", Decimal(1, -1), Decimal(-1000, -9), Decimal(-1200, -9), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(thresholdExceeded(c.threshold, c.recorded, c.current), c.exceeded);
    }
    // The integer form has to compute in more than 32 bits. The distance between the two extremes
    // is 4294967295, and twice the magnitude of INT32_MIN is 4294967296, so the second check stays
    // below its limit by just one.
    EXPECT_TRUE(thresholdExceeded(Decimal(0, 0), INT32_MAX, INT32_MIN));
    EXPECT_FALSE(thresholdExceeded(Decimal(2, 0), INT32_MIN, INT32_MAX));
    EXPECT_FALSE(thresholdExceeded(Decimal(1, 0), 1000, 2000));
    EXPECT_TRUE(thresholdExceeded(Decimal(1, 0), 1000, 2001));
    EXPECT_FALSE(thresholdExceeded(Decimal(5, -1), 10, 15));
    EXPECT_TRUE(thresholdExceeded(Decimal(5, -1), 10, 16));
}

// The naive model of a best-bid-and-offer record: the last reported best,
// and the threshold rule in exact integer arithmetic over the mantissas
// (every price here carries exponent -9).
struct NaiveBest
{
    // An undefined record stands both for nothing reported yet and for a last report without a
    // best on this side. The values then stay zero and are not compared.
    bool defined = false;
    long price = 0;
    long quantity = 0;
    long orders = 0;
};

// Multiplies both sides by a power of ten instead of dividing, so nothing is rounded. With 1% and
// 1000 recorded, 1011 gives 11 x 100 = 1100 against 1000 x 1 and exceeds; 1010 gives 1000 against
// 1000 and does not.
bool naiveExceeded(const BboThreshold& t, long recorded, long current)
{
    if (!t.enabled)
        return false;
    // |current - recorded| > |recorded| x m x 10^e, e <= 0.
    __int128 scale = 1;
    // Runs once per negative power of ten, so -2 gives a scale of 100 and an exponent of 0 leaves
    // it at 1. Positive exponents are not handled, and randomThreshold draws none.
    for (int e = t.threshold.exponent; e < 0; ++e)
        scale *= 10;
    const __int128 difference = current > recorded ? current - recorded : recorded - current;
    // The cast comes before the minus sign, so that even the lowest long value can be negated.
    const __int128 magnitude = recorded < 0 ? -static_cast<__int128>(recorded) : recorded;
    return difference * scale > magnitude * t.threshold.mantissa;
}

// Tells whether one side must be reported and updates its record at the same time, so it must be
// called exactly once per side and step. The record changes only when the answer is true or the
// side has no best; small moves therefore add up against the old value until they exceed a
// threshold.
bool naiveMove(NaiveBest& recorded, const NaiveBest& current, const BboThreshold& price, const BboThreshold& quantity,
               const BboThreshold& orders)
{
    // A missing best counts as a move only if there was one before, so a side that stays empty is
    // reported once.
    if (!current.defined)
    {
        const bool moved = recorded.defined;
        recorded = NaiveBest();
        return moved;
    }
    if (recorded.defined && !naiveExceeded(price, recorded.price, current.price)
        && !naiveExceeded(quantity, recorded.quantity, current.quantity)
        && !naiveExceeded(orders, recorded.orders, current.orders))
        return false;
    // All values are taken over together, even if only one exceeded its threshold. A report caused
    // by the price thus also resets the base for quantity and orders.
    recorded = current;
    return true;
}

template <typename Level>
NaiveBest naiveLevel(const Level& level)
{
    NaiveBest best;
    best.defined = level.defined;
    if (!level.defined)
        return best;
    best.price = level.price.mantissa;
    best.quantity = level.quantity;
    // For other level types the branch is discarded at compile time, so they need no
    // numberOfOrders member, and orders stays 0.
    if constexpr (std::is_same_v<Level, DirectPriceLevel>)
        best.orders = level.numberOfOrders;
    return best;
}

// The best of a single direct or implied book is its first level and nothing else: a hole at the
// top means no best, even if defined levels follow.
template <typename Side>
NaiveBest naiveFirst(const Side& side)
{
    return side.empty() ? NaiveBest() : naiveLevel(side[0]);
}

// Unlike naiveFirst this skips holes, because the consolidated best is taken from the first
// defined level of each source.
template <typename Side>
NaiveBest naiveFirstDefined(const Side& side)
{
    for (const auto& level : side)
    {
        if (level.defined)
            return naiveLevel(level);
    }
    return NaiveBest();
}

// The consolidated best from the two sources: the better first defined
// level, the direct price and both quantities at a tie.
NaiveBest naiveConsolidated(const DirectBook::Side& direct, const ImpliedBook::Side& implied, bool bids)
{
    const NaiveBest d = naiveFirstDefined(direct);
    NaiveBest i = naiveFirstDefined(implied);
    i.orders = 0;
    if (!d.defined)
        return i;
    NaiveBest best = d;
    best.orders = 0;
    if (!i.defined)
        return best;
    // At a tie the direct price stays and the quantities add up: 5 and 3 at 1000 give 8 at 1000.
    // The mantissas can be compared directly because all prices share one exponent.
    if (d.price == i.price)
    {
        best.quantity = d.quantity + i.quantity;
        return best;
    }
    // Higher is better for bids and lower for offers. The tie is already handled, so strict
    // comparison is enough.
    return (bids ? i.price > d.price : i.price < d.price) ? i : best;
}

// A side of up to `depth` levels in book order (bids descending, offers
// ascending), with the odd hole.
template <typename Side>
void randomSide(Side& side, std::mt19937& random, int depth, bool bids)
{
    std::string text;
    const int count = std::uniform_int_distribution<int>(0, depth)(random);
    // The start prices lie close together, so that a 1% threshold, about 10 here, is sometimes
    // exceeded and sometimes not, and direct and implied prices often tie.
    int price = std::uniform_int_distribution<int>(990, 1010)(random);
    for (int i = 0; i < count; ++i)
    {
        // About one level in ten is a hole. It takes up a place in the side but does not move the
        // price.
        if (std::uniform_int_distribution<int>(0, 9)(random) == 0)
        {
            text += "_ ";
            continue;
        }
        text += std::to_string(price) + ":" + std::to_string(std::uniform_int_distribution<int>(1, 40)(random)) + ":"
            + std::to_string(std::uniform_int_distribution<int>(1, 8)(random)) + " ";
        // The step is at least 1, which keeps the defined levels in strict book order.
        price += (bids ? -1 : 1) * std::uniform_int_distribution<int>(1, 5)(random);
    }
    fillSide(side, text);
}

// Two in three thresholds are enabled, with a value of 0, 1%, 2.5% or 30%. The exponents are never
// positive, as naiveExceeded requires.
BboThreshold randomThreshold(std::mt19937& random)
{
    BboThreshold t;
    t.enabled = std::uniform_int_distribution<int>(0, 2)(random) != 0;
    const int pick = std::uniform_int_distribution<int>(0, 3)(random);
    t.threshold = pick == 0 ? Decimal(0, 0) : pick == 1 ? Decimal(1, -2) : pick == 2 ? Decimal(25, -3) : Decimal(3, -1);
    return t;
}

// Runs 60 rounds, 20 for each kind of book, with 200 random steps each, and compares the host with
// the naive model after every step. The fixed seed and the traced round and step help to find a
// failing case again.
TEST(BookNotificationTest, bboRaisersAgreeWithANaiveModel)
{
    enum Kind
    {
        Direct,
        Implied,
        Consolidated
    };
    std::mt19937 random(1214);
    for (int round = 0; round < 60; ++round)
    {
        const Kind kind = static_cast<Kind>(round % 3);
        SCOPED_TRACE("round " + std::to_string(round));
        HandlerSettings settings;
        BookManagement& management = settings.bookManagement;
        management.consolidatedBooks.maintain = true;
        // The depths match the largest level counts passed to randomSide below, 4 for direct and 3
        // for implied sides; change them together.
        management.directBooks.defaultDepth = 4;
        management.impliedBooks.defaultDepth = 3;
        BboThreshold price = randomThreshold(random);
        BboThreshold quantity = randomThreshold(random);
        BboThreshold orders = kind == Direct ? randomThreshold(random) : BboThreshold();
        // Keeps at least one threshold on, so that each round has a value to track and not just
        // bests that come and go.
        if (!price.enabled && !quantity.enabled && !orders.enabled)
            price.enabled = true;
        if (kind == Direct)
        {
            management.directBooks.bboTracking.price = price;
            management.directBooks.bboTracking.quantity = quantity;
            management.directBooks.bboTracking.numberOfOrders = orders;
        }
        else
        {
            ImpliedBboTracking& tracking =
                kind == Implied ? management.impliedBooks.bboTracking : management.consolidatedBooks.bboTracking;
            tracking.price = price;
            tracking.quantity = quantity;
        }
        RecordingHost host(settings);
        SecurityController& security = *host.findSelected(1);
        host.takeLines();
        NaiveBest bid;
        NaiveBest offer;
        for (int step = 0; step < 200; ++step)
        {
            // Usually a small change at the top, sometimes a new side.
            DirectBook& direct = *security.directBook;
            ImpliedBook& implied = *security.impliedBook;
            // Each of the four sides is replaced with a chance of one half. When none is, the step
            // checks that raising an unchanged book reports nothing.
            if (std::uniform_int_distribution<int>(0, 1)(random) == 0)
                randomSide(direct.bids, random, 4, true);
            if (std::uniform_int_distribution<int>(0, 1)(random) == 0)
                randomSide(direct.offers, random, 4, false);
            if (std::uniform_int_distribution<int>(0, 1)(random) == 0)
                randomSide(implied.bids, random, 3, true);
            if (std::uniform_int_distribution<int>(0, 1)(random) == 0)
                randomSide(implied.offers, random, 3, false);
            NaiveBest currentBid;
            NaiveBest currentOffer;
            const char* name = "";
            switch (kind)
            {
            case Direct:
                host.raiseDirectBboUpdate(security);
                currentBid = naiveFirst(direct.bids);
                currentOffer = naiveFirst(direct.offers);
                name = "Direct";
                break;
            case Implied:
                host.raiseImpliedBboUpdate(security);
                currentBid = naiveFirst(implied.bids);
                currentOffer = naiveFirst(implied.offers);
                name = "Implied";
                break;
            case Consolidated:
                host.raiseConsolidatedBboUpdate(security);
                currentBid = naiveConsolidated(direct.bids, implied.bids, true);
                currentOffer = naiveConsolidated(direct.offers, implied.offers, false);
                name = "Consolidated";
                break;
            }
            // Both calls are made before their results are combined. Inside the || expression the
            // second would be skipped whenever the bid moved, and the offer's record would fall
            // behind the host's.
            const bool bidMoved = naiveMove(bid, currentBid, price, quantity, orders);
            const bool offerMoved = naiveMove(offer, currentOffer, price, quantity, orders);
            // Stops at the first difference, because from then on the records of host and model
            // may differ and later failures would mean little.
            ASSERT_EQ(host.takeLines(), (bidMoved || offerMoved) ? Lines {update(1, name)} : Lines {})
                << "step " << step;
        }
    }
}

// The same comparison for order books, with orders added and removed one at a time instead of
// whole sides being replaced.
TEST(BookNotificationTest, mboBboRaiserAgreesWithANaiveModel)
{
    std::mt19937 random(4242);
    for (int round = 0; round < 10; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        HandlerSettings settings;
        settings.bookManagement.mboBooks.maintain = true;
        BboThreshold price = randomThreshold(random);
        // The price is the only tracked value of an order book here, so its threshold is always
        // on.
        price.enabled = true;
        settings.bookManagement.mboBooks.bboTracking.price = price;
        RecordingHost host(settings);
        SecurityController& security = *host.findSelected(1);
        host.takeLines();
        NaiveBest bid;
        NaiveBest offer;
        const BboThreshold off;
        for (int step = 0; step < 300; ++step)
        {
            MboBook::Orders& side = std::uniform_int_distribution<int>(0, 1)(random) == 0 ? security.mboBook->bids
                                                                                            : security.mboBook->offers;
            // The side is recognised by its address, which then selects the Bids or Offers tag for
            // the sorted insertion.
            const bool bids = &side == &security.mboBook->bids;
            // Adds in two of three steps and removes otherwise. An empty side always gets an
            // order, which also keeps side.size() - 1 in the removal from wrapping around.
            if (side.empty() || std::uniform_int_distribution<int>(0, 2)(random) != 0)
            {
                Order order;
                // Ids start at 1 because the model takes any front order for a best, while the
                // host treats one without id as none. Ids may repeat within a side.
                order.orderId = std::uniform_int_distribution<std::uint64_t>(1, 20)(random);
                order.orderPriority = std::uniform_int_distribution<std::uint64_t>(1, 50)(random);
                order.price = Decimal(std::uniform_int_distribution<long>(950, 1050)(random), -9);
                order.quantity = 1;
                if (bids)
                    MboBookBuilder::add(side, order, Bids());
                else
                    MboBookBuilder::add(side, order, Offers());
            }
            else
            {
                auto at = side.begin();
                std::advance(at, std::uniform_int_distribution<std::size_t>(0, side.size() - 1)(random));
                side.erase(at);
            }
            host.raiseMboBboUpdate(security);
            // Only the price of the front order is filled in. Quantity and orders stay zero and
            // are compared with thresholds that are off.
            const auto best = [](const MboBook::Orders& orders) {
                NaiveBest result;
                if (!orders.empty())
                {
                    result.defined = true;
                    result.price = orders.front().price.mantissa;
                }
                return result;
            };
            const bool bidMoved = naiveMove(bid, best(security.mboBook->bids), price, off, off);
            const bool offerMoved = naiveMove(offer, best(security.mboBook->offers), price, off, off);
            ASSERT_EQ(host.takeLines(), (bidMoved || offerMoved) ? Lines {update(1, "Mbo")} : Lines {})
                << "step " << step;
        }
    }
}

// A reported book is traced only if the setting is on and the bound logger is not the null one.
// The report to the host's callback comes in all three cases.
TEST(BookNotificationTest, traceRecordsOfReportedBooks)
{
    struct Case
    {
        const char* name;
        bool traceBooks;
        bool nullLogger;
        std::size_t records;
    };
    const Case cases[] = {
        {"tracing", true, false, 1},
        {"tracing with the null logger", true, true, 0},
        {"not tracing", false, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        HandlerSettings settings;
        settings.debugLogging.traceBooks = c.traceBooks;
        settings.bookManagement.directBooks.defaultDepth = 3;
        RecordingHost host(settings);
        NullLogger nullLogger;
        if (c.nullLogger)
            host.bindLogger(nullLogger);
        SecurityController& security = *host.findSelected(12);
        host.takeLines();
        // The mantissa has exponent -9, so this is a bid of 101.5 with quantity 5 and 2 orders.
        fillSide(security.directBook->bids, "101500000000:5:2");
        host.raiseDirectBookUpdate(security);
        EXPECT_EQ(host.takeLines(), Lines {update(12, "Direct")});
        const std::vector<std::string>& records = host.recordingLogger().records;
        // An assertion and not an expectation, as records[0] is read below.
        ASSERT_EQ(records.size(), c.records);
        if (c.records == 0)
            continue;
        // The record is a header line followed by the same table that toFormattedStr gives, so the
        // test builds the table from the book instead of spelling it out. The depth of 3 comes
        // from the settings above.
        std::string table;
        toFormattedStr(table, *security.directBook);
        EXPECT_EQ(records[0], "Debug $12 Book updated [type=Direct,depth=3,state=Latest]\n" + table);
    }
}

}
}
