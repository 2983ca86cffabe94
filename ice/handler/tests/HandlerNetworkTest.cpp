/*
 * Runs a Handler against a FakeExchange and checks the order of the states it reports, the errors
 * it raises and the texts with which it refuses a start. Listener callbacks append lines to a
 * mutex-guarded recorder, and the test thread blocks on an awaited line before it takes its next
 * step, so the order of events doesn't rest on sleeps. Listeners are registered before `start`,
 * because an active handler refuses them, and recorders are declared before the handler, so that
 * they outlive its last callback. The lifecycle tests compare the recorded states with a shared
 * normal start plus their own ending, while the subscription test needs no running handler and
 * compares exception texts.
 */
#include "ice/handler/Handler.h"
#include "ice/handler/tests/support/FakeExchange.h"
#include "ice/handler/tests/support/HandlerRecorder.h"

#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{
namespace Testing
{
namespace
{

using Lines = std::vector<std::string>;

// Writes every state change ("Started", ...) and every error ("error
// <source> <text>") as one line; `onState` may act on a state.
class LifecycleRecorder : public HandlerStateChangeListener, public ErrorListener
{
public:
    // The line is recorded before `onState` runs, and `add` has released the mutex by then. The
    // hook may therefore block or call back into the handler while other threads still read or
    // append lines.
    void onHandlerStateChange(const HandlerStateChange& change) override
    {
        add(HandlerStates::toString(change.newState));
        if (onState)
            onState(change.newState);
    }

    void onError(const Error& error) override
    {
        // The "error " prefix is what `states` and `errors` use to tell the two kinds of line
        // apart, so it must not change in one place alone.
        add("error " + std::string(error.source) + " " + oneLine(error.description));
    }

    // Waits (at most 20 s) for a line that starts with `prefix`.
    bool waitFor(const std::string& prefix)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is tested before the first wait, so a line recorded earlier satisfies the
        // call at once. It scans from the beginning each time, so this can't wait for a second
        // occurrence of a line. A timeout gives false.
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
            return std::any_of(lines_.begin(), lines_.end(),
                [&](const std::string& line) { return line.compare(0, prefix.size(), prefix) == 0; });
        });
    }

    // Returns a copy made under the lock, so the caller can compare it while callbacks go on
    // appending.
    Lines states() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Lines result;
        for (const std::string& line : lines_)
            if (line.compare(0, 6, "error ") != 0)
                result.push_back(line);
        return result;
    }

    // Cuts each error at its first " at ", so "error Handler X at Y" becomes "error Handler X" and
    // expected texts needn't contain what follows. Without " at ", `find` gives npos and the whole
    // line stays.
    Lines errors() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Lines result;
        for (const std::string& line : lines_)
            if (line.compare(0, 6, "error ") == 0)
                result.push_back(line.substr(0, line.find(" at ")));
        return result;
    }

    // Runs on the thread that delivers the notification and is read without the mutex, so it has
    // to be set before `start`.
    std::function<void(HandlerStates::Enum)> onState;

private:
    void add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
        // Wakes all waiters, since each one tests its own prefix.
        changed_.notify_all();
    }

    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Lines lines_;
};

// Takes the depth before the sub-type, unlike the constructor it calls, so that the sub-type can
// default to non-implied.
MarketSubscription futures(std::int16_t marketType, BookDepth::Enum depth,
    MarketSubType::Enum subType = MarketSubType::NonImplied)
{
    return MarketSubscription(marketType, subType, SecurityType::Futures, depth);
}

// Market type 4 belongs to group 'Alpha' and 5 to 'Beta', as the texts in CheckTexts show. The
// depths aren't interchangeable: 'Alpha' has no top5pl feed, so `start` would refuse type 4 with
// TOP5PL.
const std::vector<MarketSubscription> s_both {futures(4, BookDepth::FOD), futures(5, BookDepth::TOP5PL)};

// The last entry is the one to wait for: once it is recorded, the four before it are too. Tests
// copy the list and append their own ending.
const Lines s_normalStart {"Started", "SecurityDefinitionsRecoveryStarted", "SecurityDefinitionsRecoveryFinished",
    "BooksResynchronizationStarted", "BooksResynchronizationFinished"};

// Keeps the text up to the first line break, so that tests don't depend on what follows it. A text
// without a break is returned whole.
std::string handlerFirstLine(const std::exception& e)
{
    const std::string text = e.what();
    return text.substr(0, text.find('\n'));
}

