/*
 * Pins the wire format of the multicast messages: how single fields decode from raw bytes and
 * print as text, where fields sit inside a framed message, which type character belongs to which
 * message class, and how MessageInfo prints. The field tests go through two helpers, one that
 * decodes a byte string into a fresh value and one that renders a value through a text builder.
 * The framing tests build whole messages with WireBuilder and parse them through the message
 * constructors. The tests share no mutable state, so their order does not matter.
 */
#include "ice/protocol/FieldCodec.h"
#include "ice/protocol/MessageInfo.h"
#include "ice/protocol/MulticastMessages.h"

#include "ice/protocol/tests/support/WireBuilder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>

namespace Quarn::ICE::iMpact::MarketData
{
namespace
{

using Testing::WireBuilder;

template <typename Kind> typename Kind::Type decoded(const std::string& bytes)
{
    // A wrong length is reported but does not stop the call, and decode receives only a pointer,
    // so callers must supply at least WIDTH bytes.
    EXPECT_EQ(bytes.size(), Kind::WIDTH);
    typename Kind::Type value = Kind::initial();
    FieldCodec<Kind>::decode(bytes.data(), value);
    return value;
}

template <typename Kind> std::string printed(const typename Kind::Type& value)
{
    Util::TextBuilder builder;
    FieldCodec<Kind>::append(builder, value);
    return builder.text();
}

TEST(FieldCodec, IntegersAreBigEndianTwosComplement)
{
    // The explicit lengths matter: a std::string built from a bare literal stops at the first NUL,
    // which would cut the Int32 case down to one byte. For the signed case, 0xFFFE is 65534, and
    // 65534 - 65536 = -2.
    EXPECT_EQ(decoded<FieldKinds::Int16>(std::string("\x01\x02", 2)), 0x0102);
    EXPECT_EQ(decoded<FieldKinds::Int16>(std::string("\xFF\xFE", 2)), -2);
    EXPECT_EQ(decoded<FieldKinds::Int32>(std::string("\x80\x00\x00\x00", 4)), INT32_MIN);
    EXPECT_EQ(decoded<FieldKinds::Int64>(std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)), 0x0102030405060708);
    EXPECT_EQ(decoded<FieldKinds::Int64>(std::string(8, '\xFF')), -1);
    EXPECT_EQ(decoded<FieldKinds::Int8>(std::string("\xFF", 1)), -1);
    // Int8 must print as a number. Streamed as a character, 10 would come out as a line feed.
    EXPECT_EQ(printed<FieldKinds::Int8>(-1), "-1");
    EXPECT_EQ(printed<FieldKinds::Int8>(10), "10");

    char buffer[8];
    // Only the first four of the eight bytes are written, so the comparison is limited to those.
    // The low byte FE must come last.
    Wire::store<std::int32_t>(buffer, -2);
    EXPECT_EQ(std::string(buffer, 4), std::string("\xFF\xFF\xFF\xFE", 4));
    Wire::store<std::uint16_t>(buffer, 0xABCD);
    EXPECT_EQ(Wire::load<std::uint16_t>(buffer), 0xABCD);
}

TEST(FieldCodec, OnlyAnUpperCaseYIsTrue)
{
    struct Case
    {
        const char* name;
        char byte;
        bool expected;
    };
    const Case cases[]
        = {{"Y", 'Y', true}, {"y", 'y', false}, {"N", 'N', false}, {"NUL", '\0', false}, {"1", '1', false}};
    // Each byte other than 'Y' decodes to false rather than being rejected, including lower case
    // and NUL.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decoded<FieldKinds::Flag>(std::string(1, c.byte)), c.expected);
    }
}

