// Model-based check of a live feed's numbering (the feed with its
// BlockNumberingRule), against the plain rule written below in a few lines.
//
// The input decodes to a script: the arrivals of a real block stream (loss,
// long loss past the margin, reordering, duplicates, bursts, pauses, a real
// jump ahead of or below every number used, numbers up to and past 2^31-1)
// with strays among them (any number and time, but never among the numbers
// a real numbering used, nor within twice the margin of them: such a stray
// is a real block to any rule), ending with the
// stream going on in order. The feed's owner resets it on every PacketGap,
// as the feed client does. Every script runs without its strays, and must
// hand on exactly what the plain rule does; a script with strays runs again
// with them. Any broken property aborts (a finding):
//   C0 without strays: the plain rule's blocks, order and gaps;
//   C1 one stray: the real blocks and their order unchanged, at most one
//      more gap; the stray handed on only as the feed's very first block
//      (a real start for any rule: the stream is then a jump from it, with
//      a jump's cost), and then a real block the plain rule hands is lost
//      only told: by an error naming it, a gap the feed tells soon after
//      it came (see tellingGap), or one before it whose hole holds its number
//      (asked of what the stream
//      outlives by two waits: one that ends, past 2^31-1, leaves the feed
//      nothing to follow);
//   C3 no freeze: the stream's blocks that arrive two waits after the last
//      stray and that the plain rule hands on are handed on in its order,
//      one missing only where told as in C1 (the cost of a change of
//      numbering: the new numbering's blocks kept below a hole in them, and
//      those that came before the change and left a hole);
//   C4 no block handed on twice, ever; between gaps the numbers rise;
//   C5 a stray handed on is followed by a gap (its books are voided), once
//      the stream goes on in sequence more than the wait after the last
//      stray of its run.
//
// Input: one byte of settings (margin 4..11; the stream's first number:
// 100000, 5, 2^31-60 or 1000000; its top three bits 6: late copies, see
// step 5), then one byte per step, its low three bits the
// operation, the rest (0-31) its argument:
//   0-1 the next real block arrives (two messages when the argument is odd;
//       with late copies and an argument of 16 or more, margin+1 to
//       margin+4)
//   2   a burst of 2-9 real blocks in the next millisecond
//   3   real blocks lost: 1 to margin-3 (argument < 16) or margin+1 to
//       margin+8 in a row (at most once in two waits, with the jumps)
//   4   the next real block is delayed by 1-3 steps (at most two at once)
//   5   the last real block sent arrives again; with late copies and an
//       argument of 16 or more, a block of the numbering followed sent
//       or lost before (the argument counts back), perhaps long after
//   6   a pause of the argument (0-31 ms), then the timed check
//   7   odd argument: the real stream jumps ahead of every number it
//       used, or below them when there is room (at most once in two waits,
//       with the long losses: else the next real block arrives); even: a stray far ahead, after the last stray, far
//       below, or near 2^31-1
// Blocks arrive 1 ms apart; the gap timeout is 10 ms.
#include "ice/feeds/tests/support/FeedRig.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Quarn;
using namespace Quarn::ICE::iMpact::MarketData;
using namespace Quarn::ICE::iMpact::MarketData::Testing;

