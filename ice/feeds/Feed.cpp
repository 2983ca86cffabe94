#include "ice/feeds/Feed.h"

#include "ice/feeds/FeedLogRecords.h"

#include "ice/protocol/FieldCodec.h"
#include "ice/protocol/TimeConversion.h"

#include "time/Clocks.h"

#include "ice/handler-core/LogClock.h"

#include "foundation/Exception.h"
#include "foundation/TextBuilder.h"

#include <algorithm>
#include <exception>
#include <ctime>
#include <limits>
#include <stdexcept>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

namespace
{

using HandlerCore::MarketData::PacketInfo;
using Logging::LogLevels;

std::string addressTextOf(const FeedAddress& address)
{
    Util::TextBuilder text;
    text << address.ip << ':' << address.port;
    return text.text();
}

std::string facilityNameOf(const FeedAddress& address)
{
    return FeedLogRecords::feedFacility(addressTextOf(address));
}

std::size_t queueCapacity(std::int32_t queueSize)
{
    return queueSize < 0 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(queueSize);
}

// In replay, the time by which the gap timeout is measured, in milliseconds:
// the block's original reception time (its line's in the log), or its
// reception time when there is none.
std::int64_t progressTimeOf(const MulticastMessageBlock& block) noexcept
{
    const Time::DateTime& time
        = block.originalReceptionTime == Time::DateTime() ? block.receptionTime : block.originalReceptionTime;
    const Time::TimeSpan& span = time.sinceOrigin();
    return span.totalSeconds() * 1000 + span.milliseconds();
}

std::int64_t millisecondsOf(const Time::DateTime& time) noexcept
{
    const Time::TimeSpan& span = time.sinceOrigin();
    return span.totalSeconds() * 1000 + span.milliseconds();
}

// Live, a gap decision by time alone is taken this much later than the
// timeout, so that it holds for every record logged after it on any thread:
// the log clock of one thread may run a few microseconds ahead of
// another's, and a record stamped in the millisecond before the decision
// would let a replay take it after that record.
const std::int64_t s_liveClockSkewMs = 1;

// Far blocks kept at most, whatever the margin (what a flood of strays may
// hold, and each far block's insertion and eviction walk): a real return
// is followed on its third block in sequence, a few more cover its
// reordering.
const std::size_t s_farBlocksKept = 64;

// The instant `seconds` and `nanoseconds` after 1970-01-01 00:00:00, or the
// zero DateTime when that lies outside the calendar.
Time::DateTime fromUnixTime(std::int64_t seconds, std::int64_t nanoseconds) noexcept
{
    static const Time::TimeSpan s_unixOrigin = Time::DateTime(1970, Time::Months::January, 1).sinceOrigin();
    try
    {
        Time::TimeSpan span = s_unixOrigin;
        span += Time::TimeSpan(static_cast<long>(seconds), static_cast<int>(nanoseconds));
        return Time::DateTime(span);
    }
    catch (const std::exception&)
    {
        return Time::DateTime();
    }
}

void addFrame(Quarn::Exception& e, const std::string& function)
{
    e.frames.push_back(ExceptionInfo(function, std::string(), -1));
}

}

