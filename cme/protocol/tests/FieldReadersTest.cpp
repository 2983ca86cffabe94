/*
 * Checks the functions that read single fields out of raw message bytes: numbers, prices, dates,
 * text, enumerations and bit sets. Most inputs are laid out by one helper that puts the value at
 * an odd address, so a reader that needs alignment would be caught. The rule tested throughout is
 * that an optional reader returns false on the null value and leaves the output variable as it
 * was, which is why outputs start with a recognisable value.
 */
#include "cme/protocol/BitSets.h"
#include "cme/protocol/Enumerations.h"
#include "cme/protocol/FieldReaders.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

using namespace Quarn::CME::Telq;

// Bytes with the value at an odd offset, so every load is unaligned.
template <typename T>
std::vector<char> at1(T value)
{
    // One filler byte on each side of the value: a reader that is off by one picks up 0x5A and
    // gets a wrong number.
    std::vector<char> bytes(1 + sizeof(T) + 1, '\x5A');
    std::memcpy(bytes.data() + 1, &value, sizeof(T));
    return bytes;
}

TEST(FieldReaders, OptionalValuesAndTheirNulls)
{
    int i = -1;
    // The vector is a temporary that lives until the end of the full expression, long enough for
    // the call. Keeping the pointer in a variable for a later line would leave it dangling.
    EXPECT_FALSE(Sbe::optional(at1<std::int32_t>(Sbe::nullInt32).data() + 1, Sbe::nullInt32, i));
    EXPECT_EQ(i, -1);
    EXPECT_TRUE(Sbe::optional(at1<std::int32_t>(-5).data() + 1, Sbe::nullInt32, i));
    EXPECT_EQ(i, -5);

    unsigned long u = 1;
    EXPECT_FALSE(Sbe::optional(at1<std::uint64_t>(Sbe::nullUInt64).data() + 1, Sbe::nullUInt64, u));
    // The neighbour of the null is an ordinary value, so the test for null must be exact and not a
    // range.
    EXPECT_TRUE(Sbe::optional(at1<std::uint64_t>(Sbe::nullUInt64 - 1).data() + 1, Sbe::nullUInt64, u));
    EXPECT_EQ(u, Sbe::nullUInt64 - 1);

    signed char s = 0;
    EXPECT_FALSE(Sbe::optional(at1<std::int8_t>(127).data() + 1, Sbe::nullInt8, s));
    EXPECT_TRUE(Sbe::optional(at1<std::int8_t>(-128).data() + 1, Sbe::nullInt8, s));
    EXPECT_EQ(s, -128);
}

TEST(FieldReaders, Decimals)
{
    Decimal d(1, 1);
    EXPECT_FALSE(Sbe::price(at1<std::int64_t>(Sbe::nullPrice).data() + 1, Sbe::price9Exponent, d));
    EXPECT_EQ(d.mantissa, 1);
    // The bytes hold the mantissa alone; the exponent comes from the caller, here -7.
    EXPECT_TRUE(Sbe::price(at1<std::int64_t>(-12345).data() + 1, Sbe::priceExponent, d));
    EXPECT_EQ(d.mantissa, -12345);
    EXPECT_EQ(d.exponent, -7);
    // A required price passes the maximum through as a value.
    EXPECT_EQ(Sbe::price(at1<std::int64_t>(Sbe::nullPrice).data() + 1, -9).mantissa, Sbe::nullPrice);

    EXPECT_FALSE(Sbe::decimalQty(at1<std::int32_t>(Sbe::nullDecimalQty).data() + 1, d));
    EXPECT_TRUE(Sbe::decimalQty(at1<std::int32_t>(-20000).data() + 1, d));
    EXPECT_EQ(d.mantissa, -20000);
    EXPECT_EQ(d.exponent, -4);
}

