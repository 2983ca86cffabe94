/*
 * Checks how packets circulate between a factory and its holders. A packet is constructed with one
 * reference; the release of the last one puts its block into the factory's cache, and a later
 * construct takes it from there. The tests follow this path mostly through the cached count, so
 * the order of construct and release decides the numbers they expect. Chains are the exception:
 * they are destroyed without entering the cache.
 */
#include "cme/network/NetFeed.h"
#include "cme/network/SharedPacket.h"
#include "foundation/RefPtr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace Quarn::CME::Telq
{
namespace
{

TEST(SharedPacketFactoryTest, ReusesTheReturnedBlockReset)
{
    SharedPacketFactory factory(1420);
    EXPECT_EQ(0u, factory.cachedCount());

    SharedPacket* first = factory.construct();
    EXPECT_EQ(1u, first->referenceCount());
    EXPECT_TRUE(first->empty());
    EXPECT_EQ(0u, first->size());
    EXPECT_EQ(nullptr, first->source());
    EXPECT_EQ(nullptr, first->next());
    EXPECT_EQ(0u, first->receiveTime().ticks());
    EXPECT_EQ(&factory, &first->factory());
    EXPECT_EQ(1420u, first->capacity());

    // The whole payload area is the packet's to write.
    NetFeed feed;
    std::memset(first->payload(), 0x5A, first->capacity());
    // The data pointer is the payload itself: only the size is new, and data() then returns the
    // same address.
    first->setData(first->payload(), 100);
    first->setSource(&feed);
    first->setReceiveTime(Timestamp(77));
    EXPECT_EQ(100u, first->size());
    EXPECT_EQ(first->payload(), first->data());

    first->release();
    EXPECT_EQ(1u, factory.cachedCount());

    SharedPacket* again = factory.construct();
    // An equal address alone could also come from the allocator; the count falling from 1 to 0
    // shows that the block left the cache.
    EXPECT_EQ(first, again);
    EXPECT_EQ(0u, factory.cachedCount());
    EXPECT_EQ(0u, again->size());
    EXPECT_TRUE(again->empty());
    EXPECT_EQ(1u, again->referenceCount());
    EXPECT_EQ(nullptr, again->source());
    // The receive time is left as it was: the next receiver sets it.
    EXPECT_EQ(77u, again->receiveTime().ticks());
    again->release();
}

// Eleven bytes are refused and twelve accepted. A refused call leaves the packet as it was: empty
// after the first throw, still 12 bytes after the second.
TEST(SharedPacketFactoryTest, RefusesDataShorterThanThePacketHeader)
{
    SharedPacketFactory factory(64);
    SharedPacket* packet = factory.construct();
    EXPECT_THROW(packet->setData(packet->payload(), 11), std::runtime_error);
    EXPECT_TRUE(packet->empty());

    packet->setData(packet->payload(), 12);
    EXPECT_THROW(packet->setData(packet->payload(), 0), std::runtime_error);
    EXPECT_EQ(12u, packet->size());
    EXPECT_EQ(packet->payload(), packet->data());
    packet->release();
}

TEST(SharedPacketFactoryTest, ReturnIntoAFullCacheKeepsOnlyTheReturnedPacket)
{
    SharedPacketFactory factory(32);
    EXPECT_EQ(1000u, factory.cacheLimit());

    std::vector<SharedPacket*> packets;
    // All 1001 are constructed before any is released; otherwise construct would reuse a cached
    // block and the cache would never fill.
    for (int i = 0; i < 1001; ++i)
        packets.push_back(factory.construct());
    for (int i = 0; i < 1000; ++i)
        packets[i]->release();
    EXPECT_EQ(1000u, factory.cachedCount());

    // The 1001st return frees the thousand cached ones (the leak checker of
    // the sanitizer build sees any that are not).
    SharedPacket* last = packets[1000];
    last->release();
    EXPECT_EQ(1u, factory.cachedCount());
    // The construct inside the check hands out a new reference to the same block, which the
    // release below drops.
    EXPECT_EQ(last, factory.construct());
    EXPECT_EQ(0u, factory.cachedCount());
    last->release();
}

TEST(SharedPacketFactoryTest, ReturnsOnlyAfterTheLastHolderReleases)
{
    SharedPacketFactory factory(32);
    SharedPacket* packet = factory.construct();
    packet->addReference();
    EXPECT_EQ(2u, packet->referenceCount());

    packet->release();
    EXPECT_EQ(1u, packet->referenceCount());
    EXPECT_EQ(0u, factory.cachedCount());

    packet->release();
    EXPECT_EQ(1u, factory.cachedCount());
}

TEST(SharedPacketFactoryTest, RefPtrHoldsAReference)
{
    SharedPacketFactory factory(32);
    {
        // With false the pointer takes over the reference that construct gave. Adding another
        // would make the count 2, and the packet would not return at the end of the scope.
        RefPtr<SharedPacket> owner(factory.construct(), false);
        EXPECT_EQ(1u, owner->referenceCount());
        RefPtr<SharedPacket> copy = owner;
        EXPECT_EQ(2u, owner->referenceCount());
        RefPtr<SharedPacket> moved = std::move(copy);
        // Read after the move on purpose: a moved-from pointer must be empty, so that the
        // reference is not dropped twice.
        EXPECT_FALSE(copy);
        EXPECT_EQ(2u, owner->referenceCount());
        moved.reset();
        EXPECT_EQ(1u, owner->referenceCount());
        EXPECT_EQ(0u, factory.cachedCount());
    }
    EXPECT_EQ(1u, factory.cachedCount());
}

TEST(SharedPacketFactoryTest, ClearCacheEmptiesTheCache)
{
    SharedPacketFactory factory(32);
    factory.clearCache();
    EXPECT_EQ(0u, factory.cachedCount());

    SharedPacket* a = factory.construct();
    SharedPacket* b = factory.construct();
    a->release();
    b->release();
    EXPECT_EQ(2u, factory.cachedCount());
    factory.clearCache();
    EXPECT_EQ(0u, factory.cachedCount());

    // A chain built by a holder goes in one call.
    SharedPacket* c = factory.construct();
    SharedPacket* d = factory.construct();
    c->setNext(d);
    // Follows the next links and takes c and d although each still has a reference. Neither may be
    // released afterwards.
    SharedPacketFactory::destructChain(c);
    SharedPacketFactory::destructChain(nullptr);
    EXPECT_EQ(0u, factory.cachedCount());
}

// Four threads make, fill, share and release packets of one factory whose
// small cache overflows often. Run under ThreadSanitizer as well.
TEST(SharedPacketFactoryTest, FourThreadsShareOneFactory)
{
    constexpr int threads = 4;
    constexpr int rounds = 20000;
    SharedPacketFactory factory(64, 8);
    std::atomic<int> corrupted {0};

    // Packets handed from each thread to the next, which releases them.
    std::vector<std::atomic<SharedPacket*>> handOver(threads);
    // Must be null before the threads start, since a worker releases whatever else it finds in a
    // slot.
    for (auto& slot : handOver)
        slot.store(nullptr);

    auto work = [&](int self) {
        for (int round = 0; round < rounds; ++round)
        {
            RefPtr<SharedPacket> held[3];
            for (int i = 0; i < 3; ++i)
            {
                held[i].reset(factory.construct(), false);
                if (!held[i]->empty() || held[i]->referenceCount() != 1)
                    ++corrupted;
                // Each thread fills the whole block with its own number, so a block given to two
                // threads at once can show up as a foreign last byte below.
                std::memset(held[i]->payload(), self, held[i]->capacity());
                // Sizes run from 12 to 61 (round 49 gives 61, round 50 gives 12 again), within the
                // accepted minimum and the capacity of 64.
                held[i]->setData(held[i]->payload(), 12 + static_cast<std::size_t>(round % 50));
            }
            for (int i = 0; i < 3; ++i)
            {
                if (static_cast<unsigned char>(held[i]->payload()[held[i]->size() - 1]) != self)
                    ++corrupted;
            }
            // Another reference goes to the neighbour, which drops it.
            held[round % 3]->addReference();
            SharedPacket* previous = handOver[(self + 1) % threads].exchange(held[round % 3].get());
            if (previous != nullptr)
                previous->release();
        }
    };

    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(work, t);
    for (std::thread& t : pool)
        t.join();
    // The packets of the last round still hold one reference each; they go back while the factory
    // exists.
    for (auto& slot : handOver)
    {
        if (SharedPacket* left = slot.exchange(nullptr))
            left->release();
    }

    EXPECT_EQ(0, corrupted.load());
    // The exact count depends on how the threads interleaved. At least one remains, because even a
    // return into a full cache keeps the returned packet.
    EXPECT_LE(factory.cachedCount(), factory.cacheLimit());
    EXPECT_GE(factory.cachedCount(), 1u);
}

}
}