Feed::Feed(FeedOwner& client, HandlerCore::MarketData::GenericFeedHandler& feedHandler,
    MulticastMessageDispatcher& dispatcher, const PoolManagerPtr& poolManager, const FeedAddress& address,
    FeedType::Enum feedType, ListenerHolder& listeners, Logging::Logger* logger,
    DatagramSource* source, std::int64_t heartbeatIntervalMs, std::uint64_t sequenceGapMargin,
    std::uint64_t gapTimeoutInMilliseconds, std::int32_t queueSize)
    : LogFacility(facilityNameOf(address))
    , client_(client)
    , listeners_(listeners)
    , dispatcher_(dispatcher)
    , logger_(logger)
    , source_(source)
    , addressText_(addressTextOf(address))
    , udpFeed_(feedHandler.createFeed(
          [&] {
              HandlerCore::MarketData::MulticastFeedConfig config;
              config.name = name();
              config.address = address.ip;
              config.parentFacility = nullptr;
              config.logger = logger;
              config.packetProcessor = this;
              config.inactivityTimeout
                  = heartbeatIntervalMs <= 0 ? 0 : static_cast<std::uint64_t>(heartbeatIntervalMs) * 1000;
              config.port = address.port;
              config.interfaces = address.interfaces;
              return config;
          }(),
          HandlerCore::MarketData::UdpFeedIds::Market))
    , poolManager_(poolManager)
    , packetCache_(PoolAllocator<MulticastMessageBlock>(poolManager))
    , sequenceGapMargin_(sequenceGapMargin)
    , gapTimeoutInMilliseconds_(gapTimeoutInMilliseconds)
    , expectedSequenceNumber_(-1)
    , lastBlockEmpty_(false)
    , lastProgressTimeMs_(0)
    , queue_(queueCapacity(queueSize), [this](const BlockPtr& oldest) { onMulticastMessageBlockQueueOverflow(oldest); },
          PoolAllocator<BlockPtr>(poolManager))
    , feedType_(feedType)
    , registeredSessionNumber_(-1)
    , nextMessageSequenceNumber_(-1)
    , firstSequenceNumber_(-1)
    , logPackets_(logger != nullptr && logger->level() > LogLevels::Trace)
    , queueMode_(false)
    , started_(false)
    , resetCount_(0)
    , queueOverflowed_(false)
    , numbering_(sequenceGapMargin, s_farBlocksKept)
    , fragments_(this, logger)
{
    messageInfo_.feedId = client.feedId();
    udpFeed_.setInactivityCallback(
        [this](HandlerCore::MarketData::UdpFeedIds::Enum, const Time::TimeSpan& elapsed) { onInactivity(elapsed); });
    udpFeed_.setOversizeCallback([this](std::size_t length, std::size_t limit) { onDatagramTooLong(length, limit); });
}

Feed::~Feed()
{
    stop();
    udpFeed_.setInactivityCallback(HandlerCore::MarketData::UdpFeed::InactivityCallback());
    udpFeed_.setOversizeCallback(HandlerCore::MarketData::UdpFeed::OversizeCallback());
}

void Feed::start()
{
    try
    {
        log(msg(LogLevels::Debug) << "Started.");
        if (source_ == nullptr)
        {
            log(msg(LogLevels::Debug) << "Prepare for normal mode.");
            udpFeed_.start();
        }
        else
        {
            // The text of the log's readers since the first replay.
            log(msg(LogLevels::Debug) << "Prepare for log player mode.");
            source_->attach(addressText_, *this);
        }
        started_ = true;
    }
    catch (Quarn::Exception& e)
    {
        addFrame(e, "start");
        throw;
    }
}

void Feed::stop() noexcept
{
    try
    {
        if (source_ != nullptr)
        {
            log(msg(LogLevels::Debug) << "Stopping log player mode.");
            source_->detach(addressText_);
        }
        else
        {
            log(msg(LogLevels::Debug) << "Stopping normal mode.");
            udpFeed_.stop();
        }
        started_ = false;
        resetState();
        numbering_.onStop();
        // A feed started again follows a stream anew: nothing it handed on
        // before is a block of it.
        for (HandedPrint& handed : handed_)
            handed = HandedPrint {};
        flushStrayLog(0, true);
        log(msg(LogLevels::Debug) << "Stopped.");
    }
    catch (const std::exception& e)
    {
        started_ = false;
        try
        {
            log(msg(LogLevels::Error) << Logging::EscapedText(e.what()) << " (at stop feed)");
        }
        catch (...)
        {
        }
    }
    catch (...)
    {
        started_ = false;
        try
        {
            log(msg(LogLevels::Error) << "Unknown exception (at stop feed)");
        }
        catch (...)
        {
        }
    }
}

void Feed::resetState()
{
    // The rule keeps where the numbering followed goes on; what the run
    // handed on is void now: its blocks remembered belong to the run before.
    numbering_.onReset(expectedSequenceNumber_);
    ++resetCount_;
    for (HandedPrint& handed : handed_)
        handed.beforeReset = true;
    queueMode_ = false;
    registeredSessionNumber_ = -1;
    nextMessageSequenceNumber_ = -1;
    firstSequenceNumber_ = -1;
    expectedSequenceNumber_ = -1;
    lastProgressTimeMs_ = 0;
    lastBlockEmpty_ = false;
    gapReported_ = false;
    wakeRequestedAtMs_ = -1;
    wakeRequestedOver_ = false;
    look_.reset();
    lastBlockSequenceNumber_ = -1;
    packetCache_.clear();
    queue_.clear();
    fragments_.reset();
    log(msg(LogLevels::Debug) << "Reset feed state.");
}

