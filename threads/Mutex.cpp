/*
 * Maps each Mutex operation to one pthread call and turns unexpected return codes into exceptions.
 * The codes come from the return value, since pthread functions do not report through errno.
 */
#include "threads/Mutex.h"

#include "threads/ConcurrencyErrors.h"

#include <cerrno>

namespace Quarn
{
namespace Concurrency
{

Mutex::Mutex()
{
    const int rc = ::pthread_mutex_init(&mutex_, nullptr);
    if (rc != 0)
        throwResourceAllocationError("mutex", rc);
}

Mutex::Mutex(Type type)
{
    pthread_mutexattr_t attributes;
    int rc = ::pthread_mutexattr_init(&attributes);
    if (rc != 0)
        throwResourceAllocationError("mutex attribute", rc);
    rc = ::pthread_mutexattr_settype(&attributes, type);
    if (rc != 0)
    {
        ::pthread_mutexattr_destroy(&attributes);
        // The attributes are destroyed first because the throw leaves the constructor, and
        // ~Mutex() does not run for an unfinished object.
        throwSystemCallError("set mutex type", rc);
    }
    rc = ::pthread_mutex_init(&mutex_, &attributes);
    ::pthread_mutexattr_destroy(&attributes);
    if (rc != 0)
        throwResourceAllocationError("mutex", rc);
}

Mutex::~Mutex()
{
    ::pthread_mutex_destroy(&mutex_);
}

void Mutex::acquire()
{
    const int rc = ::pthread_mutex_lock(&mutex_);
    if (rc != 0)
        throwSystemCallError("acquire mutex", rc);
}

bool Mutex::tryAcquire()
{
    const int rc = ::pthread_mutex_trylock(&mutex_);
    if (rc == 0)
        return true;
    // EBUSY is an ordinary answer, not an error. An error-checking mutex gives it to its own
    // holder too.
    if (rc == EBUSY)
        return false;
    throwSystemCallError("try to acquire mutex", rc);
}

void Mutex::release()
{
    const int rc = ::pthread_mutex_unlock(&mutex_);
    if (rc != 0)
        throwSystemCallError("release mutex", rc);
}

}
}
