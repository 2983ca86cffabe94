// Starts that join: the clusters a session builds on a loopback engine, the
// start failures with a later start that works, and a handler destroyed
// while processing. Multicast groups 239.255.38.x on 127.0.0.1.
#include "cme/channel/ChannelModel.h"
#include "cme/channel/tests/support/ChannelRecorders.h"
#include "cme/network/FeedEngine.h"
#include "cme/network/MultithreadedFeedEngine.h"
#include "tests/support/LoopbackSockets.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace Quarn::CME::Telq
{
namespace
{

using Testing::CapturingLogger;
using Testing::RecordingListener;
using Lines = std::vector<std::string>;

using Testing::session;

// With join recovery off and gaps passed over, a channel builds just the incremental cluster, so
// tests that use this session can list their expected events and log records in full.
const SessionSettings s_joinOnly = session(JoinRecoveryOptions::Disabled, GapAndErrorHandlingOptions::ContinueProcessing,
                                           MarketRecoveryOptions::BothMboAndMbp);

// A session that recovers market state with MboOnly is refused while price books are maintained,
// as the "price books with MboOnly" case below shows. Both flags go off so that the "MBO only"
// case gets past that check.
void noMbpBooks(HandlerSettings& settings)
{
    settings.bookManagement.directBooks.maintain = false;
    settings.bookManagement.impliedBooks.maintain = false;
}

// Drives a ChannelModel directly rather than through Handler::start, because the clusters have to
// be read while the channel runs. Each case starts a channel, turns its clusters into text,
// compares that with the table, and then checks that the stop undoes everything.
TEST(ChannelClusters, BuiltBySessionSettings)
{
    using J = JoinRecoveryOptions;
    using G = GapAndErrorHandlingOptions;
    using M = MarketRecoveryOptions;
    struct Case
    {
        const char* name;
        SessionSettings session;
        // May be null, in which case the loopback settings are used unchanged; the loop tests it
        // before the call, since calling an empty std::function throws.
        std::function<void(HandlerSettings&)> tweak;
        // "<type>:<feed ids>" of each cluster built, in the order I, N, S,
        // SMBO.
        Lines clusters;
    };
    const Lines all = {"Incremental:310IA,310IB", "Instrument:310NA,310NB", "Snapshot:310SA,310SB",
                       "MboSnapshot:310SMBOA,310SMBOB"};
    // A cluster is expected when either the join option or the gap option needs it. "join
    // disabled, recover market by price" gives Incremental and Snapshot: neither option asks for
    // instruments, and MbpOnly leaves out MboSnapshot. The market recovery option matters only
    // when market state is recovered at all, so "instruments, continue" has no snapshot cluster
    // despite BothMboAndMbp.
    const Case cases[] = {
        {"join disabled, continue", session(J::Disabled, G::ContinueProcessing, M::BothMboAndMbp), nullptr,
         {"Incremental:310IA,310IB"}},
        {"defaults", SessionSettings(), nullptr, all},
        {"MBP only", session(J::InstrumentsAndMarketState, G::RecoverMarketState, M::MbpOnly), nullptr,
         {"Incremental:310IA,310IB", "Instrument:310NA,310NB", "Snapshot:310SA,310SB"}},
        {"MBO only", session(J::InstrumentsAndMarketState, G::RecoverMarketState, M::MboOnly), noMbpBooks,
         {"Incremental:310IA,310IB", "Instrument:310NA,310NB", "MboSnapshot:310SMBOA,310SMBOB"}},
        {"instruments, continue", session(J::Instruments, G::ContinueProcessing, M::BothMboAndMbp), nullptr,
         {"Incremental:310IA,310IB", "Instrument:310NA,310NB"}},
        {"join disabled, recover instruments and market",
         session(J::Disabled, G::RecoverInstrumentsAndMarketState, M::BothMboAndMbp), nullptr, all},
        {"join disabled, recover market by price", session(J::Disabled, G::RecoverMarketState, M::MbpOnly), nullptr,
         {"Incremental:310IA,310IB", "Snapshot:310SA,310SB"}},
        {"single feeds", SessionSettings(),
         [](HandlerSettings& settings) {
             // A layout picks the feeds inside a cluster and does not decide whether the cluster
             // exists. The default session still yields four clusters here, three of them with one
             // feed, while the untouched instrument layout keeps 310NA and 310NB.
             settings.feedSettings.incrementalFeeds.layout = RealtimeFeedLayout::FeedBOnly;
             settings.feedSettings.snapshotFeeds.layout = RecoveryFeedLayout::FeedAOnly;
             settings.feedSettings.mboSnapshotFeeds.layout = RecoveryFeedLayout::FeedBOnly;
         },
         {"Incremental:310IB", "Instrument:310NA,310NB", "Snapshot:310SA", "MboSnapshot:310SMBOB"}},
    };
    Quarn::Testing::TempDirectory directory;
    const std::string connectivity = Testing::writeConnectivity(directory, 310, Testing::fullChannel(38100));
    // One engine serves the whole table, so a feed left behind by one case would show up in the
    // feedCount check at its end.
    FeedEngine engine(Testing::engineSettings(0));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so that a tweak cannot carry over into the next one.
        HandlerSettings settings = Testing::loopbackSettings(connectivity);
        if (c.tweak)
            c.tweak(settings);
        Handler handler(settings);
        ChannelModel channel(handler, settings);
        RecordingListener recorder;
        // The same recorder takes both the handler events and the feed events, which puts them in
        // one list and lets their relative order be checked.
        channel.listener(recorder);
        channel.feedListener(recorder);
        channel.feedEngine(MultithreadedFeedEngine::get(engine));
        // The checks below need a running channel, so a failed start ends the whole test and not
        // just this case.
        ASSERT_TRUE(channel.start(c.session));

        Lines clusters;
        // Grows along with the loop below, so the expected events follow the feeds really found:
        // "onStarted" plus two lines with both incremental feeds, plus one line in the "single
        // feeds" case.
        Lines connected {"onStarted"};
        // This order fixes the order of the text lines, and the table's cluster lists have to
        // follow it.
        for (NetFeedType::Enum type : {NetFeedType::Incremental, NetFeedType::Instrument, NetFeedType::Snapshot,
                                       NetFeedType::MboSnapshot})
        {
            // Null means that the session did not build this cluster. It is skipped here, and the
            // comparison with the table then reports it if it was expected.
            const MulticastFeedCluster* cluster = channel.cluster(type);
            if (cluster == nullptr)
                continue;
            std::string text;
            toStr(text, type);
            text += ':';
            // The four types have different values, so a cluster given the heartbeat of another
            // type fails the check. The value is scaled below: 7 for the incremental feeds is
            // compared as 7000000000.
            const std::int64_t heartbeat = type == NetFeedType::Incremental ? 7
                : type == NetFeedType::Instrument                          ? 11
                : type == NetFeedType::Snapshot                            ? 13
                                                                            : 17;
            for (std::size_t i = 0; i < cluster->feedCount(); ++i)
            {
                const MulticastFeed& feed = cluster->feed(i);
                text += (i == 0 ? "" : ",") + feed.id;
                EXPECT_EQ(type, feed.type);
                EXPECT_EQ(heartbeat * 1000000000, feed.heartbeat) << feed.id;
                EXPECT_EQ((std::vector<std::string> {"127.0.0.1"}), feed.connection.interfaces);
                // The role's enum value is the letter itself, so 310SMBOB must carry the role 'B'.
                EXPECT_EQ(feed.id.back(), static_cast<char>(feed.role));
                // Compares addresses: the feeds must share the channel's own packet factory, not
                // hold equal copies of it.
                EXPECT_EQ(&channel.resources().packetFactory, feed.packetFactory);
                if (type == NetFeedType::Incremental)
                    connected.push_back("onFeedConnected " + feed.id);
            }
            // Only the incremental cluster joins at start.
            EXPECT_EQ(type == NetFeedType::Incremental ? MulticastFeedClusterState::Connected
                                                       : MulticastFeedClusterState::Disconnected,
                      cluster->state());
            clusters.push_back(text);
        }
        EXPECT_EQ(c.clusters, clusters);
        // take() also empties the recorder, so the lines read after the stop are those of the stop
        // alone.
        EXPECT_EQ(connected, recorder.take());

        EXPECT_TRUE(channel.stop());
        // Stopping discards the clusters, so pointers obtained from cluster() must not be used
        // past this point.
        for (NetFeedType::Enum type : {NetFeedType::Incremental, NetFeedType::Instrument, NetFeedType::Snapshot,
                                       NetFeedType::MboSnapshot})
            EXPECT_EQ(nullptr, channel.cluster(type));
        EXPECT_EQ(0u, MultithreadedFeedEngine::get(engine).feedCount());
        const Lines stopped = recorder.take();
        // back() on an empty vector is undefined, hence the assertion first.
        ASSERT_FALSE(stopped.empty());
        EXPECT_EQ("onStopped", stopped.back());
        // Each start event has its counterpart: "onStopped" for "onStarted" and a disconnect for
        // each connect, so two incremental feeds give three lines on both sides. The order of the
        // disconnects is checked in HandlerDestroyedWhileProcessingStopsFirst.
        EXPECT_EQ(connected.size(), stopped.size());
    }
}

TEST(ChannelClusters, ConnectionsAreLogged)
{
    // A single feed keeps the log to one connect and one disconnect record, which makes the
    // positions checked below predictable. The base port 38200 puts 310IA on 38201, as the
    // "Connected" record shows.
    Testing::HandlerRig rig(38200, [](HandlerSettings& settings) {
        settings.feedSettings.incrementalFeeds.layout = RealtimeFeedLayout::FeedAOnly;
    });
    Handler& handler = rig.handler;
    RecordingListener& recorder = rig.recorder;
    CapturingLogger& logger = rig.logger;
    ASSERT_TRUE(handler.start(s_joinOnly));
    ASSERT_TRUE(handler.stop());
    EXPECT_EQ((Lines {"onStarted", "onFeedConnected 310IA", "onFeedDisconnected 310IA", "onStopped"}),
              recorder.take());
    const Lines records = logger.take();
    // The records are read by position from here on, so the count must hold first. A new log
    // record anywhere in a start or stop changes this number and may shift the indexes; the text
    // of the first six is not compared.
    ASSERT_EQ(11u, records.size());
    EXPECT_EQ("Info 310 Used feeds [id=310IA,type=Incremental,role=A]. ", records[6]);
    EXPECT_EQ("Info 310IA Connected [ip=239.255.38.1,port=38201,interfaces=127.0.0.1]. ", records[7]);
    EXPECT_EQ("Info 310 Stopping market data processing. ", records[8]);
    EXPECT_EQ("Info 310IA Disconnected. ", records[9]);
    EXPECT_EQ("Info 310 Market data processing stopped. ", records[10]);
}

// Each case runs one handler through a failed start, a repair and a good start. This shows that a
// failure leaves nothing in the handler or the engine that blocks a later attempt.
TEST(ChannelStart, FailuresReportOnceTearDownAndAllowALaterStart)
{
    using J = JoinRecoveryOptions;
    using G = GapAndErrorHandlingOptions;
    using M = MarketRecoveryOptions;
    const std::string missingFeed = ". Probably, connectivity configuration does not assume use of the feed. Please, "
                                    "consider switch using other feed layout which does not assume use of this feed. ";
    Quarn::Testing::TempDirectory directory;
    const std::string connectivity = directory / "config.xml";
    const std::vector<Testing::TestConnection> full = Testing::fullChannel(38300);
    // A channel without its B feeds, so that a layout asking for feed B fails while one asking for
    // feed A can still be met.
    std::vector<Testing::TestConnection> onlyA;
    for (const Testing::TestConnection& c : full)
        if (c.role == 'A')
            onlyA.push_back(c);

    // References to the objects of the running case, so that what a mend function changes is what
    // the second start sees.
    struct Rig
    {
        FeedEngine& engine;
        Handler& handler;
        SessionSettings& session;
    };
    struct Case
    {
        const char* name;
        std::function<void(HandlerSettings&)> tweak;
        SessionSettings session;
        // False leaves the handler without an engine; the mend function of that case binds it.
        bool bindEngine;
        // Null means that no connectivity file exists during the first start. Otherwise it points
        // to a vector declared above, which has to outlive the table.
        const std::vector<Testing::TestConnection>* connections;
        // Only the part after "Cannot start market data processing. ", which the check adds for
        // all cases.
        std::string reason;
        // Makes the next start work.
        std::function<void(Rig&)> mend;
    };
    // Rewriting the file is enough as a repair, because the handler reads the connectivity
    // configuration again on the next start.
    const auto writeFull = [&](Rig&) { Testing::writeConnectivity(directory, 310, full); };
    // The last two cases are mended through the session, with the book settings left as they were.
    // Once the session no longer recovers market state, the conflict between the maintained books
    // and the MbpOnly or MboOnly option no longer stops the start.
    const Case cases[] = {
        {"no feed engine", nullptr, SessionSettings(), false, &full,
         "An instance of the FeedEngine class is required for a successful run. Without a valid instance of the "
         "FeedEngine class bound to the Handler, it is not able to receive market data transmitted by the MDP. "
         "Please, bind a FeedEngine instance to the Handler before starting processing market data. ",
         [](Rig& rig) { rig.handler.bindFeedEngine(rig.engine); }},
        {"unreadable connectivity file", nullptr, SessionSettings(), true, nullptr,
         "Cannot open the connectivity configuration file [" + connectivity
             + "]. No such file or directory. [errorCode=2]. ",
         writeFull},
        {"incremental feed B not listed",
         [](HandlerSettings& s) { s.feedSettings.incrementalFeeds.layout = RealtimeFeedLayout::FeedBOnly; },
         SessionSettings(), true, &onlyA, "Cannot find connection settings for the feed [type=Incremental,role=B]" + missingFeed,
         writeFull},
        {"snapshot feed B not listed",
         [](HandlerSettings& s) { s.feedSettings.snapshotFeeds.layout = RecoveryFeedLayout::FeedBOnly; },
         // The incremental cluster is built first, then torn down.
         session(J::InstrumentsAndMarketState, G::RecoverMarketState, M::MbpOnly), true, &onlyA, "Cannot find connection settings for the feed [type=Snapshot,role=B]" + missingFeed,
         writeFull},
        {"order books with MbpOnly", [](HandlerSettings& s) { s.bookManagement.mboBooks.maintain = true; },
         session(J::InstrumentsAndMarketState, G::RecoverMarketState, M::MbpOnly), true, &full,
         "Handler is configured to maintain MBO books, while processing session settings don't assume performing "
         "market recovery for given type of books. ",
         [](Rig& rig) { rig.session = session(J::Instruments, G::ContinueProcessing, M::MbpOnly); }},
        {"price books with MboOnly", nullptr,
         session(J::InstrumentsAndMarketState, G::RecoverMarketState, M::MboOnly), true, &full,
         "Handler is configured to maintain MBP books, while processing session settings don't assume performing "
         "market recovery for given type of books. ",
         [](Rig& rig) { rig.session = session(J::Disabled, G::ContinueProcessing, M::MboOnly); }},
    };
    FeedEngine engine(Testing::engineSettings(0));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Removes the file of the previous case; without this, the unreadable file case would find
        // the full channel and start. On the first pass there is nothing to remove, and the result
        // is ignored.
        std::remove(connectivity.c_str());
        if (c.connections != nullptr)
            Testing::writeConnectivity(directory, 310, *c.connections);
        HandlerSettings settings = Testing::loopbackSettings(connectivity);
        // Feed A is present in both connection lists, so the incremental cluster can be built even
        // from the short one. The tweak runs afterwards and may override this, as the case for
        // incremental feed B does.
        settings.feedSettings.incrementalFeeds.layout = RealtimeFeedLayout::FeedAOnly;
        if (c.tweak)
            c.tweak(settings);
        // Declared before the handler and so destroyed after it, which keeps the listener alive
        // for events sent from the handler's destructor.
        RecordingListener recorder;
        Handler handler(settings);
        handler.registerListener(recorder);
        if (c.bindEngine)
            handler.bindFeedEngine(engine);
        // A copy, since the table is const and a mend function may replace the session.
        SessionSettings running = c.session;

        EXPECT_FALSE(handler.start(running));
        // Exactly one error, then "onStopped", although "onStarted" was not sent: a client can
        // rely on "onStopped" after a failed start as well.
        EXPECT_EQ((Lines {"onError 7 310 Cannot start market data processing. " + c.reason, "onStopped"}),
                  recorder.take());
        // Matters most for the snapshot case, where the incremental cluster already existed when
        // the start failed.
        EXPECT_EQ(0u, MultithreadedFeedEngine::get(engine).feedCount());

        Rig rig {engine, handler, running};
        c.mend(rig);
        EXPECT_TRUE(handler.start(running));
        // The recorder is registered as a handler listener but not as a feed listener, so no
        // "onFeedConnected" lines appear here.
        EXPECT_EQ((Lines {"onStarted"}), recorder.take());
        EXPECT_TRUE(handler.stop());
        EXPECT_EQ((Lines {"onStopped"}), recorder.take());
    }
}

