// The message views as a whole: their layouts as published, every template
// read back through a packet and the dispatch, every prefix refused.
#include "cme/protocol/MessageDispatch.h"
#include "cme/protocol/Packet.h"
#include "cme/protocol/tests/support/MessageFixtures.h"
#include "cme/protocol/tests/support/SbeEncoder.h"
#include "cme/protocol/tests/support/ViewChecks.h"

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

// Dispatches one SBE message and walks the view it gets: the recorded walk,
// "unknown" for an unknown template, or "!" and the text of the exception.
std::string walkMessage(const char* data, std::size_t size)
{
    // A runtime_error raised while building the message, dispatching it or walking its fields ends
    // up in the catch below and becomes text, so callers compare one string for success and
    // failure alike. An exception of another type passes through and fails the test.
    try
    {
        // The length is narrowed to 16 bits, so a message handed in here must be at most 65535
        // bytes: 65536 would wrap to 0 and the walk would see an empty message.
        const BinaryMessage message(data, static_cast<unsigned short>(size));
        // The context lives inside the try block, so fields recorded before an exception are
        // dropped with it. A damaged message therefore yields just its error, not a partial walk
        // followed by one.
        RecordingContext context;
        // The generic lambda is instantiated for each view type the dispatch can pass, which is
        // why one line serves all templates. The view itself writes its fields into the context;
        // the returned flag tells whether the template id was recognised.
        const bool known = processTypified(message, [&](const auto& typed) { typed.serialize(context); });
        return known ? context.text : "unknown";
    }
    catch (const std::runtime_error& e)
    {
        // The leading "!" keeps an error apart from a recorded walk and from "unknown". The prefix
        // test checks for this mark and strips it before it compares the text.
        return std::string("!") + e.what();
    }
}

// The layouts as published, written for the first generation; the second
// generation of a pair has the same with PRICE9 (p9) in place of PRICE (p7),
// and the edits listed with it.
const std::string kIncrementalRoot = "TransactTime(60)@8:t MatchEventIndicator(5799)@16:b1";
// A pin reads name(tag)@offset:type, with "?" for an optional field. Root offsets count from the
// start of the 8-byte SBE header, so the first field is at 8. The string stops right after the
// type of UnderlyingProduct, without a trailing space, so that the spread can append "?" to make
// that field optional; the next part brings its own leading space.
const std::string kDefinitionHead =
    "MatchEventIndicator(5799)@8:b1 TotNumReports(911)@9:u4? SecurityUpdateAction(980)@13:e "
    "LastUpdateTime(779)@14:t MDSecurityTradingStatus(1682)@22:e? ApplID(1180)@23:i2 MarketSegmentID(1300)@25:u1 "
    "UnderlyingProduct(462)@26:u1";
// Starts at 27, the byte after UnderlyingProduct at 26. A field written with "=" is a constant and
// takes no bytes: SecurityID covers 63 to 66 and SecurityType follows at 67, although
// SecurityIDSource is listed between them. The part ends at 73 + 6 = 79, where the future, spread
// and option layouts go separate ways.
const std::string kDefinitionIdentity =
    " SecurityExchange(207)@27:s4 SecurityGroup(1151)@31:s6 Asset(6937)@37:s6 Symbol(55)@43:s20 "
    "SecurityID(48)@63:i4 SecurityIDSource(22)='8' SecurityType(167)@67:s6 CFICode(461)@73:s6";
// After "|" comes a group: h is the size of its header, e the bytes of one entry as the view reads
// it, and entry offsets start again at 0. For Events, one byte of type plus eight of time give e9.
// The order of the groups is part of the pin, because a group begins where the one before it ends.
const std::string kDefinitionGroups =
    " | Events(864) h3 e9: EventType(865)@0:e EventTime(1145)@1:t"
    " | FeedTypes(1141) h3 e4: MDFeedType(1022)@0:s3 MarketDepth(264)@3:i1"
    " | InstAttrib(870) h3 e4: InstAttribType(871)=24 InstAttribValue(872)@0:b4"
    " | LotTypeRules(1234) h3 e5: LotType(1093)@0:i1 MinLotSize(1231)@1:q4?";

// Takes the first-generation pin by value and edits that copy, so the caller's string can serve
// both rows of a pair. The optional edit replaces the first match of the given text and nothing
// after it.
std::string secondGeneration(std::string pin, const std::string& from = "", const std::string& to = "")
{
    // The search resumes at the position just rewritten, which now reads ":p9" and no longer
    // matches, so the loop moves on and ends. A following "?" is left in place, and no offset
    // needs changing because both price types take eight bytes.
    for (std::size_t at = pin.find(":p7"); at != std::string::npos; at = pin.find(":p7", at))
        pin.replace(at, 3, ":p9");
    // The edit runs after the prices are rewritten, so its text must already be in
    // second-generation form: the spread row looks for "@102:p9", and "@102:p7" would not be
    // found.
    if (!from.empty())
    {
        const std::size_t at = pin.find(from);
        // A mistyped edit is reported here instead of silently leaving the pin unchanged.
        // ASSERT_NE cannot be used in a function that returns a value, so the test carries on, and
        // the check below keeps replace from throwing on npos.
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos)
            pin.replace(at, from.size(), to);
    }
    return pin;
}

