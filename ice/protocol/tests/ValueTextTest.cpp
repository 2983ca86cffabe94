/*
 * Pins down the exact text that market data values turn into, because a changed digit or separator
 * would alter what readers of that text see. Values reach text by up to three routes: their own
 * toString(), the builder wrapped by appended(), and an ostream. Rational is checked on all three,
 * the others on one or two. Values outside an enumeration are made by casts, to fix what unknown
 * codes print.
 */
#include "ice/protocol/ValueText.h"

#include "ice/protocol/TcpSessionCodes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace Quarn::ICE::iMpact::MarketData
{
namespace
{

// The angle brackets mark where the value's text begins and ends, so stray characters show up and
// an empty form is still visible as "<>".
template <typename Value> std::string appended(const Value& value)
{
    Util::TextBuilder builder;
    builder << "<" << value << ">";
    return builder.text();
}

TEST(Rational, Text)
{
    constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
    struct Case
    {
        const char* name;
        Rational value;
        const char* text;
    };
    // The numerator alone decides absence: NO_VALUE over 0 prints NoValue, while 5 over 0 falls
    // back to the plain fraction. Otherwise the quotient is printed, with ".0" added to small
    // whole results. 10^15 still prints as a number, but 10^16 over 1 prints as a fraction.
    const Case cases[] = {
        {"absent", Rational(), "NoValue"},
        {"absent, any denominator", {Rational::NO_VALUE, 0}, "NoValue"},
        {"two decimals", {12345, 100}, "123.45"},
        {"whole", {5, 1}, "5.0"},
        {"zero", {0, 4}, "0.0"},
        {"negative", {-25, 10}, "-2.5"},
        {"fifteen digits", {1, 3}, "0.333333333333333"},
        {"largest that fits", {1000000000000000, 1}, "1000000000000000"},
        // Cannot be written in fixed notation with 15 digits.
        {"too large", {10000000000000000, 1}, "10000000000000000/1"},
        {"too large, negative", {-MAX, 7}, "-9223372036854775807/7"},
        {"zero denominator", {5, 0}, "5/0"},
        {"zero over zero", {0, 0}, "0/0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.toString(), c.text);
        EXPECT_EQ(appended(c.value), "<" + std::string(c.text) + ">");
        std::ostringstream out;
        out << c.value;
        EXPECT_EQ(out.str(), c.text);
    }
    // A stream width applies to the next insertion only, so the operator has to insert its text in
    // one piece: "5.0" has 3 characters and gets 5 fill characters to reach 8.
    std::ostringstream padded;
    padded << std::setw(8) << std::setfill('*') << Rational(5, 1);
    EXPECT_EQ(padded.str(), "*****5.0");
}

TEST(MarketSubscription, Text)
{
    MarketSubscription subscription(4, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::FOD);
    EXPECT_TRUE(subscription.marketIds.empty());
    EXPECT_EQ(subscription.toString(),
        "MarketSubscription [marketType=4; marketSubType=NonImplied; "
        "securityType=Futures; bookDepth=FOD; marketIds=[]]");
    // Each id is followed by a comma, the last one included, hence "200,]".
    subscription.marketIds = {100, 200};
    EXPECT_EQ(subscription.toString(),
        "MarketSubscription [marketType=4; marketSubType=NonImplied; "
        "securityType=Futures; bookDepth=FOD; marketIds=[100,200,]]");
    // The market type is a plain number and prints as -1, while the three cast codes match no
    // enumerator and print Unknown.
    const MarketSubscription odd(
        -1, static_cast<MarketSubType::Enum>(2), static_cast<SecurityType::Enum>('X'), static_cast<BookDepth::Enum>(7));
    EXPECT_EQ(appended(odd),
        "<MarketSubscription [marketType=-1; marketSubType=Unknown; securityType=Unknown; "
        "bookDepth=Unknown; marketIds=[]]>");
    // A copy owns its ids: adding a third to it must leave the original with two.
    MarketSubscription copy = subscription;
    copy.marketIds.push_back(-5);
    EXPECT_EQ(subscription.marketIds.size(), 2u);
}

TEST(ValueText, EnumeratedFieldsPrintTheirNames)
{
    EXPECT_EQ(appended(Side::Bid), "<Bid>");
    EXPECT_EQ(appended(static_cast<Side::Enum>('X')), "<Unknown>");
    EXPECT_EQ(appended(OffMarketTradeType::AssetAllocation), "<AssetAllocation>");
    EXPECT_EQ(appended(static_cast<TradeExtraFlags::Enum>(3)), "<Unknown>");
    EXPECT_EQ(appended(LoginResult::PasswordExpired), "<PasswordExpired>");
    EXPECT_EQ(appended(SecuritySubType::YEAR), "<YEAR>");
    // Months and days of the week have no name operator: they print as numbers.
    EXPECT_EQ(appended(Months::March), "<3>");
    EXPECT_EQ(appended(DaysOfWeek::Friday), "<5>");
}

TEST(ValueText, ValuesAppendTheirTextForms)
{
    EXPECT_EQ(appended(Date(2021, Months::March, 4)), "<20210304>");
    // The last argument counts nanoseconds, so 8 fills only the ninth decimal, and 8000000 in the
    // next check gives .008.
    EXPECT_EQ(appended(Timestamp(2021, Months::March, 4, 5, 6, 7, 8)), "<20210304-05:06:07.000000008>");
    EXPECT_EQ(appended(Quarn::Time::DateTime(2021, Quarn::Time::Months::March, 4, 5, 6, 7, 8000000)),
        "<20210304-05:06:07.008000000>");
    EXPECT_EQ(appended(Quarn::Time::DateTime::max()), "<99991231-23:59:59.999999999>");
    // Ids come out in ascending order whatever the order of insertion, with commas only between
    // them.
    ThreadAffinity affinity;
    EXPECT_EQ(appended(affinity), "<>");
    affinity.insert(5);
    affinity.insert(0);
    EXPECT_EQ(appended(affinity), "<0,5>");
}

TEST(ValueText, PayloadsAppendAsBase64)
{
    struct Case
    {
        const char* name;
        std::vector<unsigned char> payload;
        const char* text;
    };
    // Three bytes fill four Base64 characters exactly; a single byte gives two characters and two
    // padding signs.
    const Case cases[] = {
        {"empty", {}, "<>"},
        {"three bytes", {1, 2, 3}, "<AQID>"},
        {"padded", {0xFF}, "</w==>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(appended(c.payload), c.text);
    }
}

}
}
