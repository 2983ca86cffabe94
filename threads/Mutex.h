// Mutex: one operating-system mutex.
//
// Every failing system call throws Quarn::Platform::Error with its error
// number ("Cannot acquire mutex due to system call failure. " and the like).
// The mutex detects no misuse beyond what its kind does: a normal mutex locked
// twice by one thread blocks; an error-checking one reports it. Lock order
// between mutexes is the callers' business.
//
// Does not depend on the sub-second resolution and needs no build setting.
#pragma once

#include <pthread.h>

namespace Quarn
{
namespace Concurrency
{

class Mutex
{
public:
    // Handed unchanged to the operating system as the mutex kind.
    enum Type : int
    {
        Normal = PTHREAD_MUTEX_NORMAL,
        Recursive = PTHREAD_MUTEX_RECURSIVE,
        ErrorCheck = PTHREAD_MUTEX_ERRORCHECK
    };

    // The platform's default (normal) kind.
    Mutex();
    explicit Mutex(Type type);
    ~Mutex();

    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Locks, waiting as long as needed (for a recursive mutex held by the
    // caller, takes one more hold).
    void acquire();
    // True when locked without waiting; false when held elsewhere.
    bool tryAcquire();
    // Releases one hold.
    void release();

private:
    friend class Condition;

    pthread_mutex_t mutex_;
};

// Holds a mutex from construction to the end of the scope. Throws what
// Mutex::acquire throws. The release runs in a destructor, where a failure
// (a mutex not held by this thread) ends the process.
class MutexHold
{
public:
    explicit MutexHold(Mutex& mutex)
        : mutex_(mutex)
    {
        mutex_.acquire();
    }

    ~MutexHold() { mutex_.release(); }

    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;

private:
    Mutex& mutex_;
};

}
}
