#include "ice/feeds/Feed.h"

#include "foundation/TextBuilder.h"

#include <algorithm>
#include <string>

// What a live feed does on the verdicts of its numbering rule
// (BlockNumberingRule), off the steady path: a run's first block, a run far
// ahead held and refuted, a run taken back, a wait that ran out.

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

using Logging::LogLevels;

bool Feed::startsRun(const MulticastMessageBlock& block)
{
    const std::int64_t first = block.sequenceNumber;
    switch (numbering_.onFirst(block.sessionNumber, first, first + block.messageCount))
    {
    case BlockNumberingVerdicts::First::Stale:
        ++staleBlocks_;
        log(msg(LogLevels::Debug) << "Message block with sequence number " << block.sequenceNumber
                                  << " skipped: its range was given up (up to " << (numbering_.staleEnd() - 1)
                                  << ").");
        return false;
    case BlockNumberingVerdicts::First::HandedBefore:
        ++staleBlocks_;
        log(msg(LogLevels::Debug) << "Message block with sequence number " << block.sequenceNumber
                                  << " skipped: a block of that number was handed on before.");
        return false;
    case BlockNumberingVerdicts::First::TakeBack:
    {
        Util::TextBuilder text;
        text << "Message block with sequence number " << numbering_.takenBackFirst() << " on feed " << addressText_
             << " is dropped: its give-up is taken back, since the numbering it jumped from went on at "
             << block.sequenceNumber << '.';
        deferStray(text.text());
        return true;
    }
    case BlockNumberingVerdicts::First::Start:
        break;
    }
    return true;
}

Feed::Sequenced Feed::holdAhead(const MulticastMessageBlock& block, std::int64_t now)
{
    const std::int64_t first = block.sequenceNumber;
    // A run started below the numbering given up by time, which goes on.
    if (numbering_.onProbation()
        && numbering_.oldNumberingTakesBack(block.sessionNumber, first, expectedSequenceNumber_))
        return takeRunBack(block.sequenceNumber, now);
    if (numbering_.onAhead(first, first + block.messageCount, now) == BlockNumberingVerdicts::Ahead::Replace)
    {
        Util::TextBuilder text;
        text << "Message block with sequence number " << numbering_.takenBackFirst() << " on feed " << addressText_
             << " is dropped: numbered beyond sequenceGapMargin (" << sequenceGapMargin_
             << ") past the expected sequence number " << expectedSequenceNumber_ << ", and block "
             << block.sequenceNumber << ", also beyond it, does not follow it.";
        deferStray(text.text());
    }
    if (source_ == nullptr)
        requestTimedCheck(now);
    return Sequenced::Done;
}

void Feed::refuteAhead(const MulticastMessageBlock& block)
{
    const std::int64_t held = numbering_.refute();
    Util::TextBuilder text;
    text << "Message block with sequence number " << held << " on feed " << addressText_
         << " is dropped: numbered beyond sequenceGapMargin (" << sequenceGapMargin_
         << ") past the expected sequence number " << expectedSequenceNumber_
         << ", and the numbering went on without it (block " << block.sequenceNumber << ").";
    deferStray(text.text());
}

void Feed::deferStray(const std::string& text)
{
    // Told once the block is sequenced: nothing after the telling reads
    // the feed's state, whatever the listener does from its callback.
    pendingStray_ = text;
}

Feed::Sequenced Feed::takeRunBack(std::int32_t sequenceNumber, std::int64_t now)
{
    const std::int64_t strayFirst = numbering_.takenBackFirst();
    const BlockPtr witness = numbering_.takeWitness();
    Util::TextBuilder text;
    text << "Message block with sequence number " << strayFirst << " on feed " << addressText_;
    if (witness)
        text << " is dropped: it was the first block of the run, and the numbering went on in sequence below it "
                "(blocks "
             << witness->sequenceNumber << " and " << sequenceNumber << ") while the run stood still.";
    else
        text << " is dropped: it was the first block of the run after a give-up, and the numbering given up went "
                "on at "
             << sequenceNumber << '.';
    const std::uint64_t resets = resetCount_;
    dropStrayDatagram(KnownErrors::Generic, text.text());
    if (!started_ || resetCount_ != resets)
        return Sequenced::Done;
    // As after a loss: the run's messages may be in the books, so the
    // owner's answer resets them with the feed.
    reportGap(witness ? witness->sequenceNumber : sequenceNumber, GapKind::TakeBack);
    if (!started_ || resetCount_ == resets)
        return Sequenced::Done;
    numbering_.resumeAfterTakeBack();
    if (!witness)
        return Sequenced::Again;
    // The witness starts the run, as if the feed had joined there; this
    // block, its successor, is sequenced after it.
    const std::int64_t first = witness->sequenceNumber;
    const std::int64_t end = first + witness->messageCount;
    numbering_.onFirst(witness->sessionNumber, first, end);
    registeredSessionNumber_ = witness->sessionNumber;
    lastBlockSequenceNumber_ = witness->sequenceNumber;
    expectedSequenceNumber_ = end;
    lastProgressTimeMs_ = now;
    gapReported_ = false;
    lastBlockEmpty_ = false;
    const std::uint64_t restarted = resetCount_;
    Delivery delivery {*witness, witness, &witness->message};
    if (!deliver(delivery) || !started_ || resetCount_ != restarted)
        return Sequenced::Done;
    return Sequenced::Again;
}

bool Feed::waiting() const noexcept
{
    return !packetCache_.empty() || numbering_.holding();
}

std::int64_t Feed::waitStartMs() const noexcept
{
    if (packetCache_.empty())
        return numbering_.heldSinceMs();
    if (!numbering_.holding())
        return lastProgressTimeMs_;
    return std::min(lastProgressTimeMs_, numbering_.heldSinceMs());
}

void Feed::giveUp()
{
    // A hole of the numbering followed (a run far ahead held beside it goes
    // with the owner's reset), or the run far ahead alone: nothing of the
    // numbering followed came within its wait.
    const bool aheadAlone = packetCache_.empty() && numbering_.holding();
    reportGap(aheadAlone ? static_cast<std::int32_t>(numbering_.heldFirst()) : lastBlockSequenceNumber_,
        GapKind::ByTime);
}

}
}
}
}