void Feed::setQueueMode(bool on)
{
    if (on == queueMode_)
        return;
    queueMode_ = on;
    if (on)
        return;
    try
    {
        log(msg(LogLevels::Trace) << "Sending " << queue_.size() << " queued messages to feed client...");
        // A callback may reset the feed or turn queue mode on again: the
        // blocks left then belong to a state that is gone.
        const std::uint64_t resets = resetCount_;
        while (!queue_.empty() && !queueMode_ && resetCount_ == resets)
        {
            const BlockPtr block = queue_.front();
            log(msg(LogLevels::Trace) << "Begin multicast message block processing");
            log(msg(LogLevels::Trace) << *block);
            queue_.pop();
            processIncomingMessageBlock(*block, block->message.get(), true);
            log(msg(LogLevels::Trace) << "End multicast message block processing");
        }
    }
    catch (Quarn::Exception& e)
    {
        addFrame(e, "setQueueMode");
        throw;
    }
}

void Feed::processNewPacket(PacketInfo& info, bool)
{
    try
    {
        processPacket(info);
    }
    catch (...)
    {
        // The turn ends here: the kept blocks wait for the next block
        // handed on.
        wentOnBlock_ = -1;
        turnWork_ = !pendingStrays_.empty();
        reportFailure("processNewPacket");
    }
}

void Feed::processHoldOnPackets(const Time::DateTime& now, bool)
{
    try
    {
        // Live, the time is the log's (see logTimeNow), as the progress
        // times are.
        if (source_ == nullptr)
            checkGapTimeout(millisecondsOf(logTimeNow()) - s_liveClockSkewMs, true);
        else
            checkGapTimeout(millisecondsOf(now), false);
        // A flood of bad datagrams that stopped: the count of the lines held
        // back.
        flushStrayLog(udpFeed_.monotonicMs(), false);
        client_.onFeedIdle(feedType_);
    }
    catch (...)
    {
        reportFailure("processHoldOnPackets");
    }
}

void Feed::reset()
{
}

std::size_t Feed::size() const
{
    throw DomainException("Feed::size() should not be called");
}

void Feed::onRecordedGap() noexcept
{
    try
    {
        // The recorded run gave up the hole it waited on; a hole this replay
        // already gave up (a block beyond the margin) or does not have is
        // left alone.
        if (started_ && waiting() && !gapReported_)
            giveUp();
    }
    catch (...)
    {
        reportFailure("onRecordedGap");
    }
}

void Feed::checkGapTimeout(std::int64_t nowMs, bool afterLook)
{
    // Once per hole: the owner's answer (a reset) or the next progress arms
    // it again.
    if (!started_ || !waiting() || gapReported_)
        return;
    const std::int64_t startMs = lastProgressTimeMs_;
    const std::int64_t elapsedMs = nowMs - startMs;
    if (afterLook)
    {
        // The first time at which the hole may be given up.
        const std::int64_t room = std::numeric_limits<std::int64_t>::max() - startMs;
        const std::int64_t dueMs = room <= 0 || gapTimeoutInMilliseconds_ >= static_cast<std::uint64_t>(room)
            ? std::numeric_limits<std::int64_t>::max()
            : startMs + static_cast<std::int64_t>(gapTimeoutInMilliseconds_) + 1;
        // Decide after looking: a hole that fell due after the socket was
        // last found empty waits for one more look, at once.
        if (look_.check(dueMs, nowMs) == LookedGapCheck::Verdict::LookAgain)
        {
            udpFeed_.requestIdleIn(0);
            return;
        }
    }
    if (elapsedMs <= 0 || static_cast<std::uint64_t>(elapsedMs) <= gapTimeoutInMilliseconds_)
    {
        // Woken a little early (the receiver's clock is not the wall clock):
        // again when the rest has passed.
        if (source_ == nullptr && elapsedMs > 0)
            udpFeed_.requestIdleIn(gapTimeoutInMilliseconds_ + 1 - static_cast<std::uint64_t>(elapsedMs));
        return;
    }
    giveUp();
}

