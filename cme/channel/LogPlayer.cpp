/*
 * Replays the records of log files through a stopped channel as if the packets came from its
 * feeds. The run reads the head of the first usable file for the feeds and settings, puts the
 * channel into its replaying state, then takes the records one by one, finds the feed of each by
 * its source text and hands the packet to the replay point registered for that feed's type. The
 * points take the channel lock for one packet at a time and drive the channel's incremental and
 * recovery handling. TCP recovery is driven backwards: the channel's request is only noted, and
 * the historical records that follow in the log answer it. Whether the run ends or throws, the TCP
 * point is withdrawn from the channel and the run is ended.
 */
#include "cme/channel/LogPlayer.h"

#include "cme/channel/PacketChain.h"
#include "cme/channel/RecentPackets.h"

#include "cme/base/FileLogger.h"
#include "cme/base/LogReader.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace Quarn::CME::Telq
{

namespace
{

// The packet a record is read into, back to its factory however the
// record's routing ends.
class PooledPacket
{
public:
    explicit PooledPacket(SharedPacketFactory& factory)
        : packet_(factory.construct())
    {
    }
    ~PooledPacket() { packet_->release(); }

    // A copy would release the same packet to the factory a second time.
    PooledPacket(const PooledPacket&) = delete;
    PooledPacket& operator=(const PooledPacket&) = delete;

    SharedPacket& operator*() const noexcept { return *packet_; }

private:
    SharedPacket* packet_;
};

// The source feed of the cache records of channel `channel`.
LogFeed cacheFeed(unsigned channel)
{
    // The id is the same text under which the run registers this feed: channel 310 gives
    // "310InstrumentCache".
    LogFeed feed;
    feed.id = std::to_string(channel) + "InstrumentCache";
    feed.type = NetFeedType::InstrumentCache;
    feed.role = NetFeedRole::A;
    return feed;
}

// "[a, b]": the files a failure names.
std::string fileList(const std::vector<std::string>& files)
{
    std::string text = "[";
    for (std::size_t i = 0; i < files.size(); ++i)
    {
        if (i != 0)
            text += ", ";
        text += files[i];
    }
    return text + "]";
}

// Why a replay that reached the end of its files delivered no packet: every
// file was skipped as the log being written, the files hold only records
// of feeds that are not the channel's, or no packet record at all, in a log
// of this library (its head was read) or in something else.
[[noreturn]] void throwNothingReplayed(unsigned channel, const std::vector<std::string>& files, bool anyRead,
                                       bool headRead, const std::vector<std::string>& otherSources)
{
    std::string text = "Log files " + fileList(files) + " hold no packet record of channel " +
                       std::to_string(channel) + ": ";
    // The order of the tests matters: with every file skipped nothing was read, so the later
    // reasons would mislead; foreign sources prove that packet records exist; only without them
    // does the head decide between an empty session and a file of another kind.
    if (!anyRead)
        text += "the Handler writes its own log into them, so none was replayed. ";
    else if (!otherSources.empty())
        text += "their packet records come from feeds " + fileList(otherSources) +
                ", which the head of the first file does not list for the channel. ";
    else if (headRead)
        text += "the logged session received no packet. ";
    else
        text += "none of their lines is a packet record or a head line of this library's log, so they are not "
                "logs of this library (a compressed log is to be decompressed first). ";
    throw std::runtime_error(text);
}

// At most this many foreign sources are named, each cut to s_sourceLength
// characters: they are text of the file, of any length.
constexpr std::size_t s_namedSources = 4;
constexpr std::size_t s_sourceLength = 64;

// `files` without the one the bound file logger is writing (each skipped
// one with a warning line).
std::vector<std::string> replayableLogFiles(ChannelEvents& events, const std::vector<std::string>& files)
{
    // Replaying the file being written would read back the records the
    // replay itself appends, without end.
    const auto* fileLogger = dynamic_cast<const FileLogger*>(&events.logger());
    // Files are compared by device and inode, not by name, so the log being written is recognised
    // through another path or a link too.
    struct stat written;
    // Without a file logger, or when its file cannot be examined, there is nothing to compare with
    // and the whole list is kept.
    if (fileLogger == nullptr || ::stat(fileLogger->settings().filename.c_str(), &written) != 0)
        return files;
    std::vector<std::string> replayable;
    for (const std::string& file : files)
    {
        struct stat candidate;
        // A file that cannot be examined stays in the list, so it is not dropped here silently.
        if (::stat(file.c_str(), &candidate) == 0 && candidate.st_dev == written.st_dev
            && candidate.st_ino == written.st_ino)
        {
            events.log(LogSeverity::Important, LogCategory::Warning, events.source(), [&](std::string& message) {
                message += "Log file [";
                message += file;
                message += "] is skipped because the Handler is writing its own log into it. ";
            });
            continue;
        }
        replayable.push_back(file);
    }
    return replayable;
}

// A source of 64 characters is kept whole; one of 65 becomes its first 64 and "...". Sources that
// differ only after the cut therefore count as one in the list of foreign sources.
std::string shortened(const std::string& source)
{
    return source.size() <= s_sourceLength ? source : source.substr(0, s_sourceLength) + "...";
}

}

// Turns a member function, fixed at compile time, into a replay point. The operation may belong to
// the channel or to its recovery part: the one that can be invoked on the channel with a packet is
// called there, any other on `recovery_`.
template <auto Operation>
class ChannelModel::LogPlayer::ChannelPoint final : public ReplayPoint
{
public:
    explicit ChannelPoint(ChannelModel& channel) noexcept
        : channel_(channel)
    {
    }

    void replay(SharedPacket& packet) override
    {
        ChannelLock::Hold hold(channel_.lock_);
        if constexpr (std::is_invocable_v<decltype(Operation), ChannelModel&, SharedPacket&>)
            (channel_.*Operation)(packet);
        else
            (channel_.recovery_.*Operation)(packet);
    }

private:
    ChannelModel& channel_;
};

// Sorts incremental packets by sequence number into three cases: a newer one is processed as
// usual, one still among the recent packets is passed on as doubted together with what was kept of
// the earlier one, and any other is taken as a switch of the numbering.
class ChannelModel::LogPlayer::RealtimeProcessor final : public ReplayPoint
{
public:
    explicit RealtimeProcessor(ChannelModel& channel) noexcept
        : channel_(channel)
    {
    }

    void replay(SharedPacket& packet) override
    {
        ChannelLock::Hold hold(channel_.lock_);
        const std::uint32_t seqNumber = packet.seqNumber();
        // The signed difference keeps the order across the wrap of the 32-bit counter: after
        // 4294967294, packet 3 differs by 5 and is newer, though its number is smaller. The first
        // packet has nothing to compare with and is accepted whatever its number.
        if (!started_ || static_cast<std::int32_t>(seqNumber - last_) > 0)
        {
            started_ = true;
            last_ = seqNumber;
            recent_.note(packet);
            channel_.onIncremental(packet);
            return;
        }
        if (const HandedPacket* const found = recent_.find(seqNumber))
        {
            // A copy: the callbacks may reset what keeps it.
            const HandedPacket handed = *found;
            recent_.markDoubted(seqNumber);
            channel_.onDoubtedPacket(handed, packet);
            return;
        }
        // The number is not newer and not remembered, so counting starts again from it. With last_
        // at 9000 and packet 1 arriving, last_ becomes 1 and packet 2 is then newer; the old
        // packets are forgotten so that their numbers cannot match those of the new numbering.
        last_ = seqNumber;
        recent_.clear();
        recent_.note(packet);
        channel_.onNumberingSwitch(packet);
    }

private:
    ChannelModel& channel_;
    bool started_ = false;
    std::uint32_t last_ = 0;
    RecentPackets recent_;
};

// Nothing is fetched and the service is not used: the interval is kept and Waiting returned, and
// the packets come later through `replay` from the log's historical records.
TcpRecoveryEnd ChannelModel::LogPlayer::TcpRecovery::recover(unsigned int, const PacketInterval& interval,
                                                             TcpRecoveryService&)
{
    interval_ = interval;
    state_ = State::Requested;
    return TcpRecoveryEnd {TcpRecoveryEnd::Waiting, std::string()};
}

void ChannelModel::LogPlayer::TcpRecovery::replay(SharedPacket& packet)
{
    ChannelLock::Hold hold(channel_.lock_);
    // Historical records that no request of the channel precedes are ignored.
    if (state_ == State::None)
        return;
    // The beginning is announced with the first packet, not with the request, and once per
    // request.
    if (state_ == State::Requested)
    {
        state_ = State::InProgress;
        channel_.recovery_.onTcpRecovery(interval_);
    }
    try
    {
        // Out of sequence: the live session failed that attempt here, and
        // the log holds the retry next.
        channel_.recovery_.replayRecovered(packet);
    }
    catch (const TcpRecoveryAbandoned& abandoned)
    {
        end(RecoveryCompletionArgs(RecoveryCompletionStatus::Failed, abandoned.what()));
        return;
    }
    // The interval's last number itself is not waited for: with last 120, the recovery succeeds
    // once the channel's last sequence number is 119.
    if (channel_.realtime_.lastSeqNumber() >= interval_.last - 1)
        end(RecoveryCompletionArgs(RecoveryCompletionStatus::Succeeded));
}

// Called by the run ahead of a record from another feed: the log has moved on, so a request still
// open there gets no more packets and ends as Failed. Does nothing when no request is open.
void ChannelModel::LogPlayer::TcpRecovery::abandon()
{
    if (state_ == State::None)
        return;
    ChannelLock::Hold hold(channel_.lock_);
    // A recovery whose first packet never came still begins, so that its
    // end pairs with a beginning.
    if (state_ == State::Requested)
        channel_.recovery_.onTcpRecovery(interval_);
    end(RecoveryCompletionArgs(RecoveryCompletionStatus::Failed, "Cannot recover missed packets using TCP recovery. "));
}

void ChannelModel::LogPlayer::TcpRecovery::end(const RecoveryCompletionArgs& args)
{
    // Cleared before the end is reported, because that call can lead to a new `recover`; clearing
    // afterwards would wipe out the new request.
    state_ = State::None;
    // A copy: a gap met while the queue drains asks this point anew.
    const PacketInterval interval = interval_;
    channel_.recovery_.onEndOfTcpRecovery(interval, args);
}

// ChannelModel::replay (ChannelModel.h): the state claimed, the files run by
// a player, and a failure of the replay as a whole raised as an error.
bool ChannelModel::replay(const ReplaySettings& settings)
{
    if (refuseReentry("replay", Issue::ReplayFailure, "Cannot replay market data. "))
        return false;
    // Only a stopped channel can be replayed; on any other state the call returns false and
    // changes nothing here.
    if (!claimState(State::Stopped, State::Starting))
        return false;
    // The player and its points are already destroyed when a catch clause calls this, so the
    // channel's choice of the TCP point is withdrawn before the error is raised and the run ended.
    // A null reason stands for an exception that is not a std::exception.
    const auto fail = [this](const char* reason) {
        std::string text = "Cannot replay market data. ";
        text += reason != nullptr ? reason : "Unidentified error caught. ";
        ChannelLock::Hold hold(lock_);
        recovery_.chooseTcpRecovery(nullptr);
        events_.raiseError(Issue::ReplayFailure, text);
        endRun();
    };
    try
    {
        // The replay runs to its end on the calling thread; true means that at least one packet
        // was delivered.
        LogPlayer player(*this);
        player.run(settings);
        return true;
    }
    catch (const std::exception& e)
    {
        fail(e.what());
    }
    catch (...)
    {
        fail(nullptr);
    }
    return false;
}

ChannelModel::LogPlayer::LogPlayer(ChannelModel& channel)
    : channel_(channel)
{
    points_.insert(NetFeedType::Incremental, std::make_shared<RealtimeProcessor>(channel));
    points_.insert(NetFeedType::Instrument, std::make_shared<InstrumentRecovery>(channel));
    // Both snapshot types share one point, so whatever it holds is common to them.
    auto market = std::make_shared<MarketRecovery>(channel);
    points_.insert(NetFeedType::MboSnapshot, market);
    points_.insert(NetFeedType::Snapshot, market);
    auto tcp = std::make_shared<TcpRecovery>(channel);
    // The plain pointer is taken before the move; `points_` keeps the object alive.
    tcpRecovery_ = tcp.get();
    points_.insert(NetFeedType::Historical, std::move(tcp));
    points_.insert(NetFeedType::InstrumentCache, std::make_shared<CachedInstrumentRecovery>(channel));
}

ChannelModel::LogPlayer::~LogPlayer() = default;

// Settings and TCP point are put in place first and the state changes to Replaying last, all under
// one hold of the lock.
void ChannelModel::LogPlayer::beginReplay(const ReplaySessionSettings& settings, const LogFeeds& feeds) const
{
    ChannelLock::Hold hold(channel_.lock_);
    channel_.prepareToProcessing(settings.logged.settings);
    channel_.recovery_.chooseTcpRecovery(settings.tcpRecovery);
    if (channel_.recovery_.tcpChosen())
    {
        channel_.events_.logText(LogSeverity::Important, LogCategory::Info, "TCP recovery settings [<Use of TCP recovery detected while replaying data from log>]. ");
    }
    channel_.events_.log(LogSeverity::Important, LogCategory::Info, channel_.events_.source(), [&](std::string& message) {
        message += "Used feeds ";
        for (const LogFeeds::Entry& feed : feeds)
            ChannelEvents::appendFeedText(message, feed.second);
        message += ". ";
    });
    channel_.beginProcessing(ChannelModel::State::Replaying);
}

// The regular counterpart of the failure path in `replay`: the TCP point is withdrawn while the
// player still exists, then the run is ended.
void ChannelModel::LogPlayer::onEndOfReplay() const
{
    ChannelLock::Hold hold(channel_.lock_);
    channel_.recovery_.chooseTcpRecovery(nullptr);
    channel_.events_.logText(LogSeverity::Important, LogCategory::Info, "Market data replay accomplished. ");
    channel_.endRun();
}

void ChannelModel::LogPlayer::run(const ReplaySettings& settings) const
{
    if (settings.logFiles.empty())
        throw std::runtime_error("Cannot replay log files because list of files to be replayed is empty. ");
    ReplaySessionSettings session;
    if (settings.sessionSettings)
    {
        session.logged.settings = *settings.sessionSettings;
        session.logged.given = true;
    }
    const std::vector<std::string> files = replayableLogFiles(channel_.events_, settings.logFiles);
    bool tcpRecoveryUsed = false;
    LogFeeds feeds;
    // Only the first file left after the skipping is searched for a head. If all were skipped, the
    // feeds stay empty and the run ends in the error for nothing replayed.
    if (!files.empty())
        fromFile(channel_.resources_.settings.channel, files.front(), session.logged, tcpRecoveryUsed, feeds);
    if (tcpRecoveryUsed)
        session.tcpRecovery = tcpRecovery_;
    const bool headRead = !feeds.empty();
    // Runs before the cache feed is added, since it logs the list of used feeds.
    beginReplay(session, feeds);
    // The cache records a join wrote; not among the logged feeds, which are
    // those of the network.
    if (!feeds.empty())
        feeds.insert(std::to_string(channel_.resources_.settings.channel) + "InstrumentCache", cacheFeed(channel_.resources_.settings.channel));
    const auto endCacheRecovery = [this] {
        ChannelLock::Hold hold(channel_.lock_);
        channel_.recovery_.endReplayedCacheRecovery();
    };

    LogReader reader(files);
    std::string source;
    NetFeedType::Enum lastType = NetFeedType::InstrumentCache;
    ReplayPoint* point = nullptr;
    std::uint64_t delivered = 0;
    std::vector<std::string> otherSources;
    for (;;)
    {
        // Each pass takes its own packet, which goes back to the factory on every way out of the
        // pass: the next record, the end of the files or an exception.
        PooledPacket packet(channel_.resources_.packetFactory);
        if (!reader.advance(source, *packet))
            break;
        // The entry is handed to the packet by pointer, so `feeds` must not change while the loop
        // runs.
        const LogFeed* feed = feeds.find(source);
        if (feed == nullptr)
        {
            // The names serve only the error for nothing replayed, so collecting stops with the
            // first delivered packet.
            if (delivered == 0 && otherSources.size() < s_namedSources)
            {
                std::string named = shortened(source);
                if (std::find(otherSources.begin(), otherSources.end(), named) == otherSources.end())
                    otherSources.push_back(std::move(named));
            }
            continue;
        }
        // The lookup is repeated only when the feed type changes or no point is at hand, so the
        // starting value of `lastType` has no effect.
        if (point == nullptr || feed->type != lastType)
        {
            const std::shared_ptr<ReplayPoint>* found = points_.find(feed->type);
            point = found != nullptr ? found->get() : nullptr;
            lastType = feed->type;
        }
        if (point == nullptr)
            continue;
        // Must precede the delivery, so that the open recovery is closed before the channel sees
        // the next packet. Historical records are exempt because they are its answer.
        if (feed->type != NetFeedType::Historical && session.tcpRecovery != nullptr)
            tcpRecovery_->abandon();
        // Cache records have no end mark in this loop; the first delivered record of another feed
        // ends their recovery.
        if (feed->type != NetFeedType::InstrumentCache)
            endCacheRecovery();
        (*packet).setSource(feed);
        point->replay(*packet);
        ++delivered;
    }
    // The exception leads to the failure path of `replay`, which ends the run in place of the two
    // calls below.
    if (delivered == 0)
        throwNothingReplayed(channel_.resources_.settings.channel, settings.logFiles, !files.empty(), headRead, otherSources);
    // Needed for a log whose last delivered record is a cache record, as no later one ends that
    // recovery.
    endCacheRecovery();
    onEndOfReplay();
}

}
