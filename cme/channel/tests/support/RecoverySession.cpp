/*
 * Generates a two-security market as packets, with the state each packet leaves behind, then plays
 * it to a live handler and can replay the logged session. marketScript builds the incremental
 * packets and records the state after each one; the definition and snapshot loops draw on the same
 * script. runLive publishes the incrementals in stages with chosen losses, waiting for the
 * listener before it moves on. CheckingLineRecorder looks up the state by packet number, or by the
 * snapshot's last processed number, and notes each book that differs. replayLogs reads the logs
 * back through a second handler and returns its lines.
 */
#include "cme/channel/tests/support/RecoverySession.h"

#include "cme/channel/ReplaySettings.h"
#include "cme/channel/tests/support/ChannelRecorders.h"
#include "cme/channel/tests/support/RealtimeRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace Quarn::CME::Telq::Testing
{

namespace
{

// marketScript walks this list by index beside its own two script arrays, so the order must agree
// there. The count of two is also written out as the loop size in the definitions and snapshots.
constexpr std::int32_t s_securities[] = {7, 8};
constexpr std::uint64_t s_time = 1700000000000000000ull;

// Both definitions announce a loop of two, matching the two packets definitions() makes. An id
// other than 7 gets the second symbol and group.
void appendDefinition(SbeEncoder& encoder, std::int32_t securityId)
{
    DefinitionSpec spec;
    spec.securityId = securityId;
    spec.symbol = securityId == 7 ? "ESZ6" : "NQZ6";
    spec.securityGroup = securityId == 7 ? "ES" : "NQ";
    spec.asset = spec.securityGroup;
    spec.feedTypes = {{"GBX", BookSessionDetails::s_depth}};
    spec.totNumReports = 2;
    // Qualified because the function above, which is no template, would otherwise hide the
    // template of the same name.
    Testing::appendDefinition<InstrumentDefinitionFuture54>(encoder, spec);
}

// Snapshots at packet n carry that packet's TransactTime.
std::int64_t snapshotTime(std::uint32_t seqNumber)
{
    // The ull suffix makes the product 64 bits wide before it is added. Packet 3 gives s_time +
    // 3000, the time marketScript puts on that packet.
    return static_cast<std::int64_t>(s_time + seqNumber * 1000ull);
}

// Writes the whole book of one security as a single message, bids before offers. An empty side
// adds no entries. In a script by order only the orders are kept up, so the snapshot goes out
// without levels.
void appendMbpSnapshot(SbeEncoder& encoder, std::uint32_t lastMsgSeqNumProcessed, std::int32_t securityId,
                       const MarketScript::State& state)
{
    std::vector<FieldValues> levels;
    const char types[] = {'0', '1'};
    for (int side = 0; side < 2; ++side)
    {
        const std::vector<ReferenceLevel>& side_ = state.book.sides[side];
        for (std::size_t i = 0; i < side_.size(); ++i)
        {
            // Levels count from 1 in the message and from 0 in the reference book, hence i + 1.
            levels.push_back({{269, types[side]},
                              {1023, static_cast<std::int64_t>(i + 1)},
                              {270, side_[i].price},
                              {271, side_[i].quantity},
                              {346, side_[i].orders}});
        }
    }
    appendMessage<SnapshotFullRefresh52>(encoder,
                                         {{369, lastMsgSeqNumProcessed},
                                          {911, 2},
                                          {48, securityId},
                                          {83, state.rptSeq},
                                          {60, snapshotTime(lastMsgSeqNumProcessed)}},
                                         {GroupSpec {levels}});
}

// The next order entry of `security` (its n-th), applied to `state`: new
// orders until six rest, then in turn a quantity change, the deletion of
// the oldest order and a new one.
struct OrderScript
{
    std::int32_t id;
    // Counts every entry and picks the action; nextOrder counts new orders only and gives them
    // their id and priority.
    std::uint32_t updates = 0;
    std::uint64_t nextOrder = 0;
};

// Changes `state` and appends the message that tells of the same change, so the two stay in step.
// Entries 0 to 5 add six orders; entry 6 sets orders[0] to quantity 7, entry 7 deletes the oldest,
// entry 8 finds five resting and adds one, and entry 9 changes orders[3] to quantity 10.
void appendOrderEntry(SbeEncoder& encoder, OrderScript& script, MarketScript::State& state, std::uint64_t time,
                      std::uint8_t matchEventIndicator)
{
    const std::uint32_t n = script.updates++;
    std::vector<ReferenceOrder>& orders = state.orders;
    int action = 0;
    ReferenceOrder order {};
    if (orders.size() >= 6 && n % 3 == 0)
    {
        // A reference, so the resting order itself changes; the copy taken afterwards carries the
        // new quantity into the message.
        ReferenceOrder& changed = orders[n % orders.size()];
        changed.quantity = static_cast<std::int32_t>(1 + n % 50);
        order = changed;
        action = 1;
    }
    else if (orders.size() >= 6 && n % 3 == 1)
    {
        // Copied before the erase, since the deletion message still gives the order's id, price
        // and priority.
        order = orders.front();
        orders.erase(orders.begin());
        action = 2;
    }
    else
    {
        // Odd k are offers and even k bids, each one to three ticks from the base, so the sides
        // never cross. Order 1 is an offer two ticks above, order 2 a bid three ticks below. Order
        // 7 returns to the price of order 1, which leaves priority to decide between them if both
        // rest.
        const std::uint64_t k = ++script.nextOrder;
        const int side = static_cast<int>(k % 2);
        const std::int64_t base = 4500 * BookSessionDetails::s_tick + script.id * 100 * BookSessionDetails::s_tick;
        const std::int64_t offset = static_cast<std::int64_t>(1 + k % 3) * BookSessionDetails::s_tick;
        // Ids of security 7 start at 7001 and those of 8 at 8001, so they stay apart while k is at
        // most 1000.
        order = {static_cast<std::uint64_t>(script.id) * 1000 + k, side, k, side == 0 ? base - offset : base + offset,
                 static_cast<std::int32_t>(10 + k)};
        orders.push_back(order);
    }
    appendMessage<IncrementalRefreshOrderBook47>(
        encoder, {{60, static_cast<std::int64_t>(time)}, {5799, matchEventIndicator}},
        {GroupSpec {{{{37, static_cast<std::int64_t>(order.id)},
                      {37707, static_cast<std::int64_t>(order.priority)},
                      {270, order.price},
                      {37706, order.quantity},
                      {48, script.id},
                      {279, action},
                      {269, order.side == 0 ? '0' : '1'}}}}});
}

}

Packets MarketScript::definitions() const
{
    Packets packets;
    for (std::int32_t id : s_securities)
    {
        // Numbers follow from the packets already made, so the loop is numbered 1, 2.
        SbeEncoder encoder(static_cast<std::uint32_t>(packets.size() + 1), s_time);
        appendDefinition(encoder, id);
        packets.push_back(encoder.packet());
    }
    return packets;
}

// Gives the books as they stood after incremental packet `seqNumber`, one packet a security,
// numbered from 1 as a loop of its own. A number the script has no state for makes at() throw.
Packets MarketScript::mbpSnapshots(std::uint32_t seqNumber) const
{
    Packets packets;
    for (std::int32_t id : s_securities)
    {
        SbeEncoder encoder(static_cast<std::uint32_t>(packets.size() + 1), s_time);
        appendMbpSnapshot(encoder, seqNumber, id, states.at(seqNumber).at(id));
        packets.push_back(encoder.packet());
    }
    return packets;
}

// Each security gets its price snapshot and then its orders, two to a chunk. By order, six orders
// make three chunks and four packets: the price snapshot, then one for each chunk, so the second
// security starts at packet 5. Otherwise the price snapshot and one empty chunk share a packet.
Packets MarketScript::mboSnapshots(std::uint32_t seqNumber) const
{
    Packets packets;
    // Reads the size at the time of the call, so a finished packet must be pushed before the next
    // encoder is made, or two packets would bear the same number.
    const auto next = [&] { return static_cast<std::uint32_t>(packets.size() + 1); };
    for (std::int32_t id : s_securities)
    {
        const State& state = states.at(seqNumber).at(id);
        SbeEncoder encoder(next(), s_time);
        appendMbpSnapshot(encoder, seqNumber, id, state);
        // Rounds up, so five orders take three chunks with one order in the last. The lower bound
        // of 1 still gives a security without orders an empty chunk.
        const std::size_t chunks = byOrder ? std::max<std::size_t>(1, (state.orders.size() + 1) / 2) : 1;
        for (std::size_t chunk = 0; chunk < chunks; ++chunk)
        {
            std::vector<FieldValues> entries;
            for (std::size_t i = chunk * 2; byOrder && i < state.orders.size() && i < chunk * 2 + 2; ++i)
            {
                const ReferenceOrder& order = state.orders[i];
                entries.push_back({{37, static_cast<std::int64_t>(order.id)},
                                   {37707, static_cast<std::int64_t>(order.priority)},
                                   {270, order.price},
                                   {37706, order.quantity},
                                   {269, order.side == 0 ? '0' : '1'}});
            }
            // By order every chunk travels alone.
            if (byOrder)
            {
                // Sends off what came before this chunk: the price snapshot at chunk 0, the
                // previous chunk after that. The last chunk leaves after the loop.
                packets.push_back(encoder.packet());
                encoder = SbeEncoder(next(), s_time);
            }
            appendMessage<SnapshotFullRefreshOrderBook53>(
                encoder,
                {{369, seqNumber}, {911, 2}, {48, id}, {37709, static_cast<std::int64_t>(chunks)},
                 {37710, static_cast<std::int64_t>(chunk + 1)}, {60, snapshotTime(seqNumber)}},
                {GroupSpec {entries}});
        }
        packets.push_back(encoder.packet());
    }
    return packets;
}

// Both ends are included and count from 1, as packet n is at index n - 1: 3 to 5 takes indexes 2
// to 4. With `first` one past `last` the result is empty. `first` must be at least 1 and `last` no
// more than the script's length.
Packets MarketScript::incrementalRange(std::uint32_t first, std::uint32_t last) const
{
    return Packets(incrementals.begin() + (first - 1), incrementals.begin() + last);
}

// The first `quiet` packets carry only the two definitions; each later one carries an order entry
// or a book entry for both securities. `tradeEvery` adds trades to a script by price, and 0 means
// none.
MarketScript marketScript(std::uint32_t count, std::uint32_t quiet, bool byOrder, std::uint32_t tradeEvery)
{
    MarketScript script;
    script.byOrder = byOrder;
    BookSessionDetails::SecurityScript securities[] = {{7}, {8}};
    OrderScript orderScripts[] = {{7}, {8}};
    std::map<std::int32_t, MarketScript::State> states;
    for (std::int32_t id : s_securities)
        states[id].book.depth = BookSessionDetails::s_depth;
    for (std::uint32_t seqNumber = 1; seqNumber <= count; ++seqNumber)
    {
        SbeEncoder encoder(seqNumber, s_time + seqNumber * 1000ull);
        for (std::size_t i = 0; i < 2 && seqNumber <= quiet; ++i)
            appendDefinition(encoder, s_securities[i]);
        for (std::size_t i = 0; i < 2 && seqNumber > quiet && byOrder; ++i)
            appendOrderEntry(encoder, orderScripts[i], states[s_securities[i]], s_time + seqNumber * 1000ull,
                             i == 1 ? 0x84 : 0x00);
        for (std::size_t i = 0; i < 2 && seqNumber > quiet && !byOrder; ++i)
        {
            MarketScript::State& traded = states[securities[i].id];
            // Trades alternate between the securities: with tradeEvery 5, packet 5 gives 5 / 5 = 1
            // and trades the second, packet 10 gives 2 and trades the first. The trade is priced
            // at the best offer, so it is left out while there are no offers.
            const bool trades = tradeEvery != 0 && seqNumber % tradeEvery == 0
                && (seqNumber / tradeEvery) % 2 == i && !traded.book.sides[1].empty();
            if (trades)
            {
                // Takes its number from the script's counter before nextEntry is called on that
                // script, as the trade precedes the book entry in the packet. The reference book
                // itself is left as it was.
                traded.rptSeq = ++securities[i].rptSeq;
                appendMessage<IncrementalRefreshTradeSummary48>(
                    encoder, {{5799, 0x01}},
                    {GroupSpec {{{{270, traded.book.sides[1].front().price}, {271, 2}, {48, securities[i].id},
                                  {83, traded.rptSeq}, {346, 1}, {5797, 1}, {279, 0}}}}});
            }
            // Each book fills to five levels a side, then changes at its levels.
            const BookEntrySpec entry = BookSessionDetails::nextEntry(securities[i]);
            MarketScript::State& state = states[entry.securityId];
            // The same entry goes into the reference book and into the packet; a change to one
            // without the other would show up as false mismatches.
            state.book.apply(entry.type == '0' ? 0 : 1, entry.action, entry.level,
                             ReferenceLevel {*entry.price, *entry.size, *entry.orders});
            state.rptSeq = entry.rptSeq;
            appendBookRefresh(encoder, {entry}, i == 1 ? 0x84 : 0x00);
        }
        script.incrementals.push_back(encoder.packet());
        // A full copy, taken once both securities' entries are applied. Each security has at most
        // one book entry in a packet, so this is also its book right after that entry.
        script.states[seqNumber] = states;
    }
    return script;
}

// A loop with nothing to recover from: its one packet holds a heartbeat and neither a definition
// nor a snapshot.
Packets heartbeatLoop()
{
    SbeEncoder encoder(1, s_time);
    encoder.message(AdminHeartbeat12::templateId_, 0);
    return {encoder.packet()};
}

// Returns a copy made under the lock, so the caller can read it while checks go on adding.
std::vector<std::string> CheckingLineRecorder::mismatches()
{
    std::lock_guard<std::mutex> hold(checkMutex_);
    return mismatches_;
}

std::size_t CheckingLineRecorder::bookUpdates()
{
    std::lock_guard<std::mutex> hold(checkMutex_);
    return bookUpdates_;
}

// Notes which incremental packet the snapshot stands for; expected() needs it for books that come
// from a snapshot feed.
void CheckingLineRecorder::onMessage(Handler& handler, const MessageArgs<SnapshotFullRefresh52>& args)
{
    snapshotAt(args.message.lastMsgSeqNumProcessed());
    LineRecorder::onMessage(handler, args);
}

// Takes checkMutex_, which is not recursive, so it must not be called from within a check.
void CheckingLineRecorder::snapshotAt(std::uint32_t lastMsgSeqNumProcessed)
{
    std::lock_guard<std::mutex> hold(checkMutex_);
    snapshotAt_ = lastMsgSeqNumProcessed;
}

void CheckingLineRecorder::onMessage(Handler& handler, const MessageArgs<SnapshotFullRefreshOrderBook53>& args)
{
    snapshotAt(args.message.lastMsgSeqNumProcessed());
    LineRecorder::onMessage(handler, args);
}

// Call with checkMutex_ held, as check() does: it uses the counter, the snapshot number and the
// mismatch list. Fills `where` in either case and returns a pointer into the script, or null once
// it has recorded that no book was due.
const MarketScript::State* CheckingLineRecorder::expected(const Security& security, std::string& where)
{
    ++bookUpdates_;
    const bool snapshot = currentSource_ != nullptr
        && (currentSource_->type == NetFeedType::Snapshot || currentSource_->type == NetFeedType::MboSnapshot);
    // A snapshot packet's own number is only its place in the loop. A book from loop packet 1
    // taken at incremental 40 is compared with state 40, not state 1.
    const std::uint32_t at = snapshot ? snapshotAt_ : currentSeqNumber_;
    where = "packet " + std::to_string(currentSeqNumber_) + (snapshot ? " (snapshot)" : "") + " security "
        + std::to_string(security.id) + ": ";
    // Looked up with find, so an unexpected book becomes a recorded mismatch rather than an
    // exception inside a callback.
    const auto state = script_.states.find(at);
    if (state == script_.states.end() || state->second.count(security.id) == 0)
    {
        mismatches_.push_back(where + "no book expected");
        return nullptr;
    }
    return &state->second.at(security.id);
}

// Records the line first, outside checkMutex_, then compares under it. `compare` returns an empty
// string for a match, and must not call the members that take the lock, or it would deadlock.
template <typename Book, typename Compare>
void CheckingLineRecorder::check(Handler& handler, const Security& security, const Book& book, Compare&& compare)
{
    LineRecorder::onBookUpdate(handler, security, book);
    std::lock_guard<std::mutex> hold(checkMutex_);
    std::string where;
    const MarketScript::State* state = expected(security, where);
    if (state == nullptr)
        return;
    const std::string problem = compare(*state);
    if (!problem.empty())
        mismatches_.push_back(where + problem);
}

void CheckingLineRecorder::onBookUpdate(Handler& handler, const Security& security,
                                        const MbpBook<DirectPriceLevel, unsigned char>& book)
{
    check(handler, security, book, [&](const MarketScript::State& state) -> std::string {
        const MbpBook<DirectPriceLevel, unsigned char>::Side* sides[2] = {&book.bids, &book.offers};
        for (int side = 0; side < 2; ++side)
        {
            const std::vector<ReferenceLevel>& want = state.book.sides[side];
            // Sizes are compared first, so that the index below is valid in both books.
            if (want.size() != sides[side]->size())
            {
                return "side " + std::to_string(side) + " has " + std::to_string(sides[side]->size())
                    + " levels, expected " + std::to_string(want.size());
            }
            for (std::size_t i = 0; i < want.size(); ++i)
            {
                const DirectPriceLevel& got = (*sides[side])[static_cast<unsigned char>(i)];
                // Reference prices are whole numbers of 1e-9, hence the exponent -9. The first
                // level that differs ends the comparison.
                if (!(got.price == Decimal(want[i].price, -9)) || got.quantity != want[i].quantity
                    || got.numberOfOrders != want[i].orders)
                    return "side " + std::to_string(side) + " level " + std::to_string(i + 1) + " differs";
            }
        }
        return {};
    });
}

void CheckingLineRecorder::onBookUpdate(Handler& handler, const Security& security, const MboBook& book)
{
    check(handler, security, book, [&](const MarketScript::State& state) -> std::string {
        // Best first: bids by price descending, offers ascending, then by
        // priority.
        std::vector<ReferenceOrder> sides[2];
        // The script keeps its orders in order of arrival with both sides mixed, so they are split
        // and sorted before they can be matched with the book.
        for (const ReferenceOrder& order : state.orders)
            sides[order.side].push_back(order);
        for (int side = 0; side < 2; ++side)
        {
            std::stable_sort(sides[side].begin(), sides[side].end(),
                             [side](const ReferenceOrder& a, const ReferenceOrder& b) {
                                 // With the first six orders, offers 1, 3 and 5 rest two, one and
                                 // three ticks above the base and so sort as 3, 1, 5.
                                 if (a.price != b.price)
                                     return side == 0 ? a.price > b.price : a.price < b.price;
                                 return a.priority < b.priority;
                             });
            std::vector<ReferenceOrder> reported;
            for (const Order& order : side == 0 ? book.bids : book.offers)
            {
                // Compared by value, so the mantissa at exponent -9.
                const std::int64_t price = order.price == Decimal(order.price.mantissa, -9) ? order.price.mantissa : 0;
                // A price whose value is not its mantissa at exponent -9 is entered as 0, which no
                // scripted order has, so it shows as a difference.
                reported.push_back({order.orderId, side, order.orderPriority, price, order.quantity});
            }
            // Given both ends of both ranges, std::equal also fails on a different length, so a
            // missing or extra order counts.
            const bool same = std::equal(reported.begin(), reported.end(), sides[side].begin(), sides[side].end(),
                                         [](const ReferenceOrder& a, const ReferenceOrder& b) {
                                             return a.id == b.id && a.priority == b.priority && a.price == b.price
                                                 && a.quantity == b.quantity;
                                         });
            if (!same)
                return "side " + std::to_string(side) + " has " + std::to_string(reported.size())
                    + " orders, expected " + std::to_string(sides[side].size()) + " (or they differ)";
        }
        return {};
    });
}

FakeExchange::Group group(const TestConnection& connection)
{
    return {connection.ip, static_cast<int>(connection.port)};
}

// Picks the A and B connections of one feed type and sends the packets round on both.
// `connections` must hold one of each role for `type`, as both are dereferenced; a role other than
// 'A' is taken as B.
std::unique_ptr<FakeExchange::Loop> loop(const std::vector<TestConnection>& connections, const std::string& type,
                                         Packets packets, int pauseMs)
{
    const TestConnection* a = nullptr;
    const TestConnection* b = nullptr;
    for (const TestConnection& connection : connections)
    {
        if (connection.feedType == type)
            (connection.role == 'A' ? a : b) = &connection;
    }
    return std::make_unique<FakeExchange::Loop>(group(*a), group(*b), std::move(packets), pauseMs);
}

namespace
{

// Shared by the live run and the replay, so that both keep the same books and their lines can be
// compared.
void byOrderBooks(HandlerSettings& settings)
{
    settings.bookManagement.directBooks.maintain = false;
    settings.bookManagement.impliedBooks.maintain = false;
    settings.bookManagement.consolidatedBooks.maintain = false;
    settings.bookManagement.mboBooks.maintain = true;
}

}

// Plays the script in stages: the join up to snapshotAt, then optionally the strays, then
// optionally a gap with later snapshots, then the rest. Each stage starts only if the listener saw
// the end of the one before. Returns false if the session did not start or a stage stalled.
bool runLive(const std::string& directory, const MarketScript& script, const RecoveryRun& run, LineRecorder& listener)
{
    const auto count = static_cast<std::uint32_t>(script.incrementals.size());
    LoggedHandler live(directory, run.portBase, script.incrementals, run.tcp ? run.lost : std::set<std::uint32_t> {},
                       0, run.tcp, listener, [&](HandlerSettings& settings) {
                           settings.instrumentCache = run.instrumentCache;
                           if (run.byOrder)
                               byOrderBooks(settings);
                       });
    Handler& handler = live.handler;
    const std::vector<TestConnection>& connections = live.connections;

    const auto instruments = loop(connections, "N", script.definitions());
    // Not const, unlike the instrument loop, because a later stage puts newer snapshots in its
    // place.
    auto snapshots = loop(connections, "S", run.heartbeatLoops ? heartbeatLoop() : script.mbpSnapshots(run.snapshotAt));
    auto mboSnapshots = loop(connections, "SMBO", run.heartbeatLoops ? heartbeatLoop() : script.mboSnapshots(run.snapshotAt));

    if (!handler.start(run.session))
    {
        ADD_FAILURE() << "the live session did not start";
        return false;
    }
    FakeExchange exchange(group(connections[0]), group(connections[1]));
    FakeExchange::Faults faults;
    // The same numbers are lost on both feeds, so neither copy can fill the gap.
    faults.lostOnA = run.lost;
    faults.lostOnB = run.lost;
    bool ended = true;
    // The join: these packets wait while instruments and market state are
    // recovered.
    exchange.publish(script.incrementalRange(run.joinAt, run.snapshotAt), faults);
    ended = listener.waitForPacket(run.snapshotAt);
    std::uint32_t sent = run.snapshotAt;
    if (ended && run.strays != 0)
    {
        // The quiet spells are the case under test.
        const std::chrono::microseconds quiet(2 * live.settings.feedSettings.incrementalFeeds.lostPacketWaitTime);
        // Twice the receiver's wait for a lost packet, so a wait already running has ended before
        // the strays come.
        std::this_thread::sleep_for(quiet);
        FakeExchange::Faults onAOnly;
        // Two consecutive packets far ahead, seen on feed A alone. With snapshotAt 20 and strays
        // 500 the warning awaited names the gap [21,500]. `sent` does not move, so the script then
        // goes on from packet 21.
        onAOnly.lostOnB = {run.strays, run.strays + 1};
        exchange.publish({heartbeatPacket(run.strays), heartbeatPacket(run.strays + 1)}, onAOnly);
        ended = listener.waitForLine("onWarning 6 Gap [" + std::to_string(run.snapshotAt + 1) + ","
                                     + std::to_string(run.strays) + "] detected in incremental data. ");
        std::this_thread::sleep_for(quiet);
    }
    if (ended && run.snapshotAfterGap != 0)
    {
        exchange.publish(script.incrementalRange(sent + 1, run.snapshotAfterGap), faults);
        // Reset first, because assigning alone would build the new loop while the old one still
        // existed, and both would use the same groups.
        snapshots.reset();
        snapshots = loop(connections, "S", script.mbpSnapshots(run.snapshotAfterGap));
        mboSnapshots.reset();
        mboSnapshots = loop(connections, "SMBO", script.mboSnapshots(run.snapshotAfterGap));
        ended = listener.waitForPacket(run.snapshotAfterGap);
        sent = run.snapshotAfterGap;
    }
    if (ended)
    {
        // When the previous stage already reached the end, this range is empty.
        exchange.publish(script.incrementalRange(sent + 1, count), faults);
        ended = listener.waitForPacket(count);
    }
    // Reached after a stall as well, so the handler is stopped before the result is reported.
    handler.stop();
    EXPECT_TRUE(ended) << "the live session stalled";
    return ended;
}

// Returns what a plain recorder hears when the logs in `directory` are replayed. `byOrder` and
// `instrumentCache` should be those of the live run, since they decide which books are kept and
// which cache is used. A failed replay fails the test but still returns the lines gathered so far.
std::vector<std::string> replayLogs(const std::string& directory, const std::string& instrumentCache, bool byOrder)
{
    ReplaySettings replay;
    gatherLogFiles(replay.logFiles, 310, directory);
    HandlerSettings settings;
    settings.channel = 310;
    settings.instrumentCache = instrumentCache;
    if (byOrder)
        byOrderBooks(settings);
    Handler handler(settings);
    LineRecorder replayed;
    handler.registerListener(replayed);
    handler.registerMarketDataListener(replayed);
    handler.registerSecurityListener(replayed);
    NullLogger quiet;
    handler.bindLogger(quiet);
    EXPECT_TRUE(handler.replay(replay));
    return replayed.take();
}

}
