/*
 * Checks that merging a direct and an implied book gives, per side, one list of levels with the
 * best price first, cut at the target's depth. Small cases spell the expected sides out as text,
 * and a random test holds the merge against a plain sort-and-group reference. A merged level
 * points at the source levels it was made from, or at a shared null level for an absent part, so
 * the source books have to live as long as the target is read.
 */
#include "cme/books/ConsolidatedBook.h"
#include "cme/books/tests/support/TestBooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <vector>

namespace Quarn::CME::Telq::Testing
{
namespace
{

// "price/quantity" per consolidated level (mantissas), with "D", "I" or "DI"
// for the parts present.
std::string consolidatedText(const ConsolidatedBook::Side& side)
{
    std::string text;
    for (const ConsolidatedPriceLevel& level : side)
    {
        if (!text.empty())
            text += ' ';
        text += std::to_string(level.price().mantissa) + "/" + std::to_string(level.quantity());
        // Both pointers are followed without a check, so an absent part must be an undefined level
        // and not a null pointer.
        text += level.direct->defined ? "D" : "";
        text += level.implied->defined ? "I" : "";
    }
    return text;
}

TEST(ConsolidatedBookTest, examples)
{
    struct Case
    {
        const char* name;
        unsigned char directDepth, impliedDepth;
        const char* directBids;
        const char* impliedBids;
        const char* directOffers;
        const char* impliedOffers;
        const char* bids;
        const char* offers;
    };
    // Level p holds quantity 10p.
    const Case cases[] = {
        {"merge of bids", 3, 2, "101 100", "100 99", "", "", "101/1010D 100/2000DI 99/990I", ""},
        {"equal offers add up", 3, 2, "", "", "102", "102", "", "102/2040DI"},
        {"holes are skipped", 3, 2, "103 _ 101", "", "", "", "103/1030D 101/1010D", ""},
        {"cut at the depth", 3, 2, "103 102 101", "104 100", "", "", "104/1040I 103/1030D 102/1020D", ""},
        {"offers best first", 2, 2, "", "", "5 7", "6 8", "", "5/50D 6/60I"},
        {"empty sides", 3, 2, "", "", "", "", "", ""},
        {"adjacent equal direct levels, the later one stays", 3, 1, "100 100 99", "", "", "", "100/1000D 99/990D", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestBook<DirectBook> direct(c.directDepth);
        TestBook<ImpliedBook> implied(c.impliedDepth);
        TestBook<ConsolidatedBook> target(std::max(c.directDepth, c.impliedDepth));
        fillSide(direct.book().bids, c.directBids);
        fillSide(direct.book().offers, c.directOffers);
        fillSide(implied.book().bids, c.impliedBids);
        fillSide(implied.book().offers, c.impliedOffers);
        // In the first case both books hold 100 with 1000 each, giving 100/2000DI between 101 and
        // 99. In the cut at depth 3, 104, 103 and 102 fill the target and 101 and 100 fall away.
        consolidate(target.book(), direct.book(), implied.book());
        EXPECT_EQ(consolidatedText(target.book().bids), c.bids);
        EXPECT_EQ(consolidatedText(target.book().offers), c.offers);
        EXPECT_EQ(target.book().state, BookState::Latest);
    }
}

TEST(ConsolidatedBookTest, aMissingSourceIsTheNullBook)
{
    TestBook<DirectBook> direct(3);
    TestBook<ConsolidatedBook> target(3);
    fillSide(direct.book().bids, "5 _ 4");
    consolidate(target.book(), direct.book(), nullImpliedBook());
    EXPECT_EQ(consolidatedText(target.book().bids), "5/50D 4/40D");
    EXPECT_EQ(target.book().bids[0].implied, ConsolidatedPriceLevel::null().implied);
    consolidate(target.book(), nullDirectBook(), nullImpliedBook());
    // The same target held two bids before, so this also shows that a merge replaces the earlier
    // levels.
    EXPECT_EQ(target.book().bids.size(), 0);
}

TEST(ConsolidatedBookTest, effectiveQuantitySaturates)
{
    DirectPriceLevel direct;
    direct.defined = true;
    direct.quantity = INT32_MAX - 1;
    ImpliedPriceLevel implied;
    implied.defined = true;
    implied.quantity = INT32_MAX - 1;
    ConsolidatedPriceLevel level;
    level.direct = &direct;
    level.implied = &implied;
    // The plain sum would be 4294967292, beyond 32 bits signed, so it stops at the upper limit.
    EXPECT_EQ(level.quantity(), INT32_MAX);
    // The level sees this through its pointer. The sum, -2147483652, lies below INT32_MIN and
    // stops there.
    direct.quantity = INT32_MIN + 1;
    implied.quantity = -5;
    EXPECT_EQ(level.quantity(), INT32_MIN);
    // The quantity stays in the level, but an undefined part no longer counts.
    direct.defined = false;
    EXPECT_EQ(level.quantity(), -5);
}

// The reference: every defined level of both sides, best first (implied
// before direct at one price), grouped by price, each part the last level of
// its side at that price, cut at the depth.
struct NaiveLevel
{
    long price;
    const DirectPriceLevel* direct = nullptr;
    const ImpliedPriceLevel* implied = nullptr;
};

std::vector<NaiveLevel> naiveMerge(const DirectBook::Side& direct, const ImpliedBook::Side& implied, bool bids,
                                   unsigned depth)
{
    std::vector<NaiveLevel> all;
    // Implied levels go in first, and the stable sort keeps that order at equal prices, along with
    // each side's own order, which decides the later of two repeated levels.
    for (const ImpliedPriceLevel& level : implied)
        if (level.defined)
            all.push_back({level.price.mantissa, nullptr, &level});
    for (const DirectPriceLevel& level : direct)
        if (level.defined)
            all.push_back({level.price.mantissa, &level, nullptr});
    std::stable_sort(all.begin(), all.end(), [bids](const NaiveLevel& a, const NaiveLevel& b) {
        return bids ? a.price > b.price : a.price < b.price;
    });
    std::vector<NaiveLevel> merged;
    for (const NaiveLevel& level : all)
    {
        if (merged.empty() || merged.back().price != level.price)
        {
            // Checked only when a new price starts, so at a full depth more parts can still join
            // the last price. With depth 1 and 100 on both sides, the two merge and 99 ends the
            // loop.
            if (merged.size() == depth)
                break;
            merged.push_back({level.price});
        }
        if (level.direct != nullptr)
            merged.back().direct = level.direct;
        if (level.implied != nullptr)
            merged.back().implied = level.implied;
    }
    return merged;
}

// A side sorted best first, with repeated prices and holes.
template <typename Side>
void randomSide(Side& side, unsigned depth, bool bids, std::mt19937& random)
{
    using Level = typename Side::value_type;
    side.clear();
    const unsigned count = random() % (depth + 1);
    long price = bids ? 120 : 80;
    for (unsigned i = 0; i < count; ++i)
    {
        // A step of 0 repeats a price and a step of 2 leaves a gap. Ten levels at most take bids
        // from 120 down to no less than 100, and offers from 80 up to no more than 100.
        price += (bids ? -1 : 1) * long(random() % 3);
        Level level;
        // About one level in five is a hole that still carries a price and quantity, which the
        // merge has to ignore.
        level.defined = random() % 5 != 0;
        level.price = Decimal(price, -9);
        level.quantity = std::int32_t(random() % 50);
        side.resize(static_cast<unsigned char>(side.size() + 1), level);
    }
}

TEST(ConsolidatedBookTest, matchesANaiveMerge)
{
    std::mt19937 random(124);
    for (int round = 0; round < 3000; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        // Depths run from 0 to 10, so a book with no room, or a target with none, can come up too.
        const unsigned directDepth = random() % 11;
        const unsigned impliedDepth = random() % 11;
        const unsigned depth = std::max(directDepth, impliedDepth);
        TestBook<DirectBook> direct(static_cast<unsigned char>(directDepth));
        TestBook<ImpliedBook> implied(static_cast<unsigned char>(impliedDepth));
        TestBook<ConsolidatedBook> target(static_cast<unsigned char>(depth));
        // Bids and offers overlap so that prices meet across the sides too.
        for (const bool bids : {true, false})
        {
            randomSide(bids ? direct.book().bids : direct.book().offers, directDepth, bids, random);
            randomSide(bids ? implied.book().bids : implied.book().offers, impliedDepth, bids, random);
        }
        consolidate(target.book(), direct.book(), implied.book());
        for (const bool bids : {true, false})
        {
            const ConsolidatedBook::Side& side = bids ? target.book().bids : target.book().offers;
            const std::vector<NaiveLevel> expected = naiveMerge(bids ? direct.book().bids : direct.book().offers,
                                                                bids ? implied.book().bids : implied.book().offers,
                                                                bids, depth);
            ASSERT_EQ(side.size(), expected.size());
            for (unsigned i = 0; i < expected.size(); ++i)
            {
                const ConsolidatedPriceLevel& level = side[static_cast<unsigned char>(i)];
                ASSERT_EQ(level.price().mantissa, expected[i].price);
                // Comparing addresses tells which of several levels at one price was taken, even
                // when their quantities agree.
                ASSERT_EQ(level.direct, expected[i].direct ? expected[i].direct : ConsolidatedPriceLevel::null().direct);
                ASSERT_EQ(level.implied,
                          expected[i].implied ? expected[i].implied : ConsolidatedPriceLevel::null().implied);
            }
        }
    }
}

}
}
