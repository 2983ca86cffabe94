// FlatBookReference: the plainest handler of price-book packets one could
// write on the library's own message views, kept as the yardstick the
// scale benchmarks hold the library's realtime path against. It reads
// IncrementalRefreshBook46 only and keeps, per security, its RptSeq and a
// depth-10 book of direct levels:
//
//   packet  -> sequence check (a gap is counted, the packet still applied)
//   entry   -> std::unordered_map<SecurityID, Security>: RptSeq check (an
//              older or repeated entry is skipped, a jump counted), then
//              New / Change / Delete on the side's depth-10 array of levels
//              (the arrays of both sides interleaved level by level)
//   end     -> one virtual onBookUpdate per security the packet changed
//
// No implied books, no statistics, no lock, no recovery: what it leaves out
// is what the comparison charges the library for. Securities exist only once
// defined (define()); entries of others are skipped.
//
// Thread safety: none; one thread at a time.
#pragma once

#include "cme/protocol/Decimal.h"
#include "cme/protocol/MessageDispatch.h"
#include "cme/protocol/Packet.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Quarn::CME::Telq::Bench
{

struct FlatLevel
{
    // Mantissa of MDEntryPx (exponent -9).
    std::int64_t price = 0;
    std::int32_t quantity = 0;
    std::int32_t numberOfOrders = 0;
};

// Level i of both sides side by side, so that a change at the top touches
// the line that holds the RptSeq and the counts (when the allocator puts
// the block well): a flat book laid out with a little care, no more.
struct FlatLevelPair
{
    FlatLevel bid;
    FlatLevel offer;
};

struct FlatBook
{
    static constexpr unsigned depth_ = 10;

    std::uint8_t bidCount = 0;
    std::uint8_t offerCount = 0;
    FlatLevelPair levels[depth_];

    const FlatLevel& bid(unsigned index) const noexcept { return levels[index].bid; }
    const FlatLevel& offer(unsigned index) const noexcept { return levels[index].offer; }
};

class FlatBookListener
{
public:
    virtual void onBookUpdate(std::int32_t securityId, const FlatBook& book) = 0;

protected:
    ~FlatBookListener() = default;
};

class FlatBookReference
{
public:
    explicit FlatBookReference(FlatBookListener& listener)
        : listener_(listener)
    {
        // Ten entries per packet in the benchmarks; more only grow it once.
        changed_.reserve(64);
    }

    FlatBookReference(const FlatBookReference&) = delete;
    FlatBookReference& operator=(const FlatBookReference&) = delete;

    // Adds a security with an empty book, expecting RptSeq 1 next.
    void define(std::int32_t securityId) { securities_.try_emplace(securityId); }

    // One packet of `size` bytes; throws the framing errors of the message
    // views on a malformed one (after applying the messages before it).
    [[gnu::noinline]] void onPacket(const char* data, std::size_t size)
    {
        const Packet packet(data, size);
        const std::uint32_t seqNumber = packet.seqNumber();
        if (expectedSeqNumber_ != 0 && seqNumber != expectedSeqNumber_)
        {
            if (seqNumber < expectedSeqNumber_)
                return;
            ++packetGaps_;
        }
        expectedSeqNumber_ = seqNumber + 1;
        Visitor visitor {*this};
        for (const BinaryMessage message : packet)
            processTypified(message, visitor);
        for (Entry* security : changed_)
        {
            security->second.changed = false;
            listener_.onBookUpdate(security->first, security->second.book);
        }
        changed_.clear();
    }

    std::uint64_t packetGaps() const noexcept { return packetGaps_; }
    std::uint64_t rptSeqGaps() const noexcept { return rptSeqGaps_; }
    std::size_t securityCount() const noexcept { return securities_.size(); }

private:
    // The map's node: next pointer (8), key (4, padded to 8), then this:
    // RptSeq, the counts and level 1 of both sides fill the node's first
    // 64 bytes.
    struct Security
    {
        std::uint32_t rptSeq = 0;
        bool changed = false;
        FlatBook book;
    };
    using Entry = std::pair<const std::int32_t, Security>;

    struct Visitor
    {
        FlatBookReference& owner;

        template <typename Message>
        void operator()(const Message&) noexcept
        {
        }

        void operator()(const IncrementalRefreshBook46& message) { owner.apply(message); }
    };

    void apply(const IncrementalRefreshBook46& message)
    {
        for (const IncrementalRefreshBook46::Entry entry : message.entries())
        {
            const auto found = securities_.find(entry.securityId());
            if (found == securities_.end())
                continue;
            Security& security = found->second;
            const std::uint32_t rptSeq = entry.rptSeq();
            if (rptSeq <= security.rptSeq)
                continue;
            if (rptSeq != security.rptSeq + 1)
                ++rptSeqGaps_;
            security.rptSeq = rptSeq;
            FlatLevel FlatLevelPair::*side = nullptr;
            std::uint8_t* count = nullptr;
            switch (entry.entryType())
            {
            case EntryTypeBook::Bid:
                side = &FlatLevelPair::bid;
                count = &security.book.bidCount;
                break;
            case EntryTypeBook::Offer:
                side = &FlatLevelPair::offer;
                count = &security.book.offerCount;
                break;
            default: continue;
            }
            FlatLevelPair* levels = security.book.levels;
            const unsigned index = entry.priceLevel() - 1u;
            if (index >= FlatBook::depth_)
                continue;
            switch (entry.updateAction())
            {
            case UpdateAction::New:
                if (index > *count)
                    continue;
                for (unsigned i = (*count < FlatBook::depth_ ? *count : FlatBook::depth_ - 1); i > index; --i)
                    levels[i].*side = levels[i - 1].*side;
                if (*count < FlatBook::depth_)
                    ++*count;
                write(levels[index].*side, entry);
                break;
            case UpdateAction::Change:
                if (index >= *count)
                    continue;
                write(levels[index].*side, entry);
                break;
            case UpdateAction::Delete:
                if (index >= *count)
                    continue;
                for (unsigned i = index; i + 1 < *count; ++i)
                    levels[i].*side = levels[i + 1].*side;
                --*count;
                break;
            default: continue;
            }
            if (!security.changed)
            {
                security.changed = true;
                changed_.push_back(&*found);
            }
        }
    }

    static void write(FlatLevel& level, const IncrementalRefreshBook46::Entry& entry) noexcept
    {
        Decimal price;
        if (entry.entryPx(price))
            level.price = price.mantissa;
        entry.entrySize(level.quantity);
        entry.numberOfOrders(level.numberOfOrders);
    }

    FlatBookListener& listener_;
    std::unordered_map<std::int32_t, Security> securities_;
    std::vector<Entry*> changed_;
    std::uint32_t expectedSeqNumber_ = 0;
    std::uint64_t packetGaps_ = 0;
    std::uint64_t rptSeqGaps_ = 0;
};

}
