/*
 * Turns market subscriptions into feed clients and follows their states. Markets are gathered by
 * multicast group and book slot, then each used slot becomes one client with a consecutive id,
 * which also indexes the lists of clients, address texts and states. Creation runs as
 * beginCreation(), createClients(), finishCreation(), so that states reported meanwhile are kept
 * and readiness is announced only once the set is complete. The mutex guards clients, states and
 * replay counts, but not the groups, which are filled and walked without it. Replay counts outlive
 * the removed clients, so the closing reports can still tell which feeds got data.
 */
#include "ice/handler/FeedRegistry.h"

#include "foundation/Exception.h"

#include <string>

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

// The depth each of the six book slots of a group serves.
constexpr BookDepth::Enum s_slotDepths[6] = {
    BookDepth::TOP5PL, BookDepth::TOP10PL, BookDepth::TOB, BookDepth::FOD, BookDepth::TOP5PL, BookDepth::FOD};
// Slots in the order their clients are created.
constexpr int s_creationOrder[6] = {0, 4, 1, 2, 3, 5};

// Works on the exception caught by reference, which the handlers then pass on with a bare throw,
// so the frame travels with it. Frames are appended from the inside out: the one for the client
// comes before the one for its group.
void addFrame(Quarn::Exception& e, const char* function)
{
    e.frames.push_back(ExceptionInfo(function, "", -1));
}

std::string format(const char* before, const std::string& value, const char* after)
{
    return std::string(before) + value + after;
}

// The failure of a subscription whose feed pair the connectivity file gives
// without a usable address: the element, the group, the feed and what it
// lacks, then the file (when one was read).
std::string unusablePairText(const FeedAddressPair& pair, bool implied, const std::string& group,
    const std::string& path)
{
    // The live feed is tested first, so when both are unusable only the live one is named. With a
    // usable live feed the snapshot is named untested, hence the pair passed in must have a feed
    // that lacks something. An empty ip is likewise reported ahead of a zero port.
    const bool liveUnusable = pair.live.ip.empty() || pair.live.port == 0;
    const FeedAddress& feed = liveUnusable ? pair.live : pair.snapshot;
    std::string text = "Cannot use the feed address pair of configuration node '" + pair.element + "'"
        + (implied ? " with attribute implied='true'" : "") + " for multicast group '" + group + "': its '"
        + (liveUnusable ? "live" : "snapshot") + "' element has "
        + (feed.ip.empty() ? std::string("an empty 'ip'") : std::string("port 0 (an empty or zero 'port')")) + ".";
    if (!path.empty())
        text += " In the connectivity configuration file '" + path + "'.";
    return text;
}

}

// Only TOP5PL and FOD have a slot of their own for implied prices (4 and 5). For TOP10PL and TOB
// the sub-type is ignored, so an implied request gets the plain slot 1 or 2 and the caller has to
// reject it. A depth outside the enumeration gives -1, which must be tested before it is used as
// an index.
int FeedRegistry::slotOf(BookDepth::Enum depth, MarketSubType::Enum subType) noexcept
{
    const bool implied = subType == MarketSubType::FullImplied;
    switch (depth)
    {
    case BookDepth::TOP5PL:
        return implied ? 4 : 0;
    case BookDepth::TOP10PL:
        return 1;
    case BookDepth::TOB:
        return 2;
    case BookDepth::FOD:
        return implied ? 5 : 3;
    }
    return -1;
}

// The result refers into `group` and lives no longer than it does. Any number other than 0 to 4
// gives the implied full-depth pair, so a slot of -1 must be caught by the caller.
const FeedAddressPair& FeedRegistry::pairOf(const MulticastGroup& group, int slot)
{
    switch (slot)
    {
    case 0:
        return group.top5pl;
    case 1:
        return group.top10pl;
    case 2:
        return group.topOfBook;
    case 3:
        return group.fullOrderDepth;
    case 4:
        return group.impliedTop5pl;
    default:
        return group.impliedFullOrderDepth;
    }
}

