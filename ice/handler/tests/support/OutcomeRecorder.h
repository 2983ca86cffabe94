// What the outcome tests of the handler share: the bundled sample (its
// connectivity file and log, parts of the log), and a recorder of the
// errors, warnings and replay ends the client is told, with their threads.
#pragma once

#include "ice/handler/Handler.h"

#include "tests/support/TempDirectory.h"

#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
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

using Lines = std::vector<std::string>;

const std::string s_samples = QUARN_TEST_DATA_DIR "/../../../../samples/data";

// A replay of the bundled log as fast as it goes, logging into `directory`.
inline HandlerSettings bundledReplay(const Quarn::Testing::TempDirectory& directory)
{
    HandlerSettings settings;
    settings.connectivityConfiguration = s_samples + "/connectivity.xml";
    settings.logDirectory = directory / "logs";
    settings.logPlayerSpeedMultiplier = 0.0f;
    settings.logs.push_back(s_samples + "/ice-replay.log");
    return settings;
}

inline std::string threadName()
{
    char name[17] = {};
    ::prctl(PR_GET_NAME, name);
    return name;
}

// Writes "error <source> <code> <text> [<thread>]", "warning <source> <code>
// <text> [<thread>]" and "replayFinished [<thread>]".
class OutcomeRecorder : public ErrorListener, public WarningListener, public LogReplayListener
{
public:
    void onError(const Error& error) override
    {
        add(std::string("error ") + error.source + " " + KnownErrors::toString(error.code) + " "
            + firstLine(error.description));
    }
    void onWarning(const Warning& warning) override
    {
        if (warning.code != KnownWarnings::NoNetworkActivity)
            add(std::string("warning ") + warning.source + " " + KnownWarnings::toString(warning.code) + " "
                + firstLine(warning.description));
    }
    void onReplayFinished() override { add("replayFinished"); }

    bool waitFor(const std::string& prefix)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
            for (const std::string& line : lines_)
                if (line.compare(0, prefix.size(), prefix) == 0)
                    return true;
            return false;
        });
    }

    // Waits for `count` lines that start with `prefix`.
    bool waitForCount(const std::string& prefix, std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
            return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
                return line.compare(0, prefix.size(), prefix) == 0;
            })) >= count;
        });
    }

    Lines lines() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    static std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

    void add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line + " [" + threadName() + "]");
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Lines lines_;
};

// Records the ends of the replay as OutcomeRecorder does, and the markets
// that got a book.
class BookMarketsRecorder : public OutcomeRecorder, public OrderBookUpdateListener
{
public:
    void onOrderBookUpdated(const OrderBook& book, const MessageInfo&) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        markets_.insert(book.marketId());
    }

    std::set<MarketId> markets() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return markets_;
    }

private:
    mutable std::mutex mutex_;
    std::set<MarketId> markets_;
};

// Replays with the subscriptions until onReplayFinished, recording errors,
// warnings and the markets whose books came. False when onReplayFinished
// did not come.
inline bool replayUntilFinished(
    const HandlerSettings& settings, const std::vector<MarketSubscription>& subscriptions, BookMarketsRecorder& recorder)
{
    Handler handler(settings);
    handler.registerErrorListener(&recorder);
    handler.registerWarningListener(&recorder);
    handler.registerLogReplayListener(&recorder);
    handler.registerOrderBookUpdateListener(&recorder);
    handler.start(subscriptions);
    const bool finished = recorder.waitFor("replayFinished");
    handler.stop();
    return finished;
}

// The first `count` lines of the bundled sample log that contain `part`.
inline std::string sampleLines(const std::string& part, std::size_t count)
{
    std::ifstream in(s_samples + "/ice-replay.log");
    std::string line;
    std::string text;
    for (std::size_t taken = 0; taken < count && std::getline(in, line);)
        if (line.find(part) != std::string::npos)
        {
            text += line + "\n";
            ++taken;
        }
    return text;
}

// The bundled sample log without the lines that hold `part`.
inline std::string sampleWithout(const std::string& part)
{
    std::ifstream in(s_samples + "/ice-replay.log");
    std::string text;
    for (std::string line; std::getline(in, line);)
        if (line.find(part) == std::string::npos)
            text += line + "\n";
    return text;
}

// The port of the TCP server the sample's connectivity file names (nothing
// listens on it while the tests run).
inline std::string samplePort()
{
    std::ifstream in(s_samples + "/connectivity.xml");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t begin = text.find("<port>");
    const std::size_t end = text.find("</port>");
    return begin == std::string::npos || end == std::string::npos ? std::string("?")
                                                                  : text.substr(begin + 6, end - begin - 6);
}

const char* const s_sessionThread = " [SecurityDb]";
const char* const s_replayThread = " [LogPlayer]";

inline std::string unfed(int marketType, const char* depth, const char* live, const char* snapshot)
{
    return "warning LogReplay Generic The replayed log holds no packet for the subscription to market type "
        + std::to_string(marketType) + " with book depth " + depth
        + " (NonImplied, Futures): nothing of its live feed '" + live + "' or its snapshot feed '" + snapshot
        + "', so the replay gives no books or trades for it. A replay gets only the feeds that the recorded run "
          "subscribed: subscribe as that run did."
        + s_replayThread;
}

}
}
}
}
}
