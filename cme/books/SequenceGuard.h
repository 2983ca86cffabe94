// The sequence guard: which data a security takes, by its sequence numbers.
//
//   RptSeq rule      book, statistics and trade entries: applied when the
//                    entry's RptSeq continues the security's (or the
//                    security has none yet); an older one is skipped; a
//                    jump goes to the gap policy (SequenceGuard::handleGap),
//                    which throws or lets it through with empty books.
//   marks test       market-by-order refreshes: applied when the packet is
//                    not older than the last data applied and its
//                    TransactTime is later.
//   snapshots        by the feed they came from (acceptSnapshot).
//   take-back        data of a packet taken back is void: the security is
//                    reset as after a gap (handleTakeBack), with no RptSeq.
//
// The rules are plain functions of the controller; the gap policy reaches
// the host (its onGap relay, settings and logger) and the change notifier
// through the security manager.
//
// Thread safety: none; everything runs under the channel lock.
#pragma once

#include "cme/base/Logger.h"
#include "cme/books/SecurityController.h"
#include "cme/network/NetFeed.h"
#include "cme/network/SharedPacket.h"
#include "cme/protocol/WireFormat.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace Quarn::CME::Telq
{

// Appends "Gap detected on security level [securityId=<id>,lastRptSeq=<last>,
// incomingRptSeq=<incoming>]. ".
void sequencingFailureDetails(std::string& text, std::int32_t securityId, std::uint32_t lastRptSeq,
                              std::uint32_t incomingRptSeq);

// Appends "Data of security [securityId=<id>] came from a packet voided (no
// packet of the stream, or one nothing tells from another of its number) and
// is void. " for one id; for more, "Data of
// securities [securityId=<id>,<id>,...] ..." with the same end.
void takenBackDetails(std::string& text, const std::int32_t* ids, std::size_t count);

// The in-order half of the RptSeq rule: when `incoming` continues the
// security's RptSeq (or the security has none), it becomes the security's
// and the result is true.
QUARN_CME_ALWAYS_INLINE bool continuesRptSeq(SecurityController& security, std::uint32_t incoming) noexcept
{
    const std::uint32_t last = security.rptSeq;
    if (incoming == std::uint32_t(last + 1u) || last == 0)
    {
        security.rptSeq = incoming;
        return true;
    }
    return false;
}

// The marks test of incremental market-by-order data: applied only when the
// packet is not older than the last data applied and its TransactTime is
// later; the packet's sequence number is then the mark.
inline bool admitOrders(SecurityController& security, const NetPacket& packet, Timestamp transactTime) noexcept
{
    const std::uint32_t seqNumber = packet.seqNumber();
    if (seqNumber < security.lastSeqNumber || !(transactTime > security.lastTransactTime))
        return false;
    security.lastSeqNumber = seqNumber;
    return true;
}

// Whether a price snapshot is taken, by the feed it came from: from the
// price snapshot feed when it continues the security's RptSeq (or the
// security has none), from the order snapshot feed when it is newer than
// the marks, which it then sets; from any other feed never.
template <typename Message>
bool acceptSnapshot(SecurityController& security, const NetPacket& packet, const Message& message)
{
    const NetFeed* source = packet.source();
    if (source == nullptr)
        return false;
    switch (source->type)
    {
    case NetFeedType::Snapshot:
        if (security.rptSeq != 0 && message.rptSeq() != std::uint32_t(security.rptSeq + 1u))
            return false;
        security.rptSeq = message.rptSeq();
        return true;
    case NetFeedType::MboSnapshot:
        if (message.lastMsgSeqNumProcessed() < security.lastSeqNumber
            || !(message.transactTime() > security.lastTransactTime))
            return false;
        security.lastSeqNumber = message.lastMsgSeqNumProcessed();
        security.lastTransactTime = message.transactTime();
        return true;
    default:
        return false;
    }
}

// The RptSeq rule with its gap policy, for the security manager `Manager`.
template <typename Manager>
struct SequenceGuard
{
    // True to apply an entry with RptSeq `incoming`, false to skip it. A
    // jump goes to the gap policy, which throws or lets it through.
    QUARN_CME_ALWAYS_INLINE static bool advance(Manager& manager, SecurityController& security,
                                                std::uint32_t incoming)
    {
        if (continuesRptSeq(security, incoming))
            return true;
        return advanceOutOfOrder(manager, security, incoming);
    }

    // advance of an entry that does not continue the security's RptSeq.
    [[gnu::noinline]] static bool advanceOutOfOrder(Manager& manager, SecurityController& security,
                                                    std::uint32_t incoming)
    {
        if (incoming > security.rptSeq)
        {
            bool proceed = false;
            handleGap(manager, security, incoming, proceed);
            return proceed;
        }
        return false;
    }

    // The reaction to a RptSeq jump: the host's onGap relay, then either a
    // std::runtime_error with the sequencing text, or (ContinueProcessing) a
    // warning, empty books marked NaturallyRefreshed and reported, RptSeq
    // `incoming`, and proceed set.
    static void handleGap(Manager& manager, SecurityController& security, std::uint32_t incoming, bool& proceed)
    {
        auto& host = manager.host();
        host.relay([&](auto& to, auto&... handler) { to.onGap(handler..., security, incoming); });
        if (host.sessionSettings().gapAndErrorHandling != GapAndErrorHandlingOptions::ContinueProcessing)
        {
            std::string text;
            sequencingFailureDetails(text, security.id, security.rptSeq, incoming);
            throw std::runtime_error(text);
        }
        if (LogEntry* entry = host.logger().addEntry(LogSeverity::Important))
        {
            LogEvent event(*entry, LogCategory::Warning, host.logSource());
            sequencingFailureDetails(event.message(), security.id, security.rptSeq, incoming);
        }
        security.reset(BookState::NaturallyRefreshed, incoming, 0, Timestamp());
        manager.notifier_.reportEmptiedBooks(security);
        proceed = true;
    }

    // The reaction to data of a packet taken back (no packet of the stream)
    // in the security, as to a gap: the host's onGap relay with RptSeq 0;
    // under ContinueProcessing a warning, then empty books marked
    // NaturallyRefreshed and listed for report, and neither RptSeq nor marks,
    // so that the next entry of the stream is taken whatever its RptSeq.
    // Under the other policies the relay alone: the caller throws, for the
    // recovery.
    static void handleTakeBack(Manager& manager, SecurityController& security)
    {
        auto& host = manager.host();
        host.relay([&](auto& to, auto&... handler) { to.onGap(handler..., security, 0u); });
        if (host.sessionSettings().gapAndErrorHandling != GapAndErrorHandlingOptions::ContinueProcessing)
            return;
        if (LogEntry* entry = host.logger().addEntry(LogSeverity::Important))
        {
            LogEvent event(*entry, LogCategory::Warning, host.logSource());
            takenBackDetails(event.message(), &security.id, 1);
        }
        security.reset(BookState::NaturallyRefreshed, 0, 0, Timestamp());
        manager.notifier_.reportEmptiedBooks(security);
    }
};

}
