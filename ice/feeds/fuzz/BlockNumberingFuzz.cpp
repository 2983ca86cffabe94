// Model-based check of a live feed's numbering (the feed with its
// BlockNumberingRule) against the plain rule, written below in a few lines
// from what the client is promised (docs/ice-connectivity.md, "A block that
// contradicts a feed's numbering"; docs/settings.md, the gap settings and a
// packet that comes after its hole was given up).
//
// The input decodes to a script: the arrivals of a real block stream (loss
// within the margin, outages past it, reordering, copies, blocks later than
// the wait, bursts, pauses with timed checks, real jumps ahead and below,
// blocks of several messages and of more messages than the margin, numbers
// near 2^31-1) with strays anywhere among them, ending with the stream going
// on in order. The feed's owner resets it on every PacketGap, as the feed
// client does. Every script runs without its strays, and a script with
// strays runs again with them. A group has one feed; K = 3 blocks in
// sequence follow a far numbering, 2 start a run. Every broken property is
// told, then the run aborts (a finding):
//   I0 without strays: exactly the plain rule's blocks, gaps and moments;
//   I1 a single stray first block never starts the run;
//   I2 one stray: never followed, at most one gap more; a block of a number
//      handed on, with other bytes, is told by a gap; a stray handed on is
//      voided by a gap once the real block of its number comes;
//   I3 strays are followed only on K in sequence with nothing of the
//      numbering followed among them;
//   I4 no block handed on twice; between gaps the numbers rise; the real
//      stream is handed on within K of its blocks after the last stray;
// and, with strays, a real block the plain rule hands on is lost only when
// an error names it or a gap gives its number up (see givesUp: the hole
// from N, up to the end of the block it names; what a differing block
// voided; below the first block of a run it changes to), never by a time
// window.
//
// Input: one byte of settings (margin 4..11; the stream's first number:
// 100000, 5, 2^31-60 or 1000000; the gap timeout 10 ms or 36000 ms; the
// first datagrams: none, one far stray, one stray within the margin above
// the stream's start, two far strays in sequence), then one byte per step,
// its low three bits the operation, the rest (0-31) its argument:
//   0 the next real block (1, 1, 2 messages, or 3; argument 16 and more
//     with 3: more messages than the margin)
//   1 a burst of 2-9 real blocks in the next millisecond
//   2 real blocks lost: less than the margin (argument < 16), or an outage
//     longer than the margin
//   3 the next real block is delayed by 1-3 steps, or (argument 16 and
//     more) by 8-22 steps: later than a wait of 10 ms
//   4 a copy: of the last real block, or (argument 16 and more) of one sent
//     or lost before (the argument counts back)
//   5 a pause of the argument in ms (28 and more: 37 s) and a timed check
//   6 a real jump: ahead, below every number used, to near 2^31-1, or just
//     past the margin ahead
//   7 a stray (its kind the argument's low three bits, its parameter the
//     rest): far ahead, far below, at the number expected (another message
//     count), within the margin above, just past the margin, in sequence
//     after the last stray, at the number of a block sent lately (other
//     bytes), or 2-4 strays in sequence
// Blocks arrive 1 ms apart. A stray's send time differs from every real
// block's, so its bytes differ from the real block of its number.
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

const std::int64_t s_largest = 2147483647;
// Blocks in sequence that follow a far numbering; a run starts on two.
const int s_follow = 3;
const int s_start = 2;
// Far blocks kept at most; blocks handed on that a second block of their
// number is compared with.
const std::size_t s_kept = 64;
// The blocks handed on that the feed remembers: one per slot of its first
// number mod 64.
const int s_recent = 64;

// Every broken property of a script is told (once each), then the run
// aborts: a finding shows all it breaks.
std::set<std::string> s_broken;

#define QUARN_CONTRACT(condition, what)                                                                                \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(condition) && s_broken.insert(what).second)                                                              \
            std::fprintf(stderr, "BlockNumberingFuzz: broken: %s\n", what);                                            \
    } while (false)

// A block that arrives (first -1: a timed check at atMs). Its id tells it
// apart: a real block's is its numbering's epoch (a jump starts the next),
// a stray's is negative. A real block and its copies share their bytes.
struct Arrival
{
    std::int64_t first;
    int count;
    std::int64_t atMs;
    std::int64_t id;
    bool stray() const { return id < 0; }
    bool check() const { return first == -1; }
    std::int64_t end() const { return first + count; }
    bool fits() const { return end() - 1 <= s_largest; }
};

struct Script
{
    std::int64_t margin = 10;
    std::int64_t waitMs = 10;
    std::vector<Arrival> arrivals;
    int strays = 0;
};

// What a run hands on, in order; a gap is first -1.
struct Handed
{
    std::int64_t first;
    int count;
    std::int64_t id;
    // The arrival (index in the script) during which it was handed on or told.
    std::size_t at = 0;
    // A gap's "expected sequence number is N, whereas block references to M".
    std::int64_t n = -1;
    std::int64_t m = -1;
    // A gap told right after "... differs from the block of that number the
    // feed handed on ...".
    bool doubt = false;
    // A gap that changes the numbering: the block it names is handed on
    // right after it, as the first of the run followed.
    bool change = false;
    bool gap() const { return first == -1; }
    bool operator==(const Handed& o) const
    {
        return first == o.first && count == o.count && id == o.id && at == o.at && n == o.n;
    }
};

