#include "cme/protocol/MessageDispatch.h"
#include "cme/protocol/Packet.h"
#include "cme/protocol/tests/support/MessageFixtures.h"
#include "cme/protocol/tests/support/SbeEncoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using namespace Quarn::CME::Telq;
using namespace Quarn::CME::Telq::Testing;

const std::string kHeaderError =
    "Cannot construct message instance. Memory block is too small to access SBE message header. ";
const std::string kGroupError = "Cannot construct repeating group. Memory block containing repeating group entries "
                                "is either too small or repeating group header defining group's dimensions is "
                                "corrupted. ";

std::string notEnoughData(const std::string& name)
{
    return "Cannot construct " + name + " because not enough data to decode its content. ";
}

// Dispatches one SBE message and walks the view it gets: the recorded walk,
// "unknown" for an unknown template, or "!" and the text of the exception.
std::string walkMessage(const char* data, std::size_t size)
{
    try
    {
        const BinaryMessage message(data, static_cast<unsigned short>(size));
        RecordingContext context;
        const bool known = processTypified(message, [&](const auto& typed) { typed.serialize(context); });
        return known ? context.text : "unknown";
    }
    catch (const std::runtime_error& e)
    {
        return std::string("!") + e.what();
    }
}

template <typename Message>
Message view(const std::vector<char>& bytes)
{
    return typify<Message>(BinaryMessage(bytes.data(), static_cast<unsigned short>(bytes.size())));
}

// The error text an action throws, or "" when it throws nothing.
template <typename Action>
std::string failure(Action action)
{
    try
    {
        action();
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "";
}

// The layouts as published, written for the first generation; the second
// generation of a pair has the same with PRICE9 (p9) in place of PRICE (p7),
// and the edits listed with it.
const std::string kIncrementalRoot = "TransactTime(60)@8:t MatchEventIndicator(5799)@16:b1";
const std::string kDefinitionHead =
    "MatchEventIndicator(5799)@8:b1 TotNumReports(911)@9:u4? SecurityUpdateAction(980)@13:e "
    "LastUpdateTime(779)@14:t MDSecurityTradingStatus(1682)@22:e? ApplID(1180)@23:i2 MarketSegmentID(1300)@25:u1 "
    "UnderlyingProduct(462)@26:u1";
const std::string kDefinitionIdentity =
    " SecurityExchange(207)@27:s4 SecurityGroup(1151)@31:s6 Asset(6937)@37:s6 Symbol(55)@43:s20 "
    "SecurityID(48)@63:i4 SecurityIDSource(22)='8' SecurityType(167)@67:s6 CFICode(461)@73:s6";
const std::string kDefinitionGroups =
    " | Events(864) h3 e9: EventType(865)@0:e EventTime(1145)@1:t"
    " | FeedTypes(1141) h3 e4: MDFeedType(1022)@0:s3 MarketDepth(264)@3:i1"
    " | InstAttrib(870) h3 e4: InstAttribType(871)=24 InstAttribValue(872)@0:b4"
    " | LotTypeRules(1234) h3 e5: LotType(1093)@0:i1 MinLotSize(1231)@1:q4?";

std::string secondGeneration(std::string pin, const std::string& from = "", const std::string& to = "")
{
    for (std::size_t at = pin.find(":p7"); at != std::string::npos; at = pin.find(":p7", at))
        pin.replace(at, 3, ":p9");
    if (!from.empty())
    {
        const std::size_t at = pin.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos)
            pin.replace(at, from.size(), to);
    }
    return pin;
}

