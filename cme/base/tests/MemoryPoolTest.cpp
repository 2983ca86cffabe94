/*
 * Checks the memory pool mainly by watching what it asks of the heap beneath it. Pool builds a
 * pool over RecordingHeap, whose static lists hold the sizes served and refused, and the tests
 * compare those lists with sizes worked out by chunk. Because that record is shared and is reset
 * when a Pool is built, two Pools must not be alive at once. Other tests cover alignment, refused
 * settings, use by standard containers and the text form of the settings.
 */
#include "cme/base/MemoryPool.h"
#include "cme/base/MemoryPoolDetails.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <list>
#include <map>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quarn::CME::Telq
{
namespace
{

// A heap that records every request and refuses those above a limit.
struct RecordingHeap
{
    // The lists keep the order of the requests, which the tests compare as well as the sizes. All
    // state is static because take and give are handed to the pool without an object.
    static std::vector<std::size_t> taken;
    static std::vector<std::size_t> refused;
    static std::size_t given;
    static std::size_t limit;

    static void reset()
    {
        taken.clear();
        refused.clear();
        given = 0;
        limit = SIZE_MAX;
    }

    static void* take(std::size_t bytes)
    {
        // The limit itself is still served: with a limit of 144, a request for 144 bytes passes
        // and one for 145 is refused.
        if (bytes > limit)
        {
            refused.push_back(bytes);
            throw std::bad_alloc();
        }
        taken.push_back(bytes);
        return ::operator new(bytes);
    }

    static void give(void* storage) noexcept
    {
        ++given;
        ::operator delete(storage);
    }

    static const Details::PoolHeap heap;
};

std::vector<std::size_t> RecordingHeap::taken;
std::vector<std::size_t> RecordingHeap::refused;
std::size_t RecordingHeap::given = 0;
std::size_t RecordingHeap::limit = SIZE_MAX;
const Details::PoolHeap RecordingHeap::heap {RecordingHeap::take, RecordingHeap::give};

// A pool over the recording heap, released at the end of the scope.
class Pool
{
public:
    explicit Pool(MemoryPoolSettings settings)
    {
        // The reset has to come before the pool is built, so that anything the construction takes
        // is counted for this pool and nothing from the last test remains.
        RecordingHeap::reset();
        pool_ = Details::makeMemoryPool(settings, RecordingHeap::heap);
    }
    ~Pool() { release(); }

    // May be called early to count what goes back to the heap. Clearing the pointer makes the
    // destructor's second call do nothing.
    void release()
    {
        if (pool_ != nullptr)
            pool_->release();
        pool_ = nullptr;
    }

    MemoryPool* operator->() const { return pool_; }
    MemoryPool& operator*() const { return *pool_; }

private:
    MemoryPool* pool_;
};

// A chunk of `blocks` blocks of stride `stride`: a 16-byte link, then the blocks.
std::size_t chunk(std::size_t blocks, std::size_t stride)
{
    // Four blocks of stride 32 make 16 + 4 * 32 = 144 bytes.
    return 16 + blocks * stride;
}

TEST(MemoryPoolTest, RequestsGoToTheSmallestClassThatFits)
{
    struct Case
    {
        unsigned long size;
        // Heap request it causes (0: none), and the block it shares a chunk
        // with (index into the blocks so far, -1: none).
        std::size_t take;
        int after;
    };
    // Steps of 16, four classes, chunks of 4 blocks; a block is 16 bytes of
    // header plus its class size.
    const Case cases[] = {
        {1, chunk(4, 32), -1}, {16, 0, 0}, {0, 0, 1}, {17, chunk(4, 48), -1},
        {32, 0, 3},            {64, chunk(4, 80), -1}, {65, 16 + 65, -1}, {49, 0, 5},
    };
    // The classes are 16, 32, 48 and 64 bytes. Size 0 is served like size 1, from the 16-byte
    // class; 17 opens the 32-byte class with stride 48; 65 is above the largest class, so it goes
    // to the heap alone as 16 + 65 = 81 bytes.
    Pool pool({16, 4, 4, 2});
    std::vector<char*> blocks;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        const std::size_t before = RecordingHeap::taken.size();
        char* block = static_cast<char*>(pool->allocate(c.size));
        blocks.push_back(block);
        if (c.take == 0)
            EXPECT_EQ(before, RecordingHeap::taken.size());
        else
            EXPECT_EQ(std::vector<std::size_t>({c.take}),
                      std::vector<std::size_t>(RecordingHeap::taken.begin() + before, RecordingHeap::taken.end()));
        if (c.after >= 0)
        {
            // Blocks of one chunk follow each other at the class stride.
            const std::ptrdiff_t expected = 16 + 16 * ((c.size == 0 ? 1 : (c.size + 15) / 16));
            // The stride is the header plus the size rounded up to a class: 49 gives (49 + 15) /
            // 16 = 4 steps, so 16 + 64 = 80, the same as for the 64-byte block before it.
            EXPECT_EQ(expected, block - blocks[c.after]);
        }
    }
    const std::size_t given = RecordingHeap::given;
    // Index 6 is the 65-byte request, the only one in the table without a class.
    pool->deallocate(blocks[6]);
    EXPECT_EQ(given + 1, RecordingHeap::given) << "a large block goes back to the heap at once";
    pool->deallocate(nullptr);
    EXPECT_EQ(given + 1, RecordingHeap::given);
}

TEST(MemoryPoolTest, ChunksGrowByTheScaling)
{
    Pool pool({16, 1, 4, 2});
    std::vector<void*> blocks;
    // The first three chunks hold 4, 8 and 16 blocks, 28 in all; the 29th request opens the
    // fourth, of 32.
    for (int i = 0; i < 4 + 8 + 16 + 1; ++i)
        blocks.push_back(pool->allocate(16));
    EXPECT_EQ(std::vector<std::size_t>({chunk(4, 32), chunk(8, 32), chunk(16, 32), chunk(32, 32)}),
              RecordingHeap::taken);

    // Last freed, first reused; no block goes back to the heap.
    pool->deallocate(blocks[3]);
    pool->deallocate(blocks[10]);
    // A request for 1 byte gets the block freed after one of 16, as both sizes share a class.
    EXPECT_EQ(blocks[10], pool->allocate(1));
    EXPECT_EQ(blocks[3], pool->allocate(16));
    EXPECT_EQ(0u, RecordingHeap::given);
    pool.release();
    EXPECT_EQ(4u, RecordingHeap::given) << "release frees every chunk";
}

TEST(MemoryPoolTest, EveryBlockIsAligned)
{
    // A step of 10 is no multiple of 16, so the alignment cannot come from the settings alone.
    Pool pool({10, 5, 3, 3});
    std::vector<std::pair<char*, unsigned long>> blocks;
    for (unsigned long size = 0; size <= 60; ++size)
    {
        for (int copy = 0; copy < 4; ++copy)
        {
            char* block = static_cast<char*>(pool->allocate(size));
            EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(block) % 16) << size;
            // Each block is filled with its own size while all of them are still held, so a write
            // into a neighbour of another size would change bytes that are checked later.
            std::memset(block, static_cast<int>(size), size);
            blocks.emplace_back(block, size);
        }
    }
    // No block overlaps another.
    for (const auto& [block, size] : blocks)
    {
        for (unsigned long i = 0; i < size; ++i)
            ASSERT_EQ(static_cast<char>(size), block[i]);
        // A block is freed after its own bytes have been compared, since the pool may then reuse
        // its storage.
        pool->deallocate(block);
    }
}

