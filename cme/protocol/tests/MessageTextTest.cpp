// The message texts beyond the golden ones: values outside their lists,
// bytes outside printable ASCII, what a framing failure leaves written, every
// template's walk in both texts, the framing and value types.
#include "cme/protocol/MessageText.h"

#include "cme/protocol/MessageDispatch.h"
#include "cme/protocol/tests/support/MessageFixtures.h"
#include "cme/protocol/tests/support/SbeEncoder.h"
#include "cme/protocol/tests/support/TextRendering.h"
#include "cme/protocol/tests/support/ViewChecks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using namespace Quarn::CME::Telq;
using namespace Quarn::CME::Telq::Testing;

// What was rendered before the failure, and the failure's text.
struct Failure
{
    // Starts as kPrefix, so a comparison also shows that the writer appended to the string and did
    // not replace what it held.
    std::string written;
    // Stays empty when nothing was thrown, so a case that expects an error fails on this field if
    // rendering succeeds.
    std::string error;
};

// Renders one encoded message through the typed dispatch and hands back the partial text along
// with the error. Only std::runtime_error is caught: a std::out_of_range, such as an enumeration's
// own text throws, is a logic_error and would escape into the calling test.
Failure renderFailure(const std::vector<char>& bytes, Text text)
{
    // The length is narrowed to unsigned short, so a fixture must stay within 65535 bytes or the
    // size would wrap.
    const BinaryMessage message(bytes.data(), static_cast<unsigned short>(bytes.size()));
    Failure failure {kPrefix, ""};
    try
    {
        // The generic lambda is instantiated for each view type the dispatch passes, so both
        // writers must accept all of them. It writes through a reference to failure, which is
        // declared outside the try block; that is why the text survives the exception.
        processTypified(message,
            [&](const auto& view)
            {
                if (text == Text::Readable)
                    toStr(failure.written, view);
                else
                    toFix(failure.written, view);
            });
    }
    catch (const std::runtime_error& e)
    {
        failure.error = e.what();
    }
    return failure;
}

