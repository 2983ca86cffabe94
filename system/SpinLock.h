// SpinLock: a scoped lock on a machine word owned by the user.
//
// The word is any static or member std::atomic<std::int64_t> holding 0 (free)
// or 1 (held). The guard takes it by compare-and-swap with a staged back-off:
// 50 attempts with a processor pause between them, 50 that yield the
// processor, 50 that sleep 1 ms, then attempts every 10 ms without end. It is
// meant for short sections that run rarely, such as library initialisation.
// There is no owner check: unlockImpl() from any thread frees the word.
#pragma once

#include <atomic>
#include <cstdint>

namespace Quarn
{
namespace System
{

class SpinLock
{
public:
    // Takes the lock on `word`; returns only when it holds it.
    explicit SpinLock(std::atomic<std::int64_t>& word);
    // Full fence, then frees the word.
    ~SpinLock();

    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

    // Takes the word (0 to 1); returns when it is held.
    void lockImpl();
    // Frees the word (1 to 0); nothing when it is not held.
    void unlockImpl() noexcept;

private:
    std::atomic<std::int64_t>* word_;
    bool locked_;
};

}
}
