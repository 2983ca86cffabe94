/*
 * Passes feed callbacks on to the channel's events. Connect issues, connect failures, TCP
 * disconnections and TCP packets are not raised once those events are halted, while sent messages
 * depend on the trace setting alone. A connect failure can go two ways: into the text being
 * collected and out as an error.
 */
#include "cme/channel/FeedEvents.h"

namespace Quarn::CME::Telq
{

void FeedEvents::onConnectIssue(const MulticastFeed& feed, const char* remark)
{
    if (events_.halted())
        return;
    events_.raiseWarning(Issue::FeedConnectIssue, feed.id, remark != nullptr ? remark : "");
}

void FeedEvents::onConnectFailure(const MulticastFeed& feed, const char* reason)
{
    // Stands before the halted check, so that a failure is still collected when the channel has
    // already halted.
    if (joinFailures_ != nullptr)
    {
        // "feed 310IA [ip=..,port=..,interfaces=eth7]: <reason>", then "; "
        // before the next.
        if (!joinFailures_->empty())
            *joinFailures_ += "; ";
        *joinFailures_ += "feed " + feed.id + " ";
        toStr(*joinFailures_, feed.connection);
        *joinFailures_ += ": ";
        *joinFailures_ += reason != nullptr ? reason : "Unidentified error occurred.";
    }
    if (events_.halted())
        return;
    events_.raiseError(Issue::FeedConnectFailure, feed.id,
                       std::string("Cannot establish connection. ")
                           + (reason != nullptr ? reason : "Unidentified error occurred. "));
}

void FeedEvents::onDisconnected(const TcpFeed& feed)
{
    // A TCP recovery that a callback stopped closes its connection after
    // the channel has reported its stop: nothing more is reported.
    if (!events_.halted())
        events_.raiseDisconnected(feed);
}

void FeedEvents::onMessageSent(const TcpFeed& feed, const std::string& message)
{
    // Tested first, so that with feed tracing off no log call is made.
    if (!settings_.debugLogging.traceFeeds)
        return;
    events_.log(LogSeverity::Debug, LogCategory::Debug, feed.id, [&](std::string& text) {
        text += "Message sent [";
        text += message;
        text += "]. ";
    });
}

void FeedEvents::onPacketReceived(const TcpFeed&, SharedPacket& packet)
{
    if (!events_.halted())
        events_.raiseReceive(packet);
}

}
