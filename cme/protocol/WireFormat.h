// Loads of little-endian wire values at any alignment.
//
// Every multi-byte value of an MDP 3.0 packet is read through loadLittleEndian:
// one memcpy into a local (which the compiler turns into a plain unaligned
// load) and no pointer casts, so a view over any byte buffer is well defined.
// The target is x86-64, whose byte order is the wire's; the assertion below
// stops a build for any other.
//
// Thread safety: pure functions.
#pragma once

#include <cstring>
#include <type_traits>

namespace Quarn::CME::Telq
{

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "wire loads assume a little-endian host");

// For the few small functions of the packet path that a compiler may decline
// to inline once a caller grows (a dispatch over every template is large):
// left out of line, each costs a call and keeps its checks from merging with
// the caller's.
#define QUARN_CME_ALWAYS_INLINE inline __attribute__((always_inline))

// The value of type T stored little-endian at p. The caller has checked that
// sizeof(T) bytes are readable at p.
template <typename T>
QUARN_CME_ALWAYS_INLINE T loadLittleEndian(const void* p) noexcept
{
    static_assert(std::is_trivially_copyable_v<T>, "only plain values can be loaded");
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

}
