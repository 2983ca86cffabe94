/*
 * Pins the exact text that toStr gives for the settings types and their enumerations, and what the
 * parsing functions accept. Each test holds a table of named cases and loops over it, with
 * SCOPED_TRACE naming the case in a failure message. Settings are compared as whole strings, so a
 * renamed key, a moved field or a changed default shows up as a difference. The enumeration tests
 * also fix the number behind each constant and the error raised for values outside the range.
 */
#include "cme/base/HandlerSettings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

namespace Quarn::CME::Telq
{
namespace
{

// Seeds the string with one character and drops it again, because toStr must append to what is
// already there. If it overwrote instead, the cut would take the opening bracket and the
// comparison would fail.
template <typename T>
std::string text(const T& value)
{
    std::string out = "<";
    toStr(out, value);
    return out.substr(1);
}

const std::string s_offThreshold = "[enabled=false,threshold=0]";
const std::string s_defaultRecoveryFeeds =
    "[layout=FeedAWithFailoverToFeedB,heartbeatInterval=30,feedANetworkInterfaces=,feedBNetworkInterfaces=]";
// Needs s_offThreshold to stay above it: strings built at start-up within one source file are
// constructed in the order they are written.
const std::string s_defaultDirectBooks = "[maintain=true,bboTracking=[price=" + s_offThreshold +
    ",quantity=" + s_offThreshold + ",numberOfOrders=" + s_offThreshold + "]][defaultDepth=10]";

TEST(HandlerSettingsTest, DefaultTexts)
{
    struct Case
    {
        const char* name;
        std::string got;
        std::string expected;
    };
    // The last row takes parts of its expected text from text() itself, so for those it checks how
    // the parts are joined. Their wording is checked against literals in the rows above, which
    // therefore have to stay.
    const Case cases[] = {
        // Log replay reads this text back: keys, order and names are a file
        // format and must not change.
        {"session settings", text(SessionSettings()),
         "[joinRecovery=InstrumentsAndMarketState,gapAndErrorHandling=RecoverMarketState,"
         "marketRecovery=BothMboAndMbp]"},
        {"recovery feeds", text(RecoveryFeedSettings()), s_defaultRecoveryFeeds},
        {"incremental feeds", text(RealtimeFeedSettings()),
         "[layout=BothFeedsWithArbitrage,heartbeatInterval=30,feedANetworkInterfaces=,feedBNetworkInterfaces=,"
         "outOfOrderPacketMaxInterval=100,lostPacketWaitTime=10000]"},
        {"debug logging", text(HandlerDebugLoggingSettings()),
         "[traceFeeds=false,traceMessages=Disabled,traceBooks=false]"},
        {"memory pool", text(MemoryPoolSettings()), "[blockIncrease=16,increaseQty=16,chunkSize=256,chunkScaling=2]"},
        {"selection", text(InstrumentSelection()),
         "[securityIds=<empty>][securityGroups=<empty>][symbols=<empty>][assets=<empty>]"},
        {"book management", text(BookManagement()),
         "[updateNotification=OnEndOfEvent,mboBooks=[maintain=false,bboTracking=[price=" + s_offThreshold +
             "]],directBooks=" + s_defaultDirectBooks + ",impliedBooks=[maintain=true,bboTracking=[price=" +
             s_offThreshold + ",quantity=" + s_offThreshold +
             "]][defaultDepth=2],consolidatedBooks=[maintain=false,bboTracking=[price=" + s_offThreshold +
             ",quantity=" + s_offThreshold + "]]]"},
        {"handler settings", text(HandlerSettings()),
         "[channel=0,recoveryQueueMaxSize=100000,instrumentCache=,feedSettings=[connectivityConfigurationFile=,"
         "maxPacketSize=1420,instrumentFeeds=" +
             s_defaultRecoveryFeeds + ",snapshotFeeds=" + s_defaultRecoveryFeeds + ",mboSnapshotFeeds=" +
             s_defaultRecoveryFeeds + ",incrementalFeeds=" + text(RealtimeFeedSettings()) +
             "],tradeProcessing=SummaryLevel,bookManagement=" + text(BookManagement()) +
             ",debugLogging=" + text(HandlerDebugLoggingSettings()) + ",memoryPool=" + text(MemoryPoolSettings()) +
             "]"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, c.got);
    }
}

TEST(HandlerSettingsTest, FilledTexts)
{
    // The three recovery feeds each get a different change: the layout, the heartbeat, the
    // interfaces. A feed printed in another's place would then give a wrong text, which equal
    // values would hide. Fields left alone must still show their defaults.
    HandlerSettings handler;
    handler.channel = 310;
    handler.recoveryQueueMaxSize = 7;
    handler.instrumentCache = "/var/cache/310.cache";
    handler.tradeProcessing = TradeProcessing::OrderDetails;
    handler.feedSettings.connectivityConfigurationFile = "config.xml";
    handler.feedSettings.maxPacketSize = 65535;
    handler.feedSettings.instrumentFeeds.layout = RecoveryFeedLayout::FeedBOnly;
    handler.feedSettings.snapshotFeeds.heartbeatInterval = 5;
    handler.feedSettings.mboSnapshotFeeds.feedBNetworkInterfaces = "eth1;eth2";
    handler.feedSettings.incrementalFeeds.layout = RealtimeFeedLayout::FeedAOnly;
    handler.feedSettings.incrementalFeeds.feedANetworkInterfaces = "lo";
    // The largest 32-bit unsigned value; a conversion through a signed 32-bit type would print -1.
    handler.feedSettings.incrementalFeeds.outOfOrderPacketMaxInterval = 4294967295u;
    handler.feedSettings.incrementalFeeds.lostPacketWaitTime = 0;
    handler.bookManagement.updateNotification = BookUpdateNotification::OnSecurityChange;
    handler.bookManagement.mboBooks.maintain = true;
    // A Decimal takes mantissa and exponent: 25 times ten to the power -2 is 0.25. The braces take
    // the threshold first and the enabled flag second, the reverse of their order in the text.
    handler.bookManagement.mboBooks.bboTracking.price = {Decimal(25, -2), true};
    handler.bookManagement.directBooks.defaultDepth = 255;
    handler.bookManagement.directBooks.bboTracking.numberOfOrders = {Decimal(3, 0), true};
    handler.bookManagement.impliedBooks.maintain = false;
    handler.bookManagement.consolidatedBooks.maintain = true;
    // Gives -1.5 with the flag off. The number is still expected in the text, so a disabled
    // threshold is not printed as zero.
    handler.bookManagement.consolidatedBooks.bboTracking.quantity = {Decimal(-15, -1), false};
    handler.debugLogging = {true, MessageTracing::FixFormat, true};
    // Filled by position: blockIncrease 16, increaseQty 4, chunkSize 4, chunkScaling 2. Reordering
    // the struct's fields would change what these numbers mean.
    handler.memoryPool = {16, 4, 4, 2};

    SessionSettings session;
    session.joinRecovery = JoinRecoveryOptions::Disabled;
    session.gapAndErrorHandling = GapAndErrorHandlingOptions::ContinueProcessing;
    session.marketRecovery = MarketRecoveryOptions::MboOnly;

    InstrumentSelection ids;
    ids.securityIds = {1, 2};
    InstrumentSelection all;
    all.securityIds = {-5};
    all.securityGroups = {"ES", "NQ"};
    all.symbols = {"ESZ6"};
    // The comma goes between elements, so the empty second element leaves "ES," with nothing after
    // it. That keeps it distinct from a list without elements, which has a marker of its own.
    all.assets = {"ES", ""};

    struct Case
    {
        const char* name;
        std::string got;
        std::string expected;
    };
    // The direct books row cuts its piece out of the whole book management text: ",directBooks="
    // is 13 characters long, so the piece begins right after the equals sign and runs for the
    // length of s_defaultDirectBooks.
    const Case cases[] = {
        {"threshold 0.25", text(BboThreshold {Decimal(25, -2), true}), "[enabled=true,threshold=0.25]"},
        {"direct books group", text(BookManagement()).substr(text(BookManagement()).find(",directBooks=") + 13,
                                                              s_defaultDirectBooks.size()),
         "[maintain=true,bboTracking=[price=[enabled=false,threshold=0],quantity=[enabled=false,threshold=0],"
         "numberOfOrders=[enabled=false,threshold=0]]][defaultDepth=10]"},
        {"ids 1 and 2", text(ids), "[securityIds=1,2][securityGroups=<empty>][symbols=<empty>][assets=<empty>]"},
        {"every list", text(all), "[securityIds=-5][securityGroups=ES,NQ][symbols=ESZ6][assets=ES,]"},
        {"session", text(session),
         "[joinRecovery=Disabled,gapAndErrorHandling=ContinueProcessing,marketRecovery=MboOnly]"},
        {"handler", text(handler),
         "[channel=310,recoveryQueueMaxSize=7,instrumentCache=/var/cache/310.cache,feedSettings=["
         "connectivityConfigurationFile=config.xml,maxPacketSize=65535,"
         "instrumentFeeds=[layout=FeedBOnly,heartbeatInterval=30,feedANetworkInterfaces=,feedBNetworkInterfaces=],"
         "snapshotFeeds=[layout=FeedAWithFailoverToFeedB,heartbeatInterval=5,feedANetworkInterfaces=,"
         "feedBNetworkInterfaces=],"
         "mboSnapshotFeeds=[layout=FeedAWithFailoverToFeedB,heartbeatInterval=30,feedANetworkInterfaces=,"
         "feedBNetworkInterfaces=eth1;eth2],"
         "incrementalFeeds=[layout=FeedAOnly,heartbeatInterval=30,feedANetworkInterfaces=lo,feedBNetworkInterfaces=,"
         "outOfOrderPacketMaxInterval=4294967295,lostPacketWaitTime=0]],"
         "tradeProcessing=OrderDetails,"
         "bookManagement=[updateNotification=OnSecurityChange,"
         "mboBooks=[maintain=true,bboTracking=[price=[enabled=true,threshold=0.25]]],"
         "directBooks=[maintain=true,bboTracking=[price=[enabled=false,threshold=0],quantity=[enabled=false,"
         "threshold=0],numberOfOrders=[enabled=true,threshold=3]]][defaultDepth=255],"
         "impliedBooks=[maintain=false,bboTracking=[price=[enabled=false,threshold=0],quantity=[enabled=false,"
         "threshold=0]]][defaultDepth=2],"
         "consolidatedBooks=[maintain=true,bboTracking=[price=[enabled=false,threshold=0],quantity=[enabled=false,"
         "threshold=-1.5]]]],"
         "debugLogging=[traceFeeds=true,traceMessages=FixFormat,traceBooks=true],"
         "memoryPool=[blockIncrease=16,increaseQty=4,chunkSize=4,chunkScaling=2]]"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, c.got);
    }
}

TEST(HandlerSettingsTest, EnumerationTexts)
{
    // The position of a name in names is the number of its constant, so the lists follow the
    // numeric order from zero without gaps. type is also the name that the error text must carry.
    struct Case
    {
        const char* type;
        std::function<void(std::string&, int)> render;
        std::vector<const char*> names;
    };
    // Lets one table hold enumerations of different types. The tag is passed for its type alone:
    // decltype does not evaluate it, so the inner lambda needs no capture, and the cast picks the
    // toStr for that enumeration.
    const auto as = [](auto tag) {
        return [](std::string& out, int value) { toStr(out, static_cast<decltype(tag)>(value)); };
    };
    const Case cases[] = {
        {"RecoveryFeedLayout", as(RecoveryFeedLayout::Enum {}),
         {"FeedAOnly", "FeedBOnly", "FeedAWithFailoverToFeedB", "FeedBWithFailoverToFeedA"}},
        {"RealtimeFeedLayout", as(RealtimeFeedLayout::Enum {}),
         {"FeedAOnly", "FeedBOnly", "FeedAWithFailoverToFeedB", "FeedBWithFailoverToFeedA",
          "BothFeedsWithArbitrage"}},
        {"JoinRecoveryOptions", as(JoinRecoveryOptions::Enum {}),
         {"Disabled", "Instruments", "InstrumentsAndMarketState"}},
        {"GapAndErrorHandlingOptions", as(GapAndErrorHandlingOptions::Enum {}),
         {"RecoverMarketState", "RecoverInstrumentsAndMarketState", "ContinueProcessing"}},
        {"MarketRecoveryOptions", as(MarketRecoveryOptions::Enum {}), {"MbpOnly", "MboOnly", "BothMboAndMbp"}},
        {"TradeProcessing", as(TradeProcessing::Enum {}), {"SummaryLevel", "OrderDetails"}},
        {"MessageTracing", as(MessageTracing::Enum {}), {"Disabled", "SbeFormat", "FixFormat"}},
        {"BookUpdateNotification", as(BookUpdateNotification::Enum {}), {"OnSecurityChange", "OnEndOfEvent"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        for (std::size_t value = 0; value < c.names.size(); ++value)
        {
            std::string out = "x";
            c.render(out, static_cast<int>(value));
            EXPECT_EQ(std::string("x") + c.names[value], out);
        }
        // Tries the first number past the last name and one below zero. A constant added at the
        // end of an enumeration but not named here makes the first of them valid, and ADD_FAILURE
        // reports it.
        for (int bad : {static_cast<int>(c.names.size()), -1})
        {
            std::string out;
            try
            {
                c.render(out, bad);
                ADD_FAILURE() << "no error for " << bad;
            }
            catch (const std::out_of_range& e)
            {
                // The number is expected as unsigned, so -1 appears as 4294967295 where unsigned
                // int has 32 bits.
                EXPECT_EQ("Cannot convert constant to/from text because it's out of a valid range [enumType=" +
                              std::string(c.type) + ",constant=" + std::to_string(static_cast<unsigned>(bad)) +
                              "]. ",
                          e.what());
            }
            // Reached after the exception too: a failed conversion must leave no partial text
            // behind.
            EXPECT_EQ("", out);
        }
    }
}

TEST(HandlerSettingsTest, Parsers)
{
    struct Case
    {
        const char* text;
        // The value, or -1 when refused.
        int join;
        int gap;
        int market;
        int tracing;
    };
    // Disabled belongs to two enumerations and is accepted in two columns, as 0 in both. The last
    // four rows show that matching is exact: other letter case, a trailing space and empty text
    // are refused.
    const Case cases[] = {
        {"Disabled", 0, -1, -1, 0},
        {"Instruments", 1, -1, -1, -1},
        {"InstrumentsAndMarketState", 2, -1, -1, -1},
        {"RecoverMarketState", -1, 0, -1, -1},
        {"RecoverInstrumentsAndMarketState", -1, 1, -1, -1},
        {"ContinueProcessing", -1, 2, -1, -1},
        {"MbpOnly", -1, -1, 0, -1},
        {"MboOnly", -1, -1, 1, -1},
        {"BothMboAndMbp", -1, -1, 2, -1},
        {"SbeFormat", -1, -1, -1, 1},
        {"FixFormat", -1, -1, -1, 2},
        {"mboonly", -1, -1, -1, -1},
        {"disabled", -1, -1, -1, -1},
        {"Disabled ", -1, -1, -1, -1},
        {"", -1, -1, -1, -1},
    };
    // Turns a refusal into -1, which cannot be confused with the constants since they count from
    // zero. It also checks that the error quotes the input, for example ",constant=mboonly]. ". An
    // exception of another type is not caught and fails the test.
    const auto parse = [](auto function, const std::string& text) {
        try
        {
            return static_cast<int>(function(text));
        }
        catch (const std::out_of_range& e)
        {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(",constant=" + text + "]. ")) << e.what();
            return -1;
        }
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.join, parse(strToJoinRecoveryOptions, c.text));
        EXPECT_EQ(c.gap, parse(strToGapAndErrorHandlingOptions, c.text));
        EXPECT_EQ(c.market, parse(strToMarketRecoveryOptions, c.text));
        // fromStr reports refusal through its result instead of throwing. 99 is none of the
        // constants, so a refused text that still changed the output would be noticed below.
        MessageTracing::Enum tracing = static_cast<MessageTracing::Enum>(99);
        const bool parsed = fromStr(tracing, c.text, std::strlen(c.text));
        EXPECT_EQ(c.tracing >= 0, parsed);
        EXPECT_EQ(parsed ? c.tracing : 99, static_cast<int>(tracing));
    }
    // The length bounds the text.
    MessageTracing::Enum tracing = MessageTracing::Disabled;
    // Nine characters cover FixFormat and leave the X out.
    EXPECT_TRUE(fromStr(tracing, "FixFormatX", 9));
    EXPECT_EQ(MessageTracing::FixFormat, tracing);
    // A null pointer with length zero is refused like empty text, so it must not be dereferenced.
    EXPECT_FALSE(fromStr(tracing, nullptr, 0));
}

}
}