Script decode(const std::uint8_t* data, std::size_t size)
{
    Script script;
    script.margin = 4 + (data[0] & 7);
    const std::int64_t margin = script.margin;
    const std::int64_t bases[] = {100000, 5, s_largest - 60, 1000000};
    std::int64_t next = bases[(data[0] >> 3) & 3];
    script.waitMs = (data[0] & 0x20) != 0 ? 36000 : 10;
    std::int64_t epoch = 1;
    std::int64_t nowMs = 0;
    // The numbers the stream used (lost ones too): a jump never reuses them.
    std::int64_t lowest = next;
    std::int64_t highest = next;
    std::int64_t lastStrayEnd = -1;
    Arrival lastReal {-1, 1, 0, 1};
    struct Delayed
    {
        Arrival arrival;
        int steps;
    };
    std::vector<Delayed> delayed;
    // The blocks of the numbering sent or lost since it last jumped: what a
    // late copy repeats, and what a stray of a real number takes.
    std::vector<Arrival> sentSince;
    const auto arrive = [&](const Arrival& a)
    {
        script.arrivals.push_back(a);
        script.arrivals.back().atMs = ++nowMs;
    };
    const auto stray = [&](std::int64_t first, int count)
    {
        first = std::max<std::int64_t>(1, std::min(first, s_largest - count + 1));
        ++script.strays;
        arrive({first, count, 0, -script.strays});
        lastStrayEnd = first + count;
    };
    const auto block = [&](int count)
    {
        const Arrival a {next, count, 0, epoch};
        sentSince.push_back(a);
        next += count;
        highest = std::max(highest, next);
        return a;
    };
    const auto farAhead = [&](std::int64_t p) { return std::min(highest + 1000000 + p, s_largest - 8); };
    const int startMode = data[0] >> 6;
    if (startMode == 1)
        stray(farAhead(0), 1);
    else if (startMode == 2)
        stray(next + 1 + margin / 2, 1);
    else if (startMode == 3)
        stray(farAhead(0), 1), stray(lastStrayEnd, 1);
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
                arrive(delayed[k].arrival);
                delayed.erase(delayed.begin() + static_cast<std::ptrdiff_t>(k));
            }
            else
            {
                ++k;
            }
        }
        if (op == 0)
        {
            const int counts[] = {1, 1, 2, (arg & 16) != 0 ? static_cast<int>(margin) + 1 + ((arg >> 2) & 3) : 3};
            lastReal = block(counts[arg & 3]);
            arrive(lastReal);
        }
        else if (op == 1)
        {
            ++nowMs;
            for (int k = 0; k < 2 + (arg & 7); ++k)
            {
                lastReal = block(1);
                script.arrivals.push_back(lastReal);
                script.arrivals.back().atMs = nowMs;
            }
        }
        else if (op == 2)
        {
            const std::int64_t lost = arg < 16 ? 1 + arg % (margin - 1) : margin + 1 + (arg & 15) * 3;
            for (std::int64_t k = 0; k < lost; ++k)
                block(1);
        }
        else if (op == 3)
        {
            delayed.push_back({block(1), arg < 16 ? 1 + arg % 3 : 8 + (arg & 7) * 2});
        }
        else if (op == 4 && arg >= 16 && !sentSince.empty())
        {
            arrive(sentSince[sentSince.size() - 1 - static_cast<std::size_t>(arg - 16) % sentSince.size()]);
        }
        else if (op == 4)
        {
            if (lastReal.first != -1)
                arrive(lastReal);
        }
        else if (op == 5)
        {
            nowMs += arg < 28 ? arg : 37000;
            script.arrivals.push_back({-1, 0, nowMs, 0});
        }
        else if (op == 6)
        {
            const std::int64_t step = 1000 + 37 * (arg >> 2);
            const std::int64_t below = lowest - 100000 - step;
            int kind = arg & 3;
            if (kind == 0 && highest + step > s_largest - 200)
                kind = 1;
            if (kind == 1 && below < 1)
                kind = highest + step > s_largest - 200 ? 3 : 0;
            if (kind == 2 && highest >= s_largest - 3 * margin - (arg >> 2))
                kind = 3;
            if (kind == 3)
            {
                // An outage: the same numbering, past the margin.
                for (std::int64_t k = 0; k < margin + 1 + (arg >> 2); ++k)
                    block(1);
                continue;
            }
            next = kind == 0 ? highest + step : kind == 1 ? below : s_largest - 3 * margin - (arg >> 2);
            lowest = std::min(lowest, next);
            highest = std::max(highest, next);
            ++epoch;
            sentSince.clear();
        }
        else
        {
            const int kind = arg & 7;
            const int p = arg >> 3;
            if (kind == 0)
                stray(p == 3 ? s_largest - 2 : farAhead(p), 1);
            else if (kind == 1)
                stray(lowest - 2 * margin - 1000 - p > 1 ? lowest - 2 * margin - 1000 - p : farAhead(p), 1);
            else if (kind == 2)
                stray(next, 1 + p);
            else if (kind == 3)
                stray(next + 1 + p * (margin - 2) / 3, 1);
            else if (kind == 4)
                stray(next + margin + p, 1);
            else if (kind == 5)
                stray(lastStrayEnd != -1 ? lastStrayEnd : farAhead(p), 1);
            else if (kind == 6 && !sentSince.empty())
            {
                const Arrival& real = sentSince[sentSince.size() - 1 - static_cast<std::size_t>(p) % sentSince.size()];
                stray(real.first, real.count + (p & 1));
            }
            else
            {
                const std::int64_t from = p == 3 && lowest - 2 * margin - 1000 > 8 ? lowest - 2 * margin - 1000 : farAhead(p);
                stray(from, 1);
                for (int k = 1; k < 2 + p % 3; ++k)
                    stray(lastStrayEnd, 1);
            }
        }
    }
    for (const Delayed& d : delayed)
        arrive(d.arrival);
    // The stream goes on in order, with the timed check after each block.
    const std::int64_t tail = 2 * margin + 4 * s_follow + 8;
    for (std::int64_t k = 0; k < tail; ++k)
    {
        arrive(block(1));
        script.arrivals.push_back({-1, 0, nowMs, 0});
    }
    return script;
}

