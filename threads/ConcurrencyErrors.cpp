/*
 * Turns an error number and a short phrase into a Platform::Error with a uniform text.
 */
#include "threads/ConcurrencyErrors.h"

#include "foundation/Exception.h"

#include <cerrno>
#include <string>

namespace Quarn
{
namespace Concurrency
{

void throwResourceAllocationError(const char* what, int errorCode)
{
    throw Platform::Error(errorCode, std::string("Cannot allocate system resource (") + what + "). ");
}

void throwSystemCallError(const char* action, int errorCode)
{
    throw Platform::Error(errorCode, std::string("Cannot ") + action + " due to system call failure. ");
}

#if defined(QUARN_TIME_PICOSECONDS)
// Reads errno on entry, so call it directly after the failing call, before anything else can
// change errno.
void throwResourceAllocationError(const char* what)
{
    throwResourceAllocationError(what, errno);
}

void throwSystemCallError(const char* action)
{
    throwSystemCallError(action, errno);
}
#endif

}
}
