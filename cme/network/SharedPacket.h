// Received packets and the factory that recycles them.
//
// Every datagram the library handles (from a multicast feed, the TCP replay
// service, a replayed log or the instrument cache) lives in a SharedPacket:
// one heap block holding the packet's header fields followed by a payload
// area of the factory's maxSize() bytes. A packet may be held by several
// owners at once (the receiving thread, the out-of-order list, the recovery
// queue, trade processors), so it is reference counted; when the last
// reference goes it returns to the SharedPacketFactory that made it, which
// keeps a bounded cache of free packets so that a warmed-up receive path
// allocates nothing.
//
// Thread safety: construct(), utilize() and clearCache() of one factory may
// be called from any number of threads at once (a spin lock held for a few
// pointer moves guards the cache; nothing is allocated or freed under it).
// The reference count changes only through atomic read-modify-write
// operations. Every other field of a packet belongs to its holder: it is
// written before the packet is handed on and not changed while it is shared.
// A factory must outlive every packet it made.
#pragma once

#include "cme/protocol/Packet.h"
#include "cme/protocol/Timestamp.h"
#include "foundation/Export.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Quarn::CME::Telq
{

struct NetFeed;
class SharedPacketFactory;

// The part of a received packet that listeners see: the packet view (its
// bytes, walked as SBE messages) plus where and when it was received.
class QUARN_API NetPacket : public Packet
{
public:
    NetPacket(const NetPacket&) = delete;
    NetPacket& operator=(const NetPacket&) = delete;

    // True while the packet holds no bytes (data() null, size() 0). An empty
    // packet must not be walked; receivers hand packets on only when filled.
    bool empty() const noexcept { return data() == nullptr; }

    // The feed the packet came from (the TCP feed's NetFeed for replayed
    // packets); null while unset.
    const NetFeed* source() const noexcept { return source_; }
    // When the packet was taken off the socket, read from the feed's watch.
    Timestamp receiveTime() const noexcept { return receiveTime_; }
    // When a feed engine's read that took it off the socket began (the
    // engine's watch); zero when no engine read it.
    Timestamp readTime() const noexcept { return readTime_; }

    void setSource(const NetFeed* source) noexcept { source_ = source; }
    void setReceiveTime(Timestamp receiveTime) noexcept { receiveTime_ = receiveTime; }
    void setReadTime(Timestamp readTime) noexcept { readTime_ = readTime; }

protected:
    NetPacket() noexcept = default;
    ~NetPacket() = default;

private:
    const NetFeed* source_ = nullptr;
    Timestamp receiveTime_;
    Timestamp readTime_;
};

// A reference-counted packet of one factory. Made only by
// SharedPacketFactory::construct(); never deleted directly.
class QUARN_API SharedPacket : public NetPacket
{
public:
    // The payload area of factory().maxSize() bytes that follows the header
    // in the same block. Receivers write the datagram here and then call
    // setData().
    char* payload() noexcept;
    const char* payload() const noexcept;
    // Bytes the payload area holds.
    std::size_t capacity() const noexcept;

    // Points the packet at `size` bytes at `data` (normally payload()).
    // Throws the packet-size error (throwBadPacket) when size is below the
    // 12-byte packet header, leaving the packet as it was.
    void setData(const char* data, std::size_t size)
    {
        assign(data, size);
        framed_ = false;
    }

    // Whether the messages of the bytes set last were found to frame
    // (PacketFraming.h) when the packet was taken: its walk then need not
    // check each frame again. Set by the receiver that framed it.
    bool framed() const noexcept { return framed_; }
    void markFramed() noexcept { framed_ = true; }

    SharedPacketFactory& factory() const noexcept { return *factory_; }
    // The number of holders; 1 when the factory hands the packet out.
    std::uint64_t referenceCount() const noexcept { return referenceCount_.load(std::memory_order_acquire); }

    // Takes one more reference.
    void addReference() noexcept
    {
        // A holder taking another reference already holds one: no ordering.
        referenceCount_.fetch_add(1, std::memory_order_relaxed);
    }

    // Drops one reference; the holder that drops the last one returns the
    // packet to its factory. The packet must not be used afterwards.
    void release() noexcept;

    // When the caller holds the only reference: empties the packet as the
    // factory would on its return and keeps it with the caller, who may fill
    // it again; true. Otherwise nothing, and false. Takes no lock.
    bool reclaim() noexcept
    {
        if (referenceCount_.load(std::memory_order_acquire) != 1)
            return false;
        resetForReuse();
        return true;
    }

    // The single link used by the factory's cache and by the recovery queue;
    // null when unlinked. Belongs to whoever holds the packet.
    SharedPacket* next() const noexcept { return next_; }
    void setNext(SharedPacket* next) noexcept { next_ = next; }

private:
    friend class SharedPacketFactory;

    // Back to the state the factory hands a packet out in, the count aside.
    void resetForReuse() noexcept
    {
        clear();
        setSource(nullptr);
        setReadTime(Timestamp());
        next_ = nullptr;
        framed_ = false;
    }

    explicit SharedPacket(SharedPacketFactory* factory) noexcept
        : factory_(factory)
    {
    }
    ~SharedPacket() = default;

    SharedPacketFactory* const factory_;
    // Every holder writes it; the release that reads the old value 1 owns the
    // return to the factory (acquire-release, so the next user of the block
    // sees every write of the last holder).
    std::atomic<std::uint64_t> referenceCount_ {1};
    SharedPacket* next_ = nullptr;
    bool framed_ = false;
};

// Makes packets of one payload capacity and keeps up to cacheLimit() free
// ones for reuse.
//
// A return into a full cache frees the whole cache and keeps only the
// returned packet: the cache never holds more than the limit, and memory
// taken by a burst is given back at the next overflow.
class QUARN_API SharedPacketFactory
{
public:
    // Packets of `maxSize` payload bytes; up to `cacheLimit` kept for reuse
    // (a channel keeps 1000).
    explicit SharedPacketFactory(std::size_t maxSize, std::size_t cacheLimit = 1000) noexcept;
    // Frees the cached packets. Every packet made must have been returned.
    ~SharedPacketFactory();

    SharedPacketFactory(const SharedPacketFactory&) = delete;
    SharedPacketFactory& operator=(const SharedPacketFactory&) = delete;

    // A packet with reference count 1, no bytes, no source and no link: a
    // cached one when there is one, else a newly allocated block (an
    // allocation failure throws std::bad_alloc).
    SharedPacket* construct();

    // Takes back a packet whose count reached zero: resets it and caches it,
    // emptying a full cache first. Called by SharedPacket::release() and by
    // holders that drop their last reference themselves.
    void utilize(SharedPacket* packet) noexcept;

    // Frees every cached packet.
    void clearCache() noexcept;

    // Frees a chain of packets linked through next(); null is an empty chain.
    static void destructChain(SharedPacket* packet) noexcept;

    std::size_t maxSize() const noexcept { return maxSize_; }
    std::size_t cacheLimit() const noexcept { return cacheLimit_; }
    // Packets in the cache now; a snapshot when other threads use the factory.
    std::size_t cachedCount() const noexcept;

private:
    void acquire() noexcept;
    void release() noexcept;

    const std::size_t maxSize_;
    // 0 free, 1 held. Written and read by every thread that constructs,
    // utilizes or clears; acquire on taking, release on giving back.
    std::atomic<std::uint64_t> lock_ {0};
    // Guarded by lock_.
    SharedPacket* head_ = nullptr;
    // Guarded by lock_; read without it only as a snapshot (cachedCount()).
    std::atomic<std::size_t> cachedCount_ {0};
    const std::size_t cacheLimit_;
};

// The payload starts at the first 16-byte boundary after the header.
inline constexpr std::size_t sharedPacketPayloadOffset = (sizeof(SharedPacket) + 15) / 16 * 16;

inline char* SharedPacket::payload() noexcept
{
    return reinterpret_cast<char*>(this) + sharedPacketPayloadOffset;
}

inline const char* SharedPacket::payload() const noexcept
{
    return reinterpret_cast<const char*>(this) + sharedPacketPayloadOffset;
}

inline std::size_t SharedPacket::capacity() const noexcept
{
    return factory_->maxSize();
}

inline void SharedPacket::release() noexcept
{
    if (referenceCount_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        factory_->utilize(this);
}

}
