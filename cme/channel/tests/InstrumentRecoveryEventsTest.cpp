// The instrument recovery on its own, without a channel or sockets: a
// channel's events object over a recording listener, and a stand-in for the
// channel that records the definitions, the loop size and the cache. A table
// of packets gives the lines the recovery produces and what each packet
// returns to its caller, which reports an end (endReported) and, for a
// restarted loop, hands the same packet again, as the channel does.
#include "cme/channel/ChannelEvents.h"
#include "cme/channel/Handler.h"
#include "cme/channel/InstrumentRecovery.h"
#include "cme/channel/tests/support/RecoveryRig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace Quarn::CME::Telq::Testing
{
namespace
{

using Lines = std::vector<std::string>;

// The recovery is a template over its channel, so this struct needs no base class, only the
// members the recovery calls. It writes into the same Lines as PacketListener, which puts channel
// calls and listener callbacks into one sequence whose order the test can compare.
struct StandInChannel
{
    Lines& lines;

    // Accepts whatever definition type the recovery decodes, as long as it has securityId().
    template <typename Message>
    void onMessage(SharedPacket&, const Message& definition)
    {
        lines.push_back("definition " + std::to_string(definition.securityId()));
    }
    // Reached for a heartbeat; the text comes from the recovery and is compared in full through
    // s_blank.
    template <typename Message>
    void onAdministrative(SharedPacket&, const Message&, const char* text)
    {
        lines.push_back(std::string("administrative ") + text);
    }
    // The channel's message road is the stand-in itself.
    StandInChannel& dispatcher() { return *this; }
    void onInstrumentRecoveryEstimation(unsigned long count) { lines.push_back("loop " + std::to_string(count)); }
    void cacheInstrument(const SharedPacket& packet) { lines.push_back("cache " + std::to_string(packet.seqNumber())); }
};

// Overrides only the two packet callbacks, so definitions show up through StandInChannel alone.
struct PacketListener : MarketDataListener
{
    Lines& lines;
    // Runs in onPacket, after its line.
    std::function<void()> onPacketHook;

    explicit PacketListener(Lines& out) : lines(out) {}

    void onPacket(Handler&, const NetPacket& packet) override
    {
        lines.push_back("onPacket " + std::to_string(packet.seqNumber()));
        if (onPacketHook)
            onPacketHook();
    }
    void onEndOfPacket(Handler&, const NetPacket& packet) override
    {
        lines.push_back("onEndOfPacket " + std::to_string(packet.seqNumber()));
    }
};

const std::string s_blank = "administrative Security definitions are not available on the feeds yet. Instrument "
                            "recovery will be accomplished at the blank state. ";
const std::string s_restarted =
    "ended 2 Recovery is restarted because the beginning of the new recovery loop is detected. ";
// The leading 1 is the numeric completion status written by the test loop, as 0 is for a finished
// loop and 2 for a restarted one; the rest, with its trailing space, is the text of details().
const std::string s_failed = "ended 1 Instrument recovery ended due to issue occurred while processing recovery "
                             "data. Cannot construct InstrumentDefinitionFuture54 because not enough data to decode "
                             "its content. ";

TEST(InstrumentRecoveryEvents, LinesAndOutcomesOfEachPacket)
{
    struct Packet
    {
        std::uint32_t seqNumber;
        std::vector<Item> items;
    };
    struct Case
    {
        const char* name;
        std::vector<Packet> packets;
        // Stops the channel in onPacket of this sequence number (0: never).
        std::uint32_t haltAt;
        Lines lines;
        RecoveryState::Enum state;
    };
    // An item such as {1, 2} is a definition with security id 1 in a loop of 2, hence "loop 2" and
    // "definition 1". The third case sends 1, 2, 1: the second packet 1 gives the restart and,
    // handed again, opens a loop of 1 and ends it at once. The failed packet has neither an
    // onEndOfPacket nor a cache line, and the stop in onPacket also suppresses the definition.
    const Case cases[] = {
        {"a loop of two packets ends Succeeded with the second",
         {{1, {{1, 2}}}, {2, {{2, 2}}}},
         0,
         {"loop 2", "onPacket 1", "definition 1", "onEndOfPacket 1", "cache 1", "running", "onPacket 2",
          "definition 2", "onEndOfPacket 2", "cache 2", "ended 0 "},
         RecoveryState::Idle},
        {"a heartbeat ends the loop at the blank state",
         {{1, {{1, 3}}}, {2, {heartbeat}}},
         0,
         {"loop 3", "onPacket 1", "definition 1", "onEndOfPacket 1", "cache 1", "running", "onPacket 2", s_blank,
          "onEndOfPacket 2", "cache 2", "ended 0 "},
         RecoveryState::Idle},
        {"a packet out of order restarts the loop, then opens the new one",
         {{1, {{1, 3}}}, {2, {{2, 3}}}, {1, {{1, 1}}}},
         0,
         {"loop 3", "onPacket 1", "definition 1", "onEndOfPacket 1", "cache 1", "running", "onPacket 2",
          "definition 2", "onEndOfPacket 2", "cache 2", "running", s_restarted, "loop 1", "onPacket 1",
          "definition 1", "onEndOfPacket 1", "cache 1", "ended 0 "},
         RecoveryState::Idle},
        {"packets before the first of a loop change nothing",
         {{4, {{1, 2}}}, {5, {{2, 2}}}},
         0,
         {"running", "running"},
         RecoveryState::Running},
        {"a message too short for its template fails the recovery",
         {{1, {{1, 2}}}, {2, {truncated}}},
         0,
         {"loop 2", "onPacket 1", "definition 1", "onEndOfPacket 1", "cache 1", "running", "onPacket 2", s_failed},
         RecoveryState::Idle},
        {"a stop in a callback ends the walk, with nothing more told",
         {{1, {{1, 2}, {2, 2}}}},
         1,
         {"loop 2", "onPacket 1", "running"},
         RecoveryState::Running},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const HandlerSettings settings;
        Handler handler(settings);
        const std::string source = "310";
        ChannelEvents events(handler, settings, source);
        Lines lines;
        PacketListener listener(lines);
        events.marketDataListener(listener);
        StandInChannel channel {lines};
        InstrumentRecovery<StandInChannel> recovery(channel, events);
        // Starts the recovery before the first packet; the case whose packets 4 and 5 are passed
        // over still expects Running afterwards.
        recovery.restart();
        SharedPacketFactory factory(1500);
        for (const Packet& sent : c.packets)
        {
            // Set again for each packet, because it holds that packet's sequence number by value.
            // With haltAt 0 it stops nothing, as the table numbers its packets from 1.
            listener.onPacketHook = [&, seqNumber = sent.seqNumber] {
                if (seqNumber == c.haltAt)
                    events.halt();
            };
            const std::vector<char> bytes = instrumentPacket(sent.seqNumber, sent.items);
            SharedPacket* packet = factory.construct();
            // The copy checks no length, so an encoded packet has to fit the buffer that the
            // factory made for 1500 bytes.
            std::memcpy(packet->payload(), bytes.data(), bytes.size());
            packet->setData(packet->payload(), bytes.size());
            RecoveryOutcome outcome = recovery.process(*packet);
            // A restart leaves the packet unconsumed: the same object goes back in, without
            // endReported() between, and the new outcome falls through to the checks below.
            if (outcome.ended() && outcome.end().status() == RecoveryCompletionStatus::Restarted)
            {
                lines.push_back("ended 2 " + outcome.end().details());
                outcome = recovery.process(*packet);
            }
            if (outcome.ended())
            {
                lines.push_back("ended " + std::to_string(outcome.end().status()) + " " + outcome.end().details());
                // An end alone does not make the recovery Idle: it stays Completing until
                // endReported(), so leaving that call out would fail the state check after the
                // loop.
                EXPECT_EQ(RecoveryState::Completing, recovery.state());
                recovery.endReported();
            }
            else
                lines.push_back("running");
            // Comes after the possible second process() call, which still uses the packet, and
            // balances the construct() above.
            packet->release();
        }
        EXPECT_EQ(c.lines, lines);
        EXPECT_EQ(c.state, recovery.state());
    }
}

}
}
