/*
 * Follows pooled items from construction through hand-out, return, reuse and deletion, using an
 * item type that counts its own constructions and destructions in shared globals. The fixture
 * clears those globals before each test, and the table test clears them again for each case. Exact
 * figures for credit and run come from a plain pool whose items have no owner and are handed back
 * explicitly. The other pool type gives its items a reference to an owner, through which a handle
 * can dispose of an item even after the pool is gone.
 */
#include "system/ObjectPool.h"

#include "system/InterthreadMessagePool.h"
#include "system/RawMessage.h"

#include <boost/smart_ptr/intrusive_ptr.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using Quarn::Networking::RawMessage;
using Quarn::System::Pool;
using Quarn::System::pool_ptr;
using Quarn::System::SafeInterthreadMessageOwner;
using Quarn::System::SafeInterthreadMessagePool;

// The difference between this counter and the next is the number of live items, held or cached, so
// comparing both tells reuse from construction and caching from deletion.
std::atomic<long> s_poolConstructed {0};
std::atomic<long> s_poolDestroyed {0};
// Works once per setting: the next Item constructor to run clears it and throws, so exactly one
// construction fails.
bool s_failNextConstruction = false;

// A pooled item that counts its constructions and destructions.
struct Item
{
    using Owner = SafeInterthreadMessageOwner<Item>;

    Item()
    {
        // The throw comes before the count. An object whose constructor throws gets no destructor
        // call, so counting first would leave the two totals unequal.
        if (s_failNextConstruction)
        {
            s_failNextConstruction = false;
            throw std::bad_alloc();
        }
        ++s_poolConstructed;
    }
    explicit Item(const boost::intrusive_ptr<Owner>& itemOwner)
        : owner(itemOwner)
    {
        // By now the owner member is initialised, so a throw here destroys that member and drops
        // its reference, although ~Item() itself does not run.
        if (s_failNextConstruction)
        {
            s_failNextConstruction = false;
            throw std::bad_alloc();
        }
        ++s_poolConstructed;
    }
    ~Item() { ++s_poolDestroyed; }

    // Gives the empty-handle cases a member to reach for.
    Item* next = nullptr;
    // Null for an item built by the default constructor; such an item is deleted when its handle
    // lets go, instead of being cached.
    boost::intrusive_ptr<Owner> owner;
};

// A plain pool making items of no owner; items go back through free().
class CountingPool : public Pool<Item>
{
public:
    using Pool<Item>::Pool;
    using Pool<Item>::credit;
    using Pool<Item>::run;

    // The items get no owner, so a handle left to let go of one by itself would delete it. A test
    // must call release() on the handle and pass the pointer to free().
    Item* construct() override { return new Item(); }
};

class ObjectPoolTest : public testing::Test
{
protected:
    void SetUp() override
    {
        s_poolConstructed = 0;
        s_poolDestroyed = 0;
        s_failNextConstruction = false;
    }
};

