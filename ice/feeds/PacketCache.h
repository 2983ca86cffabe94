// PacketCache: the blocks a feed received ahead of the sequence it expects,
// kept sorted by their first sequence number, at most one per number
// (internal).
//
// An entry spans [first, end): the sequence numbers of its messages. Blocks
// usually arrive in order, so an insertion walks from the newest entry
// backwards. The list nodes come from the given allocator.
//
// Thread safety: none.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <utility>

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

template <typename Block, template <typename> class Allocator> class PacketCache
{
public:
    using BlockPtr = std::shared_ptr<Block>;

    struct PacketDesc
    {
        std::int64_t first;
        std::int64_t end;
        BlockPtr block;
    };

    template <typename Source>
    explicit PacketCache(const Source& allocatorSource)
        : entries_(Allocator<PacketDesc>(allocatorSource))
    {
    }

    PacketCache(const PacketCache&) = delete;
    PacketCache& operator=(const PacketCache&) = delete;

    // Inserts at the sorted place; false (and nothing inserted) when an entry
    // with the same first number is there already. Throws std::bad_alloc.
    bool insert(std::int64_t first, std::int64_t end, BlockPtr block)
    {
        auto position = entries_.end();
        while (position != entries_.begin())
        {
            auto previous = std::prev(position);
            if (previous->first == first)
                return false;
            if (previous->first < first)
                break;
            position = previous;
        }
        entries_.insert(position, PacketDesc {first, end, std::move(block)});
        return true;
    }

    // The entry whose first number is `first`, or null.
    const PacketDesc* find(std::int64_t first) const noexcept
    {
        for (const PacketDesc& entry : entries_)
            if (entry.first == first)
                return &entry;
        return nullptr;
    }
    bool empty() const noexcept { return entries_.empty(); }
    std::size_t size() const noexcept { return entries_.size(); }
    // The oldest and the newest entry; the cache must not be empty.
    const PacketDesc& front() const noexcept { return entries_.front(); }
    const PacketDesc& back() const noexcept { return entries_.back(); }

    // Removes the oldest entry and returns its block.
    BlockPtr popFront() noexcept
    {
        BlockPtr block = std::move(entries_.front().block);
        entries_.pop_front();
        return block;
    }

    void clear() noexcept { entries_.clear(); }

private:
    std::list<PacketDesc, Allocator<PacketDesc>> entries_;
};

}
}
}
