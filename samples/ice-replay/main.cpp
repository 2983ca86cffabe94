// ice-replay: replays a recorded ICE iMpact handler log through the library,
// as a client program would: settings and a connectivity file, listeners,
// one start with the market subscriptions, a stop once the replay is over.
//
// Prints every handler state change, every trade ("trade <market>
// <price>:<quantity>") and, after every multicast message block, the books it
// touched (bids | offers, "price:quantity/orders"; market 100 is a
// full-order-depth book, market 200 a book of five price levels).
//
// Prices are printed as decimals ("81.50"). The prices of a book carry their
// denominator (the market's order price denominator); a trade's price is a
// bare integer in units of the market's deal price denominator, which the
// program keeps from the market's product definition.
//
// Usage: ice-replay <data directory> <log directory>
//   <data directory> holds connectivity.xml and ice-replay.log;
//   the handler writes its own log into <log directory>.
#include "ice/handler/Handler.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

using namespace Quarn::ICE::iMpact::MarketData;

namespace
{

// The digit d of a definition's denominator character (the divisor is
// 10^d); -1 for a character that is not a digit.
int digitOf(char denominator)
{
    return denominator >= '0' && denominator <= '9' ? denominator - '0' : -1;
}

// The price mantissa / 10^digits with exactly `digits` decimals: 8150 and 2
// give "81.50", -5 and 2 give "-0.05". A negative `digits` (no definition)
// leaves the mantissa as it is.
std::string decimalText(std::int64_t mantissa, int digits)
{
    std::string text
        = std::to_string(mantissa < 0 ? -static_cast<std::uint64_t>(mantissa) : static_cast<std::uint64_t>(mantissa));
    if (digits <= 0)
        return (mantissa < 0 ? "-" : "") + text;
    if (text.size() <= static_cast<std::size_t>(digits))
        text.insert(0, static_cast<std::size_t>(digits) + 1 - text.size(), '0');
    text.insert(text.size() - static_cast<std::size_t>(digits), 1, '.');
    return (mantissa < 0 ? "-" : "") + text;
}

// A book price: the mantissa over its denominator, a power of ten.
std::string priceText(const Rational& price)
{
    int digits = 0;
    std::uint32_t denominator = price.denominator;
    while (denominator > 1 && denominator % 10 == 0)
    {
        denominator /= 10;
        ++digits;
    }
    return denominator == 1 ? decimalText(price.mantissa, digits) : price.toString();
}

std::string sideText(const OrderBook::PriceLevels& levels)
{
    std::ostringstream text;
    for (std::size_t i = 0; i < levels.size(); ++i)
        text << (i == 0 ? "" : " ") << priceText(levels[i].price) << ':' << levels[i].qty << '/'
             << levels[i].orderCount;
    return text.str();
}

// Listens to the handler; every callback prints one line.
class Printer : public HandlerStateChangeListener,
                public ExchangeListener,
                public OrderBookUpdateListener,
                public ErrorListener,
                public LogReplayListener
{
public:
    void onHandlerStateChange(const HandlerStateChange& change) override
    {
        print(std::string("state ") + HandlerStates::toString(change.newState));
    }

    // The product definitions come first, on the session's thread: keep each
    // market's deal price denominator for its trades.
    void onFuturesProductDefinition(const FuturesProductDefinition& definition, bool&) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dealDigits_[definition.marketId] = digitOf(definition.dealPriceDenominator);
    }

    void onFuturesStrategyDefinition(const FuturesStrategyDefinition& definition, bool&) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dealDigits_[definition.marketId] = digitOf(definition.dealPriceDenominator);
    }

    void onTrade(const Trade& trade, const MessageInfo&) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto digits = dealDigits_.find(trade.marketId);
        std::cout << "trade " << trade.marketId << ' '
                  << decimalText(trade.price, digits == dealDigits_.end() ? -1 : digits->second) << ':'
                  << trade.quantity << '\n';
    }

    void onOrderBookUpdated(const OrderBook& book, const MessageInfo&) override
    {
        print("book " + std::to_string(book.marketId()) + " " + sideText(book.bids()) + " | "
            + sideText(book.offers()));
    }

    void onError(const Error& error) override { print(std::string("error ") + error.what()); }

    void onReplayFinished() override
    {
        print("replay finished");
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        done_.notify_all();
    }

    // Waits at most a minute for the end of the replay.
    bool waitFinished()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return done_.wait_for(lock, std::chrono::minutes(1), [this] { return finished_; });
    }

private:
    void print(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::cout << line << '\n';
    }

    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    // Market id to the digit of its deal price denominator.
    std::map<std::int32_t, int> dealDigits_;
};

}

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "Usage: ice-replay <data directory> <log directory>\n";
        return 2;
    }
    const std::string data = argv[1];
    try
    {
        HandlerSettings settings;
        settings.connectivityConfiguration = data + "/connectivity.xml";
        settings.logs.push_back(data + "/ice-replay.log");
        settings.logDirectory = argv[2];
        settings.logFileNamePrefix = "ice-replay";
        settings.logLevel = LogLevels::Debug;
        // As fast as the records can be read.
        settings.logPlayerSpeedMultiplier = 0.0f;

        Printer printer;
        Handler handler(settings);
        handler.registerHandlerStateChangeListener(&printer);
        handler.registerExchangeListener(&printer);
        handler.registerOrderBookUpdateListener(&printer);
        handler.registerErrorListener(&printer);
        handler.registerLogReplayListener(&printer);

        std::cout << "ICE iMpact handler " << Handler::version() << '\n';
        handler.start({MarketSubscription(4, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::FOD),
            MarketSubscription(5, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::TOP5PL)});
        const bool finished = printer.waitFinished();
        handler.stop();
        if (!finished)
        {
            std::cerr << "The replay did not finish within a minute\n";
            return 1;
        }
        return 0;
    }
    catch (const std::exception& e)
    {
        std::cerr << "ice-replay: " << e.what() << '\n';
        return 1;
    }
}