TEST(FieldCodec, TextEndsAtTheFirstNulOrTheWidth)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    // Cases with embedded NULs pass the length 10 explicitly so that the bytes after the first NUL
    // reach the decoder. Only a NUL ends the text; blanks are data and are kept.
    const Case cases[] = {
        {"full width", "ABCDEFGHIJ", "ABCDEFGHIJ"},
        {"padded with NULs", std::string("AB\0\0\0\0\0\0\0\0", 10), "AB"},
        {"trailing blanks stay", std::string("AB  \0\0\0\0\0\0", 10), "AB  "},
        {"leading NUL", std::string("\0BCDEFGHIJ", 10), ""},
        {"bytes after the NUL ignored", std::string("A\0CDEFGHIJ", 10), "A"},
    };
    // Longer than the field's ten bytes, so leftover characters would show. The same string is
    // carried through the loop, so later cases also overwrite the result of the one before.
    std::string reused(40, 'x');
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decoded<FieldKinds::Text<10>>(c.bytes), c.expected);
        // A reused string is replaced, not appended to.
        FieldCodec<FieldKinds::Text<10>>::decode(c.bytes.data(), reused);
        EXPECT_EQ(reused, c.expected);
    }
}

TEST(FieldCodec, OneByteCharactersPrintAsThemselvesOrEscaped)
{
    struct Case
    {
        const char* name;
        char byte;
        const char* expected;
    };
    // Blank (0x20) and tilde (0x7E) are the edges of the range printed as is. Other bytes become
    // \x and two upper-case hex digits, so a line feed, 10, gives \x0A and cannot break a line of
    // output.
    const Case cases[] = {
        {"digit", '2', "2"},
        {"letter", 'H', "H"},
        {"blank", ' ', " "},
        {"tilde", '~', "~"},
        {"NUL", '\0', "\\x00"},
        {"binary two", '\x02', "\\x02"},
        {"line feed", '\n', "\\x0A"},
        {"carriage return", '\r', "\\x0D"},
        {"delete", '\x7F', "\\x7F"},
        {"high byte", '\xFF', "\\xFF"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(printed<FieldKinds::Char>(decoded<FieldKinds::Char>(std::string(1, c.byte))), c.expected);
    }
}

TEST(FieldCodec, EnumerationsKeepValuesOutsideTheirTables)
{
    // An unlisted code survives decoding as its raw value; only its printed form falls back to
    // "Unknown".
    const Side::Enum side = decoded<FieldKinds::CharEnum<Side>>("Z");
    EXPECT_EQ(side, 'Z');
    EXPECT_EQ(printed<FieldKinds::CharEnum<Side>>(side), "Unknown");
    // Zero-extended, not sign-extended.
    EXPECT_EQ(decoded<FieldKinds::CharEnum<Side>>("\xF0"), 0xF0);
    // Two-byte enumerations are unsigned as well, giving 65535 rather than -1. The next case
    // decodes 0x0063, which is 99, and prints its table name.
    EXPECT_EQ(decoded<FieldKinds::Enum16<SecuritySubType>>(std::string("\xFF\xFF", 2)), 0xFFFF);
    EXPECT_EQ(printed<FieldKinds::Enum16<SecuritySubType>>(
                  decoded<FieldKinds::Enum16<SecuritySubType>>(std::string("\x00\x63", 2))),
        "SPR");
    EXPECT_EQ(printed<FieldKinds::ByteEnum<TradeExtraFlags>>(TradeExtraFlags::isImplied), "isImplied");
}

TEST(FieldCodec, ThreeByteCodesAreLittleEndian)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        std::int32_t value;
        const char* text;
    };
    // The first byte is the lowest: "AA" gives 65 + 65 * 256 = 16705. Padding is part of the code,
    // so 'K' followed by NULs is 75 and known, while 'K' followed by blanks is 2105419 and is not.
    // Three 0xFF bytes stay positive because the fourth byte is zero.
    const Case cases[] = {
        {"one letter", std::string("K\0\0", 3), 75, "Block"},
        {"two letters", std::string("AA\0", 3), 16705, "AssetAllocation"},
        {"nothing", std::string("\0\0\0", 3), 0, "Unknown"},
        {"blank padded", "K  ", 'K' | ' ' << 8 | ' ' << 16, "Unknown"},
        {"high bytes", "\xFF\xFF\xFF", 0xFFFFFF, "Unknown"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const OffMarketTradeType::Enum value = decoded<FieldKinds::Code3<OffMarketTradeType>>(c.bytes);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(printed<FieldKinds::Code3<OffMarketTradeType>>(value), c.text);
    }
}

