// What the tests of calls made from a handler's callbacks share: their pair
// of markets, their round counts (an environment variable asks for more)
// and a flag one thread raises and another waits for, with a bound.
#pragma once

#include "ice/handler/Handler.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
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

// Two markets of the fake exchange's definitions, at two book depths.
inline const std::vector<MarketSubscription>& marketPair()
{
    static const std::vector<MarketSubscription> pair {
        MarketSubscription(4, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::FOD),
        MarketSubscription(5, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::TOP5PL)};
    return pair;
}

// The rounds the environment variable `name` asks for, else `fallback`.
inline int roundsAsked(const char* name, int fallback)
{
    const char* asked = std::getenv(name);
    const int count = asked == nullptr ? 0 : std::atoi(asked);
    return count > 0 ? count : fallback;
}

// A waitable flag. wait() gives up after a bound far beyond any run, even
// under a sanitizer on two busy cores, and says whether the flag came.
class Signal
{
public:
    static constexpr std::chrono::seconds bound {60};

    void raise()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        raised_ = true;
        changed_.notify_all();
    }
    bool wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, bound, [this] { return raised_; });
    }
    bool raised()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return raised_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool raised_ = false;
};

} // namespace Testing
} // namespace MarketData
} // namespace iMpact
} // namespace ICE
} // namespace Quarn
