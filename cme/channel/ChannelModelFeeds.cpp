// ChannelModel (ChannelModel.h), its feeds: the clusters and TCP feeds,
// built at a start and destroyed at a stop (their events are FeedEvents.h
// and ChannelEvents.h), the failover of a silent feed, and the packet wait
// kept on the incremental feeds for the engine.
#include "cme/channel/ChannelModel.h"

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
    events_.log(LogSeverity::Important, LogCategory::Info, events_.source(), [this](std::string& message) {
        message += "Used feeds ";
        for (const Cluster* slot : {&incrementalCluster_, &instrumentCluster_, &snapshotCluster_, &mboSnapshotCluster_})
        {
            if (!*slot)
                continue;
            for (std::size_t i = 0; i < (*slot)->feedCount(); ++i)
                ChannelEvents::appendFeedText(message, (*slot)->feed(i));
        }
        for (const std::shared_ptr<TcpFeed>& feed : tcpRecovery_.feeds())
            ChannelEvents::appendFeedText(message, *feed);
        message += ". ";
    });
}

void ChannelModel::constructFeeds()
{
    if (feedEngine_ == nullptr)
        throw std::runtime_error(s_noFeedEngine);
    const FeedSettings& feeds = resources_.settings.feedSettings;
    const Configuration configuration(feeds.connectivityConfigurationFile);
    logConfigurationBrief(configuration);
    ChannelConnectionInfo connections;
    fromConfiguration(connections, configuration, resources_.settings.channel);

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
        feed.packetFactory = &resources_.packetFactory;
        feed.listener = &feedEvents_;
        feed.receiver = &receiver;
    }
    slot = std::move(cluster);
}

void ChannelModel::constructTcpFeeds(const std::vector<ConnectionInfo>& connections)
{
    if (connections.empty() || tcpRecoveryService_ == nullptr)
    {
        chooseTcpRecovery(nullptr);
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
    chooseTcpRecovery(nullptr);
    events_.log(LogSeverity::Important, LogCategory::Info, events_.source(), [this](std::string& message) {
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
    // Dropped from a list of its own, so a disconnection event sees a
    // consistent channel.
    std::vector<std::shared_ptr<TcpFeed>> feeds;
    feeds.swap(tcpRecovery_.feeds());
    chooseTcpRecovery(nullptr);
    feeds.clear();
}

void ChannelModel::destructFeeds() noexcept
{
    destructClusters();
    destructTcpFeeds();
}

void ChannelModel::onReceiveTimeout(const NetFeed& feed)
{
    events_.raiseWarning(Issue::FeedInactivity, feed.id,
                 "No data received within " + std::to_string(feed.heartbeat / 1000000000) + " seconds. ");
    if (MulticastFeedCluster* silent = cluster(feed.type))
        silent->failover();
}

void ChannelModel::checkPacketWait() noexcept
{
    try
    {
        ChannelLock::Hold hold(lock_);
        if (state() != State::Processing)
            return;
        incrementalReceiver_.checkPacketWait();
    }
    catch (...)
    {
    }
}

}
