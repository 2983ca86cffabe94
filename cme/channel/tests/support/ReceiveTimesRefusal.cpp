#include "cme/channel/tests/support/ReceiveTimesRefusal.h"

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <sys/socket.h>

namespace
{

std::atomic<int> s_refusals {0};

}

// Stands before the system's setsockopt in the process (the program's own
// definition is found first by every caller, the libraries' too).
extern "C" int setsockopt(int descriptor, int level, int name, const void* value, socklen_t length) noexcept
{
    using System = int (*)(int, int, int, const void*, socklen_t);
    static const System s_system = reinterpret_cast<System>(::dlsym(RTLD_NEXT, "setsockopt"));
    if (level == SOL_SOCKET && name == SO_TIMESTAMPNS && s_refusals.load(std::memory_order_acquire) > 0)
    {
        errno = ENOPROTOOPT;
        return -1;
    }
    if (s_system == nullptr)
    {
        errno = ENOSYS;
        return -1;
    }
    return s_system(descriptor, level, name, value, length);
}

namespace Quarn::CME::Telq::Testing
{

ReceiveTimesRefusal::ReceiveTimesRefusal() noexcept
{
    s_refusals.fetch_add(1, std::memory_order_acq_rel);
}

ReceiveTimesRefusal::~ReceiveTimesRefusal()
{
    s_refusals.fetch_sub(1, std::memory_order_acq_rel);
}

}
