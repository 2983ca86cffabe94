#include "ice/feeds/Feed.h"

#include "foundation/TextBuilder.h"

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
        numbering_.onStart(block.sessionNumber, first);
        leftAhead_ = numbering_.leftAhead(first);
    }
    else if (verdict == BlockNumberingVerdicts::First::Hold)
    {
        // The run goes on where the numbering was left: the block waits
        // behind the hole below it, from now, as behind any hole. The
        // second stage expects that number too, so the owner hears of the
        // run's first block when it is handed on.
        const std::int64_t resumeAt = numbering_.resumeAt();
        numbering_.onStart(block.sessionNumber, resumeAt);
        expectedSequenceNumber_ = resumeAt;
        nextMessageSequenceNumber_ = static_cast<std::int32_t>(resumeAt);
        lastProgressTimeMs_ = now;
        leftAhead_ = numbering_.leftAhead(resumeAt);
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
        else if (why == BlockNumberingVerdicts::Old::Empty)
            log(msg(LogLevels::Debug) << "Message block with sequence number " << block.sequenceNumber
                                      << " skipped: far from the numbering followed, it carries no message.");
        else
            log(msg(LogLevels::Debug) << "Message block with sequence number " << block.sequenceNumber
                                      << " skipped: a numbering the feed left had its number.");
    }
    return verdict;
}

bool Feed::leftBlock(std::int64_t first)
{
    if (!numbering_.leftHad(first))
    {
        // That numbering lies behind the run now.
        leftAhead_ = numbering_.leftAhead(first);
        return false;
    }
    ++staleBlocks_;
    log(msg(LogLevels::Debug) << "Message block with sequence number " << first
                              << " skipped: a numbering the feed left had its number.");
    return true;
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
    if (c.first < expected)
        text << "numbered below the first block of the numbering followed (" << numbering_.floor() << ')';
    else
        text << "numbered beyond sequenceGapMargin (" << sequenceGapMargin_ << ") past the expected sequence number "
             << expected;
    return text.text();
}

void Feed::farBlock(MulticastMessageBlock& block, PacketInfo::Message& handle, std::int64_t now)
{
    const std::int64_t first = block.sequenceNumber;
    // After a reset the rule measures the silence from the last block the
    // run handed on before it.
    const std::int64_t progress = expectedSequenceNumber_ == -1 ? -1 : lastProgressTimeMs_;
    const std::int64_t expected = expectedSequenceNumber_ != -1 ? expectedSequenceNumber_ : numbering_.resumeAt();
    Delivery kept {block, nullptr, &handle};
    switch (numbering_.onFar(
        block.sessionNumber, first, first + block.messageCount, now, progress, [&] { return share(kept); }))
    {
    case BlockNumberingVerdicts::Far::Old:
        ++staleBlocks_;
        log(msg(LogLevels::Debug) << "Message block with sequence number " << block.sequenceNumber
                                  << " skipped: a numbering the feed left had its number.");
        break;
    case BlockNumberingVerdicts::Far::Candidate:
        break;
    case BlockNumberingVerdicts::Far::Evict:
    {
        Util::TextBuilder text;
        text << droppedWords(numbering_.evicted()) << farWords(numbering_.evicted(), expected)
             << ", and it gives way to a later far block: the feed keeps at most " << numbering_.keptMax()
             << " while none is followed.";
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
    const std::int64_t left = expectedSequenceNumber_ != -1 ? expectedSequenceNumber_ : numbering_.resumeAt();
    const BlockNumberingVerdicts::Run chain = numbering_.followed();
    if (block.sessionNumber == numbering_.session() && block.sequenceNumber < left)
    {
        // Backward: the client is told which numbering it leaves.
        Util::TextBuilder text;
        text << "Message block with sequence number " << block.sequenceNumber << " on feed " << addressText_
             << " goes on in sequence below the numbering followed, which handed nothing on for more than "
                "gapTimeoutInMilliseconds: the feed leaves that numbering (from "
             << numbering_.floor() << ", expecting " << left << ") and follows this one";
        if (chain.first != block.sequenceNumber)
            text << " from block " << chain.first;
        text << '.';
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
            text << droppedWords(c) << farWords(c, left) << ", and the feed follows block " << block.sequenceNumber
                 << "'s numbering from block " << chain.first << " instead.";
            deferStray(text.text());
        },
        again);
    sequenceAgain(again, now);
    // Those kept again lie far from the run, which handed blocks on after
    // they came: dropped as at any block handed on.
    if (started_ && numbering_.holding())
        refuteCandidates(block);
}

void Feed::refuteCandidates(const MulticastMessageBlock& block)
{
    // The first block handed on in this datagram's turn names the change;
    // the kept blocks wait until the turn is over (takeInReached).
    if (wentOnBlock_ != -1)
        return;
    wentOnBlock_ = block.sequenceNumber;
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
