// Cache hints for hot paths that are about to write memory another thread
// wrote last (pooled items and their buffers).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quarn
{
namespace System
{

// Asks for the cache line of `address` in a state this core may write
// without a further round trip. Only a hint: never faults, changes nothing.
inline void prefetchForWrite(const void* address) noexcept
{
#if defined(__x86_64__)
    // PREFETCHW; processors without it execute the encoding as a no-op.
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(address)));
#else
    __builtin_prefetch(address, 1);
#endif
}

// The same for every cache line of [address, address + size).
inline void prefetchRangeForWrite(const void* address, std::size_t size) noexcept
{
    constexpr std::uintptr_t line = 64;
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(address) + size;
    for (std::uintptr_t at = reinterpret_cast<std::uintptr_t>(address) & ~(line - 1); at < end; at += line)
        prefetchForWrite(reinterpret_cast<const void*>(at));
}

}
}
