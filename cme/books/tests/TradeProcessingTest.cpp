// Trade summaries at summary level and with order details.
#include "cme/books/SecurityManager.h"
#include "cme/books/tests/support/RecordingHost.h"
#include "cme/books/tests/support/TestMessages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quarn::CME::Telq::Testing
{
namespace
{

using Lines = std::vector<std::string>;

// Goes into field 5799 of the message root. In the scenarios a message that carries it ends the
// matching, so trades still short of order IDs there raise the mapping error; with none they wait
// for the next message.
constexpr std::uint8_t lastTrade = 0x01;
constexpr std::uint8_t none = 0x00;
// Expected in two cases: trades still wait when the last trade message ends, or an order ID
// arrives that no trade is waiting for. The trailing space is part of the compared text.
const std::string mapping =
    "Cannot successfully match trade summaries with order details. Probably, data is incomplete or corrupted. ";

struct TradeSpec
{
    std::int32_t id;
    std::uint32_t rptSeq;
    // NumberOfOrders; absent when unset (template 42 only).
    std::optional<std::int32_t> orders;
};

// The cases fill this by position, as {trades, orderIds, indicator, tradeSize}, so reordering the
// fields changes the meaning of every row.
struct MessageSpec
{
    std::vector<TradeSpec> trades;
    // OrderIDs; LastQty is OrderID - 10.
    std::vector<std::uint64_t> orderIds;
    std::uint8_t indicator = none;
    // Entry size of the trades; 0 for the minimum.
    std::uint16_t tradeSize = 0;
};

// Expected outcome of one message. The lines include those recorded before a throw, and the error
// is empty when nothing is thrown.
struct Step
{
    Lines lines;
    std::string error;
};

template <typename Message>
std::unique_ptr<TestPacket> tradePacket(const MessageSpec& spec, std::uint32_t seqNumber)
{
    GroupSpec trades;
    trades.entrySize = spec.tradeSize;
    for (const TradeSpec& trade : spec.trades)
    {
        FieldValues entry {{48, trade.id}, {83, trade.rptSeq}};
        // Tests for presence, not for the value, so that 0 and -3 are still encoded and only an
        // unset count is left out.
        if (trade.orders)
            entry.push_back({346, *trade.orders});
        trades.entries.push_back(entry);
    }
    GroupSpec orderIds;
    // Order ID 11 gets quantity 1 and appears as "11/1" in the expected lines. IDs must stay above
    // 10 to keep the quantity positive.
    for (const std::uint64_t id : spec.orderIds)
        orderIds.entries.push_back({{37, static_cast<std::int64_t>(id)}, {32, static_cast<std::int64_t>(id - 10)}});
    return std::make_unique<TestPacket>(messagePacket<Message>({{5799, spec.indicator}}, {trades, orderIds}, seqNumber));
}

// A host with securities 5 and 7 selected and 6 excluded, all known.
std::unique_ptr<RecordingHost> tradeHost(TradeProcessing::Enum mode,
                                         const SessionSettings& session = SessionSettings())
{
    HandlerSettings settings;
    settings.tradeProcessing = mode;
    auto host = std::make_unique<RecordingHost>(settings, session);
    InstrumentSelection selection;
    selection.securityIds = {5, 7};
    host->selectSecurities(selection);
    host->findSelected(5);
    host->findSelected(6);
    host->findSelected(7);
    // Discards whatever the lookups recorded, so that a test's first comparison sees only its own
    // messages.
    host->takeLines();
    return host;
}

// Has to match the text RecordingHost::onTrade builds: trade(7, 1, "11/1,12/2") gives "onTrade $7
// rptSeq=1 orders=[11/1,12/2]". Without the last argument the brackets stay empty, as expected at
// summary level.
std::string trade(int id, int rptSeq, const std::string& orders = "")
{
    return "onTrade $" + std::to_string(id) + " rptSeq=" + std::to_string(rptSeq) + " orders=[" + orders + "]";
}

// Both step lists need one step per message, because run() indexes them by message number without
// a bounds check.
struct Case
{
    const char* name;
    bool template42;
    std::vector<MessageSpec> messages;
    std::vector<Step> orderDetails;
    std::vector<Step> summaryLevel;
};

template <typename Message>
void run(const Case& c, TradeProcessing::Enum mode, const std::vector<Step>& steps)
{
    SCOPED_TRACE(mode == TradeProcessing::OrderDetails ? "order details" : "summary level");
    // One host serves all messages of a case, since waiting trades and the last RptSeq have to
    // carry over from one message to the next.
    auto host = tradeHost(mode);
    // Keeps every packet alive to the end, so that the reference counts can be read after the last
    // message.
    std::vector<std::unique_ptr<TestPacket>> packets;
    for (std::size_t i = 0; i < c.messages.size(); ++i)
    {
        SCOPED_TRACE("message " + std::to_string(i + 1));
        packets.push_back(tradePacket<Message>(c.messages[i], static_cast<std::uint32_t>(i + 1)));
        std::string error;
        // An error is a result to compare, not the end of the case: the next message goes to the
        // same host and shows what state the error left behind.
        try
        {
            applyAll(*host, *packets.back());
        }
        catch (const std::runtime_error& e)
        {
            error = e.what();
        }
        EXPECT_EQ(host->takeLines(), steps[i].lines);
        EXPECT_EQ(error, steps[i].error);
    }
    // Each waiting trade holds one reference to its packet; nothing else does.
    std::size_t waiting = 0;
    // The cast is valid only in this mode, where the processor is the one for order details; at
    // summary level the expected count stays 0.
    if (mode == TradeProcessing::OrderDetails)
        waiting = static_cast<RecordingHost::OrderDetailTradeProcessor&>(host->tradeProcessor()).pending().size();
    std::size_t references = 0;
    // Subtracts the reference held by the test itself, so a packet that no trade waits on adds 0.
    for (const auto& packet : packets)
        references += packet->packet().referenceCount() - 1;
    EXPECT_EQ(references, waiting);
}

TEST(TradeProcessingTest, scenariosInBothModes)
{
    // Order IDs are handed out in sequence: in the first row trade 7 wants two and takes 11 and
    // 12, leaving 13 for trade 5. Excluded and repeated trades use up their share too; otherwise
    // ID 12 in the RptSeq row would be one too many and raise the mapping error. In the gap row
    // the second message still completes the waiting trade with 11 and reports trade 5 before
    // RptSeq 5 after 1 raises the error. The trade behind the gap is not reported, and the next
    // message starts afresh with 13.
    const Case cases[] = {
        {"two trades, three order IDs",
         false,
         {{{{7, 1, 2}, {5, 1, 1}}, {11, 12, 13}, lastTrade}},
         {{{trade(7, 1, "11/1,12/2"), trade(5, 1, "13/3")}, ""}},
         {{{trade(7, 1), trade(5, 1)}, ""}}},
        {"a trade without NumberOfOrders goes before the order ID is handed out",
         true,
         {{{{7, 1, std::nullopt}, {5, 1, 1}}, {21}, lastTrade}},
         {{{trade(7, 1), trade(5, 1, "21/11")}, ""}},
         {{{trade(7, 1), trade(5, 1)}, ""}}},
        {"order IDs of a trade in the next message of the event",
         false,
         {{{{7, 1, 3}}, {21, 22}, none}, {{}, {23}, lastTrade}},
         {{{}, ""}, {{trade(7, 1, "21/11,22/12,23/13")}, ""}},
         {{{trade(7, 1)}, ""}, {{}, ""}}},
        {"trades still waiting at LastTradeMsg are dropped",
         false,
         {{{{7, 1, 3}}, {21, 22}, lastTrade}, {{{5, 1, 1}}, {31}, lastTrade}},
         {{{}, mapping}, {{trade(5, 1, "31/21")}, ""}},
         {{{trade(7, 1)}, ""}, {{trade(5, 1)}, ""}}},
        {"one order ID too many",
         false,
         {{{{7, 1, 1}}, {11, 12}, none}},
         {{{trade(7, 1, "11/1")}, mapping}},
         {{{trade(7, 1)}, ""}}},
        {"NumberOfOrders 0 and negative expect nothing",
         false,
         {{{{7, 1, 0}, {5, 1, -3}}, {}, lastTrade}},
         {{{trade(7, 1), trade(5, 1)}, ""}},
         {{{trade(7, 1), trade(5, 1)}, ""}}},
        {"trades are reported in arrival order",
         false,
         {{{{7, 1, 2}, {5, 1, 0}}, {}, none}, {{}, {31, 32}, lastTrade}},
         {{{}, ""}, {{trade(7, 1, "31/21,32/22"), trade(5, 1)}, ""}},
         {{{trade(7, 1), trade(5, 1)}, ""}, {{}, ""}}},
        {"an excluded security's trade consumes its order IDs",
         false,
         {{{{6, 1, 1}, {7, 1, 1}}, {11, 12}, lastTrade}},
         {{{trade(7, 1, "12/2")}, ""}},
         {{{trade(7, 1)}, ""}}},
        {"repeated RptSeq drops the trade silently",
         false,
         {{{{7, 1, 1}, {7, 1, 1}, {7, 2, 0}}, {11, 12}, lastTrade}},
         {{{trade(7, 1, "11/1"), trade(7, 2)}, ""}},
         {{{trade(7, 1), trade(7, 2)}, ""}}},
        {"a gap under strict handling drops the waiting trades",
         false,
         {{{{7, 1, 1}}, {}, none}, {{{5, 1, 0}, {7, 5, 1}, {5, 2, 1}}, {11, 12}, none}, {{{7, 2, 1}}, {13}, lastTrade}},
         {{{}, ""},
          {{trade(7, 1, "11/1"), trade(5, 1), "onGap $7 rptSeq=5"},
           "Gap detected on security level [securityId=7,lastRptSeq=1,incomingRptSeq=5]. "},
          {{trade(7, 2, "13/3")}, ""}},
         {{{trade(7, 1)}, ""},
          {{trade(5, 1), "onGap $7 rptSeq=5"},
           "Gap detected on security level [securityId=7,lastRptSeq=1,incomingRptSeq=5]. "},
          {{trade(7, 2)}, ""}}},
        {"short trade entries drop the waiting trades",
         false,
         {{{{7, 1, 1}}, {}, none}, {{{5, 1, 1}}, {11}, none, 29}, {{{5, 1, 1}}, {12}, lastTrade}},
         {{{}, ""},
          {{}, "Cannot construct IncrementalRefreshTradeSummary48.Entry because not enough data to decode its content. "},
          {{trade(5, 1, "12/2")}, ""}},
         {{{trade(7, 1)}, ""},
          {{}, "Cannot construct IncrementalRefreshTradeSummary48.Entry because not enough data to decode its content. "},
          {{trade(5, 1)}, ""}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The message type is a template argument, so the run-time flag has to be turned into
        // separate instantiations here.
        if (c.template42)
        {
            run<IncrementalRefreshTradeSummary42>(c, TradeProcessing::OrderDetails, c.orderDetails);
            run<IncrementalRefreshTradeSummary42>(c, TradeProcessing::SummaryLevel, c.summaryLevel);
        }
        else
        {
            run<IncrementalRefreshTradeSummary48>(c, TradeProcessing::OrderDetails, c.orderDetails);
            run<IncrementalRefreshTradeSummary48>(c, TradeProcessing::SummaryLevel, c.summaryLevel);
        }
    }
}

// Encodes the message by hand, because the order ID group has to be malformed in a way
// tradePacket() does not produce.
TEST(TradeProcessingTest, summaryLevelNeverReadsOrderIds)
{
    auto host = tradeHost(TradeProcessing::SummaryLevel);
    SbeEncoder encoder;
    encoder.message(IncrementalRefreshTradeSummary48::templateId_,
                    std::uint16_t(IncrementalRefreshTradeSummary48::minimumRootSize_));
    encoder.set<std::uint8_t>(16, lastTrade);
    encoder.group(IncrementalRefreshTradeSummary48::Entry::minimumSize_, 1).entry();
    // Security 7, RptSeq 1 and one order, written by offset within the entry; offset 16 above
    // belonged to the root.
    encoder.set<std::int32_t>(12, 7).set<std::uint32_t>(16, 1).set<std::int32_t>(20, 1);
    encoder.group8(4, 200); // order IDs far too short and beyond the message
    TestPacket packet(encoder.packet());
    applyAll(*host, packet);
    EXPECT_EQ(host->takeLines(), Lines {trade(7, 1)});

    // The same packet fails as soon as order IDs are needed, which proves that the group really is
    // unreadable. The trade must not be reported before the throw.
    auto detailed = tradeHost(TradeProcessing::OrderDetails);
    EXPECT_THROW(applyAll(*detailed, packet), std::runtime_error);
    EXPECT_TRUE(detailed->takeLines().empty());
}

TEST(TradeProcessingTest, waitingTradesAreDroppedAndTheirPacketsReturned)
{
    struct Case
    {
        const char* name;
        void (*drop)(RecordingHost&);
        Lines lines;
    };
    // The lines are taken only once, after the second message, so each list covers the drop and
    // that message together.
    const Case cases[] = {
        {"written-off packets", [](RecordingHost& host) { host.dropPendingTrades(); }, {trade(5, 2, "12/2")}},
        {"reset of the selected securities",
         [](RecordingHost& host) { host.reset(ResetSelected); },
         {trade(5, 2, "12/2")}},
        {"reset of the database",
         [](RecordingHost& host) { host.reset(DropAll); },
         {"onUndefined $5", trade(5, 2, "12/2")}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto host = tradeHost(TradeProcessing::OrderDetails);
        // Trade 7 wants two order IDs and gets only 11, so it keeps waiting, and trade 5 waits
        // behind it.
        auto first = tradePacket<IncrementalRefreshTradeSummary48>({{{7, 1, 2}, {5, 1, 1}}, {11}, none}, 1);
        applyAll(*host, *first);
        // One reference for the test and one for each of the two waiting trades.
        EXPECT_EQ(first->packet().referenceCount(), 3u);
        c.drop(*host);
        EXPECT_EQ(first->packet().referenceCount(), 1u);
        // Would expose a trade that survived the drop: ID 12 would go to trade 7 as its missing
        // second one instead of to this trade.
        auto second = tradePacket<IncrementalRefreshTradeSummary48>({{{5, 2, 1}}, {12}, lastTrade}, 2);
        applyAll(*host, *second);
        EXPECT_EQ(host->takeLines(), c.lines);
        EXPECT_EQ(second->packet().referenceCount(), 1u);
    }
}

TEST(TradeProcessingTest, recycledTradesServeLaterBursts)
{
    auto host = tradeHost(TradeProcessing::OrderDetails);
    // RptSeq rises by one per round, since a repeated number would drop the trade and a jump would
    // be a gap. The order IDs stay the same, so any left over from an earlier round would show up
    // as extra entries in the line.
    for (std::uint32_t round = 1; round <= 3; ++round)
    {
        auto packet = tradePacket<IncrementalRefreshTradeSummary48>(
            {{{7, round, 1}, {5, round, 1}}, {11, 12}, lastTrade}, round);
        applyAll(*host, *packet);
        EXPECT_EQ(host->takeLines(), (Lines {trade(7, int(round), "11/1"), trade(5, int(round), "12/2")}));
        EXPECT_EQ(packet->packet().referenceCount(), 1u);
    }
}

}
}
