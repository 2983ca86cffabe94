// Records every callback a handler makes as one line of text, in the order
// made, from whichever thread (under a lock):
//
//   "state SecurityDefinitionsRecoveryStarted"     HandlerStateChangeListener
//   "error Handler <text>", "warning <code> <text>" Error/WarningListener
//   "started 0 [100]", "stopped 0", "feedError 0 <code> <text>",
//   "session 0 7 8", "blockEnd 0 [100]"            FeedListener
//   "book 100 <bids> | <offers>"                   onOrderBookUpdated
//   "msg AddModifyOrder 100 12"                    ExchangeListener (class, market, sequence)
//   "def FuturesProductDefinition 100"             a definition
//   "replayFinished"                               LogReplayListener
//
// NoNetworkActivity warnings are counted, not written: a replay has no idle
// time. Also keeps the last text of every book and counts block ends by
// feed, for waits.
#pragma once

#include "ice/handler/Handler.h"

#include "ice/feeds/ExchangeCallbacks.h"
#include "ice/feeds/tests/support/BookRecorder.h"
#include "ice/feeds/tests/support/FeedClientRig.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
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

// The market id of a message that has one, else -1.
template <typename Message>
auto marketOf(const Message& message, int) -> decltype(static_cast<std::int32_t>(message.marketId))
{
    return message.marketId;
}
template <typename Message> std::int32_t marketOf(const Message&, long)
{
    return -1;
}

class HandlerRecorder : public ExchangeListener,
                        public FeedListener,
                        public ErrorListener,
                        public WarningListener,
                        public HandlerStateChangeListener,
                        public OrderBookUpdateListener,
                        public LogReplayListener
{
public:
    void attach(Handler& handler)
    {
        handler.registerExchangeListener(this);
        handler.registerFeedListener(this);
        handler.registerErrorListener(this);
        handler.registerWarningListener(this);
        handler.registerHandlerStateChangeListener(this);
        handler.registerOrderBookUpdateListener(this);
        handler.registerLogReplayListener(this);
    }

    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

    // The lines, for a `done` of waitUntil (which holds the lock).
    const std::vector<std::string>& linesUnlocked() const { return lines_; }
    // Waits (at most 20 s) until `done` holds; it runs under the lock.
    bool waitUntil(const std::function<bool()>& done)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), done);
    }

    // Waits until `line` was written `count` times.
    bool waitLine(const std::string& line, std::size_t count = 1)
    {
        return waitUntil([&] {
            std::size_t seen = 0;
            for (const std::string& held : lines_)
                seen += held == line ? 1 : 0;
            return seen >= count;
        });
    }

    // Times `line` was written.
    std::size_t count(const std::string& line) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
    }

    // The NoNetworkActivity warnings so far, and a wait for more of them.
    std::size_t silences() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return silences_;
    }
    bool waitSilences(std::size_t count)
    {
        return waitUntil([&] { return silences_ >= count; });
    }

    // Waits until a "book <marketId> <text>" line was written at position
    // `from` or later, and the end of its block on the feed after it.
    bool waitBook(FeedId feedId, MarketId marketId, const std::string& text, std::size_t from)
    {
        const std::string line = "book " + std::to_string(marketId) + " " + text;
        const std::string blockEnd = "blockEnd " + std::to_string(feedId) + " ";
        return waitUntil([&] {
            auto found = std::find(
                lines_.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines_.size())), lines_.end(), line);
            return found != lines_.end()
                && std::find_if(found, lines_.end(), [&](const std::string& held) {
                       return held.compare(0, blockEnd.size(), blockEnd) == 0;
                   }) != lines_.end();
        });
    }

    std::size_t size() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_.size();
    }

    bool waitBlockEnds(FeedId feedId, std::size_t count)
    {
        return waitUntil([&] { return blockEnds_[feedId] >= count; });
    }

    std::string book(MarketId marketId) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = books_.find(marketId);
        return found == books_.end() ? std::string() : found->second;
    }

    std::size_t blockEnds(FeedId feedId) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = blockEnds_.find(feedId);
        return found == blockEnds_.end() ? 0 : found->second;
    }

    // Called (without the lock) on every state change.
    std::function<void(HandlerStates::Enum)> onState;
    // Called (without the lock) after a block end or a warning is recorded.
    std::function<void(FeedId)> onBlockEnd;
    std::function<void(const Warning&)> onWarningSeen;
    // Called (without the lock) after every line is recorded, with the line:
    // a callback of any kind may act through it.
    std::function<void(const std::string&)> onLine;

    void onHandlerStateChange(const HandlerStateChange& change) override
    {
        add(std::string("state ") + HandlerStates::toString(change.newState));
        if (onState)
            onState(change.newState);
    }
    void onError(const Error& error) override
    {
        add(std::string("error ") + error.source + " " + KnownErrors::toString(error.code) + " "
            + oneLine(error.description).substr(0, oneLine(error.description).find(" at ")));
    }
    void onWarning(const Warning& warning) override
    {
        if (warning.code == KnownWarnings::NoNetworkActivity)
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++silences_;
            changed_.notify_all();
            return;
        }
        add(std::string("warning ") + KnownWarnings::toString(warning.code) + " " + oneLine(warning.description));
        if (onWarningSeen)
            onWarningSeen(warning);
    }
    void onFeedStarted(FeedId feedId, const MarketIds& marketIds) override
    {
        add("started " + std::to_string(feedId) + " " + ClientRecorder::ids(marketIds));
    }
    void onFeedStopped(FeedId feedId) override { add("stopped " + std::to_string(feedId)); }
    void onFeedError(FeedId feedId, KnownErrors::Enum code, const std::string& text) override
    {
        add("feedError " + std::to_string(feedId) + " " + KnownErrors::toString(code) + " " + oneLine(text));
    }
    void onMulticastMessageBlockBegin(FeedId, const MessageInfo&) override { }
    void onMulticastMessageBlockEnd(FeedId feedId, const MarketIds& marketIds) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++blockEnds_[feedId];
            lines_.push_back("blockEnd " + std::to_string(feedId) + " " + ClientRecorder::ids(marketIds));
            changed_.notify_all();
        }
        if (onLine)
            onLine("blockEnd " + std::to_string(feedId) + " " + ClientRecorder::ids(marketIds));
        if (onBlockEnd)
            onBlockEnd(feedId);
    }
    void onSessionNumberChange(FeedId feedId, short oldSession, short newSession) override
    {
        add("session " + std::to_string(feedId) + " " + std::to_string(oldSession) + " " + std::to_string(newSession));
    }
    void onOrderBookUpdated(const OrderBook& book, const MessageInfo&) override
    {
        const std::string text = levelsText(book.bids()) + " | " + levelsText(book.offers());
        {
            std::lock_guard<std::mutex> lock(mutex_);
            books_[book.marketId()] = text;
            lines_.push_back("book " + std::to_string(book.marketId()) + " " + text);
            changed_.notify_all();
        }
        if (onLine)
            onLine("book " + std::to_string(book.marketId()) + " " + text);
    }
    void onReplayFinished() override { add("replayFinished"); }

