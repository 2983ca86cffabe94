#include "ice/feeds/Feed.h"

#include "ice/feeds/FeedLogRecords.h"

#include "foundation/Exception.h"
#include "foundation/TextBuilder.h"

#include <exception>
#include <string>

// What a feed tells its listeners and its owner: its warnings and errors,
// each logged, handed to the listeners and to the owner, with their texts.

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

using Logging::LogLevels;

void Feed::onDatagramTooLong(std::size_t length, std::size_t limit) noexcept
{
    try
    {
        // The record of the datagram, as a packet line is one: a replay
        // tells the client the same.
        if (logPackets_ && logger_ != nullptr)
            logger_->log(msg(LogLevels::Debug) << FeedLogRecords::OversizeText {length, limit});
        Util::TextBuilder text;
        text << "Received a datagram of " << length << " bytes on feed " << addressText_
             << ", longer than the receive buffer of " << limit
             << " bytes (maxMulticastMessageBlockSize): it is dropped.";
        dropStrayDatagram(KnownErrors::BadPacket, text.text());
    }
    catch (...)
    {
        reportFailure("onDatagramTooLong");
    }
}

void Feed::dropStrayDatagram(KnownErrors::Enum code, const std::string& text)
{
    ++strayDatagrams_;
    // The listeners first: a log that fails must not keep the error from
    // them, nor turn it into a failure of the feed.
    listeners_.invokeError(Error(name(), code, text));
    if (logger_ != nullptr && logger_->isEnabled(LogLevels::Error))
    {
        const std::int64_t nowMs = udpFeed_.monotonicMs();
        if (strayLog_.admit(nowMs))
        {
            flushStrayLog(nowMs, true);
            log(msg(LogLevels::Error) << Logging::EscapedText(text));
        }
    }
}

void Feed::flushStrayLog(std::int64_t nowMs, bool force)
{
    if (!force && !strayLog_.heldBackDue(nowMs))
        return;
    const std::uint64_t held = strayLog_.takeHeldBack();
    if (held == 0)
        return;
    // What the log throws goes to the caller, which reports it.
    log(msg(LogLevels::Error) << held << " more datagrams were dropped and told to the listeners, but not written "
                                          "to the log (at most "
                              << strayLog_.linesPerWindow() << " such lines in " << strayLog_.windowMs() << " ms).");
}

void Feed::rememberGivenUp(std::int64_t staleEnd) noexcept
{
    // Only a live feed's numbers run on: a snapshot feed goes round its
    // snapshots again, and a range it gave up comes again by design.
    if (feedType_ != FeedType::Live || staleEnd < 0 || registeredSessionNumber_ == -1)
        return;
    numbering_.onGiveUp(staleEnd);
}

void Feed::onInactivity(const Time::TimeSpan& elapsed)
{
    Util::TextBuilder text;
    text << "Received no data within " << (elapsed.totalSeconds() * 1000 + elapsed.milliseconds()) << " msec.";
    try
    {
        invokeWarning(KnownWarnings::NoNetworkActivity, text.text());
    }
    catch (...)
    {
        reportFailure("onInactivity");
    }
}

void Feed::reportGap(std::int32_t blockSequenceNumber, GapKind kind)
{
    gapReported_ = true;
    // The numbers up to the newest block held are stale from now on; a
    // change of numbering leaves the run behind whole.
    if (kind != GapKind::Change && !packetCache_.empty())
        rememberGivenUp(packetCache_.back().end);
    Util::TextBuilder text;
    text << FeedLogRecords::gapLead_ << "Received message block is out of sequence: expected sequence number is "
         << nextMessageNumberText() << ", whereas block references to " << blockSequenceNumber << '.';
    invokeWarning(KnownWarnings::PacketGap, text.text());
}

void Feed::onMulticastMessageBlockQueueOverflow(const BlockPtr&)
{
    Util::TextBuilder text;
    text << "Number of enqueued packets exceeded configured limit [" << queue_.capacity()
         << "]. Queue will be restructured by throwing oldest packets.";
    overflowText_ = text.text();
    queueOverflowed_ = true;
    log(msg(LogLevels::Warning) << overflowText_);
    listeners_.invokeWarning(Warning(name(), KnownWarnings::PacketQueueOverflow, overflowText_));
}

void Feed::invokeWarning(KnownWarnings::Enum code, const std::string& text)
{
    log(msg(LogLevels::Warning) << Logging::EscapedText(text));
    listeners_.invokeWarning(Warning(name(), code, text));
    client_.onFeedWarning(feedType_, code, text);
}

void Feed::invokeError(KnownErrors::Enum code, const std::string& text)
{
    log(msg(LogLevels::Error) << Logging::EscapedText(text));
    listeners_.invokeError(Error(name(), code, text));
    client_.onFeedError(feedType_, code, text);
}

void Feed::invokeSessionNumberChange(std::int16_t previous, std::int16_t current, const std::string& text)
{
    log(msg(LogLevels::Warning) << Logging::EscapedText(text));
    listeners_.invokeWarning(Warning(name(), KnownWarnings::SessionNumberMismatch, text));
    client_.onFeedSessionNumberChange(previous, current);
}

void Feed::reportFailure(const char* operation) noexcept
{
    try
    {
        try
        {
            throw;
        }
        catch (const std::exception& e)
        {
            invokeError(KnownErrors::Generic, std::string(e.what()) + "\n    at " + operation);
        }
        catch (...)
        {
            invokeError(KnownErrors::Generic, std::string("unknown error\n    at ") + operation);
        }
    }
    catch (const std::exception& e)
    {
        // The owner's answer to the error failed; the receive path must go on.
        try
        {
            log(msg(LogLevels::Error) << Logging::EscapedText(e.what()) << " (at " << operation << ')');
        }
        catch (...)
        {
        }
    }
    catch (...)
    {
        try
        {
            log(msg(LogLevels::Error) << "Unknown exception (at " << operation << ')');
        }
        catch (...)
        {
        }
    }
}

}
}
}
}
