// RecordingListener: a receiver listener that records every callback, for
// the receiver tests. Safe to read from the test thread while the receiving
// thread calls it.
#pragma once

#include "system/ThreadedMulticastReceiver.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Quarn
{
namespace Testing
{

class RecordingListener : public Networking::IThreadedMulticastReceiverListener
{
public:
    using Message = System::pool_ptr<Networking::RawMessage>;

    // Called first in onDataReceived; may throw or take the message.
    std::function<void(Message&)> onData;

    void onInactivity(unsigned long elapsedMs) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        inactivity_.push_back(elapsedMs);
    }

    void onDataReceived(Message& message, const ACE_INET_Addr& from) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto& buffer = message->buffer;
            datagrams_.emplace_back(reinterpret_cast<const char*>(buffer.data()), buffer.length());
            senders_.push_back(from);
            if (inBatch_)
                ++batches_.back();
            events_.push_back("data");
        }
        if (onData)
            onData(message);
    }

    void onBatchBegin() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        batches_.push_back(0);
        inBatch_ = true;
        events_.push_back("batch begin");
    }

    void onBatchEnd() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        inBatch_ = false;
        events_.push_back("batch end");
    }

    void onDrop() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++drops_;
        events_.push_back("drop");
    }

    void onError(const char* text) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        errors_.emplace_back(text);
    }

    std::vector<std::string> datagrams() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return datagrams_;
    }
    std::vector<ACE_INET_Addr> senders() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return senders_;
    }
    // Batch, data and drop events in order.
    std::vector<std::string> events() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    // Datagrams delivered by each batch, in order.
    std::vector<std::size_t> batches() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return batches_;
    }
    std::vector<unsigned long> inactivity() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return inactivity_;
    }
    std::vector<std::string> errors() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return errors_;
    }
    int drops() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return drops_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> datagrams_;
    std::vector<ACE_INET_Addr> senders_;
    std::vector<unsigned long> inactivity_;
    std::vector<std::string> errors_;
    int drops_ = 0;
    std::vector<std::size_t> batches_;
    bool inBatch_ = false;
    std::vector<std::string> events_;
};

// Waits up to 2 s for condition() to hold; returns whether it did.
inline bool eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Steps a direct-mode receiver until condition() holds, at most 100 passes
// (the caller bounds each pass with a feed time-out).
inline bool stepUntil(Networking::ThreadedMulticastReceiver& receiver, const std::function<bool()>& condition)
{
    for (int pass = 0; pass < 100 && !condition(); ++pass)
        receiver.step();
    return condition();
}

}
}
