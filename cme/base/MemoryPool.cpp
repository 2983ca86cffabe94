#include "cme/base/MemoryPool.h"

#include "cme/base/MemoryPoolDetails.h"

#include <limits>
#include <new>
#include <stdexcept>

// Layout. Every block starts with a header of two words, the allocator that
// owns it and the next block of the owner's free list; the caller's storage
// follows. A chunk is one heap allocation: a link to the previous chunk
// (padded to 16 bytes), then its blocks back to back, each header plus block
// size rounded up to 16, so that every block of every class is aligned to 16
// whatever the size step is.
//
//   chunk: | previous chunk | pad | owner | next | storage ... | owner | next | ...
//          |0               |8    |16    |24    |32

namespace Quarn::CME::Telq
{

MemoryPool::~MemoryPool() = default;

void toStr(std::string& out, const MemoryPoolSettings& settings)
{
    out += "[blockIncrease=";
    out += std::to_string(settings.blockIncrease);
    out += ",increaseQty=";
    out += std::to_string(settings.increaseQty);
    out += ",chunkSize=";
    out += std::to_string(settings.chunkSize);
    out += ",chunkScaling=";
    out += std::to_string(settings.chunkScaling);
    out += ']';
}

namespace
{

constexpr std::uint64_t s_alignment = 16;
constexpr std::uint64_t s_chunkLinkSize = 16;

class BlockAllocator;

struct Block
{
    BlockAllocator* owner;
    Block* next;
};

constexpr std::uint64_t s_headerSize = sizeof(Block);
static_assert(s_headerSize == s_alignment, "the header keeps the storage aligned");

// a + b, a × b and the rounding up to the alignment, false when the result
// does not fit.
bool add(std::uint64_t a, std::uint64_t b, std::uint64_t& result) noexcept
{
    return !__builtin_add_overflow(a, b, &result);
}

bool multiply(std::uint64_t a, std::uint64_t b, std::uint64_t& result) noexcept
{
    return !__builtin_mul_overflow(a, b, &result);
}

bool alignUp(std::uint64_t a, std::uint64_t& result) noexcept
{
    if (!add(a, s_alignment - 1, result))
        return false;
    result &= ~(s_alignment - 1);
    return true;
}

// Header plus block size, rounded up to the alignment.
bool blockStride(std::uint64_t blockSize, std::uint64_t& stride) noexcept
{
    return add(blockSize, s_headerSize, stride) && alignUp(stride, stride);
}

// Link plus blocks × stride.
bool chunkBytes(std::uint64_t blocks, std::uint64_t stride, std::uint64_t& bytes) noexcept
{
    return multiply(blocks, stride, bytes) && add(bytes, s_chunkLinkSize, bytes) &&
        bytes <= std::numeric_limits<std::size_t>::max();
}

class BlockAllocator
{
public:
    explicit BlockAllocator(const Details::PoolHeap& heap) noexcept
        : heap_(heap)
    {
    }
    virtual ~BlockAllocator() = default;

    BlockAllocator(const BlockAllocator&) = delete;
    BlockAllocator& operator=(const BlockAllocator&) = delete;

    virtual Block* allocate(unsigned long size) = 0;
    virtual void deallocate(Block* block) noexcept = 0;

protected:
    const Details::PoolHeap& heap_;
};

class FixedSizeBlockAllocator final : public BlockAllocator
{
public:
    FixedSizeBlockAllocator(const Details::PoolHeap& heap, std::uint64_t blockSize, std::uint64_t chunkSize,
                            std::uint64_t chunkScaling) noexcept
        : BlockAllocator(heap)
        , chunkSize_(chunkSize)
        , chunkScaling_(chunkScaling)
        , blockSize_(blockSize)
    {
    }

    ~FixedSizeBlockAllocator() override
    {
        while (chunks_ != nullptr)
        {
            void* previous = *static_cast<void**>(chunks_);
            heap_.give(chunks_);
            chunks_ = previous;
        }
    }

    Block* allocate(unsigned long) override
    {
        if (free_ == nullptr)
            makeChunk();
        Block* block = free_;
        free_ = block->next;
        block->next = nullptr;
        return block;
    }

    void deallocate(Block* block) noexcept override
    {
        block->next = free_;
        free_ = block;
    }

private:
    void makeChunk()
    {
        std::uint64_t stride = 0;
        blockStride(blockSize_, stride); // checked when the pool was made
        void* chunk = nullptr;
        for (;;)
        {
            std::uint64_t bytes = 0;
            if (chunkBytes(chunkSize_, stride, bytes))
            {
                try
                {
                    chunk = heap_.take(static_cast<std::size_t>(bytes));
                    break;
                }
                catch (const std::bad_alloc&)
                {
                }
            }
            // A smaller chunk may still be had, unless dividing makes no
            // progress (a scaling of 1 would retry the same size for ever).
            if (chunkScaling_ == 1 || chunkScaling_ >= chunkSize_)
                throw std::bad_alloc();
            chunkSize_ /= chunkScaling_;
        }

        *static_cast<void**>(chunk) = chunks_;
        chunks_ = chunk;
        char* first = static_cast<char*>(chunk) + s_chunkLinkSize;
        for (std::uint64_t i = chunkSize_; i-- > 0;)
        {
            Block* block = reinterpret_cast<Block*>(first + i * stride);
            block->owner = this;
            block->next = free_;
            free_ = block;
        }

        std::uint64_t next = 0;
        if (multiply(chunkSize_, chunkScaling_, next))
            chunkSize_ = next;
    }

