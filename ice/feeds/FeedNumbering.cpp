#include "ice/feeds/Feed.h"

#include "foundation/TextBuilder.h"

#include <cstring>
#include <limits>
#include <string>
#include <utility>

// What a live feed does on the verdicts of its numbering rule
// (BlockNumberingRule), off the steady path: a run's first block, a block
// far from the numbering followed, kept blocks confirmed or dropped.

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

using HandlerCore::MarketData::PacketInfo;
using Logging::LogLevels;

BlockNumberingVerdicts::First Feed::firstOfRun(const MulticastMessageBlock& block, std::int64_t now)
{
    const std::int64_t first = block.sequenceNumber;
    const BlockNumberingVerdicts::First verdict
        = numbering_.onFirst(block.sessionNumber, first, first + block.messageCount);
    if (verdict == BlockNumberingVerdicts::First::Start)
    {
        numbering_.onStart();
        leftAhead_ = numbering_.leftAhead(first);
        watch();
    }
    else if (verdict == BlockNumberingVerdicts::First::Hold)
    {
        // The run goes on where the numbering was left: the block waits
        // behind the hole below it, from now, as behind any hole. The
        // second stage expects that number too, so the owner hears of the
        // run's first block when it is handed on.
        const std::int64_t resumeAt = numbering_.resumeAt();
        numbering_.onStart();
        expectedSequenceNumber_ = resumeAt;
        nextMessageSequenceNumber_ = static_cast<std::int32_t>(resumeAt);
        lastProgressTimeMs_ = now;
        leftAhead_ = numbering_.leftAhead(resumeAt);
        watch();
    }
    else if (verdict == BlockNumberingVerdicts::First::Old)
    {
        ++staleBlocks_;
        // Old for one of three reasons, each logged as it is.
        const BlockNumberingVerdicts::Old why = numbering_.oldBecause();
        if (why == BlockNumberingVerdicts::Old::GivenUp)
            log(msg(LogLevels::Debug) << "Message block with sequence number " << block.sequenceNumber
                                      << " skipped: its range was given up (up to " << (numbering_.resumeAt() - 1)
                                      << ").");
        else if (why == BlockNumberingVerdicts::Old::Empty && numbering_.state() == BlockNumberingVerdicts::State::Unknown)
            log(msg(LogLevels::Debug) << "Message block with sequence number " << block.sequenceNumber
                                      << " skipped: the feed follows no numbering yet, and it carries no message.");
        else if (why == BlockNumberingVerdicts::Old::Empty)
            log(msg(LogLevels::Debug) << "Message block with sequence number " << block.sequenceNumber
                                      << " skipped: far from the numbering followed, it carries no message.");
        else
            log(msg(LogLevels::Debug) << "Message block with sequence number " << block.sequenceNumber
                                      << " skipped: a numbering the feed left had its number.");
        if (why != BlockNumberingVerdicts::Old::Empty)
            tellDiffering(block, why == BlockNumberingVerdicts::Old::Left);
    }
    return verdict;
}

bool Feed::watched(const MulticastMessageBlock& block)
{
    const std::int64_t first = block.sequenceNumber;
    // A number a numbering left handed on (or gave up) stays old, also in
    // sequence: the run finds a hole there, given up as any.
    if (first == expectedSequenceNumber_ && first >= leftAhead_ && leftHas(first))
    {
        dropLeft(block);
        return true;
    }
    // The numbering followed goes on: the far blocks kept are no run in
    // sequence with nothing of it among them.
    if (numbering_.holding() && (expectedSequenceNumber_ == -1 || expectedSequenceNumber_ == first)
        && !(lastBlockEmpty_ && block.messageCount == 0))
        refuteCandidates(block);
    watch();
    return false;
}

void Feed::watch() noexcept
{
    watchFrom_ = numbering_.holding() ? std::numeric_limits<std::int64_t>::min() : leftAhead_;
}

bool Feed::leftHas(std::int64_t first)
{
    if (numbering_.leftHad(first))
        return true;
    // That numbering lies behind the run now.
    leftAhead_ = numbering_.leftAhead(first);
    return false;
}

