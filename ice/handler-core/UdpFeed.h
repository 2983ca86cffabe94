// UDP feeds: one multicast group (MulticastFeed) or one unicast port
// (UnicastFeed) of a ThreadedMulticastReceiver, bound to one packet
// processor.
//
// A feed joins and leaves its group, stamps every datagram with the UTC time
// and hands it to its processor (which may keep it), runs the processor's
// idle processing at each silence check of the receiver (every receiver
// time-out while the feed is silent), and
// calls its inactivity callback once per silence longer than the configured
// timeout; the next datagram arms it again. Silence is measured on the
// monotonic clock, so a step of the wall clock neither fakes nor hides one.
//
// Feeds are normally made and owned by GenericFeedHandler::createFeed. In
// live operation everything (start, stop, the receiver callbacks) runs on the
// thread that steps the receiver; a feed has no lock. A feed made without a
// receiver (replay) is never started.
#pragma once

#include "foundation/LogRateLimiter.h"
#include "ice/handler-core/LogFacility.h"
#include "ice/handler-core/Logger.h"
#include "ice/handler-core/PacketInfo.h"
#include "ice/handler-core/PacketProcessorIface.h"
#include "system/ThreadedMulticastReceiver.h"
#include "time/DateTime.h"
#include "time/TimeSpan.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Quarn
{
namespace HandlerCore
{
namespace MarketData
{

// The number a feed passes to its inactivity callback; None turns the
// inactivity handling off.
struct UdpFeedIds
{
    enum Enum : std::int32_t
    {
        None = 0,
        Market = 1
    };
};

struct UdpFeedConfig
{
    // The name of the feed's log facility.
    std::string name;
    // The multicast group, or the unicast peer, as dotted text.
    std::string address;
    // The parent of the feed's facility; null for none. Not owned.
    const Logging::LogFacility* parentFacility = nullptr;
    // Where the feed logs; null: nowhere. Not owned.
    Logging::Logger* logger = nullptr;
    // Receives every datagram and the idle calls. Not owned.
    PacketProcessorIface* packetProcessor = nullptr;
    // Silence in microseconds after which the inactivity callback fires; 0
    // turns it off.
    std::uint64_t inactivityTimeout = 0;
    std::int32_t port = 0;
};

struct MulticastFeedConfig : UdpFeedConfig
{
    // Interface names or addresses to join on; empty: the default interface.
    std::vector<std::string> interfaces;
};

struct UnicastFeedConfig : UdpFeedConfig
{
};

// The clocks of a feed: UTC time for the datagrams' times and the idle calls,
// the monotonic clock for silences. Tests substitute manual ones.
class UdpFeedClock
{
public:
    virtual ~UdpFeedClock() = default;
    virtual Time::DateTime utcNow() = 0;
    // Any fixed origin; only differences count.
    virtual Time::TimeSpan monotonicNow() = 0;

    // The system's clocks; safe from any thread.
    static UdpFeedClock& system();
};

class UdpFeed : public Networking::IThreadedMulticastReceiverListener, public Logging::LogFacility
{
public:
    // Called once per silence longer than the timeout: the feed's id and the
    // time since the last datagram (or the feed's creation).
    using InactivityCallback = std::function<void(UdpFeedIds::Enum udpFeedId, const Time::TimeSpan& elapsed)>;
    // Called for each datagram the feed could not take whole: its length and
    // the receive buffer's, in bytes.
    using OversizeCallback = std::function<void(std::size_t length, std::size_t limit)>;

    // Leaves the receiver when still started (the receiver must still
    // exist then).
    virtual ~UdpFeed();

    UdpFeed(const UdpFeed&) = delete;
    UdpFeed& operator=(const UdpFeed&) = delete;

    // Joins the group (or the unicast peer) on the receiver. Logs "Already
    // started" at DEBUG and does nothing when started. Throws what the
    // receiver's join throws; the feed then stays stopped.
    virtual void start() = 0;
    // Leaves the group; nothing when not started.
    void stop();
    bool isStarted() const noexcept { return handle_ != nullptr; }

    // Receiver callbacks, on the stepping thread.
    void onInactivity(unsigned long elapsedMs) override;
    void onDataReceived(System::pool_ptr<Networking::RawMessage>& message, const ACE_INET_Addr& sender) override;
    // The datagrams of one batch share its reception time: the clocks are
    // read once, at its beginning.
    void onBatchBegin() override;
    void onBatchEnd() override;
    void onDrop() override;
    // "Error:<text>" at ERROR, at most a few lines a second (LogRateLimiter):
    // the receiver reports one per bad datagram. The count of the lines not
    // written follows with the next one written, at the next idle call once
    // the flood has stopped, or at stop().
    void onError(const char* text) override;
    void onDatagramTooLong(std::size_t length, std::size_t limit) override;
    // The requested idle call is due.
    void onWakeUp() override;

    // A packet built elsewhere, handled as a received datagram from the point
    // where it is passed on: arms the inactivity callback and hands the
    // packet and the flag to the processor (when started).
    void processNewPacket(PacketInfo& info, bool fromNetwork);
    // The idle call of a silent pass with the given UTC time.
    void processHoldOnPackets(const Time::DateTime& now);
    // Asks the receiver for an idle call (processHoldOnPackets) in about
    // delayMs, whether or not the feed is silent by then; a later request
    // replaces an earlier one. Nothing when not started. Call it on the
    // receiving thread (from the processor).
    void requestIdleIn(std::uint64_t delayMs);
    // Sends a datagram through the feed's socket (to `to` for a multicast
    // feed, to the peer for a unicast one). Throws the receiver's
    // exceptions, and when not started.
    void send(const unsigned char* data, std::size_t size, const ACE_INET_Addr& to);

    void setInactivityCallback(const InactivityCallback& callback) { inactivityCallback_ = callback; }
    void setOversizeCallback(const OversizeCallback& callback) { oversizeCallback_ = callback; }
    // The clocks to use from now on (not owned; null: the system's).
    void setClock(UdpFeedClock* clock) noexcept;

    const UdpFeedConfig& config() const noexcept { return config_; }
    UdpFeedIds::Enum udpFeedId() const noexcept { return udpFeedId_; }
    // The joined socket; null when not started.
    Networking::ThreadedMulticastReceiver::FeedHandle* handle() const noexcept { return handle_; }

protected:
    UdpFeed(const UdpFeedConfig& config, Networking::ThreadedMulticastReceiver* receiver, UdpFeedIds::Enum udpFeedId);

    template <typename Chain> void log(const Chain& message)
    {
        if (config_.logger != nullptr)
            config_.logger->log(message);
    }

    // The common part of start(): "Already started" when started, else the
    // join, the buffer-size check and "Started".
    void joinWith(const std::function<Networking::ThreadedMulticastReceiver::FeedHandle*()>& join);
    // Throws Quarn::DomainException when the feed has no receiver.
    Networking::ThreadedMulticastReceiver& receiver();

    UdpFeedConfig config_;
    Networking::ThreadedMulticastReceiver* receiver_;
    Networking::ThreadedMulticastReceiver::FeedHandle* handle_;

public:
    // Milliseconds of the feed's monotonic clock (setClock): the clock of
    // the limits on repeated log lines, the feed's and its processor's.
    std::int64_t monotonicMs();

private:
    void handIn(PacketInfo& info, bool fromNetwork);
    void idle(const Time::DateTime& now);
    // Writes the count of the error lines held back, when due by nowMs
    // (force: whatever the time).
    void flushErrorLog(std::int64_t nowMs, bool force);

    UdpFeedIds::Enum udpFeedId_;
    UdpFeedClock* clock_;
    // Monotonic instant of the last datagram (or of the feed's creation).
    Time::TimeSpan lastActivity_;
    InactivityCallback inactivityCallback_;
    OversizeCallback oversizeCallback_;
    // The receiver's errors come one per bad datagram.
    Util::LogRateLimiter errorLog_;
    bool inactivityArmed_;
    PacketInfo packetInfo_;
    // Between onBatchBegin and onBatchEnd: the batch's reception time, on
    // both clocks.
    bool batchStamped_ = false;
    Time::DateTime batchUtc_;
    Time::TimeSpan batchMonotonic_;
};

class MulticastFeed : public UdpFeed
{
public:
    MulticastFeed(
        const MulticastFeedConfig& config, Networking::ThreadedMulticastReceiver* receiver, UdpFeedIds::Enum udpFeedId);

    // Logs "Starting <address>:<port>, interfaces: <names>" and joins.
    void start() override;

    const std::vector<std::string>& interfaces() const noexcept { return interfaces_; }

private:
    std::vector<std::string> interfaces_;
};

class UnicastFeed : public UdpFeed
{
public:
    UnicastFeed(
        const UnicastFeedConfig& config, Networking::ThreadedMulticastReceiver* receiver, UdpFeedIds::Enum udpFeedId);

    // Logs "Starting <address>:<port>" and connects the unicast socket.
    void start() override;
};

}
}
}
