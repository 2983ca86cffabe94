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
// ignored). It always begins with the host's onTcpRecovery and, unless the
// channel stops meanwhile, ends with exactly one onEndOfTcpRecovery.
//
// While a session delivers, no other recovery may start: the service is
// held by this thread. So a replayed packet that does not follow the last
// one processed fails the attempt rather than opening a gap, and a packet
// that fails to process either counts as processed (ContinueProcessing) or
// ends the recovery at once as failed (the host throws TcpRecoveryAbandoned).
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

class TcpRecoveryEnquirer
{
public:
    // Fetches the packets of `interval` of channel `channel` from `service`
    // and has them processed.
    virtual void recover(unsigned int channel, const PacketInterval& interval, TcpRecoveryService& service) = 0;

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
// onEndOfTcpRecovery(interval, args), onTcpRecovered(packet) (may throw to
// fail the attempt, or TcpRecoveryAbandoned to end the recovery) and
// packetFactory(); and to the channel's events (ChannelEvents.h):
// raiseWarning(issue, text) and halted() (true once the channel has left
// processing).
template <typename Channel>
class TcpRecovery final : public TcpRecoveryEnquirer, private ReplayConsumer
{
public:
    TcpRecovery(Channel& channel, ChannelEvents& events) noexcept : channel_(channel), events_(events) {}

    TcpRecovery(const TcpRecovery&) = delete;
    TcpRecovery& operator=(const TcpRecovery&) = delete;

    // Packets asked for in one conversation.
    static constexpr std::uint32_t chunkSize_ = 2000;

    void recover(unsigned int channel, const PacketInterval& interval, TcpRecoveryService& service) override
    {
        Channel& host = channel_;
        host.onTcpRecovery(interval);
        const TcpRecoverySettings& settings = service.settings();
        if (settings.reconnectAttempts == 0)
        {
            if (!events_.halted())
                host.onEndOfTcpRecovery(interval,
                                        RecoveryCompletionArgs(RecoveryCompletionStatus::Failed,
                                                               "Cannot recover missed packets using TCP recovery "
                                                               "service. No attempt is allowed by TCP recovery "
                                                               "settings [reconnectAttempts=0]. "));
            return;
        }
        for (unsigned long attempt = 0; attempt < settings.reconnectAttempts;)
        {
            // A callback may have stopped the channel, which drops its feeds.
            if (events_.halted() || tcpFeeds_.empty())
                return;
            const std::shared_ptr<TcpFeed> feed = tcpFeeds_[attempt % tcpFeeds_.size()];
            try
            {
                for (std::uint32_t begin = interval.first; begin < interval.last;)
                {
                    const std::uint32_t end = begin + std::min(chunkSize_, interval.last - begin);
                    converse(service, *feed, channel, begin, end);
                    if (events_.halted())
                        return;
                    begin = end;
                }
            }
            catch (const TcpRecoveryAbandoned& abandoned)
            {
                if (!events_.halted())
                    host.onEndOfTcpRecovery(interval,
                                            RecoveryCompletionArgs(RecoveryCompletionStatus::Failed, abandoned.what()));
                return;
            }
            catch (const std::exception& failure)
            {
                ++attempt;
                if (events_.halted())
                    return;
                handleFailure(settings, interval, attempt, failure.what());
                continue;
            }
            catch (...)
            {
                ++attempt;
                if (events_.halted())
                    return;
                handleFailure(settings, interval, attempt, nullptr);
                continue;
            }
            host.onEndOfTcpRecovery(interval, RecoveryCompletionArgs(RecoveryCompletionStatus::Succeeded));
            return;
        }
    }

    // Reports a failed attempt: a warning and a pause of reconnectInterval
    // while attempts remain, else the end of the recovery as failed.
    void handleFailure(const TcpRecoverySettings& settings, const PacketInterval& interval, unsigned long attempt,
                       const char* reason)
    {
        std::string text = "Cannot recover missed packets using TCP recovery service. ";
        text += reason != nullptr ? reason : "Unidentified error caught. ";
        if (attempt < settings.reconnectAttempts)
        {
            events_.raiseWarning(Issue::StartOrTcpRecoveryFailure, text);
            Concurrency::CurrentThread::sleep(Time::MillisecondSpan(settings.reconnectInterval));
        }
        else
        {
            channel_.onEndOfTcpRecovery(interval, RecoveryCompletionArgs(RecoveryCompletionStatus::Failed, text));
        }
    }

    // The channel's TCP feeds, one per historical connection, in file order.
    std::vector<std::shared_ptr<TcpFeed>>& feeds() noexcept { return tcpFeeds_; }
    const std::vector<std::shared_ptr<TcpFeed>>& feeds() const noexcept { return tcpFeeds_; }

private:
    Channel& channel_;
    ChannelEvents& events_;
    std::vector<std::shared_ptr<TcpFeed>> tcpFeeds_;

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
