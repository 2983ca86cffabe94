// Scripts of real book packets and strays on feeds A and B, live on
// loopback, each run twice: as written and without its strays. A script is
// a list of steps (channel 310, wait 10 ms, interval 100):
//
//   4..20      real packets 4 to 20 on both feeds (or A alone, FeedAOnly)
//   A:9, B:8   a real packet on one feed only; AB: both
//   A:h1000007 a stray: a heartbeat numbered 1000007 on A
//   A:k1000007 a stray carrying a book message (security 7, RptSeq 1000,
//              quantity 777 at the first bid level); A:k1000008@12 the
//              same with RptSeq 12
//   p20        the sender pauses 20 ms (the script's own timing)
//   w7         the sender waits until packet 7 has been processed
//
// Every script starts with 1..3 (the definitions and the first books);
// packets follow each other 100 µs apart. Each row shows: every real
// packet sent is processed (its messages reach the client, and it updates
// the books it updates without the strays), the books end as in the run
// without the strays, the client is told what the row says (nothing
// without the strays, unless the script has none), and a replay of the
// live log gives the live callbacks again. A stray far from the stream
// waits aside for a second datagram and never reaches a book. Where no
// rule can tell strays from the stream (a stray within the interval, held
// before the real packet of its number; strays in sequence after a quiet
// spell, which a jump on one feed looks like), a real packet may be
// missing or a book voided, but then the client is told (a doubt or a
// switch, and a gap on the securities touched): never a wrong book in
// silence.
//
// A run whose sender overslept a pause shorter than the wait (where that
// pause is the case under test), or stalled for a wait between two packets
// sent in a row, makes another script: it is tried again (at most ten
// times), and skipped, saying so, when none kept it.
#include "cme/books/tests/support/TestMessages.h"
#include "cme/channel/Handler.h"
#include "cme/channel/tests/support/BookSession.h"
#include "cme/channel/tests/support/LiveAgainstReplay.h"
#include "cme/channel/tests/support/RealtimeRig.h"
#include "cme/channel/tests/support/ReplaySession.h"
#include "tests/support/LoopbackSockets.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Quarn::CME::Telq
{
namespace
{

using Lines = std::vector<std::string>;
using Packets = std::vector<std::vector<char>>;
using Clock = std::chrono::steady_clock;
using Testing::replayed;
using Testing::text;

// One step of a script.
struct Step
{
    enum Kind
    {
        Real,
        Heartbeat,
        Book,
        Pause,
        WaitFor
    };
    Kind kind;
    std::uint32_t seqNumber = 0;
    bool toA = true;
    bool toB = true;
    // Of a pause.
    std::chrono::microseconds pause {0};
    // Of a stray's book message.
    std::uint32_t rptSeq = 1000;
};

std::uint32_t number(const std::string& digits)
{
    return static_cast<std::uint32_t>(std::stoul(digits));
}

// "1..20, A:h1000007, p20, B:8" into steps, 1..3 first.
std::vector<Step> parse(const std::string& script)
{
    std::vector<Step> steps;
    for (std::uint32_t seqNumber = 1; seqNumber <= 3; ++seqNumber)
        steps.push_back({Step::Real, seqNumber});
    std::istringstream in(script);
    std::string token;
    while (std::getline(in, token, ','))
    {
        token.erase(0, token.find_first_not_of(' '));
        bool toA = true;
        bool toB = true;
        const std::size_t colon = token.find(':');
        if (colon != std::string::npos)
        {
            const std::string feeds = token.substr(0, colon);
            toA = feeds.find('A') != std::string::npos;
            toB = feeds.find('B') != std::string::npos;
            token.erase(0, colon + 1);
        }
        const char head = token.at(0);
        if (head == 'p')
        {
            Step step {Step::Pause};
            step.pause = std::chrono::microseconds(static_cast<long>(std::stod(token.substr(1)) * 1000));
            steps.push_back(step);
        }
        else if (head == 'w')
            steps.push_back({Step::WaitFor, number(token.substr(1))});
        else if (head == 'h' || head == 'k')
        {
            const std::size_t at = token.find('@');
            Step step {head == 'h' ? Step::Heartbeat : Step::Book, number(token.substr(1, at - 1)), toA, toB};
            if (at != std::string::npos)
                step.rptSeq = number(token.substr(at + 1));
            steps.push_back(step);
        }
        else
        {
            const std::size_t dots = token.find("..");
            const std::uint32_t first = number(token.substr(0, dots));
            const std::uint32_t last = dots == std::string::npos ? first : number(token.substr(dots + 2));
            for (std::uint32_t seqNumber = first; seqNumber <= last; ++seqNumber)
                steps.push_back({Step::Real, seqNumber, toA, toB});
        }
    }
    return steps;
}

std::vector<Step> withoutStrays(std::vector<Step> steps)
{
    steps.erase(std::remove_if(steps.begin(), steps.end(),
                               [](const Step& step) { return step.kind == Step::Heartbeat || step.kind == Step::Book; }),
                steps.end());
    return steps;
}


// The LineRecorder that also writes the gaps of securities (which replay
// records only when asked) as "onGap <security> <RptSeq>", and the
// receiver's give-ups.
class ScriptRecorder : public Testing::LineRecorder
{
public:
    void onGap(Handler&, const Security& security, unsigned int rptSeq) override
    {
        add("onGap " + std::to_string(security.id) + " " + std::to_string(rptSeq));
    }
    void onWarning(Handler& handler, const IssueArgs& args) override
    {
        if (args.text().rfind("Cannot wait for packet", 0) == 0)
            add("onWarning " + std::to_string(args.id()) + " " + args.text());
        LineRecorder::onWarning(handler, args);
    }
};

bool securityGap(const std::string& line)
{
    return line.rfind("onGap ", 0) == 0;
}

// What the receiver tells of its own, which a replay does not repeat (it
// does not run the receiver): its give-ups, and far packets dropped.
bool receiversOwn(const std::string& line)
{
    return line.rfind("onWarning 6 Cannot wait for packet", 0) == 0
        || (line.rfind("onError 9 ", 0) == 0 && line.find(", were dropped: ") != std::string::npos);
}

Lines without(Lines lines, bool (*unwanted)(const std::string&))
{
    lines.erase(std::remove_if(lines.begin(), lines.end(), unwanted), lines.end());
    return lines;
}

// The warnings and errors the client is told, but far packets dropped:
// told at the first arrival three waits after they came, so whether within
// the script is the scheduler's. Which feed's copy came first is up to the
// scheduler too: B's is written as A's.
Lines told(const Lines& lines)
{
    Lines kept;
    for (std::string line : lines)
    {
        if ((line.rfind("onWarning ", 0) != 0 && line.rfind("onError ", 0) != 0)
            || line.find(", were dropped: ") != std::string::npos)
            continue;
        for (std::size_t at = line.find("310IB"); at != std::string::npos; at = line.find("310IB", at))
            line.replace(at, 5, "310IA");
        kept.push_back(line);
    }
    return kept;
}

// The give-ups without the packets they list as pending.
Lines withoutPending(Lines lines)
{
    for (std::string& line : lines)
    {
        const std::size_t at = line.find("Pending packets are [");
        if (at != std::string::npos)
            line.erase(at);
    }
    return lines;
}

// The default lostPacketWaitTime.
constexpr auto s_wait = std::chrono::milliseconds(10);

struct LiveRun
{
    Lines lines;
    // Every pause more than 1 ms shorter than the wait was kept shorter
    // than the wait by the sender, and no two packets sent in a row were a
    // wait apart (a busy machine may oversleep, which makes another
    // script). A pause right at the wait may go either side: the script
    // asks the same of both.
    bool timely = true;
};

// Runs `steps` live with a handler logging to `directory`; the lines once
// the last real packet has been processed and the handler stopped.
LiveRun runLive(const std::string& directory, unsigned portBase, const std::vector<Step>& steps,
                const Packets& packets, RealtimeFeedLayout::Enum layout, bool timed)
{
    bool timely = true;
    ScriptRecorder live;
    Testing::LoggedHandler rig(directory, portBase, packets, {}, 0, false, live, [layout](HandlerSettings& s) {
        s.feedSettings.incrementalFeeds.outOfOrderPacketMaxInterval = 100;
        s.feedSettings.incrementalFeeds.layout = layout;
    });
    Quarn::Testing::MulticastSender sender;
    EXPECT_TRUE(rig.handler.start(Testing::liveSession()));
    const bool withB = layout != RealtimeFeedLayout::FeedAOnly;
    std::uint32_t last = 0;
    Clock::time_point next = Clock::now();
    // The last send, unless a pause came after it: packets meant to follow
    // each other 100 µs apart, or a packet sent once the one before was
    // processed, that a stall of the sender spaced by a wait make another
    // script (a reordering becomes a loss, strays in a row come after a
    // quiet spell).
    std::optional<Clock::time_point> lastSend;
    // Before the send that a pause shorter than the wait follows: the send
    // after the pause must be done within the wait of it (a stall between
    // the pause's end and the send is the sender's too).
    std::optional<Clock::time_point> beforePause;
    for (const Step& step : steps)
    {
        if (step.kind == Step::Pause)
        {
            const Clock::time_point from = Clock::now();
            // Slept short of the pause, then yielded up to it: a sleep
            // alone overshoots by a scheduler's tick on a busy machine.
            if (step.pause > std::chrono::milliseconds(1))
                std::this_thread::sleep_for(step.pause - std::chrono::milliseconds(1));
            while (Clock::now() - from < step.pause)
                std::this_thread::yield();
            next = Clock::now();
            // (Of short pauses in a row only the last is kept to: no send
            // ends the one before it.)
            if (timed && step.pause + std::chrono::milliseconds(1) < s_wait)
            {
                timely = timely && next - from < s_wait;
                beforePause = lastSend ? *lastSend : from;
            }
            else
                beforePause.reset();
            lastSend.reset();
            continue;
        }
        if (step.kind == Step::WaitFor)
        {
            EXPECT_TRUE(live.waitForLine("onEndOfPacket " + std::to_string(step.seqNumber))) << step.seqNumber;
            next = Clock::now();
            beforePause.reset();
            continue;
        }
        std::this_thread::sleep_until(next);
        next += std::chrono::microseconds(100);
        const Clock::time_point now = Clock::now();
        if (lastSend && now - *lastSend >= s_wait - std::chrono::milliseconds(1))
            timely = false;
        lastSend = now;
        const std::vector<char> bytes = step.kind == Step::Real ? packets.at(step.seqNumber - 1)
            : step.kind == Step::Heartbeat                      ? Testing::heartbeatPacket(step.seqNumber)
                                                                : Testing::bookStray(step.seqNumber, step.rptSeq, 1);
        if (step.kind == Step::Real)
            last = step.seqNumber;
        if (step.toA)
            sender.send(rig.connections[0].ip, static_cast<int>(rig.connections[0].port), text(bytes));
        if (step.toB && withB)
            sender.send(rig.connections[1].ip, static_cast<int>(rig.connections[1].port), text(bytes));
        if (beforePause && Clock::now() - *std::exchange(beforePause, std::nullopt) >= s_wait)
            timely = false;
    }
    EXPECT_TRUE(live.waitForLine("onEndOfPacket " + std::to_string(last))) << "the last real packet, " << last;
    rig.handler.stop();
    return LiveRun {live.take(), timely};
}

// The messages of each packet processed, by number (a number processed
// twice keeps both).
std::map<std::uint32_t, Lines> messagesByPacket(const Lines& lines)
{
    std::map<std::uint32_t, Lines> messages;
    std::uint32_t current = 0;
    for (const std::string& line : lines)
    {
        if (line.rfind("onPacket ", 0) == 0)
            current = number(line.substr(9, line.find(' ', 9) - 9));
        else if (line.rfind("onMessage ", 0) == 0)
            messages[current].push_back(line);
    }
    return messages;
}

// The securities whose books each packet processed updates ("onBookUpdate
// 7"), by number.
std::map<std::uint32_t, std::set<std::string>> booksByPacket(const Lines& lines)
{
    std::map<std::uint32_t, std::set<std::string>> books;
    std::uint32_t current = 0;
    for (const std::string& line : lines)
    {
        if (line.rfind("onPacket ", 0) == 0)
            current = number(line.substr(9, line.find(' ', 9) - 9));
        else if (line.rfind("onBookUpdate ", 0) == 0)
            books[current].insert(line.substr(0, line.find(' ', 13)));
    }
    return books;
}

// The last book of each security.
std::map<std::string, std::string> lastBooks(const Lines& lines)
{
    std::map<std::string, std::string> books;
    for (const std::string& line : lines)
    {
        if (line.rfind("onBookUpdate ", 0) == 0)
            books[line.substr(0, line.find(' ', 13))] = line;
    }
    return books;
}

struct Case
{
    const char* name;
    const char* script;
    // What the client is told (told()) with the strays; without them,
    // nothing, unless the script has no stray.
    Lines told;
    RealtimeFeedLayout::Enum layout = RealtimeFeedLayout::BothFeedsWithArbitrage;
    // A stray within the interval, or strays followed: a real packet may be
    // lost, or a book voided, told.
    bool lossTold = false;
    // Its pauses shorter than the wait are the case under test.
    bool timed = false;
};

// Runs of a script the sender could not keep to its timing are tried again,
// up to this many times.
constexpr int s_tries = 10;

// The run of `steps` and the run without its strays, each kept to the
// script's timing (at most s_tries tries); false when the sender could not.
bool runBoth(const Case& c, unsigned port, const std::vector<Step>& steps, const Packets& packets,
             std::unique_ptr<Quarn::Testing::TempDirectory>& logs, Lines& reference, Lines& run)
{
    for (int attempt = 0; attempt < s_tries; ++attempt)
    {
        Quarn::Testing::TempDirectory referenceLogs;
        const LiveRun without = runLive(referenceLogs.path(), port, withoutStrays(steps), packets, c.layout, c.timed);
        logs = std::make_unique<Quarn::Testing::TempDirectory>();
        const LiveRun with = runLive(logs->path(), port + 10, steps, packets, c.layout, c.timed);
        if (!without.timely || !with.timely)
            continue;
        reference = without.lines;
        run = with.lines;
        return true;
    }
    return false;
}

void check(const Case& c, unsigned port)
{
    const std::vector<Step> steps = parse(c.script);
    std::uint32_t highest = 0;
    std::set<std::uint32_t> real;
    for (const Step& step : steps)
    {
        if (step.kind == Step::Real)
        {
            highest = std::max(highest, step.seqNumber);
            real.insert(step.seqNumber);
        }
    }
    const Packets packets = Testing::bookSession(highest, 3);
    std::unique_ptr<Quarn::Testing::TempDirectory> logs;
    Lines reference;
    Lines run;
    // A machine too busy to keep the script's timing cannot make its case:
    // the row is skipped, saying so, rather than judged on another script.
    if (!runBoth(c, port, steps, packets, logs, reference, run))
        GTEST_SKIP() << "the sender could not keep the script's timing in " << s_tries << " tries";

    const std::map<std::uint32_t, Lines> expected = messagesByPacket(reference);
    const std::map<std::uint32_t, Lines> got = messagesByPacket(run);
    const std::map<std::uint32_t, std::set<std::string>> expectedBooks = booksByPacket(reference);
    std::map<std::uint32_t, std::set<std::string>> gotBooks = booksByPacket(run);
    // A security reset, told.
    const bool gapTold = std::any_of(run.begin(), run.end(),
                                     [](const std::string& line) { return line.rfind("onGap ", 0) == 0; });
    bool lost = false;
    for (const std::uint32_t seqNumber : real)
    {
        SCOPED_TRACE("packet " + std::to_string(seqNumber));
        const auto from = expected.find(seqNumber);
        ASSERT_NE(expected.end(), from) << "not processed without the strays";
        const auto in = got.find(seqNumber);
        const Lines none;
        const Lines& processed = in == got.end() ? none : in->second;
        const bool all = std::all_of(from->second.begin(), from->second.end(), [&](const std::string& message) {
            return std::find(processed.begin(), processed.end(), message) != processed.end();
        });
        // Its entries applied: it updates the books it updates without the
        // strays (an entry skipped as old updates none).
        const auto wanted = expectedBooks.find(seqNumber);
        const bool applied = wanted == expectedBooks.end()
            || std::includes(gotBooks[seqNumber].begin(), gotBooks[seqNumber].end(), wanted->second.begin(),
                             wanted->second.end());
        lost = lost || !all || !applied;
        if (!c.lossTold)
        {
            EXPECT_TRUE(all) << "its messages never reached the client";
            EXPECT_TRUE(applied) << "a book it updates without the strays was not updated";
        }
    }
    if (c.lossTold && (lost || lastBooks(reference) != lastBooks(run)))
    {
        EXPECT_TRUE(gapTold) << "a real packet lost, or the books differ, in silence";
    }
    else
    {
        EXPECT_EQ(lastBooks(reference), lastBooks(run));
    }
    // A pause right at the wait may go either side: what is pending at a
    // give-up is then the scheduler's.
    const auto asked = [&c](const Lines& lines) { return c.timed ? withoutPending(lines) : lines; };
    EXPECT_EQ(asked(c.told), asked(told(run)));
    EXPECT_EQ(asked(withoutStrays(steps).size() == steps.size() ? c.told : Lines {}), asked(told(reference)))
        << "told without the strays";
    EXPECT_EQ(without(without(run, securityGap), receiversOwn), replayed(logs->path()));
}

constexpr RealtimeFeedLayout::Enum s_both = RealtimeFeedLayout::BothFeedsWithArbitrage;
constexpr RealtimeFeedLayout::Enum s_aOnly = RealtimeFeedLayout::FeedAOnly;

// What the client is told, as told() writes it.
std::string waitOut(std::uint32_t expected, const std::string& pending)
{
    return "onWarning 6 Cannot wait for packet #" + std::to_string(expected)
        + " any more. Packet wait time is out. Pending packets are [" + pending + "]. ";
}

std::string spanOut(std::uint32_t expected, const std::string& pending)
{
    return "onWarning 6 Cannot wait for packet #" + std::to_string(expected)
        + " any more. Incoming packets exceed bounds of interval used to collect out-of-order and missed packets. "
          "Pending packets are ["
        + pending + "]. ";
}

std::string followed(std::uint32_t expected, const std::string& pending)
{
    return "onWarning 6 Cannot wait for packet #" + std::to_string(expected)
        + " any more. Packets far ahead are confirmed by a second datagram: the stream goes on from them. Pending "
          "packets are ["
        + pending + "]. ";
}

std::string gap(std::uint32_t first, std::uint32_t last)
{
    return "onWarning 6 Gap [" + std::to_string(first) + "," + std::to_string(last)
        + "] detected in incremental data. ";
}

std::string doubted(std::uint32_t seqNumber)
{
    return "onError 9 Packet #" + std::to_string(seqNumber)
        + " of channel 310 received on feed 310IA differs from the packet of its number handed on from feed 310IA: "
          "one of the two is no packet of the stream, and nothing tells which; the securities it touched are "
          "reset. ";
}

std::string switched(std::uint32_t last, std::uint32_t from)
{
    return "onError 9 Channel 310 leaves the numbering handed on up to packet #" + std::to_string(last)
        + " for the one from packet #" + std::to_string(from)
        + ", which a second datagram confirmed (its copy on the other feed, or the next packet in sequence once "
          "the numbering left was silent for the wait): what the numbering left gave the books is void. ";
}

const Lines s_strayPairFollowed {followed(21, "1000007,1000008"), gap(21, 1000007), switched(1000008, 21), gap(21, 21)};
const Lines s_nearStraysDoubted {doubted(57), doubted(58)};
const Lines s_nearStraysSpaced {waitOut(8, "57"), gap(8, 57), waitOut(58, "80"), gap(58, 80), doubted(57), doubted(80)};
const Lines s_lossThenTwentyBeforeNineteen {waitOut(7, "18,20"), gap(7, 18)};
const Lines s_straysOnAFarAbove {followed(21, "1000007,1000008"), gap(21, 1000007), switched(1000008, 21), gap(21, 21),
                                 spanOut(31, "531,532"), gap(31, 531), switched(532, 31), gap(31, 31)};

const Case s_cases[] = {
    // Strays in a row amid traffic, or just before a quiet spell: the
    // numbering followed was not silent for the wait before them, so
    // nothing confirms them, and they never reach the client.
    {"TwoStraysInARowAmidTraffic", "4..20, A:h1000007, A:h1000008, 21..60", {}},
    {"ThreeStraysInARowAmidTraffic", "4..20, A:h1000007, A:h1000008, A:h1000009, 21..60", {}},
    {"TwoStraysInARowThenAQuietSpell", "4..20, w20, A:h1000007, A:h1000008, p20, 21..60", {}},
    {"ThreeStraysInARowThenAQuietSpell", "4..20, w20, A:h1000007, A:h1000008, A:h1000009, p20, 21..60", {}},
    {"TwoStraysInARowAmidTrafficFeedAOnly", "4..20, A:h1000007, A:h1000008, 21..60", {}, s_aOnly},
    {"TwoStraysInARowThenAQuietSpellFeedAOnly", "4..20, w20, A:h1000007, A:h1000008, p20, 21..60", {}, s_aOnly},
    // After a quiet spell, strays in a row are what a jump on one feed
    // looks like: followed (a gap); the real stream, far below them, is
    // switched back to once they fell silent for the wait (told, every
    // book reset).
    {"TwoStraysInARowAfterAQuietSpell", "4..20, w20, p20, A:h1000007, A:h1000008, p20, 21..60", s_strayPairFollowed,
     s_both, true},
    {"TwoStraysInARowAfterAQuietSpellFeedAOnly", "4..20, w20, p20, A:h1000007, A:h1000008, p20, 21..60",
     s_strayPairFollowed, s_aOnly, true},
    // Within the interval, before the real 57 and 58 on A: held, handed on
    // in their turn, and doubted by the real ones.
    {"StraysWithinTheIntervalAmidTraffic", "4..20, A:h57, A:h58, 21..100", s_nearStraysDoubted, s_both, true},
    {"StraysWithinTheIntervalAmidTrafficFeedAOnly", "4..20, A:h57, A:h58, 21..100", s_nearStraysDoubted, s_aOnly,
     true},
    // A stray, then a loss on its own feed.
    {"AStrayThenALossOnItsFeed", "4..7, w7, A:h1000007, p20, B:8, 9..60", {}},
    {"AStrayThenItsFeedSilentFor401To500", "4..20, A:h1000007, B:21..400, p50, B:401..500, p5, AB:501..600", {}},
    // Two single strays more than the wait apart on a quiet channel: far,
    // neither reaches the client; near, each is held, its hole given up on
    // the wait, and doubted by the real packet of its number.
    {"SpacedFarStraysOnAQuietChannel", "4..7, w7, A:h1000007, p15, A:h2000007, p20, 8..60", {}},
    {"SpacedNearStraysOnAQuietChannel", "4..7, w7, A:h57, p15, A:h80, p20, 8..100", s_nearStraysSpaced, s_both,
     true},
    // A stray carrying a book message: a RptSeq jump for security 7, or the
    // RptSeq of 7's next real entry (12, the one entry of 7 in packet 9).
    // Far ahead, it waits aside for a second datagram and reaches no book.
    {"AStrayWithABookMessage", "4..7, w7, A:k1000007, p20, 8..60", {}},
    {"AStrayWithABookMessageFeedAOnly", "4..7, w7, A:k1000007, p20, 8..60", {}, s_aOnly},
    {"AStrayWithTheNextRptSeq", "4..8, w8, A:k1000008@12, p20, 9..60", {}},
    {"AStrayWithTheNextRptSeqFeedAOnly", "4..8, w8, A:k1000008@12, p20, 9..60", {}, s_aOnly},
    // One feed reordered, no stray.
    {"TenEightNineFeedAOnly", "4..7, w7, A:10, A:8, A:9, 11..60", {}, s_aOnly},
    {"TenEightNineBSilent", "4..7, w7, A:10, A:8, A:9, 11..60", {}},
    {"ElevenEightNineTenFeedAOnly", "4..7, w7, A:11, A:8, A:9, A:10, 12..60", {}, s_aOnly},
    {"ElevenEightNineTenBSilent", "4..7, w7, A:11, A:8, A:9, A:10, 12..60", {}},
    // 7..17 lost everywhere; A delivers 18, 20 9.9 ms later, 19 8 ms after.
    {"AfterALossTwentyBeforeNineteenFeedAOnly", "4..6, w6, A:18, p9.9, A:20, p8, A:19, 21..60",
     s_lossThenTwentyBeforeNineteen, s_aOnly, false, true},
    {"AfterALossTwentyBeforeNineteenBSilent", "4..6, w6, A:18, p9.9, A:20, p8, A:19, 21..60",
     s_lossThenTwentyBeforeNineteen, s_both, false, true},
    // Two strays on B after a quiet spell, followed on B alone: the real
    // stream's twin copies take the channel back at once, and the leak's
    // later strays (one every 3 ms for 48 ms, while both feeds carry the
    // stream) stay far; or B falls silent, and A's stream in sequence takes
    // it back once the strays were silent for three waits. Nothing real lost.
    {"ALeakOnBWhileBothFeedsCarryTheStream",
     "4..20, w20, p20, B:h1000007, B:h1000008, p1, 21..25, B:h1000009, p3, 26..30, B:h1000010, p3, 31..35, "
     "B:h1000011, p3, 36..40, B:h1000012, p3, 41..45, B:h1000013, p3, 46..50, B:h1000014, p3, 51..55, "
     "B:h1000015, p3, 56..60, B:h1000016, p3, 61..65, B:h1000017, p3, 66..70, B:h1000018, p3, 71..75, "
     "B:h1000019, p3, 76..80, B:h1000020, p3, 81..85, B:h1000021, p3, 86..90, B:h1000022, p3, 91..95, "
     "B:h1000023, p3, 96..100, B:h1000024, p3, 101..105, 106..126",
     s_strayPairFollowed, s_both, true},
    {"BSilentAfterStraysOnIt", "4..20, w20, p20, B:h1000007, B:h1000008, p5, A:21..500", s_strayPairFollowed, s_both,
     true},
    // One feed: the real stream comes back within the strays' wait, and
    // nothing comes after it: taken back once the strays were silent for
    // the wait, not left for a packet that may never come.
    {"TheStreamBackWithinTheStraysWaitThenNothingFeedAOnly", "4..20, w20, p20, A:h1000007, A:h1000008, p5, 21..25",
     s_strayPairFollowed, s_aOnly, true, true},
    // B silent after strays on it, A's stream kept aside, then two strays on
    // A 500 above it in sequence, the second once the strays on B were
    // silent for three waits: A's stream and its strays are taken back
    // together, and when B is back, the stream's twin copies above what A
    // had sent take the channel back from the strays again.
    {"StraysOnAFarAboveItsStreamWhileBIsSilent",
     "4..20, w20, p20, B:h1000007, B:h1000008, p5, A:21..30, p15, A:h531, p12, A:h532, p15, 31..60",
     s_straysOnAFarAbove, s_both, false},
};

class StrayScript : public ::testing::TestWithParam<std::size_t>
{
};

TEST_P(StrayScript, EveryRealPacketProcessedBooksAsWithoutStraysReplayEqual)
{
    const Case& c = s_cases[GetParam()];
    SCOPED_TRACE(c.script);
    check(c, 44000 + 20 * static_cast<unsigned>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Scripts, StrayScript, ::testing::Range<std::size_t>(0, std::size(s_cases)),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(s_cases[info.param].name);
                         });

}
}