namespace
{

const std::int64_t s_waitMs = 10;
const std::int64_t s_largest = 2147483647;

#define QUARN_CONTRACT(condition, what)                                                                                \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(condition))                                                                                              \
        {                                                                                                              \
            std::fprintf(stderr, "BlockNumberingFuzz: broken: %s\n", what);                                            \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)

// A block that arrives (first -1: a timed check at atMs). Its id tells it
// apart: a real block's is its numbering's epoch (a jump starts the next),
// a stray's is negative.
struct Arrival
{
    std::int64_t first;
    int count;
    std::int64_t atMs;
    std::int64_t id;
    bool stray() const { return id < 0; }
};

struct Script
{
    std::int64_t margin = 10;
    std::vector<Arrival> arrivals;
    int strays = 0;
    std::int64_t lastStrayMs = -1;
};

// What a run hands on, in order; a gap is first -1.
struct Handed
{
    std::int64_t first;
    int count;
    std::int64_t id;
    // When it was handed on (not compared).
    std::int64_t atMs = 0;
    // A gap: the numbers it tells missing, from the number expected to the
    // block it names (not compared).
    std::int64_t missingFrom = -1;
    std::int64_t missingTo = -1;
    bool operator==(const Handed& o) const { return first == o.first && count == o.count && id == o.id; }
};

Script decode(const std::uint8_t* data, std::size_t size)
{
    Script script;
    script.margin = 4 + (data[0] & 7);
    const std::int64_t bases[] = {100000, 5, s_largest - 60, 1000000};
    std::int64_t next = bases[(data[0] >> 3) & 3];
    std::int64_t epoch = 1;
    std::int64_t nowMs = 0;
    std::int64_t lastReal = -1;
    int lastRealCount = 1;
    // When the stream last jumped or lost more than the margin.
    std::int64_t lastFarMs = -1000;
    // Its numbering (a copy is the same block, after a jump too).
    std::int64_t lastRealEpoch = 1;
    std::int64_t lastStrayEnd = -1;
    // The numbers the stream used, lost ones included.
    std::int64_t lowest = next;
    std::int64_t highest = next;
    // The numbers each numbering of the stream used, lost ones included: a
    // stray among them or near them is a block of it to any rule (one the
    // feed expects, holds or has handed on).
    std::vector<std::pair<std::int64_t, std::int64_t>> numberings {{next, next}};
    struct Delayed
    {
        Arrival arrival;
        int steps;
    };
    std::vector<Delayed> delayed;
    // The blocks the numbering sent since it last jumped or lost more than
    // the margin (lost ones as blocks of one message): what a late copy
    // repeats. Copies of a numbering the stream left are not sent: whether
    // such a block is old depends on what the rule remembers, not on the
    // plain rule.
    const bool lateCopies = (data[0] >> 5) == 6;
    std::vector<std::pair<std::int64_t, int>> sentSince;
    const auto arrive = [&](std::int64_t first, int count, std::int64_t id) {
        script.arrivals.push_back({first, count, ++nowMs, id});
    };
    const auto sendReal = [&](int count)
    {
        arrive(next, count, epoch);
        sentSince.emplace_back(next, count);
        lastReal = next;
        lastRealCount = count;
        lastRealEpoch = epoch;
        next += count;
    };
    const auto nearStream = [&](std::int64_t first)
    {
        for (const auto& used : numberings)
            if (first > used.first - 2 * script.margin - 6 && first < used.second + 2 * script.margin + 6)
                return true;
        return first > next - 2 * script.margin - 6 && first < next + 2 * script.margin + 6;
    };
    for (std::size_t i = 1; i < size; ++i)
    {
        const int op = data[i] & 7;
        const int arg = data[i] >> 3;
        for (Delayed& d : delayed)
            --d.steps;
        for (std::size_t k = 0; k < delayed.size();)
        {
            if (delayed[k].steps <= 0)
            {
                arrive(delayed[k].arrival.first, delayed[k].arrival.count, delayed[k].arrival.id);
                delayed.erase(delayed.begin() + static_cast<std::ptrdiff_t>(k));
            }
            else
            {
                ++k;
            }
        }
        numberings.back().second = next;
        if (op <= 1 || (op == 4 && delayed.size() >= 2))
        {
            // With late copies, a block of more messages than the margin too:
            // far while the number expected lags, and taken in once the run
            // reaches it.
            const bool large = lateCopies && op <= 1 && arg >= 16;
            sendReal(large ? static_cast<int>(script.margin) + 1 + (arg & 3) : 1 + (arg & 1));
        }
        else if (op == 2)
        {
            // (The next millisecond: a feed sends so many a millisecond at
            // most, and the feed keeps more far blocks than come within the
            // wait.)
            ++nowMs;
            for (int k = 0; k < 2 + (arg & 7); ++k)
            {
                script.arrivals.push_back({next, 1, nowMs, epoch});
                sentSince.emplace_back(next, 1);
                lastReal = next;
                lastRealCount = 1;
                lastRealEpoch = epoch;
                next += 1;
            }
        }
        else if (op == 3)
        {
            const bool far = arg >= 16 && nowMs > lastFarMs + 2 * s_waitMs;
            const std::int64_t lost = far ? script.margin + 1 + arg % 8 : 1 + arg % (script.margin - 3);
            for (std::int64_t k = 0; k < lost && !far; ++k)
                sentSince.emplace_back(next + k, 1);
            next += lost;
            if (far)
            {
                lastFarMs = nowMs;
                sentSince.clear();
            }
        }
        else if (op == 4)
        {
            delayed.push_back({{next, 1, 0, epoch}, 1 + arg % 3});
            sentSince.emplace_back(next, 1);
            next += 1;
        }
        else if (op == 5 && lateCopies && arg >= 16 && !sentSince.empty())
        {
            const auto& copy = sentSince[sentSince.size() - 1 - static_cast<std::size_t>(arg - 16) % sentSince.size()];
            arrive(copy.first, copy.second, epoch);
        }
        else if (op == 5)
        {
            if (lastReal != -1)
                arrive(lastReal, lastRealCount, lastRealEpoch);
        }
        else if (op == 6)
        {
            nowMs += arg;
            script.arrivals.push_back({-1, 0, nowMs, 0});
        }
        else if ((arg & 1) != 0 && nowMs <= lastFarMs + 2 * s_waitMs)
        {
            // A sender renumbers, or loses more than the margin, at most once
            // in two waits: the block is sent instead.
            sendReal(1);
        }
        else if ((arg & 1) != 0)
        {
            lastFarMs = nowMs;
            // A real jump: the stream goes on elsewhere, a new numbering.
            // A numbering never reuses numbers the stream sent before (to
            // the plain rule a block of them is a copy, old; to the rule, a
            // block of a numbering left): below, it jumps farther than a
            // script counts.
            const std::int64_t step = 1000 + 37 * (arg >> 1);
            const std::int64_t below = 100000 + step;
            lowest = std::min(lowest, next);
            highest = std::max(highest, next);
            next = (arg & 2) != 0 && lowest > below + 4 * script.margin ? lowest - below - 3 * script.margin
                                                                        : highest + step;
            ++epoch;
            numberings.push_back({next, next});
            sentSince.clear();
        }
        else
        {
            const int kind = (arg >> 1) & 3;
            const std::int64_t offset = arg >> 3;
            std::int64_t first = next + 1000000 + offset;
            if (kind == 1 && lastStrayEnd != -1)
                first = lastStrayEnd;
            else if (kind == 2)
                first = 1 + offset * 3;
            else if (kind == 3)
                first = s_largest - 2 + offset;
            if (nearStream(first))
                first = next + 1000000 + offset;
            ++script.strays;
            arrive(first, 1, -script.strays);
            script.lastStrayMs = nowMs;
            lastStrayEnd = first + 1;
        }
    }
    for (const Delayed& d : delayed)
        arrive(d.arrival.first, d.arrival.count, d.arrival.id);
    // The stream goes on in order, with the timed check after each block.
    const int tail = 4 * static_cast<int>(script.margin) + 4 * static_cast<int>(s_waitMs);
    for (int k = 0; k < tail; ++k)
    {
        sendReal(1);
        script.arrivals.push_back({-1, 0, nowMs, 0});
    }
    // A stray among the numbers the stream reached after it came is moved
    // far above them all.
    numberings.back().second = next;
    std::int64_t top = next;
    for (const auto& used : numberings)
        top = std::max(top, used.second);
    for (Arrival& a : script.arrivals)
        if (a.stray() && nearStream(a.first))
            a.first = top + 1000000 - a.id;
    return script;
}

// The plain rule: E is the number expected next; a block numbered E is
// handed on; one below E is old; one above E is held within the margin,
// until the wait runs out (a timed check more than the wait after the last
// block handed on) or what is held reaches past the margin: then a gap is
// told, the owner's reset drops what is held, and the numbers up to the end
// of what was held are given up (a block of them is old). After a reset the
// block where the numbering goes on starts the run, and one within the
// margin above it is held (the run expects where it goes on, and the wait
// begins); at the very start, any first block does.
// The one change: a block far from the numbering (beyond the margin ahead,
// or beyond it below the run's first number) is kept (a copy of one kept is
// dropped; the feed keeps 1024, more than a script sends).
// A block right after or right before a kept one, once the numbering
// followed handed nothing on for more than the wait, is kept too and starts
// the numbering (while a run is on, after a gap) at the first block of the
// unbroken chain of kept blocks it joins: the kept blocks from there on arrive again, in
// number order, as if they came now; the others are dropped. When the
// numbering followed hands a block on, once the block that came is
// sequenced, the kept blocks it reached (from the number expected to the
// margin above) arrive again, in number order, as if they came then, and
// again while that moves the number expected on; the others are dropped. A
// numbering left (the last eight) keeps its numbers, from the margin below
// where it began (or was followed from) to where it goes on: a far block or
// a first block after a reset among them is old; from where it began on
// its own, a block at the number expected is old too (a run followed back
// below it finds a hole there), so that no block is handed on twice.
class Reference
{
public:
    Reference(const Script& script)
        : margin_(script.margin)
    {
        for (const Arrival& a : script.arrivals)
        {
            if (a.stray())
                continue;
            if (a.first == -1)
            {
                check(a.atMs);
            }
            else if (a.first + a.count - 1 <= s_largest)
            {
                arrive(a);
                settle(a.atMs);
            }
        }
    }

