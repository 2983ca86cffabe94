// Feed: one ICE iMpact multicast feed of a feed client, live or snapshot
// (internal).
//
// A feed receives datagrams (live: from its UDP feed on the feed handler's
// thread; otherwise: from a DatagramSource, the handler's replay), writes
// each one to the log as a packet line (FeedLogRecords) at DEBUG, reads the packet
// header, checks the exchange's session number, puts the blocks in sequence
// order, waits a bounded time for missing blocks, holds complete blocks in a
// queue while its owner recovers books from snapshots, and splits each block
// into messages, which the dispatcher decodes and hands to the owner.
// Fragment wrappers are reassembled first.
//
// Packet (one datagram, a message block), big-endian:
//
//   |0 sessionNumber (int16)|2 sequenceNumber (int32)|6 messageCount (int16)|8 sentTime (int64)|16 messages
//
// Each message: |0 type|1 body length (uint16)|3 body|, body length + 3
// bytes, the next one right after it. Every message is decoded within its own
// bytes.
//
// Sequencing runs in two stages. The first puts blocks in order: a block
// carrying the expected sequence number is delivered at once (without any
// copy: the datagram stays with its source), a later one waits in the packet
// cache, an earlier one is dropped. After each delivery the cache is drained
// as far as it continues the sequence. While blocks are missing the feed
// waits as long as the newest cached block lies within the gap margin and
// no more than the gap timeout has passed since the last progress; then it
// raises a PacketGap warning and keeps everything as it is until its owner
// resets it. Blocks held behind a hole that reach beyond the margin are a gap
// at once. Where a live feed's block lies off that path (the first block
// after a start or a reset; a block far from the numbering followed: beyond
// the margin ahead, or beyond the margin below the run's first number),
// BlockNumberingRule decides and the feed acts (FeedNumbering.cpp): a far
// block is kept (at most 64); when the numbering followed hands a block on
// or holds one, a kept block is sequenced again if the run reached it (it
// lies from the number expected to the margin above), else dropped and
// told; when three kept blocks run in sequence (two while nothing is
// followed yet, after a start), their numbering is followed (told, a
// PacketGap while a run is on): the run starts at the first of the unbroken
// run of kept blocks, and the kept blocks from there on are sequenced
// again. A block of a number handed on lately (its send time and message
// count remembered), or held, that differs from that one is told and voids
// the books (a PacketGap). A snapshot feed gives up a block beyond the
// margin at once: its gap restarts the recovery. A wait that ran out
// is decided only by the timed check, which live runs at the idle call the
// feed asks its receiver for (when the wait began, and at once for a block
// that comes after it ran out); the receiver makes that call once the feed's
// socket has been read until empty, so a block that waited in the socket
// still fills the hole, and a hole on a group that fell quiet is reported on
// time. A hole that fell due only after that read (the thread was held
// between the read and the check) waits for one more read, asked for at once
// (LookedGapCheck). Time is the log's clock, read when the block is taken in and written
// on its line. From a source the timed decision is the source's: in replay
// the recorded run's PacketGap line (FeedLogRecords' gap record) makes the
// feed give up the hole it waits on at that place among the recorded
// packets (onRecordedGap), since where the live run decided
// depended on what its socket held, which no time in the log tells. So a
// replay at any speed, of a log at any level that records the packets,
// takes the decisions of the live run, with the same texts. The second
// stage checks the delivered block against the next sequence number it must
// carry and either queues it (queue mode) or processes it.
//
// A datagram that is no block (shorter than the header, a negative message
// count, messages that do not fit it, a sequence number past 2^31-1, longer
// than the receive buffer) carries nothing to trust: it is
// dropped and told to the listeners, and nothing else changes; its log line
// is rate-limited, since anyone who reaches the group can send a flood.
// After a live feed gave a hole up, the numbers up to the newest block held
// then are stale (the rule), down to the margin below the run's first block:
// a block from that range that comes late, before the run starts anew, is
// dropped, not taken as the new start after the owner's reset (which would
// make the blocks received after it a second hole); once the run started
// anew, it is below the number expected, and dropped as any late block.
//
// The owner may call back into the feed from any of its events (stop,
// resetState, setQueueMode): the feed re-reads its state after each call out.
// A reset during a block ends that block's messages. The errors about a
// far block the rule drops are told once the block is sequenced, when
// nothing after them reads the feed's state.
//
// Feed.cpp takes the datagrams in and puts them in order; FeedNumbering.cpp
// acts on the numbering rule's verdicts; FeedMessages.cpp frames blocks and
// hands their messages on; FeedReports.cpp holds the warnings and errors the
// feed reports.
//
// Thread safety: none; every call runs on the thread that drives the feed.
#pragma once

