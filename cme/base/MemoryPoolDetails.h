// Internal to the library: the heap a memory pool draws its chunks and large
// blocks from, which tests replace to watch or refuse those requests.
#pragma once

#include <cstddef>

namespace Quarn::CME::Telq
{
// Declared in MemoryPool.h, whose source includes this header.
class MemoryPool;
struct MemoryPoolSettings;
}

namespace Quarn::CME::Telq::Details
{

struct PoolHeap
{
    // Storage for the bytes, aligned to 16; throws std::bad_alloc when there
    // is none.
    void* (*take)(std::size_t bytes);
    // Gives back storage of take().
    void (*give)(void* storage) noexcept;
};

// ::operator new and ::operator delete.
const PoolHeap& systemHeap() noexcept;

// makeMemoryPool over the given heap, which must outlive the pool.
MemoryPool* makeMemoryPool(const MemoryPoolSettings& settings, const PoolHeap& heap);

}
