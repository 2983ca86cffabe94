#include "ice/handler/TeardownThread.h"

#include "ice/feeds/ListenerHolder.h"

#include "system/Thread.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

// The thread and its queue: a list linked through the items, so that handing
// over allocates nothing.
class TeardownThread::Queue
{
public:
    // Starts the thread.
    Queue()
        : worker_(*this)
    {
        worker_.start(System::Thread::Callback());
    }

    // As the process ends: frees what is left, then ends the thread. False
    // when the thread is left running (the process ends inside a callback,
    // whose thread a teardown may wait for): the queue must then be kept.
    bool close()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        if (ListenerHolderBase::insideCallback())
            return false;
        worker_.join();
        return true;
    }

    void handOver(Item& item) noexcept
    {
        std::lock_guard<std::mutex> lock(mutex_);
        item.next_ = nullptr;
        if (last_ != nullptr)
            last_->next_ = &item;
        else
            first_ = &item;
        last_ = &item;
        ++handed_;
        changed_.notify_all();
    }

    bool waitIdle(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const std::uint64_t target = handed_;
        return changed_.wait_for(lock, timeout, [&] { return freed_ >= target; });
    }

private:
    class Worker : public System::Thread
    {
    public:
        explicit Worker(Queue& owner)
            : System::Thread("HandlerTeardown")
            , owner_(owner)
        {
        }

    protected:
        void run() override { owner_.loop(); }

    private:
        Queue& owner_;
    };

    void loop()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;)
        {
            changed_.wait(lock, [this] { return first_ != nullptr || quit_; });
            if (first_ == nullptr)
                return;
            Item* item = first_;
            first_ = item->next_;
            if (first_ == nullptr)
                last_ = nullptr;
            lock.unlock();
            item->close();
            delete item;
            lock.lock();
            ++freed_;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    // Signalled when an item is handed over or freed, and at the end.
    std::condition_variable changed_;
    Item* first_ = nullptr;
    Item* last_ = nullptr;
    // The items handed over and freed so far.
    std::uint64_t handed_ = 0;
    std::uint64_t freed_ = 0;
    bool quit_ = false;
    // Started last, once the queue exists.
    Worker worker_;
};

TeardownThread::Queue& TeardownThread::queue()
{
    // Made inside the first handler's constructor: a static handler is
    // destroyed before it, the statics the library made earlier after it. A
    // failed start leaves it unmade, for the next handler to try.
    struct Holder
    {
        Holder()
            : made(new Queue)
        {
        }
        ~Holder()
        {
            if (made->close())
                delete made;
        }
        Holder(const Holder&) = delete;
        Holder& operator=(const Holder&) = delete;

        Queue* made;
    };
    static Holder holder;
    return *holder.made;
}

void TeardownThread::prepare()
{
    queue();
}

void TeardownThread::handOver(Item& item) noexcept
{
    queue().handOver(item);
}

bool TeardownThread::waitIdle(std::chrono::milliseconds timeout)
{
    return queue().waitIdle(timeout);
}

}
}
}
}
