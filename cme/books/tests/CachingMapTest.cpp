/*
 * Checks a hash map against std::map by putting the same random operations through both and
 * comparing answers as it goes. A helper compares the full contents at intervals, through size,
 * load, sorted entries and iteration, so damage that a single lookup misses still shows up. Two
 * further tests cover what random integers cannot show: when stored values are released, seen
 * through weak pointers, and what is left after an insertion whose allocation throws.
 */
#include "cme/books/CachingMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace Quarn::CME::Telq
{
namespace
{

using Map = CachingMap<std::int32_t, int>;

// A failed ASSERT in here leaves this helper only, so the calling test records the failure and
// goes on with its next step.
void expectSame(Map& map, const std::map<std::int32_t, int>& model)
{
    ASSERT_EQ(map.size(), model.size());
    // Holds the load at three quarters without division: a capacity of 16 allows 12 entries (48 <=
    // 48) and not 13 (52 > 48).
    ASSERT_LE(4 * map.size(), 3 * map.capacity());
    const auto sorted = map.sortedEntries();
    ASSERT_TRUE(std::equal(sorted.begin(), sorted.end(), model.begin(), model.end(),
                           [](const auto& a, const auto& b) { return a.first == b.first && a.second == b.second; }));
    std::size_t visited = 0;
    for (const auto& entry : map)
    {
        ++visited;
        // at() throws for a key the model lacks, so a stale entry fails here, while the count
        // below catches entries the walk skips.
        ASSERT_EQ(model.at(entry.first), entry.second);
    }
    ASSERT_EQ(visited, model.size());
}

// Random operations against std::map, over key sets that exercise the
// probing: few keys (many hits and re-insertions), many keys (growth),
// keys of one stride (runs of equal homes under a weak hash), and the
// extremes of the key range.
TEST(CachingMapTest, behavesLikeAMap)
{
    struct Case
    {
        const char* name;
        std::int32_t (*key)(std::mt19937&);
        int steps;
    };
    const Case cases[] = {
        {"few keys", [](std::mt19937& r) { return std::int32_t(r() % 12); }, 3000},
        {"many keys", [](std::mt19937& r) { return std::int32_t(r() % 5000); }, 20000},
        {"one stride", [](std::mt19937& r) { return std::int32_t(r() % 300) * 65536; }, 6000},
        {"extremes",
         [](std::mt19937& r) {
             const std::int32_t keys[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX};
             return keys[r() % 7];
         },
         2000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::mt19937 random(20261214);
        Map map;
        std::map<std::int32_t, int> model;
        for (int step = 0; step < c.steps; ++step)
        {
            const std::int32_t key = c.key(random);
            // One draw in four looks up, two insert and one erases, so the key set fills up while
            // removals keep opening gaps in it.
            switch (random() % 4)
            {
            case 0:
            {
                const int* found = map.lookup(key);
                const auto expected = model.find(key);
                ASSERT_EQ(found != nullptr, expected != model.end()) << key;
                if (found != nullptr)
                {
                    ASSERT_EQ(*found, expected->second);
                    ASSERT_EQ(map.find(key)->second, expected->second);
                }
                else
                {
                    ASSERT_EQ(map.find(key), map.end());
                }
                break;
            }
            case 1:
            case 2:
            {
                const int value = int(random() % 1000);
                const auto result = map.insert(key, value);
                // Like emplace, an insertion on a present key must return false and leave the old
                // value: with 5 holding 10, inserting 20 still reads 10.
                ASSERT_EQ(result.second, model.emplace(key, value).second) << key;
                ASSERT_EQ(result.first->first, key);
                ASSERT_EQ(result.first->second, model.at(key));
                break;
            }
            // The key is not checked first, so erasing an absent key has to be harmless.
            default:
                map.erase(key);
                model.erase(key);
            }
            if (step % 97 == 0)
                expectSame(map, model);
        }
        expectSame(map, model);
        // Emptying the map by removals leaves nothing to find.
        for (const auto& entry : model)
            map.erase(entry.first);
        EXPECT_TRUE(map.empty());
        for (const auto& entry : model)
            EXPECT_EQ(map.lookup(entry.first), nullptr);
        EXPECT_EQ(map.begin(), map.end());
    }
}

// Every value put in is released exactly once, whichever way it leaves:
// erase (with the entries behind it shifted back), clear, the map's end,
// and a move during growth does not release it early.
TEST(CachingMapTest, releasesEveryValueOnce)
{
    std::vector<std::weak_ptr<int>> watched;
    {
        CachingMap<std::int32_t, std::shared_ptr<int>> map;
        for (std::int32_t key = 0; key < 200; ++key)
        {
            auto value = std::make_shared<int>(key);
            watched.push_back(value);
            map.insert(key * 1024, value);
        }
        for (std::int32_t key = 0; key < 200; ++key)
            ASSERT_EQ(*(*map.lookup(key * 1024)), key);
        for (std::int32_t key = 0; key < 200; key += 2)
            map.erase(key * 1024);
        for (std::int32_t key = 0; key < 200; ++key)
        {
            // The map holds the only strong references by now, so an even key whose pointer
            // lingered in a vacated slot would show as not expired.
            ASSERT_EQ(watched[std::size_t(key)].expired(), key % 2 == 0) << key;
            if (key % 2 == 1)
            {
                ASSERT_EQ(*(*map.lookup(key * 1024)), key);
            }
        }
        map.clear();
        for (const auto& value : watched)
            ASSERT_TRUE(value.expired());
        EXPECT_TRUE(map.empty());
        // Ten new values stay in the map until the inner scope closes, which leaves their release
        // to its destructor.
        watched.clear();
        for (std::int32_t key = 0; key < 10; ++key)
        {
            auto value = std::make_shared<int>(key);
            watched.push_back(value);
            map.insert(key, value);
        }
    }
    for (const auto& value : watched)
        EXPECT_TRUE(value.expired());
}

// An allocator that fails on request.
template <typename T>
struct FailingAllocator
{
    using value_type = T;
    explicit FailingAllocator(bool* fail)
        : fail(fail)
    {
    }
    // Lets a container rebind the allocator to its own element type; sharing the pointer keeps
    // that copy under the same switch.
    template <typename U>
    FailingAllocator(const FailingAllocator<U>& other)
        : fail(other.fail)
    {
    }
    T* allocate(std::size_t n)
    {
        if (*fail)
            throw std::bad_alloc();
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) { std::allocator<T>().deallocate(p, n); }
    // Not owned: the flag must outlive the map that holds this allocator.
    bool* fail;
};

TEST(CachingMapTest, aGrowthThatCannotAllocateLeavesTheMapAsItWas)
{
    bool fail = false;
    CachingMap<std::int32_t, int, FailingAllocator<int>> map {FailingAllocator<int>(&fail)};
    // Filled up to the insertion that needs a larger table.
    std::int32_t count = 0;
    // The zero test admits the first insertion, as 4 * 1 <= 0 would end the loop at once. At a
    // capacity of 16 the loop stops with 12 entries, since 4 * 13 = 52 exceeds 48.
    for (; map.capacity() == 0 || 4 * (map.size() + 1) <= 3 * map.capacity(); ++count)
        map.insert(count, count);
    const std::size_t capacity = map.capacity();
    fail = true;
    EXPECT_THROW(map.insert(count, count), std::bad_alloc);
    // A present key needs no room.
    EXPECT_FALSE(map.insert(3, 30).second);
    fail = false;
    EXPECT_EQ(map.size(), std::size_t(count));
    EXPECT_EQ(map.capacity(), capacity);
    // This includes key 3, which must still read 3 after the refused insertion of 30.
    for (std::int32_t key = 0; key < count; ++key)
        EXPECT_EQ(*map.lookup(key), key);
    EXPECT_EQ(map.lookup(count), nullptr);
    EXPECT_TRUE(map.insert(count, count).second);
    EXPECT_EQ(map.capacity(), 2 * capacity);
}

}
}
