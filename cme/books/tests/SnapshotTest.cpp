// Snapshots applied to the books: acceptance by source feed, statistics,
// levels and orders, chunks and failures.
#include "cme/books/SecurityManager.h"
#include "cme/books/tests/support/RecordingHost.h"
#include "cme/books/tests/support/TestMessages.h"
#include "cme/network/NetFeed.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quarn::CME::Telq::Testing
{
namespace
{

using Lines = std::vector<std::string>;
constexpr std::uint64_t baseTime = 1700000000000000000ull;
// Stands for an absent price level: the error text for it in levelEntries has no level part,
// whereas -1 is printed as level=-1.
constexpr std::int64_t nullLevel = 127;

// The defaults describe a snapshot that a fresh host accepts from a snapshot feed: its security
// has no RptSeq yet, so 1 is as good as any other.
struct SnapshotSpec
{
    std::uint32_t rptSeq = 1;
    std::uint32_t lastMsgSeqNumProcessed = 10;
    std::uint64_t transactTime = baseTime;
    // Left empty, tag 1682 is not written at all, and no onStatus line is expected.
    std::optional<std::uint8_t> status {};
    std::vector<FieldValues> entries {};
};

// One price level entry: type, level, price, size and number of orders. The level is signed so
// that tests can pass -1 as well as nullLevel.
FieldValues level(char type, std::int64_t priceLevel, std::int64_t price = 100)
{
    return {{269, type}, {1023, priceLevel}, {270, price}, {271, 5}, {346, 2}};
}

// Has a type and a price but no level or size, so an entry of this kind can only show up as a
// statistic, not as a change to a book.
FieldValues statistic(char type)
{
    return {{269, type}, {270, 100}};
}

// A snapshot packet of security 5 from a feed of the given type (none when
// `feedType` is negative).
class SnapshotPacket
{
public:
    // The packet is given the address of the object's own feed_, so the object is built on the
    // heap and handed out by pointer. Copying or moving it would leave the packet pointing at the
    // feed of the old object. Keep the returned pointer alive while the packet is in use.
    template <typename Message>
    static std::unique_ptr<SnapshotPacket> make(const SnapshotSpec& spec, int feedType)
    {
        // The time is cast because the field values are signed; baseTime is about 1.7e18 and fits
        // below the signed limit of about 9.2e18.
        FieldValues root {{369, spec.lastMsgSeqNumProcessed}, {48, 5}, {83, spec.rptSeq},
                          {60, static_cast<std::int64_t>(spec.transactTime)}};
        if (spec.status)
            root.push_back({1682, *spec.status});
        auto made = std::make_unique<SnapshotPacket>(messagePacket<Message>(root, {GroupSpec {spec.entries}}));
        // For a negative feedType the 0 is only a filler: the feed is not attached below, so its
        // type is not seen through the packet.
        made->feed_.type = static_cast<NetFeedType::Enum>(feedType < 0 ? 0 : feedType);
        made->feed_.id = "S-A";
        if (feedType >= 0)
            made->packet_.packet().setSource(&made->feed_);
        return made;
    }

    explicit SnapshotPacket(const std::vector<char>& bytes)
        : packet_(bytes)
    {
    }

    TestPacket& packet() noexcept { return packet_; }

private:
    TestPacket packet_;
    NetFeed feed_;
};

// Returns an empty string on success and the error text on failure. The settings hold statistics
// first and levels second, so {false, true} asks for book entries only. The defaults include
// levels, which checkAcceptance relies on.
std::string apply(RecordingHost& host, TestPacket& packet, SnapshotFullRefreshProcessingSettings settings = {})
{
    return applyText(host, packet, {false, false}, settings);
}

// Order books are switched on explicitly because several tests use mboBook without a null check,
// and the book reset case expects an Mbo line.
HandlerSettings everyBook()
{
    HandlerSettings settings;
    settings.bookManagement.mboBooks.maintain = true;
    return settings;
}

// Looks up security 5 and then throws away the lines recorded so far, so that each test compares
// only what its own packets cause. Tests call findSelected(5) again to get at the security.
std::unique_ptr<RecordingHost> snapshotHost(const SessionSettings& session = SessionSettings(),
                                            const HandlerSettings& settings = everyBook())
{
    auto host = std::make_unique<RecordingHost>(settings, session);
    host->findSelected(5);
    host->takeLines();
    return host;
}

// Runs one table for a message type. Each row sets the security's RptSeq and marks, applies a
// snapshot with one bid, and checks both the callbacks and the marks afterwards.
template <typename Message>
void checkAcceptance()
{
    SCOPED_TRACE(Message::name_);
    struct Case
    {
        const char* name;
        int feedType;
        // The security's own RptSeq before the packet; 0 means none has been seen.
        std::uint32_t rptSeq;
        std::uint32_t snapshotRptSeq;
        std::uint32_t lastMsgSeqNumProcessed;
        std::uint64_t transactTime;
        bool accepted;
        std::uint32_t rptSeqAfter;
        // Every row starts from mark 10 and time baseTime, so a refused row must show these two
        // again.
        std::uint32_t seqMarkAfter;
        std::uint64_t timeMarkAfter;
    };
    // Plain ints, because the feedType column also takes -1 for a packet without a feed.
    const int S = NetFeedType::Snapshot;
    const int SMBO = NetFeedType::MboSnapshot;
    // On the snapshot feed RptSeq decides: a security at 0 takes any, one at 5 takes 6 but neither
    // 5 nor 8, and marks equal to the packet's do not hinder it. On the order feed RptSeq is
    // ignored and stays 3 even when the snapshot carries 1; there sequence 9 is behind mark 10 and
    // is refused, and sequence 10 passes only with a later TransactTime. Other feeds are refused
    // although their sequence 20 and time are newer than the marks.
    const Case cases[] = {
        {"snapshot feed, no RptSeq yet", S, 0, 5, 10, baseTime, true, 5, 10, baseTime},
        {"snapshot feed, same RptSeq", S, 5, 5, 10, baseTime, false, 5, 10, baseTime},
        {"snapshot feed, next RptSeq", S, 5, 6, 10, baseTime, true, 6, 10, baseTime},
        {"snapshot feed, later RptSeq", S, 5, 8, 10, baseTime, false, 5, 10, baseTime},
        {"order feed, older packet", SMBO, 3, 1, 9, baseTime + 1, false, 3, 10, baseTime},
        {"order feed, same TransactTime", SMBO, 3, 1, 10, baseTime, false, 3, 10, baseTime},
        {"order feed, later TransactTime", SMBO, 3, 1, 10, baseTime + 1, true, 3, 10, baseTime + 1},
        {"order feed, newer packet", SMBO, 3, 1, 12, baseTime + 1, true, 3, 12, baseTime + 1},
        {"incremental feed", NetFeedType::Incremental, 0, 5, 20, baseTime + 1, false, 0, 10, baseTime},
        {"replay feed", NetFeedType::Historical, 0, 5, 20, baseTime + 1, false, 0, 10, baseTime},
        {"no feed", -1, 0, 5, 20, baseTime + 1, false, 0, 10, baseTime},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new host for each row keeps the book and marks of one case out of the next.
        auto host = snapshotHost();
        SecurityController* security = host->findSelected(5);
        security->rptSeq = c.rptSeq;
        security->lastSeqNumber = 10;
        security->lastTransactTime = Timestamp(baseTime);
        SnapshotSpec spec;
        spec.rptSeq = c.snapshotRptSeq;
        spec.lastMsgSeqNumProcessed = c.lastMsgSeqNumProcessed;
        spec.transactTime = c.transactTime;
        spec.entries = {level('0', 1)};
        auto packet = SnapshotPacket::make<Message>(spec, c.feedType);
        // Refusing a snapshot is not an error, so the text is empty in every row.
        EXPECT_EQ(apply(*host, packet->packet()), "");
        const Lines applied = {std::string("onRecovery $5 ") + Message::name_, "onBookAtomicUpdate $5 type=0 level=1",
                               "onBookUpdate $5 Direct"};
        // The order matters: onRecovery comes before the level updates, and the book update closes
        // the packet. A refused snapshot leaves no line, not even onRecovery.
        EXPECT_EQ(host->takeLines(), c.accepted ? applied : Lines {});
        EXPECT_EQ(security->rptSeq, c.rptSeqAfter);
        EXPECT_EQ(security->lastSeqNumber, c.seqMarkAfter);
        EXPECT_EQ(security->lastTransactTime, Timestamp(c.timeMarkAfter));
    }
}

TEST(SnapshotTest, acceptanceBySourceFeed)
{
    checkAcceptance<SnapshotFullRefresh52>();
    checkAcceptance<SnapshotFullRefresh38>();
}

TEST(SnapshotTest, statisticsOnlyWhenAsked)
{
    struct Case
    {
        char type;
        // Null for a type that has no callback: 'g' must pass silently, leaving just the recovery
        // and status lines.
        const char* callback;
    };
    const Case cases[] = {
        {'2', "onTrade"},         {'4', "onOpeningPrice"},  {'6', "onSettlementPrice"},
        {'7', "onHighTradePrice"}, {'8', "onLowTradePrice"}, {'B', "onClearedVolume"},
        {'C', "onOpenInterest"},  {'N', "onHighestBid"},    {'O', "onLowestOffer"},
        {'W', "onFixingPrice"},   {'e', "onElectronicVolume"}, {'g', nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string("type ") + c.type);
        for (const bool statistics : {true, false})
        {
            SCOPED_TRACE(statistics ? "statistics" : "no statistics");
            auto host = snapshotHost();
            SnapshotSpec spec;
            spec.status = SecurityTradingStatus::ReadyToTrade;
            spec.entries = {statistic(c.type)};
            auto packet = SnapshotPacket::make<SnapshotFullRefresh52>(spec, NetFeedType::Snapshot);
            // Levels are asked for in both runs, so the absence of book lines shows that these
            // entry types do not touch the books.
            EXPECT_EQ(apply(*host, packet->packet(), {statistics, true}), "");
            Lines expected = {"onRecovery $5 SnapshotFullRefresh52"};
            // The status hangs on the statistics switch too: with it off, the ReadyToTrade value
            // in the message is not reported.
            if (statistics)
                expected.push_back("onStatus $5 SnapshotFullRefresh52");
            if (statistics && c.callback != nullptr)
                expected.push_back(std::string(c.callback) + " $5 type=" + c.type);
            EXPECT_EQ(host->takeLines(), expected);
        }
    }
    // Without a status nothing is said about it.
    auto host = snapshotHost();
    auto packet = SnapshotPacket::make<SnapshotFullRefresh38>(SnapshotSpec {}, NetFeedType::Snapshot);
    EXPECT_EQ(apply(*host, packet->packet()), "");
    EXPECT_EQ(host->takeLines(), Lines {"onRecovery $5 SnapshotFullRefresh38"});
}

TEST(SnapshotTest, levelEntries)
{
    // The same text is expected twice on a strict failure, in the onBookUpdateError line and as
    // the result of apply. Both quantities are 0 because the bad entry comes first, before the
    // book holds anything.
    const std::string prefix = "Atomic update can't be properly applied to the book. Book details "
                               "[type=Direct,depth=10,bidQty=0,offerQty=0]. Book update details ";
    struct Case
    {
        const char* name;
        bool continuing;
        bool levels;
        std::vector<FieldValues> entries;
        Lines lines;
        std::string error;
        // Number of bids left in the direct book. The reset case gives 0 because its bid is added
        // before the 'J' entry, which removes it; the offer after the reset is still applied.
        int directBids;
    };
    // A reset writes no atomic update line of its own but marks all three books as changed, hence
    // Mbo, Direct and Implied at the end. When levels are not asked for, 'J' is ignored along with
    // the rest. In the continuing case the entry without a level is still reported after its
    // error, and the next entry then gives the one bid.
    const Case cases[] = {
        {"bids, offers and implied levels",
         false,
         true,
         {level('0', 1), level('1', 1), level('E', 1), level('F', 1)},
         {"onBookAtomicUpdate $5 type=0 level=1", "onBookAtomicUpdate $5 type=1 level=1",
          "onBookAtomicUpdate $5 type=E level=1", "onBookAtomicUpdate $5 type=F level=1", "onBookUpdate $5 Direct",
          "onBookUpdate $5 Implied"},
         "",
         1},
        // Flags pending from before are dropped: only what the entries do
        // is reported.
        {"levels not asked for", false, false, {level('0', 1), level('J', 0)}, {}, "", 0},
        {"a book reset empties every book",
         false,
         true,
         {level('0', 1), level('J', 0), level('1', 1)},
         {"onBookAtomicUpdate $5 type=0 level=1", "onBookAtomicUpdate $5 type=1 level=1", "onBookUpdate $5 Mbo",
          "onBookUpdate $5 Direct", "onBookUpdate $5 Implied"},
         "",
         0},
        {"null level",
         false,
         true,
         {level('0', nullLevel)},
         {"onBookUpdateError $5 " + prefix + "[action=0]. "},
         prefix + "[action=0]. ",
         0},
        {"negative level",
         false,
         true,
         {level('0', -1)},
         {"onBookUpdateError $5 " + prefix + "[action=0,level=-1]. "},
         prefix + "[action=0,level=-1]. ",
         0},
        {"null level, continuing",
         true,
         true,
         {level('0', nullLevel), level('0', 1)},
         {"onBookUpdateError $5 " + prefix + "[action=0]. ", "onBookAtomicUpdate $5 type=0",
          "onBookAtomicUpdate $5 type=0 level=1", "onBookUpdate $5 Direct"},
         "",
         1},
        {"types of no book are skipped", false, true, {level('g', 1), level('2', 1)}, {}, "", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SessionSettings session;
        // With this option an entry's error goes to the callback only: apply returns an empty
        // string and the remaining entries are processed. Otherwise the first bad entry ends the
        // packet.
        if (c.continuing)
            session.gapAndErrorHandling = GapAndErrorHandlingOptions::ContinueProcessing;
        auto host = snapshotHost(session);
        SecurityController* security = host->findSelected(5);
        // Both flags are set as if an earlier change were still unreported. The first case would
        // show an extra Mbo line if they survived the snapshot.
        security->directChanged = true;
        security->mboChanged = true;
        SnapshotSpec spec;
        spec.entries = c.entries;
        auto packet = SnapshotPacket::make<SnapshotFullRefresh52>(spec, NetFeedType::Snapshot);
        EXPECT_EQ(apply(*host, packet->packet(), {false, c.levels}), c.error);
        Lines lines = host->takeLines();
        // An assertion that stops the test, since front and erase on an empty vector are
        // undefined.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "onRecovery $5 SnapshotFullRefresh52");
        lines.erase(lines.begin());
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(security->directBook->bids.size(), c.directBids);
    }
}

TEST(SnapshotTest, securitiesWithoutAnImpliedBookStillReport)
{
    HandlerSettings settings;
    // A default depth of 0 means that no implied book is created, leaving a null pointer that the
    // snapshot code must cope with.
    settings.bookManagement.impliedBooks.defaultDepth = 0;
    auto host = snapshotHost(SessionSettings(), settings);
    ASSERT_EQ(host->findSelected(5)->impliedBook, nullptr);
    SnapshotSpec spec;
    spec.entries = {level('E', 1), level('F', 1)};
    auto packet = SnapshotPacket::make<SnapshotFullRefresh52>(spec, NetFeedType::Snapshot);
    EXPECT_EQ(apply(*host, packet->packet()), "");
    // The implied entries still reach the host one by one, but with no book to change there is no
    // closing onBookUpdate line.
    EXPECT_EQ(host->takeLines(), (Lines {"onRecovery $5 SnapshotFullRefresh52", "onBookAtomicUpdate $5 type=E level=1",
                                         "onBookAtomicUpdate $5 type=F level=1"}));
}

// The price is always 100, so within a side only the priority tells two orders apart. Type '0' is
// a bid and '1' an offer.
FieldValues snapshotOrder(std::uint64_t id, std::int64_t priority, char type = '0')
{
    return {{37, static_cast<std::int64_t>(id)}, {37707, priority}, {270, 100}, {37706, 4}, {269, type}};
}

// Chunks count from 1, and the book is complete when chunk equals chunks. No feed is attached, yet
// the tests expect the entries to be applied: the acceptance by feed checked above does not hold
// for this message.
std::unique_ptr<TestPacket> orderSnapshot(std::uint32_t chunk, std::uint32_t chunks,
                                          const std::vector<FieldValues>& entries)
{
    return std::make_unique<TestPacket>(messagePacket<SnapshotFullRefreshOrderBook53>(
        {{369, 10}, {48, 5}, {37709, chunks}, {37710, chunk}, {60, static_cast<std::int64_t>(baseTime)}},
        {GroupSpec {entries}}));
}

TEST(SnapshotTest, anOrderBookInThreeChunksIsReportedOnce)
{
    auto host = snapshotHost();
    // Every chunk reports its own recovery, but the book update waits for the third. The type '2'
    // order in the second chunk is reported as unknown and skipped, without failing the order that
    // follows it.
    const Lines expected[] = {
        {"onRecovery $5 SnapshotFullRefreshOrderBook53", "onBookAtomicUpdate $5 order=1 type=0"},
        {"onRecovery $5 SnapshotFullRefreshOrderBook53", "onUnknownEntry type=2", "onBookAtomicUpdate $5 order=2 type=1"},
        {"onRecovery $5 SnapshotFullRefreshOrderBook53", "onBookAtomicUpdate $5 order=3 type=0", "onBookUpdate $5 Mbo"},
    };
    const std::vector<FieldValues> chunks[] = {
        {snapshotOrder(1, 1)},
        {snapshotOrder(9, 1, '2'), snapshotOrder(2, 1, '1')},
        {snapshotOrder(3, 2)},
    };
    // One host takes all three chunks in order, because the book is built up across them.
    for (std::uint32_t chunk = 1; chunk <= 3; ++chunk)
    {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        auto packet = orderSnapshot(chunk, 3, chunks[chunk - 1]);
        EXPECT_EQ(apply(*host, *packet), "");
        EXPECT_EQ(host->takeLines(), expected[chunk - 1]);
    }
    SecurityController* security = host->findSelected(5);
    // Orders 1 and 3 came in different chunks, so a count of 2 shows that a later chunk adds to
    // the book instead of starting it again.
    EXPECT_EQ(security->mboBook->bids.size(), 2u);
    EXPECT_EQ(security->mboBook->offers.size(), 1u);
    // An order snapshot neither sets the marks nor checks them.
    EXPECT_EQ(security->lastSeqNumber, 0u);
}

TEST(SnapshotTest, twoOrdersOfOnePriceAndPriority)
{
    // The quantity of 1 is order 1, already in place when order 2 arrives with the same price 100
    // and priority 7.
    const std::string text = "Atomic update can't be properly applied to the book. Book details "
                             "[type=MBO,bidQty=1,offerQty=0]. Book update details [action=0,orderId=2]. ";
    struct Case
    {
        const char* name;
        bool continuing;
        Lines lines;
        std::string error;
        std::size_t bids;
        BookState::Enum state;
    };
    // Strict processing stops at order 2, so order 3 is never reported and the state stays as it
    // was. When continuing, orders 2 and 3 are both reported after the error and the state
    // changes. The single bid at the end means that orders 1 and 3 are not both kept, although
    // their priorities 7 and 8 do not clash.
    const Case cases[] = {
        {"strict",
         false,
         {"onRecovery $5 SnapshotFullRefreshOrderBook53", "onBookAtomicUpdate $5 order=1 type=0",
          "onBookUpdateError $5 " + text},
         text,
         1,
         BookState::Latest},
        {"continuing",
         true,
         {"onRecovery $5 SnapshotFullRefreshOrderBook53", "onBookAtomicUpdate $5 order=1 type=0",
          "onBookUpdateError $5 " + text, "onBookAtomicUpdate $5 order=2 type=0",
          "onBookAtomicUpdate $5 order=3 type=0", "onBookUpdate $5 Mbo"},
         "",
         1,
         BookState::NaturallyRefreshed},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SessionSettings session;
        if (c.continuing)
            session.gapAndErrorHandling = GapAndErrorHandlingOptions::ContinueProcessing;
        auto host = snapshotHost(session);
        SecurityController* security = host->findSelected(5);
        // Set beforehand so that the state check can tell an untouched book from a refreshed one.
        security->mboBook->state = BookState::Latest;
        // Chunk 1 of 1 is also the last, so a run that gets through it ends with the Mbo update.
        auto packet = orderSnapshot(1, 1, {snapshotOrder(1, 7), snapshotOrder(2, 7), snapshotOrder(3, 8)});
        EXPECT_EQ(apply(*host, *packet), c.error);
        EXPECT_EQ(host->takeLines(), c.lines);
        EXPECT_EQ(security->mboBook->bids.size(), c.bids);
        EXPECT_EQ(security->mboBook->state, c.state);
    }
}

TEST(SnapshotTest, shortEntriesFail)
{
    auto host = snapshotHost();
    // The order has the same fields as in the tests above; the 28 beside it makes the entry too
    // short to decode. The failure must come back as text naming the message and its group, not as
    // an exception leaving apply.
    auto packet = std::make_unique<TestPacket>(messagePacket<SnapshotFullRefreshOrderBook44>(
        {{48, 5}, {37709, 1}, {37710, 1}}, {GroupSpec {{snapshotOrder(1, 1)}, 28}}));
    EXPECT_EQ(apply(*host, *packet),
              "Cannot construct SnapshotFullRefreshOrderBook44.Entry because not enough data to decode its content. ");
}

}
}
