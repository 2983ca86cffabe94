// A session transport over bytes in memory: the server's replies are given
// up front, the requests sent are kept. Running out of replies reads as a
// connection the server closed. For tests and the fuzz target; one thread.
#pragma once

#include "ice/handler/SessionTransport.h"

#include <algorithm>
#include <cstring>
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

class MemoryTransport : public SessionTransport
{
public:
    explicit MemoryTransport(std::string replies = std::string())
        : replies_(std::move(replies))
    {
    }

    void connect(const std::string& ip, int port, int, const std::string&) override
    {
        events_.push_back("connect " + ip + ":" + std::to_string(port));
    }

    bool send(const char* data, std::size_t size, int, bool& timedOut) override
    {
        timedOut = false;
        if (sent_.size() >= sendLimit_)
            return false;
        sent_.emplace_back(data, size);
        return true;
    }

    // Sends after the first `count` fail as on a connection gone.
    void limitSends(std::size_t count) { sendLimit_ = count; }

    bool receiveN(char* data, std::size_t size, int, bool& timedOut) override
    {
        timedOut = false;
        if (replies_.size() - position_ < size)
        {
            position_ = replies_.size();
            return false;
        }
        std::memcpy(data, replies_.data() + position_, size);
        position_ += size;
        return true;
    }

    void close() noexcept override { events_.push_back("close"); }

    const std::vector<std::string>& sent() const noexcept { return sent_; }
    // "connect <ip>:<port>" and "close", in order.
    const std::vector<std::string>& events() const noexcept { return events_; }

private:
    std::string replies_;
    std::size_t position_ = 0;
    std::size_t sendLimit_ = static_cast<std::size_t>(-1);
    std::vector<std::string> sent_;
    std::vector<std::string> events_;
};

}
}
}
}
}
