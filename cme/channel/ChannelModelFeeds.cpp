// ChannelModel (ChannelModel.h), its feeds: the clusters and TCP feeds,
// built at a start and destroyed at a stop (their events are FeedEvents.h
// and ChannelEvents.h), the failover of a silent feed, and the timed check
// of the incremental receiver for a detached channel.
#include "cme/channel/ChannelModel.h"

#include "foundation/XmlElement.h"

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
// Converts by number, so each RecoveryFeedLayout value must stay equal to its counterpart in
// MulticastFeedLayout; the compiler does not check it.
MulticastFeedLayout::Enum multicastFeedLayout(RecoveryFeedLayout::Enum layout) noexcept
{
    return static_cast<MulticastFeedLayout::Enum>(layout);
}

const char* const s_noFeedEngine =
    "An instance of the FeedEngine class is required for a successful run. Without a valid instance of the "
    "FeedEngine class bound to the Handler, it is not able to receive market data transmitted by the MDP. Please, "
    "bind a FeedEngine instance to the Handler before starting processing market data. ";

void logConfigurationBrief(ChannelEvents& events, const Configuration& configuration)
{
    // The callback takes the configuration by reference, so it must not be kept beyond this call.
    events.log(LogSeverity::Important, LogCategory::Info, events.source(), [&](std::string& message) {
        std::string environment;
        std::string updated;
        configuration.root().attribute("environment", &environment);
        configuration.root().attribute("updated", &updated);
        message += "Connectivity configuration brief [environment=";
        message += environment;
        message += ",updated=";
        message += updated;
        message += "]. ";
    });
}

// Builds the cluster of one feed type in `slot`, replacing any earlier one:
// its feeds take the connection of their role, the interfaces of their role,
// the heartbeat in nanoseconds, the packet factory, `listener` and
// `receiver`. A half-built cluster is destroyed.
template <typename Settings>
void constructCluster(std::unique_ptr<MulticastFeedCluster>& slot, MulticastFeedEngine& engine,
                      SharedPacketFactory& factory, FeedEvents& listener, NetFeedType::Enum type,
                      const Settings& settings, SharedReceiver& receiver,
                      const std::vector<ConnectionInfo>& connections)
{
    // Filled in as a local, so a throw below leaves `slot` holding what it held before.
    auto cluster =
        std::make_unique<MulticastFeedCluster>(engine, multicastFeedLayout(settings.layout));
    for (std::size_t i = 0; i < cluster->feedCount(); ++i)
    {
        MulticastFeed& feed = cluster->feed(i);
        feed.type = type;
        const ConnectionInfo* connection = nullptr;
        // The first connection with the feed's role wins; a later one with the same role is
        // ignored.
        for (const ConnectionInfo& candidate : connections)
        {
            if (candidate.role == feed.role)
            {
                connection = &candidate;
                break;
            }
        }
        // A layout with feeds A and B needs a connection for both: if the list holds only A, the
        // search for B ends with null and the whole cluster is refused, not built with one feed.
        if (connection == nullptr)
        {
            std::string text = "Cannot find connection settings for the feed [type=";
            toStr(text, type);
            text += ",role=";
            // The cast makes the role print as a character instead of a number.
            text += static_cast<char>(feed.role);
            text += "]. Probably, connectivity configuration does not assume use of the feed. Please, consider "
                    "switch using other feed layout which does not assume use of this feed. ";
            throw std::runtime_error(text);
        }
        feed.id = connection->id;
        feed.connection.ip = connection->ip;
        feed.connection.port = connection->port;
        // Any role other than A takes the interfaces set for feed B.
        NifsByFeedRole::deserialize(feed.connection.interfaces, feed.role == NetFeedRole::A
                                                                    ? settings.feedANetworkInterfaces
                                                                    : settings.feedBNetworkInterfaces);
        // Widened before multiplying: 30 seconds become 30000000000, which does not fit in 32
        // bits. onReceiveTimeout divides by the same factor.
        feed.heartbeat = static_cast<std::int64_t>(settings.heartbeatInterval) * 1000000000;
        // The feed keeps plain pointers to the factory, the listener and the receiver, so all
        // three must outlive it.
        feed.packetFactory = &factory;
        feed.listener = &listener;
        feed.receiver = &receiver;
    }
    slot = std::move(cluster);
}

}

