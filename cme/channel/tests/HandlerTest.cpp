// The handler facade without network traffic: a start stopped from inside
// onStarted builds every feed but joins none, so the whole log of a start is
// seen without sockets.
#include "cme/channel/Handler.h"
#include "cme/channel/tests/support/ChannelRecorders.h"
#include "cme/network/MultithreadedFeedEngine.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace Quarn::CME::Telq
{
namespace
{

using Testing::CapturingLogger;
using Testing::RecordingListener;
using Lines = std::vector<std::string>;

// Pins the wording and the order of the lines a start writes. The whole vector is compared, so an
// added, dropped or moved log line fails the test even when each text is still right.
TEST(Handler, LogOfAStartStoppedFromInsideOnStarted)
{
    Testing::HandlerRig rig(38000);
    TcpRecoveryService service {TcpRecoverySettings()};
    // The stop inside the callback is the one that ends the run, so it returns true. The start()
    // around it still returns true, because the run had begun.
    rig.recorder.startedHook = [](Handler& handler) { EXPECT_TRUE(handler.stop()); };
    Handler& handler = rig.handler;
    handler.bindTcpRecovery(service);
    InstrumentSelection selection;
    // Only the ids are set: {7, 8} is logged as securityIds=7,8, and the three lists left empty
    // are logged as <empty>.
    selection.securityIds = {7, 8};
    handler.selectInstruments(selection);
    EXPECT_TRUE(handler.start(SessionSettings()));

    // The parts that depend on the rig are rendered by the same functions from the same objects,
    // so the expected lines fix the text around them and not the values themselves.
    std::string settingsText;
    toStr(settingsText, rig.settings);
    std::string engineText;
    MultithreadedFeedEngine::get(rig.engine).info(engineText);
    std::string serviceText;
    toStr(serviceText, service.settings());
    const Lines expected = {
        "Info 310 Version 4.8.0. ",
        "Info 310 Settings " + settingsText + ". ",
        "Info 310 Session settings [joinRecovery=InstrumentsAndMarketState,gapAndErrorHandling=RecoverMarketState,"
        "marketRecovery=BothMboAndMbp]. ",
        "Info 310 Feed Engine details " + engineText + ". ",
        "Info 310 Selected instruments [securityIds=7,8][securityGroups=<empty>][symbols=<empty>][assets=<empty>]. ",
        "Info 310 Connectivity configuration brief [environment=Cert,updated=20261201]. ",
        "Info 310 TCP recovery settings " + serviceText + ". ",
        "Info 310 Used feeds [id=310IA,type=Incremental,role=A][id=310IB,type=Incremental,role=B]"
        "[id=310NA,type=Instrument,role=A][id=310NB,type=Instrument,role=B][id=310SA,type=Snapshot,role=A]"
        "[id=310SB,type=Snapshot,role=B][id=310SMBOA,type=MboSnapshot,role=A][id=310SMBOB,type=MboSnapshot,role=B]"
        "[id=310HA,type=Historical,role=A]. ",
        "Info 310 Stopping market data processing. ",
        "Info 310 Market data processing stopped. ",
    };
    EXPECT_EQ(expected, rig.logger.take());
    // Nothing joined: the incremental cluster was gone before it could be
    // connected.
    EXPECT_EQ((Lines {"onStarted", "onStopped"}), rig.recorder.take());
    // The nine feeds named in the log are not left on the engine once the run has ended.
    EXPECT_EQ(0u, MultithreadedFeedEngine::get(rig.engine).feedCount());
    // The run is already over, so a second stop has nothing to end and returns false.
    EXPECT_FALSE(handler.stop());
}

// The refusal is an exception, caught inside the hook so that it does not pass through start(). If
// nothing were thrown, the refusal would stay empty and the comparison would fail.
TEST(Handler, SelectInstrumentsIsRefusedDuringProcessingOutsideARecoveryEnd)
{
    Testing::HandlerRig rig(38000);
    std::string refusal;
    rig.recorder.startedHook = [&](Handler& handler) {
        try
        {
            handler.selectInstruments(InstrumentSelection());
        }
        catch (const std::runtime_error& e)
        {
            refusal = e.what();
        }
        // Ends the run from the callback, so that the selection made after start() returns meets
        // an idle handler.
        handler.stop();
    };
    EXPECT_TRUE(rig.handler.start(SessionSettings()));
    EXPECT_EQ("Instrument filtering can be applied only when market data processing is not performed or only upon "
              "instrument recovery completion. ",
              refusal);
    // Empties the log of the start, so that the next take() shows only what the accepted selection
    // writes: nothing. A selection is logged by the start that uses it.
    rig.logger.take();
    rig.handler.selectInstruments(InstrumentSelection());
    EXPECT_TRUE(rig.logger.take().empty());
}

TEST(Handler, RegistrationWhileProcessingIsRefusedAndTheOldListenerStays)
{
    Testing::HandlerRig rig(38000);
    RecordingListener other;
    std::string refusal;
    rig.recorder.startedHook = [&](Handler& handler) {
        try
        {
            handler.registerListener(other);
        }
        catch (const std::runtime_error& e)
        {
            refusal = e.what();
        }
        handler.stop();
    };
    EXPECT_TRUE(rig.handler.start(SessionSettings()));
    EXPECT_EQ("Cannot register Handler event listener instance because market data processing for channel [310] is "
              "already in active phase or being configured from the other thread.",
              refusal);
    // The onStopped here comes after the refused registration, which shows that the first listener
    // is still the one being called.
    EXPECT_EQ((Lines {"onStarted", "onStopped"}), rig.recorder.take());
    EXPECT_TRUE(other.take().empty());
}

TEST(Handler, LoggerBeforeAnyBindingIsTheNullLogger)
{
    Handler handler {HandlerSettings()};
    EXPECT_NE(nullptr, dynamic_cast<NullLogger*>(&handler.logger()));
    // The null logger hands out no entry even for Important, so code that logs must expect a null
    // pointer.
    EXPECT_EQ(nullptr, handler.logger().addEntry(LogSeverity::Important));
    CapturingLogger logger;
    handler.bindLogger(logger);
    // Addresses are compared: the handler refers to the bound logger itself, not to a copy.
    EXPECT_EQ(&logger, &handler.logger());
    EXPECT_EQ(0u, handler.settings().channel);
}

// With no listener registered the handler runs exactly as with listeners
// that do nothing.
TEST(Handler, DefaultListenersDoNothing)
{
    // Overrides nothing, so it compiles only while none of the four interfaces has a pure virtual
    // method.
    struct Quiet : HandlerListener, FeedListener, MarketDataListener, SecurityListener
    {
    };
    Quarn::Testing::TempDirectory directory;
    // The test never creates this file, so each start fails while preparing.
    const HandlerSettings settings = Testing::loopbackSettings(directory / "missing.xml");
    FeedEngine engine(Testing::engineSettings(0));
    std::vector<Lines> records;
    // The first pass, records[0], has no listener registered; the second has. Each pass gets a new
    // handler and logger but the same settings and engine, so the two logs can be compared line by
    // line.
    for (bool registered : {false, true})
    {
        SCOPED_TRACE(registered ? "quiet listeners" : "defaults");
        Quiet quiet;
        CapturingLogger logger;
        Handler handler(settings);
        if (registered)
        {
            handler.registerListener(quiet);
            handler.registerFeedListener(quiet);
            handler.registerMarketDataListener(quiet);
        }
        handler.bindFeedEngine(engine);
        handler.bindLogger(logger);
        EXPECT_FALSE(handler.start(SessionSettings()));
        // A failed start leaves nothing to stop. This call adds no log line either: five of
        // preparation and one for each of the two failures already make the seven counted below.
        EXPECT_FALSE(handler.stop());
        EXPECT_FALSE(handler.replay(ReplaySettings()));
        records.push_back(logger.take());
    }
    EXPECT_EQ(records[0], records[1]);
    // Five lines of preparation, then the start and the replay failures.
    EXPECT_EQ(7u, records[0].size());
}

}
}
