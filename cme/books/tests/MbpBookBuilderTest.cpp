/*
 * Checks the strict and natural builders that apply market-by-price entries to one side of a book.
 * A short entry description is encoded into a real message, read back as an entry, and applied to
 * a side whose text form is then compared with the expected one. Hand-written tables pin down the
 * rules for incremental and snapshot entries. After them a plain vector model takes the same
 * random updates as the real side, and the two must agree on result and content after each update.
 * Updates that return false are compared too, because some of them still alter the side.
 */
#include "cme/books/BookUpdateFailure.h"
#include "cme/books/MbpBookBuilder.h"
#include "cme/books/tests/support/TestBooks.h"
#include "cme/books/tests/support/TestMessages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace Quarn::CME::Telq::Testing
{
namespace
{

// Strict refuses an update that does not fit the levels present, while Natural accepts gaps up to
// the depth and fills them with undefined levels.
enum Kind
{
    Strict,
    Natural
};

// An incremental entry applied as the book updater applies it: the common
// actions inline, the others out of line, by the builder of `kind`.
bool applyUpdate(Kind kind, std::uint8_t depth, DirectBook::Side& side, const IncrementalRefreshBook46::Entry& entry)
{
    // The lambda is generic because the two builders are different types, so one body can serve
    // both. The split by action has to stay: only actions accepted by commonMbpBookUpdate go to
    // the function that takes the action as an argument.
    const auto apply = [&](const auto& builder) {
        const UpdateAction::Enum action = entry.updateAction();
        if (commonMbpBookUpdate(action))
            return applyCommonMbpBookUpdate(builder, depth, side, entry, action);
        return applyRareMbpBookUpdate(builder, depth, side, entry);
    };
    if (kind == Strict)
        return apply(StrictMbpBookBuilder<DirectBook>::instance());
    return apply(MbpBookNaturalRefresher<DirectBook>::instance());
}

// These numbers go into the encoded entry and come back in the failure text, so a refused
// DeleteFrom reads "action=4". The random test also relies on their being one byte wide.
constexpr std::uint8_t New = 0, Change = 1, Delete = 2, DeleteThru = 3, DeleteFrom = 4, Overlay = 5;

// Many rows come in pairs that differ only in the builder. With three levels present, New at level
// 4 appends for either builder. New at level 5 would leave position 4 empty: strict returns false
// and keeps the side, natural gives "1/10/1 2/20/2 3/30/3 _ 9/90/9".
TEST(MbpBookBuilderTest, rulesOfBothBuildersForEveryAction)
{
    struct Case
    {
        // Shown by SCOPED_TRACE when a check fails, as the rows share the same assertions.
        const char* name;
        Kind kind;
        unsigned char depth;
        const char* before;
        BookEntrySpec entry;
        // False does not imply an untouched side. New with no price, size or orders returns false
        // after inserting a hole, and a strict DeleteFrom of 3 on two levels returns false after
        // removing both. That is why "after" is compared in the refused rows as well.
        bool applied;
        const char* after;
        // Null skips the text check, as in the rows that are applied. The text depends on the
        // entry alone, not on the book. For Overlay it adds price and size, with N/A for an absent
        // one, and the price is scaled by nine decimals: 1250000000 reads 1.25.
        const char* details;
    };
    // Level p of "before" has quantity 10p and p orders; entries bring price 9.
    const Case cases[] = {
        {"strict new on a full side", Strict, 3, "1 2 3", {'0', New, 1, 9, 90, 9}, true, "9/90/9 1/10/1 2/20/2", nullptr},
        {"natural new on a full side", Natural, 3, "1 2 3", {'0', New, 1, 9, 90, 9}, true, "9/90/9 1/10/1 2/20/2", nullptr},
        {"strict new after the last", Strict, 10, "1 2 3", {'0', New, 4, 9, 90, 9}, true, "1/10/1 2/20/2 3/30/3 9/90/9", nullptr},
        {"strict new leaving a hole", Strict, 10, "1 2 3", {'0', New, 5, 9, 90, 9}, false, "1/10/1 2/20/2 3/30/3", "[action=0,level=5]"},
        {"natural new leaving a hole", Natural, 10, "1 2 3", {'0', New, 5, 9, 90, 9}, true, "1/10/1 2/20/2 3/30/3 _ 9/90/9", nullptr},
        {"strict new beyond the depth", Strict, 3, "1 2", {'0', New, 4, 9, 90, 9}, false, "1/10/1 2/20/2", "[action=0,level=4]"},
        {"natural new beyond the depth", Natural, 3, "1 2", {'0', New, 4, 9, 90, 9}, false, "1/10/1 2/20/2", "[action=0,level=4]"},
        {"strict new at level 0", Strict, 10, "1", {'0', New, 0, 9, 90, 9}, false, "1/10/1", "[action=0,level=0]"},
        {"natural new at level 0", Natural, 255, "1", {'0', New, 0, 9, 90, 9}, false, "1/10/1", "[action=0,level=0]"},
        {"new with the price alone keeps the old rest", Strict, 10, "1 2", {'0', New, 1, 9, none, none}, true, "9/10/1 1/10/1 2/20/2", nullptr},
        {"new with nothing inserts a hole and fails", Strict, 10, "1 2", {'0', New, 1, noPrice, none, none}, false, "_ 1/10/1 2/20/2", "[action=0,level=1]"},
        {"strict change in place", Strict, 10, "1 2", {'0', Change, 2, noPrice, 70, none}, true, "1/10/1 2/70/2", nullptr},
        {"strict change beyond the side", Strict, 10, "1 2", {'0', Change, 4, 9, 90, 9}, false, "1/10/1 2/20/2", "[action=1,level=4]"},
        {"natural change beyond the side", Natural, 10, "1 2", {'0', Change, 4, 9, 90, 9}, true, "1/10/1 2/20/2 _ 9/90/9", nullptr},
        {"natural change beyond the depth", Natural, 3, "1 2", {'0', Change, 4, 9, 90, 9}, false, "1/10/1 2/20/2", "[action=1,level=4]"},
        {"change at level 0", Natural, 10, "1", {'0', Change, 0, 9, 90, 9}, false, "1/10/1", "[action=1,level=0]"},
        {"delete the best", Strict, 10, "1 2 3", {'0', Delete, 1}, true, "2/20/2 3/30/3", nullptr},
        {"strict delete beyond the side", Strict, 10, "1 2", {'0', Delete, 3}, false, "1/10/1 2/20/2", "[action=2,level=3]"},
        {"natural delete beyond the side", Natural, 10, "1 2", {'0', Delete, 3}, true, "1/10/1 2/20/2", nullptr},
        {"natural delete beyond the depth", Natural, 3, "1 2", {'0', Delete, 4}, false, "1/10/1 2/20/2", "[action=2,level=4]"},
        {"delete at level 0", Natural, 10, "1 2", {'0', Delete, 0}, false, "1/10/1 2/20/2", "[action=2,level=0]"},
        {"delete thru", Strict, 10, "1 2", {'0', DeleteThru, 1}, true, "", nullptr},
        {"delete thru an empty side", Strict, 10, "", {'0', DeleteThru, 0}, true, "", nullptr},
        {"delete from the best two", Strict, 10, "1 2 3", {'0', DeleteFrom, 2}, true, "3/30/3", nullptr},
        {"delete from 0", Strict, 10, "1 2", {'0', DeleteFrom, 0}, true, "1/10/1 2/20/2", nullptr},
        {"strict delete from past the side", Strict, 10, "1 2", {'0', DeleteFrom, 3}, false, "", "[action=4,level=3]"},
        {"natural delete from past the side", Natural, 10, "1 2", {'0', DeleteFrom, 3}, true, "", nullptr},
        {"overlay without price and size deletes", Strict, 10, "1 2 3", {'0', Overlay, 2, noPrice, none, 4}, true, "1/10/1 3/30/3", nullptr},
        {"overlay with a price inserts", Strict, 3, "1 2 3", {'0', Overlay, 2, 9, none, none}, true, "1/10/1 9/20/2 2/20/2", nullptr},
        {"strict overlay past the side", Strict, 10, "", {'0', Overlay, 2, noPrice, 7, none}, false, "", "[action=5,level=2,entryPrice=N/A,entrySize=7]"},
        {"overlay delete past the side", Strict, 10, "1", {'0', Overlay, 3, noPrice, none, none}, false, "1/10/1", "[action=5,level=3,entryPrice=N/A,entrySize=N/A]"},
        {"overlay details with a price", Strict, 1, "1", {'0', Overlay, 2, 1250000000, none, none}, false, "1/10/1", "[action=5,level=2,entryPrice=1.25,entrySize=N/A]"},
        {"strict unknown action", Strict, 10, "1", {'0', 9, 1, 9, 90, 9}, false, "1/10/1", "[action=9,level=1]"},
        {"natural unknown action", Natural, 10, "1", {'0', 200, 1, 9, 90, 9}, false, "1/10/1", "[action=200,level=1]"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestBook<DirectBook> book(c.depth);
        fillSide(book.book().bids, c.before);
        // The message is a named local so that it outlives the entry read through its view, which
        // is used until the end of the loop body.
        const auto message = bookRefresh({c.entry});
        const IncrementalRefreshBook46::Entry entry = message.view().entries()[0];
        EXPECT_EQ(applyUpdate(c.kind, c.depth, book.book().bids, entry), c.applied);
        EXPECT_EQ(sideText(book.book().bids), c.after);
        if (c.details != nullptr)
        {
            std::string details;
            bookUpdateDetails(details, entry);
            EXPECT_EQ(details, c.details);
        }
    }
}

// The quantities in the summary count levels, not volume: bids "1 2 3" hold 10, 20 and 30 lots,
// yet bidQty is 3.
TEST(MbpBookBuilderTest, failureTextNamesTheBookAndTheUpdate)
{
    TestBook<DirectBook> direct(10);
    fillSide(direct.book().bids, "1 2 3");
    fillSide(direct.book().offers, "4 5 6 7");
    const auto message = bookRefresh({{'0', Change, 5, 9, 90, 9}});
    std::string text;
    bookUpdateFailureDetails(text, direct.book(), message.view().entries()[0]);
    EXPECT_EQ(text, "Atomic update can't be properly applied to the book. Book details "
                    "[type=Direct,depth=10,bidQty=3,offerQty=4]. Book update details [action=1,level=5]. ");
    TestBook<ImpliedBook> implied(2);
    // Emptied first so that the next comparison sees the summary alone, whether or not bookSummary
    // appends to its argument.
    text.clear();
    bookSummary(text, implied.book());
    EXPECT_EQ(text, "[type=Implied,depth=2,bidQty=0,offerQty=0]");
}

// Snapshot entries carry a signed level, so values that an unsigned incremental level cannot hold
// need their own check through add.
TEST(MbpBookBuilderTest, snapshotLevelsBelowOneFail)
{
    struct Case
    {
        const char* name;
        signed char level;
        // The refused rows use depth 255 so that the depth limit cannot be what stops them. Read
        // as an unsigned byte, -1 is 255 and -128 is 128, both within that depth, and so is 127.
        // The natural builder would fill the gap up to such a level if it relied on the depth
        // alone.
        unsigned char depth;
        bool applied;
        const char* after;
    };
    const Case cases[] = {
        {"level 1", 1, 10, true, "9/90/9 1/10/1"},
        {"level 2", 2, 10, true, "1/10/1 9/90/9"},
        {"null level", 127, 255, false, "1/10/1"},
        {"level 0", 0, 255, false, "1/10/1"},
        {"level -1", -1, 255, false, "1/10/1"},
        {"level -128", -128, 255, false, "1/10/1"},
    };
    for (const Kind kind : {Strict, Natural})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (kind == Strict ? " strict" : " natural"));
            SbeEncoder encoder;
            encoder.message(52, std::uint16_t(SnapshotFullRefresh52::minimumRootSize_));
            encoder.group(SnapshotFullRefresh52::Entry::minimumSize_, 1).entry();
            // Fields are written by byte offset within the entry: an 8-byte price at 0, then
            // 4-byte size and order count at 8 and 12, which puts the level at 16. They must agree
            // with the layout that SnapshotFullRefresh52::Entry reads.
            encoder.set<std::int64_t>(0, 9).set<std::int32_t>(8, 90).set<std::int32_t>(12, 9);
            encoder.set<signed char>(16, c.level).set<char>(21, '0');
            const TypedMessage<SnapshotFullRefresh52> message(encoder.messageBytes());
            TestBook<DirectBook> book(c.depth);
            fillSide(book.book().bids, "1");
            const SnapshotFullRefresh52::Entry entry = message.view().entries()[0];
            const bool applied = kind == Strict
                ? StrictMbpBookBuilder<DirectBook>::instance().add(c.depth, book.book().bids, entry)
                : MbpBookNaturalRefresher<DirectBook>::instance().add(c.depth, book.book().bids, entry);
            EXPECT_EQ(applied, c.applied);
            EXPECT_EQ(sideText(book.book().bids), c.after);
        }
    }
}

