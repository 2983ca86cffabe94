// Statistics, limits, volume, status and quote requests through the security
// manager, and the announcement of a snapshot.
#include "cme/books/SecurityManager.h"
#include "cme/books/tests/support/RecordingHost.h"
#include "cme/books/tests/support/TestMessages.h"
#include "cme/network/NetFeed.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quarn::CME::Telq::Testing
{
namespace
{

using Lines = std::vector<std::string>;

// FIX tag numbers that key the values in FieldValues. The packet builders get a field by its
// number, so a tag left out of a list is a field the test doesn't set.
constexpr std::uint32_t tagSecurityId = 48;
constexpr std::uint32_t tagRptSeq = 83;
constexpr std::uint32_t tagEntryType = 269;
constexpr std::uint32_t tagIndicator = 5799;
// The top bit of the match event indicator. With it set, the end of the message sends out the
// books still pending and empties the changed list, which the gap and status cases below count on.
constexpr std::int64_t endOfEvent = 0x80;

// Settings under which a RptSeq gap is logged as a warning and processing goes on. A default
// SessionSettings, used by the strict cases, makes the same gap throw.
SessionSettings continuing()
{
    SessionSettings session;
    session.gapAndErrorHandling = GapAndErrorHandlingOptions::ContinueProcessing;
    return session;
}

// One group entry with just the fields the sequencing and the choice of callback depend on: whose
// entry it is, its place in that security's sequence, and its type.
FieldValues statEntry(std::int32_t id, std::uint32_t rptSeq, char type)
{
    return {{tagSecurityId, id}, {tagRptSeq, rptSeq}, {tagEntryType, type}};
}

// Applies a message of entries (id, rptSeq, type) and returns the error text
// ("" when none).
template <typename Message>
std::string applyEntries(RecordingHost& host, const std::vector<FieldValues>& entries, std::uint16_t entrySize = 0)
{
    // The end-of-event bit goes into each message built here, so a message that is processed to
    // its end also runs the tail. An entrySize other than 0 is passed just by the short-entry
    // checks.
    TestPacket packet(messagePacket<Message>({{tagIndicator, endOfEvent}}, {GroupSpec {entries, entrySize}}));
    try
    {
        applyAll(host, packet);
    }
    catch (const std::runtime_error& e)
    {
        // A runtime_error becomes text to compare; an exception of another type leaves the helper
        // and fails the test. Lines recorded before the throw stay in the host, so a caller can
        // still check how far the message got.
        return e.what();
    }
    return "";
}

// Sends two entries for security 5 per listed type: the type under test with RptSeq 1, then `next`
// with RptSeq 2, which must be a type the message knows. An empty callback string means that
// onUnknownEntry is expected instead.
template <typename Message>
void checkEntryTypes(char next, const std::vector<std::pair<char, std::string>>& types)
{
    for (const auto& [type, callback] : types)
    {
        SCOPED_TRACE(std::string(Message::name_) + " type " + type);
        RecordingHost host;
        // Creates security 5 ahead of the message and drops the resulting onUndefined line, so
        // that exactly two lines are left to expect.
        host.findSelected(5);
        host.takeLines();
        // The entry after it is processed whatever the type was.
        EXPECT_EQ(applyEntries<Message>(host, {statEntry(5, 1, type), statEntry(5, 2, next)}),
                  "");
        const Lines lines = host.takeLines();
        // ASSERT and not EXPECT, because lines[0] below would read past the end of an empty list.
        // A failure returns from the helper and skips the remaining types.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], callback.empty() ? std::string("onUnknownEntry type=") + type
                                             : callback + " $5 " + Message::Entry::name_ + " rptSeq=1");
        EXPECT_EQ(host.findSelected(5)->rptSeq, 2u);
    }
}

// The two tables cross-check each other: '4' and 'N' have callbacks in session statistics and are
// unknown in daily statistics, while '6' and 'B' are the other way round. A type accepted by the
// wrong kind of message would therefore show up.
TEST(SecurityDataTest, statisticsEntryTypesChooseTheCallback)
{
    const std::vector<std::pair<char, std::string>> session = {
        {'4', "onOpeningPrice"}, {'7', "onHighTradePrice"}, {'8', "onLowTradePrice"}, {'N', "onHighestBid"},
        {'O', "onLowestOffer"},  {'6', ""},                 {'B', ""},                {'2', ""}};
    checkEntryTypes<IncrementalRefreshSessionStatistics51>('4', session);
    checkEntryTypes<IncrementalRefreshSessionStatistics35>('4', session);
    const std::vector<std::pair<char, std::string>> daily = {{'6', "onSettlementPrice"}, {'B', "onClearedVolume"},
                                                             {'C', "onOpenInterest"},    {'W', "onFixingPrice"},
                                                             {'4', ""},                  {'N', ""}};
    checkEntryTypes<IncrementalRefreshDailyStatistics49>('6', daily);
    checkEntryTypes<IncrementalRefreshDailyStatistics33>('6', daily);
}

// Sequencing, short entries and lookups, for every kind of entry message.
template <typename Message>
void checkEntryMessage(char type, const std::string& callback)
{
    SCOPED_TRACE(Message::name_);
    const std::string entryName = Message::Entry::name_;
    // Builds the record expected for an applied entry. For callback onOpenInterest, line(5, 2)
    // gives "onOpenInterest $5 ", then the entry's name, then " rptSeq=2".
    const auto line = [&](int id, int rptSeq) {
        return callback + " $" + std::to_string(id) + " " + entryName + " rptSeq=" + std::to_string(rptSeq);
    };
    // Entries 1 and 2 have been applied when 4 arrives, so the last RptSeq is 2 and 3 is missing.
    // The same text is the exception's message under strict handling and follows "Warning 7 " in
    // the log when processing continues.
    const std::string gap = "Gap detected on security level [securityId=5,lastRptSeq=2,incomingRptSeq=4]. ";
    struct Case
    {
        const char* name;
        bool continueProcessing;
        std::vector<std::pair<int, int>> entries; // (id, rptSeq)
        Lines lines;
        std::string error;
        Lines log;
    };
    // Sequences are kept per security: 7 may start at RptSeq 9 because it has none yet, and its
    // entry between 2 and 3 of security 5 makes no gap there. In the strict gap case the throw
    // ends the message, so the entry with RptSeq 5 leaves no line.
    const Case cases[] = {
        {"successors", false, {{5, 1}, {5, 2}, {7, 9}, {5, 3}}, {line(5, 1), line(5, 2), line(7, 9), line(5, 3)}, "", {}},
        {"repeat and older skipped", false, {{5, 1}, {5, 1}, {5, 2}, {5, 1}}, {line(5, 1), line(5, 2)}, "", {}},
        {"gap, strict",
         false,
         {{5, 1}, {5, 2}, {5, 4}, {5, 5}},
         {line(5, 1), line(5, 2), "onGap $5 rptSeq=4"},
         gap,
         {}},
        {"gap, continue",
         true,
         {{5, 1}, {5, 2}, {5, 4}, {5, 5}},
         // The emptied books go out at the end of the event.
         {line(5, 1), line(5, 2), "onGap $5 rptSeq=4", line(5, 4), line(5, 5), "onBookUpdate $5 Direct",
          "onBookUpdate $5 Implied"},
         "",
         {"Warning 7 " + gap}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingHost host(HandlerSettings(), c.continueProcessing ? continuing() : SessionSettings());
        // Both securities exist before the message, so no onUndefined line mixes with the expected
        // ones and each starts without a RptSeq.
        host.findSelected(5);
        host.findSelected(7);
        host.takeLines();
        std::vector<FieldValues> entries;
        for (const auto& [id, rptSeq] : c.entries)
            entries.push_back(statEntry(id, static_cast<std::uint32_t>(rptSeq), type));
        EXPECT_EQ(applyEntries<Message>(host, entries), c.error);
        EXPECT_EQ(host.takeLines(), c.lines);
        // Compared in all cases, so a warning logged next to the strict exception, or for a
        // skipped repeat, would fail too.
        EXPECT_EQ(host.recordingLogger().records, c.log);
    }

    // Entries of 5, 5, 7, 5 cost three lookups: with every security dropped
    // from the database after each callback, each lookup meets a new one.
    {
        RecordingHost host;
        // Holds a reference to each controller before the hook clears the map, since the message
        // loop goes on using the controller it looked up. Being declared after host, the vector is
        // destroyed first and lets go of the controllers while the host still exists.
        std::vector<RefPtr<SecurityController>> kept;
        host.afterEachLine([&] {
            for (const auto& node : host.selectedMap())
                kept.push_back(node.second);
            host.selectedMap().clear();
        });
        // The second entry follows one of the same security and uses the controller already at
        // hand, so there is no second onUndefined. After 7 the lookup for 5 makes a new controller
        // with no RptSeq yet, which is why RptSeq 3 is taken without a gap.
        EXPECT_EQ(applyEntries<Message>(host, {statEntry(5, 1, type), statEntry(5, 2, type), statEntry(7, 1, type),
                                               statEntry(5, 3, type)}),
                  "");
        EXPECT_EQ(host.takeLines(), (Lines {"onUndefined $5", line(5, 1), line(5, 2), "onUndefined $7", line(7, 1),
                                            "onUndefined $5", line(5, 3)}));
    }

    // Entries shorter than their minimum fail before anything is reported;
    // an empty group of short entries passes and runs the tail.
    {
        RecordingHost host;
        // One byte less than an entry needs, the largest size that must still be refused.
        const std::uint16_t shortSize = Message::Entry::minimumSize_ - 1;
        EXPECT_EQ(applyEntries<Message>(host, {statEntry(5, 1, type)}, shortSize),
                  "Cannot construct " + entryName + " because not enough data to decode its content. ");
        EXPECT_TRUE(host.takeLines().empty());
        // Lists security 5 with a pending direct book, which gives the tail something to do. If
        // the tail were skipped for an empty group, the changed list would still hold it below.
        RecordingHost::SecurityChangeTracker(host).trackChange(5)->directChanged = true;
        host.takeLines();
        EXPECT_EQ(applyEntries<Message>(host, {}, shortSize), "");
        EXPECT_TRUE(host.changedSecurities().empty());
    }

    // An excluded security: reported undefined once, its entries skipped.
    {
        RecordingHost host;
        InstrumentSelection selection;
        selection.securityIds = {7};
        host.selectSecurities(selection);
        // The second entry of 5 comes after one of 7, so 5 has to be looked up again. It is
        // already known as excluded by then, and no second onUndefined goes out.
        EXPECT_EQ(applyEntries<Message>(host, {statEntry(5, 1, type), statEntry(7, 1, type), statEntry(5, 2, type)}),
                  "");
        EXPECT_EQ(host.takeLines(), (Lines {"onUndefined $5", "onUndefined $7", line(7, 1)}));
    }
}

// Statistics messages choose their callback by entry type, so each is paired here with a type that
// leads to the callback named beside it.
TEST(SecurityDataTest, entryMessagesUnderSequencingAndFraming)
{
    checkEntryMessage<IncrementalRefreshSessionStatistics51>('7', "onHighTradePrice");
    checkEntryMessage<IncrementalRefreshSessionStatistics35>('8', "onLowTradePrice");
    checkEntryMessage<IncrementalRefreshDailyStatistics49>('C', "onOpenInterest");
    checkEntryMessage<IncrementalRefreshDailyStatistics33>('W', "onFixingPrice");
    checkEntryMessage<IncrementalRefreshLimitsBanding50>('g', "onLimitsAndBanding");
    checkEntryMessage<IncrementalRefreshLimitsBanding34>('g', "onLimitsAndBanding");
    checkEntryMessage<IncrementalRefreshVolume37>('e', "onElectronicVolume");
}

// A status with a security id goes to onStatus for that security, and one without goes to
// onGroupStatus. Whichever way it takes, even when the security is excluded and no status is
// reported, the end of the message must still run.
TEST(SecurityDataTest, statusWithAndWithoutSecurityId)
{
    struct Case
    {
        const char* name;
        FieldValues root;
        Lines lines;
    };
    // Packs the group's characters with the first in the low byte: 0x47 | 0x4500 = 0x4547, which
    // is read back as "GE".
    const std::int64_t group = 'G' | ('E' << 8);
    // The tail runs: the book flagged before goes out at the end of the event.
    const std::string pending = "onBookUpdate $5 Direct";
    // With 5 and 9 selected, 5 has been seen before the message and 9 has not, so 9 is announced
    // by onUndefined and then gets its status. 6 is outside the selection and stops at
    // onUndefined.
    const Case cases[] = {
        {"group status", {{tagIndicator, endOfEvent}, {1151, group}}, {"onGroupStatus GE", pending}},
        {"known security",
         {{tagIndicator, endOfEvent}, {tagSecurityId, 5}},
         {"onStatus $5 SecurityStatus30", pending}},
        {"new security",
         {{tagIndicator, endOfEvent}, {tagSecurityId, 9}},
         {"onUndefined $9", "onStatus $9 SecurityStatus30", pending}},
        {"excluded security", {{tagIndicator, endOfEvent}, {tagSecurityId, 6}}, {"onUndefined $6", pending}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        InstrumentSelection selection;
        selection.securityIds = {5, 9};
        host.selectSecurities(selection);
        host.findSelected(5);
        // Puts a direct book update on the waiting list, whose line must come last in each case.
        RecordingHost::SecurityChangeTracker(host).trackChange(5)->directChanged = true;
        host.takeLines();
        TestPacket packet(messagePacket<SecurityStatus30>(c.root));
        applyAll(host, packet);
        EXPECT_EQ(host.takeLines(), c.lines);
        EXPECT_TRUE(host.changedSecurities().empty());
    }
}

// Unlike the statistics messages, a quote request doesn't reuse the lookup of the entry before.
// The hook empties the selected map after each line, so the two neighbouring entries of 5 each
// report onUndefined. Security 6 is excluded and gets no onQuoteRequest.
TEST(SecurityDataTest, quoteRequestsLookEveryEntryUp)
{
    RecordingHost host;
    InstrumentSelection selection;
    selection.securityIds = {5, 7};
    host.selectSecurities(selection);
    std::vector<RefPtr<SecurityController>> kept;
    host.afterEachLine([&] {
        for (const auto& node : host.selectedMap())
            kept.push_back(node.second);
        host.selectedMap().clear();
    });
    const std::string entry = " QuoteRequest39.RelatedSymEntry";
    TestPacket packet(messagePacket<QuoteRequest39>(
        {{tagIndicator, endOfEvent}},
        {GroupSpec {{{{tagSecurityId, 5}}, {{tagSecurityId, 5}}, {{tagSecurityId, 6}}, {{tagSecurityId, 7}}}}}));
    applyAll(host, packet);
    EXPECT_EQ(host.takeLines(), (Lines {"onUndefined $5", "onQuoteRequest $5" + entry, "onUndefined $5",
                                        "onQuoteRequest $5" + entry, "onUndefined $6", "onUndefined $7",
                                        "onQuoteRequest $7" + entry}));

    // The same message with its entry size set to 29, which is too short for a RelatedSymEntry and
    // must be refused when the entry is constructed.
    TestPacket shortEntries(
        messagePacket<QuoteRequest39>({{tagIndicator, endOfEvent}}, {GroupSpec {{{{tagSecurityId, 5}}}, 29}}));
    try
    {
        applyAll(host, shortEntries);
        // The text is checked in the catch block, so without this a missing exception would let
        // the test pass.
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(),
                     "Cannot construct QuoteRequest39.RelatedSymEntry because not enough data to decode its content. ");
    }
}

// The listener gets onRecovery whatever the logger does; only the log record depends on the level.
// Regular yields no Debug record, and the expected lines stay the same.
TEST(SecurityDataTest, recoveryIsLoggedWhenTheLoggerWantsIt)
{
    struct Case
    {
        const char* name;
        LogSeverity::Enum level;
        Lines log;
    };
    const Case cases[] = {
        {"capturing logger",
         LogSeverity::Debug,
         {"Debug 7 Processing snapshot [securityId=5,rptSeq=12,source=S-A,packetSeqNumber=31]. "}},
        {"logger without debug records", LogSeverity::Regular, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        host.recordingLogger().level = c.level;
        SecurityController& security = *host.findSelected(5);
        // The snapshot below is built without a RptSeq, so the rptSeq=12 in the log record comes
        // from the controller.
        security.rptSeq = 12;
        host.takeLines();
        // The last argument is the packet's sequence number, logged as packetSeqNumber=31.
        TestPacket packet(messagePacket<SnapshotFullRefresh52>({{tagSecurityId, 5}}, {}, 31));
        NetFeed feed;
        feed.id = "S-A";
        // The packet gets a pointer to the feed, whose id ends up as source=S-A in the log. The
        // feed must therefore live until reportRecovery has run.
        packet.packet().setSource(&feed);
        const SnapshotFullRefresh52 snapshot = typify<SnapshotFullRefresh52>(*packet.packet().begin());
        host.reportRecovery(security, MessageArgs<SnapshotFullRefresh52> {snapshot, packet.packet()});
        EXPECT_EQ(host.takeLines(), Lines {"onRecovery $5 SnapshotFullRefresh52"});
        EXPECT_EQ(host.recordingLogger().records, c.log);
    }
}

TEST(SecurityDataTest, recoveryWithTheNullLoggerStillReachesTheListener)
{
    RecordingHost host;
    NullLogger nullLogger;
    // Takes the place of the recording logger, whose records must stay empty to the end. The
    // packet here is also given no source feed.
    host.bindLogger(nullLogger);
    SecurityController& security = *host.findSelected(5);
    host.takeLines();
    TestPacket packet(messagePacket<SnapshotFullRefreshOrderBook53>({{tagSecurityId, 5}}));
    const SnapshotFullRefreshOrderBook53 snapshot = typify<SnapshotFullRefreshOrderBook53>(*packet.packet().begin());
    host.reportRecovery(security, MessageArgs<SnapshotFullRefreshOrderBook53> {snapshot, packet.packet()});
    EXPECT_EQ(host.takeLines(), Lines {"onRecovery $5 SnapshotFullRefreshOrderBook53"});
    EXPECT_TRUE(host.recordingLogger().records.empty());
}

}
}