TEST(MessageViews, LayoutsAsPublished)
{
    const std::string book = kIncrementalRoot
        + " | Entries(268) h3 e27: MDEntryPx(270)@0:p7? MDEntrySize(271)@8:i4? SecurityID(48)@12:i4 "
          "RptSeq(83)@16:u4 NumberOfOrders(346)@20:i4? MDPriceLevel(1023)@24:u1 MDUpdateAction(279)@25:e "
          "MDEntryType(269)@26:e"
          " | OrderIDEntries(37705) h8 e22: OrderID(37)@0:u8 MDOrderPriority(37707)@8:u8? "
          "MDDisplayQty(37706)@16:i4? ReferenceID(9633)@20:u1? OrderUpdateAction(37708)@21:e";
    const std::string orderBook = kIncrementalRoot
        + " | Entries(268) h3 e34: OrderID(37)@0:u8? MDOrderPriority(37707)@8:u8? MDEntryPx(270)@16:p7? "
          "MDDisplayQty(37706)@24:i4? SecurityID(48)@28:i4 MDUpdateAction(279)@32:e MDEntryType(269)@33:e";
    const std::string tradeSummary = kIncrementalRoot
        + " | Entries(268) h3 e30: MDEntryPx(270)@0:p7 MDEntrySize(271)@8:i4 SecurityID(48)@12:i4 "
          "RptSeq(83)@16:u4 NumberOfOrders(346)@20:i4? AggressorSide(5797)@24:e? MDUpdateAction(279)@25:e "
          "MDEntryType(269)='2' MDTradeEntryID(37711)@26:u4?"
          " | OrderIDEntries(37705) h8 e12: OrderID(37)@0:u8 LastQty(32)@8:i4";
    const std::string dailyStatistics = kIncrementalRoot
        + " | Entries(268) h3 e25: MDEntryPx(270)@0:p7? MDEntrySize(271)@8:i4? SecurityID(48)@12:i4 "
          "RptSeq(83)@16:u4 TradingReferenceDate(5796)@20:d? SettlPriceType(731)@22:b1 MDUpdateAction(279)@23:e "
          "MDEntryType(269)@24:e";
    const std::string limitsBanding = kIncrementalRoot
        + " | Entries(268) h3 e32: HighLimitPrice(1149)@0:p7? LowLimitPrice(1148)@8:p7? "
          "MaxPriceVariation(1143)@16:p7? SecurityID(48)@24:i4 RptSeq(83)@28:u4 MDUpdateAction(279)=0 "
          "MDEntryType(269)='g'";
    const std::string sessionStatistics = kIncrementalRoot
        + " | Entries(268) h3 e23: MDEntryPx(270)@0:p7 SecurityID(48)@8:i4 RptSeq(83)@12:u4 "
          "OpenCloseSettlFlag(286)@16:e? MDUpdateAction(279)@17:e MDEntryType(269)@18:e MDEntrySize(271)@19:i4?";
    const std::string snapshot =
        "LastMsgSeqNumProcessed(369)@8:u4 TotNumReports(911)@12:u4 SecurityID(48)@16:i4 RptSeq(83)@20:u4 "
        "TransactTime(60)@24:t LastUpdateTime(779)@32:t TradeDate(75)@40:d? MDSecurityTradingStatus(1682)@42:e? "
        "HighLimitPrice(1149)@43:p7? LowLimitPrice(1148)@51:p7? MaxPriceVariation(1143)@59:p7?"
        " | Entries(268) h3 e22: MDEntryPx(270)@0:p7? MDEntrySize(271)@8:i4? NumberOfOrders(346)@12:i4? "
        "MDPriceLevel(1023)@16:i1? TradingReferenceDate(5796)@17:d? OpenCloseSettlFlag(286)@19:e? "
        "SettlPriceType(731)@20:b1 MDEntryType(269)@21:e";
    const std::string orderSnapshot =
        "LastMsgSeqNumProcessed(369)@8:u4 TotNumReports(911)@12:u4 SecurityID(48)@16:i4 NoChunks(37709)@20:u4 "
        "CurrentChunk(37710)@24:u4 TransactTime(60)@28:t"
        " | Entries(268) h3 e29: OrderID(37)@0:u8 MDOrderPriority(37707)@8:u8? MDEntryPx(270)@16:p7 "
        "MDDisplayQty(37706)@24:i4 MDEntryType(269)@28:e";
    const std::string future = kDefinitionHead + kDefinitionIdentity
        + " MaturityMonthYear(200)@79:m? Currency(15)@84:s3 SettlCurrency(120)@87:s3 MatchAlgorithm(1142)@90:c "
          "MinTradeVol(562)@91:u4 MaxTradeVol(1140)@95:u4 MinPriceIncrement(969)@99:p7 DisplayFactor(9787)@107:p7 "
          "MainFraction(37702)@115:u1? SubFraction(37703)@116:u1? PriceDisplayFormat(9800)@117:u1? "
          "UnitOfMeasure(996)@118:s30 UnitOfMeasureQty(1147)@148:p7? TradingReferencePrice(1150)@156:p7? "
          "SettlPriceType(731)@164:b1 OpenInterestQty(5792)@165:i4? ClearedVolume(5791)@169:i4? "
          "HighLimitPrice(1149)@173:p7? LowLimitPrice(1148)@181:p7? MaxPriceVariation(1143)@189:p7? "
          "DecayQuantity(5818)@197:i4? DecayStartDate(5819)@201:d? OriginalContractSize(5849)@203:i4? "
          "ContractMultiplier(231)@207:i4? ContractMultiplierUnit(1435)@211:i1? FlowScheduleType(1439)@212:i1? "
          "MinPriceIncrementAmount(1146)@213:p7? UserDefinedInstrument(9779)@221:c "
          "TradingReferenceDate(5796)@222:d?"
        + kDefinitionGroups;
    const std::string spread = kDefinitionHead + "?" + kDefinitionIdentity
        + " MaturityMonthYear(200)@79:m? Currency(15)@84:s3 SecuritySubType(762)@87:s5 "
          "UserDefinedInstrument(9779)@92:c MatchAlgorithm(1142)@93:c MinTradeVol(562)@94:u4 "
          "MaxTradeVol(1140)@98:u4 MinPriceIncrement(969)@102:p7 DisplayFactor(9787)@110:p7 "
          "PriceDisplayFormat(9800)@118:u1? PriceRatio(5770)@119:p7? TickRule(6350)@127:i1? "
          "UnitOfMeasure(996)@128:s30 TradingReferencePrice(1150)@158:p7? SettlPriceType(731)@166:b1 "
          "OpenInterestQty(5792)@167:i4? ClearedVolume(5791)@171:i4? HighLimitPrice(1149)@175:p7? "
          "LowLimitPrice(1148)@183:p7? MaxPriceVariation(1143)@191:p7? MainFraction(37702)@199:u1? "
          "SubFraction(37703)@200:u1? TradingReferenceDate(5796)@201:d?"
        + kDefinitionGroups
        + " | Legs(555) h3 e18: LegSecurityID(602)@0:i4 LegSecurityIDSource(603)='8' LegSide(624)@4:e "
          "LegRatioQty(623)@5:i1 LegPrice(566)@6:p7? LegOptionDelta(1017)@14:q4?";
    const std::string option = kDefinitionHead + kDefinitionIdentity
        + " PutOrCall(201)@79:e MaturityMonthYear(200)@80:m? Currency(15)@85:s3 StrikePrice(202)@88:p7? "
          "StrikeCurrency(947)@96:s3 SettlCurrency(120)@99:s3 MinCabPrice(9850)@102:p7? "
          "MatchAlgorithm(1142)@110:c MinTradeVol(562)@111:u4 MaxTradeVol(1140)@115:u4 "
          "MinPriceIncrement(969)@119:p7? MinPriceIncrementAmount(1146)@127:p7? DisplayFactor(9787)@135:p7 "
          "TickRule(6350)@143:i1? MainFraction(37702)@144:u1? SubFraction(37703)@145:u1? "
          "PriceDisplayFormat(9800)@146:u1? UnitOfMeasure(996)@147:s30 UnitOfMeasureQty(1147)@177:p7? "
          "TradingReferencePrice(1150)@185:p7? SettlPriceType(731)@193:b1 ClearedVolume(5791)@194:i4? "
          "OpenInterestQty(5792)@198:i4? LowLimitPrice(1148)@202:p7? HighLimitPrice(1149)@210:p7? "
          "UserDefinedInstrument(9779)@218:c TradingReferenceDate(5796)@219:d?"
        + kDefinitionGroups
        + " | Underlyings(711) h3 e24: UnderlyingSecurityID(309)@0:i4 UnderlyingSecurityIDSource(305)='8' "
          "UnderlyingSymbol(311)@4:s20"
          " | RelatedInstruments(1647) h3 e24: RelatedSecurityID(1650)@0:i4 RelatedSecurityIDSource(1651)='8' "
          "RelatedSymbol(1649)@4:s20";

    struct Case
    {
        const char* name;
        std::string (*pin)();
        std::string expected;
    };
    const Case cases[] = {
        {"ChannelReset4", layoutPin<ChannelReset4>,
         kIncrementalRoot + " | Entries(268) h3 e2: MDUpdateAction(279)=0 MDEntryType(269)='J' ApplID(1180)@0:i2"},
        {"AdminHeartbeat12", layoutPin<AdminHeartbeat12>, ""},
        {"AdminLogin15", layoutPin<AdminLogin15>, "HeartBtInt(108)@8:i1"},
        {"AdminLogout16", layoutPin<AdminLogout16>, "Text(58)@8:s180"},
        {"SecurityStatus30", layoutPin<SecurityStatus30>,
         "TransactTime(60)@8:t SecurityGroup(1151)@16:s6 Asset(6937)@22:s6 SecurityID(48)@28:i4? "
         "TradeDate(75)@32:d? MatchEventIndicator(5799)@34:b1 SecurityTradingStatus(326)@35:e? "
         "HaltReason(327)@36:e SecurityTradingEvent(1174)@37:e"},
        {"QuoteRequest39", layoutPin<QuoteRequest39>,
         "TransactTime(60)@8:t QuoteReqID(131)@16:s23 MatchEventIndicator(5799)@39:b1"
         " | RelatedSym(146) h3 e30: Symbol(55)@0:s20 SecurityID(48)@20:i4 OrderQty(38)@24:i4? "
         "QuoteType(537)@28:i1 Side(54)@29:i1?"},
        {"IncrementalRefreshVolume37", layoutPin<IncrementalRefreshVolume37>,
         kIncrementalRoot
             + " | Entries(268) h3 e13: MDEntrySize(271)@0:i4 SecurityID(48)@4:i4 RptSeq(83)@8:u4 "
               "MDUpdateAction(279)@12:e MDEntryType(269)='e'"},
        {"IncrementalRefreshBook32", layoutPin<IncrementalRefreshBook32>, book},
        {"IncrementalRefreshBook46", layoutPin<IncrementalRefreshBook46>, secondGeneration(book)},
        {"IncrementalRefreshOrderBook43", layoutPin<IncrementalRefreshOrderBook43>, orderBook},
        {"IncrementalRefreshOrderBook47", layoutPin<IncrementalRefreshOrderBook47>, secondGeneration(orderBook)},
        {"IncrementalRefreshTradeSummary42", layoutPin<IncrementalRefreshTradeSummary42>, tradeSummary},
        {"IncrementalRefreshTradeSummary48", layoutPin<IncrementalRefreshTradeSummary48>,
         secondGeneration(tradeSummary, "NumberOfOrders(346)@20:i4?", "NumberOfOrders(346)@20:i4")},
        {"IncrementalRefreshDailyStatistics33", layoutPin<IncrementalRefreshDailyStatistics33>, dailyStatistics},
        {"IncrementalRefreshDailyStatistics49", layoutPin<IncrementalRefreshDailyStatistics49>,
         secondGeneration(dailyStatistics)},
        {"IncrementalRefreshLimitsBanding34", layoutPin<IncrementalRefreshLimitsBanding34>, limitsBanding},
        {"IncrementalRefreshLimitsBanding50", layoutPin<IncrementalRefreshLimitsBanding50>,
         secondGeneration(limitsBanding)},
        {"IncrementalRefreshSessionStatistics35", layoutPin<IncrementalRefreshSessionStatistics35>,
         sessionStatistics},
        {"IncrementalRefreshSessionStatistics51", layoutPin<IncrementalRefreshSessionStatistics51>,
         secondGeneration(sessionStatistics)},
        {"SnapshotFullRefresh38", layoutPin<SnapshotFullRefresh38>, snapshot},
        {"SnapshotFullRefresh52", layoutPin<SnapshotFullRefresh52>, secondGeneration(snapshot)},
        {"SnapshotFullRefreshOrderBook44", layoutPin<SnapshotFullRefreshOrderBook44>, orderSnapshot},
        {"SnapshotFullRefreshOrderBook53", layoutPin<SnapshotFullRefreshOrderBook53>, secondGeneration(orderSnapshot)},
        {"InstrumentDefinitionFuture27", layoutPin<InstrumentDefinitionFuture27>, future},
        {"InstrumentDefinitionFuture54", layoutPin<InstrumentDefinitionFuture54>, secondGeneration(future)},
        {"InstrumentDefinitionSpread29", layoutPin<InstrumentDefinitionSpread29>, spread},
        {"InstrumentDefinitionSpread56", layoutPin<InstrumentDefinitionSpread56>,
         secondGeneration(spread, "MinPriceIncrement(969)@102:p9", "MinPriceIncrement(969)@102:p9?")},
        {"InstrumentDefinitionOption41", layoutPin<InstrumentDefinitionOption41>, option},
        {"InstrumentDefinitionOption55", layoutPin<InstrumentDefinitionOption55>, secondGeneration(option)},
    };
    EXPECT_EQ(std::size(cases), templateFixtures().size());
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.pin(), c.expected);
    }
}