// Plays scripted takes and returns and compares four figures after every step. With nothing
// cached, an allocation constructs and adds one to credit. With something cached, it reuses and
// adds one to run; past the limit each reuse also spends one credit or, at credit 0, destroys one
// more cached item.
TEST_F(ObjectPoolTest, CreditRunAndTrimArithmetic)
{
    enum Op
    {
        Take,     // allocate `count` items and hold them
        ReturnAll // give back every held item, in the order taken
    };
    struct Step
    {
        Op op;
        // Ignored for ReturnAll, which gives back whatever is held.
        int count;
        // Running total since the case began, not the change made by this step; the same holds for
        // destroyed.
        long constructed;
        long destroyed;
        // Starts at minus the limit and rises by one per construction: with a limit of 256, 5
        // takes from a fresh pool give 5 - 256 = -251, and 300 takes give 44.
        std::int64_t credit;
        // Counts the items that left the cache in the current batch, trimmed ones included.
        // Returning items does not reset it; the next reuse does, which is why 260 is followed by
        // 256 and not 516.
        std::uint64_t run;
    };
    struct Case
    {
        const char* name;
        std::size_t limit;
        std::vector<Step> steps;
    };
    // Traced for the limit of 2: four constructions bring credit from -2 to 2, and the second
    // batch spends it on its third and fourth item. In the third batch the third take finds credit
    // 0, hands out one item and destroys the last cached one, so run goes from 2 to 4. The next
    // take finds nothing cached and constructs the fifth item, which lifts credit to 1 and leaves
    // run at 4.
    const Case cases[] = {
        {"fresh pool constructs every time", 256, {{Take, 5, 5, 0, -251, 0}}},
        {"300 returned are reused; credit 44 is spent by allocations 257 to 300", 256,
            {
                {Take, 300, 300, 0, 44, 0},
                {ReturnAll, 0, 300, 0, 44, 0},
                {Take, 256, 300, 0, 44, 256},
                {Take, 1, 300, 0, 43, 257},
                {Take, 43, 300, 0, 0, 300},
            }},
        {"credit 0 and a batch of 260: 257 and 258 trim, 259 constructs", 256,
            {
                {Take, 260, 260, 0, 4, 0},
                {ReturnAll, 0, 260, 0, 4, 0},
                {Take, 260, 260, 0, 0, 260},
                {ReturnAll, 0, 260, 0, 0, 260},
                {Take, 256, 260, 0, 0, 256},
                {Take, 1, 260, 1, 0, 258},
                {Take, 1, 260, 2, 0, 260},
                {Take, 1, 261, 2, 1, 260},
            }},
        {"warm-up of 1000", 256,
            {
                {Take, 1000, 1000, 0, 744, 0},
                {ReturnAll, 0, 1000, 0, 744, 0},
                {Take, 1, 1000, 0, 744, 1},
            }},
        {"small limit", 2,
            {
                {Take, 4, 4, 0, 2, 0},
                {ReturnAll, 0, 4, 0, 2, 0},
                {Take, 4, 4, 0, 0, 4},
                {ReturnAll, 0, 4, 0, 0, 4},
                {Take, 3, 4, 1, 0, 4},
                {Take, 1, 5, 1, 1, 4},
            }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The fixture ran this once for the whole test, but the expected totals of each case start
        // from zero.
        SetUp();
        {
            // Lives in an inner scope so that its destructor has run before the totals are
            // compared at the end.
            CountingPool pool(c.limit);
            std::vector<pool_ptr<Item>> held;
            int index = 0;
            for (const Step& step : c.steps)
            {
                SCOPED_TRACE(index++);
                if (step.op == Take)
                {
                    for (int i = 0; i < step.count; ++i)
                        held.push_back(pool.allocate());
                }
                else
                {
                    // release() empties the handle first, so clearing the vector afterwards cannot
                    // delete an item that the pool now caches.
                    for (pool_ptr<Item>& item : held)
                        pool.free(item.release());
                    held.clear();
                }
                EXPECT_EQ(s_poolConstructed.load(), step.constructed);
                EXPECT_EQ(s_poolDestroyed.load(), step.destroyed);
                EXPECT_EQ(pool.credit(), step.credit);
                EXPECT_EQ(pool.run(), step.run);
            }
            // Puts the items still out back into the cache, so that the pool's destructor has them
            // to destroy.
            for (pool_ptr<Item>& item : held)
                pool.free(item.release());
        }
        // The pool's destructor destroys what it caches.
        EXPECT_EQ(s_poolDestroyed.load(), s_poolConstructed.load());
    }
}

TEST_F(ObjectPoolTest, MostRecentlyReturnedComesOutFirst)
{
    SafeInterthreadMessagePool<Item> pool(256);
    pool_ptr<Item> first = pool.allocate();
    pool_ptr<Item> second = pool.allocate();
    pool_ptr<Item> third = pool.allocate();
    Item* const a = first.get();
    Item* const b = second.get();
    Item* const c = third.get();
    // Returned in the order a, b, c, which leaves c on top; the three allocations below must
    // therefore give c, b, a without constructing anything.
    first.free();
    second.free();
    third.free();
    EXPECT_TRUE(first.empty());
    pool_ptr<Item> x = pool.allocate();
    pool_ptr<Item> y = pool.allocate();
    pool_ptr<Item> z = pool.allocate();
    EXPECT_EQ(x.get(), c);
    EXPECT_EQ(y.get(), b);
    EXPECT_EQ(z.get(), a);
    EXPECT_EQ(s_poolConstructed.load(), 3);
    EXPECT_EQ(s_poolDestroyed.load(), 0);
}

TEST_F(ObjectPoolTest, ItemsOutliveTheirPool)
{
    auto pool = std::make_unique<SafeInterthreadMessagePool<Item>>(256);
    pool_ptr<Item> a = pool->allocate();
    pool_ptr<Item> b = pool->allocate();
    pool_ptr<Item> cached = pool->allocate();
    EXPECT_TRUE(a->owner);
    // False while the pool lives; the same question is answered with true after the reset below.
    EXPECT_FALSE(a->owner->deleteWhenDisposing(nullptr));
    cached.free();

    // Disposal destroys what is cached; the items still out keep the owner.
    pool.reset();
    EXPECT_EQ(s_poolConstructed.load(), 3);
    EXPECT_EQ(s_poolDestroyed.load(), 1);

    // Given back after the disposal: deleted instead of cached. The last one
    // takes the owner with it (the leak check would see it otherwise).
    EXPECT_TRUE(a->owner->deleteWhenDisposing(nullptr));
    a->owner->free(nullptr); // a disposing owner has nothing to refuse
    a.free();
    EXPECT_EQ(s_poolDestroyed.load(), 2);
    b.free();
    EXPECT_EQ(s_poolDestroyed.load(), 3);
}

TEST_F(ObjectPoolTest, RefusalsAndEmptyHandles)
{
    struct Case
    {
        const char* name;
        std::function<void()> call;
        // Exception type and message joined, so that the right message thrown as the wrong type
        // still fails.
        std::string text;
    };
    SafeInterthreadMessagePool<Item> pool(4);
    pool_ptr<Item> held = pool.allocate();
    // Its construct() is not overridden, so it serves both as a target for the null return and as
    // a pool that can make nothing.
    Pool<Item> base(4);
    pool_ptr<Item> empty;
    const Case cases[] = {
        {"null to a pool", [&] { base.free(nullptr); }, "invalid_argument: Pool::free(item==NULL)"},
        {"null to an owner in use", [&] { held->owner->free(nullptr); }, "invalid_argument: Pool::free(item==NULL)"},
        {"arrow on an empty handle", [&] { (void)empty->next; }, "logic_error: Smart pointer pool_ptr<> is empty."},
        {"star on an empty handle", [&] { (void)(*empty).next; }, "logic_error: Smart pointer pool_ptr<> is empty."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Stays in place when the call returns normally, which then fails the comparison. Of the
        // handlers below, invalid_argument must come before logic_error, its base class, or its
        // cases would get the wrong prefix.
        std::string text = "no exception";
        try
        {
            c.call();
        }
        catch (const std::invalid_argument& e)
        {
            text = std::string("invalid_argument: ") + e.what();
        }
        catch (const std::logic_error& e)
        {
            text = std::string("logic_error: ") + e.what();
        }
        EXPECT_EQ(text, c.text);
    }

    // A refused null leaves the owner usable: its spin word was released.
    held.free();
    EXPECT_NE(pool.allocate().get(), nullptr);

    // A pool whose construct() gives nothing hands out an empty handle.
    EXPECT_TRUE(base.allocate().empty());
    EXPECT_EQ(empty.get(), nullptr);
    // An empty handle must accept free() without throwing.
    empty.free();
}

TEST_F(ObjectPoolTest, HandOverAndItemsOfNoPool)
{
    SafeInterthreadMessagePool<Item> pool(256);
    pool_ptr<Item> source = pool.allocate();
    Item* const item = source.get();
    pool_ptr<Item> kept(std::move(source));
    EXPECT_TRUE(source.empty());
    EXPECT_EQ(kept.get(), item);
    pool_ptr<Item> assigned;
    assigned = std::move(kept);
    EXPECT_TRUE(kept.empty());
    EXPECT_EQ(assigned.get(), item);

    // Assignment gives back what the target held.
    pool_ptr<Item> other = pool.allocate();
    // The item that other held goes back to the cache instead of being deleted, so the destroyed
    // count stays at 0.
    other = std::move(assigned);
    EXPECT_EQ(other.get(), item);
    EXPECT_EQ(s_poolDestroyed.load(), 0);

    // Release and adopt: a holder takes the item out and back in.
    Item* raw = other.release();
    EXPECT_TRUE(other.empty());
    pool_ptr<Item> adopted(raw);
    EXPECT_EQ(adopted.get(), item);

    // An item of no pool is deleted on release.
    {
        // Having no owner, this item is deleted at the end of the scope. It is the one destruction
        // counted, as the pooled items are still cached or held.
        pool_ptr<Item> loose(new Item());
        EXPECT_FALSE(loose->owner);
    }
    EXPECT_EQ(s_poolDestroyed.load(), 1);
}

TEST_F(ObjectPoolTest, FailedConstructionPropagatesAndLeavesNothing)
{
    {
        SafeInterthreadMessagePool<Item> pool(256);
        pool_ptr<Item> before = pool.allocate();
        // Set once the first item is out, so that the second allocation is the one to fail; the
        // third shows that the pool still works.
        s_failNextConstruction = true;
        EXPECT_THROW(pool.allocate(), std::bad_alloc);
        pool_ptr<Item> after = pool.allocate();
        EXPECT_NE(after.get(), nullptr);
    }
    // The partly built item released its owner reference: the owner is gone
    // with the pool (the leak check would see it otherwise).
    EXPECT_EQ(s_poolConstructed.load(), 2);
    // The failed item appears in neither total. The handles end before the pool, so both good
    // items are back in the cache when the pool destroys it.
    EXPECT_EQ(s_poolDestroyed.load(), 2);
}

TEST_F(ObjectPoolTest, RawMessages)
{
    SafeInterthreadMessagePool<RawMessage> pool(256);
    pool_ptr<RawMessage> message = pool.allocate();
    EXPECT_TRUE(message->owner);
    EXPECT_EQ(message->buffer.capacity(), 1024u);
    EXPECT_EQ(message->buffer.growthFactor(), 1);
    EXPECT_EQ(message->buffer.length(), 0u);
    // Grows the buffer beyond its initial 1024, so that a capacity of 1500 seen later must come
    // from this use.
    message->buffer.reserve(1500);
    message->buffer.append("datagram", 8);
    // Taken before free(), which empties the handle, to recognise the same message when it is
    // handed out again.
    RawMessage* const raw = message.get();
    message.free();

    // Reused as it was left: the receiver's reservation stays.
    pool_ptr<RawMessage> again = pool.allocate();
    EXPECT_EQ(again.get(), raw);
    EXPECT_EQ(again->buffer.capacity(), 1500u);

    pool_ptr<RawMessage> loose(new RawMessage());
    EXPECT_FALSE(loose->owner);
    EXPECT_EQ(loose->buffer.capacity(), 1024u);
}

}