// Values the exchange may add later render as numbers in the readable text
// instead of failing; the FIX text writes every enumeration by wire value.
TEST(MessageText, EnumerationOutsideItsListRendersAsItsNumber)
{
    SbeEncoder book;
    // Root offsets count from the start of the message header, so the first field sits at 8. With
    // a block length of 9 the last root byte is at 16, the event indicator. Offsets inside group
    // entries start at 0 instead.
    book.message(46, 9).set<std::uint64_t>(8, at(2024, 1, 2)).set<std::uint8_t>(16, 0x80);
    // The null price and null int32 values drop their fields from both texts. The values under
    // test are 9 as update action at offset 25 and '2' as entry type at offset 26.
    book.group(27, 1)
        .entry()
        .set<std::int64_t>(0, Sbe::nullPrice)
        .set<std::int32_t>(8, Sbe::nullInt32)
        .set<std::int32_t>(12, 118)
        .set<std::uint32_t>(16, 1)
        .set<std::int32_t>(20, Sbe::nullInt32)
        .set<std::uint8_t>(24, 1)
        .set<std::uint8_t>(25, 9)
        .set<char>(26, '2');
    book.group8(22, 1).entry().set<std::uint64_t>(0, 1).set<std::uint64_t>(8, Sbe::nullUInt64);
    // After entry() the encoder writes relative to that entry, so offsets 16, 20 and 21 land in
    // the order entry and not in the root, although the calls are made on book. The 200 at offset
    // 21 is the out-of-list value.
    book.set<std::int32_t>(16, Sbe::nullInt32).set<std::uint8_t>(20, 255).set<std::uint8_t>(21, 200);

    // Offset 34 is never set and reads as zero, which gives the empty indicator list and 5799=0.
    // The 0xFFFF at offset 32 is a null and is left out, so the expected text goes straight from
    // tag 48 to tag 5799.
    SbeEncoder status;
    status.message(30, 30)
        .set<std::uint64_t>(8, at(2024, 1, 2))
        .set<std::int32_t>(28, 118)
        .set<std::uint16_t>(32, 0xFFFF)
        .set<std::uint8_t>(35, 3)
        .set<std::uint8_t>(36, 7)
        .set<std::uint8_t>(37, 254);

    SbeEncoder definition;
    // Optional fields start out null, and only the two enumerations under test are then
    // overwritten.
    startWithNulls<InstrumentDefinitionOption55>(definition).set<char>(13, 'X').set<std::uint8_t>(79, 2);
    // A group without entries still needs its header in the message; a missing header ends
    // rendering with an error, as the framing test shows for the order-ID group.
    for (int group = 0; group < 6; ++group)
        definition.group(4, 0);

    struct Case
    {
        const char* name;
        std::vector<char> bytes;
        std::vector<std::string> readable;
        std::vector<std::string> fix;
    };
    // Character-coded values differ between the texts: the readable one shows the character's code
    // in decimal, so '2' gives 50 and 'X' gives 88, while the FIX one keeps the character itself.
    // Integer-coded values such as 9 or 200 look the same in both.
    const Case cases[] = {
        {"book: integer- and character-coded", book.messageBytes(),
            {"MDUpdateAction(279)=9,MDEntryType(269)=50]", "OrderUpdateAction(37708)=200]"},
            {"|279=9|269=2|", "|37708=200|"}},
        {"security status", status.messageBytes(),
            {"SecurityID(48)=118,MatchEventIndicator(5799)=[],SecurityTradingStatus(326)=3,HaltReason(327)=7,"
             "SecurityTradingEvent(1174)=254]"},
            {"|48=118|5799=0|326=3|327=7|1174=254|"}},
        {"definition", definition.messageBytes(), {"SecurityUpdateAction(980)=88,", "PutOrCall(201)=2,"},
            {"|980=X|", "|201=2|"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string readable = render(c.bytes, Text::Readable);
        for (const std::string& part : c.readable)
            EXPECT_NE(readable.find(part), std::string::npos) << readable << "\nlacks " << part;
        const std::string fixText = render(c.bytes, Text::Fix);
        // Expected FIX parts are spelled with | for legibility; fix() turns it into the \x01
        // separator that the rendered text holds.
        for (const std::string& part : c.fix)
            EXPECT_NE(fixText.find(fix(part)), std::string::npos) << fixText << "\nlacks " << part;
    }

    // The enumeration's own text still refuses such a value.
    std::string out;
    EXPECT_THROW(toStr(out, static_cast<UpdateAction::Enum>(9)), std::out_of_range);
    EXPECT_THROW(toStr(out, static_cast<EntryTypeBook::Enum>('2')), std::out_of_range);
    // Both refusals must come before anything is appended, so the caller's string is left as it
    // was.
    EXPECT_EQ(out, "");
}

// A wire byte must never break the log line the text is written to.
TEST(MessageText, BytesOutsidePrintableAsciiAreEscaped)
{
    SbeEncoder book;
    book.message(46, 9).set<std::uint64_t>(8, at(2024, 1, 2)).set<std::uint8_t>(16, 0x80);
    // The newline as entry type is outside the list, so the readable text shows its code, 10. The
    // FIX text would write the raw character and therefore has to escape it, as \x0A.
    book.group(27, 1)
        .entry()
        .set<std::int64_t>(0, Sbe::nullPrice)
        .set<std::int32_t>(8, Sbe::nullInt32)
        .set<std::int32_t>(12, 118)
        .set<std::uint32_t>(16, 1)
        .set<std::int32_t>(20, Sbe::nullInt32)
        .set<std::uint8_t>(24, 1)
        .set<std::uint8_t>(25, 0)
        .set<char>(26, '\n');
    book.group8(22, 0);

    SbeEncoder definition;
    // A C++ hex escape takes in as many hex digits as follow it. The H after \x01 is not one, so
    // the escape ends there; a letter from A to F in its place would change the byte.
    startWithNulls<InstrumentDefinitionFuture54>(definition)
        .setText(43, "ES\x01H4", 20)
        .set<char>(90, '\x7F')
        .set<char>(221, '\xFF');
    for (int group = 0; group < 4; ++group)
        definition.group(4, 0);

    struct Case
    {
        const char* name;
        std::vector<char> bytes;
        std::vector<std::string> readable;
        std::vector<std::string> fix;
    };
    // The doubled backslashes stand for one literal backslash in the output. Escaping \x01 matters
    // most in the FIX text, where a raw one would end the field early. In the full-width case 179
    // letters and a tab make 180 characters, and the tab alone grows to the four characters \x09.
    const Case cases[] = {
        {"text field", logout("bye\r\nnow\x01\x7F\xE9!"), {"[Text(58)=bye\\x0D\\x0Anow\\x01\\x7F\\xE9!]"},
            {"|58=bye\\x0D\\x0Anow\\x01\\x7F\\xE9!|"}},
        {"text of full width", logout(std::string(179, 'a') + "\t"), {std::string(179, 'a') + "\\x09]"},
            {std::string(179, 'a') + "\\x09|"}},
        {"character-coded enumeration", book.messageBytes(), {"MDEntryType(269)=10]"}, {"|269=\\x0A|"}},
        {"text and character fields", definition.messageBytes(),
            {"Symbol(55)=ES\\x01H4,", "MatchAlgorithm(1142)=\\x7F,", "UserDefinedInstrument(9779)=\\xFF,"},
            {"|55=ES\\x01H4|", "|1142=\\x7F|", "|9779=\\xFF|"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string readable = render(c.bytes, Text::Readable, "");
        for (const std::string& part : c.readable)
            EXPECT_NE(readable.find(part), std::string::npos) << readable << "\nlacks " << part;
        const std::string fixText = render(c.bytes, Text::Fix, "");
        for (const std::string& part : c.fix)
            EXPECT_NE(fixText.find(fix(part)), std::string::npos) << fixText << "\nlacks " << part;
        // The range check holds whether char is signed or not: 0xE9 is either negative or above
        // 0x7F, and fails both ways. The cast makes the failure message show 233 and not -23.
        for (const char ch : readable)
            EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << "raw byte " << int(static_cast<unsigned char>(ch));
        // \x01 is allowed here because it separates the fields. This loop therefore cannot notice
        // one leaking out of a value; the exact strings in the cases above do that.
        for (const char ch : fixText)
            EXPECT_TRUE((ch >= 0x20 && ch < 0x7F) || ch == '\x01')
                << "raw byte " << int(static_cast<unsigned char>(ch));
    }
}

// A failing group stops the text where it stands: what was written stays,
// nothing is rolled back.
TEST(MessageText, FramingFailureKeepsWhatWasWritten)
{
    // The text common to all cases, with the message's bracket still open because the failure
    // comes before its end. The indicator byte 0x80 shows as EndOfEvent here and as 128 in the FIX
    // text.
    const std::string readableHead = kPrefix
        + "IncrementalRefreshBook46 [TransactTime(60)=20240102-00:00:00.000000000,"
          "MatchEventIndicator(5799)=[EndOfEvent]";
    // The length is expected as 9=0, and the completed text at the end of this test has the same
    // 9=0 and a 10=000, so the renderer fills in neither a body length nor a checksum.
    const std::string fixHead = kPrefix + fix("8=FIXT.1.1|9=0|35=X|60=20240102-00:00:00.000000000|5799=128|");
    // The closing brackets end the entry and the group's list, not the message. Null fields are
    // missing, while bytes the fixture never sets read as zero and do appear, as SecurityID,
    // RptSeq, MDPriceLevel and the update action New.
    const std::string readableEntry = ",Entries(268) [[SecurityID(48)=0,RptSeq(83)=0,MDPriceLevel(1023)=0,"
                                      "MDUpdateAction(279)=New,MDEntryType(269)=Bid]]";
    const std::string fixEntry = fix("268=1|48=0|83=0|1023=0|279=0|269=0|");

    const auto root = [](SbeEncoder& e) -> SbeEncoder&
    { return e.message(46, 9).set<std::uint64_t>(8, at(2024, 1, 2)).set<std::uint8_t>(16, 0x80); };
    // One bid entry with every optional field null.
    const auto entry = [](SbeEncoder& e) -> SbeEncoder&
    {
        return e.entry()
            .set<std::int64_t>(0, Sbe::nullPrice)
            .set<std::int32_t>(8, Sbe::nullInt32)
            .set<std::int32_t>(20, Sbe::nullInt32)
            .set<char>(26, '0');
    };

    // The header promises two entries of 27 bytes, 54 in all, but only one follows. Not even the
    // group's label is expected in the text, so the extent has to be checked before any of the
    // group is written.
    SbeEncoder entriesBeyondEnd;
    entry(root(entriesBeyondEnd).group(27, 2));
    // One entry of 20 bytes is shorter than the 27 the other cases use, so it is the entry's
    // decoding that fails, with its own error text and not kGroupError.
    SbeEncoder shortEntries;
    root(shortEntries).group(20, 1).entry();
    SbeEncoder orderGroupMissing;
    entry(root(orderGroupMissing).group(27, 1));
    // Three order entries of 22 bytes are declared and one is present. The first group is whole
    // and must appear in full, since groups are written in turn and a later one is not checked
    // ahead.
    SbeEncoder orderEntriesBeyondEnd;
    entry(root(orderEntriesBeyondEnd).group(27, 1)).group8(22, 3).entry();

    struct Case
    {
        const char* name;
        std::vector<char> bytes;
        std::string readable;
        std::string fix;
        std::string error;
    };
    const Case cases[] = {
        {"entries run past the end", entriesBeyondEnd.messageBytes(), readableHead, fixHead, kGroupError},
        {"entries shorter than their minimum", shortEntries.messageBytes(), readableHead, fixHead,
            "Cannot construct IncrementalRefreshBook46.Entry because not enough data to decode its content. "},
        {"order-ID group header missing", orderGroupMissing.messageBytes(), readableHead + readableEntry,
            fixHead + fixEntry, kGroupError},
        {"order entries run past the end", orderEntriesBeyondEnd.messageBytes(), readableHead + readableEntry,
            fixHead + fixEntry, kGroupError},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Failure readable = renderFailure(c.bytes, Text::Readable);
        EXPECT_EQ(readable.error, c.error);
        EXPECT_EQ(readable.written, c.readable);
        const Failure fixText = renderFailure(c.bytes, Text::Fix);
        EXPECT_EQ(fixText.error, c.error);
        EXPECT_EQ(fixText.written, c.fix);
    }

    // Entries below their minimum pass while the group is empty.
    SbeEncoder emptyShortGroups;
    // Block lengths of 20 and 3 are both too short for an entry, but with a count of 0 no entry is
    // decoded, so the message renders to its end.
    root(emptyShortGroups).group(20, 0).group8(3, 0);
    EXPECT_EQ(render(emptyShortGroups.messageBytes(), Text::Readable),
        readableHead + ",Entries(268) [],OrderIDEntries(37705) []]");
    EXPECT_EQ(render(emptyShortGroups.messageBytes(), Text::Fix), fixHead + fix("268=0|37705=0|10=000|"));
}

// The tags a text shows, in order: fields and group counts.
std::vector<std::string> tagsOf(const std::string& text, const std::regex& pattern)
{
    std::vector<std::string> tags;
    // A default-constructed iterator marks the end of the matches. Element 1 of a match is the
    // first capture, so a pattern passed in must put the tag number in its first group.
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
        tags.push_back((*it)[1]);
    return tags;
}

// Splits on \x01 and keeps what stands before the first = of each field. A separator at the very
// end adds no empty tag, because start then equals the size and the loop ends: "35=X|10=000|"
// gives 35 and 10.
std::vector<std::string> fixTags(const std::string& text)
{
    std::vector<std::string> tags;
    std::size_t start = 0;
    while (start < text.size())
    {
        const std::size_t end = text.find('\x01', start);
        const std::string field = text.substr(start, end - start);
        tags.push_back(field.substr(0, field.find('=')));
        // Without this exit, npos + 1 would wrap to 0 and the loop would start over from the
        // beginning of the text.
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return tags;
}

// Every template, every field present (enumerations mostly outside their
// lists) and every optional field absent: both texts render without error,
// and both show the fields of the walk in its order.
TEST(MessageText, EveryTemplateRendersBothTextsOfItsWalk)
{
    // The walk marks a field as (tag)= and a group count as (tag)#, whereas the readable text
    // writes a group as (tag) followed by a space and a bracket. Two patterns are needed to get
    // comparable tag lists; "Entries(268) [" yields 268.
    const std::regex walkTag(R"(\((\d+)\)[=#])");
    const std::regex readableTag(R"(\((\d+)\)(?:=| \[))");
    for (const FixtureShape& shape : {presentShape, absentShape})
    {
        for (const TemplateFixture& fixture : templateFixtures())
        {
            SCOPED_TRACE(std::string(fixture.name) + (shape.fill == Fill::Present ? " present" : " absent"));
            std::string walk;
            // build returns the bytes and fills walk as it goes, and walk is the source of the
            // expected tags for both texts.
            const std::vector<char> bytes = fixture.build(shape, walk);

            std::string readable;
            std::string fixText;
            // A fatal assertion, since the checks below read the last character of the text and
            // would be meaningless on a string never assigned.
            ASSERT_NO_THROW(readable = render(bytes, Text::Readable, ""));
            ASSERT_NO_THROW(fixText = render(bytes, Text::Fix, ""));

            // Searching backwards from position 0 can only match at the start, so this tests that
            // the text begins with the template's name.
            EXPECT_EQ(readable.rfind(std::string(fixture.name) + " [", 0), 0u) << readable;
            EXPECT_EQ(readable.back(), ']');
            const std::vector<std::string> expectedTags = tagsOf(walk, walkTag);
            EXPECT_EQ(tagsOf(readable, readableTag), expectedTags) << readable;

            std::vector<std::string> tags = fixTags(fixText);
            // Must be fatal: with fewer than four tags the iterator range taken below, from begin
            // + 3 to end - 1, would be invalid. With exactly four it is empty, which matches a
            // walk without tags.
            ASSERT_GE(tags.size(), 4u) << fixText;
            EXPECT_EQ(
                std::vector<std::string>(tags.begin(), tags.begin() + 3), (std::vector<std::string> {"8", "9", "35"}));
            EXPECT_EQ(tags.back(), "10");
            EXPECT_EQ(fixText.substr(fixText.size() - 7), fix("10=000|"));
            // Cuts off the three leading tags and the closing 10, which belong to the FIX framing
            // and have no counterpart in the walk.
            EXPECT_EQ(std::vector<std::string>(tags.begin() + 3, tags.end() - 1), expectedTags) << fixText;
        }
    }
}

TEST(MessageText, FramingAndValueTypes)
{
    struct Case
    {
        const char* name;
        void (*write)(std::string&);
        const char* expected;
    };
    // The lambdas capture nothing and so convert to plain function pointers, which lets one table
    // hold writers for different types. Decimals show their raw mantissa and a fixed exponent:
    // 4500250000000 with -9 is 4500.25, and -2500 with -4 is -0.25. The most negative price relies
    // on a 64-bit long.
    const Case cases[] = {
        {"message header",
            [](std::string& out) {
                toStr(out, MessageHeader {27, 46, 1, 9});
            },
            "[blockLength=27,templateId=46,schemaId=1,version=9]"},
        {"group size",
            [](std::string& out) {
                toStr(out, GroupSize {27, 2});
            },
            "[blockLength=27,numInGroup=2]"},
        {"8-byte group size",
            [](std::string& out) {
                toStr(out, GroupSize8Byte {22, 255});
            },
            "[blockLength=22,numInGroup=255]"},
        {"group size encoding",
            [](std::string& out) {
                toStr(out, GroupSizeEncoding {65535, 65535});
            },
            "[blockLength=65535,numInGroup=65535]"},
        {"PRICE9", [](std::string& out) { toStr(out, Price9(4500250000000)); }, "[mantissa=4500250000000,exponent=-9]"},
        {"PRICE9 at its most negative", [](std::string& out) { toStr(out, Price9(std::numeric_limits<long>::min())); },
            "[mantissa=-9223372036854775808,exponent=-9]"},
        {"DecimalQty", [](std::string& out) { toStr(out, DecimalQty(-2500)); }, "[mantissa=-2500,exponent=-4]"},
        {"tag",
            [](std::string& out) {
                toStr(out, Tag {"TransactTime", 60});
            },
            "TransactTime(60)"},
        {"tag without number",
            [](std::string& out) {
                // A number of 0 drops the parentheses and a null name drops the name, so a tag
                // with neither writes nothing at all.
                toStr(out, Tag {"mantissa", 0});
            },
            "mantissa"},
        {"tag without name",
            [](std::string& out) {
                toStr(out, Tag {nullptr, 268});
            },
            "(268)"},
        {"empty tag",
            [](std::string& out) {
                toStr(out, Tag {nullptr, 0});
            },
            ""},
        {"tag with a long name",
            [](std::string& out) {
                // Joins an unusually long name to the largest 32-bit number, so a buffer sized for
                // ordinary tags would cut the text short.
                toStr(out, Tag {"ALongNameWellBeyondAnyFieldNameOfTheTemplatesButStillATagName", 4294967295u});
            },
            "ALongNameWellBeyondAnyFieldNameOfTheTemplatesButStillATagName(4294967295)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string out = kPrefix;
        c.write(out);
        EXPECT_EQ(out, kPrefix + c.expected);
    }
}

// The constructor takes year, month, day and week; 255 marks an absent month, day or week, and
// 65535 an absent year. The readable form lists the parts that are present but shows the year even
// when it is absent.
TEST(MessageText, MaturityMonthYearForms)
{
    struct Case
    {
        const char* name;
        MaturityMonthYear maturity;
        const char* readable;
        const char* fix;
    };
    // The FIX form is the year padded to four digits, then the month, then either the day or w and
    // the week. The day wins when both are present, so 2024, 12, 20, 3 gives 20241220 and the week
    // shows only in the readable text. Padding turns 999, 1, 2 into 09990102.
    const Case cases[] = {
        {"month", MaturityMonthYear(2024, 3, 255, 255), "[year=2024,month=3]", "202403"},
        {"month and day", MaturityMonthYear(2024, 3, 15, 255), "[year=2024,month=3,day=15]", "20240315"},
        {"month and week", MaturityMonthYear(2024, 3, 255, 2), "[year=2024,month=3,week=2]", "202403w2"},
        {"day before week", MaturityMonthYear(2024, 12, 20, 3), "[year=2024,month=12,day=20,week=3]", "20241220"},
        {"year alone", MaturityMonthYear(2024, 255, 255, 255), "[year=2024]", "2024"},
        {"absent year", MaturityMonthYear(65535, 255, 255, 255), "[year=65535]", "65535"},
        {"short year", MaturityMonthYear(999, 1, 2, 255), "[year=999,month=1,day=2]", "09990102"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string readable = kPrefix;
        toStr(readable, c.maturity);
        EXPECT_EQ(readable, kPrefix + c.readable);
        std::string fixText = kPrefix;
        toFix(fixText, c.maturity);
        EXPECT_EQ(fixText, kPrefix + c.fix);
    }
}

}