    std::vector<Handed> handed;

private:
    static std::int64_t end(const Arrival& a) { return a.first + a.count; }

    void arrive(const Arrival& a)
    {
        if (e_ == -1)
        {
            if (known_ && leftHad(a.first))
                return;
            if (!known_ || a.first == resumeAt_)
            {
                start(a);
            }
            else if (a.first > resumeAt_ && end(a) - resumeAt_ <= margin_)
            {
                e_ = resumeAt_;
                progressMs_ = a.atMs;
                held_.emplace(a.first, a);
            }
            else if (a.first < floor_ - margin_ || a.first >= resumeAt_)
            {
                far(a);
            }
            return;
        }
        if (a.first == e_ && leftHad(a.first))
            return;
        if (a.first == e_)
            handOn(a);
        else if (a.first > e_ && end(a) - e_ > margin_ && !(!held_.empty() && a.first == end(held_.rbegin()->second)))
            return far(a);
        else if (a.first > e_)
            held_.emplace(a.first, a);
        else if (a.first < floor_ - margin_)
            return far(a);
        if (!held_.empty() && end(held_.rbegin()->second) - e_ > margin_)
            giveUp();
    }

    void start(const Arrival& a)
    {
        if (!known_)
            floor_ = a.first;
        known_ = true;
        resumeAt_ = -1;
        wentOn_ = wentOn_ || !kept_.empty();
        deliver(a);
    }