// Every template, with every field present (block and entries longer than
// the minimum, two entries per group) and with every optional field null
// (exact sizes, one entry per group), through a packet, the dispatch and
// the field walk.
TEST(MessageViews, EveryTemplateReadsBackAllPresentAndAllAbsent)
{
    struct Shape
    {
        const char* name;
        FixtureShape shape;
    };
    const Shape shapes[] = {{"all present, padded", presentShape}, {"all absent", absentShape}};
    for (const TemplateFixture& fixture : templateFixtures())
    {
        for (const Shape& s : shapes)
        {
            SCOPED_TRACE(std::string(fixture.name) + ", " + s.name);
            SbeEncoder encoder(77, 1700000000000000000ull);
            std::string expected;
            fixture.append(encoder, s.shape, expected);
            const std::vector<char> bytes = encoder.packet();

            const Packet packet(bytes.data(), bytes.size());
            int messages = 0;
            for (const BinaryMessage message : packet)
            {
                ++messages;
                EXPECT_EQ(message.templateId(), fixture.templateId);
                EXPECT_EQ(walkMessage(message.data(), message.size()), expected);
            }
            EXPECT_EQ(messages, 1);
        }
    }
}

// Every prefix of every fixture, in a buffer of exactly its length, is
// refused with a framing error: typify or a group check stops every read
// that would leave the message.
TEST(MessageViews, EveryPrefixOfEveryFixtureIsRefused)
{
    for (const TemplateFixture& fixture : templateFixtures())
    {
        for (const FixtureShape& shape : {presentShape, absentShape})
        {
            std::string expected;
            const std::vector<char> bytes = fixture.build(shape, expected);
            ASSERT_EQ(walkMessage(bytes.data(), bytes.size()), expected) << fixture.name;
            for (std::size_t length = 0; length < bytes.size(); ++length)
            {
                SCOPED_TRACE(std::string(fixture.name) + " cut to " + std::to_string(length));
                const std::vector<char> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
                const std::string result = walkMessage(prefix.data(), prefix.size());
                ASSERT_FALSE(result.empty());
                const std::string error = result.substr(1);
                EXPECT_TRUE(result[0] == '!'
                            && (error == kHeaderError || error == kGroupError
                                || error == notEnoughData(fixture.name)))
                    << result;
            }
        }
    }
}