// The plain rule. E is the number expected next: a block at E is handed on
// (and the blocks held right after it); one below E is old; one above E
// within the margin is held until the wait runs out at a timed check, or
// until the blocks held reach the margin past E: then the hole is given up
// (a gap; the owner's reset drops what is held) and the run goes on past the
// last block held. One change: a block far from the numbering (its last
// message the margin or more past E, and not going on from the blocks held;
// or more than the margin below the run's first block) is kept, never handed
// on while only kept. Three kept in sequence are followed: a gap naming E
// and the first of their unbroken run (none right after a reset, before
// the run handed a block on or held one), which starts the run (the run
// begins at its first block that came before the one after it); the kept
// blocks from there on are taken in again, in number order, as if they
// came then (one still far from the new run is dropped); the others are
// dropped. Whenever the numbering followed hands a
// block on or holds one, the kept blocks it has come to (from E to the
// margin past it) are taken in again and the others are dropped, so nothing
// of it comes among three that are followed. After the start every block is
// kept and two in sequence start the run, with no gap. A numbering left (the
// last eight, from the margin below its first block to where it was left)
// has its numbers dropped when far or first after a reset, and from its
// first block on also at E: no block is handed on twice.
class Reference
{
public:
    // `doubtAt`: the arrival of a real block that a stray of its number
    // held made a doubt of: both dropped, the hole given up past them.
    explicit Reference(const Script& script, std::size_t doubtAt = static_cast<std::size_t>(-1))
        : margin_(script.margin)
        , waitMs_(script.waitMs)
    {
        for (std::size_t i = 0; i < script.arrivals.size(); ++i)
        {
            const Arrival& a = script.arrivals[i];
            if (a.stray())
                continue;
            at_ = i;
            newestM_ = a.check() ? newestM_ : a.first;
            if (i == doubtAt && started_)
                doubtHeld(a);
            else if (a.check())
                check(a.atMs);
            else if (a.fits())
                take(a);
        }
    }

    std::vector<Handed> handed;

private:
    // One block as if it came now; then, when the run went on, the kept
    // blocks it came to (from E to the margin past it), as if they came
    // then, as long as E moves on; the others are dropped.
    void take(const Arrival& a)
    {
        if (!arrive(a))
            return;
        for (std::int64_t before = -1; before != e_ && !kept_.empty();)
        {
            before = e_;
            std::vector<Arrival> reached;
            for (auto k = kept_.begin(); k != kept_.end();)
            {
                const bool in = k->first >= e_ && k->first <= e_ + margin_;
                if (in)
                    reached.push_back(k->second.block);
                k = in ? kept_.erase(k) : std::next(k);
            }
            for (Arrival b : reached)
            {
                b.atMs = a.atMs;
                arrive(b);
            }
        }
        for (auto k = kept_.begin(); k != kept_.end();)
            k = k->first >= e_ && k->first <= e_ + margin_ ? std::next(k) : kept_.erase(k);
    }

    // Whether the run handed a block on or held one.
    bool arrive(const Arrival& a)
    {
        if (!started_ || far(a))
            return keep(a);
        if (a.first < e_)
            return false;
        if (a.first == e_)
        {
            // Where the numbering goes on starts it, but for a number a
            // numbering left had of its own: dropped, and once the run is
            // on, a hole nothing can fill, given up at once up to where
            // that numbering was left.
            if (leftHad(a.first, false))
            {
                if (!afterReset_ || !held_.empty())
                    giveUpLeft(a.first);
                return false;
            }
            handOn(a);
            return true;
        }
        if (held_.count(a.first) == 1)
            return false;
        // The first block after a reset that a numbering left had of its
        // own (above where the numbering goes on) is dropped too.
        if (afterReset_ && held_.empty() && leftHad(a.first, false))
            return false;
        if (afterReset_ && held_.empty())
            progressMs_ = a.atMs;
        held_.emplace(a.first, a);
        if (held_.rbegin()->second.end() - 1 - e_ >= margin_)
            giveUp(a.first);
        return true;
    }

    bool far(const Arrival& a) const
    {
        if (a.first < runFirst_ - margin_)
            return true;
        const bool goesOnHeld = !held_.empty() && a.first == held_.rbegin()->second.end();
        return a.first > e_ && a.end() - 1 - e_ >= margin_ && !goesOnHeld;
    }

    void handOn(const Arrival& a)
    {
        deliver(a, a.atMs);
        while (!held_.empty() && held_.begin()->first <= e_)
        {
            const Arrival next = held_.begin()->second;
            held_.erase(held_.begin());
            if (next.first == e_ && leftHad(next.first, false))
                return giveUpLeft(next.first);
            if (next.first == e_)
                deliver(next, a.atMs);
        }
    }

    void deliver(const Arrival& a, std::int64_t nowMs)
    {
        handed.push_back({a.first, a.count, a.id, at_});
        e_ = a.end();
        progressMs_ = nowMs;
        afterReset_ = false;
    }

    // Kept far; followed when its unbroken run is long enough.
    bool keep(const Arrival& a)
    {
        if (started_ && leftHad(a.first, true))
            return false;
        if (kept_.count(a.first) == 1)
            return false;
        kept_.emplace(a.first, Kept {a, order_++});
        if (kept_.size() > s_kept)
        {
            auto oldest = kept_.begin();
            for (auto k = kept_.begin(); k != kept_.end(); ++k)
                oldest = k->second.order < oldest->second.order ? k : oldest;
            kept_.erase(oldest);
        }
        std::int64_t first = a.first;
        for (bool back = true; back;)
        {
            back = false;
            for (const auto& k : kept_)
                if (k.second.block.end() == first)
                {
                    first = k.first;
                    back = true;
                    break;
                }
        }
        // It begins at its first block that came before the one after it
        // (one that came after is a late block below the stream, or a stray).
        while (kept_.count(kept_.at(first).block.end()) == 1
            && kept_.at(first).order > kept_.at(kept_.at(first).block.end()).order)
            first = kept_.at(first).block.end();
        int run = 0;
        for (std::int64_t x = first; kept_.count(x) == 1; x = kept_.at(x).block.end())
            ++run;
        if (run >= (started_ ? s_follow : s_start))
            follow(first, a.atMs);
        return false;
    }