TEST(MessageViews, LayoutsAsPublished)
{
    // The entry size closes the sum of the fields: MDEntryType at 26 takes one byte, giving e27,
    // and OrderUpdateAction at 21 gives e22. These are the bytes the view reads; entries on the
    // wire may be longer. The order entries sit behind an 8-byte group header instead of the
    // 3-byte one.
    const std::string book = kIncrementalRoot
        + " | Entries(268) h3 e27: MDEntryPx(270)@0:p7? MDEntrySize(271)@8:i4? SecurityID(48)@12:i4 "
          "RptSeq(83)@16:u4 NumberOfOrders(346)@20:i4? MDPriceLevel(1023)@24:u1 MDUpdateAction(279)@25:e "
          "MDEntryType(269)@26:e"
          " | OrderIDEntries(37705) h8 e22: OrderID(37)@0:u8 MDOrderPriority(37707)@8:u8? "
          "MDDisplayQty(37706)@16:i4? ReferenceID(9633)@20:u1? OrderUpdateAction(37708)@21:e";
    const std::string orderBook = kIncrementalRoot
        + " | Entries(268) h3 e34: OrderID(37)@0:u8? MDOrderPriority(37707)@8:u8? MDEntryPx(270)@16:p7? "
          "MDDisplayQty(37706)@24:i4? SecurityID(48)@28:i4 MDUpdateAction(279)@32:e MDEntryType(269)@33:e";
    // MDEntryType is a constant here, so MDTradeEntryID starts at 26, directly after the one-byte
    // MDUpdateAction at 25, and its four bytes bring the entry to 30.
    const std::string tradeSummary = kIncrementalRoot
        + " | Entries(268) h3 e30: MDEntryPx(270)@0:p7 MDEntrySize(271)@8:i4 SecurityID(48)@12:i4 "
          "RptSeq(83)@16:u4 NumberOfOrders(346)@20:i4? AggressorSide(5797)@24:e? MDUpdateAction(279)@25:e "
          "MDEntryType(269)='2' MDTradeEntryID(37711)@26:u4?"
          " | OrderIDEntries(37705) h8 e12: OrderID(37)@0:u8 LastQty(32)@8:i4";
    const std::string dailyStatistics = kIncrementalRoot
        + " | Entries(268) h3 e25: MDEntryPx(270)@0:p7? MDEntrySize(271)@8:i4? SecurityID(48)@12:i4 "
          "RptSeq(83)@16:u4 TradingReferenceDate(5796)@20:d? SettlPriceType(731)@22:b1 MDUpdateAction(279)@23:e "
          "MDEntryType(269)@24:e";
    // Both the action and the entry type are constants, so the last bytes of an entry are those of
    // RptSeq: 28 + 4 = 32.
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
    // The shared head is used as it stands, so UnderlyingProduct is required here, as in the
    // option; the spread differs.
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
    // The "?" attaches to the last field of the head and makes UnderlyingProduct optional in the
    // spread alone. Legs come after the four shared groups, with 14 + 4 = 18 bytes read per entry.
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
    // PutOrCall takes the byte at 79, which moves MaturityMonthYear to 80 and Currency to 85, one
    // further than in the future. The shared parts before it are unaffected because they end at
    // 79.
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

    // The pin is held as a function pointer and called in the loop, so anything it reports falls
    // under the trace of its own row.
    struct Case
    {
        const char* name;
        std::string (*pin)();
        std::string expected;
    };
    // Both rows of a pair are built from the same string. Two pairs carry an edit besides the
    // price type: NumberOfOrders of the trade summary loses its "?", and MinPriceIncrement of the
    // spread gains one. An empty expectation means a template without fields.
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
    // Ties this table to the fixtures by count, so a template added to one and not the other fails
    // here. Names are not compared, so a row listed twice in place of another would still pass
    // this check.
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
            // The fixture writes its message and the walk expected of it in one call. Both the
            // encoder and the string are created anew for each shape, so nothing of the previous
            // shape remains in them.
            fixture.append(encoder, s.shape, expected);
            const std::vector<char> bytes = encoder.packet();

            const Packet packet(bytes.data(), bytes.size());
            int messages = 0;
            for (const BinaryMessage message : packet)
            {
                ++messages;
                EXPECT_EQ(message.templateId(), fixture.templateId);
                // The bounds come from the packet, not from the fixture, so a message framed too
                // short or too long shows up as a different walk or an error.
                EXPECT_EQ(walkMessage(message.data(), message.size()), expected);
            }
            // Without this count a packet that yields no message would skip the loop body and pass
            // unchecked.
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
            // The whole message must read back first. If the fixture itself were broken, the
            // refusals below would prove nothing about the cut, so the test stops here.
            ASSERT_EQ(walkMessage(bytes.data(), bytes.size()), expected) << fixture.name;
            // Runs from the empty prefix up to one byte short of the whole. The last length
            // matters most: it takes a single byte from the final block or entry, which may be
            // mere padding, and must still be refused because the declared sizes no longer fit.
            for (std::size_t length = 0; length < bytes.size(); ++length)
            {
                SCOPED_TRACE(std::string(fixture.name) + " cut to " + std::to_string(length));
                // A copy is made so that a read past the cut leaves the allocation, where a memory
                // checker can see it. A shortened view of the full buffer would find valid bytes
                // there and hide the mistake.
                const std::vector<char> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
                const std::string result = walkMessage(prefix.data(), prefix.size());
                // Stops before the two lines below, which need at least one character: substr(1)
                // throws on an empty string.
                ASSERT_FALSE(result.empty());
                const std::string error = result.substr(1);
                // The text must match one of three errors in full. The error for entries shorter
                // than read is not among them, since a cut leaves the entry size declared in the
                // group header as it was. A result of "unknown" fails on the missing "!".
                EXPECT_TRUE(result[0] == '!'
                            && (error == kHeaderError || error == kGroupError
                                || error == notEnoughData(fixture.name)))
                    << result;
            }
        }
    }
}

}
