// Gate: a one-shot latch for tests; threads wait until it is opened.
#pragma once

#include <condition_variable>
#include <mutex>

namespace Quarn
{
namespace Testing
{

class Gate
{
public:
    void open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        condition_.notify_all();
    }

    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        condition_.wait(lock, [this] { return open_; });
    }

    bool isOpen()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return open_;
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool open_ = false;
};

}
}
