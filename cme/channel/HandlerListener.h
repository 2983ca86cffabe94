// HandlerListener: the life cycle of a handler, its recoveries, warnings and
// errors; IssueArgs and RecoveryCompletionArgs, the records it receives.
//
// The client derives from HandlerListener, overrides what it needs (every
// operation does nothing by default) and registers the object with its
// Handler before starting it. Callbacks run on the thread that produced the
// event (a feed engine worker, or the thread inside Handler::start, stop or
// replay) while the channel's lock is held, so the callbacks of one handler
// never overlap. An exception thrown by a callback is caught and dropped by
// the handler; processing goes on as if the callback had returned.
//
// The listener belongs to the client and must outlive the handler; it is
// never deleted through this interface.
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <string>
#include <utility>

namespace Quarn::CME::Telq
{

class Handler;

// The kinds of warning and error a handler reports.
struct QUARN_API Issue
{
    enum Enum : std::int32_t
    {
        // Error: a multicast feed could not be joined. Source: the feed id.
        FeedConnectFailure = 0,
        // Warning: a feed was joined with a remark. Source: the feed id.
        FeedConnectIssue = 1,
        // Error: reading a feed's socket failed. Source: the feed id.
        FeedReceiveFailure = 2,
        // Warning: a feed stayed silent for its heartbeat interval. Source:
        // the feed id.
        FeedInactivity = 3,
        // Error: processing an incremental packet failed. Source: the
        // channel.
        RealtimeProcessingFailure = 4,
        // Warning: packets queued during a recovery went beyond the limit.
        RecoveryQueueOverflow = 5,
        // Warning: incremental packets were lost.
        PacketLoss = 6,
        // Error when a start fails or a TCP recovery ends in failure; warning
        // for each failed TCP recovery attempt that will be retried.
        StartOrTcpRecoveryFailure = 7,
        // Error: a log replay failed.
        ReplayFailure = 8,
        // Error: what came from a feed was dropped unused, since it is no
        // packet the handler can take: a datagram shorter than the 12-byte
        // packet header or longer than maxPacketSize, or a packet whose
        // messages do not frame within it (a message running past its end,
        // none at all). Nothing else changes: books, the sequence number
        // expected and a pending wait stay as they were, and the other
        // feed's copy of the packet is taken. Source: the feed id. Also
        // when the receiver drops far packets nothing confirmed (source the
        // channel), leaves a numbering for one below it, or doubts a packet
        // handed on for another of its number: these two void what they
        // gave the books (docs/settings.md, "A stray packet numbered ahead").
        BadPacket = 9
    };
};

// A warning or an error. Refers to texts of the reporting thread: valid only
// during the callback.
class QUARN_API IssueArgs
{
public:
    IssueArgs(Issue::Enum id, const std::string& source, const std::string& text) noexcept
        : id_(id)
        , source_(source)
        , text_(text)
    {
    }

    // What kind of issue it is.
    Issue::Enum id() const noexcept { return id_; }
    // Where it arose: the channel number in decimal, or the id of a feed.
    const std::string& source() const noexcept { return source_; }
    // What happened, for people.
    const std::string& text() const noexcept { return text_; }

private:
    Issue::Enum id_;
    const std::string& source_;
    const std::string& text_;
};

// How a recovery ended.
struct QUARN_API RecoveryCompletionStatus
{
    enum Enum : std::int32_t
    {
        Succeeded = 0,
        Failed = 1,
        // The recovery begins again from the start.
        Restarted = 2
    };
};

// The end of an instrument, market or TCP recovery.
class QUARN_API RecoveryCompletionArgs
{
public:
    explicit RecoveryCompletionArgs(RecoveryCompletionStatus::Enum status, std::string details = std::string())
        : status_(status)
        , details_(std::move(details))
    {
    }

    RecoveryCompletionStatus::Enum status() const noexcept { return status_; }
    // Why the recovery failed or restarted; empty on success.
    const std::string& details() const noexcept { return details_; }

private:
    RecoveryCompletionStatus::Enum status_;
    std::string details_;
};

class QUARN_API HandlerListener
{
public:
    // Processing or replay has begun, before the incremental feeds join.
    virtual void onStarted(Handler&) {}
    // Processing or replay has ended; also after a start or replay failed.
    virtual void onStopped(Handler&) {}
    // An instrument recovery begins.
    virtual void onInstrumentRecovery(Handler&) {}
    // An instrument recovery ends. Handler::selectInstruments may be called
    // from here.
    virtual void onEndOfInstrumentRecovery(Handler&, const RecoveryCompletionArgs&) {}
    // A market recovery from the snapshot feeds begins.
    virtual void onMarketRecovery(Handler&) {}
    virtual void onEndOfMarketRecovery(Handler&, const RecoveryCompletionArgs&) {}
    // A recovery of missed packets from the TCP replay service begins.
    virtual void onTcpRecovery(Handler&) {}
    virtual void onEndOfTcpRecovery(Handler&, const RecoveryCompletionArgs&) {}
    // Realtime processing of incremental data resumes.
    virtual void onRealtimeProcessing(Handler&) {}
    // Realtime processing is suspended by a gap or a processing failure.
    virtual void onEndOfRealtimeProcessing(Handler&) {}
    virtual void onWarning(Handler&, const IssueArgs&) {}
    virtual void onError(Handler&, const IssueArgs&) {}

protected:
    HandlerListener() = default;
    HandlerListener(const HandlerListener&) = default;
    HandlerListener& operator=(const HandlerListener&) = default;
    ~HandlerListener() = default;
};

}