TEST(MessageFraming, HandWrittenDeleteOrderPinsTheOffsets)
{
    // 'F', body length 32, marketId 1, orderId 2, dateTime 3,
    // sequenceWithinMillis 4, requestTradingEngineReceivedTimestamp 5.
    const WireBuilder wire = WireBuilder::fromHex("46 0020"
                                                  " 00000001"
                                                  " 0000000000000002"
                                                  " 0000000000000003"
                                                  " 00000004"
                                                  " 0000000000000005");
    // The three header bytes, type and two-byte length, plus the body of 32 make 35. This is an
    // ASSERT so that a buffer of the wrong size is never parsed below.
    ASSERT_EQ(wire.size(), 35u);
    // Ties the builder to the hand-typed bytes. Its offsets count from the start of the message,
    // header included: 3, then 3 + 4 = 7, 7 + 8 = 15, 15 + 8 = 23, 23 + 4 = 27, ending at 35. The
    // builder takes the total size, yet the length field must hold 32.
    EXPECT_EQ(
        wire.buffer(), WireBuilder('F', 35).int32(3, 1).int64(7, 2).int64(15, 3).int32(23, 4).int64(27, 5).buffer());
    const DeleteOrder message(wire.data(), wire.size());
    // Each field carries a different value, so two swapped offsets would be noticed.
    EXPECT_EQ(message.marketId, 1);
    EXPECT_EQ(message.orderId, 2);
    EXPECT_EQ(message.dateTime, 3);
    EXPECT_EQ(message.sequenceWithinMillis, 4);
    EXPECT_EQ(message.requestTradingEngineReceivedTimestamp, 5);
}

TEST(MessageFraming, TypeAndBodyLengthAreNotRead)
{
    // A wrong type byte and body length change nothing: the caller has used
    // them already.
    WireBuilder wire = WireBuilder('r', 17).int32(3, 9).byte(7, '1').int8(8, 2).int64(9, 77);
    const DeletePriceLevel expected(wire.data(), wire.size());
    // Overwrites just the header in place. The claimed body of 65535 bytes far exceeds the buffer,
    // but the constructor is still given the real size of 17.
    wire.byte(0, 'X').bodyLength(0xFFFF);
    const DeletePriceLevel odd(wire.data(), wire.size());
    EXPECT_EQ(odd.toString(), expected.toString());
}

TEST(MessageFraming, CatalogueOfTypeCharacters)
{
    std::map<char, std::string> catalogue;
// Applied to each entry of the message list; the variadic part swallows whatever arguments follow
// the class. emplace reports false when the character is already taken, so two classes sharing a
// type character fail here under the class name.
#define QUARN_TEST_CATALOGUE(Class, ...)                                                                               \
    EXPECT_TRUE(catalogue.emplace(Class::messageType_, Class::messageName_).second) << #Class;
    QUARN_ICE_FIXED_MULTICAST_MESSAGES(QUARN_TEST_CATALOGUE)
    QUARN_TEST_CATALOGUE(SpecialField)
    QUARN_TEST_CATALOGUE(FragmentWrapper)
#undef QUARN_TEST_CATALOGUE
    const std::map<char, std::string> expected = {{'0', "FixingIndicativePrice"}, {'3', "FixingTransition"},
        {'4', "FixingLockdown"}, {'C', "MarketSnapshot"}, {'D', "MarketSnapshotOrder"}, {'E', "AddModifyOrder"},
        {'F', "DeleteOrder"}, {'G', "Trade"}, {'H', "InvestigatedTrade"}, {'I', "CancelledTrade"},
        {'J', "MarketStatistics"}, {'K', "MarketStateChange"}, {'L', "SystemText"}, {'M', "OpenInterest"},
        {'N', "OpenPrice"}, {'O', "SettlementPrice"}, {'T', "BundleMarker"}, {'V', "IntervalPriceLimitNotification"},
        {'W', "OldStyleOptionsTradeAndMarketStats"}, {'Y', "SpotMarketTrade"}, {'Z', "FragmentWrapper"},
        {'b', "SpecialField"}, {'c', "ClosePrice"}, {'f', "MarketEvent"}, {'g', "PreOpenPriceIndicator"}, {'k', "Rfq"},
        {'m', "MarketSnapshotPriceLevel"}, {'r', "DeletePriceLevel"}, {'s', "ChangePriceLevel"}, {'t', "AddPriceLevel"},
        {'u', "EndOfDayMarketSummary"}, {'v', "OptionOpenInterest"}, {'w', "OptionSettlementPrice"},
        {'z', "MarkerIndexPrices"}};
    // Whole maps are compared, so a missing, extra or renamed message fails. Adding a class to the
    // list therefore needs a matching entry above.
    EXPECT_EQ(catalogue, expected);
}

