// The trade processing of the security manager: how the trades of a trade
// summary (templates 48 and 42) reach SecurityListener::onTrade.
//
// SummaryLevelTradeProcessor reports each trade at once with an empty order
// list and never reads the order-ID entries. OrderDetailTradeProcessor
// reports each trade with its own order IDs: the order-ID entries of a
// message belong to the trades in arrival order, and a trade's order IDs may
// come in later messages of the same event, so trades wait in a queue until
// their order IDs are complete. A waiting trade keeps its packet alive through
// the packet's reference count; the count is given back when the trade is
// raised or dropped. Trade objects are recycled, so a steady flow of trades
// creates no new trade once the largest burst has been seen.
//
// Whatever throws out of process() (short entries, the mapping failure, a
// RptSeq gap under strict handling) first drops every waiting trade, so the
// trades of a broken message never take the order IDs of the next one.
//
// The processors are templates over the manager, whose findSelected and
// raiseTrade they call.
//
// Thread safety: none; used under the channel lock.
#pragma once

#include "cme/books/Security.h"
#include "cme/books/SecurityController.h"
#include "cme/network/SharedPacket.h"
#include "cme/protocol/IncrementalRefreshMessages.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <new>
#include <vector>

namespace Quarn::CME::Telq
{

// std::runtime_error "Cannot successfully match trade summaries with order
// details. Probably, data is incomplete or corrupted. "
[[noreturn]] void throwBadTradeSummaryMapping();

template <typename Manager>
class TradeProcessor
{
public:
    virtual ~TradeProcessor() = default;
    // Drops every waiting trade without report.
    virtual void reset() = 0;
    virtual void process(SharedPacket& packet, const IncrementalRefreshTradeSummary48& message) = 0;
    virtual void process(SharedPacket& packet, const IncrementalRefreshTradeSummary42& message) = 0;
    // At LastTradeMsg: every trade of the event must have been raised.
    virtual void handleEndOfEvent() = 0;
};

template <typename Manager>
class SummaryLevelTradeProcessor final : public TradeProcessor<Manager>
{
public:
    explicit SummaryLevelTradeProcessor(Manager& manager) noexcept
        : manager_(manager)
    {
    }

    void reset() override {}
    void process(SharedPacket& packet, const IncrementalRefreshTradeSummary48& message) override
    {
        processEntries(packet, message);
    }
    void process(SharedPacket& packet, const IncrementalRefreshTradeSummary42& message) override
    {
        processEntries(packet, message);
    }
    void handleEndOfEvent() override {}

private:
    // One lookup per run of entries of one security.
    template <typename Message>
    void processEntries(SharedPacket& packet, const Message& message)
    {
        std::int32_t previousId = 0;
        SecurityController* security = nullptr;
        for (const typename Message::Entry entry : message.entries())
        {
            if (entry.securityId() != previousId)
            {
                previousId = entry.securityId();
                security = manager_.findSelected(previousId);
            }
            manager_.raiseTrade(security, entry, message, packet, nullOrders_);
        }
    }

    Manager& manager_;
    const TradeOrderIds nullOrders_;
};

template <typename Manager>
class OrderDetailTradeProcessor final : public TradeProcessor<Manager>
{
public:
    // One trade entry waiting for its order IDs.
    class Trade
    {
    public:
        Trade(const Trade&) = delete;
        Trade& operator=(const Trade&) = delete;

        virtual ~Trade() { packet_.release(); }
        virtual std::int32_t securityId() const = 0;
        // The entry's RptSeq.
        virtual std::uint32_t seqNumber() const = 0;
        // The number of order IDs the trade expects, when it expects any.
        virtual bool orderQty(std::int32_t& count) const = 0;
        // Looks the security up and reports the trade with its order IDs
        // (after the RptSeq rule).
        virtual void raiseEvent(Manager& manager) const = 0;

        std::size_t expected() const noexcept { return expected_; }
        TradeOrderIds orderIds;

    protected:
        explicit Trade(SharedPacket& packet)
            : packet_(packet)
        {
            orderIds.reserve(10);
            packet_.addReference();
        }

        // Called by the most derived constructor, once orderQty works.
        void settle() noexcept
        {
            std::int32_t count = 0;
            expected_ = orderQty(count) ? static_cast<std::size_t>(count) : 0;
        }

        SharedPacket& packet_;

    private:
        std::size_t expected_ = 0;
    };

    template <typename Message>
    class TradeDescendantBase : public Trade
    {
    public:
        using Entry = typename Message::Entry;

        TradeDescendantBase(SharedPacket& packet, const Entry& entry, const Message& message)
            : Trade(packet)
            , entry_(entry)
            , message_(message)
        {
        }

        std::int32_t securityId() const override { return entry_.securityId(); }
        std::uint32_t seqNumber() const override { return entry_.rptSeq(); }
        void raiseEvent(Manager& manager) const override
        {
            manager.raiseTrade(manager.findSelected(entry_.securityId()), entry_, message_, this->packet_,
                               this->orderIds);
        }

