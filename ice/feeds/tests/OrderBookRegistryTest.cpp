#include "ice/feeds/OrderBookRegistry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace Quarn::HandlerCore::MarketData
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
    EXPECT_EQ(registry.size(), 301u);
    EXPECT_FALSE(registry.contains(8));
}

}
}