TEST(MessageInfo, DefaultsAndText)
{
    const MessageInfo defaults;
    EXPECT_EQ(defaults.feedId, -1);
    EXPECT_EQ(defaults.sessionNumber, -1);
    EXPECT_EQ(defaults.blockSequenceNumber, -1);
    EXPECT_EQ(defaults.numberOfMessages, 0);
    EXPECT_EQ(defaults.sequenceNumber, -1);
    EXPECT_EQ(defaults.rawSentTime, 0);
    EXPECT_EQ(defaults.receiveTime, Timestamp());
    EXPECT_EQ(defaults.originalReceiveTime, Timestamp());
    EXPECT_FALSE(defaults.isMessageReceivedDuringSnapshot);
    EXPECT_FALSE(defaults.isBundled);
    // originalReceiveTime does not appear in the text, although it is a field. A default Timestamp
    // prints as the first day of year 1.
    EXPECT_EQ(defaults.toString(),
        "MessageInfo [feedId=-1; sessionNumber=-1; blockSequenceNumber=-1; numberOfMessages=0; sequenceNumber=-1; "
        "rawSentTime=0; receiveTime=00010101-00:00:00.000000000; isMessageReceivedDuringSnapshot=false; "
        "isBundled=false]");

    MessageInfo info;
    info.feedId = 3;
    info.sessionNumber = 12;
    info.blockSequenceNumber = 1000;
    info.numberOfMessages = 4;
    info.sequenceNumber = 1002;
    info.rawSentTime = 1700000000123;
    info.receiveTime = Timestamp(2024, Months::March, 5, 14, 30, 15, 123456789);
    // A different day from receiveTime, so the expected text would not match if this field were
    // printed in its place.
    info.originalReceiveTime = Timestamp(2024, Months::March, 4);
    info.isMessageReceivedDuringSnapshot = true;
    info.isBundled = true;
    const char* const text = "MessageInfo [feedId=3; sessionNumber=12; blockSequenceNumber=1000; numberOfMessages=4; "
                             "sequenceNumber=1002; rawSentTime=1700000000123; receiveTime=20240305-14:30:15.123456789; "
                             "isMessageReceivedDuringSnapshot=true; isBundled=true]";
    EXPECT_EQ(info.toString(), text);

    Util::TextBuilder builder;
    builder << "> " << info;
    EXPECT_EQ(builder.text(), std::string("> ") + text);

    std::ostringstream out;
    // A stream width applies only to the next formatted insertion, so the operator has to write
    // the text as one piece. With a width two larger than the text and default right alignment,
    // exactly two fill characters lead; writing field by field would pad just the first piece.
    out << std::setw(static_cast<int>(std::string(text).size()) + 2) << std::setfill('.') << info;
    EXPECT_EQ(out.str(), std::string("..") + text);
}

}
}