TEST(MessageViews, IncrementalRefreshFields)
{
    // Price by generation: absent at INT64_MAX, else exponent -9 or -7.
    struct PriceCase
    {
        const char* name;
        std::uint16_t templateId;
        std::int64_t mantissa;
        bool present;
        std::int32_t exponent;
    };
    const PriceCase prices[] = {
        {"46 null", 46, std::numeric_limits<std::int64_t>::max(), false, 0},
        {"46 value", 46, 4500250000000, true, -9},
        {"32 value", 32, 4500250000000, true, -7},
        {"32 negative", 32, -25, true, -7},
        {"46 one below null", 46, std::numeric_limits<std::int64_t>::max() - 1, true, -9},
    };
    for (const auto& c : prices)
    {
        SCOPED_TRACE(c.name);
        SbeEncoder e;
        e.message(c.templateId, 9).group(27, 1).entry().set<std::int64_t>(0, c.mantissa).group8(22, 0);
        const std::vector<char> bytes = e.messageBytes();
        Decimal price(1, 1);
        const bool present = c.templateId == 46 ? view<IncrementalRefreshBook46>(bytes).entries()[0].entryPx(price)
                                                : view<IncrementalRefreshBook32>(bytes).entries()[0].entryPx(price);
        EXPECT_EQ(present, c.present);
        if (c.present)
        {
            EXPECT_EQ(price.mantissa, c.mantissa);
            EXPECT_EQ(price.exponent, c.exponent);
        }
        else
            EXPECT_EQ(price, Decimal(1, 1)) << "untouched";
    }

    {
        // A book refresh whose order group header is cut short still has its entries.
        SbeEncoder e;
        e.message(46, 11).set<std::uint64_t>(8, 123456789).set<std::uint8_t>(16, 0x81);
        e.group(27, 1).entry().set<std::int32_t>(12, 7001).set<std::uint8_t>(24, 3).set<std::uint8_t>(25, 1);
        e.set<char>(26, '1').raw({22, 0, 0, 0, 0});
        const std::vector<char> bytes = e.messageBytes();
        const auto book = view<IncrementalRefreshBook46>(bytes);
        EXPECT_EQ(book.transactTime().ticks(), 123456789u);
        EXPECT_TRUE(book.matchEventIndicator().endOfEvent());
        EXPECT_TRUE(book.matchEventIndicator().lastTradeMsg());
        ASSERT_EQ(book.entries().count(), 1);
        const auto entry = book.entries()[0];
        EXPECT_EQ(entry.securityId(), 7001);
        EXPECT_EQ(entry.priceLevel(), 3);
        EXPECT_EQ(entry.updateAction(), UpdateAction::Change);
        EXPECT_EQ(entry.entryType(), EntryTypeBook::Offer);
        EXPECT_EQ(failure([&] { book.orderIds(); }), kGroupError);
    }
    {
        // ReferenceID 255 is no reference; other order fields by name.
        SbeEncoder e;
        e.message(46, 9).group(27, 0).group8(22, 2);
        e.entry().set<std::uint64_t>(0, 900).set<std::uint64_t>(8, 5).set<std::int32_t>(16, 10);
        e.set<std::uint8_t>(20, 2).set<std::uint8_t>(21, 1);
        e.entry().set<std::uint64_t>(8, Sbe::nullUInt64).set<std::int32_t>(16, Sbe::nullInt32);
        e.set<std::uint8_t>(20, 255).set<std::uint8_t>(21, 2);
        const std::vector<char> bytes = e.messageBytes();
        const auto orders = view<IncrementalRefreshBook46>(bytes).orderIds();
        unsigned char reference = 0;
        unsigned long priority = 0;
        int quantity = 0;
        EXPECT_EQ(orders[0].orderId(), 900u);
        EXPECT_TRUE(orders[0].referenceId(reference));
        EXPECT_EQ(reference, 2);
        EXPECT_TRUE(orders[0].orderPriority(priority));
        EXPECT_EQ(priority, 5u);
        EXPECT_TRUE(orders[0].displayQty(quantity));
        EXPECT_EQ(orders[0].orderUpdateAction(), OrderUpdateAction::Update);
        EXPECT_FALSE(orders[1].referenceId(reference));
        EXPECT_FALSE(orders[1].orderPriority(priority));
        EXPECT_FALSE(orders[1].displayQty(quantity));
        EXPECT_EQ(reference, 2) << "untouched";
        EXPECT_EQ(orders[1].orderUpdateAction(), OrderUpdateAction::Delete);
    }
    {
        // NumberOfOrders INT32_MAX: absent in 42, a value in 48.
        SbeEncoder e;
        e.message(42, 9).group(30, 1).entry().set<std::int32_t>(20, Sbe::nullInt32).set<std::uint8_t>(24, 1);
        e.set<std::uint32_t>(26, 17).group8(12, 1).entry().set<std::uint64_t>(0, 5).set<std::int32_t>(8, 3);
        std::vector<char> bytes = e.messageBytes();
        int orders = 0;
        AggressorSide::Enum side = AggressorSide::NoAggressor;
        unsigned int tradeId = 0;
        const auto old = view<IncrementalRefreshTradeSummary42>(bytes);
        EXPECT_FALSE(old.entries()[0].numberOfOrders(orders));
        EXPECT_TRUE(old.entries()[0].aggressorSide(side));
        EXPECT_EQ(side, AggressorSide::Buy);
        EXPECT_TRUE(old.entries()[0].tradeEntryId(tradeId));
        EXPECT_EQ(tradeId, 17u);
        EXPECT_EQ(old.entries()[0].entryType(), '2');
        EXPECT_EQ(old.orderIds()[0].orderId(), 5u);
        EXPECT_EQ(old.orderIds()[0].lastQty(), 3);
        bytes[2] = 48;
        const auto newer = view<IncrementalRefreshTradeSummary48>(bytes);
        EXPECT_EQ(newer.entries()[0].numberOfOrders(), 2147483647);
        EXPECT_EQ(newer.entries()[0].entryPx().exponent, -9);
    }
    {
        // TradingReferenceDate: 0xFFFF absent, 1 is 1970-01-02.
        SbeEncoder e;
        e.message(49, 9).group(25, 2);
        e.entry().set<std::uint16_t>(20, 0xFFFF).set<std::uint8_t>(22, 0x03).set<char>(24, '6');
        e.entry().set<std::uint16_t>(20, 1).set<char>(24, 'W');
        const std::vector<char> bytes = e.messageBytes();
        const auto entries = view<IncrementalRefreshDailyStatistics49>(bytes).entries();
        Timestamp date(5);
        EXPECT_FALSE(entries[0].tradingReferenceDate(date));
        EXPECT_EQ(date.ticks(), 5u);
        EXPECT_TRUE(entries[0].settlPriceType().finalDaily());
        EXPECT_TRUE(entries[0].settlPriceType().actual());
        EXPECT_EQ(entries[0].entryType(), EntryTypeDailyStatistics::SettlementPrice);
        EXPECT_TRUE(entries[1].tradingReferenceDate(date));
        EXPECT_EQ(date.ticks(), 86400000000000ull);
        EXPECT_EQ(entries[1].entryType(), EntryTypeDailyStatistics::FixingPrice);
    }
    {
        // Limits and banding of 32 bytes with all three prices null.
        SbeEncoder e;
        e.message(50, 9).group(32, 1).entry();
        for (std::size_t offset : {0, 8, 16})
            e.set<std::int64_t>(offset, Sbe::nullPrice);
        e.set<std::int32_t>(24, 7001).set<std::uint32_t>(28, 99);
        const std::vector<char> bytes = e.messageBytes();
        const auto entry = view<IncrementalRefreshLimitsBanding50>(bytes).entries()[0];
        Decimal price;
        EXPECT_FALSE(entry.highLimitPrice(price));
        EXPECT_FALSE(entry.lowLimitPrice(price));
        EXPECT_FALSE(entry.maxPriceVariation(price));
        EXPECT_EQ(entry.securityId(), 7001);
        EXPECT_EQ(entry.rptSeq(), 99u);
        EXPECT_EQ(entry.updateAction(), 0);
        EXPECT_EQ(entry.entryType(), 'g');
    }
    {
        // Session statistics: MDEntrySize read unaligned at 19; 22-byte entries refused.
        SbeEncoder e;
        e.message(51, 9).group(23, 1).entry().set<std::int64_t>(0, 12).set<std::uint8_t>(16, 5);
        e.set<char>(18, 'N').set<std::int32_t>(19, -40);
        const std::vector<char> bytes = e.messageBytes();
        const auto entry = view<IncrementalRefreshSessionStatistics51>(bytes).entries()[0];
        int size = 0;
        OpenCloseSettlFlag::Enum flag = OpenCloseSettlFlag::DailyOpenPrice;
        EXPECT_TRUE(entry.entrySize(size));
        EXPECT_EQ(size, -40);
        EXPECT_TRUE(entry.openCloseSettlFlag(flag));
        EXPECT_EQ(flag, OpenCloseSettlFlag::IndicativeOpeningPrice);
        EXPECT_EQ(entry.entryType(), EntryTypeStatistics::HighestBid);

        SbeEncoder shortEntry;
        shortEntry.message(51, 9).group(22, 1).entry();
        const std::vector<char> shortBytes = shortEntry.messageBytes();
        EXPECT_EQ(failure([&] { view<IncrementalRefreshSessionStatistics51>(shortBytes).entries(); }),
                  notEnoughData("IncrementalRefreshSessionStatistics51.Entry"));
    }
}

