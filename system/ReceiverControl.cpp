/*
 * Supplies the steps from which the header's templates build the parking handshake.
 */
#include "system/ReceiverControl.h"

#include "system/EventFdLock.h"
#include "system/SemaphoreAPI.h"
#include "system/SystemException.h"

#include <cerrno>

namespace Quarn
{
namespace Networking
{

ReceiverControl::ReceiverControl(System::EventFdLock& wakeUp)
    : wakeUp_(wakeUp)
{
    if (System::SemaphoreAPI::init(&park_, 0) != 0)
        throw System::SystemException("ThreadedMulticastReceiver: cannot create its semaphore", errno);
}

ReceiverControl::~ReceiverControl()
{
    System::SemaphoreAPI::destroy(&park_);
}

void ReceiverControl::request() noexcept
{
    // Counted before the signal, so that a pass ended by the wake-up finds the request when serve
    // next compares its counts.
    requests_.fetch_add(1, std::memory_order_acq_rel);
    wakeUp_.signal();
}

void ReceiverControl::post() noexcept
{
    System::SemaphoreAPI::release(&park_);
}

void ReceiverControl::park() noexcept
{
    System::SemaphoreAPI::acquire(&park_, -1);
}

}
}