void Feed::dropLeft(const MulticastMessageBlock& block)
{
    const std::int64_t first = block.sequenceNumber;
    const std::int64_t leftEnd = numbering_.leftEnd(first);
    ++staleBlocks_;
    log(msg(LogLevels::Debug) << "Message block with sequence number " << first
                              << " skipped: a numbering the feed left had its number.");
    // A copy of the block that numbering handed on says nothing more; one
    // that may be another (that numbering may have been strays') is told.
    const std::uint64_t resets = resetCount_;
    if (handedHolding(first) != nullptr)
    {
        tellDiffering(block, true);
    }
    else
    {
        Util::TextBuilder text;
        text << "Message block with sequence number " << first << " on feed " << addressText_
             << " is dropped: a numbering the feed left handed its number on, and the feed no longer remembers that "
                "block to tell a copy of it.";
        dropStrayDatagram(KnownErrors::Generic, text.text());
    }
    if (!started_ || resetCount_ != resets)
        return;
    // Nothing can fill the hole: every number that numbering had of its own
    // is old. It is given up at once, up to where that numbering was left.
    rememberGivenUp(leftEnd);
    reportGap(static_cast<std::int32_t>(first), GapKind::AtOnce);
}

std::string Feed::droppedWords(const BlockNumberingVerdicts::Run& c) const
{
    // A run of kept blocks: the client is told them all.
    Util::TextBuilder text;
    if (c.last == c.first)
        text << "Message block with sequence number " << c.first << " on feed " << addressText_ << " is dropped: ";
    else
        text << "Message blocks with sequence numbers " << c.first << " to " << c.last << " on feed " << addressText_
             << " are dropped: ";
    return text.text();
}

std::string Feed::farWords(const BlockNumberingVerdicts::Run& c, std::int64_t expected) const
{
    Util::TextBuilder text;
    if (expected == -1)
        text << "kept while the feed follows no numbering yet";
    else if (c.session != numbering_.session())
        text << "of session " << c.session << ", not the session followed (" << numbering_.session() << ')';
    else if (c.first < expected)
        text << "numbered below the first block of the numbering followed (" << numbering_.floor() << ')';
    else
        text << "numbered beyond sequenceGapMargin (" << sequenceGapMargin_ << ") past the expected sequence number "
             << expected;
    return text.text();
}

void Feed::farBlock(MulticastMessageBlock& block, PacketInfo::Message& handle, std::int64_t now)
{
    const std::int64_t first = block.sequenceNumber;
    const std::int64_t expected = expectedSequenceNumber_ != -1 ? expectedSequenceNumber_ : numbering_.resumeAt();
    Delivery kept {block, nullptr, &handle};
    const BlockNumberingVerdicts::Far verdict = numbering_.onFar(block.sessionNumber, first,
        first + block.messageCount, printOf(handle->buffer), [&] { return share(kept); });
    if (numbering_.evicted().first != -1)
    {
        Util::TextBuilder text;
        text << droppedWords(numbering_.evicted()) << farWords(numbering_.evicted(), expected)
             << ", and it gives way to a later far block: the feed keeps at most " << numbering_.keptMax()
             << " while none is followed.";
        deferStray(text.text());
    }
    watch();
    switch (verdict)
    {
    case BlockNumberingVerdicts::Far::Old:
        ++staleBlocks_;
        log(msg(LogLevels::Debug) << "Message block with sequence number " << block.sequenceNumber
                                  << " skipped: a numbering the feed left had its number.");
        tellDiffering(block, true);
        break;
    case BlockNumberingVerdicts::Far::Kept:
        break;
    case BlockNumberingVerdicts::Far::Doubt:
    {
        // Every number of the blocks dropped is named.
        const BlockNumberingVerdicts::Run& doubted = numbering_.doubted();
        Util::TextBuilder text;
        if (doubted.first == first && doubted.end - 1 == first)
            text << "Message block with sequence number " << first << " on feed " << addressText_
                 << " is dropped, with the far block of its number the feed kept: they differ (in their bytes), and "
                    "nothing tells which is the group's.";
        else
            text << "Message blocks with sequence numbers " << doubted.first << " to " << (doubted.end - 1)
                 << " on feed " << addressText_ << " are dropped: block " << first
                 << " differs from the far block of its numbers the feed kept (in its bytes, or where it begins), "
                    "and nothing tells which is the group's.";
        deferStray(text.text());
        break;
    }
    case BlockNumberingVerdicts::Far::Follow:
        follow(block, now);
        break;
    }
}

