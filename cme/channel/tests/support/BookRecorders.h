// The reference side of end-to-end channel tests: a naive market-by-price
// book (a vector of levels per side, changed by level as the exchange says),
// and a listener that checks every direct book the handler reports against
// the reference state expected after the packet being processed, counts the
// trades and settlement prices, and writes issues, stops and anything that
// comes after a stop as lines. Callbacks arrive on a feed engine worker; the
// test thread reads under the listener's mutex.
#pragma once

#include "cme/channel/Handler.h"
#include "cme/channel/HandlerListener.h"
#include "cme/channel/MarketDataListener.h"
#include "cme/channel/SecurityListener.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Quarn::CME::Telq::Testing
{

struct ReferenceLevel
{
    // Price9 mantissa.
    std::int64_t price = 0;
    std::int32_t quantity = 0;
    std::int32_t orders = 0;

    bool operator==(const ReferenceLevel& other) const
    {
        return price == other.price && quantity == other.quantity && orders == other.orders;
    }
};

// Levels of one security, best first, at most `depth` per side. Side 0 is
// bids, 1 offers (the MDEntryType characters '0' and '1').
struct ReferenceBook
{
    std::size_t depth = 10;
    std::vector<ReferenceLevel> sides[2];

    // MDUpdateAction 0 New, 1 Change, 2 Delete at 1-based `level`.
    void apply(int side, std::uint8_t action, std::uint8_t level, const ReferenceLevel& value);
};

class CheckingListener : public HandlerListener, public SecurityListener, public MarketDataListener
{
public:
    // The book expected after each packet that changes it, by sequence
    // number; set before the handler starts.
    std::map<std::uint32_t, ReferenceBook> expected;
    // Runs inside onBookUpdate after the check (may stop the handler).
    std::function<void(Handler&, std::size_t updates)> bookHook;

    // Waits (at most 10 s) until `done` holds under the mutex.
    bool waitUntil(const std::function<bool(const CheckingListener&)>& done);

    // Read under the mutex (waitUntil's predicate) or after the handler
    // stopped.
    std::size_t bookUpdates = 0;
    std::size_t trades = 0;
    std::size_t settlements = 0;
    std::uint32_t lastPacketEnded = 0;
    std::vector<std::string> mismatches;
    std::vector<std::string> lines;

    void onStopped(Handler&) override;
    void onWarning(Handler&, const IssueArgs& args) override;
    void onError(Handler&, const IssueArgs& args) override;
    void onPacket(Handler&, const NetPacket& packet) override;
    void onEndOfPacket(Handler&, const NetPacket& packet) override;
    void onBookUpdate(Handler& handler, const Security& security,
                      const MbpBook<DirectPriceLevel, unsigned char>& book) override;
    void onTrade(Handler&, const Security&,
                 const TradeSummaryArgs<IncrementalRefreshTradeSummary48, IncrementalRefreshTradeSummary48::Entry>&)
        override;
    void onSettlementPrice(Handler&, const Security&, const Entry<IncrementalRefreshDailyStatistics49>&) override;

private:
    // A line for a callback that came after onStopped.
    void afterStop(const char* callback);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint32_t current_ = 0;
    bool stopped_ = false;
};

}
