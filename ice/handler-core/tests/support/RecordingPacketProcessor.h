// RecordingPacketProcessor: a packet processor that writes every call as one
// text line, can keep the datagrams it is given, and lets a test wait for a
// given line (from another thread, with a generous bound). ManualFeedClock:
// the clocks of a UDP feed, moved by the test.
#pragma once

#include "ice/handler-core/PacketProcessorIface.h"
#include "ice/handler-core/UdpFeed.h"
#include "time/DateTime.h"
#include "time/TimeSpan.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Quarn
{
namespace Testing
{

class RecordingPacketProcessor : public HandlerCore::MarketData::PacketProcessorIface
{
public:
    using PacketInfo = HandlerCore::MarketData::PacketInfo;

    // keep: take every datagram over.
    explicit RecordingPacketProcessor(bool keep = false)
        : keep_(keep)
    {
    }

    std::size_t size() const override { return 0; }

    // "packet <bytes>".
    void processNewPacket(PacketInfo& info, bool fromNetwork) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto& buffer = (*info.message)->buffer;
        const std::string bytes(reinterpret_cast<const char*>(buffer.data()), buffer.length());
        lines_.push_back("packet " + bytes + (fromNetwork ? "" : " (replay)"));
        infos_.push_back(info);
        infos_.back().message = nullptr;
        if (keep_)
            kept_.push_back(std::move(*info.message));
        changed_.notify_all();
        if (onPacket_)
            onPacket_();
    }

    // "idle".
    void processHoldOnPackets(const Time::DateTime& now, bool) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back("idle");
        idleTimes_.push_back(now);
        changed_.notify_all();
    }

    void reset() override { }

    // Called (under the processor's lock) after every packet.
    void setOnPacket(const std::function<void()>& action)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        onPacket_ = action;
    }

    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    std::vector<PacketInfo> infos() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return infos_;
    }
    std::vector<Time::DateTime> idleTimes() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return idleTimes_;
    }
    // The bytes of every datagram kept.
    std::vector<std::string> kept() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> result;
        for (const PacketInfo::Message& message : kept_)
            result.emplace_back(reinterpret_cast<const char*>(message->buffer.data()), message->buffer.length());
        return result;
    }
    std::size_t count(const std::string& line) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t result = 0;
        for (const std::string& each : lines_)
            result += each == line ? 1 : 0;
        return result;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
        infos_.clear();
        idleTimes_.clear();
    }

    // True once `line` was written `times` times; false after 10 s. A test
    // waits for the call it means: "idle" lines come whenever the handler
    // has nothing to read, before, between and after the packets.
    bool waitForLine(const std::string& line, std::size_t times = 1) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10),
            [&] { return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line)) >= times; });
    }

private:
    bool keep_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::vector<PacketInfo> infos_;
    std::vector<Time::DateTime> idleTimes_;
    std::vector<PacketInfo::Message> kept_;
    std::function<void()> onPacket_;
};

class ManualFeedClock : public HandlerCore::MarketData::UdpFeedClock
{
public:
    ManualFeedClock()
        : utc_(2024, Time::Months::March, 5, 6, 7, 8, 0)
        , monotonic_(1000, 0)
    {
    }

    Time::DateTime utcNow() override { return utc_; }
    Time::TimeSpan monotonicNow() override { return monotonic_; }

    void advance(const Time::TimeSpan& span)
    {
        utc_ += span;
        monotonic_ += span;
    }
    // Moves the wall clock only, as an operator's correction would.
    void stepWallClock(const Time::TimeSpan& span) { utc_ += span; }

private:
    Time::DateTime utc_;
    Time::TimeSpan monotonic_;
};

}
}