// Returns null when the cluster of a known type is not built, which callers must test; a type that
// has no cluster at all throws instead.
MulticastFeedCluster* ChannelModel::cluster(NetFeedType::Enum type)
{
    switch (type)
    {
    case NetFeedType::Incremental:
        return clusters_.incremental.get();
    case NetFeedType::Instrument:
        return clusters_.instrument.get();
    case NetFeedType::Snapshot:
        return clusters_.snapshot.get();
    case NetFeedType::MboSnapshot:
        return clusters_.mboSnapshot.get();
    default:
        throw std::runtime_error("Cannot access feed cluster because feed cluster concept is not supported for "
                                 "requested feed type. ");
    }
}

// Needs a bound engine and a readable configuration. The incremental cluster is built in every
// case, the others only when the session settings let their recovery happen, so their slots may
// stay null while the channel runs.
void ChannelModel::constructFeeds()
{
    // Tested before anything is built, since the engine is dereferenced below and again in
    // constructTcpFeeds.
    if (feedEngine_ == nullptr)
        throw std::runtime_error(s_noFeedEngine);
    const FeedSettings& feeds = resources_.settings.feedSettings;
    const Configuration configuration(feeds.connectivityConfigurationFile);
    logConfigurationBrief(events_, configuration);
    ChannelConnectionInfo connections;
    fromConfiguration(connections, configuration, resources_.settings.channel);

    constructCluster(clusters_.incremental, *feedEngine_, resources_.packetFactory, feedEvents_,
                     NetFeedType::Incremental, feeds.incrementalFeeds, receivers.incremental, connections.incremental);
    if (ChannelRecovery::marketRecoveryCanHappen(sessionSettings_))
    {
        // Two exclusions, not a choice of one: MbpOnly leaves out this cluster, MboOnly leaves out
        // the next, and any other value that gets here builds both.
        if (sessionSettings_.marketRecovery != MarketRecoveryOptions::MbpOnly)
            constructCluster(clusters_.mboSnapshot, *feedEngine_, resources_.packetFactory, feedEvents_,
                             NetFeedType::MboSnapshot, feeds.mboSnapshotFeeds, receivers.mboSnapshot,
                             connections.mboSnapshot);
        if (sessionSettings_.marketRecovery != MarketRecoveryOptions::MboOnly)
            constructCluster(clusters_.snapshot, *feedEngine_, resources_.packetFactory, feedEvents_,
                             NetFeedType::Snapshot, feeds.snapshotFeeds, receivers.mbpSnapshot, connections.snapshot);
    }
    if (ChannelRecovery::instrumentRecoveryCanHappen(sessionSettings_))
        constructCluster(clusters_.instrument, *feedEngine_, resources_.packetFactory, feedEvents_,
                         NetFeedType::Instrument, feeds.instrumentFeeds, receivers.instrument, connections.instrument);
    // Comes before the log record below, which lists the TCP feeds along with the clusters.
    constructTcpFeeds(connections.historical);
    events_.log(LogSeverity::Important, LogCategory::Info, events_.source(), [this](std::string& message) {
        message += "Used feeds ";
        for (const std::unique_ptr<MulticastFeedCluster>* slot :
             {&clusters_.incremental, &clusters_.instrument, &clusters_.snapshot, &clusters_.mboSnapshot})
        {
            if (!*slot)
                continue;
            for (std::size_t i = 0; i < (*slot)->feedCount(); ++i)
                ChannelEvents::appendFeedText(message, (*slot)->feed(i));
        }
        for (const std::shared_ptr<TcpFeed>& feed : recovery_.tcpRecovery().feeds())
            ChannelEvents::appendFeedText(message, *feed);
        message += ". ";
    });
}

