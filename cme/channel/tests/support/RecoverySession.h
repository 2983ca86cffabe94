// Recovery runs on loopback for channel 310: an exchange whose incremental
// feeds carry book refreshes of two securities, whose instrument feed loops
// their definitions and whose snapshot feeds loop the books at a chosen
// incremental packet; a handler with the default session settings (unless
// told otherwise) that joins late, recovers instruments and market state,
// and meets a gap; a FileLogger writing the session for replay.
//
//   const MarketScript script = marketScript(80);
//   RecoveryRun run;
//   run.portBase = 39000;
//   CheckingLineRecorder live(script);
//   runLive(directory.path(), script, run, live);
#pragma once

#include "cme/channel/tests/support/BookRecorders.h"
#include "cme/channel/tests/support/FakeExchange.h"
#include "cme/channel/tests/support/ReplaySession.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Quarn::CME::Telq::Testing
{

using Packets = std::vector<std::vector<char>>;

// One resting order of the reference; side 0 bids, 1 offers.
struct ReferenceOrder
{
    std::uint64_t id;
    int side;
    std::uint64_t priority;
    // Price9 mantissa.
    std::int64_t price;
    std::int32_t quantity;
};

// The exchange side: securities 7 (ESZ6) and 8 (NQZ6), direct books of depth
// 5. Incremental packets 1 to `quiet` repeat the two definitions; each
// later one holds one book refresh entry for each security (or, by order,
// one order entry: new orders up to six, then changes, deletions and new
// ones), 7 first, the second message ending the event. The books after each
// packet and each security's RptSeq are kept.
struct MarketScript
{
    struct State
    {
        ReferenceBook book;
        std::uint32_t rptSeq = 0;
        // By order: the resting orders, oldest first.
        std::vector<ReferenceOrder> orders;
    };

    bool byOrder = false;
    Packets incrementals;
    // By sequence number, then SecurityID.
    std::map<std::uint32_t, std::map<std::int32_t, State>> states;

    // The instrument loop: one definition per packet, numbered from 1, each
    // announcing a loop of 2.
    Packets definitions() const;
    // The MBP snapshot loop at incremental packet `seqNumber`: one
    // SnapshotFullRefresh52 per packet, numbered from 1, with the books and
    // RptSeq after that packet, LastMsgSeqNumProcessed `seqNumber` and
    // TotNumReports 2.
    Packets mbpSnapshots(std::uint32_t seqNumber) const;
    // The MBO snapshot loop at incremental packet `seqNumber`: per
    // security one packet, numbered from 1, holding its MBP snapshot (as
    // above) and chunk 1 of 1 of its order book (no orders); by order, a
    // packet with the MBP snapshot and then one packet per chunk of two
    // orders.
    Packets mboSnapshots(std::uint32_t seqNumber) const;
    // The packets seqNumber first to last of the incremental feeds.
    Packets incrementalRange(std::uint32_t first, std::uint32_t last) const;
};

// With `tradeEvery` (by price only), every packet whose sequence number it
// divides also trades two lots at the best offer of one security (7 and 8
// in turn), before that security's book entry.
MarketScript marketScript(std::uint32_t count, std::uint32_t quiet = 0, bool byOrder = false,
                          std::uint32_t tradeEvery = 0);

// A loop of one packet holding one AdminHeartbeat12.
Packets heartbeatLoop();

// The LineRecorder that also checks every direct book reported against the
// script: after an incremental packet, the book after that packet; after a
// snapshot, the book at its LastMsgSeqNumProcessed.
class CheckingLineRecorder : public LineRecorder
{
public:
    explicit CheckingLineRecorder(const MarketScript& script)
        : script_(script)
    {
    }

    std::vector<std::string> mismatches();
    std::size_t bookUpdates();

    using LineRecorder::onBookUpdate;
    using LineRecorder::onMessage;
    void onMessage(Handler& handler, const MessageArgs<SnapshotFullRefresh52>& args) override;
    void onMessage(Handler& handler, const MessageArgs<SnapshotFullRefreshOrderBook53>& args) override;
    void onBookUpdate(Handler& handler, const Security& security,
                      const MbpBook<DirectPriceLevel, unsigned char>& book) override;
    void onBookUpdate(Handler& handler, const Security& security, const MboBook& book) override;

private:
    void snapshotAt(std::uint32_t lastMsgSeqNumProcessed);
    // Records the update, then adds what `compare` (the script's state ->
    // a problem, or nothing) finds as a mismatch.
    template <typename Book, typename Compare>
    void check(Handler& handler, const Security& security, const Book& book, Compare&& compare);
    // The script's state of `security` for the packet being processed, or
    // null (with a mismatch) when there is none; `where` names the report.
    const MarketScript::State* expected(const Security& security, std::string& where);

    const MarketScript& script_;
    std::mutex checkMutex_;
    // LastMsgSeqNumProcessed of the last snapshot met.
    std::uint32_t snapshotAt_ = 0;
    std::vector<std::string> mismatches_;
    std::size_t bookUpdates_ = 0;
};

// The group of a connection, for the fake exchange.
FakeExchange::Group group(const TestConnection& connection);
// The loop of one recovery feed type ("N", "S", "SMBO") of `connections` on
// its A and B groups, `pauseMs` between rounds.
std::unique_ptr<FakeExchange::Loop> loop(const std::vector<TestConnection>& connections, const std::string& type,
                                         Packets packets, int pauseMs = 2);

// What a live run does.
struct RecoveryRun
{
    // Groups of fullChannel(portBase).
    unsigned portBase = 0;
    SessionSettings session;
    // The first incremental packet the handler is sent, and the packet whose
    // books the snapshot loop shows at the join (at least `joinAt`).
    std::uint32_t joinAt = 10;
    std::uint32_t snapshotAt = 14;
    // Packets after the join never sent on either incremental feed.
    std::set<std::uint32_t> lost;
    // A replay server that gives the lost packets back over TCP.
    bool tcp = false;
    // The snapshot loop after the lost packets, when they are recovered
    // from snapshots (0: the loop of the join stays): the loop changes once
    // the packets of the gap and those up to this one have been sent.
    std::uint32_t snapshotAfterGap = 0;
    // The MBP and MBO snapshot loops play heartbeats only.
    bool heartbeatLoops = false;
    // The handler's instrument cache file (empty: none).
    std::string instrumentCache;
    // Market-by-order books instead of direct ones (for MboOnly).
    bool byOrder = false;
    // Strays (0: none): once the join's packets are processed and the
    // channel was quiet for twice the wait, heartbeats numbered so and the
    // next on feed A alone, which the channel follows (the gap before them
    // told); the packets after the join come once the strays were quiet
    // for twice the wait too, and the channel switches back to them.
    std::uint32_t strays = 0;
};

// Runs the script live as `run` says, logged into
// <directory>/Halvorn-Channel_310.log; `listener` is registered for
// everything. Returns once the last packet has been processed (false, with
// a test failure, when the run stalls), with the handler stopped and the
// log closed.
bool runLive(const std::string& directory, const MarketScript& script, const RecoveryRun& run, LineRecorder& listener);

// Replays the logs of channel 310 in `directory` into a fresh handler (with
// `instrumentCache` as its cache file, keeping market-by-order books instead
// of direct ones when `byOrder`) and returns its lines.
std::vector<std::string> replayLogs(const std::string& directory, const std::string& instrumentCache = {},
                                    bool byOrder = false);

}