// Throws at the first check that fails and changes nothing. The enumeration values are checked
// before the group is looked up, and the depth range before slotOf() and pairOf(), so that neither
// sees a depth without a slot.
void FeedRegistry::checkSubscription(
    const MarketSubscription& subscription, const ConnectivityConfiguration& configuration)
{
    const std::string text = subscription.toString();
    if (subscription.marketSubType != MarketSubType::NonImplied
        && subscription.marketSubType != MarketSubType::FullImplied)
        throw DomainException(format("", text, " is not valid: market sub-type type is undefined."));
    switch (subscription.securityType)
    {
    case SecurityType::Futures:
    case SecurityType::Options:
    case SecurityType::UdsOptionsMarkets:
    case SecurityType::UdsFuturesMarkets:
        break;
    default:
        throw DomainException(format("", text, " is not valid: security type is undefined."));
    }
    if (static_cast<std::int32_t>(subscription.bookDepth) > BookDepth::TOB
        || static_cast<std::int32_t>(subscription.bookDepth) < 0)
        throw DomainException(format("", text, " is not valid: order book type is undefined."));
    const MulticastGroup& group = configuration.getMulticastGroup(subscription.marketType, subscription.securityType);
    const bool implied = subscription.marketSubType == MarketSubType::FullImplied;
    const char* failure = nullptr;
    const int slot = slotOf(subscription.bookDepth, subscription.marketSubType);
    const FeedAddressPair& pair = pairOf(group, slot);
    const bool valid = pair.isValid();
    switch (subscription.bookDepth)
    {
    case BookDepth::TOP5PL:
        if (!valid)
            failure = implied ? "Cannot find the feed address pair for configuration node 'priceLevel' or "
                                "'top5pl' with attribute implied='true' for multicast group '"
                              : "Cannot find the feed address pair for configuration node 'priceLevel' or "
                                "'top5pl' for multicast group '";
        break;
    case BookDepth::FOD:
        if (!valid)
            failure = implied ? "Cannot find the feed address pair for configuration node 'fullOrderDepth' "
                                "with attribute implied='true' for multicast group '"
                              : "Cannot find the feed address pair for configuration node 'fullOrderDepth' "
                                "for multicast group '";
        break;
    case BookDepth::TOP10PL:
        // The implied case has to be tested before the pair: slotOf() gave the plain slot here,
        // whose valid pair would otherwise let an implied subscription through.
        if (implied)
            failure = "Implied prices is not available for 'TOP10PL' feed in multicast group '";
        else if (!valid)
            failure = "Cannot find the feed address pair for configuration node 'top10pl' for multicast "
                      "group '";
        break;
    case BookDepth::TOB:
        if (implied)
            failure = "Implied prices is not available for 'TOB' feed in multicast group '";
        else if (!valid)
            failure = "Cannot find the feed address pair for configuration node 'topOfBook' for multicast "
                      "group '";
        break;
    }
    // The file gives the element, but without an address or a port (an
    // empty port reads as 0): say which feed lacks what.
    const bool impliedUnavailable = implied
        && (subscription.bookDepth == BookDepth::TOP10PL || subscription.bookDepth == BookDepth::TOB);
    // An implied TOP10PL or TOB request is refused whatever the file holds, so its text must not
    // blame the file. Implied TOB in a group 'G' without a topOfBook pair therefore still ends in
    // the plain "not available" text, with no path added.
    const bool pairMissing = failure != nullptr && !valid && !impliedUnavailable;
    if (pairMissing && !pair.element.empty())
        throw DomainException(unusablePairText(pair, implied, group.name, configuration.path()));
    if (pairMissing)
        throw DomainException(configuration.inFile(format(failure, group.name, "'.")));
    if (failure != nullptr)
        throw DomainException(format(failure, group.name, "'."));
}

// May be called repeatedly for one group; each call merges into a single slot, and the stored copy
// of the group is replaced by the latest one. A market already held by its id is skipped and keeps
// its first price denominator: with 7 held, a list of 7 and 9 adds only 9.
void FeedRegistry::addMarkets(const MulticastGroup& group, BookDepth::Enum bookDepth, MarketSubType::Enum subType,
    const MarketDescs& markets)
{
    auto found = groups_.find(group.name);
    const bool created = found == groups_.end();
    if (created)
        found = groups_.emplace(group.name, std::make_shared<Group>()).first;
    try
    {
        Group& subscription = *found->second;
        subscription.group = group;
        const int slot = slotOf(bookDepth, subType);
        if (slot < 0)
            throw DomainException("Invalid book depth " + std::to_string(static_cast<std::int32_t>(bookDepth)));
        SlotEntry& entry = subscription.slots[static_cast<std::size_t>(slot)];
        // Set before the markets are looked at, so an empty list still leads to a client for this
        // slot.
        entry.used = true;
        for (const MarketDesc& market : markets)
        {
            bool known = false;
            for (const FeedClient::MarketDesc& held : entry.markets)
                known = known || held.marketId == market.marketId;
            if (!known)
                entry.markets.push_back(FeedClient::MarketDesc {market.marketId, market.orderPriceDenominator});
        }
    }
    catch (...)
    {
        // Only a group that this call created is taken out again. One that was there before keeps
        // its slots, including markets added before the failure.
        if (created)
            groups_.erase(found);
        throw;
    }
}