// The reference: a side as a plain vector, changed by the rules written out
// level by level.
struct ModelLevel
{
    // False marks a hole, printed as "_". The numbers below may still hold old values while it is
    // false.
    bool defined = false;
    std::int64_t price = 0;
    std::int32_t quantity = 0;
    std::int32_t orders = 0;
};

struct ModelSide
{
    Kind kind;
    unsigned depth;
    std::vector<ModelLevel> levels;

    // Absent fields keep what the level held, so writing price 9 alone over 1/10/1 gives 9/10/1.
    // Whether the level is defined depends on this entry only: one that brings nothing turns an
    // existing level into a hole and returns false. Presence is what counts, so a price of 0 is
    // still a price.
    static bool write(ModelLevel& level, const BookEntrySpec& e)
    {
        if (e.price)
            level.price = *e.price;
        if (e.size)
            level.quantity = *e.size;
        if (e.orders)
            level.orders = *e.orders;
        level.defined = e.price || e.size || e.orders;
        return level.defined;
    }

    bool add(const BookEntrySpec& e)
    {
        const unsigned level = e.level;
        // Levels count from 1, so 0 must be refused before the subtraction below, which would wrap
        // around.
        if (level == 0 || level > depth)
            return false;
        const std::size_t index = level - 1;
        // An index equal to the size is a plain append and is fine for both kinds. Only a larger
        // one leaves a gap: with three levels, level 5 has index 4, and resizing to 4 adds one
        // hole before the insertion.
        if (index > levels.size())
        {
            if (kind == Strict)
                return false;
            levels.resize(index); // holes up to the new level
        }
        // The new level starts as a copy of the one it pushes down, so fields missing from the
        // entry are inherited. New at 1 with only price 9 on "1/10/1 2/20/2" gives "9/10/1 1/10/1
        // 2/20/2".
        ModelLevel slot = index < levels.size() ? levels[index] : ModelLevel();
        const bool defined = write(slot, e);
        levels.insert(levels.begin() + std::ptrdiff_t(index), slot);
        // One insertion can exceed the depth by one level at most, so dropping the last restores
        // the limit.
        if (levels.size() > depth)
            levels.pop_back();
        // The insertion has already happened here, even when the result is false.
        return defined;
    }

