/*
 * Both calls hold the same spin lock across ACE's init or fini and a full fence, then return ACE's
 * result unchanged.
 */
#include "system/Ace.h"

#include "system/SpinLock.h"

#include <ace/Init_ACE.h>

namespace Quarn
{
namespace System
{

std::atomic<std::int64_t> Ace::lockFlag_ {0};

int Ace::initialize()
{
    SpinLock lock(lockFlag_);
    const int result = ACE::init();
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return result;
}

int Ace::shutdown()
{
    SpinLock lock(lockFlag_);
    const int result = ACE::fini();
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return result;
}

}
}