// Relies on constructFeeds having checked feedEngine_. Without historical connections or a TCP
// service no feed is made, but the TCP recovery is still chosen.
void ChannelModel::constructTcpFeeds(const std::vector<ConnectionInfo>& connections)
{
    if (connections.empty() || recovery_.tcpService() == nullptr)
    {
        recovery_.chooseTcpRecovery(nullptr);
        return;
    }
    const FeedEngineSettings& engine = feedEngine_->settings();
    for (const ConnectionInfo& connection : connections)
    {
        auto feed = std::make_shared<TcpFeed>();
        feed->id = connection.id;
        feed->type = connection.type;
        feed->role = connection.role;
        // TCP feeds connect to the connection's hostIp, whereas the multicast feeds above take its
        // ip.
        feed->connection.ip = connection.hostIp;
        feed->connection.port = connection.port;
        feed->watch(*engine.watch);
        feed->listener(feedEvents_);
        feed->bufferSize(engine.socketBufferSize);
        // Appends without clearing, so destructFeeds has to empty the list before the feeds are
        // built again, or they would be listed twice.
        recovery_.tcpRecovery().feeds().push_back(std::move(feed));
    }
    // Called after the loop, so the choice is made with the complete list of feeds in place.
    recovery_.chooseTcpRecovery(nullptr);
    events_.log(LogSeverity::Important, LogCategory::Info, events_.source(), [this](std::string& message) {
        message += "TCP recovery settings ";
        toStr(message, recovery_.tcpService()->settings());
        message += ". ";
    });
}

// Resetting an empty slot does nothing, so this also works when only some of the clusters were
// built.
void ChannelModel::destructFeeds() noexcept
{
    clusters_.incremental.reset();
    clusters_.instrument.reset();
    clusters_.snapshot.reset();
    clusters_.mboSnapshot.reset();
    // Dropped from a list of its own, so a disconnection event sees a
    // consistent channel.
    std::vector<std::shared_ptr<TcpFeed>> feeds;
    feeds.swap(recovery_.tcpRecovery().feeds());
    // Made after the swap, so the choice is made while the recovery's list is already empty.
    recovery_.chooseTcpRecovery(nullptr);
    // Drops this list's references last; a feed is destroyed here unless another shared_ptr still
    // holds it.
    feeds.clear();
}

// Does nothing unless the channel is processing, and nothing for a cluster that was not built.
void ChannelModel::joinFeeds(NetFeedType::Enum type)
{
    if (state() == State::Processing)
        workOnCluster(type, [](MulticastFeedCluster& joined) { joined.connect(); });
}

void ChannelModel::leaveFeeds(NetFeedType::Enum type)
{
    if (state() == State::Processing)
        workOnCluster(type, [](MulticastFeedCluster& left) { left.disconnect(); });
}

// Warns of the silence, then has the cluster of the feed's type fail over. `feed` must not be
// touched after the warning is raised.
void ChannelModel::onReceiveTimeout(const NetFeed& feed)
{
    // Read first: the warning's callback may stop the channel, which
    // destroys the feed.
    const NetFeedType::Enum type = feed.type;
    // Turns the heartbeat back into seconds for the text: 30000000000 reads as 30.
    events_.raiseWarning(Issue::FeedInactivity, feed.id,
                 "No data received within " + std::to_string(feed.heartbeat / 1000000000) + " seconds. ");
    // Finds the cluster again by type instead of going through `feed`; if the callback halted the
    // channel, workOnCluster returns before looking.
    workOnCluster(type, [](MulticastFeedCluster& silent) { silent.failover(); });
}

// Runs `step` on the cluster of `type`, if there is one. `step` is a plain function pointer, so
// the lambdas passed in cannot capture anything.
void ChannelModel::workOnCluster(NetFeedType::Enum type, void (*step)(MulticastFeedCluster&))
{
    // Tested before the lookup, so a halted channel neither touches a cluster nor throws for an
    // unsupported type.
    if (events_.halted())
        return;
    if (MulticastFeedCluster* built = cluster(type))
        step(*built);
}

// Being noexcept, it would terminate the program if an exception escaped, so whatever the lock or
// the receiver throws is swallowed and this check simply ends.
void ChannelModel::checkPacketWait() noexcept
{
    try
    {
        // Taken before the state is read and held through the receiver's check, so a change of
        // state made under the same lock cannot fall between the two.
        ChannelLock::Hold hold(lock_);
        if (state() != State::Processing)
            return;
        receivers.incremental.checkPacketWait();
    }
    catch (...)
    {
    }
}

}
