/*
 * Tests inserting, replacing, removing and assigning in a list of price levels that is either
 * bounded by a depth or, with depth 0, unbounded. A table covers the edge positions of an insert,
 * a second test checks that the storage stays in place, and a third runs random operations on the
 * list and on a plain vector side by side. The lists are compared by price through prices(), so a
 * level is identified in these tests by its price alone.
 */
#include "ice/feeds/PriceLevelList.h"

#include "ice/feeds/OrderBook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace Quarn::ICE::iMpact::MarketData
{
namespace
{

using ICE::iMpact::MarketData::PriceLevel;
using ICE::iMpact::MarketData::Rational;

// Quantity follows from the price, so a level built here is never equal to a padding level, whose
// price is NO_VALUE.
PriceLevel level(std::int64_t price)
{
    PriceLevel result;
    result.price = Rational(price, 1);
    result.qty = static_cast<std::int32_t>(price);
    result.orderCount = 1;
    return result;
}

// The prices of the list, NO_VALUE as -1.
template <typename List> std::vector<std::int64_t> prices(const List& list)
{
    std::vector<std::int64_t> result;
    // -1 cannot be mistaken for a real level, since the prices used in these tests are zero or
    // more.
    for (const PriceLevel& l : list)
        result.push_back(l.price.mantissa == Rational::NO_VALUE ? -1 : l.price.mantissa);
    return result;
}

TEST(PriceLevelList, Inserts)
{
    struct Case
    {
        const char* name;
        std::uint64_t maxDepth;
        std::vector<std::int64_t> initial;
        std::uint64_t pos;
        std::vector<std::int64_t> expected;
    };
    // Every case inserts a level of price 7 at `pos`. With depth 3 and {5, 4, 3}, position 0
    // shifts the levels to {7, 5, 4, 3} and the cut drops the 3; position 2 puts the 7 before the
    // 3, which is then cut as well.
    const Case cases[] = {
        {"position 3 of an empty unbounded list", 0, {}, 3, {-1, -1, -1, 7}},
        {"position 0 of a full depth-1 list replaces the level", 1, {5}, 0, {7}},
        {"position 1 of a full depth-1 list does nothing", 1, {5}, 1, {5}},
        {"the front of a full list drops the deepest", 3, {5, 4, 3}, 0, {7, 5, 4}},
        {"the last position of a full list", 3, {5, 4, 3}, 2, {5, 4, 7}},
        {"the end of a list with room", 3, {5}, 1, {5, 7}},
        {"past the end, within the depth", 5, {5}, 3, {5, -1, -1, 7}},
        {"at the depth", 5, {5}, 5, {5}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PriceLevelList<PriceLevel> list(c.maxDepth);
        for (std::size_t i = 0; i < c.initial.size(); ++i)
            list.insert(i, level(c.initial[i]));
        list.insert(c.pos, level(7));
        EXPECT_EQ(prices(list), c.expected);
        // Levels that pad a gap must be fully empty, not just without a price: readers of the list
        // may look at quantity and count too.
        for (const PriceLevel& l : list)
        {
            if (l.price.mantissa == Rational::NO_VALUE)
            {
                EXPECT_EQ(l.price.denominator, 1u);
                EXPECT_EQ(l.qty, 0);
                EXPECT_EQ(l.orderCount, 0);
            }
        }
    }
}

TEST(PriceLevelList, AssignCutsToTheDepthAndABoundedListNeverReallocates)
{
    std::vector<PriceLevel> twelve;
    for (int i = 0; i < 12; ++i)
        twelve.push_back(level(100 - i));
    PriceLevelList<PriceLevel> list(10);
    // Taken while the list is still empty, so the later comparison also covers the first fill: the
    // full storage has to be there from construction.
    const PriceLevel* storage = list.data();
    list.assign(twelve.begin(), twelve.end());
    EXPECT_EQ(list.size(), 10u);
    // The prices run 100, 99 and so on, so index 9 holds 91, and 90 and 89 are cut.
    EXPECT_EQ(list[9].price.mantissa, 91);
    // i % 11 gives positions 0 to 10, which includes the one at the depth, where an insert has no
    // effect.
    for (int i = 0; i < 100; ++i)
        list.insert(static_cast<std::uint64_t>(i % 11), level(i));
    EXPECT_EQ(list.data(), storage);
    list.clear();
    EXPECT_TRUE(list.empty());
}

// Against a plain vector: an insert puts the level in (padding a gap) and
// then cuts the vector to the depth.
TEST(PriceLevelList, MatchesAPlainVectorOverRandomOperations)
{
    for (const std::uint64_t maxDepth : {0u, 1u, 5u, 10u})
    {
        SCOPED_TRACE(maxDepth);
        // The seed is fixed for each depth, so a failing step can be reproduced.
        std::mt19937 random(static_cast<unsigned>(maxDepth) + 11);
        PriceLevelList<PriceLevel> list(maxDepth);
        std::vector<PriceLevel> model;
        for (int step = 0; step < 5000; ++step)
        {
            SCOPED_TRACE(step);
            const std::int64_t price = static_cast<std::int64_t>(random() % 1000);
            // Positions reach 13, past the largest depth of 10, so that inserts beyond the bound
            // come up as well.
            const std::size_t pos = random() % 14;
            switch (random() % 3)
            {
            case 0:
                list.insert(pos, level(price));
                if (maxDepth == 0 || pos < maxDepth)
                {
                    // The model pads with default levels, which must read as NO_VALUE for the
                    // comparison to match the list's own padding.
                    if (pos > model.size())
                        model.resize(pos);
                    model.insert(model.begin() + static_cast<std::ptrdiff_t>(pos), level(price));
                    if (maxDepth != 0 && model.size() > maxDepth)
                        model.resize(maxDepth);
                }
                break;
            case 1:
                // Each side is guarded by its own size, so replace and remove are called with
                // existing positions only.
                if (pos < list.size())
                    list.replace(pos, level(price));
                if (pos < model.size())
                    model[pos] = level(price);
                break;
            default:
                if (pos < list.size())
                    list.remove(pos);
                if (pos < model.size())
                    model.erase(model.begin() + static_cast<std::ptrdiff_t>(pos));
                break;
            }
            // Keeps the unbounded list short, and tests that it goes on correctly after a clear.
            if (maxDepth == 0 && model.size() > 40)
            {
                model.clear();
                list.clear();
            }
            ASSERT_EQ(prices(list), prices(model));
        }
    }
}

}
}
