// Counts the heap allocations of the test program: this program replaces the
// global operator new and delete (AllocationCounter.cpp) so that a test can
// assert that an operation took nothing from the heap, or gave back all it
// took.
//
//   const AllocationCounter counter;
//   ...the operation...
//   EXPECT_EQ(counter.allocations(), 0u);
//
// Thread safety: the counts are atomic; a test reads them on its own thread.
#pragma once

#include <cstdint>

namespace Quarn
{
namespace Testing
{

class AllocationCounter
{
public:
    AllocationCounter() noexcept;

    // Allocations since construction.
    std::uint64_t allocations() const noexcept;
    // Blocks allocated since construction and not yet freed (negative when
    // older blocks were freed).
    std::int64_t liveBlocks() const noexcept;

private:
    std::uint64_t allocationsAtStart_;
    std::int64_t liveAtStart_;
};

}
}
