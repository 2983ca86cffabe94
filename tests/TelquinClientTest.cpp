// Client code of libquarn-telquin: the packet views are compiled here, inline,
// and their failures come from functions the library exports.
#include "cme/network/FeedEngine.h"
#include "cme/protocol/Packet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

TEST(TelquinClient, InlineViewsReachTheExportedFailures)
{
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
    const Quarn::CME::Telq::Packet packet(zeroPrefix, sizeof zeroPrefix);
    EXPECT_THROW(*packet.begin(), std::runtime_error);
}

// A client's own engine listener: its base, the engine and the settings text
// all come from the library.
TEST(TelquinClient, RunsAFeedEngineWithItsOwnListener)
{
    struct Listener : Quarn::CME::Telq::FeedEngineListener
    {
        void onFeedEngineThreadBegin(const Quarn::CME::Telq::FeedEngine&) override { ++begins; }
        std::atomic<int> begins {0};
    } listener;
    Quarn::CME::Telq::FeedEngineSettings settings;
    settings.threadCount = 2;
    {
        Quarn::CME::Telq::FeedEngine engine(settings, &listener);
        EXPECT_EQ(2u, engine.settings().threadCount);
    }
    EXPECT_EQ(2, listener.begins.load());
    std::string text;
    Quarn::CME::Telq::toStr(text, settings);
    EXPECT_EQ(0u, text.find("[threadCount=2,"));
}
