/*
 * Turns what happens on a channel into log records and listener callbacks. The raise calls log
 * first and then tell the registered listener, while repeatable errors pass a limiter that thins
 * the log but not the callbacks. Listener pointers start at shared do-nothing defaults, and flags
 * kept beside them let work be skipped when no listener would see it. halt() and silence() switch
 * events off and beginRun() switches them on again, so the setters here take the halted state into
 * account as well as the object they are given.
 */
#include "cme/channel/ChannelEvents.h"

#include "cme/base/PacketRecord.h"
#include "cme/network/PacketHandOver.h"
#include "cme/protocol/MessageText.h"

#include <algorithm>

namespace Quarn::CME::Telq
{

namespace
{

// The listeners of a channel until the client registers its own: shared by
// every channel, doing nothing.
struct DefaultHandlerListener final : HandlerListener
{
};

struct DefaultFeedListener final : FeedListener
{
};

struct DefaultMarketDataListener final : MarketDataListener
{
};

struct DefaultSecurityListener final : SecurityListener
{
};

// The addresses of these objects stand for "nothing registered": the setters compare against them
// to derive feedListening_, marketDataListening_ and logging_, so handing a default back turns its
// flag off.
DefaultHandlerListener s_defaultHandlerListener;
DefaultFeedListener s_defaultFeedListener;
DefaultMarketDataListener s_defaultMarketDataListener;
DefaultSecurityListener s_defaultSecurityListener;
NullLogger s_nullLogger;

// The count of the records raiseRepeatableError left out of the log, as the
// record that follows them begins, or as one of its own at the end.
void appendLeftOut(std::string& out, std::uint64_t leftOut)
{
    out += "Not written to the log since the last record of this error from this source: ";
    out += std::to_string(leftOut);
    out += " more. ";
}

// The text of each message of a traced packet, in the traced format.
struct TraceMessage
{
    std::string& out;
    MessageTracing::Enum tracing;

