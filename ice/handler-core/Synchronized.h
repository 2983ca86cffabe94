// Synchronized: an optional mutex. In mode 1 the callers of the object that
// holds it are serialised by the mutex; in any other mode nothing is locked
// (the object is then covered by a lock of its owner).
//
// Synchronized::ReleasableLock holds the mutex for one operation; a step of
// that operation may release it early (the asynchronous commit does, before
// it hands the record over), and nothing releases it twice.
#pragma once

#include "threads/Mutex.h"

namespace Quarn
{
namespace Logging
{

class Synchronized
{
public:
    static constexpr int locked_ = 1;

    explicit Synchronized(int mode)
        : mode_(mode)
    {
    }

    Synchronized(const Synchronized&) = delete;
    Synchronized& operator=(const Synchronized&) = delete;

    int mode() const noexcept { return mode_; }
    Concurrency::Mutex& mutex() noexcept { return mutex_; }

    class ReleasableLock
    {
    public:
        // Acquires the mutex when the object is in mode 1; throws what
        // Mutex::acquire throws.
        explicit ReleasableLock(Synchronized& owner)
            : owner_(owner.mode_ == locked_ ? &owner : nullptr)
        {
            if (owner_ != nullptr)
                owner_->mutex_.acquire();
        }

        ~ReleasableLock() { release(); }

        ReleasableLock(const ReleasableLock&) = delete;
        ReleasableLock& operator=(const ReleasableLock&) = delete;

        // Releases the mutex if this lock still holds it.
        void release() noexcept
        {
            Synchronized* owner = owner_;
            owner_ = nullptr;
            if (owner == nullptr)
                return;
            try
            {
                owner->mutex_.release();
            }
            catch (...)
            {
                // Only a mutex not held by this thread fails to release, and
                // this lock took it: nothing sensible is left to do.
            }
        }

        bool held() const noexcept { return owner_ != nullptr; }

    private:
        Synchronized* owner_;
    };

private:
    const int mode_;
    Concurrency::Mutex mutex_;
};

}
}
