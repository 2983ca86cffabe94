// Model-based check of a live feed's numbering (BlockNumberingRule acted on
// by the feed): the input decodes to the arrivals of a real block stream
// (loss, bounded reordering, duplicates, clock steps) with strays among
// them, and ends with the stream going on in order. Each script runs
// through a feed whose owner resets it on every PacketGap (as the feed
// client does), once with its strays and once without, and the run without
// strays also through the plain reference below. Any broken invariant
// aborts (a finding).
//
// Input: one byte of settings (margin 4..11), then one byte per step, its
// low three bits the operation, the rest its argument:
//   0-2 the next real block arrives (two messages when the argument is odd)
//   3   the next real block is lost (not more than margin - 4 in a row)
//   4   the next real block is delayed by 1-3 steps (at most two at once)
//   5   the last real block sent arrives again
//   6   the clock steps by the argument (0-31 ms), then the timed check
//   7   a stray: far ahead of the stream, the successor of the last stray,
//       far below the stream, or near 2^31-1
// Blocks arrive 1 ms apart; the gap timeout is 10 ms. Strays are told apart
// from real blocks by their header's sent time.
//
// Invariants (the letters of BlockNumberingRule's design note):
//   (a) without strays, the feed hands on exactly what the reference does,
//       with the same count of PacketGaps;
//   (c) with strays, every real block the run without strays handed on
//       from the last quarter of the closing stream is handed on too;
//   (d) no real block is handed on twice; between PacketGaps the numbers
//       handed on rise;
//   (e) every stray handed on is followed by a PacketGap;
//   (f) on a stream that loses nothing, PacketGaps with strays <=
//       PacketGaps without + one per run of strays, and one more per
//       numbering of strays in sequence within it (each may take back
//       once, see BlockNumberingRule's cases no rule tells apart).
#include "ice/feeds/tests/support/FeedRig.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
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
const std::int64_t s_base = 100000;

#define QUARN_INVARIANT(condition, what)                                                                               \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(condition))                                                                                              \
        {                                                                                                              \
            std::fprintf(stderr, "BlockNumberingFuzz: invariant broken: %s\n", what);                                  \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)

struct Arrival
{
    // -1: a timed check at atMs.
    std::int64_t first;
    int count;
    std::int64_t atMs;
    bool stray;
};

struct Script
{
    std::uint64_t margin = 10;
    std::vector<Arrival> arrivals;
    // The first number of the closing stream's last quarter.
    std::int64_t tailFrom = 0;
    // Each run of strays (strays with no real block between, within the
    // wait from the run's first): whether it holds a stray in sequence after
    // an earlier one (a numbering of strays, which may take a run back).
    // Per run of strays, the numberings of strays in sequence within it.
    std::vector<int> strayRuns;
    // No real block lost or delayed: every PacketGap is a stray's.
    bool clean = true;
};

// What a run hands on: each block's first number, count and kind, and a
// PacketGap as the entry {-1, 0, false}.
struct Handed
{
    std::int64_t first;
    int count;
    bool stray;
    // When it was handed on.
    std::int64_t atMs = 0;
};

