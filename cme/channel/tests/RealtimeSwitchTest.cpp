// The realtime processor's switch of numbering and its doubt of a packet,
// on the processor alone: a switch voids what the numbering left was given,
// a doubt tells and voids one packet; a stop from the error ends the run.
// Then on the channel with its recovery: the securities a stray's processed
// data touched are reset by the session's policy and take the real entries
// again.
#include "cme/channel/tests/support/BookSession.h"
#include "cme/channel/tests/support/RecoveryRig.h"
#include "cme/channel/tests/support/ReplaySession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace Quarn::CME::Telq
{
namespace
{

using Testing::RealtimeRig;
using Lines = std::vector<std::string>;
using Packets = std::vector<std::vector<char>>;

// The packet renumbered `seqNumber`.
std::vector<char> renumbered(std::vector<char> bytes, std::uint32_t seqNumber)
{
    std::memcpy(bytes.data(), &seqNumber, sizeof seqNumber);
    return bytes;
}

// Writes the gaps of securities ("onGap 7 0") beside the book lines.
class GapRecorder : public Testing::LineRecorder
{
public:
    void onGap(Handler&, const Security& security, unsigned int rptSeq) override
    {
        add("onGap " + std::to_string(security.id) + " " + std::to_string(rptSeq));
    }
};

// The switch and the doubt, on the processor alone (the channel's recovery
// road is not run: the steps are its calls). A switch drops the queue, puts
// the cut-off before its packet and tells the client (BadPacket); then its
// packet is queued or processed. When the numbering left gave the books
// more than heartbeats (or more than the packet that revealed its gap), the
// switch is a gap at its number ("gap 8,8"), so the books are reset by the
// channel's policy. A doubt of a queued packet drops it; of a packet
// processed, it resets every security (its messages are not kept to tell
// which it touched), unless the packet held heartbeats only. Written off
// (the rig's policy), each security reset is told "onGap <id> 0".
TEST(RealtimeProcessor, SwitchAndDoubtTable)
{
    struct Op
    {
        // 'p' process a heartbeat, 'f' process the definitions of 7 and 8,
        // 'b' process a book entry of 7, 'w' process two heartbeats (32
        // bytes: longer than a print), 'x' switch, 'd' doubt (another
        // packet of the number, the last processed or else a heartbeat),
        // 's' skipTo, 'r' resume, 't' a TCP-recovered packet.
        char op;
        std::uint32_t seqNumber;
    };
    struct Case
    {
        const char* name;
        std::vector<Op> ops;
        Lines expected;
        // From the join: nothing processed before the ops (else 1 to 6
        // accounted for by the join's gap, 7 processed).
        bool fromJoin = false;
    };
    const auto switched = [](std::uint32_t from, std::uint32_t last) {
        return "onError 9 310IA Channel 310 leaves the numbering handed on up to packet #" + std::to_string(last)
            + " for the one from packet #" + std::to_string(from) + ", which a second datagram confirmed (its copy "
            "on the other feed, or the next packet in sequence once the numbering left was silent for the "
            "wait): what the numbering left gave the books is void. ";
    };
    const auto doubted = [](std::uint32_t seqNumber, const char* done) {
        return "onError 9 310IB Packet #" + std::to_string(seqNumber) + " of channel 310 received on feed 310IB "
            "differs from the packet of its number handed on from feed 310IA: one of the two is no packet of the "
            "stream, and nothing tells which; " + done;
    };
    const Case cases[] = {
        {"a stray queued: the switch drops it, 8 and 9 queued, the recovery's end drains them",
         {{'p', 57}, {'x', 8}, {'p', 9}, {'s', 7}, {'r', 0}},
         {"gap 8,57", switched(8, 57), "onPacket 8", "onPacket 9", "drained", "last 9 queued []"}},
        {"a written-off heartbeat stray: 8 and 9 processed after it, no gap",
         {{'p', 57}, {'s', 56}, {'r', 0}, {'x', 8}, {'p', 9}},
         {"gap 8,57", "onPacket 57", "drained", switched(8, 57), "onPacket 8", "onPacket 9", "last 9 queued []"}},
        {"two packets queued: both leave the queue",
         {{'p', 57}, {'p', 58}, {'x', 8}},
         {"gap 8,57", switched(8, 58), "last 7 queued [8]"}},
        {"a packet after the stray processed: a gap at 8",
         {{'p', 57}, {'s', 56}, {'r', 0}, {'p', 58}, {'x', 8}},
         {"gap 8,57", "onPacket 57", "drained", "onPacket 58", switched(8, 58), "gap 8,8", "last 7 queued [8]"}},
        {"a packet of the gap recovered over TCP: more than the stray processed, a gap at 8",
         {{'p', 57}, {'t', 8}, {'s', 56}, {'r', 0}, {'x', 8}},
         {"gap 8,57", "onPacket 8", "onPacket 57", "drained", switched(8, 57), "gap 8,8", "last 7 queued [8]"}},
        {"joined at a stray, written off: the switch to 5000 processes it",
         {{'p', 1000007}, {'s', 1000006}, {'r', 0}, {'x', 5000}, {'p', 5001}},
         {"gap 1,1000007", "onPacket 1000007", "drained", switched(5000, 1000007), "onPacket 5000", "onPacket 5001",
          "last 5001 queued []"},
         true},
        {"joined at a stray, queued: 5000 and 5001 queued in its place, the cut-off decides",
         {{'p', 1000007}, {'x', 5000}, {'p', 5001}, {'s', 4999}, {'r', 0}},
         {"gap 1,1000007", switched(5000, 1000007), "onPacket 5000", "onPacket 5001", "drained",
          "last 5001 queued []"},
         true},
        {"joined at 2^32-1: the switch to 5000 goes past the wrap",
         {{'p', 4294967295u}, {'s', 4294967294u}, {'r', 0}, {'x', 5000}, {'p', 5001}},
         {"gap 1,4294967295", "onPacket 4294967295", "drained", switched(5000, 4294967295u), "onPacket 5000",
          "onPacket 5001", "last 5001 queued []"},
         true},
        {"the stream crosses 2^32-1 in order",
         {{'p', 4294967294u}, {'s', 4294967293u}, {'r', 0}, {'p', 4294967295u}, {'p', 0}, {'p', 1}},
         {"gap 1,4294967294", "onPacket 4294967294", "drained", "onPacket 4294967295", "onPacket 0", "onPacket 1",
          "last 1 queued []"},
         true},
        {"a heartbeat processed, doubted: told, nothing to reset", {{'d', 7}, {'p', 8}},
         {doubted(7, "the securities it touched are reset. "), "onPacket 8", "last 8 queued []"}},
        // 8 is reset too: what the packet touched is not known any more.
        {"a book packet processed, doubted: told, every security reset", {{'f', 8}, {'b', 9}, {'d', 9}, {'p', 10}},
         {"onPacket 8", "onPacket 9", doubted(9, "every security is reset (what it touched is not kept). "),
          "onGap 7 0", "onGap 8 0", "onPacket 10", "last 10 queued []"}},
        // Its print does not hold it whole: nothing tells it touched no book.
        {"a packet of two heartbeats processed, doubted: every security reset",
         {{'f', 8}, {'w', 9}, {'d', 9}, {'p', 10}},
         {"onPacket 8", "onPacket 9", doubted(9, "every security is reset (what it touched is not kept). "),
          "onGap 7 0", "onGap 8 0", "onPacket 10", "last 10 queued []"}},
        {"a queued packet doubted leaves the queue: its number is a gap when resumed",
         {{'p', 57}, {'p', 58}, {'d', 58}, {'p', 59}, {'s', 56}, {'r', 0}},
         {"gap 8,57", doubted(58, "the one queued is dropped. "), "onPacket 57", "gap 58,59", "last 57 queued [59]"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RealtimeRig rig;
        GapRecorder securities;
        rig.channel.securityListener(securities);
        ASSERT_TRUE(rig.start());
        rig.recorder.take();
        RealtimeProcessor& realtime = rig.channel.realtime();
        Lines lines;
        const auto keep = [&] {
            for (const std::string& line : rig.recorder.take())
            {
                if (line.rfind("onPacket", 0) == 0 || line.rfind("onError", 0) == 0)
                    lines.push_back(line);
            }
            for (const std::string& line : securities.take())
            {
                if (line.rfind("onGap", 0) == 0)
                    lines.push_back(line);
            }
        };
        std::map<std::uint32_t, std::vector<char>> processed;
        ASSERT_TRUE(rig.channel.receivers.incremental.tryAcquire());
        // 1 to 6 accounted for (the join's gap), 7 processed.
        std::vector<Op> ops;
        if (!c.fromJoin)
            ops = {{'p', 7}, {'s', 6}, {'r', 0}};
        const std::size_t joined = ops.size();
        ops.insert(ops.end(), c.ops.begin(), c.ops.end());
        for (const Op& op : ops)
        {
            if (op.op == 's')
            {
                realtime.skipTo(op.seqNumber);
                continue;
            }
            SharedPacket* packet = nullptr;
            if (op.op != 'r')
            {
                std::vector<char> bytes = op.op == 'f' ? renumbered(Testing::bookSession(1, 1).at(0), op.seqNumber)
                    : op.op == 'b'                     ? Testing::bookStray(op.seqNumber, 1, 0)
                    : op.op == 'd' && processed.count(op.seqNumber) != 0 ? processed[op.seqNumber]
                                                                          : Testing::heartbeatPacket(op.seqNumber);
                if (op.op == 'w')
                {
                    const std::vector<char> heartbeat(bytes.begin() + packetHeaderSize, bytes.end());
                    bytes.insert(bytes.end(), heartbeat.begin(), heartbeat.end());
                }
                if (op.op == 'f' || op.op == 'b' || op.op == 'w')
                    processed[op.seqNumber] = bytes;
                packet = rig.channel.resources().packetFactory.construct();
                std::memcpy(packet->payload(), bytes.data(), bytes.size());
                packet->setData(packet->payload(), bytes.size());
                packet->setSource(&rig.feedA);
            }
            RealtimeOutcome outcome;
            if (op.op == 'p' || op.op == 'f' || op.op == 'b' || op.op == 'w')
                outcome = realtime.process(*packet);
            else if (op.op == 'x')
                outcome = realtime.switchNumbering(*packet);
            else if (op.op == 'd')
            {
                // Another packet of its number: another sending time.
                std::vector<char> bytes(packet->data(), packet->data() + packet->size());
                bytes[4] = static_cast<char>(bytes[4] ^ 1);
                SharedPacket* other = rig.channel.resources().packetFactory.construct();
                std::memcpy(other->payload(), bytes.data(), bytes.size());
                other->setData(other->payload(), bytes.size());
                other->setSource(&rig.feedB);
                outcome = realtime.doubt(HandedPacket::of(*packet), *other);
                other->release();
            }
            else if (op.op == 't')
                EXPECT_TRUE(realtime.replay(*packet));
            else
                outcome = realtime.resume();
            if (packet != nullptr)
                packet->release();
            keep();
            if (outcome.kind == RealtimeOutcome::Gap)
                lines.push_back("gap " + std::to_string(outcome.gap.first) + "," + std::to_string(outcome.gap.last));
            else if (outcome.kind == RealtimeOutcome::Drained)
                lines.push_back("drained");
            if (joined != 0 && &op == &ops[joined - 1])
            {
                ASSERT_EQ((Lines {"gap 1,7", "onPacket 7", "drained"}), lines);
                lines.clear();
            }
        }
        std::string queued;
        for (const SharedPacket* packet = realtime.queueHead(); packet != nullptr; packet = packet->next())
            queued += (queued.empty() ? "" : ",") + std::to_string(packet->seqNumber());
        lines.push_back("last " + std::to_string(realtime.lastSeqNumber()) + " queued [" + queued + "]");
        rig.channel.receivers.incremental.release();
        EXPECT_EQ(c.expected, lines);
    }
}

// A client that stops the channel from the switch's error, while
// processing runs or while the stray is queued: the switch ends there, its
// packet is neither processed nor queued, and nothing of the run is left.
TEST(RealtimeProcessor, AStopFromTheSwitchErrorEndsTheRun)
{
    struct Stopper : HandlerListener
    {
        ChannelModel* channel = nullptr;
        int errors = 0;
        void onError(Handler&, const IssueArgs& args) override
        {
            EXPECT_EQ(Issue::BadPacket, args.id());
            ++errors;
            channel->stop();
        }
    };
    struct Case
    {
        const char* name;
        bool writtenOff;
    };
    const Case cases[] = {{"written off", true}, {"queued", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RealtimeRig rig;
        Stopper stopper;
        stopper.channel = &rig.channel;
        rig.channel.listener(stopper);
        ASSERT_TRUE(rig.start());
        RealtimeProcessor& realtime = rig.channel.realtime();
        const auto process = [&](std::uint32_t seqNumber, bool switches = false) {
            const std::vector<char> bytes = Testing::heartbeatPacket(seqNumber);
            SharedPacket* packet = rig.channel.resources().packetFactory.construct();
            std::memcpy(packet->payload(), bytes.data(), bytes.size());
            packet->setData(packet->payload(), bytes.size());
            packet->setSource(&rig.feedA);
            const RealtimeOutcome outcome = switches ? realtime.switchNumbering(*packet) : realtime.process(*packet);
            packet->release();
            return outcome.kind;
        };
        ASSERT_TRUE(rig.channel.receivers.incremental.tryAcquire());
        EXPECT_EQ(RealtimeOutcome::Gap, process(7));
        realtime.skipTo(6);
        EXPECT_EQ(RealtimeOutcome::Drained, realtime.resume().kind);
        EXPECT_EQ(RealtimeOutcome::Gap, process(57));
        if (c.writtenOff)
        {
            realtime.skipTo(56);
            EXPECT_EQ(RealtimeOutcome::Drained, realtime.resume().kind);
        }
        EXPECT_EQ(RealtimeOutcome::Halted, process(8, true));
        EXPECT_EQ(1, stopper.errors);
        // Back before 8, and 8 not processed.
        EXPECT_EQ(7u, realtime.lastSeqNumber());
        EXPECT_EQ(nullptr, realtime.queueHead());
        rig.channel.receivers.incremental.release();
        EXPECT_EQ(ChannelModel::State::Stopped, rig.channel.state());
    }
}


// A packet of `seqNumber` with one status message of security 7.
std::vector<char> statusStray(std::uint32_t seqNumber)
{
    Testing::SbeEncoder encoder(seqNumber, 1700000000000000000ull + seqNumber * 1000ull);
    Testing::appendMessage<SecurityStatus30>(encoder, {{48, 7}, {5799, 0x84}});
    return encoder.packet();
}

// Hands the bytes to the channel as the incremental receiver hands a packet
// on, under the channel lock: a number not above the last one handed on
// begins the numbering switched to.
void handOn(Testing::RealtimeRig& rig, const std::vector<char>& bytes, std::uint32_t& last)
{
    SharedPacket* packet = rig.channel.resources().packetFactory.construct();
    std::memcpy(packet->payload(), bytes.data(), bytes.size());
    packet->setData(packet->payload(), bytes.size());
    packet->setSource(&rig.feedA);
    const bool acquired = rig.channel.receivers.incremental.tryAcquire();
    EXPECT_TRUE(acquired);
    if (acquired)
    {
        const bool switches = last != 0 && static_cast<std::int32_t>(packet->seqNumber() - last) <= 0;
        last = packet->seqNumber();
        if (switches)
            rig.channel.onNumberingSwitch(*packet);
        else
            rig.channel.onIncremental(*packet);
        rig.channel.receivers.incremental.release();
    }
    packet->release();
}

// A TCP recovery that fetches what it is asked for: nothing for an empty
// interval; it fails for any other (no service behind it).
class CountingTcpRecovery final : public TcpRecoveryEnquirer
{
public:
    TcpRecoveryEnd recover(unsigned int, const PacketInterval& interval, TcpRecoveryService&) override
    {
        ++asked;
        if (interval.first >= interval.last)
            return TcpRecoveryEnd {TcpRecoveryEnd::Succeeded, std::string()};
        return TcpRecoveryEnd {TcpRecoveryEnd::Failed, "No service. "};
    }
    int asked = 0;
};

// A stray processed and then left by a switch, on the channel with its
// recovery (each packet goes the way the receiver hands it on: realtime
// processing, then the recovery's road for what it returns). Packet p of the session
// (bookSession: definitions of 7 and 8, then one entry of each a packet,
// RptSeq p - 1) is sent as number p + offset. Written off
// (ContinueProcessing), a stray after packet 3: its book entry jumps
// (RptSeq 1000: the gap policy empties 7's books at it), continues 7's
// RptSeq (4, that of real packet 4), or it is a heartbeat. Under
// RecoverMarketState a stray is processed only where the run joins (a gap
// later suspends processing, and the switch drops it from the queue):
// the stray first, the real stream from 5000. Shown: the securities the
// stray touched (7, never 8) get onGap with RptSeq 0; written off, 7's
// books are emptied and it takes the next real entry (with a second stray
// processed after it, every security is, 8 too); under the recovering
// policy the switch is a failure (error 4 naming 7) and the market
// recovery resets the books, also where a TCP recovery is chosen (asked,
// it would fetch nothing); either way every real entry of 7 applies
// after it, so the last books hold the levels of the run without the stray
// (a security the recovery's snapshot meets before its definition keeps
// the default depth: the headers may differ).
TEST(RealtimeProcessor, AStrayLeftBySwitchResetsTheSecuritiesItTouched)
{
    struct Step
    {
        // 'r' real packet, 'k' book stray (RptSeq `rptSeq`), 'h' heartbeat
        // stray, 't' stray with a status of 7 only, 's' MBP snapshots of 7
        // and 8 after packet `number`.
        char kind;
        std::uint32_t number;
        std::uint32_t rptSeq = 0;
    };
    struct Case
    {
        const char* name;
        GapAndErrorHandlingOptions::Enum policy;
        std::uint32_t offset;
        std::vector<Step> steps;
        Lines gaps;
        // The failure told under the recovering policy, or empty.
        std::string failure = std::string();
        // A TCP recovery is chosen (it is never asked for the switch).
        bool tcp = false;
        // How often TCP is asked (for the stray's own gap, while it stood).
        int asked = 0;
    };
    const std::string voided = "onError 4 310 Data of security [securityId=7] came from a packet voided (no "
                               "packet of the stream, or one nothing tells from another of its number) and is void. ";
    const auto written = [](std::vector<Step> stray) {
        std::vector<Step> steps {{'r', 1}, {'r', 2}, {'r', 3}};
        steps.insert(steps.end(), stray.begin(), stray.end());
        for (std::uint32_t p = 4; p <= 30; ++p)
            steps.push_back({'r', p});
        return steps;
    };
    const auto joined = [](std::vector<Step> stray) {
        for (std::uint32_t p = 1; p <= 30; ++p)
            stray.push_back({'r', p});
        stray.push_back({'s', 5000});
        return stray;
    };
    constexpr GapAndErrorHandlingOptions::Enum s_written = GapAndErrorHandlingOptions::ContinueProcessing;
    constexpr GapAndErrorHandlingOptions::Enum s_recovered = GapAndErrorHandlingOptions::RecoverMarketState;
    const Case cases[] = {
        {"written off, a RptSeq jump", s_written, 0, written({{'k', 1000004, 1000}}), {"onGap 7 0", "onGap 7 1000"}},
        {"written off, the next RptSeq", s_written, 0, written({{'k', 1000004, 3}}), {"onGap 7 0"}},
        {"written off, a heartbeat", s_written, 0, written({{'h', 1000004}}), {}},
        // Its gap is told, but no security's data came from it.
        {"written off, a status only", s_written, 0, written({{'t', 1000004}}), {}},
        // The switch's gap misses no packet: TCP is asked only for the
        // gap the stray revealed.
        {"written off with TCP chosen, a RptSeq jump", s_written, 0, written({{'k', 1000004, 1000}}),
         {"onGap 7 0", "onGap 7 1000"}, std::string(), true, 1},
        // The packet after the stray is processed too: what it carried is
        // unknown, so every security is reset.
        {"written off, two strays processed", s_written, 0, written({{'k', 1000004, 1000}, {'h', 1000005}}),
         {"onGap 7 0", "onGap 7 1000", "onGap 8 0"}},
        // A hole inside the strays' numbering: the last gap is not where
        // the numbering left began, and the one packet after it is not all
        // it gave the books.
        {"written off, a hole among the strays processed", s_written, 0,
         written({{'k', 1000004, 1000}, {'h', 1000005}, {'h', 1000007}}), {"onGap 7 0", "onGap 7 1000", "onGap 8 0"}},
        {"written off, a hole among the strays, the last queued", s_written, 0,
         written({{'k', 1000004, 1000}, {'h', 1000005}, {'h', 1000007}, {'h', 1000009}}),
         {"onGap 7 0", "onGap 7 1000", "onGap 8 0"}},
        {"recovered, a book message at the join", s_recovered, 4999, joined({{'k', 1000007, 1000}}), {"onGap 7 0"},
         voided},
        {"recovered, the first RptSeq at the join", s_recovered, 4999, joined({{'k', 1000007, 1}}), {"onGap 7 0"},
         voided},
        {"recovered, a heartbeat at the join", s_recovered, 4999, joined({{'h', 1000007}}), {}},
        {"recovered, a status only at the join", s_recovered, 4999, joined({{'t', 1000007}}), {}},
        // A TCP replay of the switch's gap [5000,5000] would fetch nothing
        // and leave the stray's entry in 7's book.
        {"recovered with TCP chosen, a book message at the join", s_recovered, 4999, joined({{'k', 1000007, 1000}}),
         {"onGap 7 0"}, voided, true},
    };
    const Packets session = Testing::bookSession(30, 2);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> books[2];
        for (const bool withStray : {false, true})
        {
            Testing::RecoveryRig rig;
            GapRecorder securities;
            rig.channel.securityListener(securities);
            ASSERT_TRUE(rig.start(JoinRecoveryOptions::Disabled, c.policy, MarketRecoveryOptions::MbpOnly));
            CountingTcpRecovery tcp;
            if (c.tcp)
                rig.channel.recovery().chooseTcpRecovery(&tcp);
            std::uint32_t last = 0;
            for (const Step& step : c.steps)
            {
                if (step.kind == 's')
                    rig.sendSnapshot(Testing::snapshotPacket(1, {{step.number, 2, 7}, {step.number, 2, 8}}));
                else if (step.kind == 'r')
                    handOn(rig, renumbered(session.at(step.number - 1), step.number + c.offset), last);
                else if (withStray)
                    handOn(rig,
                           step.kind == 'k'   ? Testing::bookStray(step.number, step.rptSeq, 0)
                           : step.kind == 't' ? statusStray(step.number)
                                              : Testing::heartbeatPacket(step.number),
                           last);
            }
            const Lines lines = securities.take();
            Lines gaps;
            for (const std::string& line : lines)
            {
                if (line.rfind("onGap ", 0) == 0)
                    gaps.push_back(line);
                else if (line.rfind("onBookUpdate ", 0) == 0)
                    books[withStray][line.substr(0, line.find(' ', 13))] = line.substr(line.find(" Bids "));
            }
            // Every security is reset in the order of the database.
            std::sort(gaps.begin(), gaps.end());
            const Lines events = rig.take();
            const bool failed = std::find(events.begin(), events.end(), c.failure) != events.end();
            EXPECT_EQ(withStray ? c.asked : 0, tcp.asked);
            if (withStray)
            {
                EXPECT_EQ(c.gaps, gaps);
                EXPECT_EQ(!c.failure.empty(), failed) << c.failure;
            }
            else
            {
                EXPECT_EQ(Lines(), gaps);
            }
            // Every real entry of 7 applied after it: 7's RptSeq is that of
            // the last real packet.
            const RefPtr<SecurityController>* seven = rig.channel.books().selectedMap().lookup(7);
            ASSERT_NE(nullptr, seven);
            EXPECT_EQ(29u, (*seven)->rptSeq);
        }
        EXPECT_EQ(books[0], books[1]);
        EXPECT_EQ(2u, books[1].size());
    }
}

}
}