    void handOn(const Arrival& a)
    {
        wentOn_ = wentOn_ || !kept_.empty();
        deliver(a);
        while (!held_.empty() && held_.begin()->first <= e_)
        {
            Arrival next = held_.begin()->second;
            held_.erase(held_.begin());
            // Handed on now.
            next.atMs = a.atMs;
            if (next.first == e_ && !leftHad(next.first))
                deliver(next);
        }
    }

    void deliver(const Arrival& a)
    {
        handed.push_back({a.first, a.count, a.id});
        e_ = end(a);
        progressMs_ = a.atMs;
    }

    void far(const Arrival& a)
    {
        if (wasLeft(a.first))
            return;
        auto at = kept_.lower_bound(a.first);
        const bool afterOne = at != kept_.begin();
        if ((at != kept_.end() && at->first == a.first) || (afterOne && a.first < end(std::prev(at)->second)))
            return;
        const bool nextTo
            = (afterOne && end(std::prev(at)->second) == a.first) || (at != kept_.end() && at->first == end(a));
        if (nextTo && a.atMs - progressMs_ > s_waitMs)
        {
            at = kept_.emplace(a.first, a).first;
            while (at != kept_.begin() && end(std::prev(at)->second) == at->first)
                --at;
            if (e_ != -1)
                gap();
            leave(std::max<std::int64_t>(floor_ - margin_, 0), resumeAt_, floor_);
            floor_ = at->first;
            resumeAt_ = at->first;
            std::vector<Arrival> again;
            for (; at != kept_.end(); ++at)
            {
                again.push_back(at->second);
                // It arrives now.
                again.back().atMs = a.atMs;
            }
            kept_.clear();
            for (const Arrival& b : again)
                arrive(b);
            // Those kept again go as at any block handed on.
            wentOn_ = wentOn_ || !kept_.empty();
            return;
        }
        kept_.emplace(a.first, a);
    }

    bool reached(std::int64_t first, std::int64_t expected) const
    {
        return expected != -1 && first >= expected && first - expected <= margin_;
    }

    // Once a block is sequenced: the kept blocks the run reached arrive
    // again, and the others are dropped.
    void settle(std::int64_t atMs)
    {
        if (!wentOn_)
            return;
        std::int64_t reach = -1;
        for (;;)
        {
            wentOn_ = false;
            const std::int64_t next = e_ != -1 ? e_ : resumeAt_;
            if (next == reach)
                break;
            reach = next;
            std::vector<Arrival> again;
            for (auto at = kept_.begin(); at != kept_.end();)
            {
                if (!reached(at->first, reach))
                {
                    ++at;
                    continue;
                }
                again.push_back(at->second);
                again.back().atMs = atMs;
                at = kept_.erase(at);
            }
            if (again.empty())
                break;
            for (const Arrival& b : again)
                arrive(b);
        }
        wentOn_ = false;
        for (auto at = kept_.begin(); at != kept_.end();)
            at = reached(at->first, reach) ? std::next(at) : kept_.erase(at);
    }

    bool wasLeft(std::int64_t first) const
    {
        for (const Left& range : left_)
            if (first >= range.first && first < range.end)
                return true;
        return false;
    }

    // A numbering left had it of its own.
    bool leftHad(std::int64_t first) const
    {
        for (const Left& range : left_)
            if (first >= range.handed && first < range.end)
                return true;
        return false;
    }