    template <typename Message>
    void operator()(const Message& message) const
    {
        // Any value but SbeFormat gives FIX text, so Disabled has to be filtered out before this
        // runs, as logPacketRecords does.
        if (tracing == MessageTracing::SbeFormat)
        {
            out += "\n[SBE] ";
            toStr(out, message);
        }
        else
        {
            out += "\n[FIX] ";
            toFix(out, message);
        }
    }
};

}

ChannelEvents::ChannelEvents(Handler& handler, const HandlerSettings& settings, const std::string& source)
    : handler_(handler)
    , settings_(settings)
    , source_(source)
    , handlerListener_(&s_defaultHandlerListener)
    , feedListener_(&s_defaultFeedListener)
    , marketDataListener_(&s_defaultMarketDataListener)
    , securityListener_(&s_defaultSecurityListener)
    , securityRelay_(&s_defaultSecurityListener)
    , logger_(&s_nullLogger)
{
}

void ChannelEvents::feedListener(FeedListener& listener) noexcept
{
    feedListener_ = &listener;
    feedListening_ = &listener != &s_defaultFeedListener;
    refreshQuietReceive();
}

void ChannelEvents::securityListener(SecurityListener& listener) noexcept
{
    securityListener_ = &listener;
    // After a halt the new listener is only remembered; the relay stays on the default until
    // beginRun() copies securityListener_ into it.
    if (!halted_)
        securityRelay_ = &listener;
}

void ChannelEvents::marketDataListener(MarketDataListener& listener) noexcept
{
    marketDataListener_ = &listener;
    marketDataListening_ = &listener != &s_defaultMarketDataListener;
    // The halted test keeps a listener change made after halt() from turning silentRun_ on again.
    silentRun_ = !marketDataListening_ && !halted_;
}

void ChannelEvents::logger(Logger& logger) noexcept
{
    logger_ = &logger;
    logging_ = &logger != &s_nullLogger;
    refreshQuietReceive();
}

void ChannelEvents::refreshQuietReceive() noexcept
{
    // Receiving is quiet only while not halted, with no feed listener, and with feed tracing off
    // or no logger to take it. The trace setting is read here, so a later change to it reaches the
    // flag only at the next refresh.
    quietReceive_ = !halted_ && !feedListening_ && !(logging_ && settings_.debugLogging.traceFeeds);
}

Timestamp ChannelEvents::now() const
{
    return (watch_ != nullptr ? *watch_ : UtcWatch::service()).now();
}

void ChannelEvents::halt() noexcept
{
    halted_ = true;
    silentRun_ = false;
    quietReceive_ = false;
    // Only the relay is swapped; securityListener_ keeps the registered listener so that
    // beginRun() can restore it.
    securityRelay_ = &s_defaultSecurityListener;
}

void ChannelEvents::silence() noexcept
{
    // Halting comes first so that the setters below see halted_ as true; otherwise putting the
    // defaults back would turn silentRun_ and quietReceive_ on.
    halt();
    handlerListener_ = &s_defaultHandlerListener;
    feedListener(s_defaultFeedListener);
    marketDataListener(s_defaultMarketDataListener);
    securityListener_ = &s_defaultSecurityListener;
    logger(s_nullLogger);
}

void ChannelEvents::beginRun() noexcept
{
    halted_ = false;
    silentRun_ = !marketDataListening_;
    refreshQuietReceive();
    securityRelay_ = securityListener_;
    // Each error and source starts the run with a fresh limiter. Counts still held back are
    // dropped here, so flushIssueLog() has to run earlier for them to reach the log.
    issueLogs_.clear();
}

void ChannelEvents::logText(LogSeverity::Enum severity, LogCategory::Enum category, const std::string& source,
                            const char* text)
{
    log(severity, category, source, [text](std::string& message) { message += text; });
}

// The member pointer lets warnings and errors share one path. Nothing is rate limited here, unlike
// in raiseRepeatableError.
void ChannelEvents::raiseIssue(LogCategory::Enum category,
                               void (HandlerListener::*callback)(Handler&, const IssueArgs&), Issue::Enum id,
                               const std::string& source, const std::string& text)
{
    log(LogSeverity::Important, category, source, [&](std::string& message) { message += text; });
    const IssueArgs args(id, source, text);
    notify([&] { (handlerListener_->*callback)(handler_, args); });
}

void ChannelEvents::raiseWarning(Issue::Enum id, const std::string& source, const std::string& text)
{
    raiseIssue(LogCategory::Warning, &HandlerListener::onWarning, id, source, text);
}

void ChannelEvents::raiseWarning(Issue::Enum id, const std::string& text)
{
    raiseWarning(id, source_, text);
}

void ChannelEvents::raiseError(Issue::Enum id, const std::string& source, const std::string& text)
{
    raiseIssue(LogCategory::Error, &HandlerListener::onError, id, source, text);
}

void ChannelEvents::raiseError(Issue::Enum id, const std::string& text)
{
    raiseError(id, source_, text);
}

// Tells the listener of every occurrence but logs only those a limiter admits. There is one
// limiter for each pair of id and source, so the same error on two feeds is limited separately.
void ChannelEvents::raiseRepeatableError(Issue::Enum id, const std::string& source, const std::string& text)
{
    // Without a logger the limiter is left alone, so occurrences in that time are not counted as
    // left out.
    if (logging_)
    {
        auto found = std::find_if(issueLogs_.begin(), issueLogs_.end(),
                                  [&](const IssueLog& entry) { return entry.id == id && entry.source == source; });
        if (found == issueLogs_.end())
        {
            issueLogs_.push_back(IssueLog {id, source, Util::LogRateLimiter()});
            // push_back may move the entries, and found was the old end, so the iterator is taken
            // anew.
            found = issueLogs_.end() - 1;
        }
        // Milliseconds of the engine's watch.
        if (found->limiter.admit(static_cast<std::int64_t>(now().ticks() / 1000000)))
        {
            // The count is taken before the record is written so that the record can open with it:
            // after 3 left out, the text follows "since the last record of this error from this
            // source: 3 more. ".
            const std::uint64_t leftOut = found->limiter.takeHeldBack();
            log(LogSeverity::Important, LogCategory::Error, source, [&](std::string& message) {
                if (leftOut != 0)
                    appendLeftOut(message, leftOut);
                message += text;
            });
        }
    }
    const IssueArgs args(id, source, text);
    notify([&] { handlerListener_->onError(handler_, args); });
}

// Writes the counts that no later record has come to carry, one record for each pair of error and
// source with any left out. The entries stay in place, so their limiters carry on.
void ChannelEvents::flushIssueLog()
{
    for (IssueLog& issueLog : issueLogs_)
    {
        const std::uint64_t leftOut = issueLog.limiter.takeHeldBack();
        if (leftOut == 0)
            continue;
        log(LogSeverity::Important, LogCategory::Error, issueLog.source,
            [&](std::string& message) { appendLeftOut(message, leftOut); });
    }
}

void ChannelEvents::raiseReceiveEvent(const SharedPacket& packet)
{
    if (settings_.debugLogging.traceFeeds)
    {
        const std::string& source = packetRecordSource(packet, source_);
        log(LogSeverity::Debug, LogCategory::Debug, source, [&](std::string& message) {
            message += "Packet received [seqNumber=";
            message += std::to_string(packet.seqNumber());
            message += ",sendingTime=";
            toStrAsYYYYMMDDHHMMSSnsec(message, packet.sendingTime());
            message += ",receiveTime=";
            toStrAsYYYYMMDDHHMMSSnsec(message, packet.receiveTime());
            message += "]. ";
        });
    }
    if (feedListening_)
        notify([&] { feedListener_->onFeedPacket(handler_, packet); });
}

void ChannelEvents::onReceiveFailure(const NetFeed& feed, const char* reason)
{
    // A null reason gets a general text, since appending a null character pointer to a std::string
    // is undefined. Receive failures are not thinned in the log as bad datagrams are.
    raiseError(Issue::FeedReceiveFailure, feed.id,
               std::string("Error occurred while trying to receive data. ")
                   + (reason != nullptr ? reason : "Unidentified error occurred. "));
}

void ChannelEvents::onBadDatagram(const NetFeed& feed, std::size_t size, std::size_t maxSize)
{
    std::string text = "Datagram of " + std::to_string(size) + " byte(s) received on feed " + feed.id
        + " of channel " + source_ + " is dropped: it is no packet. ";
    describeBadDatagram(text, size, maxSize);
    // The feed id is the limiter's source, so a stream of bad datagrams on one feed does not hold
    // back the records of another.
    raiseRepeatableError(Issue::BadPacket, feed.id, text);
}

void ChannelEvents::onUnframedPacket(const SharedPacket& packet)
{
    const FramingCheck check = framingFault(packet.data(), packet.size());
    const std::string& source = packetRecordSource(packet, source_);
    std::string text = "Packet #" + std::to_string(packet.seqNumber()) + " of " + std::to_string(packet.size())
        + " bytes received on feed " + source + " of channel " + source_
        + " is dropped: its messages do not frame within it. ";
    describeFraming(text, check);
    raiseRepeatableError(Issue::BadPacket, source, text);
}

void ChannelEvents::logPacketRecords(const SharedPacket& packet)
{
    logPacketRecord(*logger_, packet, source_);
    const MessageTracing::Enum tracing = settings_.debugLogging.traceMessages;
    if (tracing == MessageTracing::Disabled)
        return;
    log(LogSeverity::Debug, LogCategory::Debug, packetRecordSource(packet, source_), [&](std::string& text) {
        text += "Packet messages [seqNumber=";
        text += std::to_string(packet.seqNumber());
        text += "]: ";
        for (const BinaryMessage& message : static_cast<const Packet&>(packet))
        {
            // A false result is taken as an unknown template id. The visitor has then added no
            // text, so the line break and format prefix are written here to match the other
            // messages.
            if (!processTypified(message, TraceMessage {text, tracing}))
            {
                text += tracing == MessageTracing::SbeFormat ? "\n[SBE] " : "\n[FIX] ";
                text += "Cannot decode message [templateId=";
                text += std::to_string(message.templateId());
                text += "] because it's not known. Please, contact support to get a newer version of the library. ";
            }
        }
    });
}

// "<what> packet [source=<feed id>,seqNumber=<n>]. " (Debug), then the
// market data listener's callback.
void ChannelEvents::raisePacketEvent(const char* what, const SharedPacket& packet,
                                     void (MarketDataListener::*callback)(Handler&, const NetPacket&))
{
    log(LogSeverity::Debug, LogCategory::Debug, source_, [&](std::string& message) {
        message += what;
        message += " packet [source=";
        // A packet without a source gives an empty id, as in "[source=,seqNumber=5]". The empty
        // std::string gives both branches one type.
        message += packet.source() != nullptr ? packet.source()->id : std::string();
        message += ",seqNumber=";
        message += std::to_string(packet.seqNumber());
        message += "]. ";
    });
    if (marketDataListening_)
        notify([&] { (marketDataListener_->*callback)(handler_, packet); });
}

void ChannelEvents::onUnknownMessage(std::uint16_t templateId, const char* context)
{
    log(LogSeverity::Debug, LogCategory::Debug, source_, [&](std::string& text) {
        text += "Unknown message [templateId=";
        text += std::to_string(templateId);
        text += "] met while ";
        text += context != nullptr ? context : "processing market data";
        text += ". Messages of given type are not supported and thus skipped. ";
    });
}

void ChannelEvents::raiseConnected(const NetFeed& feed)
{
    log(LogSeverity::Important, LogCategory::Info, feed.id, [&](std::string& message) {
        message += "Connected ";
        toStr(message, feed.connection);
        message += ". ";
    });
    notify([&] { feedListener_->onFeedConnected(handler_, feed); });
}

void ChannelEvents::raiseDisconnected(const NetFeed& feed)
{
    logText(LogSeverity::Important, LogCategory::Info, feed.id, "Disconnected. ");
    notify([&] { feedListener_->onFeedDisconnected(handler_, feed); });
}

void ChannelEvents::appendFeedText(std::string& out, const NetFeed& feed)
{
    out += "[id=";
    out += feed.id;
    out += ",type=";
    toStr(out, feed.type);
    out += ",role=";
    // The role's value is written as a single character, not as a number.
    out += static_cast<char>(feed.role);
    out += ']';
}

}