TEST(FieldReaders, DatesAndTimes)
{
    EXPECT_EQ(Sbe::utcTimestamp(at1<std::uint64_t>(1704153600000000000ull).data() + 1).ticks(),
              1704153600000000000ull);
    Timestamp t(5);
    EXPECT_FALSE(Sbe::localMktDate(at1<std::uint16_t>(0xFFFF).data() + 1, t));
    EXPECT_EQ(t.ticks(), 5u);
    EXPECT_TRUE(Sbe::localMktDate(at1<std::uint16_t>(1).data() + 1, t));
    // The field counts days and the ticks are nanoseconds, so day 1 is 86400 x 10^9. 65534 is the
    // last real day, since 65535 is the null, and its product needs 64-bit arithmetic.
    EXPECT_EQ(t.ticks(), 86400000000000ull);
    EXPECT_TRUE(Sbe::localMktDate(at1<std::uint16_t>(65534).data() + 1, t));
    EXPECT_EQ(t.ticks(), 65534ull * 86400000000000ull);
}

TEST(FieldReaders, MaturityMonthYear)
{
    // The year is two bytes, low byte first: 0xE8 + 0x07 x 256 = 2024. A 0xFF in month, day or
    // week marks that part alone as absent.
    const char present[] = {'\xE8', '\x07', 3, '\xFF', '\xFF'}; // 2024, March
    MaturityMonthYear m;
    ASSERT_TRUE(Sbe::maturityMonthYear(present, m));
    EXPECT_EQ(m.year(), 2024);
    unsigned char part = 0;
    EXPECT_TRUE(m.month(part));
    EXPECT_EQ(part, 3);
    EXPECT_FALSE(m.day(part));
    EXPECT_FALSE(m.week(part));
    // Still the month: the failed day and week reads did not touch it.
    EXPECT_EQ(part, 3);

    // A null year makes the whole field absent, even though month, day and week hold values here.
    const char absent[] = {'\xFF', '\xFF', 3, 1, 1};
    MaturityMonthYear untouched(1999, 1, 2, 3);
    EXPECT_FALSE(Sbe::maturityMonthYear(absent, untouched));
    EXPECT_EQ(untouched.year(), 1999);
}

TEST(FieldReaders, TextStopsAtTheFirstNul)
{
    struct Case
    {
        const char* name;
        // Exactly six characters with no terminator, so the "full width" row can only be read
        // correctly by honouring the length passed in.
        const char bytes[6];
        const char* expected;
    };
    const Case cases[] = {
        {"full width", {'A', 'B', 'C', 'D', 'E', 'F'}, "ABCDEF"},
        {"padded", {'E', 'S', '\0', '\0', '\0', '\0'}, "ES"},
        {"all NUL", {'\0', '\0', '\0', '\0', '\0', '\0'}, ""},
        {"bytes after a NUL are ignored", {'G', '\0', 'X', 'Y', '\0', '\0'}, "G"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const StrRef text = Sbe::text(c.bytes, 6);
        EXPECT_EQ(text.str(), c.expected);
        // The text points into the input bytes instead of copying them, so it must not outlive
        // them.
        EXPECT_EQ(text.data(), c.bytes);
    }
}

TEST(FieldReaders, EnumerationsAndBitSets)
{
    // Read at several offsets: from byte 4 on, 0F 00 30 00 is the four-byte value 0x0030000F, low
    // byte first.
    const char bytes[] = {5, '\xFF', 'E', '\xC8', '\x0F', '\x00', '\x30', '\x00'};
    EXPECT_EQ(Sbe::enumeration<UpdateAction>(bytes), UpdateAction::Overlay);
    EXPECT_EQ(Sbe::enumeration<EntryTypeBook>(bytes + 2), EntryTypeBook::ImpliedBid);
    // Bytes above 127 widen to 128..255, whatever the signedness of char.
    EXPECT_EQ(static_cast<int>(Sbe::enumeration<EntryType>(bytes + 3)), 200);

    AggressorSide::Enum side = AggressorSide::Buy;
    EXPECT_FALSE(Sbe::enumeration<AggressorSide>(bytes + 1, side));
    EXPECT_EQ(side, AggressorSide::Buy);
    // Only the null byte 0xFF is turned down; the raw 5 comes back as it is, without a check
    // against the names.
    EXPECT_TRUE(Sbe::enumeration<AggressorSide>(bytes, side));
    EXPECT_EQ(static_cast<int>(side), 5);

    EXPECT_EQ(Sbe::bitSet<MatchEventIndicator>(bytes + 3).value(), 0xC8);
    EXPECT_EQ(Sbe::bitSet<InstAttribValue>(bytes + 4).value(), 0x0030000Fu);
}

}