    protected:
        Entry entry_;
        Message message_;
    };

    class Trade48 final : public TradeDescendantBase<IncrementalRefreshTradeSummary48>
    {
    public:
        template <typename... Args>
        explicit Trade48(Args&&... args)
            : TradeDescendantBase<IncrementalRefreshTradeSummary48>(args...)
        {
            this->settle();
        }

        bool orderQty(std::int32_t& count) const override
        {
            count = this->entry_.numberOfOrders();
            return count > 0;
        }
    };

    class Trade42 final : public TradeDescendantBase<IncrementalRefreshTradeSummary42>
    {
    public:
        template <typename... Args>
        explicit Trade42(Args&&... args)
            : TradeDescendantBase<IncrementalRefreshTradeSummary42>(args...)
        {
            this->settle();
        }

        // NumberOfOrders is optional in this template.
        bool orderQty(std::int32_t& count) const override
        {
            std::int32_t value = 0;
            if (!this->entry_.numberOfOrders(value))
                return false;
            count = value;
            return count > 0;
        }
    };

    explicit OrderDetailTradeProcessor(Manager& manager) noexcept
        : manager_(manager)
    {
    }

    ~OrderDetailTradeProcessor() override
    {
        reset();
        for (void* storage : spareTrades_)
            ::operator delete(storage);
    }

    OrderDetailTradeProcessor(const OrderDetailTradeProcessor&) = delete;
    OrderDetailTradeProcessor& operator=(const OrderDetailTradeProcessor&) = delete;

    void reset() override
    {
        while (!pending_.empty())
        {
            Trade* trade = pending_.front();
            pending_.pop_front();
            recycle(trade);
        }
    }

    // Trades waiting for order IDs that lost packets carried are dropped,
    // never paired with later ones.
    void dropPendingTrades() { reset(); }

    void process(SharedPacket& packet, const IncrementalRefreshTradeSummary48& message) override
    {
        processEntries<Trade48>(packet, message);
    }
    void process(SharedPacket& packet, const IncrementalRefreshTradeSummary42& message) override
    {
        processEntries<Trade42>(packet, message);
    }

    void handleEndOfEvent() override
    {
        if (pending_.empty())
            return;
        reset();
        throwBadTradeSummaryMapping();
    }

    // Raises one trade.
    void process(const Trade& trade) { trade.raiseEvent(manager_); }

    // Waiting trades, for tests.
    const std::deque<Trade*>& pending() const noexcept { return pending_; }

private:
    static constexpr std::size_t storageSize_ = std::max(sizeof(Trade48), sizeof(Trade42));

    template <typename TradeType, typename Message>
    void processEntries(SharedPacket& packet, const Message& message)
    {
        try
        {
            const typename Message::Entries entries = message.entries();
            const typename Message::OrderIDEntries orderIds = message.orderIds();
            for (const typename Message::Entry entry : entries)
                queue<TradeType>(packet, entry, message);
            for (const typename Message::OrderIDEntry orderId : orderIds)
            {
                while (true)
                {
                    if (pending_.empty())
                        throwBadTradeSummaryMapping();
                    if (pending_.front()->expected() > 0)
                        break;
                    raiseFront();
                }
                Trade& front = *pending_.front();
                front.orderIds.append(orderId.orderId(), orderId.lastQty());
                if (front.orderIds.size() == front.expected())
                    raiseFront();
            }
            while (!pending_.empty() && pending_.front()->expected() == 0)
                raiseFront();
        }
        catch (...)
        {
            reset();
            throw;
        }
    }

    template <typename TradeType, typename Entry, typename Message>
    void queue(SharedPacket& packet, const Entry& entry, const Message& message)
    {
        void* storage = nullptr;
        if (spareTrades_.empty())
        {
            storage = ::operator new(storageSize_);
        }
        else
        {
            storage = spareTrades_.back();
            spareTrades_.pop_back();
        }
        Trade* trade = nullptr;
        try
        {
            trade = new (storage) TradeType(packet, entry, message);
        }
        catch (...)
        {
            ::operator delete(storage);
            throw;
        }
        try
        {
            pending_.push_back(trade);
        }
        catch (...)
        {
            recycle(trade);
            throw;
        }
    }

    void raiseFront()
    {
        process(*pending_.front());
        Trade* trade = pending_.front();
        pending_.pop_front();
        recycle(trade);
    }

    // Keeps the storage for the next trade; the packet reference and the
    // order list go now.
    void recycle(Trade* trade) noexcept
    {
        void* storage = dynamic_cast<void*>(trade);
        trade->~Trade();
        try
        {
            spareTrades_.push_back(storage);
        }
        catch (...)
        {
            ::operator delete(storage);
        }
    }

    Manager& manager_;
    std::deque<Trade*> pending_;
    std::vector<void*> spareTrades_;
};

}
