/*
 * Recycles packet blocks through a singly linked stack, threaded through each packet's next_ and
 * guarded by a spin lock. construct() pops the block returned last or allocates a new one;
 * utilize() resets a returned packet and pushes it. Allocation and freeing stay outside the lock,
 * so a chain to be freed is first detached under it and destroyed after release().
 */
#include "cme/network/SharedPacket.h"

#include "system/Pause.h"

#include <new>

namespace Quarn::CME::Telq
{

SharedPacketFactory::SharedPacketFactory(std::size_t maxSize, std::size_t cacheLimit) noexcept
    : maxSize_(maxSize)
    , cacheLimit_(cacheLimit)
{
}

SharedPacketFactory::~SharedPacketFactory()
{
    clearCache();
}

void SharedPacketFactory::acquire() noexcept
{
    // A plain exchange loop: the section is a few pointer moves, so waiting
    // with the processor's pause hint beats giving up the time slice.
    while (lock_.exchange(1, std::memory_order_acquire) != 0)
    {
        // Waiters only read here, and retry the exchange, which writes, once the lock looks free.
        do
            System::pause();
        while (lock_.load(std::memory_order_relaxed) != 0);
    }
}

void SharedPacketFactory::release() noexcept
{
    lock_.store(0, std::memory_order_release);
}

std::size_t SharedPacketFactory::cachedCount() const noexcept
{
    return cachedCount_.load(std::memory_order_relaxed);
}

SharedPacket* SharedPacketFactory::construct()
{
    acquire();
    SharedPacket* packet = head_;
    if (packet != nullptr)
    {
        head_ = packet->next_;
        // A separate load and store lose no update, since the count changes only under the lock.
        cachedCount_.store(cachedCount_.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
        release();
        packet->next_ = nullptr;
        return packet;
    }
    release();

    void* block = ::operator new(sharedPacketPayloadOffset + maxSize_);
    return new (block) SharedPacket(this);
}

void SharedPacketFactory::utilize(SharedPacket* packet) noexcept
{
    packet->resetForReuse();
    // The count is restored before caching, so construct() can hand the packet out without
    // touching it.
    packet->referenceCount_.store(1, std::memory_order_relaxed);

    SharedPacket* detached = nullptr;
    acquire();
    if (cachedCount_.load(std::memory_order_relaxed) < cacheLimit_)
    {
        packet->next_ = head_;
        head_ = packet;
        cachedCount_.store(cachedCount_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    else
    {
        // With a limit of 1000 and 1000 cached, the next return detaches all 1000 and leaves a
        // count of 1.
        detached = head_;
        packet->next_ = nullptr;
        head_ = packet;
        cachedCount_.store(1, std::memory_order_relaxed);
    }
    release();
    destructChain(detached);
}

void SharedPacketFactory::clearCache() noexcept
{
    acquire();
    SharedPacket* detached = head_;
    head_ = nullptr;
    cachedCount_.store(0, std::memory_order_relaxed);
    release();
    destructChain(detached);
}

void SharedPacketFactory::destructChain(SharedPacket* packet) noexcept
{
    while (packet != nullptr)
    {
        // The link lives inside the block, so it is read before the block is freed.
        SharedPacket* next = packet->next_;
        packet->~SharedPacket();
        ::operator delete(static_cast<void*>(packet));
        packet = next;
    }
}

}
