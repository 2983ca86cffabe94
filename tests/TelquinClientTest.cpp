// Client code of libquarn-telquin: the packet views are compiled here, inline,
// and their failures come from functions the library exports.
#include "cme/channel/Handler.h"
#include "cme/network/FeedEngine.h"
#include "cme/protocol/Packet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

TEST(TelquinClient, InlineViewsReachTheExportedFailures)
{
    // The size goes in through sizeof, so the 11 in the expected message follows from this array;
    // change both together.
    const char shortBuffer[11] = {};
    try
    {
        Quarn::CME::Telq::Packet packet(shortBuffer, sizeof shortBuffer);
        FAIL() << "a buffer of 11 bytes made a packet";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_NE(std::string(e.what()).find("Size of buffer is 11 byte(s)"), std::string::npos);
    }

    // Header, then a message whose prefix of 0 cannot be walked.
    const char zeroPrefix[16] = {};
    // Built outside the EXPECT_THROW on purpose: these 16 bytes are enough for a packet, and only
    // reading the first message through begin() may fail. A throw from the constructor would fail
    // the test.
    const Quarn::CME::Telq::Packet packet(zeroPrefix, sizeof zeroPrefix);
    EXPECT_THROW(*packet.begin(), std::runtime_error);
}

// A client's own engine listener: its base, the engine and the settings text
// all come from the library.
TEST(TelquinClient, RunsAFeedEngineWithItsOwnListener)
{
    // Declared before the engine that receives its address, so it outlives the engine.
    struct Listener : Quarn::CME::Telq::FeedEngineListener
    {
        void onFeedEngineThreadBegin(const Quarn::CME::Telq::FeedEngine&) override { ++begins; }
        // Atomic because the engine's threads may report their start at the same time.
        std::atomic<int> begins {0};
    } listener;
    Quarn::CME::Telq::FeedEngineSettings settings;
    settings.threadCount = 2;
    {
        // The inner scope destroys the engine before the count is read, so the test relies on both
        // threads having reported by the time the destructor returns.
        Quarn::CME::Telq::FeedEngine engine(settings, &listener);
        EXPECT_EQ(2u, engine.settings().threadCount);
    }
    EXPECT_EQ(2, listener.begins.load());
    std::string text;
    Quarn::CME::Telq::toStr(text, settings);
    // A find result of 0 means the text starts with this; the settings after threadCount are left
    // open.
    EXPECT_EQ(0u, text.find("[threadCount=2,"));
}

// A client's listeners: one object deriving from all four interfaces,
// overriding a few operations of each, over the public headers only.

namespace
{

using namespace Quarn::CME::Telq;

struct ClientListeners : HandlerListener, FeedListener, MarketDataListener, SecurityListener
{
    void onStopped(Handler&) override { lines.push_back("onStopped"); }
    void onError(Handler& handler, const IssueArgs& args) override
    {
        // Builds "id source text", with "other " in front if the call names a handler other than
        // the expected one. For channel 7 the first line thus begins "7 7 ": the id, then the
        // source.
        lines.push_back(std::string(&handler == expected ? "" : "other ") + std::to_string(args.id()) + " "
                        + args.source() + " " + args.text());
    }
    void onFeedPacket(Handler&, const NetPacket&) override { lines.push_back("onFeedPacket"); }
    void onMessage(Handler&, const MessageArgs<ChannelReset4>&) override { lines.push_back("onMessage"); }
    void onBookUpdate(Handler&, const Security&, const MbpBook<DirectPriceLevel, unsigned char>&) override
    {
        lines.push_back("onBookUpdate");
    }

    // Set by the test once the handler exists, because the listeners are created first and so
    // outlive it.
    Handler* expected = nullptr;
    std::vector<std::string> lines;
};

struct ClientLogger : Logger
{
    // Hands out no entry and only counts how often one was requested.
    LogEntry* addEntry(LogSeverity::Enum) override
    {
        ++asked;
        return nullptr;
    }
    int asked = 0;
};

}

TEST(TelquinClient, HandlerReportsToTheClientsListeners)
{
    HandlerSettings settings;
    settings.channel = 7;
    ClientListeners listeners;
    ClientLogger logger;
    Handler handler(settings);
    listeners.expected = &handler;
    handler.registerListener(listeners);
    handler.registerFeedListener(listeners);
    handler.registerMarketDataListener(listeners);
    handler.registerSecurityListener(listeners);
    handler.bindLogger(logger);
    EXPECT_EQ(&logger, &handler.logger());

    // Stopping a handler that was never started returns false and reports nothing; a line added
    // here would break the count of four below.
    EXPECT_FALSE(handler.stop());
    // No feed engine was supplied, so this fails with an error line followed by "onStopped". The
    // replay with no files fails in the same two steps.
    EXPECT_FALSE(handler.start(SessionSettings()));
    EXPECT_FALSE(handler.replay(ReplaySettings()));
    // Must be an ASSERT, since the checks below index the vector.
    ASSERT_EQ(4u, listeners.lines.size());
    EXPECT_EQ(0u, listeners.lines[0].find("7 7 Cannot start market data processing. An instance of the FeedEngine"));
    EXPECT_EQ("onStopped", listeners.lines[1]);
    EXPECT_EQ("8 7 Cannot replay market data. Cannot replay log files because list of files to be replayed is "
              "empty. ",
              listeners.lines[2]);
    EXPECT_EQ("onStopped", listeners.lines[3]);
    EXPECT_LT(0, logger.asked);
}