TEST(MemoryPoolTest, RefusesSettingsItCannotServe)
{
    struct Case
    {
        MemoryPoolSettings settings;
        bool valid;
    };
    const std::uint64_t max = UINT64_MAX;
    // The three marked overflows each just pass 64 bits: 2^63 * 2 for the largest class, 2^64 - 16
    // plus the 16-byte header for one block, and 2^59 blocks of 32 bytes for the first chunk. The
    // accepted large class reaches 2^60 bytes, which still fits.
    const Case cases[] = {
        {{0, 16, 256, 2}, false},
        {{16, 16, 0, 2}, false},
        {{16, 16, 256, 0}, false},
        {{max / 2 + 1, 2, 1, 2}, false},      // largest class
        {{max - 15, 1, 1, 2}, false},         // its block with the header
        {{16, 1, max / 32 + 1, 2}, false},    // the first chunk
        {{1ull << 40, 1 << 20, 1, 2}, true},  // a large class is fine until used
        {{16, 0, 256, 2}, true},
        {{16, 16, 1, 1}, true},
    };
    for (const Case& c : cases)
    {
        std::string name;
        toStr(name, c.settings);
        SCOPED_TRACE(name);
        try
        {
            MemoryPool* pool = makeMemoryPool(c.settings.blockIncrease, c.settings.increaseQty, c.settings.chunkSize,
                                              c.settings.chunkScaling);
            pool->release();
            // Reached when the settings were accepted; refused ones arrive in the handler, which
            // also checks that the message quotes them.
            EXPECT_TRUE(c.valid);
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_FALSE(c.valid);
            EXPECT_EQ("Cannot construct memory pool because its settings are invalid " + name + ". ", e.what());
        }
    }
}

TEST(MemoryPoolTest, NoClassesSendsEveryRequestToTheHeap)
{
    Pool pool({16, 0, 4, 2});
    void* empty = pool->allocate(0);
    void* small = pool->allocate(5);
    // Without classes each request is its size plus the 16-byte header, so size 0 takes 16 bytes
    // and size 5 takes 21.
    EXPECT_EQ(std::vector<std::size_t>({16, 21}), RecordingHeap::taken);
    pool->deallocate(empty);
    pool->deallocate(small);
    EXPECT_EQ(2u, RecordingHeap::given);
}