// Starts that cannot go on tell the client what is wrong: the feeds, the
// interface, the connectivity file, connection, element and value.
TEST(ChannelStart, FailuresNameWhatIsWrong)
{
    Quarn::Testing::TempDirectory directory;
    const std::string connectivity = directory / "config.xml";
    // Says where the bad value is; the cases append the element and value, such as "[port], value
    // [38501x]. ".
    const std::string place = "Connectivity configuration file [" + connectivity + "], channel [id=310], connection "
                              "[id=310IA], element ";
    // Left open on purpose: a case adds the port and feed elements and the closing tag, so one
    // value at a time can be wrong.
    const std::string connection = "<connection id=\"310IA\"><type feed-type=\"I\"/><ip>239.255.38.1</ip>";
    // The tail of each join failure. The last part is the platform's own error text and code, and
    // the test relies on no interface of this name existing on the machine.
    const std::string noInterface = " network interface : Network interface 'nosuchnic7' does not exist : No such "
                                    "device : System error code = 19";
    const auto document = [](const std::string& connections) {
        return "<configuration><channel id=\"310\"><connections>" + connections + "</connections></channel>"
               "</configuration>";
    };
    struct Case
    {
        const char* name;
        std::function<void(HandlerSettings&)> tweak;
        // The connectivity file; the full channel when empty.
        std::string xml;
        // What the handler listener gets.
        Lines lines;
    };
    // The first case gets as far as "onStarted", since its configuration is valid and only the
    // joins fail: one error for each feed, then a summary that repeats both reasons. The others
    // fail while the file is read, so they give a single error and "onStopped". "38501x" shows
    // that leading digits do not make a port acceptable.
    const Case cases[] = {
        {"no incremental feed can be joined",
         [](HandlerSettings& s) {
             s.feedSettings.incrementalFeeds.layout = RealtimeFeedLayout::BothFeedsWithArbitrage;
             // Both feeds get the bad interface, because the error under test is the one for a
             // start in which neither of them could be joined.
             s.feedSettings.incrementalFeeds.feedANetworkInterfaces = "nosuchnic7";
             s.feedSettings.incrementalFeeds.feedBNetworkInterfaces = "nosuchnic7";
         },
         "",
         {"onStarted",
          "onError 0 310IA Cannot establish connection. Multicast client cannot join 239.255.38.1 on port 38501 "
          "using nosuchnic7" + noInterface,
          "onError 0 310IB Cannot establish connection. Multicast client cannot join 239.255.38.2 on port 38502 "
          "using nosuchnic7" + noInterface,
          "onError 7 310 Cannot start market data processing. Not one incremental feed could be joined: feed 310IA "
          "[ip=239.255.38.1,port=38501,interfaces=nosuchnic7]: Multicast client cannot join 239.255.38.1 on port "
          "38501 using nosuchnic7" + noInterface + "; feed 310IB [ip=239.255.38.2,port=38502,interfaces=nosuchnic7]: "
          "Multicast client cannot join 239.255.38.2 on port 38502 using nosuchnic7" + noInterface + ". ",
          "onStopped"}},
        {"a port that is not a number", nullptr,
         document(connection + "<port>38501x</port><feed>A</feed></connection>"),
         {"onError 7 310 Cannot start market data processing. Cannot transform string into a number. " + place
              + "[port], value [38501x]. ",
          "onStopped"}},
        {"a feed-type letter outside the table", nullptr,
         document("<connection id=\"310IA\"><type feed-type=\"Q\"/><port>1</port><feed>A</feed></connection>"),
         {"onError 7 310 Cannot start market data processing. Cannot convert constant to/from text because it's out "
          "of a valid range [enumType=NetFeedType,constant=Q]. " + place + "[type], value [Q]. ",
          "onStopped"}},
        {"a role other than A or B", nullptr, document(connection + "<port>1</port><feed>C</feed></connection>"),
         {"onError 7 310 Cannot start market data processing. Cannot convert constant to/from text because it's out "
          "of a valid range [enumType=NetFeedRole,constant=C]. " + place + "[feed], value [C]. ",
          "onStopped"}},
        {"malformed XML", nullptr, "<configuration>\n<channel id=\"310\">\n</configuration>\n",
         {"onError 7 310 Cannot start market data processing. XML Parsing Exception at line 3, column 18. Cannot parse "
          "the connectivity configuration file [" + connectivity + "]: the end tag does not close element 'channel' "
          "at line 3. ",
          "onStopped"}},
    };
    FeedEngine engine(Testing::engineSettings(0));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Both branches replace the file of the previous case. The base port 38500 gives the ports
        // 38501 and 38502 named in the first case's errors.
        if (c.xml.empty())
            Testing::writeConnectivity(directory, 310, Testing::fullChannel(38500));
        else
            directory.writeFile("config.xml", c.xml);
        HandlerSettings settings = Testing::loopbackSettings(connectivity);
        if (c.tweak)
            c.tweak(settings);
        RecordingListener recorder;
        Handler handler(settings);
        handler.registerListener(recorder);
        handler.bindFeedEngine(engine);
        EXPECT_FALSE(handler.start(s_joinOnly));
        EXPECT_EQ(c.lines, recorder.take());
        EXPECT_EQ(0u, MultithreadedFeedEngine::get(engine).feedCount());
        // The failed start has already brought the handler back to the stopped state, so there is
        // nothing left to stop and the call returns false.
        EXPECT_FALSE(handler.stop()) << "stopped already";
    }
}

