// The head of the first log file: session settings, TCP recovery usage and
// feeds in the current and the older format; the listing of a channel's log
// files.
#include "cme/channel/ReplayLogHead.h"
#include "cme/channel/ReplaySettings.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace Quarn::CME::Telq
{
// This file's own namespace: its helpers may share names with another test's
// in the same unity batch.
namespace ReplayLogHeadTestLocal
{
namespace
{

// Expected for heads whose syntax is broken. It is searched for inside the exception's text, so
// the message may have more around it.
const char* const s_deserialization = "Cannot extract market data processing settings used by the Handler when log "
                                      "files were produced. Either log file is corrupted or doesn't start from the "
                                      "beginning of processing session. ";

// The settings, usage and feeds read, as one line: "J/G/M tcp=0|1 feeds".
std::string renderHead(const LoggedSessionSettings& settings, bool tcp, const LogFeeds& feeds)
{
    // The toStr overloads used here append to the text. The role is cast to a character because
    // its enum values are the letters themselves, which gives "310IA:IncrementalA" for an
    // incremental feed in role A. Feeds come out in the order the container iterates, so a
    // comparison checks that order too.
    std::string text;
    toStr(text, settings.settings.joinRecovery);
    text += "/";
    toStr(text, settings.settings.gapAndErrorHandling);
    text += "/";
    toStr(text, settings.settings.marketRecovery);
    text += tcp ? " tcp=1" : " tcp=0";
    for (const LogFeeds::Entry& entry : feeds)
    {
        text += " " + entry.first + ":";
        toStr(text, entry.second.type);
        text += static_cast<char>(entry.second.role);
    }
    return text;
}

// Writes each head to a file, reads it with fromFile for channel 310, and compares either the
// rendered result or the text of the exception.
TEST(ReplayLogHeadTest, ReadsTheHeadOfBothFormats)
{
    const std::string t = "20240102-10:11:12.123456789 ";
    // All three options differ from the defaults below, so a line that was skipped by mistake
    // shows in the result.
    const std::string settings = t + "310: Session settings [joinRecovery=Instruments,"
                                     "gapAndErrorHandling=ContinueProcessing,marketRecovery=MboOnly]. \n";
    const std::string feeds = t + "310: Used feeds [id=310IA,type=Incremental,role=A][id=310HB,type=Historical,role=B]. \n";
    // What a LoggedSessionSettings renders to when the head has not changed it.
    const std::string defaults = "InstrumentsAndMarketState/RecoverMarketState/BothMboAndMbp";
    // In the older format the feeds are not read from a line but are this fixed set, keyed by
    // group name and all in role A. The leading space is the one renderHead puts before each feed.
    const std::string legacyFeeds = " IncrementalFeedGroup:IncrementalA InstrumentFeedGroup:InstrumentA "
                                    "SnapshotFeedGroup:SnapshotA SnapshotMboFeedGroup:MboSnapshotA "
                                    "TcpReplayFeedGroup:HistoricalA";
    struct Case
    {
        const char* name;
        std::string content;
        // Copied to settings.given: true means the caller has chosen the settings, and the log
        // must not replace them.
        bool given;
        std::string expected;
        // Part of the expected message, or null when the head must be read without an exception;
        // expected is not used when this is set.
        const char* error;
    };
    const Case cases[] = {
        {"current format", t + "Other: noise\n" + t + "310: Version 1.0. \n" + settings +
             t + "310: TCP recovery settings [username=u]. \n" + feeds,
         false, "Instruments/ContinueProcessing/MboOnly tcp=1 310IA:IncrementalA 310HB:HistoricalB", nullptr},
        {"given settings are not read", settings + feeds, true, defaults + " tcp=0 310IA:IncrementalA 310HB:HistoricalB",
         nullptr},
        {"given settings skip even a malformed line", t + "310: Session settings [joinRecovery=x. \n" + feeds, true,
         defaults + " tcp=0 310IA:IncrementalA 310HB:HistoricalB", nullptr},
        {"other channels' lines are not counted", t + "311: Used feeds [id=311IA,type=Incremental,role=A]. \n" + feeds,
         false, defaults + " tcp=0 310IA:IncrementalA 310HB:HistoricalB", nullptr},
        {"keys out of order",
         t + "310: Session settings [gapAndErrorHandling=ContinueProcessing,joinRecovery=Instruments,"
             "marketRecovery=MboOnly]. \n",
         false, "", s_deserialization},
        {"settings without ']'", t + "310: Session settings [joinRecovery=Instruments. \n", false, "",
         s_deserialization},
        {"a key without '='", t + "310: Session settings [joinRecovery]. \n", false, "", s_deserialization},
        {"unknown option", t + "310: Session settings [joinRecovery=Never,gapAndErrorHandling=x,marketRecovery=y]. \n",
         false, "", "JoinRecoveryOptions"},
        {"feed group without ']'", t + "310: Used feeds [id=310IA,type=Incremental,role=A][id=310IB. \n", false, "",
         s_deserialization},
        {"repeated feed id",
         t + "310: Used feeds [id=310IA,type=Incremental,role=A][id=310IA,type=Incremental,role=B]. \n", false, "",
         s_deserialization},
        {"feed keys out of order", t + "310: Used feeds [type=Incremental,id=310IA,role=A]. \n", false, "",
         s_deserialization},
        {"unknown feed type", t + "310: Used feeds [id=310IA,type=Multicast,role=A]. \n", false, "", "NetFeedType"},
        {"unknown role", t + "310: Used feeds [id=310IA,type=Incremental,role=C]. \n", false, "", "NetFeedRole"},
        {"no Used feeds line within ten lines",
         [&] {
             // Ten lines of the channel push the Used feeds line to the eleventh place, where it
             // is no longer looked for: the result is the defaults without feeds, not an error.
             std::string content;
             for (int i = 0; i < 10; ++i)
                 content += t + "310: line. \n";
             return content + feeds;
         }(),
         false, defaults + " tcp=0", nullptr},
        {"older format, natural refresh",
         t + "Handler: Starting market data processing [mode=NaturalRefresh]\n" + t +
             "Handler: Settings [TcpRecoverySettings [tcpRecoveryUsername=user,tcpRecoveryPassword=p]]\n",
         false, "Disabled/ContinueProcessing/BothMboAndMbp tcp=1" + legacyFeeds, nullptr},
        {"older format, pre-opening, empty user name",
         t + "Handler: Starting market data processing [startupStrategy=PreOpening]\n" + t +
             "Handler: Settings [TcpRecoverySettings [tcpRecoveryUsername=,x=y]]\n",
         false, "Disabled/RecoverMarketState/BothMboAndMbp tcp=0" + legacyFeeds, nullptr},
        {"older format, useTcpReplay",
         t + "Handler: Starting market data processing [mode=Strict]\n" + t + "Handler: Settings [useTcpReplay=true]\n",
         false, "InstrumentsAndMarketState/RecoverMarketState/BothMboAndMbp tcp=1" + legacyFeeds, nullptr},
        {"unknown sources only", t + "Somebody: Used feeds [id=310IA,type=Incremental,role=A]. \n", false,
         defaults + " tcp=0", nullptr},
        {"a line longer than the line reader takes is an error naming its line",
         t + "310: Version 1.0. \n" + t + "310: " + std::string(2 << 20, 'x') + "\n" + feeds, false, "",
         "head.log], line 2. The line is longer than 1048576 bytes. "},
    };
    Quarn::Testing::TempDirectory directory;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The same name serves every case, so each write has to replace the content of the one
        // before.
        directory.writeFile("head.log", c.content);
        // Fresh for each case, since fromFile fills the objects it is given and values of an
        // earlier head would otherwise remain.
        LoggedSessionSettings settings;
        settings.given = c.given;
        bool tcp = false;
        LogFeeds feeds;
        if (c.error != nullptr)
        {
            // A try block instead of EXPECT_THROW, because the message is checked as well as the
            // throw.
            try
            {
                fromFile(310, directory / "head.log", settings, tcp, feeds);
                ADD_FAILURE() << "no exception";
            }
            catch (const std::exception& e)
            {
                // A search, not an equality: the message of the overlong line contains the path of
                // the temporary directory, so only the part from the file name on can be expected.
                EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            }
            continue;
        }
        fromFile(310, directory / "head.log", settings, tcp, feeds);
        EXPECT_EQ(c.expected, renderHead(settings, tcp, feeds));
    }
}

// A log that does not exist is no error: settings, usage and feeds stay as the caller passed them
// in.
TEST(ReplayLogHeadTest, MissingFileYieldsNothing)
{
    Quarn::Testing::TempDirectory directory;
    LoggedSessionSettings settings;
    bool tcp = false;
    LogFeeds feeds;
    fromFile(310, directory / "absent.log", settings, tcp, feeds);
    EXPECT_EQ("InstrumentsAndMarketState/RecoverMarketState/BothMboAndMbp tcp=0", renderHead(settings, tcp, feeds));
}

// Older logs name no feed ids, so makeLogFeed builds them from the channel number and the type:
// 310 and MboSnapshot give "310SAMBO".
TEST(ReplayLogHeadTest, LogFeedsOfTheOlderFormat)
{
    struct Case
    {
        NetFeedType::Enum type;
        const char* id;
    };
    const Case cases[] = {{NetFeedType::Historical, "310HA"},
                          {NetFeedType::Incremental, "310IA"},
                          {NetFeedType::Instrument, "310NA"},
                          {NetFeedType::Snapshot, "310SA"},
                          {NetFeedType::MboSnapshot, "310SAMBO"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        const LogFeed feed = makeLogFeed(310, c.type);
        EXPECT_EQ(c.id, feed.id);
        EXPECT_EQ(c.type, feed.type);
        EXPECT_EQ(NetFeedRole::A, feed.role);
        // The connection stays unset, with port 0, since only the channel and the type are known
        // here.
        EXPECT_EQ(0u, feed.connection.port);
    }
    // The instrument cache has no feed in that format, and asking for one throws instead of
    // returning a made-up id.
    EXPECT_THROW(makeLogFeed(310, NetFeedType::InstrumentCache), std::out_of_range);
}

TEST(ReplayLogHeadTest, TinyMapKeepsTheFirstOfAKey)
{
    TinyMap<int, std::string> map;
    EXPECT_TRUE(map.insert(2, "two"));
    EXPECT_TRUE(map.insert(1, "one"));
    // A second insert of a key returns false and leaves the stored value alone, so key 2 still
    // gives "two" below.
    EXPECT_FALSE(map.insert(2, "again"));
    ASSERT_NE(nullptr, map.find(2));
    EXPECT_EQ("two", *map.find(2));
    EXPECT_EQ(nullptr, map.find(3));
    EXPECT_EQ(2u, map.size());
    // Iteration follows insertion, not the order of the keys: 2 went in before 1 and comes first.
    EXPECT_EQ(2, map.begin()->first);
}

// The time in an archive's name decides its place, so that a replay reads the files in the order
// they were written; the log without a time is the newest and comes last.
TEST(ReplayLogHeadTest, GatherLogFilesListsArchivesOldestFirstThenTheCurrentLog)
{
    Quarn::Testing::TempDirectory directory;
    // Created with the later archive first, so the expected order cannot come from creation.
    // Channel_71 begins like Channel_7 and must not be taken for it; the other prefix and the
    // cache file are left out too.
    for (const char* name : {"P-Channel_7.log.20240102-10_00_00_000000000", "P-Channel_7.log",
                             "P-Channel_7.log.20240101-10_00_00_000000000", "P-Channel_71.log.20240101-1",
                             "Q-Channel_7.log.20240101-1", "P-Channel_7.cache"})
        directory.writeFile(name, "");
    // Matches the name of an archive but is a directory, so it must not be listed.
    directory.makeDirectory("P-Channel_7.log.dir");
    // An entry from before the call, to show that the function appends to the list and does not
    // clear it.
    std::vector<std::string> files {"kept"};
    gatherLogFiles(files, 7, directory.path(), "P");
    const std::vector<std::string> expected {"kept", directory / "P-Channel_7.log.20240101-10_00_00_000000000",
                                             directory / "P-Channel_7.log.20240102-10_00_00_000000000",
                                             directory / "P-Channel_7.log"};
    EXPECT_EQ(expected, files);

    // Without a prefix argument the default one is used. No file of that name was created, yet the
    // current log is listed: its path is added whether or not the file exists, whereas archives
    // are listed only when found.
    std::vector<std::string> defaults;
    gatherLogFiles(defaults, 7, directory.path());
    EXPECT_EQ(std::vector<std::string> {directory / "Halvorn-Channel_7.log"}, defaults);
}

}
}  // namespace ReplayLogHeadTestLocal
}