Time::DateTime Feed::logTimeNow() const
{
    if (logger_ != nullptr)
        return logger_->formatter().watch().now();
    return Logging::LogClock::utcNow();
}

void Feed::onDatagram(const char* bytes, std::size_t size, const timeval& receivedAt)
{
    // The source's thread is the only writer.
    sourceDatagrams_.store(sourceDatagrams_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    PacketInfo info;
    // When the record was processed, to the clock's tick: the coarse clock
    // is a read of memory the kernel keeps, not a reading of the hardware.
    // It moves once per tick: its DateTime is made once per tick.
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (now.tv_sec != sourceClock_.tv_sec || now.tv_nsec != sourceClock_.tv_nsec)
    {
        sourceClock_ = now;
        sourceNow_ = fromUnixTime(now.tv_sec, static_cast<std::int64_t>(now.tv_nsec));
    }
    info.receptionTime = sourceNow_;
    // A time outside the calendar: the block counts as received now.
    info.originalReceptionTime
        = fromUnixTime(receivedAt.tv_sec, static_cast<std::int64_t>(receivedAt.tv_usec) * 1000);
    // The datagram's message is kept from datagram to datagram; a block
    // that must wait (cached or queued) takes it along, and the next
    // datagram gets a new one.
    if (!sourceMessage_)
        sourceMessage_ = PacketInfo::Message(new Networking::RawMessage());
    sourceMessage_->buffer.assign(bytes, size);
    info.message = &sourceMessage_;
    processNewPacket(info, false);
}

void Feed::processPacket(PacketInfo& info)
{
    if (info.message == nullptr)
        throw std::logic_error("Smart pointer pool_ptr<> is empty.");
    PacketInfo::Message& handle = *info.message;
    const Util::ByteBuffer& bytes = handle->buffer;
    // Live, the block's progress time is the time of its line in the log,
    // which is the time a replay of that log reads for it: the gap timeout
    // then runs out between the same records live and in replay. Without a
    // line there is nothing to replay: the batch's reception time serves,
    // and no clock is read per datagram. A zero stamp lets the logger take
    // its own time.
    const bool logged = logPackets_ && logger_ != nullptr;
    Time::DateTime stamp;
    if (source_ == nullptr)
        stamp = logged ? logTimeNow() : info.receptionTime;
    if (logged)
        logger_->log(msg(LogLevels::Debug) << FeedLogRecords::PacketText {bytes.data(), bytes.length()}, stamp);

    MulticastMessageBlock block;
    block.receptionTime = info.receptionTime;
    block.originalReceptionTime = info.originalReceptionTime;
    // A datagram whose header cannot be read, or reads as no block, is no
    // block of the group: anyone who can reach the group can send one.
    if (bytes.length() < PACKET_HEADER_SIZE)
    {
        Util::TextBuilder text;
        text << "Not enough data to parse MulticastMessageBlock (required " << PACKET_HEADER_SIZE
             << ", but available " << bytes.length() << ")\n    at processNewPacket";
        dropStrayDatagram(KnownErrors::Generic, text.text());
        return;
    }
    const char* header = reinterpret_cast<const char*>(bytes.data());
    block.sessionNumber = Wire::load<std::int16_t>(header);
    block.sequenceNumber = Wire::load<std::int32_t>(header + 2);
    block.messageCount = Wire::load<std::int16_t>(header + 6);
    block.sentTime = Wire::load<std::int64_t>(header + 8);
    if (block.messageCount < 0)
    {
        Util::TextBuilder text;
        text << "Message block with sequence number " << block.sequenceNumber << " has a negative message count ("
             << block.messageCount << ")\n    at processNewPacket";
        dropStrayDatagram(KnownErrors::Generic, text.text());
        return;
    }
    // A block frames before it takes its number: one whose messages do not
    // fit the datagram is no block of the group, and must not move the
    // numbering or the books.
    if (!framesWhole(block, bytes))
        return;
    // The numbers run up to 2^31-1; one past it is no number this feed can
    // place in its sequence.
    if (block.sequenceNumber < 0)
    {
        Util::TextBuilder text;
        text << "Message block with sequence number " << static_cast<std::uint32_t>(block.sequenceNumber)
             << " on feed " << addressText_ << " is past the largest sequence number ("
             << std::numeric_limits<std::int32_t>::max() << "): it is dropped.";
        dropStrayDatagram(KnownErrors::BadPacket, text.text());
        return;
    }
    // Nor a message numbered past it: the books would take its number for
    // an old one and drop it without a word.
    const std::int64_t last = static_cast<std::int64_t>(block.sequenceNumber) + block.messageCount - 1;
    if (last > std::numeric_limits<std::int32_t>::max())
    {
        Util::TextBuilder text;
        text << "Message block with sequence number " << block.sequenceNumber << " on feed " << addressText_
             << " holds " << block.messageCount << " messages, the last numbered past the largest sequence number ("
             << std::numeric_limits<std::int32_t>::max() << "): it is dropped.";
        dropStrayDatagram(KnownErrors::BadPacket, text.text());
        return;
    }

    const std::int64_t now = source_ == nullptr ? millisecondsOf(stamp) : progressTimeOf(block);
    sequenceBlock(block, handle, now);
    if (__builtin_expect(turnWork_, 0))
        endTurn(now);
}

void Feed::endTurn(std::int64_t nowMs)
{
    if (wentOnBlock_ != -1)
        takeInReached(nowMs);
    turnWork_ = false;
    std::vector<std::string> texts;
    texts.swap(pendingStrays_);
    for (const std::string& text : texts)
        dropStrayDatagram(KnownErrors::Generic, text);
}

static_assert(((Feed::MAX_BODY_LENGTH + 1) & Feed::MAX_BODY_LENGTH) == 0,
    "framing gathers the bodies' bits: the largest body is a run of ones");

bool Feed::framesWhole(const MulticastMessageBlock& block, const Util::ByteBuffer& bytes)
{
    // Every block is walked here and once more by the dispatcher, so this
    // walk reads only the lengths: a message's header lies within the
    // datagram when the message before it ended at least a header short of
    // its end, the last message ends within it, and no body is longer than
    // the largest (the bodies' bits gathered, looked at once). The walk that
    // names the message at fault is taken for a block that fails alone.
    const char* const data = reinterpret_cast<const char*>(bytes.data());
    const std::size_t length = bytes.length();
    // The datagram holds the block's header: the last offset at which a
    // message's header fits.
    const std::size_t lastHeader = length - HEADER_SIZE;
    std::size_t offset = PACKET_HEADER_SIZE;
    std::size_t bodyBits = 0;
    for (std::int32_t count = block.messageCount; count != 0; --count)
    {
        if (offset > lastHeader)
            return refuseFraming(block, bytes);
        const std::size_t bodyLength = Wire::load<std::uint16_t>(data + offset + 1);
        bodyBits |= bodyLength;
        offset += bodyLength + HEADER_SIZE;
    }
    if (offset > length || bodyBits > MAX_BODY_LENGTH)
        return refuseFraming(block, bytes);
    return true;
}

inline void Feed::sequenceBlock(MulticastMessageBlock& block, PacketInfo::Message& handle, std::int64_t now)
{
    // The run's first block: the numbering rule decides whether it starts
    // the run, is old (its number was given up), or lies far from the
    // numbering followed. Only a live feed's numbers run on: a snapshot feed
    // goes round its snapshots, and a range it gave up comes again by
    // design.
    if (__builtin_expect(expectedSequenceNumber_ == -1, 0) && feedType_ == FeedType::Live)
    {
        const BlockNumberingVerdicts::First verdict = firstOfRun(block, now);
        if (verdict == BlockNumberingVerdicts::First::Old)
            return;
        if (verdict == BlockNumberingVerdicts::First::Far)
            return farBlock(block, handle, now);
    }

    if (registeredSessionNumber_ == -1)
        registeredSessionNumber_ = block.sessionNumber;
    if (registeredSessionNumber_ != block.sessionNumber)
    {
        Util::TextBuilder text;
        text << "Session number mismatch: message block has session number " << block.sessionNumber
             << ", whereas registered session number is " << registeredSessionNumber_ << '.';
        invokeSessionNumberChange(static_cast<std::int16_t>(registeredSessionNumber_), block.sessionNumber, text.text());
        return;
    }

    const std::int64_t first = block.sequenceNumber;
    const std::int64_t end = first + block.messageCount;
    lastBlockSequenceNumber_ = block.sequenceNumber;
    Delivery received {block, nullptr, &handle};
    // Far from the numbering followed, on a live feed: beyond the margin
    // ahead (unless it goes on from the blocks held behind a hole, which the
    // sender's run of blocks confirms: the held blocks then reach past the
    // margin, and the hole is given up at once), or beyond the margin below
    // the run's first number. The rule decides. A snapshot feed gives up at once: its gap
    // restarts the recovery, and holding helps nothing there. The block in
    // sequence, the steady case, is told apart by its first comparison.
    if (__builtin_expect(first != expectedSequenceNumber_, 0) && expectedSequenceNumber_ != -1
        && block.messageCount > 0 && feedType_ == FeedType::Live
        && ((first > expectedSequenceNumber_
                && static_cast<std::uint64_t>(end - expectedSequenceNumber_) > sequenceGapMargin_
                && !(!packetCache_.empty() && first == packetCache_.back().end))
            || first < numbering_.farBelow()))
    {
        return farBlock(block, handle, now);
    }

    // Far blocks kept, or numbers a numbering left handed on ahead: one
    // look off the steady path (watched).
    if (__builtin_expect(first >= watchFrom_, 0) && watched(block))
        return;
    if (expectedSequenceNumber_ == -1 || expectedSequenceNumber_ == first)
    {
        if (!(lastBlockEmpty_ && block.messageCount == 0))
        {
            expectedSequenceNumber_ = end;
            lastProgressTimeMs_ = now;
            gapReported_ = false;
            lastBlockEmpty_ = block.messageCount == 0;
            if (!deliver(received) || !started_)
                return;
        }
    }
    else if (first > expectedSequenceNumber_ && block.messageCount > 0)
    {
        // A second block of a number held: the same bytes are a copy.
        if (!packetCache_.insert(first, end, share(received)))
        {
            if (feedType_ == FeedType::Live && doubtHeld(block, *received.datagram->get()))
                return;
        }
        // A block of the numbering followed came: far blocks kept are no
        // run in sequence with nothing of it among them.
        else if (__builtin_expect(numbering_.holding(), 0) && feedType_ == FeedType::Live)
        {
            refuteCandidates(block);
        }
    }
    else if (first < expectedSequenceNumber_ && feedType_ == FeedType::Live)
    {
        // Old: a copy, or another block of a number handed on.
        if (doubtHanded(block))
            return;
    }

    while (!packetCache_.empty())
    {
        const std::int64_t cachedFirst = packetCache_.front().first;
        const std::int64_t cachedEnd = packetCache_.front().end;
        if (cachedFirst < expectedSequenceNumber_)
        {
            // Overlaps a block delivered meanwhile: nothing of it can follow.
            // One of the number handed on is a copy, or another block.
            const BlockPtr cached = packetCache_.popFront();
            if (feedType_ == FeedType::Live && doubtHanded(*cached))
                return;
            continue;
        }
        if (cachedFirst != expectedSequenceNumber_)
            break;
        if (__builtin_expect(cachedFirst >= leftAhead_, 0) && leftHas(cachedFirst))
        {
            const BlockPtr left = packetCache_.popFront();
            return dropLeft(*left);
        }
        const BlockPtr cached = packetCache_.popFront();
        expectedSequenceNumber_ = cachedEnd;
        lastBlockEmpty_ = cachedEnd == cachedFirst;
        lastProgressTimeMs_ = now;
        gapReported_ = false;
        Delivery delivery {*cached, cached, &cached->message};
        if (!deliver(delivery) || !started_)
            return;
    }
    if (!packetCache_.empty()
        && static_cast<std::uint64_t>(packetCache_.back().end - expectedSequenceNumber_) > sequenceGapMargin_)
    {
        reportGap(block.sequenceNumber, GapKind::AtOnce);
        return;
    }
    // A wait that ran out is decided by the timed check alone, which the
    // receiver runs once this feed's socket has been read until empty, so
    // that a block queued behind this one still fills the hole; in replay,
    // where the recorded run took that decision (onRecordedGap).
    if (source_ == nullptr && waiting())
        requestTimedCheck(now);
}

void Feed::sequenceAgain(std::vector<BlockPtr>& blocks, std::int64_t nowMs)
{
    for (const BlockPtr& kept : blocks)
    {
        if (!started_)
            return;
        sequenceBlock(*kept, kept->message, nowMs);
    }
}

void Feed::requestTimedCheck(std::int64_t nowMs)
{
    const std::int64_t startMs = lastProgressTimeMs_;
    const std::int64_t elapsedMs = nowMs - startMs;
    const std::uint64_t elapsed = elapsedMs < 0 ? 0 : static_cast<std::uint64_t>(elapsedMs);
    // Once when the wait begins and once when a block comes after it ran out.
    const bool over = elapsed > gapTimeoutInMilliseconds_;
    if (wakeRequestedAtMs_ == startMs && wakeRequestedOver_ == over)
        return;
    wakeRequestedAtMs_ = startMs;
    wakeRequestedOver_ = over;
    udpFeed_.requestIdleIn(over ? 0 : gapTimeoutInMilliseconds_ + 1 - elapsed);
}

Feed::BlockPtr Feed::share(Delivery& delivery)
{
    if (!delivery.shared)
    {
        BlockPtr shared = std::allocate_shared<MulticastMessageBlock>(PoolAllocator<MulticastMessageBlock>(poolManager_));
        const MulticastMessageBlock& block = delivery.block;
        shared->receptionTime = block.receptionTime;
        shared->originalReceptionTime = block.originalReceptionTime;
        shared->sentTime = block.sentTime;
        shared->sequenceNumber = block.sequenceNumber;
        shared->sessionNumber = block.sessionNumber;
        shared->messageCount = block.messageCount;
        shared->message = std::move(*delivery.datagram);
        delivery.datagram = &shared->message;
        delivery.shared = std::move(shared);
    }
    return delivery.shared;
}

bool Feed::deliver(Delivery& delivery)
{
    const MulticastMessageBlock& block = delivery.block;
    if (nextMessageSequenceNumber_ == -1 || nextMessageSequenceNumber_ == block.sequenceNumber)
    {
        // What tells a later block of its number from a copy.
        HandedPrint& handed = handed_[static_cast<std::uint32_t>(block.sequenceNumber) % s_handedPrints];
        handed.first = block.sequenceNumber;
        handed.messageCount = static_cast<std::uint16_t>(block.messageCount);
        handed.beforeReset = false;
        handed.sentTime = block.sentTime;
        if (__builtin_expect(firstSequenceNumber_ == -1, 0) && !firstOfFeed(block))
            return false;
        nextMessageSequenceNumber_ = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(block.sequenceNumber) + static_cast<std::uint32_t>(block.messageCount));
        if (__builtin_expect(queueMode_, 0))
            queueBlock(delivery);
        else
            processIncomingMessageBlock(block, delivery.datagram->get(), false);
        return true;
    }
    return outOfSequence(block);
}