Script decode(const std::uint8_t* data, std::size_t size)
{
    Script script;
    script.margin = 4 + (data[0] & 7);
    std::int64_t next = s_base;
    std::int64_t nowMs = 0;
    std::int64_t lastReal = -1;
    int lastRealCount = 1;
    std::int64_t lastStrayEnd = -1;
    std::set<std::int64_t> strayEnds;
    int lossesInARow = 0;
    bool inStrayRun = false;
    std::int64_t runStartMs = 0;
    struct Delayed
    {
        std::int64_t first;
        int count;
        int steps;
    };
    std::vector<Delayed> delayed;
    // Ends of strays that continue a numbering of strays already counted.
    std::set<std::int64_t> numberingEnds;
    const auto arrive = [&](std::int64_t first, int count, bool stray) {
        script.arrivals.push_back({first, count, ++nowMs, stray});
        if (stray && (!inStrayRun || nowMs - runStartMs > s_waitMs))
        {
            script.strayRuns.push_back(0);
            runStartMs = nowMs;
        }
        // A stray in sequence after an earlier one: a numbering of strays,
        // counted once however long it goes on.
        if (stray && strayEnds.count(first) == 1)
        {
            if (numberingEnds.count(first) == 0)
                ++script.strayRuns.back();
            numberingEnds.insert(first + count);
        }
        if (stray)
            strayEnds.insert(first + count);
        inStrayRun = stray;
    };
    const auto sendReal = [&](int count) {
        arrive(next, count, false);
        lastReal = next;
        lastRealCount = count;
        next += count;
        lossesInARow = 0;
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
                arrive(delayed[k].first, delayed[k].count, false);
                delayed.erase(delayed.begin() + static_cast<std::ptrdiff_t>(k));
            }
            else
            {
                ++k;
            }
        }
        if (op <= 2 || (op == 3 && lossesInARow >= static_cast<int>(script.margin) - 4)
            || (op == 4 && delayed.size() >= 2))
        {
            sendReal(1 + (arg & 1));
        }
        else if (op == 3)
        {
            next += 1;
            ++lossesInARow;
            script.clean = false;
        }
        else if (op == 4)
        {
            delayed.push_back({next, 1, 1 + arg % 3});
            next += 1;
            script.clean = false;
        }
        else if (op == 5)
        {
            if (lastReal != -1)
                arrive(lastReal, lastRealCount, false);
        }
        else if (op == 6)
        {
            nowMs += arg;
            script.arrivals.push_back({-1, 0, nowMs, false});
        }
        else
        {
            const int kind = arg & 3;
            const std::int64_t offset = arg >> 2;
            std::int64_t first = next + 1000000 + offset;
            if (kind == 1 && lastStrayEnd != -1)
                first = lastStrayEnd;
            else if (kind == 2)
                first = 1 + offset * 3;
            else if (kind == 3)
                first = 2147483647 - offset;
            arrive(first, 1, true);
            lastStrayEnd = first + 1;
        }
    }
    for (const Delayed& d : delayed)
        arrive(d.first, d.count, false);
    // The stream goes on in order, with the timed check after each block.
    const int tail = 4 * static_cast<int>(script.margin) + 4 * static_cast<int>(s_waitMs);
    for (int k = 0; k < tail; ++k)
    {
        if (k == tail * 3 / 4)
            script.tailFrom = next;
        sendReal(1);
        script.arrivals.push_back({-1, 0, nowMs, false});
    }
    return script;
}

// The plain rule with its give-up's take-back, for a stream without strays:
// what is ahead waits until its wait runs out (given up by time), in order
// behind the hole, or apart when it lies beyond the margin and does not go
// on from the blocks behind the hole (the numbering followed going on drops
// it); the blocks behind the hole reaching past the margin are given up at
// once. After a give-up the range held is stale (of a run apart given up
// alone, only the margin above the number expected and the run's own), and
// so is what was handed on before; the next block starts the run; the old
// numbering going on from the number expected at a give-up
// by time takes it back, also below a run started meanwhile (a PacketGap
// first) until that run went on past the wait.
class Reference
{
public:
    explicit Reference(const Script& script)
        : margin_(static_cast<std::int64_t>(script.margin))
    {
        for (const Arrival& a : script.arrivals)
        {
            if (a.stray)
                continue;
            if (a.first == -1)
                onCheck(a.atMs);
            else if (expected_ == -1)
                onFirst(a);
            else
                onBlock(a);
        }
    }

    const std::vector<Handed>& handed() const { return handed_; }

private:
    void onCheck(std::int64_t atMs)
    {
        const std::int64_t since = held_.empty() ? apartSinceMs_
            : apartFirst_ == -1                  ? progressMs_
                                                 : std::min(progressMs_, apartSinceMs_);
        if ((!held_.empty() || apartFirst_ != -1) && atMs - since > s_waitMs)
            giveUp(true);
    }

    void onFirst(const Arrival& a)
    {
        const std::int64_t end = a.first + a.count;
        if (takeBackAt_ != -1 && (a.first == takeBackAt_ || a.first == lastStaleEnd_))
        {
            takeBackAt_ = -1;
            staleEnd_ = -1;
            probation_ = false;
        }
        else if (a.first < staleEnd_ && !betweenAlone(a.first)
            && ((givenUpFloor_ != -1 && a.first >= givenUpFloor_) || givenUpAt_ - a.first <= margin_))
        {
            noteOld(a.first, end);
            return;
        }
        else if (handedBefore(a.first))
        {
            return;
        }
        else
        {
            // Right after a hole given up: the old numbering going on.
            const bool goesOn = hole_ && a.first - staleEnd_ >= 0 && a.first - staleEnd_ <= margin_;
            probation_ = takeBackAt_ != -1 && !goesOn;
            if (goesOn)
                takeBackAt_ = -1, staleEnd_ = -1, hole_ = false;
        }
        startRun(a);
    }