    Block* free_ = nullptr;
    void* chunks_ = nullptr;
    std::uint64_t chunkSize_;
    const std::uint64_t chunkScaling_;
    const std::uint64_t blockSize_;
};

class AnySizeBlockAllocator final : public BlockAllocator
{
public:
    using BlockAllocator::BlockAllocator;

    Block* allocate(unsigned long size) override
    {
        std::uint64_t bytes = 0;
        if (!add(size, s_headerSize, bytes) || bytes > std::numeric_limits<std::size_t>::max())
            throw std::bad_alloc();
        Block* block = static_cast<Block*>(heap_.take(static_cast<std::size_t>(bytes)));
        block->owner = this;
        block->next = nullptr;
        return block;
    }

    void deallocate(Block* block) noexcept override { heap_.give(block); }
};

// The pool object and its array of classes are one allocation: the classes
// follow the object.
class BlockPool final : public MemoryPool
{
public:
    static BlockPool* make(const MemoryPoolSettings& settings, const Details::PoolHeap& heap)
    {
        std::uint64_t bytes = 0;
        if (!multiply(settings.increaseQty, sizeof(FixedSizeBlockAllocator), bytes) ||
            !add(bytes, classesOffset(), bytes) || bytes > std::numeric_limits<std::size_t>::max())
            throw std::bad_alloc();
        void* memory = ::operator new(static_cast<std::size_t>(bytes));
        return new (memory) BlockPool(settings, heap);
    }

    ~BlockPool() override
    {
        for (std::uint64_t i = 0; i < increaseQty_; ++i)
            classes()[i].~FixedSizeBlockAllocator();
    }

    static void operator delete(void* memory) { ::operator delete(memory); }

    void release() override { delete this; }

    void* allocate(unsigned long size) override
    {
        BlockAllocator* allocator = &anySize_;
        if (size <= largestBlock_ && increaseQty_ != 0)
            allocator = &classes()[size == 0 ? 0 : (size - 1) / blockIncrease_];
        return allocator->allocate(size) + 1;
    }

    void deallocate(void* storage) override
    {
        if (storage == nullptr)
            return;
        Block* block = static_cast<Block*>(storage) - 1;
        block->owner->deallocate(block);
    }

private:
    static constexpr std::size_t classesOffset() noexcept
    {
        constexpr std::size_t alignment = alignof(FixedSizeBlockAllocator);
        return (sizeof(BlockPool) + alignment - 1) / alignment * alignment;
    }

    BlockPool(const MemoryPoolSettings& settings, const Details::PoolHeap& heap) noexcept
        : increaseQty_(settings.increaseQty)
        , blockIncrease_(settings.blockIncrease)
        , largestBlock_(settings.blockIncrease * settings.increaseQty)
        , anySize_(heap)
    {
        for (std::uint64_t i = 0; i < increaseQty_; ++i)
            new (&classes()[i]) FixedSizeBlockAllocator(heap, (i + 1) * blockIncrease_, settings.chunkSize,
                                                        settings.chunkScaling);
    }

    FixedSizeBlockAllocator* classes() noexcept
    {
        return reinterpret_cast<FixedSizeBlockAllocator*>(reinterpret_cast<char*>(this) + classesOffset());
    }

    const std::uint64_t increaseQty_;
    const std::uint64_t blockIncrease_;
    const std::uint64_t largestBlock_;
    AnySizeBlockAllocator anySize_;
};

void* takeFromSystem(std::size_t bytes)
{
    return ::operator new(bytes);
}

void giveToSystem(void* storage) noexcept
{
    ::operator delete(storage);
}

const Details::PoolHeap s_systemHeap {takeFromSystem, giveToSystem};

}

namespace Details
{

const PoolHeap& systemHeap() noexcept
{
    return s_systemHeap;
}

MemoryPool* makeMemoryPool(const MemoryPoolSettings& settings, const PoolHeap& heap)
{
    // A zero step, chunk or scaling divides by zero or makes empty chunks;
    // the largest class and its first chunk must be sizes the pool can
    // compute.
    std::uint64_t largest = 0;
    std::uint64_t stride = 0;
    std::uint64_t bytes = 0;
    const bool valid = settings.blockIncrease != 0 && settings.chunkSize != 0 && settings.chunkScaling != 0 &&
        multiply(settings.blockIncrease, settings.increaseQty, largest) && blockStride(largest, stride) &&
        chunkBytes(settings.chunkSize, stride, bytes);
    if (!valid)
    {
        std::string text = "Cannot construct memory pool because its settings are invalid ";
        toStr(text, settings);
        text += ". ";
        throw std::runtime_error(text);
    }
    return BlockPool::make(settings, heap);
}

}

MemoryPool* makeMemoryPool(unsigned long blockIncrease, unsigned long increaseQty, unsigned long chunkSize,
                           unsigned long chunkScaling)
{
    MemoryPoolSettings settings;
    settings.blockIncrease = blockIncrease;
    settings.increaseQty = increaseQty;
    settings.chunkSize = chunkSize;
    settings.chunkScaling = chunkScaling;
    return Details::makeMemoryPool(settings, Details::systemHeap());
}

}