TEST(MessageViews, SnapshotStatusAndAdministrativeFields)
{
    {
        // Snapshot root: status 255 absent, 17 ReadyToTrade; unaligned prices at 43.
        SbeEncoder e;
        e.message(52, 59).set<std::uint32_t>(8, 1000).set<std::uint32_t>(12, 40).set<std::int32_t>(16, 7001);
        e.set<std::uint16_t>(40, 19724).set<std::uint8_t>(42, 255).set<std::int64_t>(43, Sbe::nullPrice);
        e.set<std::int64_t>(51, 4500250000000).set<std::int64_t>(59, 1);
        e.group(22, 2).entry().set<std::int8_t>(16, 127).set<char>(21, 'J');
        e.entry().set<std::int8_t>(16, -1).set<char>(21, '0');
        std::vector<char> bytes = e.messageBytes();
        const auto snapshot = view<SnapshotFullRefresh52>(bytes);
        SecurityTradingStatus::Enum status = SecurityTradingStatus::Close;
        Decimal price;
        Timestamp date;
        EXPECT_EQ(snapshot.lastMsgSeqNumProcessed(), 1000u);
        EXPECT_EQ(snapshot.totNumReports(), 40u);
        EXPECT_EQ(snapshot.securityId(), 7001);
        EXPECT_TRUE(snapshot.tradeDate(date));
        EXPECT_EQ(date.ticks(), 19724ull * 86400000000000ull);
        EXPECT_FALSE(snapshot.securityTradingStatus(status));
        EXPECT_FALSE(snapshot.highLimitPrice(price));
        EXPECT_TRUE(snapshot.lowLimitPrice(price));
        EXPECT_EQ(price, Decimal(4500250000000, -9));
        signed char level = 0;
        EXPECT_FALSE(snapshot.entries()[0].priceLevel(level));
        EXPECT_EQ(snapshot.entries()[0].entryType(), EntryType::BookReset);
        EXPECT_TRUE(snapshot.entries()[1].priceLevel(level));
        EXPECT_EQ(level, -1);

        bytes[42] = 17;
        bytes[2] = 38;
        const auto older = view<SnapshotFullRefresh38>(bytes);
        EXPECT_TRUE(older.securityTradingStatus(status));
        EXPECT_EQ(status, SecurityTradingStatus::ReadyToTrade);
        EXPECT_TRUE(older.lowLimitPrice(price));
        EXPECT_EQ(price.exponent, -7);

        // 59 root bytes are required: size 66 fails, 67 passes.
        EXPECT_EQ(failure([&] { typify<SnapshotFullRefresh52>(BinaryMessage(bytes.data(), 66)); }), kHeaderError);
        SbeEncoder minimal;
        minimal.message(52, 58).raw({0});
        const std::vector<char> minimalBytes = minimal.messageBytes();
        EXPECT_EQ(failure([&] { typify<SnapshotFullRefresh52>(BinaryMessage(minimalBytes.data(), 66)); }),
                  notEnoughData("SnapshotFullRefresh52"));
        EXPECT_EQ(failure([&] { typify<SnapshotFullRefresh52>(BinaryMessage(minimalBytes.data(), 67)); }), "");
    }
    {
        // Order book snapshot.
        SbeEncoder e;
        e.message(53, 28).set<std::uint32_t>(20, 3).set<std::uint32_t>(24, 2).set<std::uint64_t>(28, 55);
        e.group(29, 1).entry().set<std::uint64_t>(0, 81).set<std::uint64_t>(8, Sbe::nullUInt64);
        e.set<std::int64_t>(16, 12345).set<std::int32_t>(24, 6).set<char>(28, 'E');
        const std::vector<char> bytes = e.messageBytes();
        const auto snapshot = view<SnapshotFullRefreshOrderBook53>(bytes);
        EXPECT_EQ(snapshot.noChunks(), 3u);
        EXPECT_EQ(snapshot.currentChunk(), 2u);
        EXPECT_EQ(snapshot.transactTime().ticks(), 55u);
        const auto entry = snapshot.entries()[0];
        unsigned long priority = 0;
        EXPECT_EQ(entry.orderId(), 81u);
        EXPECT_FALSE(entry.orderPriority(priority));
        EXPECT_EQ(entry.entryPx(), Decimal(12345, -9));
        EXPECT_EQ(entry.displayQty(), 6);
        EXPECT_EQ(entry.entryType(), EntryTypeBook::ImpliedBid);
    }
    {
        // Security status: no SecurityID addresses a group; short texts end at the first NUL.
        SbeEncoder e;
        e.message(30, 30).setText(16, "ES", 6).setText(22, "ESZ4XX", 6).set<std::int32_t>(28, Sbe::nullInt32);
        e.set<std::uint16_t>(32, 0xFFFF).set<std::uint8_t>(35, 17).set<std::uint8_t>(36, 6).set<std::uint8_t>(37, 4);
        const std::vector<char> bytes = e.messageBytes();
        const auto status = view<SecurityStatus30>(bytes);
        int securityId = 0;
        Timestamp date;
        SecurityTradingStatus::Enum trading = SecurityTradingStatus::Close;
        EXPECT_EQ(status.securityGroup().str(), "ES");
        EXPECT_EQ(status.asset().str(), "ESZ4XX");
        EXPECT_FALSE(status.securityId(securityId));
        EXPECT_FALSE(status.tradeDate(date));
        EXPECT_TRUE(status.securityTradingStatus(trading));
        EXPECT_EQ(trading, SecurityTradingStatus::ReadyToTrade);
        EXPECT_EQ(status.haltReason(), HaltReason::RecoveryInProcess);
        EXPECT_EQ(status.securityTradingEvent(), SecurityTradingEvent::ResetStatistics);
        RecordingContext context;
        status.serialize(context);
        EXPECT_EQ(context.text.find("SecurityID"), std::string::npos) << context.text;
    }
    {
        // A quote request id of 23 characters needs no terminator.
        SbeEncoder e;
        e.message(39, 32).setText(16, "ABCDEFGHIJKLMNOPQRSTUVW", 23).set<std::uint8_t>(39, 0x80);
        e.group(30, 1).entry().setText(0, "ESZ4", 20).set<std::int32_t>(20, 9).set<std::int32_t>(24, Sbe::nullInt32);
        e.set<std::int8_t>(28, 1).set<std::int8_t>(29, -1);
        const std::vector<char> bytes = e.messageBytes();
        const auto request = view<QuoteRequest39>(bytes);
        EXPECT_EQ(request.quoteReqId().str(), "ABCDEFGHIJKLMNOPQRSTUVW");
        EXPECT_TRUE(request.matchEventIndicator().endOfEvent());
        const auto symbol = request.relatedSym()[0];
        int quantity = 0;
        signed char side = 0;
        EXPECT_EQ(symbol.symbol().str(), "ESZ4");
        EXPECT_EQ(symbol.securityId(), 9);
        EXPECT_FALSE(symbol.orderQty(quantity));
        EXPECT_EQ(symbol.quoteType(), 1);
        EXPECT_TRUE(symbol.side(side));
        EXPECT_EQ(side, -1);
    }
    {
        // Channel reset: entries of 1 byte are refused, of 2 bytes hold ApplID.
        SbeEncoder e;
        e.message(4, 9).group(2, 1).entry().set<std::int16_t>(0, 310);
        std::vector<char> bytes = e.messageBytes();
        const auto entry = view<ChannelReset4>(bytes).entries()[0];
        EXPECT_EQ(entry.applId(), 310);
        EXPECT_EQ(entry.updateAction(), 0);
        EXPECT_EQ(entry.entryType(), 'J');
        bytes[17] = 1;
        EXPECT_EQ(failure([&] { view<ChannelReset4>(bytes).entries(); }), notEnoughData("ChannelReset4.Entry"));
    }
    {
        // Administrative messages.
        SbeEncoder login;
        login.message(15, 1).set<std::int8_t>(8, 30);
        const std::vector<char> loginBytes = login.messageBytes();
        EXPECT_EQ(view<AdminLogin15>(loginBytes).heartBtInt(), 30);

        SbeEncoder logout;
        logout.message(16, 180);
        const std::vector<char> logoutBytes = logout.messageBytes();
        EXPECT_TRUE(view<AdminLogout16>(logoutBytes).text().empty());
        EXPECT_EQ(failure([&] { typify<AdminLogout16>(BinaryMessage(logoutBytes.data(), 187)); }), kHeaderError);
        SbeEncoder shortLogout;
        shortLogout.message(16, 179);
        const std::vector<char> shortBytes = shortLogout.messageBytes();
        EXPECT_EQ(failure([&] { view<AdminLogout16>(shortBytes); }), notEnoughData("AdminLogout16"));

        SbeEncoder heartbeat;
        heartbeat.message(12, 0);
        const std::vector<char> heartbeatBytes = heartbeat.messageBytes();
        RecordingContext context;
        view<AdminHeartbeat12>(heartbeatBytes).serialize(context);
        EXPECT_EQ(context.text, "AdminHeartbeat12/0{}");
        EXPECT_EQ(failure([&] { typify<AdminHeartbeat12>(BinaryMessage(heartbeatBytes.data(), 7)); }),
                  kHeaderError);
    }
}

