// SemaphoreAPI: static wrappers over process-private POSIX unnamed semaphores
// owned by the caller, with the millisecond time-out convention of the
// system: -1 waits without limit, 0 tries once, any other value waits until
// that many milliseconds from now.
//
// Failures are reported through results only: the int results of the system
// calls, or false with errno as the failing call left it. Thread safety is the
// semaphore's own.
#pragma once

#include <semaphore.h>

namespace Quarn
{
namespace System
{

class SemaphoreAPI
{
public:
    SemaphoreAPI() = delete;

    // sem_init, process-private, with the initial count; its result.
    static int init(sem_t* semaphore, unsigned count);
    // Posts one unit; the result of sem_post.
    static int release(sem_t* semaphore);
    // The result of sem_destroy.
    static int destroy(sem_t* semaphore);

    // Takes one unit. True when taken; false on a time-out (errno ETIMEDOUT),
    // a busy semaphore with 0 (errno EAGAIN) or a failure. Waits interrupted
    // by a signal are resumed towards the same deadline. A negative value
    // other than -1 names a deadline in the past: only a unit available at
    // once is taken. Deadlines run on the monotonic clock.
    static bool acquire(sem_t* semaphore, int milliseconds);
};

}
}
