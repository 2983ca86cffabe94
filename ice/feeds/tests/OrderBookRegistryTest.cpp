/*
 * Exercises a keyed registry that takes books as shared pointers and hands them back as raw
 * pointers. The first test follows single keys through misses, a rejected duplicate and table
 * growth. The second fills a new registry from each of several key sets and checks hits, near
 * misses and iteration against a std::set. Each registry gets its own PoolManager, so no state
 * passes between tests or cases.
 */
#include "ice/feeds/OrderBookRegistry.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace Quarn::ICE::iMpact::MarketData
{
namespace
{

using Registry = OrderBookRegistry<int, std::string>;

TEST(OrderBookRegistry, LookupsFindTheInsertedBooksAndCreateNone)
{
    Registry registry(std::make_shared<PoolManager>());
    EXPECT_FALSE(registry.find(7));
    EXPECT_EQ(registry.size(), 0u);

    ASSERT_TRUE(registry.insert(7, std::make_shared<std::string>("seven")));
    // A duplicate key is refused and the first book stays: the text read below is still "seven",
    // not "other".
    EXPECT_FALSE(registry.insert(7, std::make_shared<std::string>("other")));
    const std::string* seven = registry.find(7);
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(*seven, "seven");

    // A book found before the table grows is found at the same address after.
    for (int key = 100; key < 400; ++key)
        registry.insert(key, std::make_shared<std::string>(std::to_string(key)));
    EXPECT_EQ(registry.find(7), seven);
    EXPECT_FALSE(registry.find(8));
    EXPECT_EQ(registry.find(7), seven);
    EXPECT_EQ(*registry.find(399), "399");
    EXPECT_EQ(*registry.find(100), "100");
    EXPECT_EQ(registry.find(7), seven);
    // Key 7 plus the 300 keys 100 to 399; an entry created by the failed lookup of 8 would make it
    // 302.
    EXPECT_EQ(registry.size(), 301u);
    EXPECT_FALSE(registry.contains(8));
}

TEST(OrderBookRegistry, FindsEveryKeyAmongManyAndNoOther)
{
    struct Case
    {
        const char* name;
        std::vector<int> keys;
    };
    std::vector<int> sequential;
    for (int key = 0; key < 5000; ++key)
        sequential.push_back(key);
    std::vector<int> spread;
    // The fixed seed gives the same keys on every run.
    std::mt19937 random(58);
    for (int i = 0; i < 3000; ++i)
        spread.push_back(static_cast<int>(random()));
    // Multiples of a power of two share their low bits, which a hash on the
    // low bits alone would map to few slots.
    std::vector<int> multiples;
    for (int i = -1000; i < 1000; ++i)
        multiples.push_back(i * 65536);
    const Case cases[] = {
        {"one key", {7}},
        {"extremes", {INT_MIN, INT_MIN + 1, -1, 0, 1, INT_MAX - 1, INT_MAX}},
        {"sequential", sequential},
        {"random", spread},
        {"multiples of 65536", multiples},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Registry registry(std::make_shared<PoolManager>());
        // The set drops repeated draws, so every insert below must succeed and the sizes can be
        // compared.
        const std::set<int> keys(c.keys.begin(), c.keys.end());
        for (int key : keys)
            ASSERT_TRUE(registry.insert(key, std::make_shared<std::string>(std::to_string(key))));
        EXPECT_EQ(registry.size(), keys.size());
        for (int key : keys)
        {
            const std::string* book = registry.find(key);
            ASSERT_NE(book, nullptr) << key;
            EXPECT_EQ(*book, std::to_string(key));
            EXPECT_FALSE(registry.insert(key, std::make_shared<std::string>("again")));
            // Near misses differ from a stored key in one bit: 7 gives 6, 65543 and 1073741831.
            // Neighbours that are themselves stored, common in the sequential set, are skipped.
            for (int other : {key ^ 1, key ^ 0x10000, key ^ 0x40000000})
            {
                if (keys.count(other) == 0)
                {
                    EXPECT_FALSE(registry.contains(other)) << other;
                }
            }
        }
        std::size_t walked = 0;
        for (const auto& entry : registry)
        {
            EXPECT_EQ(registry.find(entry.first), entry.second.get());
            // The count exposes an entry that iteration skips or visits twice.
            ++walked;
        }
        EXPECT_EQ(walked, keys.size());
    }
}

}
}