bool Feed::firstOfFeed(const MulticastMessageBlock& block)
{
    nextMessageSequenceNumber_ = block.sequenceNumber;
    firstSequenceNumber_ = block.sequenceNumber;
    const std::uint64_t resets = resetCount_;
    client_.onFeedFirstMessageReceived(feedType_, block.sequenceNumber);
    // The owner reset the feed: this block belongs to the state it dropped.
    return resetCount_ == resets;
}

void Feed::queueBlock(Delivery& delivery)
{
    queueOverflowed_ = false;
    queue_.push(share(delivery));
    if (queueOverflowed_)
    {
        queueOverflowed_ = false;
        client_.onFeedWarning(feedType_, KnownWarnings::PacketQueueOverflow, overflowText_);
    }
}

bool Feed::outOfSequence(const MulticastMessageBlock& block)
{
    if (block.sequenceNumber > nextMessageSequenceNumber_)
    {
        rememberGivenUp(std::max<std::int64_t>(packetCache_.empty() ? -1 : packetCache_.back().end,
            static_cast<std::int64_t>(block.sequenceNumber) + block.messageCount));
        Util::TextBuilder text;
        text << "Received message block is out of sequence: expected sequence number is "
             << nextMessageNumberText() << ", whereas block references to " << block.sequenceNumber << '.';
        invokeWarning(KnownWarnings::PacketGap, text.text());
        return false;
    }
    log(msg(LogLevels::Debug) << "Message block with sequence number " << block.sequenceNumber << " skipped.");
    return true;
}

}
}
}
}