TEST(HandlerLifecycle, Roads)
{
    struct Case
    {
        const char* name;
        std::vector<FakeImpactServer::ConnectionScript> sessions;
        bool securityDefinitionsOnly;
        int reconnectAttempts;
        // The line to wait for before the stop; empty: stop at once.
        const char* waitFor;
        // The complete expected sequence, compared for equality, so an extra or repeated state
        // fails the case as well as a missing one.
        Lines states;
        Lines errors;
    };
    // The budget counts failed connections: with 0 the first failed login ends the run, with 2 the
    // second one does, while one failure followed by a good session still gives a normal start.
    // The lambdas, called on the spot, extend the shared start sequence inside the initializer.
    const Case cases[] = {
        {"normal start and stop", {definitions()}, false, 0, "BooksResynchronizationFinished",
            [] {
                Lines lines = s_normalStart;
                lines.push_back("Stopping");
                lines.push_back("Stopped");
                return lines;
            }(),
            {}},
        {"definitions fail, no attempt left", {failedLogin()}, false, 0, "error Handler",
            {"Started", "SecurityDefinitionsRecoveryStarted", "Stopping", "Stopped"},
            {"error Handler There are no connection attempts left. Reconnect is failed"}},
        {"definitions fail twice with a budget of 2", {failedLogin(), failedLogin()}, false, 2, "error Handler",
            {"Started", "SecurityDefinitionsRecoveryStarted", "Stopping", "Stopped"},
            {"error Handler There are no connection attempts left. Reconnect is failed"}},
        {"definitions fail once, then succeed", {failedLogin(), definitions()}, false, 2,
            "BooksResynchronizationFinished",
            [] {
                Lines lines = s_normalStart;
                lines.push_back("Stopping");
                lines.push_back("Stopped");
                return lines;
            }(),
            {}},
        {"definitions only", {definitions()}, true, 0, "Stopped",
            {"Started", "SecurityDefinitionsRecoveryStarted", "SecurityDefinitionsRecoveryFinished", "Stopping",
                "Stopped"},
            {}},
        {"stop during the download", {{{loginResponse('0', "Welcome", "4,5")}}}, false, 0, "",
            {"Started", "SecurityDefinitionsRecoveryStarted", "Stopping", "Stopped"}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeExchange exchange(c.sessions);
        exchange.setReconnects(c.reconnectAttempts, 0);
        HandlerSettings settings = exchange.settings();
        settings.securityDefinitionsOnly = c.securityDefinitionsOnly;
        // Declared before the handler, so it is destroyed after it and the handler never holds a
        // pointer to a dead listener.
        LifecycleRecorder recorder;
        Handler handler(settings);
        handler.registerHandlerStateChangeListener(&recorder);
        handler.registerErrorListener(&recorder);
        handler.start(s_both);
        // The case with an empty `waitFor` scripts a login response and nothing more. Waiting for
        // two requests puts the stop after the login, while the definitions are still outstanding.
        if (*c.waitFor != '\0')
            ASSERT_TRUE(recorder.waitFor(c.waitFor));
        else
            ASSERT_TRUE(exchange.server().waitRequests(2));
        // In the failing and definitions-only cases the handler stops by itself as well. The
        // expected lists hold a single "Stopping" and "Stopped" pair, so this call must not add
        // another.
        handler.stop();
        // Called from the test thread, `stop` must have finished its work on return, which is why
        // state and lines are read without a further wait.
        EXPECT_EQ(HandlerStates::Stopped, handler.state());
        EXPECT_EQ(c.states, recorder.states());
        Lines errors;
        // Only errors whose source is the Handler are compared; 13 is the length of "error
        // Handler". Errors from other sources don't fail the case.
        for (const std::string& line : recorder.errors())
            if (line.compare(0, 13, "error Handler") == 0)
                errors.push_back(line);
        EXPECT_EQ(c.errors, errors);
    }
}

// Two packets of session 7 on each group, so that both feeds know the
// session: a live feed starts its run on two blocks in sequence (the first
// reaches the client when the second comes).
void openSession(FakeExchange& exchange, HandlerRecorder& recorder)
{
    // The first group gets orders and the second price levels, matching the depths in `s_both`.
    exchange.publish(s_alphaFeeds, false, packetOf(1, {addModifyOrder(100, 1, '1', 100, 5)}, 7));
    exchange.publish(s_alphaFeeds, false, packetOf(2, {addModifyOrder(100, 2, '1', 101, 5)}, 7));
    exchange.publish(s_betaFeeds, false, packetOf(1, {priceLevel('t', 200, '1', 1, 100, 5, 1)}, 7));
    exchange.publish(s_betaFeeds, false, packetOf(2, {priceLevel('t', 200, '1', 1, 101, 6, 1)}, 7));
    // Both groups must have delivered two blocks before a test goes on. Otherwise a later packet
    // of session 8 could reach a feed that doesn't know session 7 yet, and there would be no
    // change to notice.
    ASSERT_TRUE(recorder.waitBlockEnds(0, 2));
    ASSERT_TRUE(recorder.waitBlockEnds(1, 2));
}

// Turns "state Started" into "Started" and drops other lines, so that this recorder's log can be
// compared with `s_normalStart`.
Lines handlerStatesOf(const Lines& lines)
{
    Lines result;
    for (const std::string& line : lines)
        if (line.compare(0, 6, "state ") == 0)
            result.push_back(line.substr(6));
    return result;
}

TEST(HandlerLifecycle, SessionChangeRestartsOnce)
{
    // Two sessions are scripted because the restart downloads the definitions a second time.
    FakeExchange exchange({definitions(), definitions()});
    HandlerRecorder recorder;
    bool changed = false;
    {
        // The inner scope destroys the handler before the lines and the log are read, so its
        // threads can't add to them during the checks.
        Handler handler(exchange.settings());
        recorder.attach(handler);
        // The restart's stop waits until the second group has also seen the
        // change, so that its restart request is the one ignored.
        recorder.onState = [&](HandlerStates::Enum state) {
            if (state == HandlerStates::Stopping && changed)
                recorder.waitLine("session 1 7 8");
        };
        handler.start(s_both);
        ASSERT_TRUE(recorder.waitLine("state BooksResynchronizationFinished"));
        openSession(exchange, recorder);
        // Set before session 8 is published, so that the hook is armed when the restart reports
        // "Stopping".
        changed = true;
        // The packet has no messages: the step from session 7 to 8 alone has to trigger the
        // restart.
        exchange.publish(s_alphaFeeds, false, packetOf(3, {}, 8));
        exchange.publish(s_betaFeeds, false, packetOf(3, {}, 8));
        // The 2 asks for the second occurrence, since the first start has already recorded this
        // line.
        ASSERT_TRUE(recorder.waitLine("state BooksResynchronizationFinished", 2));
        handler.stop();
    }
    Lines expected = s_normalStart;
    // One restart adds one stop and one recovery, without a second "Started". The last pair comes
    // from the test's own `stop`.
    expected.insert(expected.end(), {"Stopping", "Stopped", "SecurityDefinitionsRecoveryStarted",
        "SecurityDefinitionsRecoveryFinished", "BooksResynchronizationStarted", "BooksResynchronizationFinished",
        "Stopping", "Stopped"});
    EXPECT_EQ(expected, handlerStatesOf(recorder.lines()));
    const std::string log = Quarn::Testing::readWholeFile(exchange.directory() / "logs/MorvaneCpp.log");
    const std::string ignored = "Async restart ignored because the Handler already restarted.";
    // Exactly one request must have been ignored. If the text is absent, `first + 1` wraps to 0
    // and the second search finds nothing either, so the first check is the one that reports it.
    const std::size_t first = log.find(ignored);
    EXPECT_NE(std::string::npos, first);
    EXPECT_EQ(std::string::npos, log.find(ignored, first + 1));
}

TEST(HandlerLifecycle, StopRacingARestartIsFinal)
{
    for (int round = 0; round < 5; ++round)
    {
        SCOPED_TRACE(round);
        FakeExchange exchange({definitions(), definitions()});
        HandlerRecorder recorder;
        {
            Handler handler(exchange.settings());
            recorder.attach(handler);
            handler.start(s_both);
            ASSERT_TRUE(recorder.waitLine("state BooksResynchronizationFinished"));
            openSession(exchange, recorder);
            exchange.publish(s_alphaFeeds, false, packetOf(3, {}, 8));
            // Rounds 0, 2 and 4 stop right after publishing, when the change may not have been
            // seen yet. Rounds 1 and 3 first wait until the first group has reported it, so the
            // stop meets a restart that is further along.
            if (round % 2 == 1)
            {
                ASSERT_TRUE(recorder.waitLine("session 0 7 8"));
            }
            // How many states are recorded depends on who wins the race, so the test checks just
            // the last one: a restart must not bring the handler up again after this call.
            handler.stop();
            EXPECT_EQ(HandlerStates::Stopped, handler.state());
        }
        // The handler's destruction has joined every library thread.
        EXPECT_EQ("Stopped", handlerStatesOf(recorder.lines()).back());
    }
}

TEST(HandlerLifecycle, StopFromACallbackIsAsynchronous)
{
    FakeExchange exchange({definitions()});
    LifecycleRecorder recorder;
    Handler handler(exchange.settings());
    // The hook calls `stop` from inside the handler's own notification. The test thread never sees
    // that call return, so it waits for the "Stopped" line instead.
    recorder.onState = [&](HandlerStates::Enum state) {
        if (state == HandlerStates::BooksResynchronizationFinished)
            handler.stop();
    };
    handler.registerHandlerStateChangeListener(&recorder);
    handler.start(s_both);
    ASSERT_TRUE(recorder.waitFor("Stopped"));
    Lines expected = s_normalStart;
    expected.push_back("Stopping");
    expected.push_back("Stopped");
    EXPECT_EQ(expected, recorder.states());
}

TEST(HandlerLifecycle, DestructionWhileActiveStops)
{
    FakeExchange exchange({definitions()});
    // Outlives the inner scope, because the handler's destructor still reports "Stopped" to it.
    LifecycleRecorder recorder;
    {
        Handler handler(exchange.settings());
        handler.registerHandlerStateChangeListener(&recorder);
        handler.start(s_both);
        ASSERT_TRUE(recorder.waitFor("BooksResynchronizationFinished"));
    }
    EXPECT_EQ("Stopped", recorder.states().back());
    const std::string log = Quarn::Testing::readWholeFile(exchange.directory() / "logs/MorvaneCpp.log");
    EXPECT_NE(std::string::npos, log.find("Destruction is performed in active state."));
}

TEST(HandlerLifecycle, ChecksWhileActiveAndTwiceStarted)
{
    FakeExchange exchange({definitions()});
    LifecycleRecorder recorder;
    Handler handler(exchange.settings());
    handler.registerHandlerStateChangeListener(&recorder);
    handler.start(s_both);
    // Besides making the handler active, this wait fixes the state name that the refusal below
    // quotes.
    ASSERT_TRUE(recorder.waitFor("BooksResynchronizationFinished"));
    try
    {
        handler.registerErrorListener(&recorder);
        ADD_FAILURE() << "registered while active";
    }
    catch (const DomainException& e)
    {
        EXPECT_EQ("Can't register listener because Handler is active (state BooksResynchronizationFinished). "
                  "Listeners are registered while the handler is stopped: call stop() first.",
            handlerFirstLine(e));
    }
    try
    {
        handler.start(s_both);
        ADD_FAILURE() << "started twice";
    }
    catch (const DomainException& e)
    {
        EXPECT_EQ("Handler is already started a subscription.", handlerFirstLine(e));
    }
    // Neither refused call may disturb the running subscription.
    EXPECT_EQ(HandlerStates::BooksResynchronizationFinished, handler.state());
    // A second `stop` must be harmless, and registration is accepted again afterwards: an
    // exception from any of these calls would fail the test.
    handler.stop();
    handler.stop();
    handler.registerErrorListener(&recorder);
    EXPECT_EQ(HandlerStates::Stopped, handler.state());
}

TEST(HandlerSubscriptions, CheckTexts)
{
    struct Case
    {
        const char* name;
        std::vector<MarketSubscription> subscriptions;
        std::string text;
    };
    // The casts produce values outside the enums, which the texts print as "Unknown". Some rows
    // also fix the order of checks: for group 'Gamma', plain TOP10PL is refused for its port 0,
    // but implied TOP10PL is refused as unavailable before that pair is looked at. The "second one
    // bad" row shows that one invalid subscription refuses the whole start.
    const Case cases[] = {
        {"empty", {}, "Market subscriptions should not be empty."},
        {"sub-type", {MarketSubscription(4, static_cast<MarketSubType::Enum>(7), SecurityType::Futures, BookDepth::FOD)},
            "MarketSubscription [marketType=4; marketSubType=Unknown; securityType=Futures; bookDepth=FOD; "
            "marketIds=[]] is not valid: market sub-type type is undefined."},
        {"security type",
            {MarketSubscription(4, MarketSubType::NonImplied, static_cast<SecurityType::Enum>('X'), BookDepth::FOD)},
            "MarketSubscription [marketType=4; marketSubType=NonImplied; securityType=Unknown; bookDepth=FOD; "
            "marketIds=[]] is not valid: security type is undefined."},
        {"a market type the file does not list", {futures(9, BookDepth::FOD)},
            "Can't find the multicast group by the market type 9. In the connectivity configuration file '<file>'."},
        {"depth", {futures(4, static_cast<BookDepth::Enum>(9))},
            "MarketSubscription [marketType=4; marketSubType=NonImplied; securityType=Futures; bookDepth=Unknown; "
            "marketIds=[]] is not valid: order book type is undefined."},
        {"no top5pl", {futures(4, BookDepth::TOP5PL)},
            "Cannot find the feed address pair for configuration node 'priceLevel' or 'top5pl' for multicast group "
            "'Alpha'. In the connectivity configuration file '<file>'."},
        {"no implied top5pl", {futures(5, BookDepth::TOP5PL, MarketSubType::FullImplied)},
            "Cannot find the feed address pair for configuration node 'priceLevel' or 'top5pl' with attribute "
            "implied='true' for multicast group 'Beta'. In the connectivity configuration file '<file>'."},
        {"no fod", {futures(6, BookDepth::FOD)},
            "Cannot find the feed address pair for configuration node 'fullOrderDepth' for multicast group 'Gamma'. "
            "In the connectivity configuration file '<file>'."},
        {"no implied fod", {futures(4, BookDepth::FOD, MarketSubType::FullImplied)},
            "Cannot find the feed address pair for configuration node 'fullOrderDepth' with attribute "
            "implied='true' for multicast group 'Alpha'. In the connectivity configuration file '<file>'."},
        {"no top10pl", {futures(4, BookDepth::TOP10PL)},
            "Cannot find the feed address pair for configuration node 'top10pl' for multicast group 'Alpha'. In the "
            "connectivity configuration file '<file>'."},
        {"implied top10pl", {futures(4, BookDepth::TOP10PL, MarketSubType::FullImplied)},
            "Implied prices is not available for 'TOP10PL' feed in multicast group 'Alpha'."},
        {"no tob", {futures(4, BookDepth::TOB)},
            "Cannot find the feed address pair for configuration node 'topOfBook' for multicast group 'Alpha'. In "
            "the connectivity configuration file '<file>'."},
        {"implied tob", {futures(4, BookDepth::TOB, MarketSubType::FullImplied)},
            "Implied prices is not available for 'TOB' feed in multicast group 'Alpha'."},
        {"second one bad", {futures(4, BookDepth::FOD), futures(4, BookDepth::TOB)},
            "Cannot find the feed address pair for configuration node 'topOfBook' for multicast group 'Alpha'. In "
            "the connectivity configuration file '<file>'."},
        {"top10pl with an empty live port", {futures(6, BookDepth::TOP10PL)},
            "Cannot use the feed address pair of configuration node 'top10pl' for multicast group 'Gamma': its 'live' "
            "element has port 0 (an empty or zero 'port'). In the connectivity configuration file '<file>'."},
        {"implied fod with an empty snapshot ip", {futures(6, BookDepth::FOD, MarketSubType::FullImplied)},
            "Cannot use the feed address pair of configuration node 'fullOrderDepth' with attribute implied='true' "
            "for multicast group 'Gamma': its 'snapshot' element has an empty 'ip'. In the connectivity "
            "configuration file '<file>'."},
        {"implied top10pl of a group whose top10pl is unusable",
            {futures(6, BookDepth::TOP10PL, MarketSubType::FullImplied)},
            "Implied prices is not available for 'TOP10PL' feed in multicast group 'Gamma'."},
    };
    FakeExchange exchange({});
    const std::string file = exchange.settings().connectivityConfiguration;
    // One handler serves all cases, so a refused start must leave it able to check the next list.
    Handler handler(exchange.settings());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            handler.start(c.subscriptions);
            ADD_FAILURE() << "accepted";
        }
        catch (const DomainException& e)
        {
            std::string expected = c.text;
            // Replaces the 6 characters of the placeholder with the real path. Texts without it
            // are compared as they stand.
            const std::size_t at = expected.find("<file>");
            if (at != std::string::npos)
                expected.replace(at, 6, file);
            EXPECT_EQ(expected, handlerFirstLine(e));
        }
        // A refused start must not leave the handler half started.
        EXPECT_EQ(HandlerStates::Stopped, handler.state());
    }
    EXPECT_EQ("3.16.0.0", Handler::version());
}

}
}
}
}
}
}