void Feed::follow(const MulticastMessageBlock& block, std::int64_t now)
{
    // Where the numbering followed goes on (-1: none is followed yet).
    const std::int64_t left = expectedSequenceNumber_ != -1 ? expectedSequenceNumber_ : numbering_.resumeAt();
    const BlockNumberingVerdicts::Run chain = numbering_.followed();
    if (left != -1 && chain.session == numbering_.session() && chain.first < left)
    {
        // Backward: the client is told which numbering it leaves.
        Util::TextBuilder text;
        text << "Message blocks with sequence numbers " << chain.first << " to " << chain.last << " on feed "
             << addressText_ << " go on in sequence below the numbering followed, with no block of it among them: "
             << "the feed leaves that numbering (from " << numbering_.floor() << ", expecting " << left
             << ") and follows this one from block " << chain.first << '.';
        dropStrayDatagram(KnownErrors::Generic, text.text());
        if (!started_)
            return;
    }
    if (expectedSequenceNumber_ != -1)
    {
        // As after a loss: what the run left in the books is voided by the
        // owner's answer, a reset.
        const std::uint64_t resets = resetCount_;
        reportGap(static_cast<std::int32_t>(chain.first), GapKind::Change);
        if (!started_ || resetCount_ == resets)
            return;
    }
    // The run starts with the chain's first block, as if the feed had
    // joined there; the kept blocks are sequenced again.
    std::vector<BlockPtr> again;
    numbering_.follow(
        [&](const BlockNumberingVerdicts::Run& c)
        {
            Util::TextBuilder text;
            text << droppedWords(c) << farWords(c, left);
            if (left == -1)
                text << ", and the feed starts its run at block " << chain.first << " instead.";
            else
                text << ", and the feed follows block " << block.sequenceNumber << "'s numbering from block "
                     << chain.first << " instead.";
            deferStray(text.text());
        },
        again);
    sequenceAgain(again, now);
    // Those kept again lie far from the run, which handed blocks on after
    // they came: dropped as at any block handed on.
    if (started_ && numbering_.holding())
        refuteCandidates(block);
}

std::uint64_t Feed::printOf(const Util::ByteBuffer& bytes) noexcept
{
    std::uint64_t hash = 14695981039346656037ull;
    for (std::size_t i = 0; i < bytes.length(); ++i)
        hash = (hash ^ bytes.data()[i]) * 1099511628211ull;
    return hash;
}

std::string Feed::doubtWords(std::int64_t first, const char* which, const char* outcome) const
{
    Util::TextBuilder text;
    text << "Message block with sequence number " << first << " on feed " << addressText_ << " differs from "
         << which << ": nothing tells which of the two is the group's, and " << outcome << '.';
    return text.text();
}

const Feed::HandedPrint* Feed::handedHolding(std::int64_t first) const noexcept
{
    for (const HandedPrint& handed : handed_)
        if (handed.first != -1
            && (first == handed.first
                || (first > handed.first && first < std::int64_t {handed.first} + handed.messageCount)))
            return &handed;
    return nullptr;
}

bool Feed::doubtHanded(const MulticastMessageBlock& block)
{
    const HandedPrint* handed = handedHolding(block.sequenceNumber);
    if (handed == nullptr)
    {
        tellBelowFirst(block);
        tellForgotten(block);
        return false;
    }
    if (sameHanded(*handed, block))
        return false;
    const std::int64_t end = std::max<std::int64_t>(std::int64_t {handed->first} + handed->messageCount,
        static_cast<std::int64_t>(block.sequenceNumber) + block.messageCount);
    if (handed->beforeReset)
    {
        tellDiffering(block, false);
        return false;
    }
    return doubt(block.sequenceNumber, end,
        doubtWords(block.sequenceNumber,
            "the block of that number the feed handed on (in its send time, message count or first number)",
            "what the books took from it is voided (a PacketGap)"));
}

void Feed::tellBelowFirst(const MulticastMessageBlock& block)
{
    // Below the run's first block, within the margin: no block of the run,
    // nothing to compare it with; it may be the real block of a run that
    // started on strays.
    if (block.sessionNumber != numbering_.session() || block.sequenceNumber >= numbering_.floor())
        return;
    Util::TextBuilder text;
    text << "Message block with sequence number " << block.sequenceNumber << " on feed " << addressText_
         << " is dropped: numbered below the first block of the numbering followed (" << numbering_.floor()
         << "), within sequenceGapMargin of it: a late block, or one of another sender.";
    dropStrayDatagram(KnownErrors::Generic, text.text());
}

void Feed::tellForgotten(const MulticastMessageBlock& block)
{
    // Older than every block remembered, within the run: a copy come very
    // late, or another block of a number handed on (the stream after a run
    // of strays that went on from the numbering, say); nothing tells which,
    // so the client hears of it.
    if (block.sessionNumber != numbering_.session() || block.sequenceNumber < numbering_.floor())
        return;
    std::int64_t oldest = std::numeric_limits<std::int64_t>::max();
    for (const HandedPrint& handed : handed_)
        oldest = handed.first != -1 && handed.first < oldest ? handed.first : oldest;
    if (oldest == std::numeric_limits<std::int64_t>::max() || block.sequenceNumber >= oldest)
        return;
    Util::TextBuilder text;
    text << "Message block with sequence number " << block.sequenceNumber << " on feed " << addressText_
         << " is dropped: numbered below the expected sequence number "
         << (expectedSequenceNumber_ != -1 ? expectedSequenceNumber_ : numbering_.resumeAt())
         << " and older than every block the feed remembers handing on, so nothing tells a copy of the block of that "
            "number from another block.";
    dropStrayDatagram(KnownErrors::Generic, text.text());
}

