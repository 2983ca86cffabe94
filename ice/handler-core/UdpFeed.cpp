/*
 * Carries datagrams from a multicast receiver to one packet processor and watches for silence.
 * Starting a feed stores the receiver's handle, and that handle being non-null is what the other
 * paths test to see whether the feed is running. Received and externally built packets meet in
 * handIn, which notes the time of activity before the processor runs; receiver silence, requested
 * wake-ups and direct calls meet in idle, which flushes held-back error counts, lets the processor
 * work and then checks the timeout. Between onBatchBegin and onBatchEnd, one pair of clock
 * readings serves the whole batch.
 */
#include "ice/handler-core/UdpFeed.h"

#include "foundation/Exception.h"
#include "foundation/StringUtils.h"
#include "time/Clocks.h"

#include <ctime>

namespace Quarn
{
namespace HandlerCore
{
namespace MarketData
{

using Logging::LogLevels;

namespace
{

class SystemUdpFeedClock : public UdpFeedClock
{
public:
    Time::DateTime utcNow() override { return Time::Accurate::utcNow(); }

    Time::TimeSpan monotonicNow() override
    {
        timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return Time::TimeSpan(static_cast<long>(now.tv_sec), static_cast<int>(now.tv_nsec));
    }
};

}

UdpFeedClock& UdpFeedClock::system()
{
    static SystemUdpFeedClock s_clock;
    return s_clock;
}

// The monotonic reading goes through clock_, so clock_ must stay declared before lastActivity_.
// The feed starts armed when it has an id and a timeout, so one that never receives anything still
// reports its silence once.
UdpFeed::UdpFeed(
    const UdpFeedConfig& config, Networking::ThreadedMulticastReceiver* receiver, UdpFeedIds::Enum udpFeedId)
    : LogFacility(config.name, config.parentFacility)
    , config_(config)
    , receiver_(receiver)
    , handle_(nullptr)
    , udpFeedId_(udpFeedId)
    , clock_(&UdpFeedClock::system())
    , lastActivity_(clock_->monotonicNow())
    , inactivityArmed_(udpFeedId != UdpFeedIds::None && config.inactivityTimeout != 0)
{
}

UdpFeed::~UdpFeed()
{
    // A feed the receiver still holds must leave it, or the receiver would
    // call a destroyed listener.
    if (handle_ != nullptr && receiver_ != nullptr)
    {
        // An exception must not leave a destructor, so a failing drop is swallowed.
        try
        {
            receiver_->drop(handle_);
        }
        catch (...)
        {
        }
    }
}

void UdpFeed::setClock(UdpFeedClock* clock) noexcept
{
    clock_ = clock != nullptr ? clock : &UdpFeedClock::system();
    // Instants of two clocks have unrelated origins, so the silence is counted afresh from the new
    // clock.
    lastActivity_ = clock_->monotonicNow();
}

Networking::ThreadedMulticastReceiver& UdpFeed::receiver()
{
    if (receiver_ == nullptr)
        throw DomainException("UDP feed '" + qualifiedName() + "' has no receiver");
    return *receiver_;
}

void UdpFeed::joinWith(const std::function<Networking::ThreadedMulticastReceiver::FeedHandle*()>& join)
{
    if (handle_ != nullptr)
    {
        log(msg(LogLevels::Debug) << "Already started");
        return;
    }
    // If the join throws, handle_ stays null and the feed counts as stopped. The callbacks passed
    // here go through receiver(), which rejects a null receiver before it is dereferenced below.
    handle_ = join();
    const std::size_t actual = receiver_->getBufferSize(handle_);
    const std::size_t configured = receiver_->getDefaultBufferSize();
    if (actual < configured)
        log(msg(LogLevels::Warning) << "The actual receiving socket buffer size (" << actual
                                    << ") is less than configured one (" << configured << ").");
    log(msg(LogLevels::Info) << "Started");
}

void UdpFeed::stop()
{
    if (handle_ == nullptr)
        return;
    log(msg(LogLevels::Info) << "Stopping");
    // The time is ignored when forced, hence the 0.
    flushErrorLog(0, true);
    Networking::ThreadedMulticastReceiver::FeedHandle* handle = handle_;
    // The drop calls onDrop at once, which clears the handle too.
    receiver_->drop(handle);
    handle_ = nullptr;
}

void UdpFeed::onDrop()
{
    log(msg(LogLevels::Info) << "Dropped");
    handle_ = nullptr;
    // A drop may end a batch: no onBatchEnd follows.
    batchStamped_ = false;
}

void UdpFeed::onError(const char* text)
{
    // Checked before the limiter, so errors that would not be logged anyway use up none of its
    // allowance.
    if (config_.logger == nullptr || !config_.logger->isEnabled(LogLevels::Error))
        return;
    // One error per bad datagram: a flood of them must not fill the disk.
    const std::int64_t nowMs = monotonicMs();
    if (!errorLog_.admit(nowMs))
        return;
    // An admitted line is preceded by the count of those suppressed before it, whether or not that
    // count is due.
    flushErrorLog(nowMs, true);
    log(msg(LogLevels::Error) << "Error:" << text);
}

void UdpFeed::flushErrorLog(std::int64_t nowMs, bool force)
{
    if (!force && !errorLog_.heldBackDue(nowMs))
        return;
    const std::uint64_t held = errorLog_.takeHeldBack();
    if (held != 0)
        log(msg(LogLevels::Error) << held << " more receive errors were not written to the log (at most "
                                  << errorLog_.linesPerWindow() << " such lines in " << errorLog_.windowMs()
                                  << " ms).");
}

std::int64_t UdpFeed::monotonicMs()
{
    const Time::TimeSpan now = clock_->monotonicNow();
    // For example, 12 whole seconds and a millisecond part of 345 give 12345.
    return now.totalSeconds() * 1000 + now.milliseconds();
}

void UdpFeed::requestIdleIn(std::uint64_t delayMs)
{
    if (handle_ == nullptr || receiver_ == nullptr)
        return;
    // The deadline is on the receiver's own clock, not clock_, so a substituted feed clock does
    // not move it.
    receiver_->wakeAt(handle_, Networking::ThreadedMulticastReceiver::monotonicNowMs() + delayMs);
}

void UdpFeed::onWakeUp()
{
    idle(clock_->utcNow());
}

void UdpFeed::onDatagramTooLong(std::size_t length, std::size_t limit)
{
    if (oversizeCallback_)
        oversizeCallback_(length, limit);
}

void UdpFeed::onDataReceived(System::pool_ptr<Networking::RawMessage>& message, const ACE_INET_Addr& sender)
{
    packetInfo_.source = this;
    packetInfo_.sender = sender;
    packetInfo_.receptionTime = batchStamped_ ? batchUtc_ : clock_->utcNow();
    packetInfo_.originalReceptionTime = packetInfo_.receptionTime;
    // Points at the caller's own pointer, valid only during this call; it is cleared after the
    // hand-over because packetInfo_ is reused for the next datagram.
    packetInfo_.message = &message;
    handIn(packetInfo_, true);
    packetInfo_.message = nullptr;
}

void UdpFeed::onBatchBegin()
{
    batchUtc_ = clock_->utcNow();
    batchMonotonic_ = clock_->monotonicNow();
    batchStamped_ = true;
}

void UdpFeed::onBatchEnd()
{
    batchStamped_ = false;
}

// The caller's times in info are left as they are; only the silence measurement uses the present
// time.
void UdpFeed::processNewPacket(PacketInfo& info, bool fromNetwork)
{
    handIn(info, fromNetwork);
}

void UdpFeed::handIn(PacketInfo& info, bool fromNetwork)
{
    if (handle_ == nullptr)
    {
        log(msg(LogLevels::Debug) << "Stopped, packet skipped");
        return;
    }
    if (udpFeedId_ != UdpFeedIds::None)
    {
        // Done before the processor is called, so the datagram counts as activity even if
        // processing throws.
        inactivityArmed_ = true;
        lastActivity_ = batchStamped_ ? batchMonotonic_ : clock_->monotonicNow();
    }
    config_.packetProcessor->processNewPacket(info, fromNetwork);
}

void UdpFeed::onInactivity(unsigned long)
{
    // The receiver's elapsed time is ignored: idle measures silence from lastActivity_ on the
    // feed's own clock.
    idle(clock_->utcNow());
}

void UdpFeed::processHoldOnPackets(const Time::DateTime& now)
{
    idle(now);
}

void UdpFeed::idle(const Time::DateTime& now)
{
    if (handle_ == nullptr)
        return;
    // The errors held back by a flood that stopped.
    flushErrorLog(monotonicMs(), false);
    config_.packetProcessor->processHoldOnPackets(now, true);
    if (!inactivityArmed_ || config_.inactivityTimeout == 0 || udpFeedId_ == UdpFeedIds::None || !inactivityCallback_)
        return;
    Time::TimeSpan elapsed = clock_->monotonicNow();
    elapsed -= lastActivity_;
    // Whole elapsed seconds, not the seconds of the minute.
    const std::int64_t silenceUs = elapsed.totalSeconds() * 1000000 + elapsed.microseconds();
    // The sign test comes first because a negative value would become huge when cast to unsigned.
    // With a timeout of 5000000, a silence of 65 s and 250000 us gives 65250000 and fires, while
    // exactly 5000000 does not.
    if (silenceUs > 0 && static_cast<std::uint64_t>(silenceUs) > config_.inactivityTimeout)
    {
        // Disarmed before the call, so an idle call made from within the callback, or one
        // following its exception, does not report the same silence again.
        inactivityArmed_ = false;
        inactivityCallback_(udpFeedId_, elapsed);
    }
}

void UdpFeed::send(const unsigned char* data, std::size_t size, const ACE_INET_Addr& to)
{
    if (handle_ == nullptr)
        throw DomainException("UDP feed '" + qualifiedName() + "' is not started");
    Networking::sendTo(handle_, data, size, to);
}

MulticastFeed::MulticastFeed(
    const MulticastFeedConfig& config, Networking::ThreadedMulticastReceiver* receiver, UdpFeedIds::Enum udpFeedId)
    : UdpFeed(config, receiver, udpFeedId)
    , interfaces_(config.interfaces)
{
}

void MulticastFeed::start()
{
    log(msg(LogLevels::Info) << "Starting " << config_.address << ":" << config_.port
                             << ", interfaces: " << Util::container2string(interfaces_, ", "));
    // The receiver is looked up inside the callback, so a feed already started returns from
    // joinWith without touching it.
    joinWith([this] { return receiver().join(config_.address.c_str(), config_.port, interfaces_, *this); });
}

UnicastFeed::UnicastFeed(
    const UnicastFeedConfig& config, Networking::ThreadedMulticastReceiver* receiver, UdpFeedIds::Enum udpFeedId)
    : UdpFeed(config, receiver, udpFeedId)
{
}

void UnicastFeed::start()
{
    log(msg(LogLevels::Info) << "Starting " << config_.address << ":" << config_.port);
    joinWith([this] { return receiver().joinUnicast(config_.address.c_str(), config_.port, *this); });
}

}
}
}
