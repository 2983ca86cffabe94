#include "system/SpinLock.h"

#include "system/Pause.h"

#include <ctime>

namespace Quarn
{
namespace System
{

namespace
{

bool tryTake(std::atomic<std::int64_t>& word) noexcept
{
    std::int64_t expected = 0;
    // Acquire: the section's reads see what the last holder wrote.
    return word.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
}

// Gives the processor away for about `milliseconds` (0: a system call's
// worth). A signal that cuts the sleep short only makes the next try come
// sooner, so the rest is not slept.
void backOff(long milliseconds) noexcept
{
    const timespec span {0, milliseconds * 1000000L};
    ::nanosleep(&span, nullptr);
}

}

SpinLock::SpinLock(std::atomic<std::int64_t>& word)
    : word_(&word)
    , locked_(true)
{
    lockImpl();
}

SpinLock::~SpinLock()
{
    if (locked_)
    {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        unlockImpl();
    }
}

void SpinLock::lockImpl()
{
    // Spin briefly, then give the processor away for ever longer.
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        if (tryTake(*word_))
            return;
        pause();
    }
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        if (tryTake(*word_))
            return;
        backOff(0);
    }
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        if (tryTake(*word_))
            return;
        backOff(1);
    }
    while (!tryTake(*word_))
        backOff(10);
}

void SpinLock::unlockImpl() noexcept
{
    std::int64_t expected = 1;
    // Release: the next holder sees this section's writes.
    word_->compare_exchange_strong(expected, 0, std::memory_order_release, std::memory_order_relaxed);
}

}
}