#include "ice/feeds/BlockNumberingRule.h"
#include "ice/feeds/DatagramSource.h"
#include "ice/feeds/FeedAddress.h"
#include "ice/feeds/FeedOwner.h"
#include "ice/feeds/FeedType.h"
#include "ice/feeds/FixedSizeQueue.h"
#include "ice/feeds/FragmentWrapperProcessor.h"
#include "ice/feeds/ListenerHolder.h"
#include "ice/feeds/LookedGapCheck.h"
#include "ice/feeds/MulticastMessageBlock.h"
#include "ice/feeds/MulticastMessageDispatcher.h"
#include "ice/feeds/PacketCache.h"
#include "ice/feeds/PoolManager.h"

#include "ice/protocol/Error.h"
#include "ice/protocol/MessageInfo.h"

#include "foundation/LogRateLimiter.h"

#include "ice/handler-core/GenericFeedHandler.h"
#include "ice/handler-core/LogFacility.h"
#include "ice/handler-core/Logger.h"
#include "ice/handler-core/PacketProcessorIface.h"
#include "ice/handler-core/UdpFeed.h"

#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

class Feed : public HandlerCore::MarketData::PacketProcessorIface,
             public Logging::LogFacility,
             private DatagramSource::Receiver
{
public:
    using BlockPtr = std::shared_ptr<MulticastMessageBlock>;
    using Cache = HandlerCore::Common::PacketCache<MulticastMessageBlock, PoolAllocator>;
    using Queue = FixedSizeQueue<BlockPtr, PoolAllocator<BlockPtr>>;

    // The size of the packet header.
    static constexpr std::size_t PACKET_HEADER_SIZE = 16;
    // The size of a message's header: type and body length.
    static constexpr std::size_t HEADER_SIZE = 3;
    // The largest body length accepted.
    static constexpr std::size_t MAX_BODY_LENGTH = 32767;

    // Builds the facility "Feed '<ip>:<port>'" and the UDP feed (through
    // feedHandler.createFeed; with a source it is never started). `logger`
    // and `source` may be null (no source: live); whether packets are logged
    // is decided now, from the logger's level. A
    // negative queueSize is unlimited. Throws std::invalid_argument "Max size
    // shoule be greater than 0." for a queueSize of 0, BadArgumentException
    // "manager" for a null pool manager, and std::bad_alloc.
    Feed(FeedOwner& client, HandlerCore::MarketData::GenericFeedHandler& feedHandler,
        MulticastMessageDispatcher& dispatcher, const PoolManagerPtr& poolManager, const FeedAddress& address,
        FeedType::Enum feedType, ListenerHolder& listeners, Logging::Logger* logger,
        DatagramSource* source, std::int64_t heartbeatIntervalMs, std::uint64_t sequenceGapMargin,
        std::uint64_t gapTimeoutInMilliseconds, std::int32_t queueSize);
    // stop(), then the held blocks are released.
    ~Feed() override;

    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;

    // Live: joins the group; otherwise attaches to the source under the
    // address text. A Quarn::Exception gets the frame "start" and is
    // rethrown; the feed then stays stopped.
    void start();
    // Leaves the group or detaches from the source, then resetState().
    // Never throws (failures are logged).
    void stop() noexcept;
    bool isStarted() const noexcept { return started_; }
    // Forgets the session, every sequence number, the cached and queued
    // blocks and the partial fragment message; leaves queue mode without
    // processing the queue.
    void resetState();
    // On: hold every delivered block. Off: process the held blocks oldest
    // first, then process directly. A Quarn::Exception gets the frame
    // "setQueueMode" and is rethrown; the blocks not yet taken stay queued.
    void setQueueMode(bool on);
    bool queueMode() const noexcept { return queueMode_; }

    // PacketProcessorIface. processNewPacket never throws: every failure of
    // the packet becomes an error for the listeners and the owner. The
    // datagram stays in *info.message unless the feed has to keep it.
    void processNewPacket(HandlerCore::MarketData::PacketInfo& info, bool fromNetwork) override;
    // The owner's idle processing, after the gap test at `now`: when blocks
    // wait behind a hole and more than gapTimeoutInMilliseconds has passed
    // by `now` since the last progress, the PacketGap warning of the timed
    // check, once per hole, naming the last block read. Live, the test reads
    // the log's clock instead of `now` (see logTimeNow). Never throws.
    void processHoldOnPackets(const Time::DateTime& now, bool fromNetwork) override;
    // Nothing.
    void reset() override;
    // Throws DomainException "Feed::size() should not be called".
    std::size_t size() const override;

    // From a source: the run it follows gave up the hole its feed waited on
    // (in replay, its PacketGap line). When this feed waits on a hole it has not reported,
    // the PacketGap warning of the timed check; otherwise nothing. Never
    // throws.
    void onRecordedGap() noexcept;
    // DatagramSource::Receiver: onRecordedGap.
    void onHoleGivenUp() override { onRecordedGap(); }
    // A datagram longer than the receive buffer was dropped: a BadPacket
    // error naming the feed and both sizes, to the listeners only (see
    // dropStrayDatagram). Never throws. (Also DatagramSource::Receiver: in
    // replay, the recorded run's record of such a datagram.)
    void onDatagramTooLong(std::size_t length, std::size_t limit) noexcept override;

    // The UDP feed's inactivity callback: a NoNetworkActivity warning.
    void onInactivity(const Time::TimeSpan& elapsed);

    // DatagramSource::Receiver: the source's bytes as a datagram received
    // now, originally received at `receivedAt`.
    void onDatagram(const char* bytes, std::size_t size, const timeval& receivedAt) override;

    FeedType::Enum feedType() const noexcept { return feedType_; }
    const std::string& addressText() const noexcept { return addressText_; }
    HandlerCore::MarketData::UdpFeed& udpFeed() noexcept { return udpFeed_; }
    std::int64_t expectedSequenceNumber() const noexcept { return expectedSequenceNumber_; }
    std::int32_t nextMessageSequenceNumber() const noexcept { return nextMessageSequenceNumber_; }
    std::size_t cachedBlocks() const noexcept { return packetCache_.size(); }
    // The first sequence number of the far block the numbering rule kept
    // last (-1: none).
    std::int64_t heldAheadSequenceNumber() const noexcept { return numbering_.newestFirst(); }
    // Whether the numbering rule keeps a far block numbered `first` (told
    // when the numbering followed goes on or follows another).
    bool keepsFarBlock(std::int64_t first) const noexcept { return numbering_.keeps(first); }
    // Whether a block numbered `first` is held behind a hole.
    bool holdsBlock(std::int64_t first) const noexcept { return packetCache_.find(first) != nullptr; }
    std::size_t queuedBlocks() const noexcept { return queue_.size(); }
    // Datagrams of the source delivered to this feed since its construction.
    std::uint64_t sourceDatagrams() const noexcept { return sourceDatagrams_.load(std::memory_order_relaxed); }
    // Errors told through dropStrayDatagram (a datagram dropped before it
    // takes a number, and the numbering's errors: each run of far blocks
    // dropped, a change to a numbering below), and blocks dropped as stale
    // (from a range given up or a numbering left, or a far first block
    // without messages), since the feed's construction.
    std::uint64_t strayDatagrams() const noexcept { return strayDatagrams_; }
    std::uint64_t staleBlocks() const noexcept { return staleBlocks_; }

private:
    // Where a block's datagram is: in the packet's handle (a block delivered
    // as it arrived) or in a shared block (from the cache).
    struct Delivery
    {
        MulticastMessageBlock& block;
        BlockPtr shared;
        System::pool_ptr<Networking::RawMessage>* datagram;
    };

    // A block handed on lately: its first number (-1: none), message count
    // and send time, and whether a reset came since.
    struct HandedPrint
    {
        std::int32_t first = -1;
        std::uint16_t messageCount = 0;
        bool beforeReset = false;
        std::int64_t sentTime = 0;
    };

    // What a PacketGap gives up: a hole whose wait ran out, blocks held
    // past the margin (at once), or the numbering left for another.
    enum class GapKind
    {
        ByTime,
        AtOnce,
        Change
    };

    void processPacket(HandlerCore::MarketData::PacketInfo& info);
    // Whether every message the header counts lies whole within the
    // datagram; if not, the block is dropped and told (dropStrayDatagram).
    bool framesWhole(const MulticastMessageBlock& block, const Util::ByteBuffer& bytes);
    // The walk for a block that does not frame, message by message, to name
    // the one at fault; always false.
    [[gnu::noinline, gnu::cold]] bool refuseFraming(const MulticastMessageBlock& block, const Util::ByteBuffer& bytes);
    // The first stage for a block that frames: the numbering rule where the
    // block does not fit the numbering followed, the session, the packet
    // cache. Inlined into its one caller, as one function with it: every
    // block passes here.
    [[gnu::always_inline]] void sequenceBlock(
        MulticastMessageBlock& block, HandlerCore::MarketData::PacketInfo::Message& handle, std::int64_t nowMs);
    // A live feed's block while the expected number is unknown: the rule's
    // First verdict (the run started with it when Start; Hold: the run
    // expects where the numbering goes on, from nowMs; Old: counted and
    // logged).
    [[gnu::noinline, gnu::cold]] BlockNumberingVerdicts::First firstOfRun(
        const MulticastMessageBlock& block, std::int64_t nowMs);
    // A block far from the numbering followed on a live feed (its datagram
    // in `handle`): kept by the rule (its Far verdict), or it confirms the
    // chain of kept blocks it joins, right after or right before one of
    // them (follow).
    [[gnu::noinline, gnu::cold]] void farBlock(
        MulticastMessageBlock& block, HandlerCore::MarketData::PacketInfo::Message& handle, std::int64_t nowMs);
    // Kept blocks are confirmed by `block`: the change is told (an error for
    // a numbering below; a PacketGap while a run is on, which the owner
    // answers with a reset), and the kept blocks of the numbering now
    // followed are sequenced again from the first of the chain confirmed;
    // the other kept blocks are dropped, each run told.
    [[gnu::noinline, gnu::cold]] void follow(const MulticastMessageBlock& block, std::int64_t nowMs);
    // Sequences `blocks` again, in their order, at nowMs, until the feed
    // is stopped.
    [[gnu::noinline, gnu::cold]] void sequenceAgain(std::vector<BlockPtr>& blocks, std::int64_t nowMs);
    // The numbering followed hands `block` on while far blocks are kept:
    // remembered for takeInReached (the first such block of the datagram's
    // turn).
    [[gnu::noinline, gnu::cold]] void refuteCandidates(const MulticastMessageBlock& block);
    // Once the datagram is sequenced: the kept blocks the run reached are
    // sequenced again at nowMs, again while that moves the run on; the
    // others are dropped, each run of them told.
    [[gnu::noinline, gnu::cold]] void takeInReached(std::int64_t nowMs);
    // A live block below the number expected: true when a block handed on
    // lately at its number, or holding it, was another (another send time,
    // message count or first number): an error, then a PacketGap that voids
    // what the books took from it (since the last reset; one handed on
    // before it is told by the error alone, the books voided already); false
    // for a copy, or one older than those remembered, but for a block of the
    // run's numbering below its first block, which is told (a late block, or
    // a stray: a run may have started on strays).
    [[gnu::noinline, gnu::cold]] bool doubtHanded(const MulticastMessageBlock& block);
    // The block handed on lately (the last s_handedPrints) that holds the
    // number `first`, or null.
    const HandedPrint* handedHolding(std::int64_t first) const noexcept;
    // A block the rule found old (`left`: a numbering left had its number):
    // an error when a block handed on before differs from it (see
    // doubtHanded), or when, of no block remembered, a numbering left had
    // its number or it lies below the run's first block (tellBelowFirst);
    // nothing for a copy.
    void tellDiffering(const MulticastMessageBlock& block, bool left);
    // An error for a block of the run's session numbered below its first
    // block (within the margin, or it would be far).
    void tellBelowFirst(const MulticastMessageBlock& block);
    // An error for a block of the run numbered below every block the feed
    // remembers handing on: nothing tells whether it is a copy.
    void tellForgotten(const MulticastMessageBlock& block);
    // A live block numbered as one held behind a hole: true when their
    // bytes differ (an error, and the hole is given up at once, both
    // dropped); a copy: false.
    [[gnu::noinline, gnu::cold]] bool doubtHeld(
        const MulticastMessageBlock& block, const Networking::RawMessage& datagram);
    // The words of an error that block `first` differs from `which`, the
    // block of its number the feed handed on, holds or kept, and what
    // becomes of them (`outcome`).
    std::string doubtWords(std::int64_t first, const char* which, const char* outcome) const;
    // Tells `text` (an error), then voids the books as at a gap (a
    // PacketGap naming `first`, the numbers below staleEnd given up) unless
    // the listener stopped or reset the feed meanwhile; true.
    bool doubt(std::int32_t first, std::int64_t staleEnd, const std::string& text);
    // A block at or past watchFrom_: true when a numbering left had its
    // number (dropLeft); else the far blocks kept, if any, wait for the end
    // of the turn (refuteCandidates), and watchFrom_ is set anew.
    [[gnu::noinline, gnu::cold]] bool watched(const MulticastMessageBlock& block);
    // watchFrom_ from the far blocks kept and leftAhead_.
    void watch() noexcept;
    // The end of a datagram's turn that left work (turnWork_): the kept
    // blocks the run reached are taken in (takeInReached), then the errors
    // about far blocks are told.
    [[gnu::noinline, gnu::cold]] void endTurn(std::int64_t nowMs);
    // A block at the number expected, at or past leftAhead_: true when a
    // numbering left had its number (it is old: dropLeft); else leftAhead_
    // moves past the numberings the run has passed.
    [[gnu::noinline, gnu::cold]] bool leftHas(std::int64_t first);
    // A block at the number expected that a numbering left had: counted and
    // logged, told unless it is a copy of the block handed on there, and
    // the hole it leaves, which nothing can fill, given up at once (a
    // PacketGap) up to where that numbering was left.
    [[gnu::noinline, gnu::cold]] void dropLeft(const MulticastMessageBlock& block);
    // A digest of a datagram's bytes (FNV-1a), for far blocks kept: two of
    // one number are copies only when their bytes are.
    static std::uint64_t printOf(const Util::ByteBuffer& bytes) noexcept;
    // The words that open an error about dropping kept blocks `c`.
    std::string droppedWords(const BlockNumberingVerdicts::Run& c) const;
    // The words of an error about kept blocks `c` that say where they lie,
    // the number expected being `expected`.
    std::string farWords(const BlockNumberingVerdicts::Run& c, std::int64_t expected) const;
    // An error about a far block, told once the block is sequenced
    // (processPacket).
    void deferStray(std::string text);
    // Blocks wait behind a hole.
    bool waiting() const noexcept { return !packetCache_.empty(); }
    // The wait ran out: the hole is given up.
    void giveUp();
    // The gap test by time alone, nowMs on the blocks' clock; afterLook:
    // live, the receiver looked at the socket before (see LookedGapCheck).
    void checkGapTimeout(std::int64_t nowMs, bool afterLook);
    // Live, while blocks wait behind a hole: asks the receiver for the idle
    // call of the timed check, at the end of the wait or, once it ran out
    // by nowMs, at once.
    void requestTimedCheck(std::int64_t nowMs);
    // The PacketGap warning, naming the block.
    void reportGap(std::int32_t blockSequenceNumber, GapKind kind);
    // Before a live feed's hole is given up: every number below staleEnd
    // (the end of the newest block held) is stale from now on.
    void rememberGivenUp(std::int64_t staleEnd) noexcept;
    // A datagram that is no message block: it carries no sequence number
    // that could be trusted, so it changes nothing (books, expected number,
    // a pending hole and its blocks stay as they are); the listeners get the
    // error, the owner does not (it would recover the books), and the log
    // gets its line within the limit of strayLog_.
    void dropStrayDatagram(KnownErrors::Enum code, const std::string& text);
    // Writes the count of the stray-datagram lines held back, when due by
    // nowMs (force: whatever the time).
    void flushStrayLog(std::int64_t nowMs, bool force);
    // Live, the clock of the blocks' progress times and of the gap test by
    // time: the log's (the logger's watch, or the log clock without a
    // logger), so that a replay, which reads the times of the logged lines,
    // finds the same time passed between the same records.
    Time::DateTime logTimeNow() const;
    // Second stage; false when the caller must return at once.
    bool deliver(Delivery& delivery);
    // The feed's first block since the reset: the owner hears of it; false
    // when it reset the feed meanwhile.
    [[gnu::noinline, gnu::cold]] bool firstOfFeed(const MulticastMessageBlock& block);
    // Queue mode: the block is held in the queue.
    [[gnu::noinline]] void queueBlock(Delivery& delivery);
    // The second stage for a block off the number it expects: a gap
    // (false) or an old block skipped (true).
    [[gnu::noinline, gnu::cold]] bool outOfSequence(const MulticastMessageBlock& block);
    BlockPtr share(Delivery& delivery);
    void processIncomingMessageBlock(
        const MulticastMessageBlock& block, const Networking::RawMessage* datagram, bool fromQueue);
    void processMessages(
        const MulticastMessageBlock& block, const Networking::RawMessage& datagram, std::uint64_t resets);
    void dispatchMessage(const char* data, std::size_t size);
    void onMulticastMessageBlockQueueOverflow(const BlockPtr& oldest);

    void invokeWarning(KnownWarnings::Enum code, const std::string& text);
    void invokeError(KnownErrors::Enum code, const std::string& text);
    void invokeSessionNumberChange(std::int16_t previous, std::int16_t current, const std::string& text);
    void reportFailure(const char* operation) noexcept;

    template <typename Chain> void log(const Chain& message)
    {
        if (logger_ != nullptr)
            logger_->log(message);
    }

    FeedOwner& client_;
    ListenerHolder& listeners_;
    MulticastMessageDispatcher& dispatcher_;
    Logging::Logger* logger_;
    // Null live.
    DatagramSource* source_;
    const std::string addressText_;
    HandlerCore::MarketData::UdpFeed& udpFeed_;
    PoolManagerPtr poolManager_;
    Cache packetCache_;
    const std::uint64_t sequenceGapMargin_;
    const std::uint64_t gapTimeoutInMilliseconds_;
    std::int64_t expectedSequenceNumber_;
    bool lastBlockEmpty_;
    // Original reception time of the last progress.
    std::int64_t lastProgressTimeMs_;
    // PacketGap was raised for the hole behind the last progress.
    bool gapReported_ = false;
    // The last progress time for which a wake-up was asked (-1: none), and
    // whether it was asked after the wait ran out.
    std::int64_t wakeRequestedAtMs_ = -1;
    bool wakeRequestedOver_ = false;
    // Live: a hole is given up only on a look that began once it was due.
    LookedGapCheck look_;
    // The sequence number of the last block read (-1: none since the reset).
    std::int32_t lastBlockSequenceNumber_ = -1;
    std::uint64_t strayDatagrams_ = 0;
    std::uint64_t staleBlocks_ = 0;
    // A flood of bad datagrams must not fill the disk.
    Util::LogRateLimiter strayLog_;
    Queue queue_;
    MessageInfo messageInfo_;
    const FeedType::Enum feedType_;
    std::int32_t registeredSessionNumber_;
    std::int32_t nextMessageSequenceNumber_;
    // The number expected next as told to the client: past the largest
    // sequence number (a block numbered 2147483647 came last) the wire's
    // 32 bits have wrapped, and the number meant is 2147483648.
    std::int64_t nextMessageNumberText() const noexcept
    {
        return nextMessageSequenceNumber_ < -1 ? std::int64_t {static_cast<std::uint32_t>(nextMessageSequenceNumber_)}
                                               : nextMessageSequenceNumber_;
    }
    std::int32_t firstSequenceNumber_;
    const bool logPackets_;
    bool queueMode_;
    bool started_;
    // Counts resets, so that a block being processed notices one made by a
    // callback.
    std::uint64_t resetCount_;
    // The overflow handler ran during the current push.
    bool queueOverflowed_;
    std::string overflowText_;
    // Which numbering the feed follows where a block does not fit it.
    BlockNumberingRule<BlockPtr> numbering_;
    // The errors about far blocks to tell once the block is sequenced.
    std::vector<std::string> pendingStrays_;
    // The block of this datagram's turn with which the numbering followed
    // went on while far blocks were kept (-1: none), and the number it
    // expected then.
    std::int64_t wentOnBlock_ = -1;
    std::int64_t wentOnExpected_ = -1;
    // Where the first numbering left ahead of the run began on its own (the
    // max: none): a block at the number expected from there on is checked.
    std::int64_t leftAhead_ = std::numeric_limits<std::int64_t>::max();
    // A block numbered from here on is looked at off the steady path
    // (watched): the lowest number while far blocks are kept, else
    // leftAhead_. Lowered whenever a far block is kept or leftAhead_ moves;
    // a stale lower value costs one look, which sets it anew.
    std::int64_t watchFrom_ = std::numeric_limits<std::int64_t>::max();
    // The datagram's turn left work for its end (endTurn).
    bool turnWork_ = false;
    // What the blocks handed on lately were, by number: a later block of a
    // number handed on is a copy when its header's first number, send time
    // and message count are the same (what is at hand on the steady path).
    // `block` is a copy of the one handed on: the same first number,
    // message count and send time.
    static bool sameHanded(const HandedPrint& handed, const MulticastMessageBlock& block) noexcept
    {
        return handed.first == block.sequenceNumber
            && handed.messageCount == static_cast<std::uint16_t>(block.messageCount)
            && handed.sentTime == block.sentTime;
    }
    static constexpr std::size_t s_handedPrints = 64;
    HandedPrint handed_[s_handedPrints];
    FragmentWrapperProcessor fragments_;
    // From a source: the message the next datagram is copied into (see onDatagram),
    // and the coarse clock's last reading with its DateTime.
    HandlerCore::MarketData::PacketInfo::Message sourceMessage_;
    timespec sourceClock_ {};
    Time::DateTime sourceNow_;
    // Written by the source's thread (onDatagram), read by the handler once
    // the replay ends; a count alone, ordering nothing.
    std::atomic<std::uint64_t> sourceDatagrams_ {0};
};

}
}
}
}
