#include "cme/books/CachingMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <map>
#include <random>
#include <string>

namespace Quarn::CME::Telq
{
namespace
{

// The reference: a std::map for the contents and a list of keys in order of
// admission (front = most recent), cut at the cache size.
struct Model
{
    static constexpr std::size_t cacheSize_ = 8;

    std::map<int, int> contents;
    std::list<int> cache;

    void admit(int key)
    {
        cache.push_front(key);
        if (cache.size() > cacheSize_)
            cache.pop_back();
    }

    bool find(int key)
    {
        if (std::find(cache.begin(), cache.end(), key) != cache.end())
            return true;
        if (contents.count(key) == 0)
            return false;
        admit(key);
        return true;
    }

    bool insert(int key, int value)
    {
        if (!contents.emplace(key, value).second)
            return false;
        admit(key);
        return true;
    }

    void erase(int key)
    {
        cache.remove(key);
        contents.erase(key);
    }
};

void expectSame(CachingMap<int, int, 8>& map, const Model& model)
{
    ASSERT_EQ(map.size(), model.contents.size());
    ASSERT_TRUE(std::equal(map.begin(), map.end(), model.contents.begin(), model.contents.end()));
    ASSERT_EQ(map.cacheSize(), model.cache.size());
    std::size_t i = 0;
    for (const int key : model.cache)
        ASSERT_EQ(map.cachedKey(i++), key) << "cache entry " << i - 1;
}

TEST(CachingMapTest, behavesLikeAMapWithAnAdmissionOrderedCache)
{
    std::mt19937 random(20261214);
    for (int round = 0; round < 200; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        CachingMap<int, int, 8> map;
        Model model;
        // Small key ranges give many hits, large ones many evictions.
        const int keys = round % 2 == 0 ? 12 : 40;
        for (int step = 0; step < 300; ++step)
        {
            const int key = int(random() % keys);
            switch (random() % 4)
            {
            case 0:
            case 1:
            {
                // The first cached entry alone, without touching the cache.
                const int* first = map.findFirstCached(key);
                ASSERT_EQ(first != nullptr, !model.cache.empty() && model.cache.front() == key);
                if (first != nullptr)
                {
                    ASSERT_EQ(*first, model.contents[key]);
                }
                const auto found = map.find(key);
                const bool expected = model.find(key);
                ASSERT_EQ(found != map.end(), expected);
                if (expected)
                {
                    ASSERT_EQ(found->second, model.contents[key]);
                }
                break;
            }
            case 2:
            {
                const int value = int(random() % 1000);
                const auto result = map.insert(key, value);
                ASSERT_EQ(result.second, model.insert(key, value));
                ASSERT_EQ(result.first->first, key);
                break;
            }
            default:
                map.erase(key);
                model.erase(key);
            }
            expectSame(map, model);
        }
        map.clear();
        ASSERT_TRUE(map.empty());
        ASSERT_EQ(map.cacheSize(), 0u);
    }
}

TEST(CachingMapTest, aHitKeepsTheOrderAndTheNinthAdmissionEvictsTheFirst)
{
    CachingMap<int, int, 8> map;
    for (int key = 1; key <= 8; ++key)
        map.insert(key, key);
    map.find(1); // hit: no reordering
    map.insert(9, 9);
    ASSERT_EQ(map.cacheSize(), 8u);
    std::string order;
    for (std::size_t i = 0; i < map.cacheSize(); ++i)
        order += std::to_string(map.cachedKey(i));
    EXPECT_EQ(order, "98765432");
    // Key 1 is still in the tree and is admitted again on its next lookup.
    ASSERT_NE(map.find(1), map.end());
    EXPECT_EQ(map.cachedKey(0), 1);
}

}
}