    void onBlock(const Arrival& a)
    {
        const std::int64_t end = a.first + a.count;
        // Below the run, only far below its start: within the margin the
        // old numbering is late, and the run went on from it.
        const bool farBelow = a.first < runStart_ && runStartEnd_ - a.first > margin_;
        const bool takesBack = probation_ && takeBackAt_ != -1 && (a.first >= expected_ || farBelow)
            && (a.first == takeBackAt_ || a.first == lastStaleEnd_ || (hole_ && a.first == staleEnd_));
        if (a.first > expected_ && end - expected_ > margin_ && !(!held_.empty() && a.first == held_.rbegin()->second)
            && !takesBack)
        {
            if (apartFirst_ == -1)
                apartFirst_ = a.first, apartEnd_ = end, apartSinceMs_ = a.atMs;
            else if (a.first == apartEnd_)
                apartEnd_ = end;
            else if (!(a.first >= apartFirst_ && end <= apartEnd_ && !(a.first == apartFirst_ && end != apartEnd_)))
                apartFirst_ = a.first, apartEnd_ = end;
            return;
        }
        if (a.first >= expected_)
            apartFirst_ = -1;
        if (a.first == expected_)
        {
            deliver(a.first, end, a.atMs);
        }
        else if (a.first > expected_ && !(takesBack && end - expected_ > margin_))
        {
            held_.emplace(a.first, end);
        }
        else if (takesBack)
        {
            keep(runStart_, expected_);
            handed_.push_back({-1, 0, false});
            held_.clear();
            apartFirst_ = -1;
            takeBackAt_ = -1;
            staleEnd_ = -1;
            hole_ = false;
            probation_ = false;
            startRun(a);
            return;
        }
        else if (probation_ && a.first < staleEnd_ && !betweenAlone(a.first))
        {
            noteOld(a.first, end);
        }
        if (!held_.empty() && held_.rbegin()->second - expected_ > margin_)
            giveUp(false);
    }

    void startRun(const Arrival& a)
    {
        runStart_ = a.first;
        runStartEnd_ = a.first + a.count;
        deliver(a.first, runStartEnd_, a.atMs);
    }

    void giveUp(bool byTime)
    {
        handed_.push_back({-1, 0, false});
        if (!held_.empty() || apartFirst_ != -1)
        {
            keep(runStart_, expected_);
            staleEnd_ = held_.empty() ? apartEnd_ : held_.rbegin()->second;
            strayFirst_ = held_.empty() ? apartFirst_ : held_.begin()->first;
            takeBackAt_ = byTime ? expected_ : -1;
            lastStaleEnd_ = -1;
            givenUpAt_ = expected_;
            givenUpFloor_ = runStart_;
            hole_ = byTime && !held_.empty();
            aheadAlone_ = held_.empty();
        }
        held_.clear();
        apartFirst_ = -1;
        expected_ = -1;
        probation_ = false;
    }

    // A run far ahead given up alone: the numbers between the margin above
    // the number expected and the run's are not stale.
    bool betweenAlone(std::int64_t first) const
    {
        return aheadAlone_ && first >= givenUpAt_ && first < strayFirst_ && first - givenUpAt_ > margin_;
    }

    void noteOld(std::int64_t first, std::int64_t end)
    {
        const std::int64_t seen = lastStaleEnd_ == -1 ? takeBackAt_ : lastStaleEnd_;
        if (takeBackAt_ != -1 && first > takeBackAt_ && end < strayFirst_ && first - std::min(first, seen) <= margin_)
            lastStaleEnd_ = end;
    }

    void deliver(std::int64_t first, std::int64_t end, std::int64_t atMs)
    {
        handed_.push_back({first, static_cast<int>(end - first), false});
        expected_ = end;
        progressMs_ = atMs;
        for (auto it = held_.begin(); it != held_.end() && it->first <= expected_; it = held_.erase(it))
            if (it->first == expected_)
                handed_.push_back({it->first, static_cast<int>(it->second - it->first), false}), expected_ = it->second;
    }