TEST(MessageViews, InstrumentDefinitionFields)
{
    {
        // 224 bytes of root and no group headers: the root reads, the groups do not.
        SbeEncoder e;
        e.message(27, 216).set<std::int32_t>(63, 4242).setText(43, "ABCDEFGHIJKLMNOPQRST", 20);
        e.set<std::uint32_t>(9, Sbe::nullUInt32).set<std::int64_t>(99, 12345).set<std::uint16_t>(201, 1);
        e.set<std::uint16_t>(222, 0xFFFF).set<char>(221, 'Y').set<std::uint16_t>(79, 0xFFFF);
        e.set<std::uint8_t>(81, 3).set<std::uint8_t>(82, 1);
        std::vector<char> bytes = e.messageBytes();
        ASSERT_EQ(bytes.size(), 224u);
        const auto future = view<InstrumentDefinitionFuture27>(bytes);
        unsigned int reports = 8;
        Timestamp date;
        MaturityMonthYear maturity(2024, 3, 15, 2);
        EXPECT_EQ(future.securityId(), 4242);
        EXPECT_EQ(future.securityIdSource(), '8');
        EXPECT_EQ(future.symbol().str(), "ABCDEFGHIJKLMNOPQRST");
        EXPECT_FALSE(future.totNumReports(reports));
        EXPECT_EQ(reports, 8u);
        EXPECT_FALSE(future.maturityMonthYear(maturity)) << "year 65535 hides month and day";
        EXPECT_EQ(future.minPriceIncrement(), Decimal(12345, -7));
        EXPECT_TRUE(future.decayStartDate(date));
        EXPECT_EQ(date.ticks(), 86400000000000ull);
        EXPECT_FALSE(future.tradingReferenceDate(date));
        EXPECT_EQ(future.userDefinedInstrument(), 'Y');
        EXPECT_EQ(failure([&] { future.events(); }), kGroupError);
        RecordingContext context;
        EXPECT_EQ(failure([&] { future.serialize(context); }), kGroupError);
        EXPECT_EQ(context.text.find("TotNumReports"), std::string::npos);
        EXPECT_NE(context.text.find("UserDefinedInstrument(9779)='Y';"), std::string::npos)
            << "walked up to the groups";

        bytes[2] = 54;
        bytes[43] = '\0';
        const auto newer = view<InstrumentDefinitionFuture54>(bytes);
        EXPECT_EQ(newer.minPriceIncrement(), Decimal(12345, -9));
        EXPECT_EQ(newer.minPriceIncrement().exponent, -9);
        EXPECT_TRUE(newer.symbol().empty());
    }
    {
        // A block length below the root: root fields at their offsets, groups after the declared block.
        SbeEncoder e;
        e.message(27, 100).group(9, 0).group(4, 0).group(4, 0).group(5, 1).entry();
        e.set<std::int8_t>(0, 2).set<std::int32_t>(1, Sbe::nullDecimalQty);
        std::vector<char> bytes = e.messageBytes();
        bytes.resize(224, '\0');
        bytes[63] = 42;
        const auto future = view<InstrumentDefinitionFuture27>(bytes);
        EXPECT_EQ(future.securityId(), 42);
        EXPECT_EQ(future.events().count(), 0);
        EXPECT_EQ(future.instAttrib().count(), 0);
        ASSERT_EQ(future.lotTypeRules().count(), 1);
        Decimal size;
        EXPECT_EQ(future.lotTypeRules()[0].lotType(), 2);
        EXPECT_FALSE(future.lotTypeRules()[0].minLotSize(size));
    }
    {
        // Empty groups are walked as such; MinPriceIncrement by spread generation.
        SbeEncoder e;
        e.message(29, 195).set<std::int64_t>(102, Sbe::nullPrice).set<std::uint8_t>(26, 255);
        e.group(9, 0).group(4, 0).group(4, 0).group(5, 0).group(18, 1).entry();
        e.set<std::int32_t>(0, 7).set<std::uint8_t>(4, 2).set<std::int8_t>(5, -3).set<std::int64_t>(6, 25);
        e.set<std::int32_t>(14, 5000);
        std::vector<char> bytes = e.messageBytes();
        const auto spread = view<InstrumentDefinitionSpread29>(bytes);
        unsigned char product = 0;
        EXPECT_EQ(spread.minPriceIncrement(), Decimal(std::numeric_limits<std::int64_t>::max(), -7));
        EXPECT_FALSE(spread.underlyingProduct(product));
        const auto leg = spread.legs()[0];
        Decimal price, delta;
        EXPECT_EQ(leg.legSecurityId(), 7);
        EXPECT_EQ(leg.legSecurityIdSource(), '8');
        EXPECT_EQ(leg.legSide(), LegSide::SellSide);
        EXPECT_EQ(leg.legRatioQty(), -3);
        EXPECT_TRUE(leg.legPrice(price));
        EXPECT_EQ(price, Decimal(25, -7));
        EXPECT_TRUE(leg.legOptionDelta(delta));
        EXPECT_EQ(delta, Decimal(5000, -4));
        RecordingContext context;
        spread.serialize(context);
        EXPECT_NE(context.text.find("Events(864)#0{}FeedTypes(1141)#0{}InstAttrib(870)#0{}LotTypeRules(1234)#0{}"
                                    "Legs(555)#1{["),
                  std::string::npos)
            << context.text;

        bytes[2] = 56;
        const auto newer = view<InstrumentDefinitionSpread56>(bytes);
        Decimal increment(3, 3);
        EXPECT_FALSE(newer.minPriceIncrement(increment));
        EXPECT_EQ(increment, Decimal(3, 3));
        EXPECT_TRUE(newer.legs()[0].legPrice(price));
        EXPECT_EQ(price, Decimal(25, -9));
    }
    {
        // Entries below their minimum fail when the group is taken, empty groups never.
        SbeEncoder e;
        e.message(27, 216).group(9, 0).group(3, 1).entry().group(4, 0).group(5, 0);
        const std::vector<char> bytes = e.messageBytes();
        const auto future = view<InstrumentDefinitionFuture27>(bytes);
        EXPECT_EQ(failure([&] { future.feedTypes(); }), notEnoughData("InstrumentDefinitionFuture27.FeedTypesEntry"));
        EXPECT_EQ(failure([&] { future.lotTypeRules(); }), "") << "groups after it are still located";

        SbeEncoder empty;
        empty.message(41, 213).group(9, 0).group(3, 0).group(4, 0).group(5, 0).group(0, 0).group(2, 0);
        const std::vector<char> emptyBytes = empty.messageBytes();
        const auto option = view<InstrumentDefinitionOption41>(emptyBytes);
        EXPECT_EQ(failure([&] { option.feedTypes(); }), "");
        EXPECT_EQ(failure([&] { option.underlyings(); }), "");
        EXPECT_EQ(failure([&] { option.relatedInstruments(); }), "");
    }
    {
        // Option groups past the common four.
        SbeEncoder e;
        e.message(55, 213).set<std::uint8_t>(79, 1).set<std::int64_t>(88, 1500000000);
        e.group(9, 1).entry().set<std::uint8_t>(0, 5).set<std::uint64_t>(1, 99);
        e.group(4, 1).entry().setText(0, "GBX", 3).set<std::int8_t>(3, 10);
        e.group(4, 1).entry().set<std::uint32_t>(0, 0x80001);
        e.group(5, 0);
        e.group(24, 1).entry().set<std::int32_t>(0, 11).setText(4, "UNDERLYINGSYMBOL1234", 20);
        e.group(24, 1).entry().set<std::int32_t>(0, 12).setText(4, "REL", 20);
        const std::vector<char> bytes = e.messageBytes();
        const auto option = view<InstrumentDefinitionOption55>(bytes);
        Decimal strike;
        EXPECT_EQ(option.putOrCall(), PutOrCall::Call);
        EXPECT_TRUE(option.strikePrice(strike));
        EXPECT_EQ(strike, Decimal(1500000000, -9));
        EXPECT_EQ(option.events()[0].eventType(), EventType::Activation);
        EXPECT_EQ(option.events()[0].eventTime().ticks(), 99u);
        EXPECT_EQ(option.feedTypes()[0].feedType().str(), "GBX");
        EXPECT_EQ(option.feedTypes()[0].marketDepth(), 10);
        EXPECT_TRUE(option.instAttrib()[0].instAttribValue().electronicMatchEligible());
        EXPECT_TRUE(option.instAttrib()[0].instAttribValue().impliedMatchingEligibility());
        EXPECT_EQ(option.instAttrib()[0].instAttribType(), 24);
        EXPECT_EQ(option.underlyings()[0].underlyingSecurityId(), 11);
        EXPECT_EQ(option.underlyings()[0].underlyingSymbol().str(), "UNDERLYINGSYMBOL1234");
        EXPECT_EQ(option.underlyings()[0].underlyingSecurityIdSource(), '8');
        EXPECT_EQ(option.relatedInstruments()[0].relatedSecurityId(), 12);
        EXPECT_EQ(option.relatedInstruments()[0].relatedSymbol().str(), "REL");
    }
}


