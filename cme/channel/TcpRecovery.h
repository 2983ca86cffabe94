// The recovery of missed incremental packets from the exchange's TCP replay
// service.
//
// TcpRecoveryEnquirer is what gap handling asks for the missing packets; the
// channel has one while it has TCP feeds and a bound service.
// TcpRecovery is the channel's own enquirer and the consumer of the
// packets a replay session delivers.
//
// A recovery is one synchronous call of recover(): the range is asked for
// in conversations of at most chunkSize_ packets each, every one with its
// own connection and deadline. A failed attempt is reported as a warning
// while attempts remain, and the next attempt asks for the whole range again
// on the next TCP feed (packets already processed are then met again and
// ignored). It always begins with the channel's onTcpRecovery and returns its
// end (TcpRecoveryEnd) to the caller, which decides what follows.
//
// While a session delivers, no other recovery may start: the service is
// held by this thread. So a replayed packet that does not follow the last
// one processed fails the attempt rather than opening a gap, and a packet
// that fails to process either counts as processed (ContinueProcessing) or
// ends the recovery at once as failed (the channel throws
// TcpRecoveryAbandoned).
//
// Thread safety: used by the thread that holds the channel lock.
#pragma once

#include "cme/channel/ChannelEvents.h"
#include "cme/channel/HandlerListener.h"
#include "cme/channel/RealtimeProcessor.h"
#include "cme/network/ReplayConsumer.h"
#include "cme/network/TcpFeed.h"
#include "cme/network/TcpRecoverySession.h"
#include "cme/network/TcpRecoveryService.h"
#include "threads/CurrentThread.h"
#include "time/TimeSpan.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quarn::CME::Telq
{

// How a TCP recovery ended.
struct TcpRecoveryEnd
{
    enum Enum : std::int32_t
    {
        // Every missing packet was processed.
        Succeeded = 0,
        // The service gave up; `details` says why.
        Failed,
        // The answer comes later (the records of a replayed log).
        Waiting,
        // A callback stopped the channel: nothing more is reported.
        Halted
    };

    Enum status = Succeeded;
    std::string details;
};

class TcpRecoveryEnquirer
{
public:
    // Fetches the packets of `interval` of channel `channel` from `service`
    // and has them processed; returns how that ended.
    virtual TcpRecoveryEnd recover(unsigned int channel, const PacketInterval& interval,
                                   TcpRecoveryService& service) = 0;

protected:
    ~TcpRecoveryEnquirer() = default;
};

// The failure of a replayed packet that ends a TCP recovery at once, with
// the processing failure's text, instead of failing one attempt.
class TcpRecoveryAbandoned : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// It reports to the channel (`Channel`): onTcpRecovery(interval),
// onTcpRecovered(packet) (may throw to fail the attempt, or
// TcpRecoveryAbandoned to end the recovery) and packetFactory(); and to the
// channel's events (ChannelEvents.h): raiseWarning(issue, text) and
// halted() (true once the channel has left processing).
template <typename Channel>
class TcpRecovery final : public TcpRecoveryEnquirer, private ReplayConsumer
{
public:
    TcpRecovery(Channel& channel, ChannelEvents& events) noexcept : channel_(channel), events_(events) {}

    TcpRecovery(const TcpRecovery&) = delete;
    TcpRecovery& operator=(const TcpRecovery&) = delete;

    // Packets asked for in one conversation.
    static constexpr std::uint32_t chunkSize_ = 2000;

    TcpRecoveryEnd recover(unsigned int channel, const PacketInterval& interval,
                           TcpRecoveryService& service) override
    {
        channel_.onTcpRecovery(interval);
        const TcpRecoverySettings& settings = service.settings();
        if (settings.reconnectAttempts == 0)
        {
            return end(TcpRecoveryEnd::Failed,
                       "Cannot recover missed packets using TCP recovery service. No attempt is allowed by TCP "
                       "recovery settings [reconnectAttempts=0]. ");
        }
        for (unsigned long attempt = 0; attempt < settings.reconnectAttempts;)
        {
            // A callback may have stopped the channel, which drops its feeds.
            if (events_.halted() || tcpFeeds_.empty())
                return TcpRecoveryEnd {TcpRecoveryEnd::Halted, std::string()};
            const std::shared_ptr<TcpFeed> feed = tcpFeeds_[attempt % tcpFeeds_.size()];
            const char* reason = nullptr;
            std::string text;
            try
            {
                for (std::uint32_t begin = interval.first; begin < interval.last;)
                {
                    const std::uint32_t end = begin + std::min(chunkSize_, interval.last - begin);
                    converse(service, *feed, channel, begin, end);
                    if (events_.halted())
                        return TcpRecoveryEnd {TcpRecoveryEnd::Halted, std::string()};
                    begin = end;
                }
                return TcpRecoveryEnd {TcpRecoveryEnd::Succeeded, std::string()};
            }
            catch (const TcpRecoveryAbandoned& abandoned)
            {
                return end(TcpRecoveryEnd::Failed, abandoned.what());
            }
            catch (const std::exception& failure)
            {
                text = failure.what();
                reason = text.c_str();
            }
            catch (...)
            {
            }
            ++attempt;
            if (events_.halted())
                return TcpRecoveryEnd {TcpRecoveryEnd::Halted, std::string()};
            if (!handleFailure(settings, attempt, reason))
                return end(TcpRecoveryEnd::Failed, failureText(reason));
        }
        return TcpRecoveryEnd {TcpRecoveryEnd::Halted, std::string()};
    }

    // A failed attempt: a warning and a pause of reconnectInterval, and
    // true, while attempts remain; false when none does.
    bool handleFailure(const TcpRecoverySettings& settings, unsigned long attempt, const char* reason)
    {
        if (attempt >= settings.reconnectAttempts)
            return false;
        events_.raiseWarning(Issue::StartOrTcpRecoveryFailure, failureText(reason));
        Concurrency::CurrentThread::sleep(Time::MillisecondSpan(settings.reconnectInterval));
        return true;
    }

    // The channel's TCP feeds, one per historical connection, in file order.
    std::vector<std::shared_ptr<TcpFeed>>& feeds() noexcept { return tcpFeeds_; }
    const std::vector<std::shared_ptr<TcpFeed>>& feeds() const noexcept { return tcpFeeds_; }

private:
    Channel& channel_;
    ChannelEvents& events_;
    std::vector<std::shared_ptr<TcpFeed>> tcpFeeds_;

    static std::string failureText(const char* reason)
    {
        std::string text = "Cannot recover missed packets using TCP recovery service. ";
        text += reason != nullptr ? reason : "Unidentified error caught. ";
        return text;
    }

    // The end unless a callback stopped the channel meanwhile.
    TcpRecoveryEnd end(TcpRecoveryEnd::Enum status, std::string details) const
    {
        if (events_.halted())
            return TcpRecoveryEnd {TcpRecoveryEnd::Halted, std::string()};
        return TcpRecoveryEnd {status, std::move(details)};
    }

    // One conversation: logon, replay of [begin, end), logout.
    void converse(TcpRecoveryService& service, TcpFeed& feed, unsigned int channel, std::uint32_t begin,
                  std::uint32_t end)
    {
        TcpRecoverySession session(service, feed);
        session.packetFactory(channel_.packetFactory());
        session.login();
        session.requestReplay(*this, channel, begin, end);
        session.logout();
    }

    void onReplay(SharedPacket& packet) override { channel_.onTcpRecovered(packet); }
};

}