// The handler's destructor has to do what stop() does: disconnect the feeds, report "onStopped"
// and free the engine's feeds. The inner block ends the handler's life while the engine and the
// recorder, declared outside it, still exist.
TEST(ChannelStart, HandlerDestroyedWhileProcessingStopsFirst)
{
    Quarn::Testing::TempDirectory directory;
    const HandlerSettings settings =
        Testing::loopbackSettings(Testing::writeConnectivity(directory, 310, Testing::fullChannel(38400)));
    FeedEngine engine(Testing::engineSettings(0));
    RecordingListener recorder;
    {
        Handler handler(settings);
        handler.registerListener(recorder);
        handler.registerFeedListener(recorder);
        handler.bindFeedEngine(engine);
        ASSERT_TRUE(handler.start(SessionSettings()));
        // A second start is refused while the handler runs, and it leaves the first one alone: the
        // list below holds no error and no second "onStarted".
        EXPECT_FALSE(handler.start(SessionSettings()));
        EXPECT_EQ((Lines {"onStarted", "onFeedConnected 310IA", "onFeedConnected 310IB"}), recorder.take());
    }
    // Feeds are disconnected in the reverse of the order in which they were connected, B before A,
    // and "onStopped" comes last.
    EXPECT_EQ((Lines {"onFeedDisconnected 310IB", "onFeedDisconnected 310IA", "onStopped"}), recorder.take());
    EXPECT_EQ(0u, MultithreadedFeedEngine::get(engine).feedCount());
}