// The bytes a group covers, as one value to compare: where its entries
// start, how many there are, how long each is, header plus entries, and the
// schema version the entries carry.
template <typename Group>
std::string extent(const Group& group, const std::vector<char>& bytes)
{
    const char* first = group.empty() ? nullptr : group[0].data();
    return std::to_string(first == nullptr ? -1 : first - bytes.data()) + "/" + std::to_string(group.count()) + "x"
        + std::to_string(group.entrySize()) + "/" + std::to_string(group.length()) + "/v"
        + std::to_string(group.version());
}

// A book refresh of template 46 with `entries` price entries of
// `entrySize` bytes and `orders` order entries of `orderSize` bytes.
std::vector<char> bookMessage(std::uint8_t entries, std::uint8_t orders, std::uint16_t entrySize = 32,
                              std::uint16_t orderSize = 24)
{
    SbeEncoder e;
    e.message(46, 11).group(entrySize, entries);
    for (std::uint8_t i = 0; i < entries; ++i)
        e.entry().set<std::int32_t>(12, 7000 + i);
    e.group8(orderSize, orders);
    for (std::uint8_t i = 0; i < orders; ++i)
    {
        e.entry();
        if (orderSize >= 8)
            e.set<std::uint64_t>(0, 900u + i);
    }
    return e.messageBytes();
}