    bool change(const BookEntrySpec& e)
    {
        const unsigned level = e.level;
        // Strict can change only a level that exists, while natural is limited by the depth alone.
        // With two levels and depth 10, level 4 fails for strict; natural grows the side to four
        // and leaves level 3 as a hole.
        if (level == 0 || level > (kind == Strict ? levels.size() : depth))
            return false;
        if (level > levels.size())
            levels.resize(level);
        return write(levels[level - 1], e);
    }

    bool erase(unsigned level)
    {
        if (level == 0 || level > (kind == Strict ? levels.size() : depth))
            return false;
        // Only natural can get here with a level past the side. There is nothing to remove, and
        // the update still counts as applied.
        if (level <= levels.size())
            levels.erase(levels.begin() + (level - 1));
        return true;
    }

    bool apply(const BookEntrySpec& e)
    {
        switch (e.action)
        {
        case New: return add(e);
        case Change: return change(e);
        case Delete: return erase(e.level);
        case DeleteThru: levels.clear(); return true;
        case DeleteFrom:
        {
            // Removes that many levels from the best end, capped so the range stays inside the
            // vector. Strict fails when fewer were present than asked for, but the side is already
            // empty by then: level 3 on two levels removes 2, and 3 exceeds 2. Level 0 removes
            // nothing and succeeds.
            const std::size_t removed = std::min<std::size_t>(e.level, levels.size());
            levels.erase(levels.begin(), levels.begin() + std::ptrdiff_t(removed));
            return kind == Natural || e.level <= removed;
        }
        // Overlay deletes when both price and size are absent, whatever the order count says.
        // Otherwise it inserts and shifts the levels like New, rather than writing in place.
        case Overlay: return !e.price && !e.size ? erase(e.level) : add(e);
        default: return false;
        }
    }