TEST(MemoryPoolTest, AChunkThatCannotBeHadIsMadeSmaller)
{
    // Scaling 2: 16 blocks refused, 8 refused, 4 taken; the next chunk tries
    // 8 again.
    {
        Pool pool({16, 1, 16, 2});
        RecordingHeap::limit = chunk(4, 32);
        // The first four requests use up the 4-block chunk and the fifth needs a new one. That one
        // is tried at 4 * 2 = 8 blocks, not at the original 16, which is why 8 is refused twice.
        for (int i = 0; i < 5; ++i)
            pool->allocate(16);
        EXPECT_EQ(std::vector<std::size_t>({chunk(16, 32), chunk(8, 32), chunk(8, 32)}), RecordingHeap::refused);
        EXPECT_EQ(std::vector<std::size_t>({chunk(4, 32), chunk(4, 32)}), RecordingHeap::taken);
    }
    // Down to a chunk no larger than the scaling, then the failure reaches
    // the caller; the pool stays usable.
    {
        Pool pool({16, 1, 4, 2});
        RecordingHeap::limit = 0;
        EXPECT_THROW(pool->allocate(16), std::bad_alloc);
        // It stops after 2 blocks because 2 is no larger than the scaling of 2.
        EXPECT_EQ(std::vector<std::size_t>({chunk(4, 32), chunk(2, 32)}), RecordingHeap::refused);
        RecordingHeap::limit = SIZE_MAX;
        EXPECT_NE(nullptr, pool->allocate(16));
    }
    // Scaling 1 cannot make a chunk smaller: the first failure is final.
    {
        Pool pool({16, 1, 4, 1});
        RecordingHeap::limit = 0;
        EXPECT_THROW(pool->allocate(1), std::bad_alloc);
        EXPECT_EQ(std::vector<std::size_t>({chunk(4, 32)}), RecordingHeap::refused);
        // This size skips the classes, so the failure of a direct heap request must reach the
        // caller too.
        EXPECT_THROW(pool->allocate(65), std::bad_alloc) << "any size";
    }
    // A grown chunk whose size does not fit in 64 bits counts as refused.
    {
        Pool pool({16, 1, 1ull << 20, 1ull << 40});
        RecordingHeap::limit = chunk(1 << 20, 32);
        for (int i = 0; i < (1 << 20) + 1; ++i)
            pool->allocate(8);
        // The second chunk would have 2^20 * 2^40 = 2^60 blocks of 32 bytes, or 2^65 bytes. It is
        // divided by the scaling back to 2^20 blocks without asking the heap, so the list of
        // refusals stays empty.
        EXPECT_EQ(std::vector<std::size_t>({chunk(1 << 20, 32), chunk(1 << 20, 32)}), RecordingHeap::taken);
        EXPECT_TRUE(RecordingHeap::refused.empty());
    }
}

TEST(MemoryPoolTest, ServesStandardContainers)
{
    Pool pool({16, 8, 8, 2});
    std::mt19937 random(7);
    {
        // Each pooled container has a model with the default allocator that gets the same steps.
        // The inner scope destroys the containers before the final count and before the pool is
        // released.
        std::list<int, MemoryPoolAllocator<int>> pooled {MemoryPoolAllocator<int>(*pool)};
        std::list<int> model;
        std::map<int, std::string, std::less<int>, MemoryPoolAllocator<std::pair<const int, std::string>>> map {
            MemoryPoolAllocator<std::pair<const int, std::string>>(*pool)};
        std::map<int, std::string> mapModel;
        for (int step = 0; step < 20000; ++step)
        {
            const int value = static_cast<int>(random() % 500);
            // About two steps in three insert, so the containers grow while freed nodes keep being
            // reused.
            if (random() % 3 != 0)
            {
                pooled.push_back(value);
                model.push_back(value);
                map[value] = std::to_string(step);
                mapModel[value] = std::to_string(step);
            }
            else
            {
                pooled.remove(value);
                model.remove(value);
                map.erase(value);
                mapModel.erase(value);
            }
        }
        EXPECT_EQ(std::vector<int>(model.begin(), model.end()), std::vector<int>(pooled.begin(), pooled.end()));
        EXPECT_TRUE(std::equal(map.begin(), map.end(), mapModel.begin(), mapModel.end()));
        EXPECT_TRUE(MemoryPoolAllocator<int>(*pool) == pooled.get_allocator());
    }
    // The largest class is 16 * 8 = 128 bytes. A node above it would have gone back to the heap
    // when erased and been counted here.
    EXPECT_EQ(0u, RecordingHeap::given) << "nodes stay with their classes";
}

TEST(MemoryPoolTest, SettingsText)
{
    // The text starts out filled to show that toStr appends rather than replaces.
    std::string text = "x";
    toStr(text, MemoryPoolSettings {16, 4, 4, 2});
    EXPECT_EQ("x[blockIncrease=16,increaseQty=4,chunkSize=4,chunkScaling=2]", text);
}

}
}