TEST(MessageViews, GroupsTakenInOrderAreTheGroupsTakenAlone)
{
    struct Case
    {
        const char* name;
        std::uint8_t entries;
        std::uint8_t orders;
        std::uint16_t entrySize;
    };
    const Case cases[] = {
        {"both empty", 0, 0, 32},
        {"one price entry, no order", 1, 0, 32},
        {"three price entries, two orders", 3, 2, 32},
        {"entries longer than read", 2, 1, 45},
        {"empty entries shorter than read", 0, 3, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<char> bytes = bookMessage(c.entries, c.orders, c.entrySize);
        const auto book = view<IncrementalRefreshBook46>(bytes);
        const auto entries = book.entries();
        const auto orders = book.orderIds(entries);
        EXPECT_EQ(extent(orders, bytes), extent(book.orderIds(), bytes));
        EXPECT_EQ(orders.count(), c.orders);
        for (std::uint8_t i = 0; i < c.orders; ++i)
            EXPECT_EQ(orders[i].orderId(), 900u + i);
        // A copy of the group leads to the same place.
        const auto copy = entries;
        EXPECT_EQ(extent(book.orderIds(copy), bytes), extent(orders, bytes));
    }

    // Six groups, each taken from the one before.
    const std::vector<char> option = [] {
        SbeEncoder e;
        e.message(55, 213);
        e.group(9, 2).entry().entry();
        e.group(4, 1).entry().setText(0, "GBX", 3);
        e.group(4, 0);
        e.group(5, 3).entry().entry().entry();
        e.group(24, 1).entry().set<std::int32_t>(0, 11);
        e.group(24, 2).entry().entry().set<std::int32_t>(0, 12);
        return e.messageBytes();
    }();
    const auto definition = view<InstrumentDefinitionOption55>(option);
    const auto events = definition.events();
    const auto feedTypes = definition.feedTypes(events);
    const auto instAttrib = definition.instAttrib(feedTypes);
    const auto lotTypeRules = definition.lotTypeRules(instAttrib);
    const auto underlyings = definition.underlyings(lotTypeRules);
    const auto related = definition.relatedInstruments(underlyings);
    EXPECT_EQ(extent(feedTypes, option), extent(definition.feedTypes(), option));
    EXPECT_EQ(extent(instAttrib, option), extent(definition.instAttrib(), option));
    EXPECT_EQ(extent(lotTypeRules, option), extent(definition.lotTypeRules(), option));
    EXPECT_EQ(extent(underlyings, option), extent(definition.underlyings(), option));
    EXPECT_EQ(extent(related, option), extent(definition.relatedInstruments(), option));
    EXPECT_EQ(feedTypes[0].feedType().str(), "GBX");
    EXPECT_EQ(underlyings[0].underlyingSecurityId(), 11);
    EXPECT_EQ(related[1].relatedSecurityId(), 12);
}

TEST(MessageViews, AGroupOfAnotherMessageIsNotFollowed)
{
    // Handing over a group of the wrong message gives this message's group,
    // found by the walk from its root, not a position in the other message.
    const std::vector<char> first = bookMessage(3, 1);
    const std::vector<char> second = bookMessage(1, 2);
    const auto a = view<IncrementalRefreshBook46>(first);
    const auto b = view<IncrementalRefreshBook46>(second);
    const auto orders = b.orderIds(a.entries());
    EXPECT_EQ(extent(orders, second), extent(b.orderIds(), second));
    EXPECT_EQ(orders.count(), 2);
    EXPECT_EQ(orders[1].orderId(), 901u);

    // A shorter view over the same bytes is another message too.
    const std::vector<char> bytes = bookMessage(1, 1);
    const auto whole = view<IncrementalRefreshBook46>(bytes);
    const auto cut = typify<IncrementalRefreshBook46>(
        BinaryMessage(bytes.data(), static_cast<unsigned short>(bytes.size() - 24)));
    EXPECT_EQ(failure([&] { cut.orderIds(whole.entries()); }), kGroupError);
}

TEST(MessageViews, EntriesBeforeACutOffGroupStayReadable)
{
    // The first group fits and the header of the second is cut off: the
    // first is taken and read whole, the second is refused when it is taken.
    for (const std::size_t kept : {0, 1, 7})
    {
        SCOPED_TRACE(kept);
        SbeEncoder e;
        e.message(46, 11).group(32, 2).entry().set<std::int32_t>(12, 7001).entry().set<std::int32_t>(12, 7002);
        if (kept != 0)
            e.entry(kept);
        const std::vector<char> bytes = e.messageBytes();
        const auto book = view<IncrementalRefreshBook46>(bytes);
        const auto entries = book.entries();
        ASSERT_EQ(entries.count(), 2);
        EXPECT_EQ(entries.length(), 3 + 2 * 32);
        std::vector<int> ids;
        for (const auto entry : entries)
            ids.push_back(entry.securityId());
        EXPECT_EQ(ids, (std::vector<int> {7001, 7002}));
        EXPECT_EQ(failure([&] { book.orderIds(entries); }), kGroupError);
        EXPECT_EQ(failure([&] { book.orderIds(); }), kGroupError);
    }
}

TEST(MessageViews, GroupsTakenInOrderRefuseWhatGroupsTakenAloneRefuse)
{
    struct Case
    {
        const char* name;
        std::vector<char> (*bytes)();
        std::string expected;
    };
    const Case cases[] = {
        {"second header missing", [] { return SbeEncoder().message(46, 11).group(32, 0).messageBytes(); },
         kGroupError},
        {"second header cut short",
         [] { return SbeEncoder().message(46, 11).group(32, 0).raw({24, 0, 0, 0, 0}).messageBytes(); }, kGroupError},
        {"order entries beyond the message",
         [] { return SbeEncoder().message(46, 11).group(32, 0).group8(24, 2).entry().messageBytes(); }, kGroupError},
        {"order entries shorter than read", [] { return bookMessage(0, 1, 32, 21); },
         notEnoughData("IncrementalRefreshBook46.OrderIDEntry")},
        {"order entry size 0 with entries", [] { return bookMessage(1, 3, 32, 0); },
         notEnoughData("IncrementalRefreshBook46.OrderIDEntry")},
        {"short order entries beyond the message",
         [] { return SbeEncoder().message(46, 11).group(32, 0).group8(21, 9).entry().messageBytes(); }, kGroupError},
        {"entries, then the second header missing",
         [] { return SbeEncoder().message(46, 11).group(32, 2).entry().entry().messageBytes(); }, kGroupError},
        {"entries, then the second header cut short",
         [] { return SbeEncoder().message(46, 11).group(32, 1).entry().raw({24, 0, 0, 0, 0, 0, 0}).messageBytes(); },
         kGroupError},
        {"entries one byte beyond the message",
         [] { return SbeEncoder().message(46, 11).group(32, 1).entry(31).messageBytes(); }, kGroupError},
        {"entries, then an empty second group", [] { return bookMessage(3, 0); }, ""},
        {"entries, then a second header with no room for its entries",
         [] { return SbeEncoder().message(46, 11).group(32, 1).entry().group8(24, 1).messageBytes(); }, kGroupError},
        {"well formed", [] { return bookMessage(2, 2); }, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<char> bytes = c.bytes();
        const auto book = view<IncrementalRefreshBook46>(bytes);
        EXPECT_EQ(failure([&] { book.orderIds(book.entries()); }), c.expected);
        EXPECT_EQ(failure([&] { book.orderIds(); }), c.expected);
    }
}

}