void FeedRegistry::clearGroups()
{
    groups_.clear();
}

// Must come before createClients(): a client may report a state while others are still being
// created, and clearing later would lose it. With created_ false, updateState() records such
// states but holds back onAllReady.
void FeedRegistry::beginCreation()
{
    std::lock_guard<std::mutex> lock(mutex_);
    states_.clear();
    created_ = false;
}

// Ids run on across groups: if the first group uses slots 0 and 4 and the next slot 3, they get 0,
// 1 and 2. An id equals the index in clients_ only if that list was empty at the start, as
// removeAll() leaves it. When the factory throws, creation stops and the clients made so far stay
// listed until removeAll().
int FeedRegistry::createClients(const Factory& factory)
{
    int feedId = 0;
    for (const auto& named : groups_)
    {
        const Group& group = *named.second;
        try
        {
            // Follows the creation order, not the slot number: with slots 1 and 4 used, slot 4
            // gets the lower id.
            for (int slot : s_creationOrder)
            {
                const SlotEntry& entry = group.slots[static_cast<std::size_t>(slot)];
                const FeedAddressPair& addresses = pairOf(group.group, slot);
                try
                {
                    if (!entry.used)
                        continue;
                    const FeedId id = feedId++;
                    // Called without the mutex held, so that updateState() can take it while the
                    // client is being made. The lock below covers only the two lists, which must
                    // grow together.
                    std::shared_ptr<FeedClient> client = factory(id, s_slotDepths[slot], addresses, entry.markets);
                    std::lock_guard<std::mutex> lock(mutex_);
                    clients_.push_back(std::move(client));
                    addressTexts_.push_back("live feed '" + addresses.live.ip + ":"
                        + std::to_string(addresses.live.port) + "', snapshot feed '" + addresses.snapshot.ip + ":"
                        + std::to_string(addresses.snapshot.port) + "'");
                }
                catch (Quarn::Exception& e)
                {
                    addFrame(e, "tryAddNewFeedClient");
                    throw;
                }
            }
        }
        catch (Quarn::Exception& e)
        {
            addFrame(e, "addNewFeedClient");
            throw;
        }
    }
    return feedId;
}

// Resizing keeps the states reported during creation and fills the rest with Stopped. If every
// client became Ready before this point, updateState() stayed silent, so the announcement is made
// here; with no clients it is made at once. The callback runs under the mutex and must not call a
// method that locks it.
void FeedRegistry::finishCreation(int count, const std::function<void()>& onAllReady)
{
    std::lock_guard<std::mutex> lock(mutex_);
    created_ = true;
    states_.resize(static_cast<std::size_t>(count), FeedState::Stopped);
    if (count == 0 || allReadyLocked())
        onAllReady();
}

// Both callbacks run with the mutex held, so they must not come back into a method that locks it.
// A state may arrive before finishCreation() has sized the list: id 2 on an empty list makes three
// entries, with 0 and 1 Stopped. onAllReady is not a one-time signal; it runs again whenever a
// Ready report finds all the others Ready.
void FeedRegistry::updateState(FeedId id, FeedState::Enum state, const std::function<void()>& onSnapshot,
    const std::function<void()>& onAllReady)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t index = static_cast<std::size_t>(id);
    if (index >= states_.size())
        states_.resize(index + 1, FeedState::Stopped);
    states_[index] = state;
    if (state == FeedState::SnapshotInProgress)
        onSnapshot();
    else if (state == FeedState::Ready && created_ && allReadyLocked())
        onAllReady();
}

// The datagram counts are saved before the clients are let go, added up by address so that clients
// sharing a feed address and earlier rounds accumulate. The swap hands the clients to the caller,
// so letting go of them happens outside the mutex.
std::vector<std::shared_ptr<FeedClient>> FeedRegistry::removeAll()
{
    std::vector<std::shared_ptr<FeedClient>> clients;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& client : clients_)
    {
        replayedRecordsOfRemoved_[client->liveFeed().addressText()] += client->liveFeed().sourceDatagrams();
        replayedRecordsOfRemoved_[client->snapshotFeed().addressText()] += client->snapshotFeed().sourceDatagrams();
    }
    clients.swap(clients_);
    addressTexts_.clear();
    states_.clear();
    created_ = false;
    return clients;
}

void FeedRegistry::clearReplayedRecords()
{
    std::lock_guard<std::mutex> lock(mutex_);
    replayedRecordsOfRemoved_.clear();
}

// True for an empty list, too.
bool FeedRegistry::allReadyLocked() const noexcept
{
    for (FeedState::Enum state : states_)
        if (state != FeedState::Ready)
            return false;
    return true;
}

