/*
 * Wraps a semaphore as the event a consumer sleeps on, telling time-outs from real failures.
 */
#include "system/SharedBuffer.h"

#include "system/SemaphoreAPI.h"
#include "system/SystemException.h"

#include <cerrno>

namespace Quarn
{
namespace System
{

SemaphoreBasedEvent::SemaphoreBasedEvent()
{
    if (SemaphoreAPI::init(&semaphore_, 0) != 0)
        throw SystemException("Cannot initialize semaphore", errno);
}

SemaphoreBasedEvent::~SemaphoreBasedEvent()
{
    SemaphoreAPI::destroy(&semaphore_);
}

void SemaphoreBasedEvent::post() noexcept
{
    // The semaphore keeps a post made before the wait begins, so a producer that gets in between
    // the consumer's last look and its wait still wakes it.
    SemaphoreAPI::release(&semaphore_);
}

bool SemaphoreBasedEvent::wait(int milliseconds)
{
    if (SemaphoreAPI::acquire(&semaphore_, milliseconds))
        return true;
    const int error = errno;
    // A busy semaphore tried once (EAGAIN) is a time-out of zero length.
    if (error == ETIMEDOUT || error == ETIME || error == EAGAIN)
        return false;
    throw SystemException("Error during wait on event or semaphore", error);
}

}
}
