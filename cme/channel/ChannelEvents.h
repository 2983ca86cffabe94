// ChannelEvents: what a channel tells its client and its log. One object per
// channel, held by reference by every member of the channel (the receivers,
// the realtime processor, the recoveries, the TCP recovery, the books), which
// call it directly: the listeners (HandlerListener, FeedListener,
// MarketDataListener, SecurityListener), the logger, warnings and errors, the
// events of a received and a processed packet and of a feed's connection.
//
// The packet path tests one flag before it composes or calls anything:
// logging() (a logger other than the null one is bound),
// marketDataListening() and feedListening() (a listener other than the
// do-nothing default is registered); so a channel nobody listens to pays a
// test per event. halted() is set by a stop: after it, nothing more of the
// run is told to the listeners that the run would tell (a stop's own lines
// and callbacks are the channel's).
//
// Every listener callback is made through notify, which drops what the
// callback throws.
//
// Thread safety: none; used under the channel lock, and bound by the
// channel's configuration calls while the channel is stopped.
#pragma once

#include "cme/base/HandlerSettings.h"
#include "cme/base/Logger.h"
#include "cme/channel/FeedListener.h"
#include "cme/channel/HandlerListener.h"
#include "cme/channel/MarketDataListener.h"
#include "cme/channel/SecurityListener.h"
#include "cme/network/NetFeed.h"
#include "cme/network/SharedPacket.h"
#include "cme/protocol/PacketFraming.h"
#include "cme/protocol/Watch.h"
#include "foundation/LogRateLimiter.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Quarn::CME::Telq
{

class Handler;

class ChannelEvents
{
public:
    // Events of `handler`'s channel, whose log records name `source` (the
    // channel id) and follow the debug settings of `settings`; the
    // do-nothing listeners and the null logger until others are bound. The
    // handler, the settings and the source must outlive the object.
    ChannelEvents(Handler& handler, const HandlerSettings& settings, const std::string& source);

    ChannelEvents(const ChannelEvents&) = delete;
    ChannelEvents& operator=(const ChannelEvents&) = delete;

    // Binding (configuration calls of a stopped channel).
    void listener(HandlerListener& listener) noexcept { handlerListener_ = &listener; }
    void feedListener(FeedListener& listener) noexcept;
    void marketDataListener(MarketDataListener& listener) noexcept;
    void securityListener(SecurityListener& listener) noexcept;
    void logger(Logger& logger) noexcept;
    // The watch that times the limiter of repeatable errors (the UTC watch
    // without one).
    void watch(WatchService* watch) noexcept { watch_ = watch; }

    Handler& handler() noexcept { return handler_; }
    const std::string& source() const noexcept { return source_; }
    Logger& logger() noexcept { return *logger_; }
    bool logging() const noexcept { return logging_; }
    bool marketDataListening() const noexcept { return marketDataListening_; }
    bool feedListening() const noexcept { return feedListening_; }
    // The time of the bound watch.
    Timestamp now() const;

    // Whether a stop ended the current run; set by the stop, cleared when
    // the next run is prepared.
    bool halted() const noexcept { return halted_; }
    // Neither halted nor listened to by a market data listener: after a
    // message is applied there is nothing to raise and the walk goes on.
    // Kept with the two flags, so that the usual road asks once a message.
    bool silentRun() const noexcept { return silentRun_; }
    // Neither halted nor anything to raise as a packet is received (no feed
    // listener, no trace of feeds logged): the usual road asks once a packet.
    bool quietReceive() const noexcept { return quietReceive_; }
    void halt() noexcept;
    // Halts, and binds the do-nothing listeners and the null logger: the
    // client's are to be reached no more (its handler is being destroyed).
    void silence() noexcept;
    // A run begins: not halted, no count of left-out records kept.
    void beginRun() noexcept;

    // Runs `call`, dropping whatever it throws: the rule of every listener
    // callback.
    template <typename Call>
    static void notify(Call&& call) noexcept
    {
        try
        {
            call();
        }
        catch (...)
        {
        }
    }

    // `callback` of the handler listener with the handler and `args`.
    template <typename... Params, typename... Args>
    void raise(void (HandlerListener::*callback)(Handler&, Params...), Args&&... args) noexcept
    {
        notify([&] { (handlerListener_->*callback)(handler_, std::forward<Args>(args)...); });
    }

    // An operation of the security listener: `call(listener, handler)`;
    // once halted, to the do-nothing listener (so the relay, which runs for
    // every entry of a book update, needs no test of its own).
    template <typename Call>
    void relay(Call&& call) noexcept
    {
        notify([&] { call(*securityRelay_, handler_); });
    }

    // The market data listener's onMessage and onEndOfMessage of `args`.
    template <typename Args>
    void raiseMessage(const Args& args) noexcept
    {
        notify([&] { marketDataListener_->onMessage(handler_, args); });
    }
    template <typename Args>
    void raiseEndOfMessage(const Args& args) noexcept
    {
        notify([&] { marketDataListener_->onEndOfMessage(handler_, args); });
    }

    // Composes a log record with `compose(std::string&)` when the logger
    // yields an entry of that severity.
    template <typename Compose>
    void log(LogSeverity::Enum severity, LogCategory::Enum category, const std::string& source, Compose&& compose)
    {
        if (!logging_)
            return;
        if (LogEntry* entry = logger_->addEntry(severity))
        {
            LogEvent event(*entry, category, source);
            compose(event.message());
        }
    }
    void logText(LogSeverity::Enum severity, LogCategory::Enum category, const std::string& source,
                 const char* text);
    // logText with the channel id as source.
    void logText(LogSeverity::Enum severity, LogCategory::Enum category, const char* text)
    {
        logText(severity, category, source_, text);
    }

    // Warnings and errors: a log record of severity Important (category
    // Warning or Error) when the logger yields one, then
    // HandlerListener::onWarning or onError. The short forms use the channel
    // id as source.
    void raiseWarning(Issue::Enum id, const std::string& source, const std::string& text);
    void raiseWarning(Issue::Enum id, const std::string& text);
    void raiseError(Issue::Enum id, const std::string& source, const std::string& text);
    void raiseError(Issue::Enum id, const std::string& text);
    // raiseError for an error that a flood of datagrams can repeat: every
    // one goes to onError, but the log gets only the records that the
    // limiter of the issue and source lets through (a few a second), the
    // others counted and their number written before the next record let
    // through, or at the end of the run (flushIssueLog).
    void raiseRepeatableError(Issue::Enum id, const std::string& source, const std::string& text);
    // Writes the counts of the records left out of the log.
    void flushIssueLog();

    // The receive event of every packet: trace record, then
    // FeedListener::onFeedPacket.
    void raiseReceive(const SharedPacket& packet)
    {
        if (feedListening_ || (logging_ && settings_.debugLogging.traceFeeds))
            raiseReceiveEvent(packet);
    }
    // A failed receive of `feed` (error).
    void onReceiveFailure(const NetFeed& feed, const char* reason);
    // A datagram of `size` bytes from `feed` that is no packet (shorter than
    // the header, longer than the `maxSize` bytes of a packet buffer): error
    // BadPacket, nothing else.
    void onBadDatagram(const NetFeed& feed, std::size_t size, std::size_t maxSize);
    // Whether the messages of a packet the channel is about to take frame
    // within it (PacketFraming.h): then the packet is marked framed, so that
    // its processing walks the frames unchecked. When they do not, error
    // BadPacket naming the packet, its feed and the fault, and false: the
    // packet is to be dropped unused.
    bool admitFramed(SharedPacket& packet)
    {
        if (__builtin_expect(framesWithin(packet), 1))
        {
            packet.markFramed();
            return true;
        }
        onUnframedPacket(packet);
        return false;
    }

    // The packet record (Regular) and, when traced, the text of its
    // messages (Debug). Throws the framing errors of a message too short
    // for its template. Without a logger, the test of the flag alone.
    void logPacket(const SharedPacket& packet)
    {
        if (logging_)
            logPacketRecords(packet);
    }
    // The beginning and the end of a processed packet: Debug line, then
    // MarketDataListener::onPacket or onEndOfPacket.
    void raiseBeginProcessing(const SharedPacket& packet)
    {
        if (logging_ || marketDataListening_)
            raisePacketEvent("Processing", packet, &MarketDataListener::onPacket);
    }
    void raiseEndProcessing(const SharedPacket& packet)
    {
        if (logging_ || marketDataListening_)
            raisePacketEvent("Ended processing", packet, &MarketDataListener::onEndOfPacket);
    }
    // The Debug line of a message of a template the library does not know,
    // met while `context`. Takes the template id alone: a view passed by
    // reference would make the walk keep every message in memory.
    void onUnknownMessage(std::uint16_t templateId, const char* context);

    // A feed connected or disconnected: log line, then
    // FeedListener::onFeedConnected or onFeedDisconnected.
    void raiseConnected(const NetFeed& feed);
    void raiseDisconnected(const NetFeed& feed);

    // The feed's id, type and role, as "[id=I,type=T,role=R]", appended to
    // `out`.
    static void appendFeedText(std::string& out, const NetFeed& feed);

private:
    void raiseIssue(LogCategory::Enum category, void (HandlerListener::*callback)(Handler&, const IssueArgs&),
                    Issue::Enum id, const std::string& source, const std::string& text);
    void raiseReceiveEvent(const SharedPacket& packet);
    void refreshQuietReceive() noexcept;
    [[gnu::cold]] void onUnframedPacket(const SharedPacket& packet);
    void logPacketRecords(const SharedPacket& packet);
    void raisePacketEvent(const char* what, const SharedPacket& packet,
                          void (MarketDataListener::*callback)(Handler&, const NetPacket&));

    Handler& handler_;
    const HandlerSettings& settings_;
    const std::string& source_;
    HandlerListener* handlerListener_;
    FeedListener* feedListener_;
    MarketDataListener* marketDataListener_;
    // The registered security listener, and where the relays go: to it,
    // or to the do-nothing default while halted.
    SecurityListener* securityListener_;
    SecurityListener* securityRelay_;
    Logger* logger_;
    WatchService* watch_ = nullptr;
    // False while the logger is the null one, or the market data or feed
    // listener the channel's do-nothing default: the per-packet and
    // per-message path then skips the call (and what it would compose).
    bool logging_ = false;
    bool marketDataListening_ = false;
    bool feedListening_ = false;
    bool halted_ = false;
    bool silentRun_ = true;
    bool quietReceive_ = true;
    // The limiters of raiseRepeatableError's log records, one per issue and
    // source met (as many as feeds and kinds of repeated error: a few).
    struct IssueLog
    {
        Issue::Enum id;
        std::string source;
        Util::LogRateLimiter limiter;
    };
    std::vector<IssueLog> issueLogs_;
};

}
