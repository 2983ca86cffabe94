// RecordingFeedHandler: a GenericFeedHandler that writes each of its
// callbacks as one text line ("state Started", "prepare feeds", "prepare
// player") and runs an action a test gives for each, so a test can act at a
// chosen point of the handler's life (stop, throw, wait on a gate).
#pragma once

#include "ice/handler-core/GenericFeedHandler.h"
#include "ice/handler-core/tests/support/LoggerRig.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Quarn
{
namespace Testing
{

class RecordingFeedHandler : public HandlerCore::MarketData::GenericFeedHandler
{
public:
    using State = HandlerCore::MarketData::GenericFeedHandler::State;

    static std::string stateName(State::Enum state)
    {
        switch (state)
        {
        case State::Stopped:
            return "Stopped";
        case State::Stopping:
            return "Stopping";
        case State::Started:
            return "Started";
        case State::Starting:
            return "Starting";
        }
        return "?";
    }

    explicit RecordingFeedHandler(LoggerRig& rig, const Config& config = defaultConfig())
        : GenericFeedHandler(1500, "FeedHandler", nullptr, config)
    {
        setLogger(&rig.logger);
    }

    ~RecordingFeedHandler() override { stop(true); }

    static Config defaultConfig()
    {
        Config config;
        config.defaultTimeoutMs = 100;
        return config;
    }

    // Actions run by the callbacks, after their line is written; set before
    // the handler starts.
    std::function<void(RecordingFeedHandler&)> onPrepare;
    std::function<void(HandlerCore::Common::LogPlayer*)> onPreparePlayer;
    std::function<void(State::Enum)> onState;

    using GenericFeedHandler::setReplayStartedHook;

    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

    // True once the line was written; false after 10 s.
    bool waitForLine(const std::string& line) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
            for (const std::string& each : lines_)
                if (each == line)
                    return true;
            return false;
        });
    }

protected:
    void onPrepareFeeds() override
    {
        record("prepare feeds");
        if (onPrepare)
            onPrepare(*this);
    }

    void onPrepareLogPlayer(HandlerCore::Common::LogPlayer* player) override
    {
        record("prepare player");
        if (onPreparePlayer)
            onPreparePlayer(player);
    }

    void onStateChanged(State::Enum state) override
    {
        record("state " + stateName(state));
        if (onState)
            onState(state);
    }

private:
    void record(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
};

}
}