// Packets of the incremental feed reach the feed listener on the engine's
// workers, under the channel lock, while the client's thread stops the
// handler.
TEST(ChannelStart, PacketsReachTheFeedListenerOnTheEngineThread)
{
    Testing::HandlerRig rig(
        38500,
        [](HandlerSettings& settings) {
            settings.feedSettings.incrementalFeeds.layout = RealtimeFeedLayout::FeedAOnly;
            // Turns on the "Packet received" debug records that are collected below.
            settings.debugLogging.traceFeeds = true;
        },
        2);
    Handler& handler = rig.handler;
    RecordingListener& recorder = rig.recorder;
    CapturingLogger& logger = rig.logger;
    ASSERT_TRUE(handler.start(s_joinOnly));
    Quarn::Testing::MulticastSender sender;
    // A packet of one heartbeat (template 12, schema 1, version 9).
    const auto packet = [](char seqNumber) {
        return std::string(1, seqNumber) + std::string(11, '\0')
            + std::string("\x0a\x00\x00\x00\x0c\x00\x01\x00\x09\x00", 10);
    };
    for (char seqNumber = 1; seqNumber <= 3; ++seqNumber)
        sender.send("239.255.38.1", 38501, packet(seqNumber));
    // Delivery is asynchronous, so the test waits for the last packet before it reads the list;
    // without the wait, take() could run before the packets arrive.
    ASSERT_TRUE(recorder.waitForLine("onFeedPacket 3"));
    EXPECT_EQ((Lines {"onStarted", "onFeedConnected 310IA", "onFeedPacket 1", "onFeedPacket 2", "onFeedPacket 3"}),
              recorder.take());
    Lines traces;
    // The receive time differs from run to run, so each record is cut just before it. That is why
    // the expected texts below have no closing bracket.
    for (const std::string& record : logger.take())
        if (record.find("Packet received") != std::string::npos)
            traces.push_back(record.substr(0, record.find(",receiveTime=")));
    EXPECT_EQ((Lines {"Debug 310IA Packet received [seqNumber=1,sendingTime=19700101-00:00:00.000000000",
                      "Debug 310IA Packet received [seqNumber=2,sendingTime=19700101-00:00:00.000000000",
                      "Debug 310IA Packet received [seqNumber=3,sendingTime=19700101-00:00:00.000000000"}),
              traces);

    // More traffic while the client's thread stops the handler.
    for (char seqNumber = 4; seqNumber <= 40; ++seqNumber)
        sender.send("239.255.38.1", 38501, packet(seqNumber));
    // How many of these 37 packets get through before the stop is a matter of timing, so their
    // number is not checked.
    EXPECT_TRUE(handler.stop());
    const Lines afterStop = recorder.take();
    ASSERT_FALSE(afterStop.empty());
    // The two iterators below step back from the end and need at least two lines.
    ASSERT_LE(2u, afterStop.size());
    // Once the disconnect is reported, no further packet may reach the listener; a late
    // "onFeedPacket" line would push one of these two out of place.
    EXPECT_EQ((Lines {"onFeedDisconnected 310IA", "onStopped"}), Lines(afterStop.end() - 2, afterStop.end()));
}

}
}
