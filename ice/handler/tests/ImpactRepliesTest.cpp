// The definitions the fake iMpact server sends, decoded by the library's own
// classes: every denominator a client scales a price or a quantity with is a
// digit, and writing them left the fields the tests rely on intact.
#include "ice/handler/tests/support/ImpactReplies.h"

#include "ice/protocol/FuturesDefinitions.h"
#include "ice/protocol/OptionsDefinitions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

namespace Quarn::ICE::iMpact::MarketData
{
namespace
{

// What a decoded definition says: its market, its number of markets and its
// denominator characters in layout order.
struct Decoded
{
    std::int32_t marketId = 0;
    // The count is an optional field in the futures product. Its decoders below write -1 when it
    // is absent, which equals none of the expected counts, so a missing count cannot pass
    // unnoticed.
    std::int32_t numOfMarkets = 0;
    std::string denominators;
};

// The support functions write the bytes and the library's classes read them back, so a field the
// two place differently shows up as a wrong id, count or denominator character.
TEST(ImpactReplies, DefinitionsCarryEveryDenominatorAsADigit)
{
    using namespace Testing;
    struct Case
    {
        const char* name;
        std::string bytes;
        // Returns copies of the values, so definitions of four different classes can be compared
        // in one table after the decoded object is gone.
        std::function<Decoded(const std::string&)> decode;
        Decoded expected;
    };
    // The digit handed to a support function goes into the price denominators, while the quantity
    // denominators stay '0'. With '2' a futures product has four price fields and two quantity
    // fields, which gives "222200"; an options strategy has three and one, which gives "2220".
    const Case cases[] = {
        {"futures product: order, deal, options, settle, unit quantity, off-exchange quantity",
            futuresProduct(100, '2', 1, 3),
            [](const std::string& bytes)
            {
                const FuturesProductDefinition d(bytes.data(), bytes.size());
                // The inner braces build the string from single characters, so the position of a
                // wrong character in a failure tells which field it came from.
                return Decoded {d.marketId, d.numOfMarkets.isPresent ? d.numOfMarkets.value : -1,
                    {d.orderPriceDenominator, d.dealPriceDenominator, d.numDecimalsOptionsPrice,
                        d.settlePriceDenominator, d.unitQtyDenominator, d.offExchangeIncrementQtyDenominator}};
            },
            {100, 3, "222200"}},
        {"futures product with another digit", futuresProduct(101, '4', 2, 1),
            [](const std::string& bytes)
            {
                const FuturesProductDefinition d(bytes.data(), bytes.size());
                return Decoded {d.marketId, d.numOfMarkets.isPresent ? d.numOfMarkets.value : -1,
                    {d.orderPriceDenominator, d.dealPriceDenominator, d.numDecimalsOptionsPrice,
                        d.settlePriceDenominator, d.unitQtyDenominator, d.offExchangeIncrementQtyDenominator}};
            },
            {101, 1, "444400"}},
        {"futures strategy: order, deal, options, settle, unit quantity, off-exchange quantity",
            futuresStrategy(300, '2', 2),
            [](const std::string& bytes)
            {
                const FuturesStrategyDefinition d(bytes.data(), bytes.size());
                // In the strategy the count is a plain number, so no presence check is needed
                // here, unlike in the futures product.
                return Decoded {d.marketId, d.numOfMarkets,
                    {d.orderPriceDenominator, d.dealPriceDenominator, d.numDecimalsOptionsPrice,
                        d.settlePriceDenominator, d.unitQtyDenominator, d.offExchangeIncrementQtyDenominator}};
            },
            {300, 2, "222200"}},
        {"options product: order, deal, strike, settle, unit quantity", optionsProduct(400, '3', 5),
            [](const std::string& bytes)
            {
                const OptionsProductDefinition d(bytes.data(), bytes.size());
                // The strike price decimals stand where the futures classes have the options
                // price, and there is no off-exchange quantity: five characters, "33330" for the
                // digit '3'.
                return Decoded {d.marketId, d.numOfMarkets,
                    {d.orderPriceDenominator, d.dealPriceDenominator, d.numDecimalsStrikePrice,
                        d.settlePriceDenominator, d.unitQtyDenominator}};
            },
            {400, 5, "33330"}},
        {"options strategy: order, deal, settle, unit quantity", optionsStrategy(500, '2', 4),
            [](const std::string& bytes)
            {
                const OptionsStrategyDefinition d(bytes.data(), bytes.size());
                return Decoded {d.marketId, d.numOfMarkets,
                    {d.orderPriceDenominator, d.dealPriceDenominator, d.settlePriceDenominator, d.unitQtyDenominator}};
            },
            {500, 4, "2220"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Decoded decoded = c.decode(c.bytes);
        EXPECT_EQ(c.expected.marketId, decoded.marketId);
        EXPECT_EQ(c.expected.numOfMarkets, decoded.numOfMarkets);
        EXPECT_EQ(c.expected.denominators, decoded.denominators);
    }
}

TEST(ImpactReplies, FuturesProductIsABrentContractInDollars)
{
    // The arguments are market id, denominator digit, strip id and number of markets. Strip id 7
    // differs from the count of 1, so swapping the two would fail the last check.
    const std::string bytes = Testing::futuresProduct(100, '2', 7, 1);
    const FuturesProductDefinition d(bytes.data(), bytes.size());
    EXPECT_EQ("BRN", d.contractSymbol);
    EXPECT_EQ("USD", d.currency);
    EXPECT_EQ(1000, d.unitQuantity);
    EXPECT_EQ(1, d.incrementPrice);
    EXPECT_EQ(1, d.incrementQty);
    EXPECT_EQ(1, d.lotSize);
    EXPECT_EQ(1, d.minQty);
    EXPECT_EQ(7, d.stripId);
}

}
}
