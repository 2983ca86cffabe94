#if defined(QUARN_TIME_PICOSECONDS)

#include "threads/Thread.h"

#include "foundation/Exception.h"
#include "foundation/NumericTraits.h"
#include "threads/Condition.h"
#include "threads/ConcurrencyErrors.h"
#include "threads/Mutex.h"
#include "time/Timer.h"

#include <atomic>
#include <optional>
#include <pthread.h>
#include <string>

namespace Quarn
{
namespace Concurrency
{
QUARN_TIME_RESOLUTION_BEGIN

namespace
{

// Discards thread attributes at the end of a scope.
class Attributes
{
public:
    Attributes()
    {
        const int rc = ::pthread_attr_init(&attributes_);
        if (rc != 0)
            throwResourceAllocationError("thread attribute", rc);
    }
    ~Attributes() { ::pthread_attr_destroy(&attributes_); }

    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;

    pthread_attr_t* get() noexcept { return &attributes_; }

private:
    pthread_attr_t attributes_;
};

}

// The state shared by the handles and the running thread.
//
// The flags and the callback are guarded by mutex_. The reference count is
// the only field changed without it: every handle holds one reference and
// the running thread holds one from its start to its end; whoever drops the
// last one frees the object.
class Thread::Impl
{
public:
    enum CallbackType
    {
        StaticType = 0,
        MemberType = 1
    };

    static Impl* construct(const StaticCallback& callback) { return constructAndStart(new Impl(callback)); }
    static Impl* construct(const MemberCallback& callback) { return constructAndStart(new Impl(callback)); }

    void addReference() noexcept { references_.fetch_add(1, std::memory_order_relaxed); }

    void releaseReference() noexcept
    {
        if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    std::uint64_t id()
    {
        MutexHold hold(mutex_);
        return static_cast<std::uint64_t>(thread_);
    }

    void wait()
    {
        MutexHold hold(mutex_);
        checkNotSelf();
        while (!finished_)
            finishedCondition_.wait(mutex_);
    }

    bool wait(const Time::TimeSpan& timeout)
    {
        Time::Timer timer;
        MutexHold hold(mutex_);
        checkNotSelf();
        while (!finished_)
        {
            Time::TimeSpan left = timeout;
            left -= timer.sinceStart();
            if (left <= Time::TimeSpan::zero())
                break;
            finishedCondition_.wait(mutex_, left);
        }
        return finished_;
    }

private:
    explicit Impl(const StaticCallback& callback)
        : type_(StaticType)
        , static_(callback)
    {
    }

    explicit Impl(const MemberCallback& callback)
        : type_(MemberType)
        , static_{nullptr, nullptr}
        , member_(callback)
    {
    }

    static Impl* constructAndStart(Impl* impl)
    {
        try
        {
            impl->start();
        }
        catch (...)
        {
            delete impl;
            throw;
        }
        return impl;
    }

    void start()
    {
        MutexHold hold(mutex_);
        started_ = false;
        finished_ = false;
        Attributes attributes;
        int rc = ::pthread_attr_setdetachstate(attributes.get(), PTHREAD_CREATE_DETACHED);
        if (rc != 0)
            throwSystemCallError("set thread detach state", rc);
        rc = ::pthread_attr_setscope(attributes.get(), PTHREAD_SCOPE_SYSTEM);
        if (rc != 0)
            throwSystemCallError("set thread scope", rc);
        // The running thread's reference is taken here rather than in its body
        // so that no moment exists where only the creator's reference keeps
        // the state alive while the thread already uses it.
        addReference();
        rc = ::pthread_create(&thread_, attributes.get(), &body, this);
        if (rc != 0)
        {
            references_.fetch_sub(1, std::memory_order_relaxed);
            throwResourceAllocationError("thread", rc);
        }
        while (!started_)
            startedCondition_.wait(mutex_);
    }

    static void* body(void* argument) noexcept
    {
        // An exception escaping the callback ends here in std::terminate, after
        // the thread has been marked finished and has let go of its state.
        static_cast<Impl*>(argument)->run();
        return nullptr;
    }

    void run()
    {
        {
            MutexHold hold(mutex_);
            started_ = true;
            startedCondition_.signalOne();
        }
        try
        {
            if (type_ == StaticType)
                static_.function(static_.argument);
            else
                (*member_)();
        }
        catch (...)
        {
            announceStop();
            releaseReference();
            throw;
        }
        announceStop();
        releaseReference();
    }

    void announceStop()
    {
        MutexHold hold(mutex_);
        finished_ = true;
        finishedCondition_.signalAll();
    }

    // Waiting for oneself would never end. Only a thread that has not
    // finished is compared: once it has, its id may belong to a new thread.
    void checkNotSelf()
    {
        if (!finished_ && ::pthread_equal(thread_, ::pthread_self()))
        {
            std::string text = "Cannot wait on thread (";
            UInt64Traits::toString(static_cast<std::uint64_t>(thread_), text);
            text += ") due to possible deadlock. ";
            throw DomainException(text);
        }
    }

    // Written by the handles and the running thread, read by both; the last
    // decrement frees the object.
    std::atomic<std::int64_t> references_{1};
    CallbackType type_;
    StaticCallback static_;
    std::optional<MemberCallback> member_;
    pthread_t thread_{};
    Mutex mutex_;
    Condition startedCondition_;
    Condition finishedCondition_;
    bool started_ = false;
    bool finished_ = false;
};

Thread::Thread(const StaticCallback& callback)
    : impl_(Impl::construct(callback))
{
}

Thread::Thread(const MemberCallback& callback)
    : impl_(Impl::construct(callback))
{
}

Thread::Thread(const Thread& other) noexcept
    : impl_(other.impl_)
{
    if (impl_ != nullptr)
        impl_->addReference();
}

Thread& Thread::operator=(const Thread& other) noexcept
{
    if (other.impl_ != nullptr)
        other.impl_->addReference();
    if (impl_ != nullptr)
        impl_->releaseReference();
    impl_ = other.impl_;
    return *this;
}

Thread::~Thread()
{
    if (impl_ != nullptr)
        impl_->releaseReference();
}

Thread Thread::bad() noexcept
{
    return Thread(static_cast<Impl*>(nullptr));
}

std::uint64_t Thread::id() const
{
    if (impl_ == nullptr)
        reportBadInstance();
    return impl_->id();
}

void Thread::wait() const
{
    if (impl_ == nullptr)
        reportBadInstance();
    impl_->wait();
}

bool Thread::wait(const Time::TimeSpan& timeout) const
{
    if (impl_ == nullptr)
        reportBadInstance();
    return impl_->wait(timeout);
}

void Thread::reportBadInstance()
{
    throw DomainException("Bad thread instance. ");
}

QUARN_TIME_RESOLUTION_END
}
}

#endif
