// The product-definition session without a network: its pieces (market
// filter, price denominators, the replay queue, the settings' grouping by
// server, the cache files) and whole passes over bytes in memory, live and
// replayed.
#include "ice/handler/ProductDefinitionSession.h"
#include "ice/handler/ConnectivityConfiguration.h"
#include "ice/handler/ProductDefinitionCache.h"
#include "ice/handler/SecurityDbProcessor.h"
#include "ice/handler/SessionTransport.h"

#include "ice/handler/tests/support/ImpactReplies.h"
#include "ice/handler/tests/support/MemoryTransport.h"
#include "ice/handler/tests/support/SessionRecorder.h"

#include "ice/protocol/PriceDenominator.h"

#include "foundation/Exception.h"

#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quarn::ICE::iMpact::MarketData
{
namespace
{

using Lines = std::vector<std::string>;

// Fixes the sub type and the depth, so the tests here vary just the market type and the security
// type. The depth comes back as FOD in the "markets" lines of the recorder.
MarketSubscription subscription(std::int16_t marketType, SecurityType::Enum securityType)
{
    return MarketSubscription(marketType, MarketSubType::NonImplied, securityType, BookDepth::FOD);
}

// Two rules are combined: an empty list of ids lets every market through, and a rejected id is
// turned down even when it is listed.
TEST(SecurityDbProcessorDetails, LooksInteresting)
{
    struct Case
    {
        const char* name;
        std::int32_t marketId;
        std::vector<std::int32_t> marketIds;
        // Markets a listener has declined. They win over marketIds: 7 listed and also rejected
        // gives false.
        std::vector<std::int32_t> rejected;
        bool expected;
    };
    const Case cases[] = {
        {"every market", 7, {}, {}, true},
        {"listed", 7, {5, 7}, {}, true},
        {"not listed", 8, {5, 7}, {}, false},
        {"declined, every market", 7, {}, {7}, false},
        {"declined, listed", 7, {7}, {3, 7}, false},
        {"another declined", 7, {}, {3}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, details::looksInteresting(c.marketId, c.marketIds, c.rejected));
    }
}

TEST(PriceDenominator, DigitsGiveExactPowersOfTenOthersAreRefused)
{
    // Holds the expected value for the digit at hand: 1 for '0', 10 for '1', up to 1,000,000,000
    // for '9'.
    std::int32_t power = 1;
    for (char digit = '0'; digit <= '9'; ++digit)
    {
        SCOPED_TRACE(digit);
        std::int32_t value = -1;
        ASSERT_TRUE(priceDenominatorOfDigit(digit, value));
        EXPECT_EQ(power, value);
        // The power for '9' still fits into 32 bits, but ten times that would overflow a signed
        // integer, so the last round must not multiply.
        if (digit != '9')
            power *= 10;
    }
    // '/' and ':' are the neighbours of '0' and '9' in ASCII, so they catch a range check that is
    // off by one. '\xFF' is negative where char is signed.
    for (const char bad : {'/', ':', '\0', 'A', ' ', '\xFF'})
    {
        std::int32_t value = 42;
        EXPECT_FALSE(priceDenominatorOfDigit(bad, value));
        // A refused character must leave the caller's value as it was.
        EXPECT_EQ(42, value);
    }
}

TEST(ReplayQueue, ReadsSpanEntriesAndEmptyEntriesAreSkipped)
{
    ReplayQueue queue;
    queue.push("ab");
    queue.push("");
    queue.push("cdef");
    queue.push("g");
    char bytes[8] = {};
    // Takes "ab" and the first byte of "cdef". The rest, "def", stays at the front for the next
    // reads, so the borders between entries do not matter to a reader.
    ASSERT_TRUE(queue.read(bytes, 3, std::chrono::milliseconds(10)));
    EXPECT_EQ("abc", std::string(bytes, 3));
    ASSERT_TRUE(queue.read(bytes, 1, std::chrono::milliseconds(10)));
    EXPECT_EQ("d", std::string(bytes, 1));
    // Crosses a border again: "ef" is left of the third entry and "g" is the fourth.
    ASSERT_TRUE(queue.read(bytes, 3, std::chrono::milliseconds(10)));
    EXPECT_EQ("efg", std::string(bytes, 3));
    // Nothing left: the wait runs out.
    EXPECT_FALSE(queue.read(bytes, 1, std::chrono::milliseconds(10)));
    queue.push("h");
    queue.wake();
    // A wake wins over data: "h" is in the queue, yet the read fails. That lets a session be
    // stopped while bytes are still waiting.
    EXPECT_FALSE(queue.read(bytes, 1, std::chrono::seconds(10)));

    // After end(), what is left is read, then reads fail without waiting.
    ReplayQueue ended;
    ended.push("xy");
    ended.end();
    // Ending the queue is not the same as using it up: "xy" is still unread here, and just the
    // read below makes the queue exhausted.
    EXPECT_FALSE(ended.exhausted());
    ASSERT_TRUE(ended.read(bytes, 2, std::chrono::seconds(10)));
    EXPECT_TRUE(ended.exhausted());
    EXPECT_FALSE(ended.read(bytes, 1, std::chrono::seconds(10)));
    // Counts entries and not bytes, and reading does not lower it: one push of two bytes, both
    // read by now, gives 1.
    EXPECT_EQ(1u, ended.pushed());
}

TEST(SecurityDbProcessorSettings, SubscriptionsAreGroupedByTheServerOfTheirType)
{
    // Type 4 points to server "b" and type 5 to server "a", and "b" is written first, so the
    // lookups below cannot succeed merely by position.
    const std::string xml = "<c><tcp><server name=\"b\"><ip>10.0.0.2</ip><port>2</port></server>"
                            "<server name=\"a\"><ip>10.0.0.1</ip><port>1</port></server></tcp><allMarketTypes>"
                            "<marketType code=\"4\" tcpServer=\"b\"/><marketType code=\"5\" tcpServer=\"a\"/>"
                            "</allMarketTypes><multicast/></c>";
    std::istringstream file(xml);
    const ConnectivityConfiguration configuration(file, HandlerSettings(), nullptr, nullptr);

    // The two subscriptions of type 4 are not adjacent, yet both must end up under "b", in the
    // order given: futures, then options. Type 5 goes to "a" alone.
    const SecurityDbProcessor::Settings settings(configuration,
        {subscription(4, SecurityType::Futures), subscription(5, SecurityType::Options),
            subscription(4, SecurityType::Options)},
        nullptr, "cache");
    EXPECT_EQ(std::chrono::milliseconds(30000), settings.timeout);
    EXPECT_EQ("cache", settings.cacheDirectory);
    ASSERT_EQ(2u, settings.servers.size());
    const auto& a = settings.servers.at("a");
    const auto& b = settings.servers.at("b");
    EXPECT_EQ("10.0.0.1", a.settings.ip);
    ASSERT_EQ(1u, a.subscriptions.size());
    EXPECT_EQ(5, a.subscriptions[0].marketType);
    EXPECT_EQ(2, b.settings.port);
    ASSERT_EQ(2u, b.subscriptions.size());
    EXPECT_EQ(SecurityType::Futures, b.subscriptions[0].securityType);
    EXPECT_EQ(SecurityType::Options, b.subscriptions[1].securityType);

    // No marketType element has code 6, so there is no server to group the subscription under, and
    // building the settings throws instead of dropping it.
    EXPECT_THROW(SecurityDbProcessor::Settings(configuration, {subscription(6, SecurityType::Futures)}, nullptr, ""),
        std::out_of_range);

    const SecurityDbProcessor::Settings empty;
    EXPECT_EQ(nullptr, empty.logPlayer);
    EXPECT_EQ(std::chrono::milliseconds(30000), empty.timeout);
    EXPECT_TRUE(empty.cacheDirectory.empty());
    EXPECT_TRUE(empty.servers.empty());
}

// ---------------------------------------------------------------- cache

Time::DateTime march5()
{
    // A fixed clock makes the file names predictable. The date enters the name and the time of day
    // does not.
    return Time::DateTime(2026, Time::Months::March, 5, 12, 0, 0);
}

TEST(ProductDefinitionCacheManager, NamesAvailabilityAndTheDisabledCache)
{
    Quarn::Testing::TempDirectory temp;
    // The nested directory does not exist yet; building the manager creates both levels, as the
    // check two lines down shows.
    const ProductDefinitionCacheManager manager(temp / "a/b", [] { return march5(); });
    EXPECT_TRUE(manager.enabled());
    EXPECT_TRUE(Quarn::Testing::entryExists(temp / "a/b"));
    // A name is made of market type, security type letter, year, month and day, without leading
    // zeros, so 5 March gives "2026-3-5". A negative type keeps its minus sign.
    EXPECT_EQ(temp / "a/b/4-F-2026-3-5.bin", manager.fileName(subscription(4, SecurityType::Futures)));
    EXPECT_EQ(temp / "a/b/-12-O-2026-3-5.bin", manager.fileName(subscription(-12, SecurityType::Options)));

    // With nothing asked for, nothing is missing, so an enabled cache says yes. A disabled one
    // says no to the same question below.
    EXPECT_TRUE(manager.isCacheAvailableForAll({}));
    EXPECT_FALSE(manager.isCacheAvailableForAll({subscription(4, SecurityType::Futures)}));
    // Availability goes by the file's presence: this content is no valid definition, and the
    // answer still turns to true. Bad content is noticed when the file is read.
    temp.writeFile("a/b/4-F-2026-3-5.bin", "x");
    EXPECT_TRUE(manager.isCacheAvailableForAll({subscription(4, SecurityType::Futures)}));
    EXPECT_FALSE(manager.isCacheAvailableForAll(
        {subscription(4, SecurityType::Futures), subscription(4, SecurityType::Options)}));

    const ProductDefinitionCacheManager off("");
    EXPECT_FALSE(off.enabled());
    EXPECT_FALSE(off.isCacheAvailableForAll({}));
    EXPECT_EQ(nullptr, off.create(subscription(4, SecurityType::Futures)));
}

TEST(ProductDefinitionCache, RecordingGetsItsNameOnlyWhenCommitted)
{
    Quarn::Testing::TempDirectory temp;
    const ProductDefinitionCacheManager manager(temp.path(), [] { return march5(); });
    const MarketSubscription futures = subscription(4, SecurityType::Futures);
    {
        const auto cache = manager.create(futures);
        ASSERT_NE(nullptr, cache);
        // No file exists for this subscription and date, so the object is in recording mode and
        // takes writes.
        EXPECT_TRUE(cache->expired());
        cache->writeN("abc", 3);
        // While recording, the final name must not exist, or another manager could take a
        // half-written file for a complete one.
        EXPECT_FALSE(Quarn::Testing::entryExists(cache->path()));
    }
    // Dropped uncommitted: nothing left behind.
    EXPECT_FALSE(manager.isCacheAvailableForAll({futures}));
    {
        const auto cache = manager.create(futures);
        cache->writeN("abc", 3);
        cache->writeN("de", 2);
        cache->commit();
    }
    EXPECT_EQ("abcde", Quarn::Testing::readWholeFile(temp / "4-F-2026-3-5.bin"));

    // The same call now finds the committed file and gives an object for reading. Whether it
    // records or reads is settled by the file and not by the caller.
    const auto cache = manager.create(futures);
    EXPECT_FALSE(cache->expired());
    char bytes[4] = {};
    cache->readN(bytes, 4);
    EXPECT_EQ("abcd", std::string(bytes, 4));
    // In reading mode a write is refused, so a complete file is not altered.
    EXPECT_THROW(cache->writeN("x", 1), DomainException);
    try
    {
        // Five bytes were written and four are read, so one is left where two are asked for. The
        // read fails as a whole.
        cache->readN(bytes, 2);
        ADD_FAILURE() << "a short read must fail";
    }
    catch (const DomainException& e)
    {
        EXPECT_EQ("Product definition cache file '" + temp.path() + "/4-F-2026-3-5.bin' is truncated.", e.message());
    }
    // The failed read has already removed the file, while the cache object is still alive, so a
    // later pass will not meet the same truncated file.
    EXPECT_FALSE(Quarn::Testing::entryExists(temp / "4-F-2026-3-5.bin"));
}

// ------------------------------------------------- passes over memory bytes

using Testing::MemoryTransport;
using Testing::SessionRecorder;

// Sets up one session over memory bytes. A test may change the settings or the stop flag between
// construction and run(), which is where the session is made.
struct Pass
{
    Pass()
    {
        recorder.attach(holder);
        // Short, as the case without recorded data waits it out in full; the value also appears in
        // the expected error text.
        settings.timeout = std::chrono::milliseconds(50);
        TcpServerSettings server;
        server.ip = "10.1.1.1";
        server.port = 7000;
        server.userName = "u";
        settings.servers["default"] = {server, {subscription(4, SecurityType::Futures)}};
    }

    // Without a queue the session works live over the transport; with one it reads its replies
    // from the queue.
    Lines run(SessionTransport& transport, ReplayQueue* replay = nullptr)
    {
        Logging::LogFacility facility("Handler");
        ProductDefinitionSession session(settings, holder, nullptr, facility, recorder, transport, replay, stop);
        session.run();
        Lines lines;
        // An error's text may carry more lines after the first. They are cut off so the expected
        // lines stay stable; a line without a break is kept whole.
        for (const std::string& line : recorder.lines())
            lines.push_back(line.substr(0, line.find('\n')));
        return lines;
    }

    SecurityDbProcessor::Settings settings;
    ListenerHolder holder;
    SessionRecorder recorder;
    std::atomic<bool> stop {false};
};

TEST(ProductDefinitionSession, ReplayAwaitsALoginUnlessTheRunReadItsCache)
{
    using namespace Testing;
    const std::string definition = futuresProduct(100, '2', 1, 1);
    struct Case
    {
        const char* name;
        std::string recorded;
        Lines expected;
        // The replayed input is used up after the recorded bytes.
        bool ended = false;
    };
    // The first message that is no heartbeat decides: a login response, a definition, a strip info
    // or a no-markets reply lets the pass go on, whereas another error fails it. The Code field
    // shows the character's decimal ASCII value, so '4' is 52.
    const Case cases[] = {
        {"a login first", heartbeat() + loginResponse('0', "", "4") + definition,
            {"B 100", "markets 4 F FOD [100/100]", "done true"}},
        {"a definition first", heartbeat() + definition, {"B 100", "markets 4 F FOD [100/100]", "done true"}},
        {"a strip info first", stripInfo(3) + definition,
            {"strip 3", "B 100", "markets 4 F FOD [100/100]", "done true"}},
        {"a no-markets reply first", errorResponse('X', "No markets for market type 4"),
            {"warning NoUdsForMarketType No markets for market type 4", "markets 4 F FOD []", "done true"}},
        {"another error first fails the login", errorResponse('4', "Login required"),
            {"error Generic Login failed because \"Error Response Message\" with Code field = '52' (\"Unknown\") "
             "and Text field = \"Login required\" was received.",
                "done false"}},
        {"nothing recorded", "", {"error Generic No data in log stream during 50ms.", "done false"}},
        // The owner of the replay reports these, naming the input.
        {"nothing recorded, the input used up", "", {"done false"}, true},
        {"a login, then the input used up", loginResponse('0', "", "4"), {"done false"}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ReplayQueue queue;
        // Split at odd places: reads take bytes across entries.
        for (std::size_t at = 0; at < c.recorded.size(); at += 5)
            queue.push(c.recorded.substr(at, 5));
        if (c.ended)
            queue.end();
        // A replay must leave the connection alone, which the two checks after the run confirm: no
        // connect, no close and nothing sent.
        MemoryTransport unused;
        Pass pass;
        // Much longer than the test should take, so the pass has to fail because the input has
        // ended and not because the wait ran out; a timeout would also add an error line.
        if (c.ended)
            pass.settings.timeout = std::chrono::seconds(20);
        EXPECT_EQ(c.expected, pass.run(unused, &queue));
        EXPECT_TRUE(unused.events().empty());
        EXPECT_TRUE(unused.sent().empty());
    }
}

TEST(ProductDefinitionSession, StopFlagEndsThePassSilently)
{
    MemoryTransport transport(Testing::loginResponse('0', "", "4") + Testing::futuresProduct(100, '2', 1, 1));
    Pass pass;
    // Set before the run, so the session meets the flag at its first opportunity even though a
    // complete answer is waiting.
    pass.stop = true;
    EXPECT_EQ((Lines {"done false"}), pass.run(transport));
    // The connection is opened and also closed again: a stop must not skip the close.
    EXPECT_EQ((Lines {"connect 10.1.1.1:7000", "close"}), transport.events());
}

TEST(ProductDefinitionSession, CredentialsTooLongFailThePass)
{
    MemoryTransport transport;
    Pass pass;
    // One character more than the 30 bytes the login request has for the password. The request
    // cannot be built, so the pass fails before a byte is sent.
    pass.settings.servers["default"].settings.password = std::string(31, 'p');
    EXPECT_EQ((Lines {"error Generic value.size() > maxLength", "done false"}), pass.run(transport));
    EXPECT_TRUE(transport.sent().empty());
}

TEST(ProductDefinitionSession, AFailedLogoutAttemptKeepsTheFirstFailure)
{
    MemoryTransport transport(
        Testing::loginResponse('0', "", "4") + Testing::errorResponse('3', "Market type access denied"));
    // Lets the login and the definitions request out and makes the third send, the logout, fail.
    transport.limitSends(2);
    Pass pass;
    // Just the refusal by the server is reported. The logout that fails afterwards must not
    // replace it or add a second error.
    EXPECT_EQ((Lines {"error Generic Request for product definition for market type 4 failed: Market type access "
                      "denied.",
                  "done false"}),
        pass.run(transport));
    EXPECT_EQ(2u, transport.sent().size());
    EXPECT_EQ((Lines {"connect 10.1.1.1:7000", "close"}), transport.events());
}

}
}