// Adds the counts of the present clients to a copy of the saved ones. An address that a client
// listened to without receiving anything is entered with 0, while one nobody listened to is
// absent; unfedSubscriptionTexts() depends on that difference.
std::map<std::string, std::uint64_t> FeedRegistry::replayedRecordsLocked() const
{
    std::map<std::string, std::uint64_t> records = replayedRecordsOfRemoved_;
    for (const auto& client : clients_)
    {
        records[client->liveFeed().addressText()] += client->liveFeed().sourceDatagrams();
        records[client->snapshotFeed().addressText()] += client->snapshotFeed().sourceDatagrams();
    }
    return records;
}

std::vector<std::string> FeedRegistry::unfedSubscriptionTexts(
    const std::vector<MarketSubscription>& subscriptions, const ConnectivityConfiguration& configuration)
{
    // A subscription the recorded run did not have (another depth, another
    // market type) is served by feeds of which the log holds nothing: its
    // clients listen, and nothing ever comes.
    std::vector<std::string> texts;
    std::lock_guard<std::mutex> lock(mutex_);
    const std::map<std::string, std::uint64_t> records = replayedRecordsLocked();
    for (const MarketSubscription& subscription : subscriptions)
    {
        const int slot = slotOf(subscription.bookDepth, subscription.marketSubType);
        if (slot < 0)
            continue;
        const FeedAddressPair* pair = nullptr;
        // A subscription whose group cannot be found is passed over, so that it does not stop the
        // report on the others.
        try
        {
            pair = &pairOf(configuration.getMulticastGroup(subscription.marketType, subscription.securityType), slot);
        }
        catch (const std::exception&)
        {
            continue;
        }
        // These texts serve as lookup keys, so they must have the same form as the addressText()
        // of the feeds; otherwise every subscription would look as if nobody had listened to it.
        const std::string live = pair->live.ip + ":" + std::to_string(pair->live.port);
        const std::string snapshot = pair->snapshot.ip + ":" + std::to_string(pair->snapshot.port);
        const auto liveRecords = records.find(live);
        const auto snapshotRecords = records.find(snapshot);
        // No client listened to these feeds (the recorded definitions
        // gave no market of the type): nothing could be told of them.
        if (liveRecords == records.end() && snapshotRecords == records.end())
            continue;
        // Data on either feed is enough: live 0 with snapshot 12 gives no text, while 0 on both,
        // or 0 on one and no entry for the other, gives one.
        if ((liveRecords != records.end() && liveRecords->second != 0)
            || (snapshotRecords != records.end() && snapshotRecords->second != 0))
            continue;
        texts.push_back("The replayed log holds no packet for the subscription to market type "
            + std::to_string(subscription.marketType) + " with book depth "
            + BookDepth::toString(subscription.bookDepth) + " (" + MarketSubType::toString(subscription.marketSubType)
            + ", " + SecurityType::toString(subscription.securityType) + "): nothing of its live feed '" + live
            + "' or its snapshot feed '" + snapshot
            + "', so the replay gives no books or trades for it. A replay gets only the feeds that the recorded "
              "run subscribed: subscribe as that run did.");
    }
    return texts;
}

std::vector<std::string> FeedRegistry::waitingRecoveryTexts(std::int32_t maximumSnapshotAttempts)
{
    std::vector<std::string> texts;
    std::lock_guard<std::mutex> lock(mutex_);
    const std::map<std::string, std::uint64_t> records = replayedRecordsLocked();
    // The id indexes both lists, and the states can be the longer one because updateState() grows
    // it by itself, so both lengths bound the loop.
    for (std::size_t id = 0; id < states_.size() && id < addressTexts_.size(); ++id)
    {
        if (states_[id] != FeedState::SnapshotInProgress)
            continue;
        // A client whose feeds got nothing of the log was not waiting for
        // snapshot data alone: the unfed subscriptions' warning tells of it.
        if (id < clients_.size() && records.at(clients_[id]->liveFeed().addressText()) == 0
            && records.at(clients_[id]->snapshotFeed().addressText()) == 0)
            continue;
        texts.push_back("The replay ended while feed " + std::to_string(id) + " (" + addressTexts_[id]
            + ") was still waiting for snapshot data that the log does not hold, so its books were not built. "
              "maximumNumberOfSnaphotRecoveryAttempts ("
            + std::to_string(maximumSnapshotAttempts)
            + ") decides whether a feed client recovers its books from the snapshot feed first; with 0 it "
              "builds them from the live feed alone.");
    }
    return texts;
}

}
}
}
}
