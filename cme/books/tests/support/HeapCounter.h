// Counts the calls of the global operator new made by the current thread
// while a HeapCounter lives: the test program replaces operator new and
// delete (HeapCounter.cpp) so that a test can show that an operation takes
// nothing from the general heap.
//
//   const HeapCounter counter;
//   ...the operation...
//   EXPECT_EQ(counter.count(), 0u);
//
// Thread safety: counts belong to the calling thread.
#pragma once

#include <cstdint>

namespace Quarn::CME::Telq::Testing
{

class HeapCounter
{
public:
    HeapCounter() noexcept;
    ~HeapCounter();

    HeapCounter(const HeapCounter&) = delete;
    HeapCounter& operator=(const HeapCounter&) = delete;

    // Allocations of this thread since construction.
    std::uint64_t count() const noexcept;

private:
    std::uint64_t start_;
};

}
