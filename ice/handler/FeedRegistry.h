// FeedRegistry: the feed clients of a handler's session: which markets each
// book slot of each multicast group serves, the clients made for them, their
// states, and what the replay delivered to their feeds (internal).
//
// A group has six book slots (price levels of 5 and 10, top of book, full
// order depth, and the implied price levels of 5 and full order depth),
// each served by a feed pair of the connectivity file. The session's
// definitions fill the slots (addMarkets); createClients makes one client
// per used slot, through the handler's factory, with consecutive feed ids in
// a fixed slot order; removeAll takes them out again. At start, each
// subscription is checked against the slot it will use (checkSubscription).
//
// Thread safety: addMarkets, clearGroups and createClients run on the
// session's threads, serialised by the handler; everything else may be called
// from any thread (one lock, which the callbacks of updateState and
// finishCreation run under).
#pragma once

#include "ice/handler/ConnectivityConfiguration.h"
#include "ice/handler/SecurityDbProcessor.h"

#include "ice/feeds/FeedClient.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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

class FeedRegistry
{
public:
    // Makes the client of one slot.
    using Factory = std::function<std::shared_ptr<FeedClient>(FeedId id, BookDepth::Enum bookDepth,
        const FeedAddressPair& addresses, const FeedClient::MarketDescs& markets)>;

    // The slot of a depth and sub-type; -1 for a depth of no slot.
    static int slotOf(BookDepth::Enum depth, MarketSubType::Enum subType) noexcept;
    // The feed pair of a slot (0..5) of the group.
    static const FeedAddressPair& pairOf(const MulticastGroup& group, int slot);

    // Checks a subscription against the group the configuration gives for
    // it: a defined sub-type, security type and depth, and a usable feed
    // pair for its slot. Throws DomainException naming the subscription,
    // or the group, the element and (when one was read) the connectivity
    // file; and what the configuration throws for a market type it does not
    // serve.
    static void checkSubscription(
        const MarketSubscription& subscription, const ConnectivityConfiguration& configuration);

    // Adds the markets (each once, in the order first reported) to the slot
    // of the depth and sub-type in the group. Throws DomainException
    // "Invalid book depth <n>" for a depth of no slot (a group it created
    // is removed again).
    void addMarkets(const MulticastGroup& group, BookDepth::Enum bookDepth, MarketSubType::Enum subType,
        const MarketDescs& markets);
    void clearGroups();

    // Forgets the states of the clients to come.
    void beginCreation();
    // Makes one client per used slot, ids from 0, and returns their number. Throws what the
    // factory throws, with the frames "tryAddNewFeedClient" and
    // "addNewFeedClient" (the clients made so far stay).
    int createClients(const Factory& factory);
    // Under the lock: marks the `count` clients all created and calls
    // `onAllReady` when there is none or every one is Ready.
    void finishCreation(int count, const std::function<void()>& onAllReady);
    // Records the client's state; under the lock, `onSnapshot` when it
    // recovers from snapshots, `onAllReady` when it is Ready and so are all
    // the others, all created.
    void updateState(FeedId id, FeedState::Enum state, const std::function<void()>& onSnapshot,
        const std::function<void()>& onAllReady);
    // Takes every client out (their replay records counted for later), to
    // be destroyed by the caller without the lock.
    std::vector<std::shared_ptr<FeedClient>> removeAll();
    // Forgets the replay records of removed clients (a new start).
    void clearReplayedRecords();

    // One warning text per subscription whose feeds got no record of the
    // replay though clients listened to them.
    std::vector<std::string> unfedSubscriptionTexts(
        const std::vector<MarketSubscription>& subscriptions, const ConnectivityConfiguration& configuration);
    // One warning text per client still recovering from snapshots whose
    // feeds got records of the replay.
    std::vector<std::string> waitingRecoveryTexts(std::int32_t maximumSnapshotAttempts);

private:
    struct SlotEntry
    {
        bool used = false;
        // Each market once, in the order first reported.
        FeedClient::MarketDescs markets;
    };

    struct Group
    {
        MulticastGroup group;
        std::array<SlotEntry, 6> slots;
    };

    bool allReadyLocked() const noexcept;
    // Records of the replay delivered to the feed of each address text
    // ("ip:port"), the removed clients counted.
    std::map<std::string, std::uint64_t> replayedRecordsLocked() const;

    std::map<std::string, std::shared_ptr<Group>> groups_;
    // Guards what follows.
    std::mutex mutex_;
    std::vector<std::shared_ptr<FeedClient>> clients_;
    // The clients' last states, by feed id.
    std::vector<FeedState::Enum> states_;
    // The feed addresses of the clients, by feed id, as warnings name them.
    std::vector<std::string> addressTexts_;
    // Replay records delivered to the feeds of clients removed since the
    // start, by address text.
    std::map<std::string, std::uint64_t> replayedRecordsOfRemoved_;
    // Whether every client of the current creation exists.
    bool created_ = false;
};

}
}
}
}
