/*
 * Checks that an object held by boost::intrusive_ptr is deleted once, by whichever reference goes
 * last, on both reference-counted bases. Counted adds one to an outside counter in its destructor,
 * so a test can still read the number of deletions when the object is gone. The tests that share
 * an object between threads use RefCountedObjectMT alone.
 */
#include "system/ReferenceCounted.h"

#include "tests/support/Gate.h"

#include <boost/smart_ptr/intrusive_ptr.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{

using Quarn::System::RefCountedObjectMT;
using Quarn::System::RefCountedObjectST;
using Quarn::Testing::Gate;

template <typename Base>
class Counted : public Base
{
public:
    explicit Counted(std::atomic<int>& destroyed)
        : destroyed_(destroyed)
    {
    }
    ~Counted() override { destroyed_.fetch_add(1); }

private:
    // Belongs to the test and must outlive the object, because the destructor writes to it.
    std::atomic<int>& destroyed_;
};

template <typename Base>
void lastReleaseDeletesOnce()
{
    std::atomic<int> destroyed {0};
    boost::intrusive_ptr<Counted<Base>> first(new Counted<Base>(destroyed));
    {
        boost::intrusive_ptr<Counted<Base>> second = first;
        boost::intrusive_ptr<const Base> asBase = second;
        // Two references remain. Locals die in reverse order, so asBase lets go first and second
        // drops the last one at the closing brace.
        first.reset();
        EXPECT_EQ(destroyed.load(), 0);
    }
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(ReferenceCounted, LastReleaseDeletesThroughTheBase)
{
    lastReleaseDeletesOnce<RefCountedObjectST>();
    lastReleaseDeletesOnce<RefCountedObjectMT>();
}

TEST(ReferenceCounted, LastReleaseOnAnotherThread)
{
    std::atomic<int> destroyed {0};
    boost::intrusive_ptr<Counted<RefCountedObjectMT>> object(new Counted<RefCountedObjectMT>(destroyed));
    // The capture copies the reference before the thread starts, so the count is already two when
    // both resets race, and either may be the last.
    std::thread other([held = object]() mutable { held.reset(); });
    object.reset();
    other.join();
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(ReferenceCounted, ConcurrentCopiesAndReleases)
{
    constexpr int threads = 4;
    constexpr int rounds = 20000;
    for (int trial = 0; trial < 5; ++trial)
    {
        std::atomic<int> destroyed {0};
        boost::intrusive_ptr<Counted<RefCountedObjectMT>> object(new Counted<RefCountedObjectMT>(destroyed));
        Gate go;
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&go, held = object]() mutable {
                go.wait();
                for (int i = 0; i < rounds; ++i)
                {
                    // While all four loops run, the count moves between 4 and 8. A lost update
                    // would delete the object early or never.
                    boost::intrusive_ptr<Counted<RefCountedObjectMT>> copy = held;
                    copy.reset();
                }
                held.reset(); // each worker's last reference goes here
            });
        object.reset(); // the workers now hold the only references
        go.open();
        for (std::thread& worker : workers)
            worker.join();
        EXPECT_EQ(destroyed.load(), 1);
    }
}

}
