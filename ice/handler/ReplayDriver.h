// ReplayDriver: the replay of a handler's log, from the client's replay
// settings to the feeds (internal).
//
// Made by the handler when its settings name a replay input (log files or a
// client stream). It owns the log player and reads the log's records with
// FeedLogRecords' rules; it is the feeds' DatagramSource (each feed attaches
// under its address and gets the packet records as datagrams and the gap
// records as holes given up) and hands the recorded product-definition
// session's bytes to each session through one ReplayQueue, with the
// recorded run's subscriptions.
//
// The path of a replay, from the client's call to a book:
//   - the client sets HandlerSettings::logs (or inputStream) and calls
//     Handler::start; the handler makes this driver (create) at its
//     construction, and each session start runs it: start(nullptr), from
//     HandlerImpl::startReplay (HandlerImpl.cpp), the one
//     place the player is started from, under the lock that orders it
//     against a stop;
//   - the recorded session's TCP records give the definitions; then the
//     handler starts its multicast feed handler on the player (start with
//     the feed handler, HandlerImpl.cpp startFeedHandler) and makes the
//     feed clients (FeedRegistry) with this driver as their feeds'
//     DatagramSource; each Feed::start attaches under its address;
//   - the player's thread reads a line; FeedLogRecords' packet rule makes
//     it a record of (feed address, Packet); the subscriber attach() made
//     calls the feed's onDatagram, which logs it, puts it in sequence and
//     splits it into messages (Feed.cpp); the dispatcher decodes each into
//     the feed client's onMulticastMessage (FeedClient.cpp), which updates
//     the book through its OrderBookProcessor.
//
// Until finish(), an input read to its end does not end the replay: feeds
// of a later session may still attach.
//
// A replay gives one recorded run, the first of its input: where the
// "[Subscription]" lines of a run's start come again after other records,
// a second run of the handler begins, and the input ends before it
// (laterRunText says where).
//
// Thread safety: start, stop, stopRequest, finish and the queries may be
// called from any thread; attach and detach off the player's thread or from
// its subscribers; the host's calls run on the player's thread.
#pragma once

#include "ice/handler/SecurityDbProcessor.h"

#include "ice/feeds/DatagramSource.h"

#include "ice/settings/HandlerSettings.h"

#include "ice/handler-core/GenericFeedHandler.h"
#include "ice/handler-core/ILogStream.h"
#include "ice/handler-core/LogFacility.h"
#include "ice/handler-core/LogPlayer.h"
#include "ice/handler-core/Logger.h"

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <cstdint>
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

class ReplayDriver final : public DatagramSource, private Logging::LogFacility
{
public:
    // What the driver tells the handler, on the player's thread.
    class Host
    {
    public:
        // A failure of the replay, as a text for the client.
        virtual void onReplayError(const std::string& text) = 0;
        // The player's run has ended.
        virtual void onReplayEnded() = 0;

    protected:
        ~Host() = default;
    };

    // Null when the settings name no replay input. Throws DomainException
    // "Cannot replay log file '<path>': <why>." when the first log file
    // cannot be read, and what the player's construction throws.
    static std::unique_ptr<ReplayDriver> create(
        const HandlerSettings& settings, Host& host, Logging::Logger* logger);
    // Ends the player's run and waits for its thread.
    ~ReplayDriver();

    ReplayDriver(const ReplayDriver&) = delete;
    ReplayDriver& operator=(const ReplayDriver&) = delete;

    // DatagramSource: subscribes the receiver to the packet and gap records
    // of the address / withdraws both subscriptions.
    void attach(const std::string& address, Receiver& receiver) override;
    void detach(const std::string& address) override;

    // The player, for a product-definition session that reads its recorded
    // bytes; the replay's part of a session's settings.
    HandlerCore::Common::LogPlayer* player() noexcept { return player_.get(); }
    void prepare(SecurityDbProcessor::Settings& settings) const;

    // Runs the player: with `feedHandler` null for a session start (the
    // session's TCP rule registered first), otherwise by starting the feed
    // handler's replay operation on it. Throws what those starts throw.
    void start(HandlerCore::MarketData::GenericFeedHandler* feedHandler);
    // Stops the player's run and waits for it (see LogPlayer::stop).
    void stop();
    // Asks the run to end after the record being delivered.
    void stopRequest();
    // An input read to its end does not end the replay until finish().
    void holdEnd();
    // Ends the replay once the input is read to its end (at once when it is).
    void finish();

    // While it lives, no record reaches a subscriber.
    class DeliveryHold
    {
    public:
        explicit DeliveryHold(ReplayDriver* driver);
        ~DeliveryHold();
        DeliveryHold(const DeliveryHold&) = delete;
        DeliveryHold& operator=(const DeliveryHold&) = delete;

    private:
        ReplayDriver* driver_;
    };

    // The player has read its whole input.
    bool inputExhausted() const noexcept { return inputExhausted_.load(std::memory_order_seq_cst); }
    // The recorded session could not answer this run's (its error told why).
    bool refused() const;
    // A session used up the recorded TCP bytes.
    bool sessionBytesUsedUp() const;
    // The error of a replayed session that used up the input, naming the
    // input and why, for the market types of `subscriptions`.
    std::string usedUpText(const std::vector<MarketSubscription>& subscriptions) const;
    // Where the replay ended because a second recorded run begins there, as
    // a warning for the client; empty while no second run was met.
    std::string laterRunText() const;

private:
    ReplayDriver(std::unique_ptr<HandlerCore::Common::LogPlayer> player, std::unique_ptr<HandlerCore::Common::ILogStream> stream,
        std::string inputName, Host& host, Logging::Logger* logger);
    void onInputExhausted();
    // On the player's thread, for each subscription record: true (and the
    // input ended before it) when it begins a later run than the first.
    bool laterRunBegins();

    template <typename Chain> void logChain(const Chain& message)
    {
        if (logger_ != nullptr)
            logger_->log(message);
    }

    Logging::Logger* logger_;
    // The client's stream, read by the player (null for log files).
    std::unique_ptr<HandlerCore::Common::ILogStream> stream_;
    std::unique_ptr<HandlerCore::Common::LogPlayer> player_;
    // What is replayed, as the replay's errors name it.
    const std::string inputName_;
    // The recorded TCP bytes of the replay, shared by its session starts in
    // turn (one session object at a time).
    std::shared_ptr<ReplayQueue> queue_;
    // The recorded run's subscriptions, from the replayed log.
    std::shared_ptr<RecordedSubscriptions> recordedSubscriptions_;
    // Set by the replay thread once the player has read its whole input.
    std::atomic<bool> inputExhausted_;
    // Player's thread only: a subscription record was read, and the count of
    // records read with the last one.
    bool subscriptionsRead_ = false;
    std::uint64_t lastSubscriptionRecord_ = 0;
    // Written on the player's thread, read by laterRunText().
    mutable std::mutex laterRunMutex_;
    std::string laterRunText_;
    boost::signals2::scoped_connection errorConnection_;
    boost::signals2::scoped_connection finishedConnection_;
    boost::signals2::scoped_connection exhaustedConnection_;
};

}
}
}
}
