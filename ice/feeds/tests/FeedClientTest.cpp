/*
 * Drives a FeedClient through a rig that feeds it packets or calls its callbacks directly, moves
 * its clock by hand and records what it reports as lines of text. Some tests step the mode machine
 * with single events; others send live and snapshot packets and compare the resulting books with a
 * naive model. The rest cover routing by message class, new market definitions and session
 * changes. Taking the recorded lines also empties the record, so each test takes once after its
 * set-up and again after the step under test; the order of those calls decides what is compared.
 */
#include "ice/feeds/FeedClient.h"
#include "ice/feeds/tests/support/FeedClientRig.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{
namespace Testing
{
namespace
{

using Lines = std::vector<std::string>;
using Mode = FeedClient::FeedMode;

// No state line goes with this warning when a live client drops to live only: both modes show as
// Ready, and a state line appears only when the state changes.
const char* const s_usedUp = "warning Generic Snapshot recovery attempts are used up; books are built from the live "
                             "feed only.";

// A 0 in either argument turns recovery off and the client starts live only; -1 attempts leaves
// the number of recoveries unlimited.
ClientRig::Options withRecovery(std::int32_t timeoutMs, std::int32_t attempts)
{
    ClientRig::Options options;
    options.recovery.snapshotRecoveryTimeoutInMilliseconds = timeoutMs;
    options.recovery.maximumNumberOfSnaphotRecoveryAttempts = attempts;
    return options;
}

// Calls the callback that reports finished books, so a test can end a recovery without sending a
// snapshot. During a recovery it moves the client to Live; in Live it has no effect.
void completeBooks(ClientRig& rig)
{
    rig.client->onBooksStateChanged(BookState::Complete);
}

// Not the same as a null set-up in the mode table: there a null keeps the lines of the
// construction for comparison, while this one lets the loop throw them away.
void noSetUp(ClientRig&)
{
}

// Each case builds a new client, brings it to a starting point, fires one event and compares the
// mode, the state and the exact lines. Mode and state are checked apart because Live and LiveOnly
// share the state Ready.
TEST(FeedClient, ModeMachine)
{
    struct Case
    {
        const char* name;
        ClientRig::Options options;
        // May be null, which means that the construction itself is under test and its lines are
        // part of the expectation.
        std::function<void(ClientRig&)> before;
        std::function<void(ClientRig&)> event;
        Mode::Enum mode;
        FeedState::Enum state;
        // Compared in full and in order, so an extra report fails the case just as a lacking one
        // does.
        Lines lines;
    };
    // Both events ask for a restart, but they are told differently: the error is passed on as a
    // feedError line, while a warning given straight to this callback leaves no line of its own.
    const auto error = [](ClientRig& rig) { rig.client->onFeedError(FeedType::Live, KnownErrors::BadPacket, "bad"); };
    const auto gap = [](ClientRig& rig) { rig.client->onFeedWarning(FeedType::Live, KnownWarnings::PacketGap, "gap"); };
    // Moves the clock forward from where it stands, so calls add up: a set-up that spends 3000 ms
    // followed by idleAt(2001) reaches 5001 ms.
    const auto idleAt = [](std::int64_t elapsedMs) {
        return [elapsedMs](ClientRig& rig) {
            rig.nowMs += elapsedMs;
            rig.client->onFeedIdle(FeedType::Snapshot);
        };
    };
    // The spent time is part of the text, so these lines also check from which moment the client
    // counts. The limit itself is still allowed: 5000 ms spent changes nothing, 5001 ms ends the
    // recovery.
    const Lines timedOut = {
        "warning Generic Snapshot recovery timeout. Spent 5001 ms with timeout value 5000 ms.", "state 0 Ready"};
    // The recovery begun at construction already uses an attempt. With attempts 1 it may still
    // finish and reach Live, but the next restart finds none left and goes live only. With
    // attempts 2 one restart gets a recovery and the one after it does not. A restart during a
    // running recovery gives no state line, as the state stays SnapshotInProgress.
    const Case cases[] = {
        {"unlimited attempts recover at construction", ClientRig::Options(), nullptr, noSetUp,
            Mode::SnapshotInProgress, FeedState::SnapshotInProgress,
            {"started 0 [7]", "state 0 SnapshotInProgress"}},
        {"timeout 0 goes live only at construction", withRecovery(0, -1), nullptr, noSetUp, Mode::LiveOnly,
            FeedState::Ready, {"started 0 [7]", "state 0 Ready"}},
        {"attempts 0 go live only at construction", withRecovery(5000, 0), nullptr, noSetUp, Mode::LiveOnly,
            FeedState::Ready, {"started 0 [7]", "state 0 Ready"}},
        {"attempts 1: the recovery that used the last attempt is kept", withRecovery(-1, 1), noSetUp, completeBooks,
            Mode::Live, FeedState::Ready, {"state 0 Ready"}},
        {"attempts 1: the next restart goes live only, told", withRecovery(-1, 1), completeBooks, gap, Mode::LiveOnly,
            FeedState::Ready, {s_usedUp}},
        {"attempts 2: a second recovery runs", withRecovery(-1, 2), completeBooks, error, Mode::SnapshotInProgress,
            FeedState::SnapshotInProgress, {"feedError 0 BadPacket bad", "state 0 SnapshotInProgress"}},
        {"attempts 2: the third restart goes live only", withRecovery(-1, 2),
            [&](ClientRig& rig) {
                // The construction took the first attempt and the error takes the second; both
                // recoveries are completed, so the gap that follows meets a live client with no
                // attempts left.
                completeBooks(rig);
                error(rig);
                completeBooks(rig);
                rig.take();
            },
            gap, Mode::LiveOnly, FeedState::Ready, {s_usedUp}},
        {"an error restarts a running recovery", ClientRig::Options(), noSetUp, error, Mode::SnapshotInProgress,
            FeedState::SnapshotInProgress, {"feedError 0 BadPacket bad"}},
        {"idle at the timeout does nothing", withRecovery(5000, -1), noSetUp, idleAt(5000), Mode::SnapshotInProgress,
            FeedState::SnapshotInProgress, {}},
        {"idle past the timeout goes live only, told", withRecovery(5000, -1), noSetUp, idleAt(5001), Mode::LiveOnly,
            FeedState::Ready, timedOut},
        {"a block begin past the timeout goes live only", withRecovery(5000, -1), noSetUp,
            [](ClientRig& rig) {
                // The clock moves before the block begins, so the begin of a live block is what
                // finds the time used up. No idle call is made, which shows that the timeout does
                // not depend on one.
                rig.nowMs += 5001;
                MessageInfo info;
                rig.client->invokeMulticastMessageBlockBegin(FeedType::Live, info);
                rig.client->invokeMulticastMessageBlockEnd(FeedType::Live);
            },
            Mode::LiveOnly, FeedState::Ready, timedOut},
        {"the timeout counts from the first start of a cycle", withRecovery(5000, -1),
            [&](ClientRig& rig) {
                // The error restarts the recovery after 3000 ms but does not restart its clock.
                // The event adds 2001 ms, and the expected warning reports 5001 ms, not 2001.
                rig.nowMs += 3000;
                error(rig);
                rig.take();
            },
            idleAt(2001), Mode::LiveOnly, FeedState::Ready, timedOut},
        {"after a timeout the next error starts a new cycle", withRecovery(5000, -1),
            [&](ClientRig& rig) {
                // The timeout closes the first cycle, so the error opens a second one with its own
                // start time. The event then comes exactly 5000 ms into it, which is not yet past
                // the limit; had the old start been kept, 10001 ms would be spent.
                idleAt(5001)(rig);
                error(rig);
                rig.take();
            },
            idleAt(5000), Mode::SnapshotInProgress, FeedState::SnapshotInProgress, {}},
        {"idle past the timeout while live does nothing", withRecovery(5000, -1), completeBooks, idleAt(9000),
            Mode::Live, FeedState::Ready, {}},
        {"books complete while live do nothing", ClientRig::Options(), completeBooks, completeBooks, Mode::Live,
            FeedState::Ready, {}},
        {"first live message while live does nothing", ClientRig::Options(), completeBooks,
            [](ClientRig& rig) { rig.client->onFeedFirstMessageReceived(FeedType::Live, 77); }, Mode::Live,
            FeedState::Ready, {}},
        {"session change stops and restarts once", ClientRig::Options(), noSetUp,
            [](ClientRig& rig) { rig.client->onFeedSessionNumberChange(7, 8); }, Mode::Stopped, FeedState::Stopped,
            {"session 0 7 8", "stopped 0", "state 0 Stopped", "restart"}},
        {"session change while stopped restarts again", ClientRig::Options(),
            [](ClientRig& rig) {
                // The first change has stopped the client already, so the second one reports the
                // session and asks for a restart without another stopped or state line.
                rig.client->onFeedSessionNumberChange(7, 8);
                rig.take();
            },
            [](ClientRig& rig) { rig.client->onFeedSessionNumberChange(8, 9); }, Mode::Stopped, FeedState::Stopped,
            {"session 0 8 9", "restart"}},
        {"an error while stopped starts a recovery", ClientRig::Options(),
            [](ClientRig& rig) {
                // Stops the client without a session change. The error then has to start the
                // client again, which is why a started line comes before the new state.
                rig.client->setMode(Mode::Stopped, false);
                rig.take();
            },
            error, Mode::SnapshotInProgress, FeedState::SnapshotInProgress,
            {"feedError 0 BadPacket bad", "started 0 [7]", "state 0 SnapshotInProgress"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case needs its own rig, because the attempts used, the clock and the mode carry
        // over from one event to the next.
        ClientRig rig(c.options);
        // Without a set-up the lines of the construction count.
        if (c.before)
        {
            c.before(rig);
            rig.take();
        }
        c.event(rig);
        EXPECT_EQ(rig.take(), c.lines);
        EXPECT_EQ(rig.client->getMode(), c.mode);
        EXPECT_EQ(rig.client->getState(), c.state);
    }
}

TEST(FeedClient, ConstructionLogsTheAttemptsAndKeepsTheSnapshotFeedOffWithoutRecovery)
{
    ClientRig::Options options;
    // The level must be set in the options, before the rig exists, because the line looked for is
    // logged while the client is being constructed.
    options.logLevel = Logging::LogLevels::Debug;
    ClientRig unlimited(options);
    EXPECT_EQ(unlimited.logged("Available snapshots count is"), (Lines {"Available snapshots count is -1"}));
    EXPECT_TRUE(unlimited.client->snapshotFeed().isStarted());
    EXPECT_TRUE(unlimited.client->liveFeed().isStarted());

    // A timeout of 0 outweighs the five attempts: none are left, the snapshot feed stays off and
    // only the live feed runs.
    ClientRig off(withRecovery(0, 5));
    EXPECT_FALSE(off.client->snapshotFeed().isStarted());
    EXPECT_TRUE(off.client->liveFeed().isStarted());
    EXPECT_EQ(off.client->snapshotAttemptsLeft(), 0);
}

// Errors restart the recovery whatever their code. Warnings do so by code: 1, 5 and 6 leave a live
// client alone, and the others listed restart it.
TEST(FeedClient, EveryErrorRestartsAndWarningsByCode)
{
    for (const KnownErrors::Enum code : {KnownErrors::Nothing, KnownErrors::Generic, KnownErrors::BadConfiguration,
             KnownErrors::BadPacket, KnownErrors::BadMessage, KnownErrors::MarketTypeIsNotPermitted,
             KnownErrors::LogReplayFailure})
    {
        SCOPED_TRACE(KnownErrors::toString(code));
        ClientRig rig;
        // The client must be live first. During a recovery a restart changes neither the mode nor
        // the state, so it would leave nothing here to compare.
        completeBooks(rig);
        rig.take();
        rig.client->onFeedError(FeedType::Snapshot, code, "x");
        EXPECT_EQ(rig.take(), (Lines {std::string("feedError 0 ") + KnownErrors::toString(code) + " x",
                                  "state 0 SnapshotInProgress"}));
    }
    struct Case
    {
        int code;
        bool restarts;
    };
    // The codes are plain numbers so that 42 can be passed as well; it stands for a code outside
    // the known range and must restart the recovery, not be ignored.
    const Case cases[] = {{0, true}, {1, false}, {2, true}, {3, true}, {4, true}, {5, false}, {6, false}, {7, true},
        {42, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        ClientRig rig;
        completeBooks(rig);
        rig.take();
        rig.client->onFeedWarning(FeedType::Live, static_cast<KnownWarnings::Enum>(c.code), "x");
        EXPECT_EQ(rig.client->getMode(), c.restarts ? Mode::SnapshotInProgress : Mode::Live);
        EXPECT_EQ(rig.take(), c.restarts ? Lines {"state 0 SnapshotInProgress"} : Lines {});
    }
}

// Asks setMode for changes it must refuse. A refusal throws, names both modes in its text and
// happens before anything is changed or reported.
TEST(FeedClient, RequestsNoCallerMakesAreRefused)
{
    struct Case
    {
        const char* name;
        ClientRig::Options options;
        std::function<void(ClientRig&)> before;
        Mode::Enum mode;
        // Matters when the client is in the requested mode already: Live to Live is accepted
        // without force, as the end of the test shows, and refused with it.
        bool force;
        const char* text;
    };
    const auto stop = [](ClientRig& rig) { rig.client->setMode(Mode::Stopped, false); };
    const Case cases[] = {
        {"live from stopped", ClientRig::Options(), stop, Mode::Live, false,
            "Can't change feed state from Stopped to Live."},
        {"live only from stopped", ClientRig::Options(), stop, Mode::LiveOnly, false,
            "Can't change feed state from Stopped to LiveOnly."},
        {"live only from live", ClientRig::Options(), completeBooks, Mode::LiveOnly, false,
            "Can't change feed state from Live to LiveOnly."},
        {"live from live, forced", ClientRig::Options(), completeBooks, Mode::Live, true,
            "Can't change feed state from Live to Live."},
        {"live from live only", withRecovery(0, 0), noSetUp, Mode::Live, false,
            "Can't change feed state from LiveOnly to Live."},
        {"live only from live only, forced", withRecovery(0, 0), noSetUp, Mode::LiveOnly, true,
            "Can't change feed state from LiveOnly to LiveOnly."},
        {"a mode above 3", ClientRig::Options(), noSetUp, static_cast<Mode::Enum>(4), false, "Unexpected feed mode 4"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ClientRig rig(c.options);
        // Called without a null check, unlike in the mode table, so every case here needs a
        // set-up, if only the empty one.
        c.before(rig);
        // Read after the set-up and before the request, so the check after the exception can show
        // that the mode did not move.
        const Mode::Enum before = rig.client->getMode();
        rig.take();
        try
        {
            rig.client->setMode(c.mode, c.force);
            // Reached only when setMode returns normally; FAIL leaves the whole test at once, so
            // the remaining cases are not run.
            FAIL() << "no exception";
        }
        catch (const DomainException& e)
        {
            EXPECT_EQ(e.toString(), c.text);
            // back() on an empty container is undefined, so the test must stop here if the
            // exception carries no frames.
            ASSERT_FALSE(e.frames.empty());
            EXPECT_EQ(e.frames.back().function, "setMode");
        }
        EXPECT_EQ(rig.client->getMode(), before);
        EXPECT_TRUE(rig.take().empty());
    }
    // The accepted counterpart of the refused cases: without force, a request for the mode the
    // client is in returns quietly and leaves it live.
    ClientRig live;
    completeBooks(live);
    EXPECT_EQ(live.client->getMode(), Mode::Live);
    live.client->setMode(Mode::Live, false);
    EXPECT_EQ(live.client->getMode(), Mode::Live);
}

TEST(FeedClient, DestroyingALiveClientReportsOneStop)
{
    ClientRig rig;
    completeBooks(rig);
    rig.take();
    // Destroys the client alone. The recorder belongs to the rig and outlives it, so what the
    // destructor reports can still be read.
    rig.client.reset();
    EXPECT_EQ(rig.take(), (Lines {"stopped 0", "state 0 Stopped"}));
}

TEST(FeedClient, UnknownDepthIsRefusedAtConstruction)
{
    ClientRig::Options options;
    options.markets.clear();
    // The cast passes a value that the client does not know as a depth, and the constructor must
    // refuse it instead of going on with some default.
    options.depth = static_cast<BookDepth::Enum>(7);
    try
    {
        // The client is built inside the rig's constructor, so the exception comes out of this
        // declaration and the rig never exists.
        ClientRig rig(options);
        FAIL() << "no exception";
    }
    catch (const DomainException& e)
    {
        EXPECT_EQ(e.toString(), "Unknown book depth 7");
        ASSERT_FALSE(e.frames.empty());
        EXPECT_EQ(e.frames.back().function, "FeedClient");
    }
}

// A naive full-order-depth book: orders by id, aggregated per price.
struct ModelBook
{
    struct Entry
    {
        // '1' is a bid and '2' an offer, the same characters that the order messages carry.
        char side;
        std::int64_t price;
        std::int32_t qty;
    };

    // Replaces the entry when the id is known, so one call serves for both a new order and a
    // changed one: adding id 1 with quantity 5 and then with 9 leaves a single order of 9.
    void add(std::int64_t id, char side, std::int64_t price, std::int32_t qty) { orders[id] = {side, price, qty}; }
    // Removing an id that is not there has no effect.
    void remove(std::int64_t id) { orders.erase(id); }

    // "price:qty/count" best first.
    Lines levels(char side) const
    {
        // The map sorts by price, lowest first, and each value holds the summed quantity and the
        // number of orders. Two orders of 5 and 2 at 1000 become "1000:7/2".
        std::map<std::int64_t, std::pair<std::int32_t, int>> byPrice;
        for (const auto& order : orders)
            if (order.second.side == side)
            {
                byPrice[order.second.price].first += order.second.qty;
                byPrice[order.second.price].second += 1;
            }
        Lines result;
        for (const auto& level : byPrice)
            result.push_back(std::to_string(level.first) + ":" + std::to_string(level.second.first) + "/"
                + std::to_string(level.second.second));
        // The lowest price comes first out of the map, which is best first for offers; for bids
        // the highest price is best, so their list is turned round.
        if (side == '1')
            std::reverse(result.begin(), result.end());
        return result;
    }

    std::map<std::int64_t, Entry> orders;
};

// Writes the client's levels in the form that the model uses, with the raw mantissa as the price,
// so both sides compare as lists of strings and a mismatch prints readably.
Lines levelsOf(const OrderBook::PriceLevels& levels)
{
    Lines result;
    for (const PriceLevel& level : levels)
        result.push_back(std::to_string(level.price.mantissa) + ":" + std::to_string(level.qty) + "/"
            + std::to_string(level.orderCount));
    return result;
}

// Follows one recovery through: live blocks wait in the queue, the snapshot fills the book, and
// then only the waiting messages newer than the snapshot are applied.
TEST(FeedClient, RecoveryAppliesHeldLiveBlocksAfterTheSnapshot)
{
    ClientRig rig;
    rig.take();
    // Live blocks during the recovery are held; the first one fixes the
    // oldest live message a snapshot must cover.
    rig.live(packetOf(100, {addModifyOrder(7, 1, '1', 1000, 5)}));
    rig.live(packetOf(101, {addModifyOrder(7, 2, '2', 1010, 4)}));
    // This block holds two messages, numbered 102 and 103, so the next live packet has to start at
    // 104.
    rig.live(packetOf(102, {addModifyOrder(7, 3, '1', 999, 2), deleteOrder(7, 10)}));
    // Waiting blocks must not be reported yet; their messages come out only once the snapshot has
    // shown which of them are still needed.
    EXPECT_TRUE(rig.take().empty());
    EXPECT_EQ(rig.client->liveFeed().queuedBlocks(), 3u);

    // The snapshot covers the live messages up to 101.
    rig.snapshot(packetOf(1,
        {marketSnapshot(7, 3, 101), addModifyOrder(7, 10, '1', 998, 7, 'D'), addModifyOrder(7, 1, '1', 1000, 5, 'D'),
            addModifyOrder(7, 2, '2', 1010, 4, 'D')}));
    // Sent when the recovery is over, so it is applied directly. It changes order 1 from quantity
    // 5 to 9.
    rig.live(packetOf(104, {addModifyOrder(7, 1, '1', 1000, 9)}));

    // Replays the expected outcome by hand: the three snapshot orders, then 102, 103 and 104.
    // Order 10 comes with the snapshot and goes with 103, which leaves bids "1000:9/1" and
    // "999:2/1" and the offer "1010:4/1".
    ModelBook model;
    model.add(10, '1', 998, 7);
    model.add(1, '1', 1000, 5);
    model.add(2, '2', 1010, 4);
    model.add(3, '1', 999, 2);
    model.remove(10);
    model.add(1, '1', 1000, 9);

    EXPECT_EQ(rig.client->getMode(), Mode::Live);
    const OrderBook& book = rig.client->bookProcessor().fullOrderDepthBooks().find(7)->book();
    EXPECT_EQ(levelsOf(book.bids()), model.levels('1'));
    EXPECT_EQ(levelsOf(book.offers()), model.levels('2'));
    // 100 and 101 do not appear, since the snapshot covers them. Ready is reported only after 102
    // and 103 have been applied, so whoever waits for it sees a book that has caught up.
    EXPECT_EQ(rig.take(),
        (Lines {"msg MarketSnapshot 7 1", "msg MarketSnapshotOrder 7 2", "msg MarketSnapshotOrder 7 3",
            "msg MarketSnapshotOrder 7 4", "msg AddModifyOrder 7 102", "msg DeleteOrder 7 103", "state 0 Ready",
            "msg AddModifyOrder 7 104"}));
    // Once the client is live the snapshot feed is no longer needed, and it is switched off.
    EXPECT_FALSE(rig.client->snapshotFeed().isStarted());
}

// Runs 40 recoveries with random orders, block sizes and snapshot positions. However the live
// stream and the snapshot overlap, the final book must equal the one built from all live messages
// in order.
TEST(FeedClient, RandomRecoveriesMatchTheModel)
{
    // A fixed seed makes every run produce the same rounds, so a failing round number can be
    // reproduced. Adding, removing or reordering calls to next changes all the rounds after it.
    std::uint64_t seed = 12345;
    // A linear congruential generator that relies on unsigned wrap-around. The result comes from
    // the upper bits, because the low bits of such a generator repeat after short periods. The
    // result lies between 0 and range - 1, and range must not be 0.
    const auto next = [&seed](std::uint64_t range) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return (seed >> 33) % range;
    };
    for (int round = 0; round < 40; ++round)
    {
        SCOPED_TRACE(round);
        ClientRig rig;
        rig.recorder.recordMessages = false;
        ModelBook model;
        // The exchange's book as the live messages build it.
        ModelBook exchange;
        std::vector<std::vector<char>> liveMessages;
        std::vector<bool> inModel;
        const int firstLive = 200;
        const int liveCount = 30 + static_cast<int>(next(30));
        // Lies between 199, one before the first live message, and the last but one. With 30
        // messages numbered 200 to 229 it is 199 to 228, so at least one live message is always
        // newer than the snapshot.
        const int covered = firstLive - 1 + static_cast<int>(next(static_cast<std::uint64_t>(liveCount)));
        ModelBook snapshotBook;
        for (int i = 0; i < liveCount; ++i)
        {
            // Only twelve ids, so that many messages change or delete an order that exists
            // already.
            const std::int64_t id = static_cast<std::int64_t>(next(12));
            // A delete is made only for an order on the book; otherwise the message becomes an add
            // or a change.
            if (next(3) == 0 && exchange.orders.count(id) != 0)
            {
                exchange.remove(id);
                liveMessages.push_back(deleteOrder(7, id));
            }
            else
            {
                // An order keeps its side.
                const char side = id % 2 == 0 ? '1' : '2';
                // Bids lie at 1000 to 1003 and offers at 1010 to 1013, so the sides never cross,
                // and with four prices a side several orders often share a level.
                const std::int64_t price = (side == '1' ? 1000 : 1010) + static_cast<std::int64_t>(next(4));
                const std::int32_t qty = 1 + static_cast<std::int32_t>(next(20));
                exchange.add(id, side, price, qty);
                liveMessages.push_back(addModifyOrder(7, id, side, price, qty));
            }
            // Copies the book right after the covered message has been applied, which is the state
            // a snapshot with that number has to describe.
            if (firstLive + i == covered)
                snapshotBook = exchange;
        }
        // A covered number of 199 comes before every live message, so the snapshot has no orders
        // and all of the book has to come from the live feed.
        if (covered < firstLive)
            snapshotBook = ModelBook();
        // Live blocks of 1 to 3 messages, the snapshot after a random number.
        const std::size_t snapshotAfter = next(static_cast<std::uint64_t>(liveCount));
        std::size_t index = 0;
        bool snapshotSent = false;
        while (index < liveMessages.size())
        {
            // The snapshot goes out between two live blocks, and at least one live block comes
            // before it, even when snapshotAfter is 0.
            if (!snapshotSent && index >= snapshotAfter && index > 0)
            {
                // The header gives the number of orders that follow and the last live message they
                // include. That message may not have been sent yet, so live blocks after the
                // snapshot can also hold messages it covers already.
                std::vector<std::vector<char>> messages {
                    marketSnapshot(7, static_cast<std::int32_t>(snapshotBook.orders.size()), covered)};
                for (const auto& order : snapshotBook.orders)
                    messages.push_back(
                        addModifyOrder(7, order.first, order.second.side, order.second.price, order.second.qty, 'D'));
                rig.snapshot(packetOf(1, messages));
                snapshotSent = true;
            }
            // One to three messages, cut down to what is left so that the last block does not run
            // past the end.
            const std::size_t count = std::min<std::size_t>(1 + next(3), liveMessages.size() - index);
            std::vector<std::vector<char>> block(liveMessages.begin() + static_cast<std::ptrdiff_t>(index),
                liveMessages.begin() + static_cast<std::ptrdiff_t>(index + count));
            // A packet carries the number of its first message, so the index gives it directly:
            // the block at index 5 starts at 205.
            rig.live(packetOf(firstLive + static_cast<std::int32_t>(index), block));
            index += count;
        }
        // The last block can step over the chosen position: with 30 messages and snapshotAfter 29,
        // a block of two at index 28 ends the loop first. No snapshot was sent, so the recovery
        // cannot have finished and there is nothing to compare.
        if (!snapshotSent)
            continue;
        ASSERT_EQ(rig.client->getMode(), Mode::Live);
        const OrderBook& book = rig.client->bookProcessor().fullOrderDepthBooks().find(7)->book();
        EXPECT_EQ(levelsOf(book.bids()), exchange.levels('1'));
        EXPECT_EQ(levelsOf(book.offers()), exchange.levels('2'));
    }
}

// A lost packet during the recovery makes the blocks held so far useless, as a snapshot could not
// be joined to them. The client must drop them, start a new cycle and finish that one normally.
TEST(FeedClient, GapDuringTheRecoveryRestartsIt)
{
    ClientRig::Options options;
    options.logLevel = Logging::LogLevels::Debug;
    ClientRig rig(options);
    rig.recorder.recordMessages = false;
    rig.take();
    // The run starts at 99 (handed on, to the queue, with 100).
    rig.live(packetOf(99, {addModifyOrder(7, 6, '1', 1005, 5)}));
    rig.live(packetOf(100, {addModifyOrder(7, 1, '1', 1000, 5)}));
    EXPECT_EQ(rig.client->liveFeed().queuedBlocks(), 2u);
    // 101 lost: the blocks held behind it reach past the margin at 111.
    for (std::int32_t sequence = 102; sequence < 111; ++sequence)
        rig.live(packetOf(sequence, {addModifyOrder(7, 5, '1', 1004, 5)}));
    // Nine blocks wait behind the hole at this point, 102 to 110, and the gap is not reported yet,
    // since the lost packet could still arrive late.
    EXPECT_EQ(rig.take(), Lines {});
    rig.live(packetOf(111, {addModifyOrder(7, 5, '1', 1004, 5)}));
    const Lines lines = rig.take();
    ASSERT_EQ(lines.size(), 1u);
    // Compares only the start of the line: find returns 0 when the text stands at the very
    // beginning.
    EXPECT_EQ(lines[0].find("warning PacketGap Packet cache GAP."), 0u);
    EXPECT_EQ(rig.client->getMode(), Mode::SnapshotInProgress);
    // One start from the construction and one from the gap; the log is searched as a whole, and
    // taking the recorded lines does not shorten it.
    EXPECT_EQ(rig.logged("Starting snapshot recovery...").size(), 2u);
    // The new cycle takes the next block as its first live block.
    rig.live(packetOf(112, {addModifyOrder(7, 4, '1', 1003, 5)}));
    // A single block: the two that were queued before the gap did not survive the restart.
    EXPECT_EQ(rig.client->liveFeed().queuedBlocks(), 1u);

    rig.live(packetOf(113, {addModifyOrder(7, 3, '1', 1002, 5)}));
    // The snapshot covers 113, so neither 112 nor 113 is applied from the queue and the book holds
    // what the snapshot says.
    rig.snapshot(packetOf(9, {marketSnapshot(7, 1, 113), addModifyOrder(7, 3, '1', 1002, 5, 'D')}));
    EXPECT_EQ(rig.take(), (Lines {"state 0 Ready"}));
    const OrderBook& book = rig.client->bookProcessor().fullOrderDepthBooks().find(7)->book();
    // No level at 1003, 1004 or 1005 may show up: those orders came only in live blocks that were
    // dropped or covered by the snapshot.
    EXPECT_EQ(levelsOf(book.bids()), (Lines {"1002:5/1"}));
}

TEST(FeedClient, RecoveryTimesOutUnderContinuousTraffic)
{
    ClientRig rig(withRecovery(5000, -1));
    rig.take();
    // The run starts at 99, handed on with 100: the first live block.
    rig.live(packetOf(99, {deleteOrder(7, 1)}));
    rig.live(packetOf(100, {deleteOrder(7, 1)}));
    // Announces two orders and sends none, so the book stays incomplete and the recovery remains
    // open until the time runs out.
    rig.snapshot(packetOf(1, {marketSnapshot(7, 2, 100)}));
    EXPECT_EQ(rig.take(), (Lines {"msg MarketSnapshot 7 1"}));
    // The feeds are never idle; the next snapshot block finds the time up.
    rig.nowMs += 5001;
    rig.snapshot(packetOf(2, {addModifyOrder(7, 10, '1', 998, 7, 'D')}));
    // The time is checked before the block's messages are handed on, so the snapshot order in it
    // is not reported.
    EXPECT_EQ(rig.take(),
        (Lines {"warning Generic Snapshot recovery timeout. Spent 5001 ms with timeout value 5000 ms.",
            "state 0 Ready"}));
    EXPECT_EQ(rig.client->getMode(), Mode::LiveOnly);
    // The timeout is found by the client and not by one of its feeds, so the warning must carry
    // the client's own name.
    EXPECT_EQ(rig.recorder.lastWarningSource, rig.client->name());
    // Live only: the reset kept the numbering, which goes on at 101, and the
    // books take the live blocks at once.
    rig.live(packetOf(101, {addModifyOrder(7, 11, '1', 999, 3)}));
    EXPECT_EQ(rig.take(), (Lines {"msg AddModifyOrder 7 101"}));
}

// The queue may hold two blocks, and the third live block goes over the limit while no snapshot
// has arrived. That costs the recovery its unbroken run of live messages, so it has to begin
// again.
TEST(FeedClient, LiveQueueOverflowRestartsTheRecovery)
{
    ClientRig::Options options;
    options.logLevel = Logging::LogLevels::Debug;
    options.recovery.maximumSizeOfLiveMessageQueue = 2;
    ClientRig rig(options);
    rig.take();
    rig.live(packetOf(100, {addModifyOrder(7, 1, '1', 1000, 5)}));
    rig.live(packetOf(101, {addModifyOrder(7, 1, '1', 1000, 6)}));
    rig.live(packetOf(102, {addModifyOrder(7, 1, '1', 1000, 7)}));
    // There is no state line, because the client was recovering before and still is; the second
    // start in the log is what shows the restart.
    EXPECT_EQ(rig.take(), (Lines {"warning PacketQueueOverflow Number of enqueued packets exceeded configured limit "
                                  "[2]. Queue will be restructured by throwing oldest packets."}));
    EXPECT_EQ(rig.client->getMode(), Mode::SnapshotInProgress);
    EXPECT_EQ(rig.logged("Starting snapshot recovery...").size(), 2u);
    // The restart empties the queue altogether, the block that went over the limit included.
    EXPECT_EQ(rig.client->liveFeed().queuedBlocks(), 0u);
}

// With no markets there is no book to wait for, so the recovery begun at construction completes
// within it and the snapshot feed is off again. A market is then added by its definition on the
// live feed.
TEST(FeedClient, ClientWithoutBooksIsReadyAtOnce)
{
    ClientRig::Options options;
    options.markets.clear();
    options.depth = BookDepth::TOP5PL;
    ClientRig rig(options);
    EXPECT_EQ(rig.take(), (Lines {"started 0 []", "state 0 SnapshotInProgress", "state 0 Ready"}));
    EXPECT_EQ(rig.client->getMode(), Mode::Live);
    EXPECT_FALSE(rig.client->snapshotFeed().isStarted());

    std::vector<char> expiry = smallestMessage<NewExpiry>();
    // The market id is stored at byte 3 of the message and the price denominator digit at byte 9;
    // '3' means 10 to the power 3, hence the 1000 expected below.
    Wire::store<std::int32_t>(&expiry[3], 9);
    expiry[9] = '3';
    rig.recorder.recordBlockEnds = true;
    // The run starts at 4 (a delete in market 9, unknown yet: it touches no
    // book), handed on with 5.
    rig.live(packetOf(4, {deleteOrder(9, 1)}));
    EXPECT_EQ(rig.take(), Lines {});
    rig.live(packetOf(5, {expiry}));
    // Both blocks are handled only now. The first ends with no market touched, the second with the
    // market that its definition has just created, so the new market counts as changed within its
    // own block.
    EXPECT_EQ(rig.take(), (Lines {"blockEnd 0 []", "def NewExpiry 9", "blockEnd 0 [9]"}));
    EXPECT_EQ(rig.client->marketIds(), (MarketIds {9}));
    ASSERT_NE(rig.client->bookProcessor().getPriceLevelBook(9), nullptr);
    EXPECT_EQ(rig.client->bookProcessor().getPriceLevelBook(9)->priceDenominator, 1000u);
}

// Live with market 7 built by a snapshot that covers the live messages up
// to 50.
std::unique_ptr<ClientRig> liveClientAt50()
{
    std::unique_ptr<ClientRig> rig(new ClientRig());
    // The run starts at 44, handed on with 45.
    rig->live(packetOf(44, {deleteOrder(7, 1)}));
    rig->live(packetOf(45, {deleteOrder(7, 1)}));
    // The snapshot announces no orders, so the book of market 7 is complete, though empty, as soon
    // as the header arrives and the client goes live. From then on number 50 counts as old and 51
    // as new.
    rig->snapshot(packetOf(1, {marketSnapshot(7, 0, 50)}));
    rig->take();
    return rig;
}

// Sends one message of each dispatched class to a live client and checks which path it takes. A
// class added to the dispatch list needs an entry in the table here, as at() throws for a name it
// does not hold.
TEST(FeedClient, RoutingTable)
{
    enum Route
    {
        // Goes to the books; the table loop checks no lines for these, and the order sent at the
        // end of the test covers them.
        Books,
        // Passed on whatever the market and whether or not the snapshot covers the message.
        Always,
        // Passed on only for a market that the client has and only when newer than its snapshot.
        Filtered,
        // Reported as a definition every time, for known and unknown markets and for old numbers
        // too.
        Definition
    };
    const std::map<std::string, Route> routes = {{"MarketSnapshot", Books}, {"MarketSnapshotOrder", Books},
        {"AddModifyOrder", Books}, {"DeleteOrder", Books}, {"Trade", Books}, {"MarketSnapshotPriceLevel", Books},
        {"AddPriceLevel", Books}, {"ChangePriceLevel", Books}, {"DeletePriceLevel", Books}, {"BundleMarker", Books},
        {"OldStyleOptionsTradeAndMarketStats", Always}, {"SystemText", Always}, {"SpecialField", Always},
        {"FixingIndicativePrice", Always}, {"FixingLockdown", Always}, {"FixingTransition", Always},
        {"SpotMarketTrade", Filtered}, {"InvestigatedTrade", Filtered}, {"CancelledTrade", Filtered},
        {"MarketStatistics", Filtered}, {"MarketStateChange", Filtered}, {"OpenInterest", Filtered},
        {"OpenPrice", Filtered}, {"ClosePrice", Filtered}, {"SettlementPrice", Filtered},
        {"MarkerIndexPrices", Filtered}, {"EndOfDayMarketSummary", Filtered}, {"MarketEvent", Filtered},
        {"PreOpenPriceIndicator", Filtered}, {"Rfq", Filtered}, {"OptionOpenInterest", Filtered},
        {"OptionSettlementPrice", Filtered}, {"IntervalPriceLimitNotification", Filtered},
        {"NewFuturesStrategyDefinition", Definition}, {"NewOptionsStrategyDefinition", Definition},
        {"NewOptionsMarketDefinition", Definition}, {"NewExpiry", Definition}};
    std::size_t checked = 0;
// Sends the message three times: for market 7 with the covered number 50, for market 7 with 51,
// and for market 9, unknown to the client, with 51. The market id is overwritten only in messages
// of at least 7 bytes, enough to hold four bytes from byte 3. The listener declines both markets,
// so a definition cannot add market 9 and the list must stay at 7. The expected market of an
// Always message is read back from it.
#define QUARN_ICE_CHECK_ROUTE(Class)                                                                                   \
    {                                                                                                                  \
        SCOPED_TRACE(#Class);                                                                                          \
        ++checked;                                                                                                     \
        const Route route = routes.at(#Class);                                                                         \
        std::unique_ptr<ClientRig> rig = liveClientAt50();                                                             \
        rig->recorder.declined = {7, 9};                                                                               \
        const std::vector<char> bytes = smallestMessage<Class>();                                                      \
        std::vector<char> other = bytes;                                                                               \
        if (other.size() >= 7)                                                                                         \
            Wire::store<std::int32_t>(&other[3], 9);                                                                   \
        const Class onBook(bytes.data(), bytes.size());                                                                \
        const Class elsewhere(other.data(), other.size());                                                             \
        MessageInfo info;                                                                                              \
        info.sequenceNumber = 50;                                                                                      \
        rig->client->onMulticastMessage(onBook, info);                                                                 \
        info.sequenceNumber = 51;                                                                                      \
        rig->client->onMulticastMessage(onBook, info);                                                                 \
        rig->client->onMulticastMessage(elsewhere, info);                                                              \
        const std::string market = std::to_string(marketIdOf(onBook));                                                 \
        const std::string name = std::string("msg ") + #Class + " ";                                                  \
        Lines expected;                                                                                                \
        switch (route)                                                                                                 \
        {                                                                                                              \
        case Always:                                                                                                   \
            expected = {name + market + " 50", name + market + " 51", name + std::to_string(marketIdOf(elsewhere)) + " 51"}; \
            break;                                                                                                     \
        case Filtered:                                                                                                 \
            expected = {name + "7 51"};                                                                                \
            break;                                                                                                     \
        case Definition:                                                                                               \
            expected = {std::string("def ") + #Class + " 7", std::string("def ") + #Class + " 7",                      \
                std::string("def ") + #Class + " 9"};                                                                  \
            break;                                                                                                     \
        case Books:                                                                                                    \
            break;                                                                                                     \
        }                                                                                                              \
        if (route != Books)                                                                                            \
        {                                                                                                              \
            EXPECT_EQ(rig->take(), expected);                                                                          \
        }                                                                                                              \
        EXPECT_EQ(rig->client->marketIds(), (MarketIds {7}));                                                          \
    }
    // Expands the check once for each class in the dispatch list; comparing the count with the
    // table's size afterwards finds table entries that no class uses.
    QUARN_ICE_DISPATCHED_MESSAGES(QUARN_ICE_CHECK_ROUTE)
#undef QUARN_ICE_CHECK_ROUTE
    EXPECT_EQ(checked, routes.size());

    // Book messages reach the processor: a live order newer than the
    // snapshot is passed on and applied, an older one is not.
    std::unique_ptr<ClientRig> rig = liveClientAt50();
    const std::vector<char> order = addModifyOrder(7, 5, '1', 1000, 3);
    const AddModifyOrder message(order.data(), order.size());
    MessageInfo info;
    info.sequenceNumber = 50;
    rig->client->onMulticastMessage(message, info);
    info.sequenceNumber = 51;
    rig->client->onMulticastMessage(message, info);
    EXPECT_EQ(rig->take(), (Lines {"msg AddModifyOrder 7 51"}));
    // One change for two sends: the covered order must not touch the book either, not just go
    // unreported.
    EXPECT_EQ(rig->recorder.bookChanges, 1u);
}

// A definition creates a book only if the listener accepts the market, the market is new and its
// denominator is a digit. It is reported in every case, and the client stays live.
TEST(FeedClient, NewMarketDefinitions)
{
    struct Case
    {
        const char* name;
        std::int32_t market;
        char denominator;
        bool declined;
        MarketIds markets;
        // 0 means that no book may exist for the market afterwards.
        std::uint32_t bookDenominator;
        const char* error;
    };
    // The digit is an exponent: '0' gives 1, '2' gives 100 and '9' gives 1000000000, which still
    // fits 32 bits. The repeated definition of market 7 says '4', yet the book keeps its 100, so a
    // known market is not built anew.
    const Case cases[] = {
        {"accepted", 9, '2', false, {7, 9}, 100, nullptr},
        {"accepted, digit 0", 9, '0', false, {7, 9}, 1, nullptr},
        {"accepted, digit 9", 9, '9', false, {7, 9}, 1000000000, nullptr},
        {"declined", 9, '2', true, {7}, 0, nullptr},
        {"repeated", 7, '4', false, {7}, 100, nullptr},
        {"not a digit", 9, 'A', false, {7}, 0, "Order price denominator of new market 9 is not a digit (code 65)"},
        {"a control byte", 9, '\x01', false, {7}, 0, "Order price denominator of new market 9 is not a digit (code 1)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ClientRig> rig = liveClientAt50();
        if (c.declined)
            rig->recorder.declined.insert(c.market);
        std::vector<char> bytes = smallestMessage<NewExpiry>();
        Wire::store<std::int32_t>(&bytes[3], c.market);
        bytes[9] = c.denominator;
        const NewExpiry expiry(bytes.data(), bytes.size());
        MessageInfo info;
        info.sequenceNumber = 60;
        if (c.error != nullptr)
        {
            try
            {
                rig->client->onMulticastMessage(expiry, info);
                // ADD_FAILURE records the problem and goes on, so the checks after the branch
                // still run for this case.
                ADD_FAILURE() << "no exception";
            }
            catch (const DomainException& e)
            {
                EXPECT_EQ(e.toString(), c.error);
            }
        }
        else
        {
            rig->client->onMulticastMessage(expiry, info);
        }
        // The line is expected for the refused digits as well, so the definition is passed on
        // before its denominator is looked at.
        EXPECT_EQ(rig->take(), (Lines {"def NewExpiry " + std::to_string(c.market)}));
        EXPECT_EQ(rig->client->marketIds(), c.markets);
        EXPECT_EQ(rig->client->getMode(), Mode::Live);
        // find gives a null pointer for a market without a book, so it serves both to show that
        // none was made and to reach the one that was.
        const auto& book = rig->client->bookProcessor().fullOrderDepthBooks().find(c.market);
        if (c.bookDenominator == 0)
        {
            EXPECT_EQ(book, nullptr);
        }
        else
        {
            ASSERT_NE(book, nullptr);
            EXPECT_EQ(book->priceDenominator, c.bookDenominator);
        }
    }
}

// The same session change as in the mode table, but found by the live feed from a packet's session
// number instead of being called directly.
TEST(FeedClient, SessionChangeThroughTheFeed)
{
    ClientRig rig;
    rig.recorder.recordMessages = false;
    // A run of session 7 is on (its first block waits for the second).
    rig.live(packetOf(99, {deleteOrder(7, 1)}, 7));
    rig.live(packetOf(100, {deleteOrder(7, 1)}, 7));
    EXPECT_EQ(rig.client->liveFeed().expectedSequenceNumber(), 101);
    rig.take();
    // The number 101 is the one expected next, so the new session is the only thing that sets this
    // block apart.
    rig.live(packetOf(101, {deleteOrder(7, 1)}, 8));
    // The mismatch warning comes first, then the session change, the stop and the request to
    // restart. The warning must not start a recovery of its own, or a further state line would
    // appear here.
    EXPECT_EQ(rig.take(),
        (Lines {"warning SessionNumberMismatch Session number mismatch: message block has session number 8, whereas "
                "registered session number is 7.",
            "session 0 7 8", "stopped 0", "state 0 Stopped", "restart"}));
    EXPECT_EQ(rig.restarts, 1);
    // The client does not start itself again: it asks for a restart once and its live feed stays
    // off.
    EXPECT_FALSE(rig.client->liveFeed().isStarted());
}

}
}
}
}
}
}
