// RecordingLogOutput: a log output that keeps a copy of every record it is
// given, for tests that compare log lines. It can be told to fail, and a
// test can wait for a given record, or for a number of records where the test
// writes every record itself (with a generous bound, never a sleep).
// Thread-safe: the asynchronous writer may write while the test reads.
#pragma once

#include "ice/handler-core/LogOutput.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quarn
{
namespace Testing
{

class RecordingLogOutput : public Logging::GenericLogOutput<Logging::DefaultLogTraits>
{
public:
    explicit RecordingLogOutput(const char* name = "RecordingLogOutput")
        : name_(name)
    {
    }

    const char* id() const override { return name_; }

    // Keeps the record, or throws std::runtime_error with the failure text
    // once failWith() was called.
    void write(const LogEntry& entry) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++calls_;
        if (!failure_.empty())
            throw std::runtime_error(failure_);
        entries_.push_back(entry);
        changed_.notify_all();
    }

    // Every later write throws std::runtime_error(text).
    void failWith(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        failure_ = text;
    }

    std::vector<LogEntry> entries() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }

    // The whole lines, each with its "\n".
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> result;
        for (const LogEntry& entry : entries_)
            result.push_back(entry.text);
        return result;
    }

    // Each line from its messageStart ("[" source "] " and the message),
    // without the final "\n".
    std::vector<std::string> messages() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> result;
        for (const LogEntry& entry : entries_)
            result.push_back(messageOf(entry));
        return result;
    }

    // Every line concatenated.
    std::string text() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string result;
        for (const LogEntry& entry : entries_)
            result += entry.text;
        return result;
    }

    std::size_t size() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_.size();
    }

    // Calls of write, failed ones included.
    std::size_t calls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.clear();
    }

    // True once at least `count` records are kept; false after `timeout`.
    // Only for an output whose every record the test wrote: where the
    // component under test logs, wait for the record meant (waitForMessage).
    bool waitForSize(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return entries_.size() >= count; });
    }

    // True once a record with this message (as messages() gives it) is
    // kept; false after `timeout`.
    bool waitForMessage(const std::string& message, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            return std::any_of(
                entries_.begin(), entries_.end(), [&](const LogEntry& entry) { return messageOf(entry) == message; });
        });
    }

private:
    static std::string messageOf(const LogEntry& entry)
    {
        std::string message = entry.text.substr(std::min(entry.messageStart, entry.text.size()));
        if (!message.empty() && message.back() == '\n')
            message.pop_back();
        return message;
    }

    const char* name_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<LogEntry> entries_;
    std::size_t calls_ = 0;
    std::string failure_;
};

}
}
