/*
 * Checks how a cluster drives one or two feeds through connect, disconnect, failover and
 * destruction, with no sockets involved. A fake engine hands out fake feeds, and the feeds, the
 * engine and the recording listener all write to one EventLog, so a test compares a single ordered
 * list of joins, drops, notifications and disposals. Scripts keyed by role decide whether a join
 * fails or warns. The last two tests leave the cluster out and drive a single feed whose join,
 * drop and listener throw.
 */
#include "cme/network/MulticastFeedCluster.h"

#include "cme/network/FeedEngine.h"
#include "cme/network/tests/support/FeedDoubles.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quarn::CME::Telq
{
namespace
{

using Testing::EventLog;
using Testing::RecordingFeedListener;
using Testing::roleOf;
using Lines = std::vector<std::string>;

// What a fake feed's join does, per role.
struct JoinScript
{
    // Makes the join throw. It is looked at before warn, so a script with both set gives a failure
    // and no warning.
    bool fail = false;
    bool warn = false;
};

class FakeEngine;

// Logs its joins and drops and looks its script up afresh at each join, so a test may change what
// the next join does while the cluster is in use. The log and the scripts are held by reference:
// the scripts belong to the engine that owns the feed, the log to the test.
class FakeFeed final : public MulticastFeed
{
public:
    FakeFeed(EventLog& log, std::map<char, JoinScript>& scripts)
        : log_(log)
        , scripts_(scripts)
    {
    }
    ~FakeFeed() override = default;

    void join(std::string& warning) override
    {
        log_.add("join " + roleOf(*this));
        // Indexing the map adds a default script for a role that has none, so a feed the test did
        // not script joins without failure or warning.
        const JoinScript& script = scripts_[static_cast<char>(role)];
        if (script.fail)
            throw std::runtime_error("no route to " + roleOf(*this) + ". ");
        // Appended to the caller's string rather than thrown: the join still succeeds, and the
        // listener gets the text through onConnectIssue before onConnected.
        if (script.warn)
            warning += "small buffer. ";
    }

    void drop() override { log_.add("drop " + roleOf(*this)); }

private:
    EventLog& log_;
    std::map<char, JoinScript>& scripts_;
};

// Owns the feeds it makes and counts those given back, so held() tells whether a cluster returned
// all it took. The small, settable capacity lets a test make construct() fail partway through
// building a cluster.
class FakeEngine final : public MulticastFeedEngine
{
public:
    FakeEngine(EventLog& log, std::size_t capacity = 8)
        : log_(log)
        , listener_(log)
        , capacity_(capacity)
    {
    }

    const FeedEngineSettings& settings() const override { return settings_; }

    MulticastFeed& construct() override
    {
        // Counts feeds still out, not feeds ever made. With a capacity of 1 the first call sees 0
        // - 0 and goes on, the second sees 1 - 0 and throws. The subtraction is unsigned, so it
        // relies on a feed being disposed of no more than once.
        if (feeds_.size() - disposed_ >= capacity_)
            throw std::runtime_error("engine is full");
        feeds_.push_back(std::make_unique<FakeFeed>(log_, scripts));
        // The listener is set before the cluster sees the feed, so the first connect is already
        // recorded.
        feeds_.back()->listener = &listener_;
        // The feed lives on the heap behind a unique_ptr, so this reference stays valid when the
        // vector grows.
        return *feeds_.back();
    }

    void dispose(MulticastFeed& feed) override
    {
        // Logs and counts but does not destroy: the object stays in feeds_ until the engine goes,
        // so the log shows the order of disposal and no reference dangles meanwhile.
        log_.add("dispose " + roleOf(feed));
        ++disposed_;
    }

    void info(std::string& out) const override { out += "fake"; }

    std::size_t held() const { return feeds_.size() - disposed_; }

    // Public so that tests can set it before or between joins. It is declared ahead of feeds_, as
    // is listener_, so the feeds that refer to both are destroyed first.
    std::map<char, JoinScript> scripts;

private:
    EventLog& log_;
    RecordingFeedListener listener_;
    FeedEngineSettings settings_;
    std::vector<std::unique_ptr<FakeFeed>> feeds_;
    std::size_t disposed_ = 0;
    std::size_t capacity_;
};

// The roles in index order, as "AB", which shows both how many feeds a cluster has and where each
// one sits.
std::string rolesOf(const MulticastFeedCluster& cluster)
{
    std::string roles;
    for (std::size_t i = 0; i < cluster.feedCount(); ++i)
        roles += roleOf(cluster.feed(i));
    return roles;
}

TEST(MulticastFeedClusterTest, ConstructionMakesTheFeedsOfTheLayout)
{
    struct Case
    {
        const char* name;
        MulticastFeedLayout::Enum layout;
        const char* roles;
        // An index into the cluster's feeds, not a role: B is at 0 when it is alone but at 1
        // beside A, so a layout that starts on B expects 1.
        std::size_t activeFeed;
    } const cases[] = {
        {"A only", MulticastFeedLayout::FeedAOnly, "A", 0},
        {"B only: B at index 0", MulticastFeedLayout::FeedBOnly, "B", 0},
        {"A with failover", MulticastFeedLayout::FeedAWithFailoverToFeedB, "AB", 0},
        {"B with failover: B in use first", MulticastFeedLayout::FeedBWithFailoverToFeedA, "AB", 1},
        {"both", MulticastFeedLayout::BothFeedsWithArbitrage, "AB", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EventLog log;
        FakeEngine engine(log);
        {
            MulticastFeedCluster cluster(engine, c.layout);
            EXPECT_EQ(c.roles, rolesOf(cluster));
            EXPECT_EQ(c.activeFeed, cluster.activeFeed());
            EXPECT_EQ(MulticastFeedClusterState::Disconnected, cluster.state());
            EXPECT_EQ(std::string(c.roles).size(), engine.held());
            // Building a cluster takes feeds from the engine but joins none of them.
            EXPECT_TRUE(log.lines().empty());
        }
        // Destruction gives every feed back, the last one first; none was
        // connected, so none is left.
        const std::string roles = c.roles;
        Lines disposed;
        // Walks the roles backwards: "AB" gives "dispose B", then "dispose A".
        for (auto role = roles.rbegin(); role != roles.rend(); ++role)
            disposed.push_back(std::string("dispose ") + *role);
        EXPECT_EQ(disposed, log.lines());
        EXPECT_EQ(0u, engine.held());
    }
}

// Each operation writes its own name before the call, and connect and disconnect their result
// after it, so the expected lines show which events happened inside which call. A call that does
// nothing leaves just those lines.
TEST(MulticastFeedClusterTest, ConnectDisconnectAndFailover)
{
    enum Op
    {
        Connect,
        Disconnect,
        Failover
    };
    struct Case
    {
        const char* name;
        MulticastFeedLayout::Enum layout;
        std::map<char, JoinScript> scripts;
        std::vector<Op> ops;
        Lines lines;
        // The index after the last operation. A successful failover moves it, so two of them bring
        // it from 0 to 1 and back to 0; a failover onto a feed that cannot join also ends at 0, as
        // the cluster returns to the feed it left.
        std::size_t activeFeed;
        MulticastFeedClusterState::Enum state;
    } const cases[] = {
        {"A only joins A", MulticastFeedLayout::FeedAOnly, {}, {Connect, Disconnect},
            {"connect", "join A", "onConnected A", "-> true", "disconnect", "drop A", "onDisconnected A", "-> true"},
            0, MulticastFeedClusterState::Disconnected},
        {"B only joins B and ignores failover", MulticastFeedLayout::FeedBOnly, {}, {Connect, Failover},
            {"connect", "join B", "onConnected B", "-> true", "failover"}, 0, MulticastFeedClusterState::Connected},
        {"both: A then B joined, left last first", MulticastFeedLayout::BothFeedsWithArbitrage, {},
            {Connect, Failover, Disconnect},
            {"connect", "join A", "onConnected A", "join B", "onConnected B", "-> true", "failover", "disconnect",
                "drop B", "onDisconnected B", "drop A", "onDisconnected A", "-> true"},
            0, MulticastFeedClusterState::Disconnected},
        {"A with failover switches to B and back", MulticastFeedLayout::FeedAWithFailoverToFeedB, {},
            {Connect, Failover, Failover},
            {"connect", "join A", "onConnected A", "-> true", "failover", "drop A", "onDisconnected A", "join B",
                "onConnected B", "failover", "drop B", "onDisconnected B", "join A", "onConnected A"},
            0, MulticastFeedClusterState::Connected},
        {"B with failover starts on B", MulticastFeedLayout::FeedBWithFailoverToFeedA, {}, {Connect, Failover},
            {"connect", "join B", "onConnected B", "-> true", "failover", "drop B", "onDisconnected B", "join A",
                "onConnected A"},
            0, MulticastFeedClusterState::Connected},
        {"a second connect does nothing", MulticastFeedLayout::BothFeedsWithArbitrage, {}, {Connect, Connect},
            {"connect", "join A", "onConnected A", "join B", "onConnected B", "-> true", "connect", "-> false"}, 0,
            MulticastFeedClusterState::Connected},
        {"disconnect before connect does nothing", MulticastFeedLayout::FeedAOnly, {}, {Disconnect, Failover},
            {"disconnect", "-> false", "failover"}, 0, MulticastFeedClusterState::Disconnected},
        {"failover of a disconnected cluster does nothing", MulticastFeedLayout::FeedAWithFailoverToFeedB, {},
            {Connect, Disconnect, Failover},
            {"connect", "join A", "onConnected A", "-> true", "disconnect", "drop A", "onDisconnected A", "-> true",
                "failover"},
            0, MulticastFeedClusterState::Disconnected},
        {"a join warning comes before onConnected", MulticastFeedLayout::FeedAOnly, {{'A', {false, true}}},
            {Connect}, {"connect", "join A", "onConnectIssue A small buffer. ", "onConnected A", "-> true"}, 0,
            MulticastFeedClusterState::Connected},
        {"a failing join gives only onConnectFailure", MulticastFeedLayout::FeedAOnly, {{'A', {true, false}}},
            {Connect, Disconnect},
            {"connect", "join A", "onConnectFailure A no route to A. ", "-> true", "disconnect", "-> true"}, 0,
            MulticastFeedClusterState::Disconnected},
        {"both: A fails, B still joins", MulticastFeedLayout::BothFeedsWithArbitrage, {{'A', {true, false}}},
            {Connect},
            {"connect", "join A", "onConnectFailure A no route to A. ", "join B", "onConnected B", "-> true"}, 0,
            MulticastFeedClusterState::Connected},
        {"failover onto a failing feed rejoins the feed it left", MulticastFeedLayout::FeedAWithFailoverToFeedB,
            {{'B', {true, false}}}, {Connect, Failover},
            {"connect", "join A", "onConnected A", "-> true", "failover", "drop A", "onDisconnected A", "join B",
                "onConnectFailure B no route to B. ", "join A", "onConnected A"},
            0, MulticastFeedClusterState::Connected},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EventLog log;
        FakeEngine engine(log);
        // Set before the cluster is built, though any time before the first join would do, since
        // the feeds refer to this map and do not copy it.
        engine.scripts = c.scripts;
        MulticastFeedCluster cluster(engine, c.layout);
        for (Op op : c.ops)
        {
            switch (op)
            {
            case Connect:
                log.add("connect");
                // The result tells whether the cluster changed state, not whether a feed joined: a
                // connect whose join fails still gives true, while a second connect gives false.
                log.add(cluster.connect() ? "-> true" : "-> false");
                break;
            case Disconnect:
                log.add("disconnect");
                log.add(cluster.disconnect() ? "-> true" : "-> false");
                break;
            case Failover:
                log.add("failover");
                cluster.failover();
                break;
            }
        }
        // Compared while the cluster still lives, so the drops and disposals of its destructor are
        // not among the lines.
        EXPECT_EQ(c.lines, log.lines());
        EXPECT_EQ(c.activeFeed, cluster.activeFeed());
        EXPECT_EQ(c.state, cluster.state());
    }
}

TEST(MulticastFeedClusterTest, FailoverWhenNeitherFeedJoinsReportsBothFailures)
{
    EventLog log;
    FakeEngine engine(log);
    MulticastFeedCluster cluster(engine, MulticastFeedLayout::FeedAWithFailoverToFeedB);
    ASSERT_TRUE(cluster.connect());
    // Scripted after the connect, so that A joins at first and fails when the failover comes back
    // to it.
    engine.scripts['A'].fail = true;
    engine.scripts['B'].fail = true;
    cluster.failover();
    // The failover tries B once, then A once, and stops there; it does not go on switching between
    // two feeds that both fail.
    EXPECT_EQ((Lines {"join A", "onConnected A", "drop A", "onDisconnected A", "join B",
                  "onConnectFailure B no route to B. ", "join A", "onConnectFailure A no route to A. "}),
        log.lines());
    // The cluster's state follows connect and disconnect, not its feeds: it stays Connected here
    // though neither feed is joined.
    EXPECT_EQ(MulticastFeedClusterState::Connected, cluster.state());
    // Once a feed can be joined again, a new connect of the cluster does it.
    engine.scripts['A'].fail = false;
    // The disconnect has to come first, as a connect on a cluster that is still Connected returns
    // false and joins nothing. B's script still fails, so the feed that joins again is A, at index
    // 0.
    ASSERT_TRUE(cluster.disconnect());
    ASSERT_TRUE(cluster.connect());
    EXPECT_EQ(MulticastFeedConnectionState::Connected, cluster.feed(0).connectionState());
}

TEST(MulticastFeedClusterTest, DestructionLeavesAndGivesBackTheFeedsLastFirst)
{
    EventLog log;
    FakeEngine engine(log);
    {
        MulticastFeedCluster cluster(engine, MulticastFeedLayout::BothFeedsWithArbitrage);
        ASSERT_TRUE(cluster.connect());
    }
    // Each feed is dropped and given back before the next one is touched. This differs from a
    // disconnect of the cluster, which drops both feeds and keeps them.
    EXPECT_EQ((Lines {"join A", "onConnected A", "join B", "onConnected B", "drop B", "onDisconnected B",
                  "dispose B", "drop A", "onDisconnected A", "dispose A"}),
        log.lines());
    EXPECT_EQ(0u, engine.held());
}

TEST(MulticastFeedClusterTest, AFullEngineLeavesNoFeedBehind)
{
    EventLog log;
    FakeEngine engine(log, 1);
    // A takes the one place and the request for B throws out of the cluster's constructor. C++
    // does not run the destructor of an object whose constructor threw, so A must be given back
    // during that unwinding or the engine would hold it for good.
    EXPECT_THROW(MulticastFeedCluster(engine, MulticastFeedLayout::BothFeedsWithArbitrage), std::runtime_error);
    EXPECT_EQ(Lines {"dispose A"}, log.lines());
    EXPECT_EQ(0u, engine.held());
}

// A listener or a drop that throws does not stop the feed's state change.
class ThrowingListener final : public MulticastFeedListener
{
public:
    // The four callbacks throw a mix of standard exceptions and plain ints, so a feed that caught
    // just std::exception would let some of them through.
    void onConnected(const MulticastFeed&) override { throw std::runtime_error("client fault"); }
    void onConnectIssue(const MulticastFeed&, const char*) override { throw 1; }
    void onConnectFailure(const MulticastFeed&, const char*) override { throw 2; }
    void onDisconnected(const MulticastFeed&) override { throw std::runtime_error("client fault"); }
};

// Its join can succeed with a warning, throw a standard exception or throw an int, and its drop
// always throws, which covers the ways a feed's own code can fail during a state change.
class ThrowingFeed final : public MulticastFeed
{
public:
    void join(std::string& warning) override
    {
        if (failWith == 1)
            throw std::runtime_error("refused. ");
        if (failWith == 2)
            throw 42;
        // The warning makes connect call onConnectIssue as well as onConnected, so one successful
        // join meets two throwing callbacks.
        warning += "remark. ";
    }
    void drop() override { throw std::runtime_error("drop failed"); }

    // Selects the join's outcome: 0 succeeds with a warning, 1 throws a runtime_error, 2 throws an
    // int.
    int failWith = 0;
};

TEST(MulticastFeedTest, StateChangesSurviveWhatListenersAndDropThrow)
{
    ThrowingListener listener;
    ThrowingFeed feed;
    feed.listener = &listener;
    EXPECT_TRUE(feed.connect());
    EXPECT_EQ(MulticastFeedConnectionState::Connected, feed.connectionState());
    // A second connect is refused, which shows that the state was really changed although the
    // callbacks threw. The second disconnect below does the same for the way back.
    EXPECT_FALSE(feed.connect());
    EXPECT_TRUE(feed.disconnect());
    EXPECT_EQ(MulticastFeedConnectionState::Disconnected, feed.connectionState());
    EXPECT_FALSE(feed.disconnect());
    for (int failure : {1, 2})
    {
        feed.failWith = failure;
        // The join throws and then onConnectFailure throws too; connect must still return false
        // and leave the feed Disconnected, ready for the next round.
        EXPECT_FALSE(feed.connect());
        EXPECT_EQ(MulticastFeedConnectionState::Disconnected, feed.connectionState());
    }
}

TEST(MulticastFeedTest, AJoinThrowingANonStandardExceptionIsAnUnknownError)
{
    EventLog log;
    RecordingFeedListener listener(log);
    ThrowingFeed feed;
    feed.listener = &listener;
    feed.failWith = 2;
    EXPECT_FALSE(feed.connect());
    feed.failWith = 1;
    EXPECT_FALSE(feed.connect());
    // An int carries no message, so a fixed text takes its place, while a standard exception's
    // what() is passed on unchanged. The feed's role is never set here and reads as A.
    EXPECT_EQ((Lines {"onConnectFailure A Unknown error occurred. ", "onConnectFailure A refused. "}), log.lines());
}

}
}