    void follow(std::int64_t first, std::int64_t atMs)
    {
        // Told while the run holds or has handed on a block since the last
        // reset: right after one, the gap voided the books already.
        if (started_ && (!afterReset_ || !held_.empty()))
            gap(e_, first);
        if (started_)
            leave(runFirst_, e_);
        // The run in sequence, and the kept blocks within the margin past
        // it, go again; one still far from the new run is dropped, as at
        // any block the run hands on (the run came after it).
        std::int64_t end = first;
        while (kept_.count(end) == 1)
            end = kept_.at(end).block.end();
        std::vector<Arrival> again;
        for (auto k = kept_.lower_bound(first); k != kept_.end() && k->first <= end + margin_; ++k)
            again.push_back(k->second.block);
        kept_.clear();
        held_.clear();
        started_ = true;
        runFirst_ = first;
        e_ = first;
        afterReset_ = false;
        for (Arrival b : again)
        {
            b.atMs = atMs;
            take(b);
        }
        // One still far from the new run is dropped, as at any block the
        // run hands on (the run came after it).
        for (auto k = kept_.begin(); k != kept_.end();)
            k = k->first >= e_ && k->first <= e_ + margin_ ? std::next(k) : kept_.erase(k);
    }

    void check(std::int64_t atMs)
    {
        if (started_ && !held_.empty() && atMs - progressMs_ > waitMs_)
            giveUp(newestM_);
    }

    void giveUp(std::int64_t newest)
    {
        const std::int64_t resume = std::max(e_, held_.rbegin()->second.end());
        gap(e_, newest);
        held_.clear();
        e_ = resume;
        afterReset_ = true;
    }

    void giveUpLeft(std::int64_t first)
    {
        // Past the blocks held too, which the reset drops, as at any give-up.
        std::int64_t end = held_.empty() ? first + 1 : std::max(first + 1, held_.rbegin()->second.end());
        for (const Left& left : left_)
            end = first >= left.first && first < left.end ? std::max(end, left.end) : end;
        gap(e_, first);
        held_.clear();
        e_ = end;
        afterReset_ = true;
    }

    void doubtHeld(const Arrival& a)
    {
        const std::int64_t resume
            = std::max({e_, a.end(), held_.empty() ? e_ : held_.rbegin()->second.end()});
        gap(e_, a.first);
        held_.clear();
        e_ = resume;
        afterReset_ = true;
    }

    void gap(std::int64_t n, std::int64_t m) { handed.push_back({-1, 0, 0, at_, n, m}); }

    // A numbering left had the number: from its first block on, or (far,
    // or first after a reset) from the margin below it.
    bool leftHad(std::int64_t first, bool fromMargin) const
    {
        for (const Left& left : left_)
            if (first >= left.first - (fromMargin ? margin_ : 0) && first < left.end)
                return true;
        return false;
    }

    void leave(std::int64_t first, std::int64_t end)
    {
        left_.insert(left_.begin(), {first, end});
        if (left_.size() > 8)
            left_.pop_back();
    }

    struct Kept
    {
        Arrival block;
        std::uint64_t order;
    };
    struct Left
    {
        std::int64_t first;
        std::int64_t end;
    };

    const std::int64_t margin_;
    const std::int64_t waitMs_;
    std::size_t at_ = 0;
    std::int64_t newestM_ = -1;
    bool started_ = false;
    bool afterReset_ = false;
    std::int64_t e_ = -1;
    std::int64_t runFirst_ = -1;
    std::int64_t progressMs_ = 0;
    std::map<std::int64_t, Arrival> held_;
    std::map<std::int64_t, Kept> kept_;
    std::uint64_t order_ = 0;
    std::vector<Left> left_;
};

