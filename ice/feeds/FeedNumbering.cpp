#include "ice/feeds/Feed.h"

#include "foundation/TextBuilder.h"

#include <string>
#include <utility>

// What a live feed does on the verdicts of its numbering rule
// (BlockNumberingRule), off the steady path: a run's first block, a block
// far from the numbering followed, a candidate confirmed or dropped.

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

using Logging::LogLevels;

BlockNumberingVerdicts::First Feed::firstOfRun(const MulticastMessageBlock& block)
{
    const std::int64_t first = block.sequenceNumber;
    const BlockNumberingVerdicts::First verdict
        = numbering_.onFirst(block.sessionNumber, first, first + block.messageCount);
    if (verdict == BlockNumberingVerdicts::First::Start)
    {
        numbering_.onStart(block.sessionNumber, first);
    }
    else if (verdict == BlockNumberingVerdicts::First::Old)
    {
        ++staleBlocks_;
        log(msg(LogLevels::Debug) << "Message block with sequence number " << block.sequenceNumber
                                  << " skipped: its range was given up (up to " << (numbering_.resumeAt() - 1) << ").");
    }
    return verdict;
}

std::string Feed::droppedWords(const BlockNumberingRule::Candidate& c) const
{
    // A candidate moved on holds several blocks: the client is told them all.
    Util::TextBuilder text;
    if (c.last == c.first)
        text << "Message block with sequence number " << c.first << " on feed " << addressText_ << " is dropped: ";
    else
        text << "Message blocks with sequence numbers " << c.first << " to " << c.last << " on feed " << addressText_
             << " are dropped: ";
    return text.text();
}

std::string Feed::farWords(const BlockNumberingRule::Candidate& c, std::int64_t expected) const
{
    Util::TextBuilder text;
    if (c.first < expected)
        text << "numbered below the first block of the numbering followed (" << numbering_.floor() << ')';
    else
        text << "numbered beyond sequenceGapMargin (" << sequenceGapMargin_ << ") past the expected sequence number "
             << expected;
    return text.text();
}

Feed::Sequenced Feed::farBlock(const MulticastMessageBlock& block, std::int64_t now)
{
    const std::int64_t first = block.sequenceNumber;
    // After a reset the rule measures the silence from the last block the
    // run handed on before it.
    const std::int64_t progress = expectedSequenceNumber_ == -1 ? -1 : lastProgressTimeMs_;
    switch (numbering_.onFar(block.sessionNumber, first, first + block.messageCount, now, progress))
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
        text << droppedWords(numbering_.evicted())
             << farWords(numbering_.evicted(),
                    expectedSequenceNumber_ != -1 ? expectedSequenceNumber_ : numbering_.resumeAt())
             << ", and block " << block.sequenceNumber << ", also far from it, does not follow it.";
        deferStray(text.text());
        break;
    }
    case BlockNumberingVerdicts::Far::Follow:
        return follow(block);
    }
    return Sequenced::Done;
}

Feed::Sequenced Feed::follow(const MulticastMessageBlock& block)
{
    const std::int64_t left = expectedSequenceNumber_ != -1 ? expectedSequenceNumber_ : numbering_.resumeAt();
    if (block.sessionNumber == numbering_.session() && block.sequenceNumber < left)
    {
        // Backward: the client is told which numbering it leaves.
        Util::TextBuilder text;
        text << "Message block with sequence number " << block.sequenceNumber << " on feed " << addressText_
             << " goes on in sequence below the numbering followed, which handed nothing on for more than "
                "gapTimeoutInMilliseconds: the feed leaves that numbering (from "
             << numbering_.floor() << ", expecting " << left << ") and follows this one.";
        dropStrayDatagram(KnownErrors::Generic, text.text());
        if (!started_)
            return Sequenced::Done;
    }
    if (expectedSequenceNumber_ != -1)
    {
        // As after a loss: what the run left in the books is voided by the
        // owner's answer, a reset.
        const std::uint64_t resets = resetCount_;
        reportGap(block.sequenceNumber, GapKind::Change);
        if (!started_ || resetCount_ == resets)
            return Sequenced::Done;
    }
    // The run starts with this block, as if the feed had joined there.
    numbering_.follow();
    return Sequenced::Again;
}

void Feed::refuteCandidates(const MulticastMessageBlock& block)
{
    // At a run's start the block is where the numbering went on.
    const std::int64_t expected = expectedSequenceNumber_ != -1 ? expectedSequenceNumber_ : block.sequenceNumber;
    numbering_.refute(
        [&](const BlockNumberingRule::Candidate& c)
        {
            Util::TextBuilder text;
            text << droppedWords(c) << farWords(c, expected) << ", and the numbering went on without it (block "
                 << block.sequenceNumber << ").";
            deferStray(text.text());
        });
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
