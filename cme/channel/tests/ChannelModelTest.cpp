// The channel model on its own: the state word under every call, racing
// configuration calls, the relays and the log lines written without network
// traffic (a start stopped from inside onStarted joins nothing).
#include "cme/channel/ChannelModel.h"
#include "cme/channel/tests/support/ChannelRecorders.h"
#include "cme/network/FeedEngine.h"
#include "cme/network/MultithreadedFeedEngine.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Quarn::CME::Telq
{
namespace
{

using Testing::CapturingLogger;
using Testing::RecordingListener;
using Lines = std::vector<std::string>;

// Expected text of a start without a bound engine, compared character by character. The trailing
// space is part of the message, so trimming it breaks the 'S' outcome below.
const char* const s_noEngine =
    "An instance of the FeedEngine class is required for a successful run. Without a valid instance of the "
    "FeedEngine class bound to the Handler, it is not able to receive market data transmitted by the MDP. Please, "
    "bind a FeedEngine instance to the Handler before starting processing market data. ";
// A constant rather than a function like refusal(), because this text carries neither the action
// nor the channel id.
const char* const s_filtering = "Instrument filtering can be applied only when market data processing is not "
                                "performed or only upon instrument recovery completion. ";

// Builds the whole refusal text from the action, so refusal("bind logger") begins "Cannot bind
// logger because". The channel id is written into the text, so the result fits only handlers made
// from channel310() settings.
std::string refusal(const std::string& action)
{
    return "Cannot " + action + " because market data processing for channel [310] is already in active phase or "
        "being configured from the other thread.";
}

// The id 310 is repeated in the expected strings throughout these tests, in refusal() and in the
// listener and log lines, so it can't be changed here alone.
HandlerSettings channel310()
{
    HandlerSettings settings;
    settings.channel = 310;
    return settings;
}

FeedEngineSettings idleEngine()
{
    FeedEngineSettings settings;
    settings.threadCount = 0;
    return settings;
}

// Adds no overrides, for tests where the act of registering a security listener matters and its
// callbacks don't.
struct QuietSecurityListener : SecurityListener
{
};

// Runs each call against each of the six states. Each pair gets its own channel, which is pushed
// into the state with claimState(), and then the call's result or exception text, the state
// afterwards and the listener lines are compared with what the outcome letter stands for.
TEST(ChannelModelState, EveryCallInEveryState)
{
    // Everything the calls register or bind is declared ahead of the loops, so it outlives each
    // channel that is handed a reference to it.
    const HandlerSettings settings = channel310();
    FeedEngine engine(idleEngine());
    TcpRecoveryService service {TcpRecoverySettings()};
    CapturingLogger logger;
    RecordingListener recorder;
    QuietSecurityListener security;
    struct Quiet : MarketDataListener
    {
    } marketData;

    using State = ChannelModel::State;
    // The position here is the index into each outcomes string. Reordering the states without
    // reordering the letters would check calls against the wrong state.
    const State::Enum states[] = {State::Stopped,     State::Starting,   State::Stopping,
                                  State::Configuring, State::Processing, State::Replaying};

    // Outcome codes by state (Stopped, Starting, Stopping, Configuring,
    // Processing, Replaying): D done, R refused with the action's text,
    // I the instrument filtering text, T true, F false, S false after a
    // failed start, P false after a failed replay.
    struct Case
    {
        const char* name;
        // Null is allowed only for rows with no 'R' among their outcomes, since refusal() would
        // otherwise build a std::string from a null pointer.
        const char* action;
        // Calls without a result return true from the wrapper, so a completed one yields "true",
        // which is what 'D' expects.
        std::function<bool(ChannelModel&)> call;
        // Six letters, one for each entry of states. In "FFFFTF" for stop, the 'T' is at index 4,
        // Processing: stop returns true there and false in the other five.
        const char* outcomes;
    };
    const Case cases[] = {
        {"listener", "register Handler event listener instance", [&](ChannelModel& c) { c.listener(recorder); return true; }, "DRRRRR"},
        {"feedListener", "register feed listener instance", [&](ChannelModel& c) { c.feedListener(recorder); return true; }, "DRRRRR"},
        {"marketDataListener", "register market data listener instance", [&](ChannelModel& c) { c.marketDataListener(marketData); return true; }, "DRRRRR"},
        {"securityListener", "register security listener instance", [&](ChannelModel& c) { c.securityListener(security); return true; }, "DRRRRR"},
        {"feedEngine", "bind feed engine", [&](ChannelModel& c) { c.feedEngine(MultithreadedFeedEngine::get(engine)); return true; }, "DRRRRR"},
        {"tcpRecovery", "bind TCP recovery service", [&](ChannelModel& c) { c.tcpRecovery(service); return true; }, "DRRRRR"},
        {"logger", "bind logger", [&](ChannelModel& c) { c.logger(logger); return true; }, "DRRRRR"},
        {"clearInstrumentCache", "clear instrument cache", [&](ChannelModel& c) { c.clearInstrumentCache(); return true; }, "DRRRRR"},
        {"selectInstruments", nullptr, [&](ChannelModel& c) { c.selectInstruments(InstrumentSelection()); return true; }, "DIIIII"},
        {"start", nullptr, [&](ChannelModel& c) { return c.start(SessionSettings()); }, "SFFFFF"},
        {"stop", nullptr, [&](ChannelModel& c) { return c.stop(); }, "FFFFTF"},
        {"replay", nullptr, [&](ChannelModel& c) { return c.replay(ReplaySettings {{"channel310.log"}, {}}); }, "PFFFFF"},
    };
    for (const Case& c : cases)
    {
        // The bound has to match both the length of states and that of each outcomes string.
        for (std::size_t s = 0; s < 6; ++s)
        {
            SCOPED_TRACE(std::string(c.name) + " in state " + std::to_string(states[s]));
            // A new handler and channel for each pair keep registrations from leaking between
            // rows. The engine bound by the feedEngine row is therefore absent when the start row
            // runs, and that absence is what makes 'S' fail.
            Handler handler(settings);
            ChannelModel channel(handler, settings);
            // Has to come before the state is claimed: outside Stopped, registering a listener is
            // itself refused.
            channel.listener(recorder);
            // A new channel is already Stopped, so index 0 skips the claim. For the others a claim
            // that fails ends the test, as the checks below would then be about the wrong state.
            ASSERT_TRUE(s == 0 || channel.claimState(State::Stopped, states[s]));

            std::string outcome;
            // Folds a returned bool and a thrown refusal into one string, so a single comparison
            // covers both. An exception that isn't a std::runtime_error is not caught here and
            // fails the test.
            try
            {
                outcome = c.call(channel) ? "true" : "false";
            }
            catch (const std::runtime_error& e)
            {
                outcome = e.what();
            }

            // The defaults describe a call that leaves the state alone and reports nothing. Of the
            // letters, just T, S and P add listener lines, and just T changes the state.
            State::Enum after = states[s];
            Lines lines;
            std::string expected;
            // A letter without a case leaves expected empty, which matches neither "true", "false"
            // nor a message, so a typo in the table shows up as a failure.
            switch (c.outcomes[s])
            {
            case 'D': expected = "true"; break;
            case 'R': expected = refusal(c.action); break;
            case 'I': expected = s_filtering; break;
            case 'T':
                expected = "true";
                after = State::Stopped;
                lines = {"onStopped"};
                break;
            case 'F': expected = "false"; break;
            case 'S':
                expected = "false";
                // The error comes first and onStopped last, with no onStarted between them: a
                // start refused for want of an engine still ends with the stop notification.
                lines = {std::string("onError 7 310 Cannot start market data processing. ") + s_noEngine, "onStopped"};
                break;
            case 'P':
                expected = "false";
                // A first file that cannot be opened: the replay begins with
                // the default settings, then the reader fails on it.
                lines = {"onStarted",
                         "onError 8 310 Cannot replay market data. Cannot open log file [channel310.log] for replay. "
                         "No such file or directory. [errorCode=2]. ",
                         "onStopped"};
                break;
            }
            EXPECT_EQ(expected, outcome);
            EXPECT_EQ(after, channel.state());
            // The recorder is shared by all pairs, so this relies on take() emptying it. Lines
            // left over from one pair would fail the next.
            EXPECT_EQ(lines, recorder.take());
            // The state was claimed by hand with no session behind it, so it is put back to
            // Stopped before the channel and handler are destroyed.
            channel.claimState(channel.state(), State::Stopped);
        }
    }
}

// Unlike a file that can't be opened, an empty list is rejected before the replay begins, so the
// error and onStopped arrive without an onStarted.
TEST(ChannelModelState, ReplayOfNoFileFails)
{
    const HandlerSettings settings = channel310();
    Handler handler(settings);
    RecordingListener recorder;
    handler.registerListener(recorder);
    EXPECT_FALSE(handler.replay(ReplaySettings()));
    EXPECT_EQ((Lines {"onError 8 310 Cannot replay market data. Cannot replay log files because list of files to "
                      "be replayed is empty. ",
                      "onStopped"}),
              recorder.take());
}

// Two threads register and bind against each other: each call either runs
// or is refused with its own text, and the channel ends stopped.
TEST(ChannelModelState, RacingConfigurationCallsRunOrAreRefused)
{
    const HandlerSettings settings = channel310();
    Handler handler(settings);
    RecordingListener recorder;
    CapturingLogger logger;
    constexpr int rounds = 2000;
    std::atomic<int> done {0};
    std::atomic<int> refused {0};
    // Counts refusals whose text is not the one expected for the refused call. It has to stay
    // zero.
    std::atomic<int> other {0};
    // Holds both threads back until both have been created, so that their loops overlap rather
    // than run one after the other.
    std::atomic<bool> go {false};
    // Each thread expects the text of its own action: a refusal names the call that was turned
    // away, not the one that was holding the channel.
    auto race = [&](const std::string& action, const std::function<void()>& call) {
        const std::string expected = refusal(action);
        while (!go.load(std::memory_order_acquire))
            std::this_thread::yield();
        for (int i = 0; i < rounds; ++i)
        {
            try
            {
                call();
                ++done;
            }
            catch (const std::runtime_error& e)
            {
                // Picks the counter to increment by comparing contents, since one side is a
                // std::string. A std::runtime_error is the one type handled; anything else leaving
                // the thread function would terminate the process.
                ++(e.what() == expected ? refused : other);
            }
        }
    };
    std::thread first(race, "register Handler event listener instance", [&] { handler.registerListener(recorder); });
    std::thread second(race, "bind logger", [&] { handler.bindLogger(logger); });
    go.store(true, std::memory_order_release);
    first.join();
    second.join();

    EXPECT_EQ(0, other.load());
    // Each of the 2 * 2000 = 4000 calls must be counted exactly once, as done or refused. How they
    // split depends on timing, so the split isn't checked.
    EXPECT_EQ(2 * rounds, done.load() + refused.load());
    // With both threads joined nothing competes any more, so a refusal here would mean the race
    // left the channel in a state other than Stopped.
    EXPECT_NO_THROW(handler.registerListener(recorder));
    // No engine is bound, so the start fails, and its closing onStopped shows that the recorder is
    // still registered and reached.
    EXPECT_FALSE(handler.start(SessionSettings()));
    EXPECT_EQ("onStopped", recorder.take().back());
}

// Warnings and errors reach the listener whatever the logger; the logger
// only decides whether a record is written.
TEST(ChannelModelIssues, WarningsAndErrorsWithEachLogger)
{
    const HandlerSettings settings = channel310();
    struct Case
    {
        const char* name;
        bool bindLogger;
        LogSeverity::Enum level;
        Lines records;
    };
    // The rows differ in what the logger records. The listener lines expected further down are the
    // same for all three.
    const Case cases[] = {
        {"null logger", false, LogSeverity::Debug, {}},
        {"capturing logger", true, LogSeverity::Debug,
         {"Warning 310 Gap [5,9] detected in incremental data. ", "Warning 310IA No data received. ",
          "Error 310 Boom. ", "Error 310SA Cannot establish connection. "}},
        {"logger wanting nothing", true, static_cast<LogSeverity::Enum>(0), {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Handler handler(settings);
        ChannelModel channel(handler, settings);
        RecordingListener recorder;
        CapturingLogger logger;
        logger.level = c.level;
        channel.listener(recorder);
        if (c.bindLogger)
            channel.logger(logger);
        // Without a source argument the issue is reported under the channel id, "310"; the next
        // call passes "310IA" and is reported under that instead.
        channel.events().raiseWarning(Issue::PacketLoss, "Gap [5,9] detected in incremental data. ");
        channel.events().raiseWarning(Issue::FeedInactivity, "310IA", "No data received. ");
        channel.events().raiseError(Issue::RealtimeProcessingFailure, "Boom. ");
        channel.events().raiseError(Issue::FeedConnectFailure, "310SA", "Cannot establish connection. ");
        EXPECT_EQ((Lines {"onWarning 6 310 Gap [5,9] detected in incremental data. ",
                          "onWarning 3 310IA No data received. ", "onError 4 310 Boom. ",
                          "onError 0 310SA Cannot establish connection. "}),
                  recorder.take());
        EXPECT_EQ(c.records, logger.take());
    }
}

// Every listener operation throws; nothing escapes and nothing more is
// reported or logged than with a quiet listener.
TEST(ChannelModelListeners, ThrowingListenersStopNothingAndReportNothing)
{
    // Throws plain ints as well as std::runtime_error, so a guard that catches only std::exception
    // would let 42 and 7 through.
    struct Throwing : HandlerListener, FeedListener, SecurityListener, MarketDataListener
    {
        void onStopped(Handler&) override { throw std::runtime_error("listener"); }
        void onError(Handler&, const IssueArgs&) override { throw 42; }
        void onWarning(Handler&, const IssueArgs&) override { throw std::runtime_error("listener"); }
        void onUndefined(Handler&, Security&) override { throw std::runtime_error("listener"); }
        void onReset(Handler&) override { throw 7; }
        void onGap(Handler&, const Security&, unsigned int) override { throw std::runtime_error("listener"); }
    };
    const HandlerSettings settings = channel310();
    Lines quietRecords;
    // The quiet pass has to run first, because its log records are the reference for the throwing
    // pass.
    for (bool throwing : {false, true})
    {
        SCOPED_TRACE(throwing ? "throwing" : "quiet");
        Handler handler(settings);
        ChannelModel channel(handler, settings);
        CapturingLogger logger;
        channel.logger(logger);
        Throwing listener;
        if (throwing)
        {
            channel.listener(listener);
            channel.feedListener(listener);
            channel.securityListener(listener);
            channel.marketDataListener(listener);
        }
        // Fails for want of an engine, which in the throwing pass drives both onError and
        // onStopped into the listener.
        EXPECT_FALSE(channel.start(SessionSettings()));
        EXPECT_EQ(ChannelModel::State::Stopped, channel.state());
        Security security;
        security.id = 7;
        // The relay supplies the receiver as to and its leading arguments as h, so one lambda can
        // serve receivers that differ in those arguments. In the quiet pass no security listener
        // is registered, and the relay must cope with that too.
        EXPECT_NO_THROW(channel.books().relay([&](auto& to, auto&... h) { to.onUndefined(h..., security); }));
        EXPECT_NO_THROW(channel.books().relay([&](auto& to, auto&... h) { to.onReset(h...); }));
        EXPECT_NO_THROW(channel.books().relay([&](auto& to, auto&... h) { to.onGap(h..., security, 9u); }));
        EXPECT_NO_THROW(channel.events().raiseWarning(Issue::PacketLoss, "Lost. "));
        const Lines records = logger.take();
        if (!throwing)
            quietRecords = records;
        else
            EXPECT_EQ(quietRecords, records);
        // A second start that fails in the same orderly way shows that the exceptions did not
        // leave the channel stuck in a state from which start is refused.
        EXPECT_FALSE(channel.start(SessionSettings()));
        EXPECT_EQ(ChannelModel::State::Stopped, channel.state());
    }
}

// The relay, called as the security manager calls it, passes the handler
// and the arguments on unchanged.
TEST(ChannelModelListeners, RelaysReachTheSecurityListenerWithTheHandler)
{
    // Compares the handler by address, so being passed a different Handler changes the recorded
    // line even if its settings are equal.
    struct Recording : SecurityListener
    {
        void onUndefined(Handler& handler, Security& security) override
        {
            lines.push_back((&handler == expected ? "onUndefined $" : "other handler $") + std::to_string(security.id));
        }
        void onGap(Handler& handler, const Security& security, unsigned int rptSeq) override
        {
            lines.push_back((&handler == expected ? "onGap $" : "other handler $") + std::to_string(security.id)
                            + " " + std::to_string(rptSeq));
        }
        void onReset(Handler&) override { lines.push_back("onReset"); }
        Handler* expected = nullptr;
        Lines lines;
    } recording;
    const HandlerSettings settings = channel310();
    Handler handler(settings);
    ChannelModel channel(handler, settings);
    // Must be set before the first relay; while it is null, each line would read "other handler
    // $".
    recording.expected = &handler;
    channel.securityListener(recording);
    Security security;
    security.id = 12;
    channel.books().relay([&](auto& to, auto&... h) { to.onUndefined(h..., security); });
    channel.books().relay([&](auto& to, auto&... h) { to.onGap(h..., security, 31u); });
    channel.books().relay([&](auto& to, auto&... h) { to.onReset(h...); });
    EXPECT_EQ((Lines {"onUndefined $12", "onGap $12 31", "onReset"}), recording.lines);
}

// The selection is made before there is a security listener. Registering one brings ownBooks()
// into being, and the processor behind it must report the ids and symbols chosen earlier.
TEST(ChannelModelListeners, SecurityListenerKeepsTheSelection)
{
    const HandlerSettings settings = channel310();
    Handler handler(settings);
    ChannelModel channel(handler, settings);
    CapturingLogger logger;
    channel.logger(logger);
    InstrumentSelection selection;
    selection.securityIds = {7, 8};
    selection.symbols = {"ESZ6"};
    channel.selectInstruments(selection);
    EXPECT_EQ(nullptr, channel.dispatcher().ownBooks());

    QuietSecurityListener listener;
    channel.securityListener(listener);
    EXPECT_NE(nullptr, channel.dispatcher().ownBooks());
    InstrumentSelection kept;
    channel.dispatcher().securityProcessor().selectedSecurities(kept);
    EXPECT_EQ(selection.securityIds, kept.securityIds);
    EXPECT_EQ(selection.symbols, kept.symbols);
    // A selection while stopped is not logged.
    EXPECT_TRUE(logger.take().empty());
}

TEST(ChannelModelListeners, NoBookAndNoSecurityListenerKeepsTheNullProcessor)
{
    // Each row after the first turns on a single kind of book, showing that any one of the four is
    // enough to need the manager.
    struct Case
    {
        const char* name;
        bool mbo, direct, implied, consolidated;
        bool manager;
    };
    const Case cases[] = {
        {"no book", false, false, false, false, false},
        {"market by order", true, false, false, false, true},
        {"direct", false, true, false, false, true},
        {"implied", false, false, true, false, true},
        {"consolidated", false, false, false, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        HandlerSettings settings = channel310();
        settings.bookManagement.mboBooks.maintain = c.mbo;
        settings.bookManagement.directBooks.maintain = c.direct;
        settings.bookManagement.impliedBooks.maintain = c.implied;
        settings.bookManagement.consolidatedBooks.maintain = c.consolidated;
        Handler handler(settings);
        ChannelModel channel(handler, settings);
        // Fails after preparation: no feed engine.
        SessionSettings session;
        session.marketRecovery = MarketRecoveryOptions::BothMboAndMbp;
        // The start is expected to fail, but the processor chosen while preparing stays in place
        // and can be inspected afterwards.
        EXPECT_FALSE(channel.start(session));
        EXPECT_EQ(c.manager, channel.dispatcher().ownBooks() != nullptr);
    }
}

TEST(ChannelModelLog, UnknownEntryIsADebugLine)
{
    const HandlerSettings settings = channel310();
    Handler handler(settings);
    ChannelModel channel(handler, settings);
    CapturingLogger logger;
    channel.logger(logger);
    channel.books().onUnknownEntry('Z');
    EXPECT_EQ((Lines {"Debug 310 Market data entry [type=Z] is not recognized or not supposed to appear in market "
                      "data message being processed and therefore is skipped. "}),
              logger.take());
    // The same call is repeated at a level that excludes debug lines, which shows that the level
    // is consulted on each call, not just when the logger is bound.
    logger.level = LogSeverity::Regular;
    channel.books().onUnknownEntry('Z');
    EXPECT_TRUE(logger.take().empty());
}

TEST(ChannelModelLog, InstrumentPacketsGoToTheCacheWhenThereIsOne)
{
    Quarn::Testing::TempDirectory directory;
    HandlerSettings settings = channel310();
    Handler handler(settings);
    SharedPacketFactory factory(64, 1);
    SharedPacket* packet = factory.construct();
    const char bytes[12] = {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(packet->payload(), bytes, sizeof bytes);
    packet->setData(packet->payload(), sizeof bytes);
    {
        // With no cache path configured, caching a packet and clearing the cache must both do
        // nothing harmful rather than throw.
        ChannelModel without(handler, settings);
        EXPECT_NO_THROW(without.recovery().cacheInstrument(*packet));
        EXPECT_NO_THROW(without.clearInstrumentCache());
    }
    settings.instrumentCache = directory / "instruments.cache";
    {
        // The model takes the cache path from the settings passed to it. The handler was built
        // before the path was set and is reused as it is.
        ChannelModel with(handler, settings);
        with.recovery().cacheInstrument(*packet);
    }
    // Released after both models are done with the packet, and while the factory that made it
    // still exists.
    packet->release();
    // Read after the model's scope has closed, so the check doesn't depend on whether the line
    // reaches the file at once or on destruction.
    EXPECT_EQ("AQAAAAIAAAAAAAAA\n", Quarn::Testing::readWholeFile(directory / "instruments.cache"));

    settings.instrumentCache = directory / "no-such-directory/instruments.cache";
    // A cache file that can't be created is reported when the handler is constructed, not when the
    // first packet is written.
    EXPECT_THROW(Handler {settings}, std::runtime_error);
}

TEST(ChannelModelFeeds, ClusterOfAnotherFeedTypeIsRefused)
{
    const HandlerSettings settings = channel310();
    Handler handler(settings);
    ChannelModel channel(handler, settings);
    // These four types are accepted, but no cluster has been set up for them on a new channel, so
    // the answer is null rather than an exception.
    for (NetFeedType::Enum type : {NetFeedType::Incremental, NetFeedType::Instrument, NetFeedType::Snapshot,
                                   NetFeedType::MboSnapshot})
        EXPECT_EQ(nullptr, channel.cluster(type));
    for (NetFeedType::Enum type : {NetFeedType::Historical, NetFeedType::InstrumentCache})
    {
        try
        {
            channel.cluster(type);
            // Reached only if the call returns. The try block is written out, in place of
            // EXPECT_THROW, so that the message can be checked as well as the type.
            ADD_FAILURE() << "no refusal for type " << type;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ("Cannot access feed cluster because feed cluster concept is not supported for requested "
                         "feed type. ",
                         e.what());
        }
    }
}

}
}
