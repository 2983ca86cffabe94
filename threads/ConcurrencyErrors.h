// The failures of the concurrency primitives: each throws
// Quarn::Platform::Error carrying the system error number.
//
// These do not depend on the sub-second resolution and need no build setting.
#pragma once

namespace Quarn
{
namespace Concurrency
{

// "Cannot allocate system resource (<what>). " with errorCode.
[[noreturn]] void throwResourceAllocationError(const char* what, int errorCode);
// "Cannot <action> due to system call failure. " with errorCode.
[[noreturn]] void throwSystemCallError(const char* action, int errorCode);

#if !defined(QUARN_TIME_NANOSECONDS)
// The same texts with the calling thread's errno (picosecond build only).
[[noreturn]] void throwResourceAllocationError(const char* what);
[[noreturn]] void throwSystemCallError(const char* action);
#endif

}
}
