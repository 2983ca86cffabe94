// The processor's spin-wait hint, executed between attempts of every busy
// loop of the system services (spin lock, pool returns, buffer pushes).
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace Quarn
{
namespace System
{

inline void pause() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

}
}