    // The runs handed on and given up or taken back, joined when they meet,
    // the last eight touched: a late copy of a block of them is stale.
    void keep(std::int64_t first, std::int64_t end)
    {
        if (first < 0 || end <= first)
            return;
        for (Kept& run : kept_)
            if (first <= run.end && end >= run.first)
            {
                run = {std::min(run.first, first), std::max(run.end, end), ++touches_};
                return;
            }
        if (kept_.size() == 8)
            kept_.erase(std::min_element(kept_.begin(), kept_.end(),
                [](const Kept& x, const Kept& y) { return x.touched < y.touched; }));
        kept_.push_back({first, end, ++touches_});
    }

    bool handedBefore(std::int64_t first) const
    {
        for (const Kept& run : kept_)
            if (first >= run.first && first < run.end)
                return true;
        return false;
    }

    struct Kept
    {
        std::int64_t first;
        std::int64_t end;
        std::uint64_t touched;
    };

    const std::int64_t margin_;
    std::vector<Handed> handed_;
    std::int64_t expected_ = -1;
    std::int64_t progressMs_ = 0;
    std::map<std::int64_t, std::int64_t> held_;
    // The blocks held apart, beyond the margin (first -1: none).
    std::int64_t apartFirst_ = -1;
    std::int64_t apartEnd_ = -1;
    std::int64_t apartSinceMs_ = 0;
    // The run: its first block's numbers.
    std::int64_t runStart_ = -1;
    std::int64_t runStartEnd_ = -1;
    bool probation_ = false;
    // The last give-up: the end of the range it left stale, the number then
    // expected, the first number of the run given up, the number that takes
    // it back (-1: none), the end of the last stale block of the old
    // numbering, the first number held, and whether it was a hole's by time
    // or a run's apart alone.
    std::int64_t staleEnd_ = -1;
    std::int64_t givenUpAt_ = -1;
    std::int64_t givenUpFloor_ = -1;
    std::int64_t takeBackAt_ = -1;
    std::int64_t lastStaleEnd_ = -1;
    std::int64_t strayFirst_ = -1;
    bool hole_ = false;
    bool aheadAlone_ = false;
    std::vector<Kept> kept_;
    std::uint64_t touches_ = 0;
};

FeedRig& rigFor(std::uint64_t margin)
{
    static std::map<std::uint64_t, std::unique_ptr<FeedRig>> s_rigs;
    std::unique_ptr<FeedRig>& rig = s_rigs[margin];
    if (!rig)
    {
        FeedRig::Options options;
        options.gapMargin = margin;
        options.gapTimeoutMs = static_cast<std::uint64_t>(s_waitMs);
        options.queueSize = 64;
        rig.reset(new FeedRig(options));
        rig->owner.recording = false;
    }
    return *rig;
}

std::vector<Handed> run(const Script& script, bool withStrays)
{
    FeedRig& rig = rigFor(script.margin);
    rig.feed.stop();
    rig.feed.start();
    std::vector<Handed> handed;
    std::int64_t nowMs = 0;
    rig.owner.onBegin = [&] {
        const MessageInfo& info = rig.owner.lastInfo;
        handed.push_back({info.blockSequenceNumber, info.numberOfMessages, info.rawSentTime == 2, nowMs});
    };
    rig.owner.onWarning = [&] {
        handed.push_back({-1, 0, false, nowMs});
        rig.feed.resetState();
    };
    const Time::DateTime origin(2024, Time::Months::March, 5, 6, 0, 0);
    for (const Arrival& a : script.arrivals)
    {
        if (a.stray && !withStrays)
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
        packet.sequence = static_cast<std::int32_t>(a.first);
        packet.sentTime = a.stray ? 2 : 1;
        for (int k = 0; k < a.count; ++k)
            packet.messages.push_back(message('F', DeleteOrder::minimumSize_));
        rig.send(packet, a.atMs);
    }
    rig.owner.onBegin = nullptr;
    rig.owner.onWarning = nullptr;
    rig.feed.stop();
    rig.listeners.take();
    rig.log.output.clear();
    return handed;
}

