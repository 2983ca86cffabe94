/*
 * Keeps an expected order book by plain vector edits and compares the books a handler reports with
 * it. For each packet, onPacket notes the sequence number, onBookUpdate uses it to find the
 * expected book and to label a mismatch, and onEndOfPacket wakes the waiting test. Callbacks and
 * waitUntil share one mutex, so a test sees whole updates, not half of one.
 */
#include "cme/channel/tests/support/BookRecorders.h"

#include <chrono>

namespace Quarn::CME::Telq::Testing
{

void ReferenceBook::apply(int side, std::uint8_t action, std::uint8_t level, const ReferenceLevel& value)
{
    std::vector<ReferenceLevel>& levels = sides[side];
    // Level 1 is index 0. A change or delete needs a level that exists; a new level may also be
    // one past the end.
    const std::size_t index = level - 1u;
    switch (action)
    {
    case 0:
        levels.insert(levels.begin() + static_cast<std::ptrdiff_t>(index), value);
        // An insert in a full side pushes the worst level out: with depth 10 and ten levels, a new
        // level 3 makes eleven, and the old tenth is cut.
        if (levels.size() > depth)
            levels.resize(depth);
        break;
    case 1:
        levels[index] = value;
        break;
    default:
        levels.erase(levels.begin() + static_cast<std::ptrdiff_t>(index));
        break;
    }
}

bool CheckingListener::waitUntil(const std::function<bool(const CheckingListener&)>& done)
{
    std::unique_lock<std::mutex> hold(mutex_);
    // The predicate runs with the mutex held, so it must read the fields directly and not call
    // waitUntil again. It is tested again when a packet ends or the handler stops, and once more
    // at the timeout.
    return changed_.wait_for(hold, std::chrono::seconds(10), [&] { return done(*this); });
}

// Callers hold mutex_ already; taking it here would lock it twice.
void CheckingListener::afterStop(const char* callback)
{
    if (stopped_)
        lines.push_back(std::string(callback) + " after onStopped");
}

void CheckingListener::onStopped(Handler&)
{
    std::lock_guard<std::mutex> hold(mutex_);
    stopped_ = true;
    lines.push_back("onStopped");
    changed_.notify_all();
}

void CheckingListener::onWarning(Handler&, const IssueArgs& args)
{
    std::lock_guard<std::mutex> hold(mutex_);
    afterStop("onWarning");
    lines.push_back("onWarning " + std::to_string(args.id()) + " " + args.text());
}

void CheckingListener::onError(Handler&, const IssueArgs& args)
{
    std::lock_guard<std::mutex> hold(mutex_);
    afterStop("onError");
    lines.push_back("onError " + std::to_string(args.id()) + " " + args.text());
}

void CheckingListener::onPacket(Handler&, const NetPacket& packet)
{
    std::lock_guard<std::mutex> hold(mutex_);
    afterStop("onPacket");
    current_ = packet.seqNumber();
}

void CheckingListener::onEndOfPacket(Handler&, const NetPacket& packet)
{
    std::lock_guard<std::mutex> hold(mutex_);
    afterStop("onEndOfPacket");
    lastPacketEnded = packet.seqNumber();
    changed_.notify_all();
}

void CheckingListener::onBookUpdate(Handler& handler, const Security& security,
                                    const MbpBook<DirectPriceLevel, unsigned char>& book)
{
    std::size_t updates = 0;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        afterStop("onBookUpdate");
        updates = ++bookUpdates;
        const auto found = expected.find(current_);
        std::string text;
        if (found == expected.end())
        {
            text = "no book expected";
        }
        else
        {
            // Same order as ReferenceBook::sides. The first difference ends the check, and an
            // empty text means the books agree.
            const MbpBook<DirectPriceLevel, unsigned char>::Side* sides[2] = {&book.bids, &book.offers};
            for (int side = 0; side < 2 && text.empty(); ++side)
            {
                const std::vector<ReferenceLevel>& want = found->second.sides[side];
                if (want.size() != sides[side]->size())
                {
                    text = "side " + std::to_string(side) + " has " + std::to_string(sides[side]->size())
                        + " levels, expected " + std::to_string(want.size());
                    break;
                }
                for (std::size_t i = 0; i < want.size(); ++i)
                {
                    const DirectPriceLevel& got = (*sides[side])[static_cast<unsigned char>(i)];
                    // The expected price is a mantissa with exponent -9: 250000000 stands for
                    // 0.25.
                    if (!(got.price == Decimal(want[i].price, -9)) || got.quantity != want[i].quantity
                        || got.numberOfOrders != want[i].orders)
                    {
                        text = "side " + std::to_string(side) + " level " + std::to_string(i + 1) + " differs";
                        break;
                    }
                }
            }
        }
        if (!text.empty())
            mismatches.push_back("packet " + std::to_string(current_) + " security " + std::to_string(security.id)
                                 + ": " + text);
    }
    // The lock is released by now, so a hook that stops the handler does not block an onStopped
    // that needs the mutex.
    if (bookHook)
        bookHook(handler, updates);
}

void CheckingListener::onTrade(
    Handler&, const Security&,
    const TradeSummaryArgs<IncrementalRefreshTradeSummary48, IncrementalRefreshTradeSummary48::Entry>&)
{
    std::lock_guard<std::mutex> hold(mutex_);
    afterStop("onTrade");
    // No notify here: a waiter sees the new count when the packet ends.
    ++trades;
}

void CheckingListener::onSettlementPrice(Handler&, const Security&, const Entry<IncrementalRefreshDailyStatistics49>&)
{
    std::lock_guard<std::mutex> hold(mutex_);
    afterStop("onSettlementPrice");
    ++settlements;
}

}
