/*
 * Checks the table that the player keeps for its pairs of source and tag. find() makes a pair with
 * its pipe at the first lookup and must return the same object later, however many pairs came in
 * between. Whether a tag is paced is kept by tag alone and can be set before any pair exists.
 */
#include "ice/handler-core/LogPlayerPairs.h"

#include "ice/handler-core/LogPlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

using Quarn::HandlerCore::Common::LogPlayer;
using Quarn::HandlerCore::Common::LogPlayerPair;
using Quarn::HandlerCore::Common::LogPlayerPairs;

struct Key
{
    std::string source;
    int tag;
};

TEST(LogPlayerPairsTest, EachPairIsMadeOnceAndFoundAgainPastTheRecentOnes)
{
    struct Case
    {
        const char* name;
        // Looked up in this order, twice over.
        std::vector<Key> keys;
    };
    std::vector<Key> many;
    // Three times as many keys as the recent ones, with distinct tags and only five sources, so
    // that most lookups have to go past the recent pairs.
    for (int i = 0; i < static_cast<int>(LogPlayerPairs::recentPairs_) * 3; ++i)
        many.push_back({"S" + std::to_string(i % 5), i});
    const Case cases[] = {
        {"one pair", {{"A", 1}}},
        {"same source, other tags; same tag, other sources", {{"A", 1}, {"A", 2}, {"B", 1}, {"AB", 1}}},
        {"more pairs than the recent ones", many},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogPlayerPairs pairs;
        std::vector<LogPlayerPair*> first;
        for (const Key& key : c.keys)
        {
            LogPlayerPair& pair = pairs.find(key.source, key.tag);
            EXPECT_EQ(key.source, pair.source);
            EXPECT_EQ(key.tag, pair.tag);
            ASSERT_NE(nullptr, pair.pipe);
            // Compares addresses: two different keys must not share a pair.
            for (LogPlayerPair* earlier : first)
                EXPECT_NE(earlier, &pair);
            first.push_back(&pair);
        }
        // The second pass goes backwards from the pair made last. The addresses from the first
        // pass must still be right, so adding pairs may not move the earlier ones.
        for (std::size_t i = c.keys.size(); i-- > 0;)
            EXPECT_EQ(first[i], &pairs.find(c.keys[i].source, c.keys[i].tag)) << c.keys[i].source << " " << c.keys[i].tag;
    }
}

TEST(LogPlayerPairsTest, AnEmptySourceIsRefused)
{
    LogPlayerPairs pairs;
    EXPECT_THROW(pairs.find("", 1), LogPlayer::Exception::EmptyDataSource);
}

TEST(LogPlayerPairsTest, TagsArePacedUnlessSetOtherwise)
{
    struct Setting
    {
        int tag;
        bool paced;
    };
    struct Case
    {
        const char* name;
        std::vector<Setting> settings;
        std::vector<int> unpaced;
    };
    // The last setting for a tag decides. Settings are not counted, so one true undoes two times
    // false.
    const Case cases[] = {
        {"every tag at first", {}, {}},
        {"one unpaced", {{7, false}}, {7}},
        {"unpaced twice, paced once", {{7, false}, {7, false}, {7, true}}, {}},
        {"two tags", {{7, false}, {8, false}, {7, true}}, {8}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogPlayerPairs pairs;
        for (const Setting& setting : c.settings)
            pairs.setPaced(setting.tag, setting.paced);
        // The range includes 6 and 9, which no case sets, to show that a setting does not spill
        // over to other tags.
        for (int tag = 6; tag <= 9; ++tag)
        {
            const bool unpaced = std::find(c.unpaced.begin(), c.unpaced.end(), tag) != c.unpaced.end();
            EXPECT_EQ(!unpaced, pairs.paced(tag)) << tag;
        }
    }
}

}
