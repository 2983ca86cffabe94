/*
 * Checks how Error and Warning store, copy and print their texts, how numeric codes turn into
 * names, what the raising functions throw, and how a bit mask becomes a list of names. Several
 * tests walk a local table of cases and set a SCOPED_TRACE with the case name, so a failure inside
 * the loop says which row it came from. Expected messages are written out in full, so rewording a
 * message means changing it here as well. The tests share no state and can run in any order.
 */
#include "ice/protocol/Error.h"
#include "ice/protocol/BitFlagsTraits.h"
#include "ice/protocol/EnumSerializer.h"
#include "ice/protocol/Failures.h"

#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace Quarn::ICE::iMpact::MarketData
{
namespace
{

// Source keeps at most 127 characters and description at most 1023; longer input is cut without an
// error. The two limits apply separately, and Warning follows the same ones as Error.
TEST(Error, TextsAreCutToTheirCapacity)
{
    struct Case
    {
        const char* name;
        std::size_t sourceLength;
        std::size_t descriptionLength;
        // Kept lengths are spelled out rather than computed, so the limits stand in the table as
        // plain numbers: a source of 128 characters must come back as 127.
        std::size_t keptSource;
        std::size_t keptDescription;
    };
    const Case cases[] = {
        {"empty", 0, 0, 0, 0},
        {"short", 11, 20, 11, 20},
        {"at capacity", 127, 1023, 127, 1023},
        {"one over", 128, 1024, 127, 1023},
        {"far over", 200, 5000, 127, 1023},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string source(c.sourceLength, 's');
        const std::string description(c.descriptionLength, 'd');
        const Error error(source, KnownErrors::BadPacket, description);
        EXPECT_EQ(error.code, KnownErrors::BadPacket);
        // Building a std::string from the stored text reads up to its terminator, so this
        // comparison also depends on the terminator still being there after a cut.
        EXPECT_EQ(std::string(error.source), source.substr(0, c.keptSource));
        EXPECT_EQ(std::string(error.what()), description.substr(0, c.keptDescription));
        const Warning warning(source, KnownWarnings::PacketGap, description);
        EXPECT_EQ(warning.code, KnownWarnings::PacketGap);
        EXPECT_EQ(std::string(warning.source), source.substr(0, c.keptSource));
        EXPECT_EQ(std::string(warning.description), description.substr(0, c.keptDescription));
    }
}

// Leaving out the description must give an empty string and not a null pointer; EXPECT_STREQ
// treats the two as different.
TEST(Error, WithoutDescriptionTheTextIsEmpty)
{
    const Error error("Feed", KnownErrors::Generic);
    EXPECT_STREQ(error.what(), "");
    EXPECT_STREQ(error.source, "Feed");
    const Warning warning("Feed", KnownWarnings::NoNetworkActivity);
    EXPECT_STREQ(warning.description, "");
}

// toString adds to the end of the caller's string. The "> " prefix has to survive, and two calls
// put two records side by side with no separator between them.
TEST(Error, ToStringAppends)
{
    const Error error("Feed", KnownErrors::MarketTypeIsNotPermitted, "no access");
    std::string text = "> ";
    error.toString(text);
    error.toString(text);
    EXPECT_EQ(text,
        "> Error [source=Feed, code=MarketTypeIsNotPermitted, description=no access]"
        "Error [source=Feed, code=MarketTypeIsNotPermitted, description=no access]");

    const Warning warning("Tcp", KnownWarnings::NoUdsForMarketType, "type 4");
    // Because toString appends, the string has to be emptied before it is reused for the next
    // expectation.
    text.clear();
    warning.toString(text);
    EXPECT_EQ(text, "Warning [source=Tcp, code=NoUdsForMarketType, description=type 4]");

    // Codes outside the tables still print.
    const Error odd("x", static_cast<KnownErrors::Enum>(2), "y");
    text.clear();
    odd.toString(text);
    EXPECT_EQ(text, "Error [source=x, code=Unknown, description=y]");
}

// A copy must hold its own texts: the original is overwritten afterwards, and both the copied and
// the assigned object still have to show the old values.
TEST(Error, CopiesAreIndependentAndSelfAssignmentKeepsTheValue)
{
    Error error("a", KnownErrors::BadMessage, "first");
    const Error copy(error);
    Error assigned("b", KnownErrors::Nothing);
    assigned = error;
    error = Error("c", KnownErrors::Generic, "second");
    EXPECT_STREQ(copy.what(), "first");
    EXPECT_STREQ(assigned.source, "a");
    EXPECT_EQ(assigned.code, KnownErrors::BadMessage);
    EXPECT_STREQ(error.what(), "second");
    // Going through a reference reaches the same object without writing error = error, which some
    // compilers warn about.
    const Error& self = error;
    error = self;
    EXPECT_STREQ(error.what(), "second");
    EXPECT_STREQ(error.source, "c");

    Warning warning("w", KnownWarnings::ListenerFailure, "text");
    Warning other("v", KnownWarnings::Generic);
    other = warning;
    const Warning& selfWarning = warning;
    warning = selfWarning;
    EXPECT_STREQ(other.description, "text");
    EXPECT_STREQ(warning.source, "w");
}

// Errors and warnings are numbered independently, so one integer is looked up in both tables: 3 is
// BadConfiguration as an error and PacketGap as a warning. Error code 2 is a gap between named
// values and gives Unknown, as do values past either end.
TEST(Error, CodeNames)
{
    struct Case
    {
        const char* name;
        std::int32_t code;
        const char* error;
        const char* warning;
    };
    const Case cases[] = {
        {"0", 0, "Nothing", "Generic"},
        {"1", 1, "Generic", "NoNetworkActivity"},
        {"2", 2, "Unknown", "SessionNumberMismatch"},
        {"3", 3, "BadConfiguration", "PacketGap"},
        {"4", 4, "BadPacket", "PacketQueueOverflow"},
        {"5", 5, "BadMessage", "ListenerFailure"},
        {"6", 6, "MarketTypeIsNotPermitted", "NoUdsForMarketType"},
        {"7", 7, "LogReplayFailure", "Unknown"},
        {"8", 8, "Unknown", "Unknown"},
        {"-1", -1, "Unknown", "Unknown"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(KnownErrors::toString(static_cast<KnownErrors::Enum>(c.code)), c.error);
        EXPECT_STREQ(KnownWarnings::toString(static_cast<KnownWarnings::Enum>(c.code)), c.warning);
    }
}

TEST(Error, FailureFunctions)
{
    struct Case
    {
        const char* name;
        // Lambdas without captures convert to a plain function pointer, which lets calls with
        // different arguments sit in one table.
        void (*raise)();
        const char* source;
        const char* description;
    };
    // The last argument of throwInvalidSize selects between "expected 35" and "expected at least
    // 61". The size 18446744073709551615 is the largest unsigned 64-bit value, so passing it
    // through a narrower or signed type would change the text. raiseError leaves the source empty,
    // while the size failures name FieldParser.
    const Case cases[] = {
        {"raiseError", [] { raiseError(KnownErrors::Generic, "Time format is invalid ('x')."); }, "",
            "Time format is invalid ('x')."},
        {"fixed size", [] { throwInvalidSize("DeleteOrder", 20, 35, false); }, "FieldParser",
            "Not enough data to parse DeleteOrder message body. Got 20 bytes, but expected 35."},
        {"variable size", [] { throwInvalidSize("NewExpiry", 10, 61, true); }, "FieldParser",
            "Not enough data to parse NewExpiry message body. Got 10 bytes, but expected at least 61."},
        {"full width sizes", [] { throwInvalidSize("Trade", 18446744073709551615u, 0, false); }, "FieldParser",
            "Not enough data to parse Trade message body. Got 18446744073709551615 bytes, but expected 0."},
        {"optional field", [] { throwInvalidOptionalFieldSize("numOfMarkets", "FuturesProductDefinition", 2, 4); },
            "FieldParser",
            "Unexpected length for optional field numOfMarkets in FuturesProductDefinition message body. "
            "Got 2 bytes, but expected 4."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            c.raise();
            // ADD_FAILURE records the failure and does not throw, so the loop goes on to the next
            // case.
            ADD_FAILURE() << "nothing thrown";
        }
        catch (const Error& error)
        {
            EXPECT_EQ(error.code, KnownErrors::Generic);
            EXPECT_STREQ(error.source, c.source);
            EXPECT_STREQ(error.what(), c.description);
        }
    }

    // Kept out of the table because this failure is caught as std::runtime_error and is checked by
    // its text alone.
    try
    {
        throwFieldReaderSizeCheckFailed();
        ADD_FAILURE() << "nothing thrown";
    }
    catch (const std::runtime_error& failure)
    {
        EXPECT_STREQ(failure.what(), "Not enough data to parse field");
    }
}

// The message lists the accepted names in calendar order and ends with a blank after the full
// stop, which is part of the expected text. Months calls the raising function directly, while
// DaysOfWeek reaches it by looking up an unknown name.
TEST(Error, CalendarNameFailures)
{
    try
    {
        EnumSerializer<Months>::raiseBadConstantError("Sept");
        ADD_FAILURE() << "nothing thrown";
    }
    catch (const DomainException& failure)
    {
        EXPECT_EQ(failure.message(),
            "Bad enumeration item [Sept]. Acceptable values are [January,February,March,"
            "April,May,June,July,August,September,October,November,December]. ");
    }
    try
    {
        DaysOfWeek::deserialize("Someday");
        ADD_FAILURE() << "nothing thrown";
    }
    catch (const DomainException& failure)
    {
        EXPECT_EQ(failure.message(),
            "Bad enumeration item [Someday]. Acceptable values are [Sunday,Monday,Tuesday,"
            "Wednesday,Thursday,Friday,Saturday]. ");
    }
}

// A row is named when its tag shares at least one bit with the value, in row order, joined by " |
// ". Value 5 meets tags 1 and 4 and gives "One | Four". The row with tag 0 shares no bit with
// anything, so "Zero" does not appear even for value 0.
TEST(BitFlagsTraits, ProcessValue)
{
    const Tag2Value rows[] = {{0, "Zero"}, {1, "One"}, {2, "Two"}, {4, "Four"}};
    // The tag of "Both" has two bits, yet value 1 alone is enough to name it, giving "Low | Both".
    // The tags with bit 63 set would be lost if the mask were narrowed to 32 bits.
    const Tag2Value wide[] = {{1, "Low"}, {0x8000000000000000u, "High"}, {0x8000000000000001u, "Both"}};
    struct Case
    {
        const char* name;
        const Tag2Value* rows;
        std::uint64_t count;
        std::uint64_t value;
        const char* text;
    };
    const Case cases[] = {
        {"two named bits", rows, 4, 5, "One | Four"},
        {"one bit", rows, 4, 2, "Two"},
        {"all bits", rows, 4, 7, "One | Two | Four"},
        {"zero", rows, 4, 0, ""},
        {"unnamed bit", rows, 4, 8, ""},
        {"unnamed bits ignored", rows, 4, 0xF0 | 2, "Two"},
        {"row count limits the walk", rows, 2, 7, "One"},
        {"no rows", rows, 0, 7, ""},
        {"top bit", wide, 3, 0x8000000000000000u, "High | Both"},
        {"multi-bit row", wide, 3, 1, "Low | Both"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BitFlagsTraits::processValue(c.rows, c.count, c.value), c.text);
    }
}

}
}
