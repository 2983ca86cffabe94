// ChannelModel (ChannelModel.h), its feeds: the clusters and TCP feeds,
// built at a start and destroyed at a stop; their connection, receive,
// silence and failure events; and the packet wait kept on the incremental
// feeds for the engine.
#include "cme/channel/ChannelModel.h"

#include "cme/base/PacketRecord.h"
#include "cme/network/PacketHandOver.h"

#include <stdexcept>

namespace Quarn::CME::Telq
{

namespace
{

// The layout a feed cluster joins for a layout setting: the realtime
// setting's type is the cluster's; the recovery setting's shares its values.
MulticastFeedLayout::Enum multicastFeedLayout(RealtimeFeedLayout::Enum layout) noexcept
{
    return layout;
}
MulticastFeedLayout::Enum multicastFeedLayout(RecoveryFeedLayout::Enum layout) noexcept
{
    return static_cast<MulticastFeedLayout::Enum>(layout);
}

const char* const s_noFeedEngine =
    "An instance of the FeedEngine class is required for a successful run. Without a valid instance of the "
    "FeedEngine class bound to the Handler, it is not able to receive market data transmitted by the MDP. Please, "
    "bind a FeedEngine instance to the Handler before starting processing market data. ";

}

void ChannelModel::appendFeedText(std::string& out, const NetFeed& feed)
{
    out += "[id=";
    out += feed.id;
    out += ",type=";
    toStr(out, feed.type);
    out += ",role=";
    out += static_cast<char>(feed.role);
    out += ']';
}

MulticastFeedCluster* ChannelModel::cluster(NetFeedType::Enum type)
{
    switch (type)
    {
    case NetFeedType::Incremental:
        return incrementalCluster_.get();
    case NetFeedType::Instrument:
        return instrumentCluster_.get();
    case NetFeedType::Snapshot:
        return snapshotCluster_.get();
    case NetFeedType::MboSnapshot:
        return mboSnapshotCluster_.get();
    default:
        throw std::runtime_error("Cannot access feed cluster because feed cluster concept is not supported for "
                                 "requested feed type. ");
    }
}

void ChannelModel::logUsedFeeds()
{
    log(LogSeverity::Important, LogCategory::Info, channelId_, [this](std::string& message) {
        message += "Used feeds ";
        for (const Cluster* slot : {&incrementalCluster_, &instrumentCluster_, &snapshotCluster_, &mboSnapshotCluster_})
        {
            if (!*slot)
                continue;
            for (std::size_t i = 0; i < (*slot)->feedCount(); ++i)
                appendFeedText(message, (*slot)->feed(i));
        }
        for (const std::shared_ptr<TcpFeed>& feed : tcpRecovery_.feeds())
            appendFeedText(message, *feed);
        message += ". ";
    });
}

void ChannelModel::constructFeeds()
{
    if (feedEngine_ == nullptr)
        throw std::runtime_error(s_noFeedEngine);
    const FeedSettings& feeds = settings_.feedSettings;
    const Configuration configuration(feeds.connectivityConfigurationFile);
    logConfigurationBrief(configuration);
    ChannelConnectionInfo connections;
    fromConfiguration(connections, configuration, settings_.channel);

    constructCluster(incrementalCluster_, NetFeedType::Incremental, feeds.incrementalFeeds,
                     incrementalReceiver_, connections.incremental);
    if (marketRecoveryCanHappen())
    {
        if (sessionSettings_.marketRecovery != MarketRecoveryOptions::MbpOnly)
            constructCluster(mboSnapshotCluster_, NetFeedType::MboSnapshot, feeds.mboSnapshotFeeds,
                             mboSnapshotReceiver_, connections.mboSnapshot);
        if (sessionSettings_.marketRecovery != MarketRecoveryOptions::MboOnly)
            constructCluster(snapshotCluster_, NetFeedType::Snapshot, feeds.snapshotFeeds,
                             mbpSnapshotReceiver_, connections.snapshot);
    }
    if (instrumentRecoveryCanHappen())
        constructCluster(instrumentCluster_, NetFeedType::Instrument, feeds.instrumentFeeds,
                         instrumentReceiver_, connections.instrument);
    constructTcpFeeds(connections.historical);
    logUsedFeeds();
}

template <typename Settings>
void ChannelModel::constructCluster(Cluster& slot, NetFeedType::Enum type, const Settings& settings,
                                    SharedReceiver& receiver, const std::vector<ConnectionInfo>& connections)
{
    auto cluster =
        std::make_unique<MulticastFeedCluster>(*feedEngine_, multicastFeedLayout(settings.layout));
    for (std::size_t i = 0; i < cluster->feedCount(); ++i)
    {
        MulticastFeed& feed = cluster->feed(i);
        feed.type = type;
        const ConnectionInfo* connection = nullptr;
        for (const ConnectionInfo& candidate : connections)
        {
            if (candidate.role == feed.role)
            {
                connection = &candidate;
                break;
            }
        }
        if (connection == nullptr)
        {
            std::string text = "Cannot find connection settings for the feed [type=";
            toStr(text, type);
            text += ",role=";
            text += static_cast<char>(feed.role);
            text += "]. Probably, connectivity configuration does not assume use of the feed. Please, consider "
                    "switch using other feed layout which does not assume use of this feed. ";
            throw std::runtime_error(text);
        }
        feed.id = connection->id;
        feed.connection.ip = connection->ip;
        feed.connection.port = connection->port;
        NifsByFeedRole::deserialize(feed.connection.interfaces, feed.role == NetFeedRole::A
                                                                    ? settings.feedANetworkInterfaces
                                                                    : settings.feedBNetworkInterfaces);
        feed.heartbeat = static_cast<std::int64_t>(settings.heartbeatInterval) * 1000000000;
        feed.packetFactory = &packetFactory_;
        feed.listener = &feedEvents_;
        feed.receiver = &receiver;
    }
    slot = std::move(cluster);
}

void ChannelModel::constructTcpFeeds(const std::vector<ConnectionInfo>& connections)
{
    if (connections.empty() || tcpRecoveryService_ == nullptr)
    {
        tcpEnquirer_ = nullptr;
        return;
    }
    const FeedEngineSettings& engine = feedEngine_->settings();
    for (const ConnectionInfo& connection : connections)
    {
        auto feed = std::make_shared<TcpFeed>();
        feed->id = connection.id;
        feed->type = connection.type;
        feed->role = connection.role;
        feed->connection.ip = connection.hostIp;
        feed->connection.port = connection.port;
        feed->watch(*engine.watch);
        feed->listener(feedEvents_);
        feed->bufferSize(engine.socketBufferSize);
        tcpRecovery_.feeds().push_back(std::move(feed));
    }
    tcpEnquirer_ = &tcpRecovery_;
    log(LogSeverity::Important, LogCategory::Info, channelId_, [this](std::string& message) {
        message += "TCP recovery settings ";
        toStr(message, tcpRecoveryService_->settings());
        message += ". ";
    });
}

void ChannelModel::destructClusters() noexcept
{
    incrementalCluster_.reset();
    instrumentCluster_.reset();
    snapshotCluster_.reset();
    mboSnapshotCluster_.reset();
}

void ChannelModel::destructTcpFeeds() noexcept
{
    tcpEnquirer_ = nullptr;
    // Dropped from a list of its own, so a disconnection event sees a
    // consistent channel.
    std::vector<std::shared_ptr<TcpFeed>> feeds;
    feeds.swap(tcpRecovery_.feeds());
    feeds.clear();
}

void ChannelModel::destructFeeds() noexcept
{
    destructClusters();
    destructTcpFeeds();
}

void ChannelModel::raiseReceiveEvent(const SharedPacket& packet)
{
    if (settings_.debugLogging.traceFeeds)
    {
        const std::string& source = packetRecordSource(packet, channelId_);
        log(LogSeverity::Debug, LogCategory::Debug, source, [&](std::string& message) {
            message += "Packet received [seqNumber=";
            message += std::to_string(packet.seqNumber());
            message += ",sendingTime=";
            toStrAsYYYYMMDDHHMMSSnsec(message, packet.sendingTime());
            message += ",receiveTime=";
            toStrAsYYYYMMDDHHMMSSnsec(message, packet.receiveTime());
            message += "]. ";
        });
    }
    if (feedListening_)
        notify([&] { feedListener_->onFeedPacket(handler(), packet); });
}

void ChannelModel::onReceiveTimeout(const NetFeed& feed)
{
    raiseWarning(Issue::FeedInactivity, feed.id,
                 "No data received within " + std::to_string(feed.heartbeat / 1000000000) + " seconds. ");
    if (MulticastFeedCluster* silent = cluster(feed.type))
        silent->failover();
}

void ChannelModel::onReceiveFailure(const NetFeed& feed, const char* reason)
{
    raiseError(Issue::FeedReceiveFailure, feed.id,
               std::string("Error occurred while trying to receive data. ")
                   + (reason != nullptr ? reason : "Unidentified error occurred. "));
}

void ChannelModel::onBadDatagram(const NetFeed& feed, std::size_t size, std::size_t maxSize)
{
    std::string text = "Datagram of " + std::to_string(size) + " byte(s) received on feed " + feed.id
        + " of channel " + channelId_ + " is dropped: it is no packet. ";
    describeBadDatagram(text, size, maxSize);
    raiseRepeatableError(Issue::BadPacket, feed.id, text);
}

void ChannelModel::onUnframedPacket(const SharedPacket& packet, const FramingCheck& check)
{
    const std::string& source = packetRecordSource(packet, channelId_);
    std::string text = "Packet #" + std::to_string(packet.seqNumber()) + " of " + std::to_string(packet.size())
        + " bytes received on feed " + source + " of channel " + channelId_
        + " is dropped: its messages do not frame within it. ";
    describeFraming(text, check);
    raiseRepeatableError(Issue::BadPacket, source, text);
}

void ChannelModel::raiseConnected(const NetFeed& feed)
{
    log(LogSeverity::Important, LogCategory::Info, feed.id, [&](std::string& message) {
        message += "Connected ";
        toStr(message, feed.connection);
        message += ". ";
    });
    notify([&] { feedListener_->onFeedConnected(handler(), feed); });
}

void ChannelModel::raiseDisconnected(const NetFeed& feed)
{
    logText(LogSeverity::Important, LogCategory::Info, feed.id, "Disconnected. ");
    notify([&] { feedListener_->onFeedDisconnected(handler(), feed); });
}

void ChannelModel::onConnected(const MulticastFeed& feed)
{
    raiseConnected(feed);
}

void ChannelModel::onConnectIssue(const MulticastFeed& feed, const char* remark)
{
    raiseWarning(Issue::FeedConnectIssue, feed.id, remark != nullptr ? remark : "");
}

void ChannelModel::onConnectFailure(const MulticastFeed& feed, const char* reason)
{
    if (joinFailures_ != nullptr)
    {
        // "feed 310IA [ip=..,port=..,interfaces=eth7]: <reason>", then "; "
        // before the next.
        if (!joinFailures_->empty())
            *joinFailures_ += "; ";
        *joinFailures_ += "feed " + feed.id + " ";
        toStr(*joinFailures_, feed.connection);
        *joinFailures_ += ": ";
        *joinFailures_ += reason != nullptr ? reason : "Unidentified error occurred.";
    }
    raiseError(Issue::FeedConnectFailure, feed.id,
               std::string("Cannot establish connection. ")
                   + (reason != nullptr ? reason : "Unidentified error occurred. "));
}

void ChannelModel::onDisconnected(const MulticastFeed& feed)
{
    raiseDisconnected(feed);
}

void ChannelModel::onConnected(const TcpFeed& feed)
{
    raiseConnected(feed);
}

void ChannelModel::onDisconnected(const TcpFeed& feed)
{
    // A TCP recovery that a callback stopped closes its connection after
    // the channel has reported its stop: nothing more is reported.
    if (!books_.halted_)
        raiseDisconnected(feed);
}

void ChannelModel::onMessageSent(const TcpFeed& feed, const std::string& message)
{
    if (!settings_.debugLogging.traceFeeds)
        return;
    log(LogSeverity::Debug, LogCategory::Debug, feed.id, [&](std::string& text) {
        text += "Message sent [";
        text += message;
        text += "]. ";
    });
}

void ChannelModel::onPacketReceived(const TcpFeed&, SharedPacket& packet)
{
    if (!books_.halted_)
        raiseReceive(packet);
}

void ChannelModel::checkPacketWait() noexcept
{
    try
    {
        Concurrency::MutexHold hold(lock_);
        if (state() != State::Processing)
            return;
        incrementalReceiver_.checkPacketWait();
    }
    catch (...)
    {
    }
}

Timestamp ChannelModel::now()
{
    WatchService* watch = feedEngine_ != nullptr ? feedEngine_->settings().watch : nullptr;
    return (watch != nullptr ? *watch : UtcWatch::service()).now();
}

}