    // The latest first, as one with those it meets; eight at most.
    void leave(std::int64_t first, std::int64_t end, std::int64_t handed)
    {
        if (end <= first)
            return;
        std::vector<Left> others;
        for (const Left& range : left_)
        {
            if (range.first <= end && first <= range.end)
            {
                first = std::min(first, range.first);
                end = std::max(end, range.end);
                handed = std::min(handed, range.handed);
            }
            else
            {
                others.push_back(range);
            }
        }
        others.insert(others.begin(), {first, end, handed});
        if (others.size() > 8)
            others.resize(8);
        left_ = others;
    }

    void check(std::int64_t atMs)
    {
        if (!held_.empty() && atMs - progressMs_ > s_waitMs)
            giveUp();
    }

    void giveUp()
    {
        resumeAt_ = std::max(resumeAt_, end(held_.rbegin()->second));
        gap();
    }

    // A gap, and the owner's reset.
    void gap()
    {
        handed.push_back({-1, 0, 0});
        resumeAt_ = std::max(resumeAt_, e_);
        e_ = -1;
        held_.clear();
    }

    const std::int64_t margin_;
    std::int64_t e_ = -1;
    bool known_ = false;
    std::int64_t floor_ = -1;
    std::int64_t resumeAt_ = -1;
    std::int64_t progressMs_ = 0;
    std::map<std::int64_t, Arrival> held_;
    std::map<std::int64_t, Arrival> kept_;
    // The run handed a block on while blocks were kept.
    bool wentOn_ = false;
    // The numberings left, [first, end) (from `handed` on their own), the
    // latest first.
    struct Left
    {
        std::int64_t first;
        std::int64_t end;
        std::int64_t handed;
    };
    std::vector<Left> left_;
};

FeedRig& rigFor(std::int64_t margin)
{
    static std::map<std::int64_t, std::unique_ptr<FeedRig>> s_rigs;
    std::unique_ptr<FeedRig>& rig = s_rigs[margin];
    if (!rig)
    {
        FeedRig::Options options;
        options.gapMargin = static_cast<std::uint64_t>(margin);
        options.gapTimeoutMs = static_cast<std::uint64_t>(s_waitMs);
        options.queueSize = 64;
        rig.reset(new FeedRig(options));
        rig->owner.recording = false;
    }
    return *rig;
}

struct Run
{
    std::vector<Handed> handed;
    // The numbers the errors told name ("... sequence number N ...", "...
    // sequence numbers N to L ...").
    std::set<std::int64_t> named;
};

Run run(const Script& script, bool withStrays)
{
    FeedRig& rig = rigFor(script.margin);
    rig.feed.stop();
    rig.feed.start();
    Run result;
    std::int64_t nowMs = 0;
    rig.owner.onBegin = [&]
    {
        const MessageInfo& info = rig.owner.lastInfo;
        result.handed.push_back({info.blockSequenceNumber, info.numberOfMessages, info.rawSentTime, nowMs});
    };
    rig.owner.onWarning = [&]
    {
        Handed gap {-1, 0, 0, nowMs};
        // "... expected sequence number is X, whereas block references to Y."
        const std::string expectedLead = "expected sequence number is ";
        const std::string namedLead = "whereas block references to ";
        const std::string& told = rig.listeners.lines.empty() ? std::string() : rig.listeners.lines.back();
        const std::size_t expectedAt = told.find(expectedLead);
        const std::size_t namedAt = told.find(namedLead);
        QUARN_CONTRACT(expectedAt != std::string::npos && namedAt != std::string::npos, "a gap names its numbers");
        gap.missingFrom = std::atoll(told.c_str() + expectedAt + expectedLead.size());
        gap.missingTo = std::atoll(told.c_str() + namedAt + namedLead.size());
        result.handed.push_back(gap);
        rig.feed.resetState();
    };
    rig.listeners.lines.clear();
    const Time::DateTime origin(2024, Time::Months::March, 5, 6, 0, 0);
    for (const Arrival& a : script.arrivals)
    {
        if (a.stray() && !withStrays)
            continue;
        nowMs = a.atMs;
        if (a.first == -1)
        {
            Time::DateTime now = origin;
            now += Time::TimeSpan(static_cast<long>(a.atMs / 1000), static_cast<int>(a.atMs % 1000) * 1000000);
            rig.feed.processHoldOnPackets(now, false);
            continue;
        }
        Packet packet;
        packet.sequence = static_cast<std::int32_t>(static_cast<std::uint32_t>(a.first));
        packet.sentTime = a.id;
        for (int k = 0; k < a.count; ++k)
            packet.messages.push_back(message('F', DeleteOrder::minimumSize_));
        // What the feed did not take is overwritten (and, under
        // AddressSanitizer, freed) once its call returns.
        sendDatagram(rig.feed, packet.bytes(), a.atMs, true);
    }
    const std::string lead = "Message block with sequence number ";
    const std::string leadOfRange = "Message blocks with sequence numbers ";
    for (const std::string& line : rig.listeners.take())
    {
        if (std::getenv("BLOCK_NUMBERING_LINES") != nullptr)
            std::fprintf(stderr, "  %s\n", line.c_str());
        const std::size_t at = line.find(lead);
        if (at != std::string::npos)
            result.named.insert(std::atoll(line.c_str() + at + lead.size()));
        // "... numbers N to L ...": every block from N to L.
        const std::size_t rangeAt = line.find(leadOfRange);
        const std::size_t toAt = line.find(" to ", rangeAt);
        if (rangeAt != std::string::npos && toAt != std::string::npos)
            for (std::int64_t n = std::atoll(line.c_str() + rangeAt + leadOfRange.size());
                 n <= std::atoll(line.c_str() + toAt + 4); ++n)
                result.named.insert(n);
    }
    rig.owner.onBegin = nullptr;
    rig.owner.onWarning = nullptr;
    rig.feed.stop();
    rig.log.output.clear();
    return result;
}

std::size_t gaps(const std::vector<Handed>& handed)
{
    std::size_t count = 0;
    for (const Handed& h : handed)
        count += h.first == -1 ? 1 : 0;
    return count;
}

std::vector<Handed> realOnly(const std::vector<Handed>& handed)
{
    std::vector<Handed> result;
    for (const Handed& h : handed)
        if (h.first != -1 && h.id > 0)
            result.push_back(h);
    return result;
}

// The gap of `handed` that tells a block the run did not hand on (first
// number `first`, first arrived at arrivedMs): a gap told soon after it
// arrived (within two waits, or, when the stream paused or jumped, by the
// first of its blocks that comes right after another, a wait after it:
// what a change of numbering waits for; and never before the first
// timed check two waits after it: a hole is given up by time only at a
// timed check, the margin aside), or one told before it whose
// hole holds its number (it came after its number was given up: from the
// number the gap names expected to the block it names, or to the margin
// above the first, which the blocks held behind the hole may reach; or below
// the first block after the gap; after a change back, within the margin
// below that block);
// handed.size() when none does.
std::size_t tellingGap(const std::vector<Handed>& handed, std::int64_t first, std::int64_t arrivedMs,
    std::int64_t margin, const std::vector<Arrival>& stream)
{
    std::int64_t soonMs = arrivedMs + 2 * s_waitMs;
    for (const Arrival& a : stream)
    {
        if (a.first == -1 && a.atMs >= soonMs)
        {
            soonMs = a.atMs;
            break;
        }
    }
    // (A copy comes right after nothing: its number came before.)
    std::set<std::int64_t> ends;
    std::set<std::int64_t> firsts;
    for (const Arrival& a : stream)
    {
        if (a.first == -1 || !firsts.insert(a.first).second)
            continue;
        if (a.atMs > arrivedMs + s_waitMs && ends.count(a.first) == 1)
        {
            soonMs = std::max(soonMs, a.atMs);
            break;
        }
        ends.insert(a.first + a.count);
    }
    std::int64_t before = -1;
    for (std::size_t i = 0; i < handed.size(); ++i)
    {
        if (handed[i].first != -1)
        {
            before = handed[i].first + handed[i].count;
            continue;
        }
        std::int64_t next = -1;
        for (std::size_t k = i + 1; k < handed.size() && next == -1; ++k)
            next = handed[k].first;
        const bool soonAfter = handed[i].atMs >= arrivedMs && handed[i].atMs <= soonMs;
        const bool givenUp = arrivedMs > handed[i].atMs
            && ((handed[i].missingFrom <= first
                    && first <= std::max(handed[i].missingTo, handed[i].missingFrom + margin))
                || (next != -1
                    && ((before <= first && first < next)
                        || (next < before && first < next && first >= next - margin))));
        if (soonAfter || givenUp)
            return i;
    }
    return handed.size();
}

// When each block of the script first arrives.
std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> firstArrivals(const Script& script)
{
    std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> result;
    for (const Arrival& a : script.arrivals)
        if (a.first != -1 && !a.stray())
            result.emplace(std::make_pair(a.id, a.first), a.atMs);
    return result;
}

void dump(const char* what, const std::vector<Handed>& handed)
{
    std::fprintf(stderr, "%s:", what);
    for (const Handed& h : handed)
    {
        if (h.first == -1)
            std::fprintf(stderr, " gap");
        else
            std::fprintf(stderr, " %lld+%d%s", static_cast<long long>(h.first), h.count, h.id < 0 ? "s" : "");
    }
    std::fprintf(stderr, "\n");
}

// Where the stream goes on in sequence: a block (arrived at atMs) right
// after the one before it (arrived at beforeMs).
struct GoesOn
{
    std::int64_t beforeMs;
    std::int64_t atMs;
    // Two witnesses after the silence that follows sinceMs: the block before
    // came after it, and this one more than the wait after it.
    bool after(std::int64_t sinceMs) const { return beforeMs > sinceMs && atMs > sinceMs + s_waitMs; }
};

std::int64_t lastOf(const std::vector<GoesOn>& goesOn)
{
    std::int64_t last = -1;
    for (const GoesOn& at : goesOn)
        last = std::max(last, std::max(at.beforeMs, at.atMs));
    return last;
}

// C4 and C5; goesOnMs: the times at which the stream, as the run without
// strays hands it on, goes on in sequence (a block right after the one
// before it arrives).
void checkHanded(const std::vector<Handed>& handed, const std::vector<GoesOn>& goesOnMs)
{
    std::set<std::pair<std::int64_t, std::int64_t>> seen;
    std::int64_t lastEnd = -1;
    for (std::size_t i = 0; i < handed.size(); ++i)
    {
        const Handed& h = handed[i];
        if (h.first == -1)
        {
            lastEnd = -1;
            continue;
        }
        QUARN_CONTRACT(seen.insert({h.id, h.id < 0 ? 0 : h.first}).second, "C4 no block is handed on twice");
        QUARN_CONTRACT(lastEnd == -1 || h.first >= lastEnd, "C4 between gaps the numbers handed on rise");
        lastEnd = h.first + h.count;
        // Once the stream goes on in sequence after the strays' numbering
        // fell silent for the wait.
        std::int64_t lastStrayMs = h.atMs;
        for (std::size_t k = i + 1; k < handed.size() && handed[k].first != -1; ++k)
            if (handed[k].id < 0)
                lastStrayMs = handed[k].atMs;
        bool goesOn = false;
        for (const GoesOn& at : goesOnMs)
            goesOn = goesOn || at.after(lastStrayMs);
        if (h.id < 0 && goesOn)
        {
            // (From the last stray of the run handed on after it.)
            bool gapAfter = false;
            for (std::size_t k = i + 1; k < handed.size() && !gapAfter; ++k)
                gapAfter = handed[k].first == -1;
            QUARN_CONTRACT(gapAfter, "C5 a stray handed on is followed by a gap");
        }
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    const Script script = decode(data, size);
    // BLOCK_NUMBERING_DUMP=1 shows the script and what each run handed on,
    // to read a finding (BLOCK_NUMBERING_TIMES=1: with arrival times;
    // BLOCK_NUMBERING_LINES=1: with the errors and warnings told).
    const bool dumping = std::getenv("BLOCK_NUMBERING_DUMP") != nullptr;
    if (dumping)
    {
        std::fprintf(stderr, "script (margin %lld):", static_cast<long long>(script.margin));
        for (const Arrival& a : script.arrivals)
        {
            if (a.first == -1)
                std::fprintf(stderr, " @%lld", static_cast<long long>(a.atMs));
            else
                std::fprintf(stderr, " %lld+%d%s", static_cast<long long>(a.first), a.count, a.stray() ? "s" : ""),
                    std::getenv("BLOCK_NUMBERING_TIMES") ? std::fprintf(stderr, "@%lld", static_cast<long long>(a.atMs))
                                                         : 0;
        }
        std::fprintf(stderr, "\n");
    }
    const Run plain = run(script, false);
    const std::vector<Handed> expected = Reference(script).handed;
    if (dumping || !(plain.handed == expected))
    {
        dump("feed without strays", plain.handed);
        dump("plain rule", expected);
    }
    const auto arrived = firstArrivals(script);
    // The real blocks and the timed checks.
    std::vector<Arrival> stream;
    for (const Arrival& a : script.arrivals)
        if (!a.stray() && a.first + a.count - 1 <= s_largest)
            stream.push_back(a);
    std::vector<GoesOn> goesOnMs;
    for (std::size_t i = 1; i < plain.handed.size(); ++i)
    {
        const Handed& before = plain.handed[i - 1];
        const Handed& h = plain.handed[i];
        if (before.first != -1 && h.first != -1 && h.id == before.id && h.first == before.first + before.count)
            goesOnMs.push_back({arrived.at({before.id, before.first}), arrived.at({h.id, h.first})});
    }
    checkHanded(plain.handed, goesOnMs);
    QUARN_CONTRACT(plain.handed == expected, "C0 without strays the feed hands on what the plain rule does");
    if (script.strays == 0)
        return 0;
    const Run strays = run(script, true);
    if (dumping)
        dump("feed with strays", strays.handed);
    checkHanded(strays.handed, goesOnMs);
    const std::vector<Handed> realPlain = realOnly(plain.handed);
    const std::vector<Handed> realStrays = realOnly(strays.handed);
    if (script.strays == 1)
    {
        const bool strayFirst = !strays.handed.empty() && strays.handed[0].id < 0;
        bool strayHanded = false;
        for (const Handed& h : strays.handed)
            strayHanded = strayHanded || h.id < 0;
        QUARN_CONTRACT(!strayHanded || strayFirst, "C1 one stray is handed on only as the very first block");
        if (!strayFirst)
        {
            QUARN_CONTRACT(gaps(strays.handed) <= gaps(plain.handed) + 1, "C1 one stray costs at most one gap");
            QUARN_CONTRACT(realStrays == realPlain, "C1 one stray changes no real block handed on");
        }
        else
        {
            // Taken for the start: the feed follows the stream from another
            // block than without the stray, and its gaps may differ; what
            // it loses of what the plain rule hands, a gap it tells covers.
            // (Once the stream goes on in sequence after it: a lone block
            // is no second witness.)
            bool goesOn = false;
            for (const GoesOn& at : goesOnMs)
                goesOn = goesOn || at.after(strays.handed[0].atMs);
            const std::int64_t lastGoesOnMs = lastOf(goesOnMs);
            std::set<std::pair<std::int64_t, std::int64_t>> got;
            for (const Handed& h : realStrays)
                got.insert({h.id, h.first});
            for (const Handed& h : realPlain)
            {
                const bool told = !goesOn || arrived.at({h.id, h.first}) >= lastGoesOnMs - 2 * s_waitMs
                    || got.count({h.id, h.first}) == 1 || strays.named.count(h.first) == 1
                    || tellingGap(strays.handed, h.first, arrived.at({h.id, h.first}), script.margin, stream)
                        < strays.handed.size();
                if (!told)
                {
                    std::fprintf(stderr, "lost untold: %lld arrived %lld;", static_cast<long long>(h.first),
                        static_cast<long long>(arrived.at({h.id, h.first})));
                    for (const Handed& g : strays.handed)
                        if (g.first == -1)
                            std::fprintf(stderr, " gap@%lld", static_cast<long long>(g.atMs));
                    std::fprintf(stderr, "\n");
                }
                QUARN_CONTRACT(told, "C1 after a stray start, a real block is lost only told");
            }
        }
    }
    // C3: what arrives two waits after the last stray.
    std::set<std::pair<std::int64_t, std::int64_t>> late;
    for (const auto& a : arrived)
        if (a.second > script.lastStrayMs + 2 * s_waitMs)
            late.insert(a.first);
    // What the feed hands on beside them (the stream followed from an
    // earlier block than without the strays) is no freeze.
    std::vector<Handed> latePlain;
    std::set<std::pair<std::int64_t, std::int64_t>> lateHanded;
    for (const Handed& h : realPlain)
        if (late.count({h.id, h.first}) == 1)
        {
            latePlain.push_back(h);
            lateHanded.insert({h.id, h.first});
        }
    std::vector<Handed> lateStrays;
    for (const Handed& h : realStrays)
        if (lateHanded.count({h.id, h.first}) == 1)
            lateStrays.push_back(h);
    // In the plain rule's order; one missing only when a gap the feed told
    // covers it (what a change of numbering costs: the blocks of the new
    // numbering that came below the chain followed, and those
    // that came before the change and left a hole): a freeze misses more.
    bool sameLate = true;
    std::size_t next = 0;
    for (const Handed& h : latePlain)
    {
        if (next < lateStrays.size() && lateStrays[next] == h)
        {
            ++next;
            continue;
        }
        // Told by a name, or lost where the stream ends before the feed can
        // follow it.
        if (strays.named.count(h.first) == 1 || arrived.at({h.id, h.first}) >= lastOf(goesOnMs) - 2 * s_waitMs)
            continue;
        const std::size_t gap = tellingGap(strays.handed, h.first, arrived.at({h.id, h.first}), script.margin, stream);
        if (gap == strays.handed.size())
            std::fprintf(stderr, "lost untold: %lld\n", static_cast<long long>(h.first));
        sameLate = sameLate && gap < strays.handed.size();
    }
    sameLate = sameLate && next == lateStrays.size();
    if (!sameLate)
    {
        dump("feed with strays", strays.handed);
        dump("feed without strays", plain.handed);
    }
    QUARN_CONTRACT(sameLate, "C3 two waits after the last stray the stream is handed on as without");
    return 0;
}