std::size_t gaps(const std::vector<Handed>& handed)
{
    std::size_t count = 0;
    for (const Handed& h : handed)
        count += h.first == -1 ? 1 : 0;
    return count;
}

bool same(const std::vector<Handed>& a, const std::vector<Handed>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].first != b[i].first || a[i].count != b[i].count || a[i].stray != b[i].stray)
            return false;
    return true;
}

// What a run handed on, for the report of a finding: "gap" or
// first+count, "s" marking a stray.
void dump(const char* what, const std::vector<Handed>& handed)
{
    std::fprintf(stderr, "%s:", what);
    for (const Handed& h : handed)
    {
        if (h.first == -1)
            std::fprintf(stderr, " gap");
        else
            std::fprintf(stderr, " %lld+%d%s", static_cast<long long>(h.first), h.count, h.stray ? "s" : "");
    }
    std::fprintf(stderr, "\n");
}

void checkOrder(const std::vector<Handed>& handed)
{
    std::set<std::int64_t> seen;
    std::int64_t lastEnd = -1;
    for (std::size_t i = 0; i < handed.size(); ++i)
    {
        const Handed& h = handed[i];
        if (h.first == -1)
        {
            lastEnd = -1;
            continue;
        }
        QUARN_INVARIANT(lastEnd == -1 || h.first >= lastEnd, "(d) the numbers handed on rise between PacketGaps");
        lastEnd = h.first + h.count;
        if (h.stray)
        {
            bool gapAfter = false;
            for (std::size_t k = i + 1; k < handed.size() && !gapAfter; ++k)
                gapAfter = handed[k].first == -1;
            QUARN_INVARIANT(gapAfter, "(e) a stray handed on is followed by a PacketGap");
            continue;
        }
        QUARN_INVARIANT(seen.insert(h.first).second, "(d) no real block is handed on twice");
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    const Script script = decode(data, size);
    const std::vector<Handed> plain = run(script, false);
    // BLOCK_NUMBERING_DUMP=1 shows the script and what each run handed on,
    // to read a finding.
    const bool dumping = std::getenv("BLOCK_NUMBERING_DUMP") != nullptr;
    if (dumping)
    {
        std::fprintf(stderr, "script (margin %llu):", static_cast<unsigned long long>(script.margin));
        for (const Arrival& a : script.arrivals)
        {
            if (a.first == -1)
                std::fprintf(stderr, " @%lld", static_cast<long long>(a.atMs));
            else
                std::fprintf(stderr, " %lld+%d%s", static_cast<long long>(a.first), a.count, a.stray ? "s" : "");
        }
        std::fprintf(stderr, "\n");
        dump("without strays", plain);
    }
    checkOrder(plain);
    const std::vector<Handed> expected = Reference(script).handed();
    if (!same(plain, expected))
    {
        dump("feed", plain);
        dump("reference", expected);
    }
    QUARN_INVARIANT(same(plain, expected), "(a) without strays the feed hands on what the reference does");
    if (script.strayRuns.empty())
        return 0;
    const std::vector<Handed> strays = run(script, true);
    if (dumping)
        dump("with strays", strays);
    checkOrder(strays);
    std::set<std::int64_t> handedWithStrays;
    for (const Handed& h : strays)
        if (h.first != -1 && !h.stray)
            handedWithStrays.insert(h.first);
    for (const Handed& h : plain)
        QUARN_INVARIANT(h.first < script.tailFrom || handedWithStrays.count(h.first) == 1,
            "(c) once the old numbering goes on, every real block is handed on");
    // On a stream that loses nothing every PacketGap is a stray's (with
    // losses, where the feed joins the stream again after a take-back
    // decides which losses make holes of their own). A run of strays that
    // goes on in sequence from an earlier stray is a numbering of its own,
    // which may take the stream's run back (no rule can tell the two
    // numberings apart on one feed): its own PacketGap, and one more when
    // the stream comes back.
    if (!script.clean)
        return 0;
    std::size_t allowed = gaps(plain);
    for (const int numberings : script.strayRuns)
        allowed += 1 + static_cast<std::size_t>(numberings);
    QUARN_INVARIANT(gaps(strays) <= allowed, "(f) at most one PacketGap more per run of strays");
    return 0;
}