FeedRig& rigFor(std::int64_t margin, std::int64_t waitMs)
{
    static std::map<std::pair<std::int64_t, std::int64_t>, std::unique_ptr<FeedRig>> s_rigs;
    std::unique_ptr<FeedRig>& rig = s_rigs[{margin, waitMs}];
    if (!rig)
    {
        FeedRig::Options options;
        options.gapMargin = static_cast<std::uint64_t>(margin);
        options.gapTimeoutMs = static_cast<std::uint64_t>(waitMs);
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
    // The blocks the feed still holds behind a hole or keeps far as the
    // script ends: handed on or told once the numbering followed goes on,
    // pending, not lost.
    std::set<std::int64_t> kept;
};

std::int64_t numberAfter(const std::string& line, const std::string& lead)
{
    const std::size_t at = line.find(lead);
    return at == std::string::npos ? -1 : std::atoll(line.c_str() + at + lead.size());
}

Run run(const Script& script, bool withStrays)
{
    FeedRig& rig = rigFor(script.margin, script.waitMs);
    rig.feed.stop();
    rig.feed.start();
    Run result;
    std::size_t at = 0;
    // The listener lines since the last gap.
    std::size_t toldSince = 0;
    rig.listeners.lines.clear();
    rig.owner.onBegin = [&]
    {
        const MessageInfo& info = rig.owner.lastInfo;
        result.handed.push_back({info.blockSequenceNumber, info.numberOfMessages, info.rawSentTime, at});
    };
    rig.owner.onWarning = [&]
    {
        const std::vector<std::string>& lines = rig.listeners.lines;
        const std::string told = lines.empty() ? std::string() : lines.back();
        Handed gap {-1, 0, 0, at};
        gap.n = numberAfter(told, "expected sequence number is ");
        gap.m = numberAfter(told, "whereas block references to ");
        QUARN_CONTRACT(gap.n != -1 && gap.m != -1, "a gap names its numbers");
        for (std::size_t k = toldSince; k + 1 < lines.size(); ++k)
            gap.doubt = gap.doubt || lines[k].find("differs from the block of that number the feed handed on")
                != std::string::npos;
        toldSince = lines.size();
        result.handed.push_back(gap);
        rig.feed.resetState();
    };
    const Time::DateTime origin(2024, Time::Months::March, 5, 6, 0, 0);
    for (std::size_t i = 0; i < script.arrivals.size(); ++i)
    {
        const Arrival& a = script.arrivals[i];
        if (a.stray() && !withStrays)
            continue;
        at = i;
        if (a.check())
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
    for (const Arrival& a : script.arrivals)
        if (!a.check() && (rig.feed.keepsFarBlock(a.first) || rig.feed.holdsBlock(a.first)))
            result.kept.insert(a.first);
    for (const std::string& line : rig.listeners.take())
    {
        if (std::getenv("BLOCK_NUMBERING_LINES") != nullptr)
            std::fprintf(stderr, "  %s\n", line.c_str());
        const std::int64_t one = numberAfter(line, "Message block with sequence number ");
        if (one != -1)
            result.named.insert(one);
        const std::int64_t from = numberAfter(line, "Message blocks with sequence numbers ");
        const std::int64_t to = numberAfter(line, " to ");
        for (std::int64_t n = from; from != -1 && n <= to && n < from + 100000; ++n)
            result.named.insert(n);
    }
    for (std::size_t k = 0; k + 1 < result.handed.size(); ++k)
    {
        Handed& gap = result.handed[k];
        const Handed& next = result.handed[k + 1];
        gap.change = gap.gap() && !next.gap() && next.at == gap.at && next.first == gap.m;
    }
    rig.owner.onBegin = nullptr;
    rig.owner.onWarning = nullptr;
    rig.feed.stop();
    rig.log.output.clear();
    return result;
}

void dump(const char* what, const std::vector<Handed>& handed)
{
    std::fprintf(stderr, "%s:", what);
    for (const Handed& h : handed)
    {
        if (h.gap())
            std::fprintf(stderr, " gap(%lld,%lld%s)@%zu", static_cast<long long>(h.n), static_cast<long long>(h.m),
                h.doubt ? ",doubt" : "", h.at);
        else
            std::fprintf(stderr, " %lld+%d%s@%zu", static_cast<long long>(h.first), h.count, h.id < 0 ? "s" : "",
                h.at);
    }
    std::fprintf(stderr, "\n");
}

void dumpScript(const Script& script)
{
    std::fprintf(stderr, "script (margin %lld, wait %lld ms):", static_cast<long long>(script.margin),
        static_cast<long long>(script.waitMs));
    for (std::size_t i = 0; i < script.arrivals.size(); ++i)
    {
        const Arrival& a = script.arrivals[i];
        if (a.check())
            std::fprintf(stderr, " [%zu]@%lldms", i, static_cast<long long>(a.atMs));
        else
            std::fprintf(stderr, " [%zu]%lld+%d%s", i, static_cast<long long>(a.first), a.count,
                a.stray() ? "s" : (a.id > 1 ? ("e" + std::to_string(a.id)).c_str() : ""));
    }
    std::fprintf(stderr, "\n");
}

std::size_t gaps(const std::vector<Handed>& handed)
{
    std::size_t count = 0;
    for (const Handed& h : handed)
        count += h.gap() ? 1 : 0;
    return count;
}

// What the script sends: the message count of a block of a number, and the
// script index of each real block's first arrival.
struct Sent
{
    explicit Sent(const Script& script)
    {
        for (std::size_t i = 0; i < script.arrivals.size(); ++i)
        {
            const Arrival& a = script.arrivals[i];
            if (a.check())
                continue;
            counts[a.first] = std::max(counts[a.first], a.count);
            if (!a.stray())
                firstAt.emplace(std::make_pair(a.id, a.first), i);
        }
    }
    std::int64_t end(std::int64_t first) const
    {
        const auto c = counts.find(first);
        return first + (c == counts.end() ? 1 : c->second);
    }
    std::map<std::int64_t, int> counts;
    std::map<std::pair<std::int64_t, std::int64_t>, std::size_t> firstAt;
};

// Whether a gap gives up a real block numbered `first` that first arrived
// at script index `arrivedAt`: the blocks held behind its hole when it was
// told (they lie from N to the margin past it; a hole given up also gives
// up their numbers, whatever block the text names), the numbers up to the end
// of the newest block it names (N <= M: a hole given up), what a block
// voided (M < N after "differs": from M up to N), and, for a change of
// numbering (M beyond the margin past N, or below N), what the new run
// leaves old below its first block M.
bool givesUp(const Handed& gap, std::int64_t first, std::size_t arrivedAt, std::int64_t margin, const Sent& sent)
{
    // (The text names the newest block received, not the newest held: a
    // hole given up by time after a copy came names the copy.)
    if ((arrivedAt < gap.at || !gap.change) && first >= gap.n && first < gap.n + margin)
        return true;
    if (gap.m >= gap.n && gap.m <= gap.n + margin && first >= gap.n && first < sent.end(gap.m))
        return true;
    if (gap.m < gap.n && gap.doubt && first >= gap.m && first < gap.n)
        return true;
    return gap.change && first >= gap.m - margin && first < gap.m;
}

// I4, and I3 for every change of numbering: the blocks that make it.
void checkHanded(const Script& script, const std::vector<Handed>& handed)
{
    std::set<std::pair<std::int64_t, std::int64_t>> seen;
    std::int64_t lastEnd = -1;
    for (const Handed& h : handed)
    {
        if (h.gap())
        {
            lastEnd = -1;
            continue;
        }
        QUARN_CONTRACT(seen.insert({h.id, h.id < 0 ? 0 : h.first}).second, "I4 no block is handed on twice");
        QUARN_CONTRACT(lastEnd == -1 || h.first >= lastEnd, "I4 between gaps the numbers handed on rise");
        lastEnd = h.first + h.count;
    }
    for (std::size_t g = 0; g < handed.size(); ++g)
    {
        const Handed& gap = handed[g];
        if (!gap.gap() || !gap.change)
            continue;
        // K blocks in sequence from M that came before the gap; nothing
        // handed on while they came.
        // (The blocks handed on with the gap, from M; each one's latest
        // arrival: an earlier one may have been dropped.)
        std::vector<std::size_t> run;
        std::int64_t x = gap.m;
        for (std::size_t k = g + 1; k < handed.size() && run.size() < static_cast<std::size_t>(s_follow); ++k)
        {
            const Handed& h = handed[k];
            if (h.gap() || h.at != gap.at || h.first != x)
                break;
            std::size_t found = script.arrivals.size();
            for (std::size_t i = 0; i <= gap.at; ++i)
                if (script.arrivals[i].first == h.first && script.arrivals[i].id == h.id
                    && script.arrivals[i].count == h.count)
                    found = i;
            if (found == script.arrivals.size())
                break;
            run.push_back(found);
            x = h.first + h.count;
        }
        // A block handed on among them drops those of them that came
        // before it, unless the run has come to them (from where it then
        // expects to the margin past it): those are taken in again, and
        // kept again as if they came then.
        bool amid = false;
        if (run.size() == static_cast<std::size_t>(s_follow))
        {
            const std::size_t from = *std::min_element(run.begin(), run.end());
            const std::size_t to = *std::max_element(run.begin(), run.end());
            for (std::size_t k = 0; k < handed.size(); ++k)
            {
                const Handed& h = handed[k];
                const bool lastAtIt = k + 1 == handed.size() || handed[k + 1].at != h.at;
                if (h.gap() || h.at <= from || h.at >= to || !lastAtIt)
                    continue;
                const std::int64_t expected = h.first + h.count;
                for (const std::size_t i : run)
                {
                    const std::int64_t first = script.arrivals[i].first;
                    amid = amid || (i < h.at && (first < expected || first > expected + script.margin));
                }
            }
        }
        if (run.size() != static_cast<std::size_t>(s_follow) || amid)
            std::fprintf(stderr, "change at gap %zu: %zu in sequence, %s\n", g, run.size(),
                amid ? "blocks handed on among them" : "nothing among them");
        QUARN_CONTRACT(run.size() == static_cast<std::size_t>(s_follow) && !amid,
            "I3 a numbering is followed only on K in sequence with nothing of the numbering followed among them");
    }
}

// expected: what the plain rule hands on without the strays.
void checkStrays(const Script& script, const std::vector<Handed>& expected, const Run& feed)
{
    const Sent sent(script);
    const std::vector<Handed>& got = feed.handed;
    std::map<std::pair<std::int64_t, std::int64_t>, std::size_t> handedAt;
    for (const Handed& h : got)
        if (!h.gap() && h.id > 0)
            handedAt[{h.id, h.first}] = h.at;
    std::size_t lastStray = 0;
    for (std::size_t i = 0; i < script.arrivals.size(); ++i)
        lastStray = script.arrivals[i].stray() ? i : lastStray;

    // A real block lost told: an error names it, or a gap gives it up.
    const auto lostTold = [&](std::int64_t first, std::size_t arrivedAt)
    {
        bool told = feed.named.count(first) == 1;
        for (const Handed& g : got)
            told = told || (g.gap() && givesUp(g, first, arrivedAt, script.margin, sent));
        return told;
    };
    // Each arrival: a real block the feed did not hand on, lost told.
    std::vector<bool> lostAt(script.arrivals.size(), false);
    for (std::size_t i = 0; i < script.arrivals.size(); ++i)
    {
        const Arrival& a = script.arrivals[i];
        lostAt[i] = !a.check() && !a.stray() && handedAt.count({a.id, a.first}) == 0 && lostTold(a.first, i);
    }
    const auto lost = [&](const Arrival&, std::size_t i) { return static_cast<bool>(lostAt[i]); };
    // Where K real blocks of a numbering, first come after `since`, made an
    // unbroken run in sequence (each numbered where the one before ends, in
    // any order, from a first block that came before the block after it: a
    // later one is late, or a stray's twin); a block lost told is no block
    // of the run (size(): never).
    std::map<std::pair<std::int64_t, std::size_t>, std::size_t> backs;
    const auto backAfter = [&](std::int64_t id, std::size_t since)
    {
        const auto known = backs.find({id, since});
        if (known != backs.end())
            return known->second;
        std::size_t& back = backs[{id, since}];
        back = script.arrivals.size();
        std::map<std::int64_t, std::size_t> came;
        std::map<std::int64_t, std::int64_t> endingAt;
        for (std::size_t i = since + 1; i < script.arrivals.size(); ++i)
        {
            const Arrival& a = script.arrivals[i];
            // A copy of a block that came before is no block of the return,
            // nor one dropped told (with a stray that shares its numbers, say)
            // whose later copy was handed on.
            if (a.check() || a.id != id || came.count(a.first) == 1 || lost(a, i)
                || sent.firstAt.at({a.id, a.first}) <= since
                || (feed.named.count(a.first) == 1 && handedAt.count({a.id, a.first}) == 1
                    && handedAt.at({a.id, a.first}) > i))
                continue;
            came.emplace(a.first, i);
            endingAt.emplace(a.end(), a.first);
            std::int64_t first = a.first;
            while (endingAt.count(first) == 1)
                first = endingAt.at(first);
            const auto next = [&](std::int64_t x) { return script.arrivals[came.at(x)].end(); };
            while (came.count(next(first)) == 1 && came.at(first) > came.at(next(first)))
                first = next(first);
            int run = 0;
            for (std::int64_t x = first; came.count(x) == 1; x = next(x))
                ++run;
            if (run >= s_follow)
            {
                back = i;
                break;
            }
        }
        return back;
    };
    Arrival lastReal {-1, 1, 0, 1};
    for (const Arrival& a : script.arrivals)
        lastReal = a.check() || a.stray() ? lastReal : a;
    // Every real block the plain rule hands on: handed on, or lost told.
    for (const Handed& h : expected)
    {
        if (h.gap())
            continue;
        const std::size_t arrivedAt = sent.firstAt.at({h.id, h.first});
        const auto at = handedAt.find({h.id, h.first});
        if (at == handedAt.end())
        {
            // (Unless the stream ran past 2^31-1 before K of its blocks
            // in sequence came after the last stray, or within the margin and
            // K blocks of where it did: nothing tells it from strays then, or
            // it waits behind a hole the stream ends in; kept, not lost.)
            // The same when the blocks of its own return (those not lost
            // told) never made K in sequence before the stream ran past.
            const bool ended = !lastReal.fits()
                && (backAfter(h.id, lastStray) == script.arrivals.size()
                    || backAfter(h.id, arrivedAt - 1) == script.arrivals.size()
                    || h.first > s_largest - script.margin - s_follow);
            const bool told = lostTold(h.first, arrivedAt) || ended || feed.kept.count(h.first) == 1;
            if (!told)
                std::fprintf(stderr, "lost untold: %lld+%d (arrived [%zu])\n", static_cast<long long>(h.first),
                    h.count, arrivedAt);
            QUARN_CONTRACT(told, "I2 I3 a real block the plain rule hands on is lost only told by a gap or an "
                                 "error naming it");
            continue;
        }
        // A block that comes once K of the stream's blocks in sequence came
        // after the last stray (after the last of them lost told: those a
        // stray's gap gave up) is handed on as the plain rule does.
        std::size_t since = lastStray;
        for (std::size_t i = h.at; i > lastStray && since == lastStray; --i)
            if (!script.arrivals[i - 1].check() && script.arrivals[i - 1].id == h.id && lost(script.arrivals[i - 1], i - 1))
                since = i - 1;
        const std::size_t back = backAfter(h.id, since);
        if (arrivedAt > lastStray && back != script.arrivals.size() && arrivedAt >= back)
        {
            const std::size_t deadline = std::max(h.at, back);
            // Or it waited behind a hole the strays left open (a real block
            // lost told before the last stray), which the plain mechanics
            // then gave up, told: released by that gap, not frozen.
            bool released = false;
            for (const Handed& g : got)
                released = released || (g.gap() && g.at >= deadline && g.at <= at->second);
            // Or behind a hole the strays moved (a gap of theirs resumed
            // below where the plain rule gave up), held within the margin
            // until the real block of the hole came: the plain mechanics.
            const Arrival& filler = script.arrivals[at->second];
            released = released
                || (!filler.check() && !filler.stray() && filler.first < h.first
                    && h.first - filler.first <= script.margin && handedAt.count({filler.id, filler.first}) == 1
                    && handedAt.at({filler.id, filler.first}) == at->second);
            if (at->second > deadline && !released)
                std::fprintf(stderr, "late: %lld+%d handed at [%zu], the plain rule at [%zu]\n",
                    static_cast<long long>(h.first), h.count, at->second, h.at);
            // Or within K of its blocks: handed on by the time K - 1 more
            // of the stream's blocks came after it (a run in sequence the
            // feed follows again, where a gap of the strays left the
            // numbering below a loss they told).
            std::size_t withinK = arrivedAt;
            for (std::size_t i = arrivedAt + 1, more = 0; i < script.arrivals.size() && more < s_follow - 1; ++i)
            {
                const Arrival& b = script.arrivals[i];
                if (!b.check() && b.id == h.id && sent.firstAt.at({b.id, b.first}) == i)
                {
                    ++more;
                    withinK = i;
                }
            }
            released = released || at->second <= withinK;
            QUARN_CONTRACT(at->second <= deadline || released,
                "I4 no freeze: the real stream is handed on within K of its blocks after the last stray");
        }
    }

    // I1: a stray first, with nothing going on from it.
    const Arrival& first = script.arrivals[0];
    bool single = first.stray();
    for (const Arrival& a : script.arrivals)
        single = single && a.first != first.end();
    for (const Handed& h : got)
    {
        if (h.gap())
            continue;
        QUARN_CONTRACT(!single || h.id != first.id, "I1 a single stray first block never starts the run");
        break;
    }

    // A stray handed on, then the real block of its number: a gap voids it.
    for (std::size_t j = 0; j < got.size(); ++j)
    {
        const Handed& s = got[j];
        if (s.gap() || s.id > 0)
            continue;
        bool gapAfter = false;
        for (std::size_t k = j + 1; k < got.size(); ++k)
            gapAfter = gapAfter || got[k].gap();
        for (std::size_t i = s.at + 1; i < script.arrivals.size() && !gapAfter; ++i)
        {
            const Arrival& a = script.arrivals[i];
            if (a.stray() || a.first != s.first || !a.fits())
                continue;
            // (Unless a later block took its place among those remembered:
            // the slot of its first number; the real block is told then.)
            bool forgotten = false;
            for (std::size_t k = j + 1; k < got.size() && got[k].at < i; ++k)
                forgotten = forgotten || (!got[k].gap() && got[k].first % s_recent == s.first % s_recent);
            QUARN_CONTRACT(forgotten,
                "I2 I3 a stray handed on is voided by a gap once the real block of its number comes");
        }
    }

    // A stray of a number handed on lately in the run: told with a gap.
    for (std::size_t i = 0; i < script.arrivals.size(); ++i)
    {
        const Arrival& a = script.arrivals[i];
        if (!a.stray())
            continue;
        // Handed on since the last gap and still remembered: no later block
        // took the slot of its first number.
        std::set<std::int64_t> taken;
        bool lately = false;
        for (std::size_t k = got.size(); k-- > 0;)
        {
            const Handed& h = got[k];
            if (h.at >= i)
                continue;
            if (h.gap())
                break;
            lately = lately || (h.id > 0 && h.first == a.first && taken.count(h.first % s_recent) == 0);
            taken.insert(h.first % s_recent);
        }
        bool gapAfter = false;
        for (const Handed& h : got)
            gapAfter = gapAfter || (h.gap() && h.at >= i);
        QUARN_CONTRACT(!lately || gapAfter,
            "I2 a block of a number handed on, with other bytes, is told with a gap");
    }

    if (script.strays == 1)
    {
        std::int64_t strayFirst = -1;
        for (const Arrival& a : script.arrivals)
            strayFirst = a.stray() ? a.first : strayFirst;
        // A gap naming the stray (held within the margin until its wait ran
        // out, or doubted) moves where the numbering goes on past its number,
        // and the owner's reset drops the blocks held: a block of the stream
        // that came early, far from the hole without the stray, may then be
        // held behind the next hole and given up in turn if the stream is
        // later than the wait, or, with nothing of the numbering handed on
        // since the reset, followed with others that came early, then left
        // for the stream (the plain rule's cost of a late stream, which the
        // feed cannot tell from a stray): one more gap, never more.
        // (A gap names the newest block received, which need not be the
        // stray: one of a hole the stray lay within the margin above counts.)
        std::size_t strayArrived = 0;
        for (std::size_t i = 0; i < script.arrivals.size(); ++i)
            strayArrived = script.arrivals[i].stray() ? i : strayArrived;
        bool strayGivenUp = false;
        for (const Handed& h : got)
            strayGivenUp = strayGivenUp
                || (h.gap() && !h.change
                    && (h.m == strayFirst
                        || (h.at >= strayArrived && strayFirst >= h.n && strayFirst <= h.n + script.margin)));
        // A stray numbered right before a real block that comes after it,
        // or right after a real block, gives the datagrams of a real block
        // in sequence: no rule tells it from the stream's own, so it costs
        // at most what it would as one.
        bool real = false;
        std::int64_t realId = 0;
        std::size_t strayAt = 0;
        for (std::size_t i = 0; i < script.arrivals.size(); ++i)
            strayAt = script.arrivals[i].stray() ? i : strayAt;
        const std::int64_t strayEnd = script.arrivals[strayAt].end();
        for (std::size_t i = 0; i < script.arrivals.size(); ++i)
        {
            const Arrival& a = script.arrivals[i];
            const bool stream = !a.stray() && !a.check()
                && (a.first == strayFirst || a.end() == strayFirst || (i > strayAt && a.first == strayEnd));
            realId = stream && !real ? a.id : realId;
            real = real || stream;
        }
        std::size_t bound = gaps(expected);
        if (real)
        {
            Script asReal = script;
            asReal.arrivals[strayAt].id = realId;
            bound = std::max(bound, gaps(Reference(asReal).handed));
        }
        // A stray kept far and the real block of its number that meets it
        // are both dropped, told: the plain rule without that real block
        // (where a run starts, say, may move with it).
        for (std::size_t i = strayAt + 1; i < script.arrivals.size(); ++i)
        {
            const Arrival& a = script.arrivals[i];
            if (a.check() || a.stray() || a.first != strayFirst || feed.named.count(a.first) == 0)
                continue;
            Script without = script;
            without.arrivals.erase(without.arrivals.begin() + static_cast<std::ptrdiff_t>(i));
            bound = std::max(bound, gaps(Reference(without).handed));
            // Held in its place, the stray makes a doubt of it: the plain
            // rule with that doubt's give-up (its one gap) costs no more.
            const std::size_t withDoubt = gaps(Reference(script, i).handed);
            bound = std::max(bound, withDoubt > 0 ? withDoubt - 1 : 0);
            break;
        }
        QUARN_CONTRACT(gaps(got) <= bound + 1 + (strayGivenUp ? 1 : 0), "I2 one stray costs at most one gap");
        for (const Handed& h : got)
            QUARN_CONTRACT(real || !h.change || h.m != strayFirst, "I2 one stray is never followed");
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    s_broken.clear();
    const Script script = decode(data, size);
    // BLOCK_NUMBERING_DUMP=1 shows the script and what each run handed on,
    // to read a finding (BLOCK_NUMBERING_LINES=1: with the errors and
    // warnings told).
    const bool dumping = std::getenv("BLOCK_NUMBERING_DUMP") != nullptr;
    if (dumping)
        dumpScript(script);
    const Run plain = run(script, false);
    const Reference reference(script);
    if (dumping || !(plain.handed == reference.handed))
    {
        dump("feed without strays", plain.handed);
        dump("plain rule", reference.handed);
    }
    checkHanded(script, plain.handed);
    QUARN_CONTRACT(plain.handed == reference.handed, "I0 without strays the feed hands on what the plain rule does");
    if (script.strays > 0)
    {
        const Run strays = run(script, true);
        if (dumping)
            dump("feed with strays", strays.handed);
        checkHanded(script, strays.handed);
        checkStrays(script, reference.handed, strays);
    }
    if (!s_broken.empty())
        std::abort();
    return 0;
}
