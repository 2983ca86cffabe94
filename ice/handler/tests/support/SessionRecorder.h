// Test host of the product-definition session: its SecurityDbProcessorListener
// and the client's exchange, error and warning listeners in one object, which
// writes each call as one line of text:
//
//   "B 100", "d 7", "p 9", "q 3"           a definition offered (its market id)
//   "strip 5"                              onStripInfo
//   "markets 4 F FOD [100/10000 101/100]"  onNewMarketIds (id/denominator)
//   "error MarketTypeIsNotPermitted Market type '7' is ..."  onError
//   "warning NoUdsForMarketType No markets for market type 9"
//   "done true"                            onSecuritiesProcessingDone
//
// Definitions of the markets in decline() are declined. waitDone() waits for
// the end of the pass with a generous bound. Thread-safe: the session thread
// writes while the test reads.
#pragma once

#include "ice/handler/SecurityDbProcessor.h"

#include "ice/feeds/ExchangeListener.h"
#include "ice/feeds/Listeners.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{
namespace Testing
{

class SessionRecorder : public SecurityDbProcessorListener,
                        public ExchangeListener,
                        public ErrorListener,
                        public WarningListener
{
public:
    void decline(std::int32_t marketId) { declined_.insert(marketId); }

    // Registers the three client listeners on the holder.
    void attach(ListenerHolder& holder)
    {
        holder.set(static_cast<ExchangeListener*>(this));
        holder.set(static_cast<ErrorListener*>(this));
        holder.set(static_cast<WarningListener*>(this));
    }

    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

    // True once onSecuritiesProcessingDone came; false after 20 s.
    bool waitDone() const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return done_.wait_for(lock, std::chrono::seconds(20), [this] { return finished_; });
    }

    void onNewMarketIds(std::int16_t marketType, MarketSubType::Enum, SecurityType::Enum securityType,
        BookDepth::Enum bookDepth, const MarketDescs& markets) override
    {
        std::ostringstream line;
        line << "markets " << marketType << ' ' << static_cast<char>(securityType) << ' '
             << BookDepth::toString(bookDepth) << " [";
        for (std::size_t i = 0; i < markets.size(); ++i)
            line << (i == 0 ? "" : " ") << markets[i].marketId << '/' << markets[i].orderPriceDenominator;
        line << ']';
        add(line.str());
    }

    void onSecuritiesProcessingDone(bool isSuccessfull) override
    {
        add(isSuccessfull ? "done true" : "done false");
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        done_.notify_all();
    }

    void onFuturesProductDefinition(const FuturesProductDefinition& message, bool& accept) override
    {
        offer('B', message.marketId, accept);
    }
    void onFuturesStrategyDefinition(const FuturesStrategyDefinition& message, bool& accept) override
    {
        offer('d', message.marketId, accept);
    }
    void onOptionsProductDefinition(const OptionsProductDefinition& message, bool& accept) override
    {
        offer('p', message.marketId, accept);
    }
    void onOptionsStrategyDefinition(const OptionsStrategyDefinition& message, bool& accept) override
    {
        offer('q', message.marketId, accept);
    }
    void onStripInfo(const StripInfo& message) override { add("strip " + std::to_string(message.stripId)); }

    void onError(const Error& error) override
    {
        add(std::string("error ") + KnownErrors::toString(error.code) + ' ' + error.description);
    }
    void onWarning(const Warning& warning) override
    {
        add(std::string("warning ") + KnownWarnings::toString(warning.code) + ' ' + warning.description);
    }

private:
    void offer(char type, std::int32_t marketId, bool& accept)
    {
        add(std::string(1, type) + ' ' + std::to_string(marketId));
        if (declined_.count(marketId) != 0)
            accept = false;
    }

    void add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
    }

    std::set<std::int32_t> declined_;
    mutable std::mutex mutex_;
    mutable std::condition_variable done_;
    std::vector<std::string> lines_;
    bool finished_ = false;
};

}
}
}
}
}