#define QUARN_HANDLER_RECORD_M(Class)                                                                                  \
    void on##Class(const Class& message, const MessageInfo& info) override                                             \
    {                                                                                                                  \
        add("msg " #Class " " + std::to_string(marketOf(message, 0)) + " " + std::to_string(info.sequenceNumber));      \
    }
#define QUARN_HANDLER_RECORD_D(Class)                                                                                  \
    void on##Class(const Class& message, bool&, const MessageInfo&) override                                          \
    {                                                                                                                  \
        add("def " #Class " " + std::to_string(marketOf(message, 0)));                                                    \
    }
#define QUARN_HANDLER_RECORD_T(Class)                                                                                  \
    void on##Class(const Class& message, bool&) override                                                               \
    {                                                                                                                  \
        add("def " #Class " " + std::to_string(marketOf(message, 0)));                                                    \
    }
#define QUARN_HANDLER_RECORD_S(Class)                                                                                  \
    void on##Class(const Class&) override { add("def " #Class); }
#define QUARN_HANDLER_RECORD(Class, Form) QUARN_HANDLER_RECORD_##Form(Class)
    QUARN_ICE_EXCHANGE_CALLBACKS(QUARN_HANDLER_RECORD)
#undef QUARN_HANDLER_RECORD
#undef QUARN_HANDLER_RECORD_M
#undef QUARN_HANDLER_RECORD_D
#undef QUARN_HANDLER_RECORD_T
#undef QUARN_HANDLER_RECORD_S

private:
    void add(const std::string& line)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
            changed_.notify_all();
        }
        if (onLine)
            onLine(line);
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::map<MarketId, std::string> books_;
    std::map<FeedId, std::size_t> blockEnds_;
    std::size_t silences_ = 0;
};

}
}
}
}
}