void Feed::tellDiffering(const MulticastMessageBlock& block, bool left)
{
    const HandedPrint* handed = handedHolding(block.sequenceNumber);
    if (handed == nullptr && left)
    {
        // Of a numbering left, never followed again: where it came from
        // (strays, or the stream they took the feed from) nothing tells.
        Util::TextBuilder text;
        text << "Message block with sequence number " << block.sequenceNumber << " on feed " << addressText_
             << " is dropped: a numbering the feed left had its number, and it is never followed again.";
        dropStrayDatagram(KnownErrors::Generic, text.text());
        return;
    }
    if (handed == nullptr)
    {
        tellBelowFirst(block);
        return tellForgotten(block);
    }
    if (sameHanded(*handed, block))
        return;
    // Handed on before the last reset, whose PacketGap voided what the books
    // took from it.
    dropStrayDatagram(KnownErrors::Generic,
        doubtWords(block.sequenceNumber,
            "the block of that number the feed handed on before its last reset (in its send time, message count "
            "or first number)",
            "it is dropped"));
}

bool Feed::doubtHeld(const MulticastMessageBlock& block, const Networking::RawMessage& datagram)
{
    const Cache::PacketDesc* held = packetCache_.find(block.sequenceNumber);
    if (held == nullptr || held->block->message.get() == nullptr)
        return false;
    const Util::ByteBuffer& kept = held->block->message->buffer;
    if (kept.length() == datagram.buffer.length()
        && std::memcmp(kept.data(), datagram.buffer.data(), kept.length()) == 0)
        return false;
    return doubt(block.sequenceNumber, -1,
        doubtWords(block.sequenceNumber, "the block of that number the feed holds behind a hole (in its bytes)",
            "both are dropped with the hole (a PacketGap)"));
}

bool Feed::doubt(std::int32_t first, std::int64_t staleEnd, const std::string& text)
{
    const std::uint64_t resets = resetCount_;
    dropStrayDatagram(KnownErrors::Generic, text);
    // The listener may have stopped or reset the feed: nothing is left to
    // void then. Both blocks are done with: the numbering goes on past the
    // larger.
    if (!started_ || resetCount_ != resets)
        return true;
    rememberGivenUp(staleEnd);
    reportGap(first, GapKind::AtOnce);
    return true;
}

void Feed::refuteCandidates(const MulticastMessageBlock& block)
{
    // The first block handed on in this datagram's turn names the change;
    // the kept blocks wait until the turn is over (takeInReached).
    if (wentOnBlock_ != -1)
        return;
    wentOnBlock_ = block.sequenceNumber;
    turnWork_ = true;
    // At a run's start the block is where the numbering went on.
    wentOnExpected_ = expectedSequenceNumber_ != -1 ? expectedSequenceNumber_ : block.sequenceNumber;
}

void Feed::takeInReached(std::int64_t now)
{
    const std::int64_t went = wentOnBlock_;
    const std::int64_t expected = wentOnExpected_;
    std::vector<BlockPtr> again;
    // The kept blocks the run reached are taken in as if they came now
    // (handed on, held, or, still far, kept until it hands on again), and
    // again while that moves the run on: one may reach the next.
    std::int64_t reach = -1;
    for (;;)
    {
        wentOnBlock_ = -1;
        if (!started_)
            return;
        // After a reset, the run goes on where the numbering was left.
        const std::int64_t next = expectedSequenceNumber_ != -1 ? expectedSequenceNumber_ : numbering_.resumeAt();
        if (next == reach)
            break;
        reach = next;
        again.clear();
        numbering_.takeReached(reach, again);
        if (again.empty())
            break;
        sequenceAgain(again, now);
    }
    wentOnBlock_ = -1;
    numbering_.refute(
        [&](const BlockNumberingVerdicts::Run& c)
        {
            Util::TextBuilder text;
            text << droppedWords(c) << farWords(c, expected) << ", and the numbering went on without it (block "
                 << went << ").";
            deferStray(text.text());
        },
        reach);
}

void Feed::deferStray(std::string text)
{
    // Told once the block is sequenced: nothing after the telling reads
    // the feed's state, whatever the listener does from its callback.
    pendingStrays_.push_back(std::move(text));
    turnWork_ = true;
}

void Feed::giveUp()
{
    // A hole of the numbering followed: nothing filled it within its wait.
    reportGap(lastBlockSequenceNumber_, GapKind::ByTime);
}

}
}
}
}