    // Must use the same notation as sideText, holes included, since the two strings are compared
    // directly.
    std::string text() const
    {
        std::string out;
        for (const ModelLevel& level : levels)
        {
            if (!out.empty())
                out += ' ';
            out += level.defined ? std::to_string(level.price) + "/" + std::to_string(level.quantity) + "/"
                    + std::to_string(level.orders)
                                 : "_";
        }
        return out;
    }
};

TEST(MbpBookBuilderTest, buildersMatchAPlainModelUnderRandomUpdates)
{
    // The fixed seed gives the same sequence on each run, so a failing entry number can be
    // reproduced.
    std::mt19937 random(46);
    const unsigned depths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 255};
    for (const Kind kind : {Strict, Natural})
    {
        for (const unsigned depth : depths)
        {
            SCOPED_TRACE((kind == Strict ? "strict depth " : "natural depth ") + std::to_string(depth));
            // Book and model are created once per kind and depth and keep their content over all
            // rounds, so each pair goes through 20 times 200, or 4000, updates in a row.
            TestBook<DirectBook> book(static_cast<unsigned char>(depth));
            ModelSide model {kind, depth, {}};
            for (int round = 0; round < 20; ++round)
            {
                std::vector<BookEntrySpec> entries;
                for (int i = 0; i < 200; ++i)
                {
                    BookEntrySpec e {'0', 0, 0};
                    // New twice as often, so sides fill up; levels 0 to depth + 2.
                    const std::uint8_t actions[] = {New, New, New, Change, Delete, DeleteThru, DeleteFrom, Overlay, 7};
                    // sizeof gives the number of elements only because each one is a single byte.
                    e.action = actions[random() % (sizeof actions)];
                    // The level must fit in a byte. At depth 3 the levels run from 0 to 5, which
                    // includes two past the limit; at depth 255 the cap prevents 256 and 257 from
                    // wrapping to 0 and 1.
                    const unsigned top = std::min(depth + 2, 255u);
                    e.level = static_cast<std::uint8_t>(random() % (top + 1));
                    // Three of four DeleteThru entries become New, as clearing the side too often
                    // would keep deep sides from building up.
                    if (e.action == DeleteThru && random() % 4 != 0)
                        e.action = New;
                    // Each field is left out one time in five, independently, so partial and fully
                    // empty entries both occur.
                    if (random() % 5 != 0)
                        e.price = std::int64_t(random() % 1000);
                    if (random() % 5 != 0)
                        e.size = std::int32_t(random() % 100);
                    if (random() % 5 != 0)
                        e.orders = std::int32_t(random() % 10);
                    entries.push_back(e);
                }
                const auto message = bookRefresh(entries);
                // Pairs each decoded entry with the description it was encoded from, so the
                // message must keep their order.
                std::size_t i = 0;
                for (const IncrementalRefreshBook46::Entry entry : message.view().entries())
                {
                    const bool applied =
                        applyUpdate(kind, book.book().depth, book.book().bids, entry);
                    // The assertion also advances the model, so it must run exactly once per
                    // entry. It ends the test at the first difference, since later ones would
                    // merely follow from it.
                    ASSERT_EQ(applied, model.apply(entries[i])) << "entry " << i;
                    ASSERT_EQ(sideText(book.book().bids), model.text()) << "entry " << i;
                    ++i;
                }
            }
        }
    }
}

}
}
