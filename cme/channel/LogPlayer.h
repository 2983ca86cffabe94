// ChannelModel::LogPlayer: one replay of a channel's log files on the
// caller's thread.
//
// The head of the first file gives the session settings, the use of TCP
// recovery and the feeds of the logged session; every packet record then
// goes, by the type of the feed it was received on, to a replay point that
// does what live processing does with such a packet:
//
//   Incremental           realtime processing (sequencing, queue, gaps)
//   Instrument            the instrument recovery, when one runs
//   Snapshot, MboSnapshot the market recovery, when one runs
//   Historical            the logged packets of a TCP recovery
//   InstrumentCache       the cache recovery a replayed join began
//
// The instrument cache file is never read, cleared or written: a join that
// recovers from the cache takes the cache records logged after it (source
// <channel>InstrumentCache), and its recovery ends at the first record of
// another feed, or at the end of the log.
//
// The incremental receiver does not run: a packet record is written when
// realtime processing receives the packet, so the log holds the stream as
// the receiver handed it on, in processing order under the channel lock
// (the engine's workers only). Where the receiver left a numbering for one
// below it, the log goes on below the last number; where it doubted a
// packet handed on, the log holds the other packet of its number after it:
// the replay makes the same calls there. A packet the receiver gave up
// waiting for, on an arrival or when the wait ran out with nothing
// arriving, shows only as the jump to the packet behind it, at the point
// where that packet was handed on; the replay meets the same gap at the
// same point, whatever the log's clock says. The receiver's "Cannot wait
// for packet" warning itself is not repeated.
//
// The TCP point stands in for the replay service: a gap met during replay
// asks it for the range, and the Historical records that follow in the log
// are the service's answer. A record of another feed before the range is
// complete ends that recovery as failed.
//
// Thread safety: one player runs on one thread; each point takes the
// channel lock for its packet.
#pragma once

#include "cme/channel/ChannelModel.h"
#include "cme/channel/ReplayLogHead.h"
#include "cme/channel/TcpRecovery.h"

#include <cstdint>
#include <memory>

namespace Quarn::CME::Telq
{

class ChannelModel::LogPlayer
{
public:
    class ReplayPoint
    {
    public:
        virtual ~ReplayPoint() = default;
        // Processes one packet record, under the channel lock.
        virtual void replay(SharedPacket& packet) = 0;
    };
    // A point that hands each packet, under the channel lock, to one
    // channel operation.
    // `Operation` is a member function of the channel or of its recovery
    // (ChannelRecovery.h).
    template <auto Operation>
    class ChannelPoint;
    // An incremental packet as the incremental receiver handed it on,
    // without arbitration; a number not above the last one is a switch of
    // numbering, or, for a number of the latest 64 handed on, the packet
    // the receiver doubted it for (RealtimeProcessor.h).
    class RealtimeProcessor;
    // Instrument and snapshot packets, for the recovery that runs.
    using InstrumentRecovery = ChannelPoint<&ChannelRecovery::takeInstrument>;
    using MarketRecovery = ChannelPoint<&ChannelRecovery::takeSnapshot>;
    using CachedInstrumentRecovery = ChannelPoint<&ChannelRecovery::replayCachedInstrument>;
    class TcpRecovery;

    // The points of every feed type, for one replay of `channel`.
    explicit LogPlayer(ChannelModel& channel);
    ~LogPlayer();

    LogPlayer(const LogPlayer&) = delete;
    LogPlayer& operator=(const LogPlayer&) = delete;

    // Replays the files of `settings` to their end. Throws what reading the
    // head and the records throws (the replay then fails as a whole), and
    // std::runtime_error "Log files [<files>] hold no packet record of
    // channel <n>: " + why, when no record reached a point; processing
    // failures are handled as in live operation.
    void run(const ReplaySettings& settings) const;

private:
    // Under the channel lock: preparation with the logged (or given)
    // settings, the enquirer of the logged TCP recovery, the log lines of
    // the replayed feeds, and processing begun in state Replaying.
    void beginReplay(const ReplaySessionSettings& settings, const LogFeeds& feeds) const;
    // The last record is processed: log line, onStopped, Stopped.
    void onEndOfReplay() const;

    ChannelModel& channel_;
    TinyMap<NetFeedType::Enum, std::shared_ptr<ReplayPoint>> points_;
    TcpRecovery* tcpRecovery_ = nullptr;
};

class ChannelModel::LogPlayer::TcpRecovery final : public ReplayPoint, public TcpRecoveryEnquirer
{
public:
    explicit TcpRecovery(ChannelModel& channel) noexcept
        : channel_(channel)
    {
    }

    void replay(SharedPacket& packet) override;
    // Notes the gap; its packets come as the Historical records that follow
    // (Waiting).
    TcpRecoveryEnd recover(unsigned int channel, const PacketInterval& interval, TcpRecoveryService& service) override;

    // Ends a recovery still waiting for packets as failed (a record of
    // another feed came first). Nothing when none waits.
    void abandon();

private:
    enum class State : std::int32_t
    {
        None = 0,
        Requested = 1,
        InProgress = 2
    };

    // Under the lock: the end of the recovery, state back to None.
    void end(const RecoveryCompletionArgs& args);

    ChannelModel& channel_;
    State state_ = State::None;
    PacketInterval interval_;
};

}
