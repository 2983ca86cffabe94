// The realtime processor's take-back, on the processor alone: a number
// handed on at or below the last one voids what was handed on from it;
// a stop from the take-back's error ends the run.
#include "cme/channel/tests/support/RealtimeRig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Quarn::CME::Telq
{
namespace
{

using Testing::RealtimeRig;
using Lines = std::vector<std::string>;

// The take-back, on the processor alone (the channel's recovery road is not
// run: the steps are its calls). The receiver hands numbers on rising but
// for a take-back, so a number handed on at or below the last one voids
// what was handed on from it: queued packets leave the queue, the cut-off
// goes back before it, and the client is told (BadPacket); then it is
// queued or processed. When what it voids was processed with more than
// heartbeats (or more than the packet that revealed the last gap), the
// take-back is a gap at its number ("gap 8,8"), so the books are reset by
// the channel's policy.
TEST(RealtimeProcessor, TakeBackTable)
{
    struct Op
    {
        // 'p' process, 's' skipTo, 'r' resume, 't' a TCP-recovered packet.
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
    const auto taken = [](std::uint32_t from, std::uint32_t last, const std::string& done) {
        return "onError 9 310IA Packet #" + std::to_string(last) + " of channel 310 is taken back: the stream went "
            "on below it in sequence from packet #" + std::to_string(from) + ", and no other packet or copy came to "
            "confirm its number, so it is no packet of the stream; " + done;
    };
    // The join's gap, untold, is not named.
    const auto takenBackAtJoin = [&](std::uint32_t from, std::uint32_t witness) {
        return taken(from, witness, "the stream is joined from packet #" + std::to_string(from) + ". ");
    };
    const std::string takenBack = taken(8, 57, "the gap [8,57] told before it is void. ");
    const auto voids = [&](std::uint32_t from, std::uint32_t last) {
        return taken(from, last, "what was handed on from it is void. ");
    };
    const Case cases[] = {
        {"queued witness: unlinked, 8 and 9 queued, the recovery's end drains them",
         {{'p', 57}, {'p', 8}, {'p', 9}, {'s', 7}, {'r', 0}},
         {"gap 8,57", takenBack, "onPacket 8", "onPacket 9", "drained", "last 9 queued []"}},
        {"written-off heartbeat witness: 8 and 9 processed after it, no gap",
         {{'p', 57}, {'s', 56}, {'r', 0}, {'p', 8}, {'p', 9}},
         {"gap 8,57", "onPacket 57", "drained", takenBack, "onPacket 8", "onPacket 9",
          "last 9 queued []"}},
        {"two packets queued: both leave the queue",
         {{'p', 57}, {'p', 58}, {'p', 8}},
         {"gap 8,57", voids(8, 58), "last 7 queued [8]"}},
        {"the cut-off moved past the gap's start: back before 8",
         {{'p', 57}, {'s', 56}, {'p', 8}},
         {"gap 8,57", takenBack, "last 7 queued [8]"}},
        {"a packet after the witness processed: a gap at 8",
         {{'p', 57}, {'s', 56}, {'r', 0}, {'p', 58}, {'p', 8}},
         {"gap 8,57", "onPacket 57", "drained", "onPacket 58", voids(8, 58), "gap 8,8", "last 7 queued [8]"}},
        {"below the witness, not the gap's first: taken back to it",
         {{'p', 57}, {'s', 56}, {'r', 0}, {'p', 9}},
         {"gap 8,57", "onPacket 57", "drained", voids(9, 57), "onPacket 9", "last 9 queued []"}},
        {"a packet of the gap recovered over TCP: back before 8",
         {{'p', 57}, {'t', 8}, {'p', 8}},
         {"gap 8,57", "onPacket 8", takenBack, "last 7 queued [8]"}},
        {"join, written off: 5000 takes it back and is processed",
         {{'p', 1000007}, {'s', 1000006}, {'r', 0}, {'p', 5000}, {'p', 5001}},
         {"gap 1,1000007", "onPacket 1000007", "drained", takenBackAtJoin(5000, 1000007), "onPacket 5000",
          "onPacket 5001", "last 5001 queued []"},
         true},
        {"join, queued (a recovery runs): 5000 and 5001 queued in its place, the cut-off decides",
         {{'p', 1000007}, {'p', 5000}, {'p', 5001}, {'s', 4999}, {'r', 0}},
         {"gap 1,1000007", takenBackAtJoin(5000, 1000007), "onPacket 5000", "onPacket 5001", "drained",
          "last 5001 queued []"},
         true},
        {"join, queued, the recovery's cut-off moved: 5000 in its place",
         {{'p', 1000007}, {'s', 4999}, {'p', 5000}},
         {"gap 1,1000007", takenBackAtJoin(5000, 1000007), "last 4999 queued [5000]"}, true},
        {"join at 2^32-1: 5000 takes it back past the wrap",
         {{'p', 4294967295u}, {'s', 4294967294u}, {'r', 0}, {'p', 5000}, {'p', 5001}},
         {"gap 1,4294967295", "onPacket 4294967295", "drained", takenBackAtJoin(5000, 4294967295u), "onPacket 5000",
          "onPacket 5001", "last 5001 queued []"},
         true},
        {"a packet after the join's witness processed: a gap at 5000",
         {{'p', 1000007}, {'s', 1000006}, {'r', 0}, {'p', 1000008}, {'p', 5000}},
         {"gap 1,1000007", "onPacket 1000007", "drained", "onPacket 1000008", takenBackAtJoin(5000, 1000008),
          "gap 5000,5000", "last 4999 queued [5000]"},
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RealtimeRig rig;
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
        };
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
                const std::vector<char> bytes = Testing::heartbeatPacket(op.seqNumber);
                packet = rig.channel.resources().packetFactory.construct();
                std::memcpy(packet->payload(), bytes.data(), bytes.size());
                packet->setData(packet->payload(), bytes.size());
                packet->setSource(&rig.feedA);
            }
            RealtimeOutcome outcome;
            if (op.op == 'p')
                outcome = realtime.process(*packet);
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

// A client that stops the channel from the take-back's error, while
// processing runs or while the witness is queued: the take-back ends
// there, the gap's first packet is neither processed nor queued, and
// nothing of the run is left.
TEST(RealtimeProcessor, AStopFromTheTakeBackErrorEndsTheRun)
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
        const auto process = [&](std::uint32_t seqNumber) {
            const std::vector<char> bytes = Testing::heartbeatPacket(seqNumber);
            SharedPacket* packet = rig.channel.resources().packetFactory.construct();
            std::memcpy(packet->payload(), bytes.data(), bytes.size());
            packet->setData(packet->payload(), bytes.size());
            packet->setSource(&rig.feedA);
            const RealtimeOutcome outcome = realtime.process(*packet);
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
        EXPECT_EQ(RealtimeOutcome::Halted, process(8));
        EXPECT_EQ(1, stopper.errors);
        // Taken back to 7, and 8 not processed.
        EXPECT_EQ(7u, realtime.lastSeqNumber());
        EXPECT_EQ(nullptr, realtime.queueHead());
        rig.channel.receivers.incremental.release();
        EXPECT_EQ(ChannelModel::State::Stopped, rig.channel.state());
    }
}

}
}
