/*
 * Checks how lines of log text become records. A rule joins a regular expression with a tag, the
 * indexes of its time, source and data groups and a data type, and parse() fills the caller's
 * entry from a matching rule. The tests build their own parser, register rules, parse lines and
 * compare the entry's fields or the text of the exception. They also pin what callers can rely on:
 * a refused line leaves the entry as it was, and ids stay stable. The time reader is tested apart,
 * with its other two readings held against the facet's answer.
 */
#include "ice/handler-core/LogParser.h"
#include "ice/handler-core/LogTimeText.h"

#include "foundation/UtilException.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace
{

using Quarn::HandlerCore::Common::LogDataType;
using Quarn::HandlerCore::Common::LogEntry;
using Quarn::HandlerCore::Common::LogParser;
using Quarn::HandlerCore::Common::LogTimeText;

// The indexes given to addParser() count capture groups from 0: here 0 is the time, 1 the source
// and 2 the Base64 text. The pattern ends with the closing dot outside the group, so "Received
// AQID." captures "AQID" and "Received ." captures nothing, which is a valid empty packet.
const char* const s_parserPacketRule = "(\\S+) <DEBUG> \\[Feed '(\\S+)'\\] Received (.*)\\.";
// The (header|body) group counts as well, so the payload has index 3 and not 2. Only white space
// may stand between the time and the bracket, which keeps out lines with a level such as <DEBUG>.
const char* const s_parserTcpRule = "(\\S+)\\s+\\[(.*)\\]\\s+TCP message (header|body) received \\((.*)\\)\\.";

// 2026-12-14 09:37:02 UTC.
constexpr std::int64_t s_seconds = 1797241022;

// Gives fields values that no case expects, so that a parse() which writes part of an entry and
// then refuses the line is noticed.
LogEntry untouched()
{
    LogEntry entry;
    entry.source = "untouched";
    entry.data = "untouched";
    entry.tag = -1;
    return entry;
}

TEST(LogParserTest, PacketAndTcpRulesParseTheirLines)
{
    LogParser parser;
    // Both rules are registered for all cases, so the expected tag also tells which of the two
    // took the line.
    parser.addParser(s_parserPacketRule, 101, 0, 1, 2, LogDataType::Base64);
    parser.addParser(s_parserTcpRule, 100, 0, 1, 3, LogDataType::Base64);

    struct Case
    {
        const char* name;
        std::string line;
        bool parsed;
        // This field and the ones below it are compared only when the line is expected to parse.
        std::string source;
        int tag;
        std::int64_t seconds;
        long microseconds;
        std::string data;
    };
    // AQID decodes to the bytes 1, 2, 3 and /w== to the byte 255. The header case gives
    // std::string a length of 3 because its data starts with a zero byte, which would end a plain
    // literal. Fractions are filled or cut to six digits: .5 gives 500000 microseconds, .1234569
    // gives 123456. 4102444799 does not fit a signed 32-bit number. A time 0.75 s before 1970 is
    // stored as -1 s plus 250000 microseconds, so the microseconds stay positive.
    const Case cases[] = {
        {"packet line", "20261214-09:37:02.123 <DEBUG> [Feed '239.0.0.1:5000'] Received AQID.", true,
            "239.0.0.1:5000", 101, s_seconds, 123000, "\x01\x02\x03"},
        {"packet line, empty packet", "20261214-09:37:02.123 <DEBUG> [Feed '239.0.0.1:5000'] Received .", true,
            "239.0.0.1:5000", 101, s_seconds, 123000, ""},
        {"packet line at INFO", "20261214-09:37:02.123  [Feed '239.0.0.1:5000'] Received AQID.", false, "", 0, 0, 0,
            ""},
        {"tcp header line", "20261214-09:37:02.123 [Handler] TCP message header received (AAEC).", true, "Handler",
            100, s_seconds, 123000, std::string("\x00\x01\x02", 3)},
        {"tcp body line", "20261214-09:37:02 [Handler] TCP message body received (/w==).", true, "Handler", 100,
            s_seconds, 0, "\xff"},
        {"tcp line at DEBUG", "20261214-09:37:02 <DEBUG> [Handler] TCP message body received (/w==).", false, "", 0,
            0, 0, ""},
        {"fraction to the microsecond", "20261214-09:37:02.123456 <DEBUG> [Feed 'a'] Received AQID.", true, "a", 101,
            s_seconds, 123456, "\x01\x02\x03"},
        {"fraction below the microsecond dropped", "20261214-09:37:02.1234569 <DEBUG> [Feed 'a'] Received AQID.",
            true, "a", 101, s_seconds, 123456, "\x01\x02\x03"},
        {"one fraction digit", "20261214-09:37:02.5 <DEBUG> [Feed 'a'] Received AQID.", true, "a", 101, s_seconds,
            500000, "\x01\x02\x03"},
        {"after 2038", "20991231-23:59:59.999 <DEBUG> [Feed 'a'] Received AQID.", true, "a", 101, 4102444799LL,
            999000, "\x01\x02\x03"},
        {"before 1970", "19691231-23:59:59.250 <DEBUG> [Feed 'a'] Received AQID.", true, "a", 101, -1, 250000,
            "\x01\x02\x03"},
        {"not a time", "yesterday <DEBUG> [Feed 'a'] Received AQID.", false, "", 0, 0, 0, ""},
        {"not-a-date-time", "not-a-date-time <DEBUG> [Feed 'a'] Received AQID.", false, "", 0, 0, 0, ""},
        {"+infinity", "+infinity <DEBUG> [Feed 'a'] Received AQID.", false, "", 0, 0, 0, ""},
        {"30 February", "20260230-09:37:02 <DEBUG> [Feed 'a'] Received AQID.", false, "", 0, 0, 0, ""},
        {"other line", "20261214-09:37:02.123 <INFO> [Feed 'a'] Started.", false, "", 0, 0, 0, ""},
        {"empty line", "", false, "", 0, 0, 0, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new entry for each case, since a refused line must be compared with the marks and not
        // with what an earlier case left.
        LogEntry entry = untouched();
        ASSERT_EQ(c.parsed, parser.parse(c.line, entry));
        if (!c.parsed)
        {
            EXPECT_EQ("untouched", entry.source);
            EXPECT_EQ("untouched", entry.data);
            EXPECT_EQ(-1, entry.tag);
            continue;
        }
        EXPECT_EQ(c.source, entry.source);
        EXPECT_EQ(c.tag, entry.tag);
        EXPECT_EQ(c.seconds, static_cast<std::int64_t>(entry.time.tv_sec));
        EXPECT_EQ(c.microseconds, static_cast<long>(entry.time.tv_usec));
        EXPECT_EQ(c.data, entry.data);
    }
}

TEST(LogParserTest, DataTypesDecodeTheirCapture)
{
    LogParser parser;
    // All four rules take group 0 for both time and source, so the cases differ only in how group
    // 1, the data, is decoded.
    parser.addParser("(\\S+) text (.*)", 1, 0, 0, 1, LogDataType::Text);
    parser.addParser("(\\S+) hex (.*)", 2, 0, 0, 1, LogDataType::Hex);
    parser.addParser("(\\S+) b64 (.*)", 3, 0, 0, 1, LogDataType::Base64);
    // The value 7 is none of the three types used above. The line still counts as parsed, but
    // nothing is written to the data.
    parser.addParser("(\\S+) other (.*)", 4, 0, 0, 1, static_cast<LogDataType::Enum>(7));

    struct Case
    {
        const char* name;
        std::string line;
        std::string data;
    };
    // The expected hex value is built with its length, 4, because its third byte is zero and a
    // plain literal would stop there.
    const Case cases[] = {
        {"text as it is", "20261214-09:37:02 text a b\tc", "a b\tc"},
        {"hex with separators, no trailing zeros", "20261214-09:37:02 hex 01-AB-00-FF", std::string("\x01\xAB\x00\xFF", 4)},
        {"hex without separators", "20261214-09:37:02 hex 0102", "\x01\x02"},
        {"empty hex", "20261214-09:37:02 hex ", ""},
        {"base64", "20261214-09:37:02 b64 aGVsbG8=", "hello"},
        {"unknown type leaves the data", "20261214-09:37:02 other zzz", "before"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogEntry entry;
        // Set beforehand to tell data that was not written from data that was emptied: the empty
        // hex case must turn this into "", the unknown type must keep it.
        entry.data = "before";
        ASSERT_TRUE(parser.parse(c.line, entry));
        EXPECT_EQ(c.data, entry.data);
    }
}

// Expected at the start of the exception text when a line opens like a packet record but has a
// blank after the dot or no dot at all.
const std::string s_notEnded = "it begins as a packet record (\"<time> <DEBUG> [Feed '<address>'] Received "
                                "<Base64>.\") but does not end as one, with the \".\" after the Base64 text";

// Decoding failures, and packet lines no rule takes (reason empty: no
// record and no failure).
TEST(LogParserTest, DecodingFailuresLeaveParse)
{
    LogParser parser;
    parser.addParser(s_parserPacketRule, 101, 0, 1, 2, LogDataType::Base64);
    parser.addParser("(\\S+) hex (.*)", 2, 0, 0, 1, LogDataType::Hex);

    struct Case
    {
        const char* name;
        std::string line;
        std::string reason;
    };
    // AQI has three characters where Base64 comes in groups of four, AQ*D has the right length but
    // a character outside the alphabet, and in 0G the G is at position 1 counted from 0. The last
    // line breaks off before "Received", so it does not yet look like a packet record and is
    // refused without an exception.
    const Case cases[] = {
        {"base64 of a bad length", "20261214-09:37:02.123 <DEBUG> [Feed 'a'] Received AQI.",
            "Data is corrupted or not base64-encoded (AQI)."},
        {"base64 with a bad character", "20261214-09:37:02.123 <DEBUG> [Feed 'a'] Received AQ*D.",
            "Data is corrupted or not base64-encoded (AQ*D)."},
        {"hex with a bad character", "20261214-09:37:02 hex 0G",
            "HexEncoding::fromString(0G) failed: unexpected character (G) at position 1"},
        // A packet line of no rule: no record, but one the replay is to tell.
        {"packet line with a trailing blank", "20261214-09:37:02.123 <DEBUG> [Feed '239.0.0.1:5000'] Received AQID. ",
            s_notEnded},
        {"packet line without its final dot", "20261214-09:37:02.123 <DEBUG> [Feed '239.0.0.1:5000'] Received AQID",
            s_notEnded},
        {"packet line cut inside its source", "20261214-09:37:02.123 <DEBUG> [Feed '239.0.0.1:50", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogEntry entry = untouched();
        try
        {
            const bool parsed = parser.parse(c.line, entry);
            // Getting here means nothing was thrown, which is right only for a case without a
            // reason.
            EXPECT_TRUE(c.reason.empty()) << "no exception";
            EXPECT_FALSE(parsed);
        }
        catch (const Quarn::Util::Exception& e)
        {
            EXPECT_FALSE(c.reason.empty()) << e.toString();
            // Only the beginning is compared, so the exception may add more text after the reason.
            EXPECT_EQ(0u, e.toString().find(c.reason)) << e.toString();
        }
        // Holds for both ways out of parse(), by false and by exception.
        EXPECT_EQ("untouched", entry.source);
        EXPECT_EQ(-1, entry.tag);
    }
}

// A rule that matches a line but finds no valid time in it ends parse() with false, and the rules
// after it are not tried. Here the first rule reads "bob" as the time, although the second would
// have taken the line.
TEST(LogParserTest, AnInvalidTimeStopsLaterRules)
{
    LogParser parser;
    // The first rule takes the word after the time as its time.
    const std::uint64_t first = parser.addParser("(\\S+) (\\S+) says (.*)", 1, 1, 0, 2, LogDataType::Text);
    parser.addParser("(\\S+) (\\w+) says (.*)", 2, 0, 1, 2, LogDataType::Text);
    const std::string line = "20261214-09:37:02 bob says hi";

    LogEntry entry;
    EXPECT_FALSE(parser.parse(line, entry));

    // With the first rule gone the same line parses, which proves that the second rule matched it
    // all along.
    parser.removeParser(first);
    ASSERT_TRUE(parser.parse(line, entry));
    EXPECT_EQ(2, entry.tag);
    EXPECT_EQ("bob", entry.source);
    EXPECT_EQ("hi", entry.data);
}

// The pattern text identifies a rule: adding the same text again replaces the tag, indexes and
// type under the old id. Changing the type from Text to Hex turns the capture "0102" from four
// characters into two bytes.
TEST(LogParserTest, RegistrationKeepsIdsAndChecksIndexes)
{
    LogParser parser;
    const std::string line = "20261214-09:37:02 x 0102";
    const std::string rule = "(\\S+) (x) (\\S+)";

    const std::uint64_t id = parser.addParser(rule, 5, 0, 1, 2, LogDataType::Text);
    EXPECT_EQ(1u, id);
    EXPECT_EQ(id, parser.addParser(rule, 6, 0, 1, 2, LogDataType::Hex)) << "re-registration keeps the id";
    LogEntry entry;
    ASSERT_TRUE(parser.parse(line, entry));
    EXPECT_EQ(6, entry.tag);
    EXPECT_EQ("\x01\x02", entry.data) << "re-registration changed the type";

    // The pattern's three groups have the indexes 0 to 2. Index 3 is still accepted here, as it is
    // within the limit of 15, and takes effect only in parse(), where the rule then never applies.
    EXPECT_EQ(id, parser.addParser(rule, 6, 0, 1, 3, LogDataType::Hex));
    EXPECT_FALSE(parser.parse(line, entry)) << "a data index beyond the groups never matches";

    struct Case
    {
        const char* name;
        std::uint64_t time;
        std::uint64_t source;
        std::uint64_t data;
        const char* reason;
    };
    // In each case one index alone is above the limit, so the message has to name that one.
    const Case refused[] = {
        {"time", 16, 0, 0, "LogParser::AddParser() error: the time index 16 is above 15"},
        {"source", 0, 17, 0, "LogParser::AddParser() error: the source index 17 is above 15"},
        {"data", 0, 0, 1000000, "LogParser::AddParser() error: the data index 1000000 is above 15"},
    };
    for (const Case& c : refused)
    {
        SCOPED_TRACE(c.name);
        try
        {
            parser.addParser(rule, 6, c.time, c.source, c.data, LogDataType::Text);
            ADD_FAILURE() << "no exception";
        }
        catch (const Quarn::Util::Exception& e)
        {
            EXPECT_EQ(c.reason, e.toString());
        }
    }
    EXPECT_FALSE(parser.parse(line, entry)) << "a refused registration changed the rule";

    // Index 15 is the highest supported one.
    std::string sixteen = "(\\S+)";
    // Adds fifteen groups to the first, which gives sixteen groups with the indexes 0 to 15.
    for (int i = 1; i < 16; ++i)
        sixteen += " (\\S+)";
    const std::uint64_t wide = parser.addParser(sixteen, 16, 0, 15, 1, LogDataType::Text);
    // Id 2 shows that neither the repeated registrations nor the refused ones used up an id.
    EXPECT_EQ(2u, wide);
    // The line has sixteen words: the time, the fourteen letters a to n, and "last" at index 15.
    ASSERT_TRUE(parser.parse("20261214-09:37:02 a b c d e f g h i j k l m n last", entry));
    EXPECT_EQ("last", entry.source);
    EXPECT_EQ("a", entry.data);

    try
    {
        parser.addParser("(unclosed", 1, 0, 0, 0, LogDataType::Text);
        ADD_FAILURE() << "no exception";
    }
    catch (const Quarn::Util::Exception& e)
    {
        EXPECT_EQ(0u, e.toString().find("LogParser::AddParser() error: ")) << e.toString();
        // The text after the prefix explains why the pattern did not compile. Its wording is left
        // open, so the test only asks that there is some.
        EXPECT_GT(e.toString().size(), std::string("LogParser::AddParser() error: ").size());
    }
    // The ids so far are 1 for the first rule, 2 for the wide one and 3 for the pattern that
    // failed, so 4 comes next.
    EXPECT_EQ(4u, parser.addParser("(\\S+) y (\\S+)", 1, 0, 1, 1, LogDataType::Text))
        << "a pattern that did not compile consumed its id";
}

TEST(LogParserTest, RemovalsKeepTheOtherRules)
{
    const std::string a = "20261214-09:37:02 a 1";
    const std::string b = "20261214-09:37:02 b 2";
    const std::string c = "20261214-09:37:02 c 3";
    struct Case
    {
        const char* name;
        void (*remove)(LogParser&, std::uint64_t idOfA);
        bool a;
        bool b;
        bool c;
    };
    // Tag 7 belongs to the rules for a and c, so removal by tag takes both and leaves b. The
    // pattern "(\\S+) (b)" is only the beginning of a registered one, which shows that removal by
    // pattern needs the whole text.
    const Case cases[] = {
        {"by id", [](LogParser& p, std::uint64_t id) { p.removeParser(id); }, false, true, true},
        {"by unknown id", [](LogParser& p, std::uint64_t) { p.removeParser(99); }, true, true, true},
        {"by pattern", [](LogParser& p, std::uint64_t) { p.removeParser(std::string("(\\S+) (b) (\\S+)")); }, true,
            false, true},
        {"by unknown pattern", [](LogParser& p, std::uint64_t) { p.removeParser(std::string("(\\S+) (b)")); }, true,
            true, true},
        {"by tag", [](LogParser& p, std::uint64_t) { p.removeAllParsers(7); }, false, true, false},
        {"by unknown tag", [](LogParser& p, std::uint64_t) { p.removeAllParsers(9); }, true, true, true},
        {"all", [](LogParser& p, std::uint64_t) { p.removeAllParsers(); }, false, false, false},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        // A new parser for each case gives the three rules the ids 1 to 3, so the registration at
        // the end must return 4 whatever was removed before it.
        LogParser parser;
        const std::uint64_t idOfA = parser.addParser("(\\S+) (a) (\\S+)", 7, 0, 1, 2, LogDataType::Text);
        parser.addParser("(\\S+) (b) (\\S+)", 8, 0, 1, 2, LogDataType::Text);
        parser.addParser("(\\S+) (c) (\\S+)", 7, 0, 1, 2, LogDataType::Text);
        k.remove(parser, idOfA);
        LogEntry entry;
        EXPECT_EQ(k.a, parser.parse(a, entry));
        EXPECT_EQ(k.b, parser.parse(b, entry));
        if (k.b)
        {
            EXPECT_EQ("2", entry.data);
        }
        EXPECT_EQ(k.c, parser.parse(c, entry));
        // Ids are never reused.
        EXPECT_EQ(4u, parser.addParser("(\\S+) (d) (\\S+)", 7, 0, 1, 2, LogDataType::Text));
    }
}

// The hand reading of the log's own layout answers only where it agrees with
// the facet.
TEST(LogTimeTextTest, ExactLayoutAgreesWithTheFacet)
{
    // Mixes exact texts at the edges of their ranges with near misses. For example, 29 February
    // exists in 2024 but not in 1900, and 24:00:00 and 23:60:00 are just past the last hour and
    // minute.
    const char* const texts[] = {"20261214-09:37:02", "20261214-09:37:02.123", "20261214-09:37:02.1234567",
        "20261214-09:37:02.", "20240229-23:59:59.999999", "14000101-00:00:00", "99991231-23:59:59.999999",
        "19700101-00:00:00", "19691231-23:59:59.5", "20261214-24:00:00", "20261214-23:60:00", "20260230-09:37:02",
        "19000229-00:00:00", "13991231-23:59:59", "20261314-09:37:02", "20261200-09:37:02", "20261214-09:37:02x",
        "20261214-09:37:02.12x", " 20261214-09:37:02", "20261214 09:37:02", "2026121-09:37:02", "20261214",
        "not-a-date-time", "+infinity", "-infinity", "", "20261214-0a:37:02", "00000101-00:00:00"};
    LogTimeText reader;
    for (const char* text : texts)
    {
        SCOPED_TRACE(text);
        const std::string s(text);
        std::int64_t hand = 0;
        std::int64_t facet = 0;
        const bool facetValid = reader.readWithFacet(s.data(), s.size(), &facet);
        // The hand reading may decline a text that the facet takes. What it may not do is answer
        // where the facet refuses, or with another value.
        if (LogTimeText::readExactLayout(s.data(), s.size(), &hand))
        {
            ASSERT_TRUE(facetValid);
            EXPECT_EQ(facet, hand);
        }
        std::int64_t combined = 0;
        // The combined reading has no such freedom: it must accept exactly the texts that the
        // facet accepts, with the same value.
        ASSERT_EQ(facetValid, reader.read(s.data(), s.size(), &combined));
        if (facetValid)
        {
            EXPECT_EQ(facet, combined);
        }
    }

    // Random texts near the layout: every digit, separator and length varied.
    std::mt19937 random(20261214);
    const std::string alphabet = "0123456789-:. x";
    std::uint64_t handAnswered = 0;
    for (int i = 0; i < 20000; ++i)
    {
        std::string text = "20261214-09:37:02.123456";
        // The full text has 24 characters, so the lengths run from 14, which ends after the
        // minutes ("20261214-09:37"), to the complete fraction.
        text.resize(std::uniform_int_distribution<std::size_t>(14, text.size())(random));
        for (char& c : text)
        {
            // About half of the digits get a new digit, which keeps the layout but may give month
            // 73 or hour 45. Each remaining character has a chance of 1 in 50 to become something
            // from the alphabet, which mostly breaks the layout. The cast is needed because
            // std::isdigit() does not accept negative values.
            if (std::isdigit(static_cast<unsigned char>(c)) && random() % 2 == 0)
                c = static_cast<char>('0' + random() % 10);
            else if (random() % 50 == 0)
                c = alphabet[random() % alphabet.size()];
        }
        SCOPED_TRACE(text);
        std::int64_t hand = 0;
        std::int64_t facet = 0;
        const bool facetValid = reader.readWithFacet(text.data(), text.size(), &facet);
        if (LogTimeText::readExactLayout(text.data(), text.size(), &hand))
        {
            ++handAnswered;
            ASSERT_TRUE(facetValid);
            ASSERT_EQ(facet, hand);
        }
    }
    // Without this floor the agreement above could hold simply because the hand reading declined
    // nearly every text.
    EXPECT_GT(handAnswered, 1000u) << "the variations hardly ever hit the layout";
}

}

namespace
{

// A rule whose matching backtracks through every character of a long line
// runs on the matcher's own bounded stack: at worst no match, never a crash.
TEST(LogParserTest, LongLinesCannotExhaustTheStack)
{
    LogParser parser;
    // Each character of the data is a separate choice between a and b inside a repeated group, so
    // the matcher has to keep a state for each one.
    parser.addParser("(\\S+) ((?:a|b)*)", 1, 0, 0, 1, LogDataType::Text);
    const std::string line = "20261214-09:37:02 " + std::string(4 * 1024 * 1024, 'a');
    LogEntry entry;
    bool parsed = false;
    EXPECT_NO_THROW(parsed = parser.parse(line, entry));
    // Both answers are allowed, but a match must have captured all 4 MiB and not a part.
    if (parsed)
    {
        EXPECT_EQ(4u * 1024 * 1024, entry.data.size());
    }
}

}
