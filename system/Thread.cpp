#include "system/Thread.h"

#include "foundation/Exception.h"
#include "foundation/StringUtils.h"
#include "foundation/TextBuilder.h"
#include "system/Ace.h"
#include "system/Pause.h"
#include "system/SystemException.h"
#include "threads/Condition.h"
#include "threads/Mutex.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <iostream>
#include <limits>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

namespace Quarn
{
namespace System
{

namespace
{

// Sleeps the whole span: a signal only interrupts nanosleep, and the time left
// is slept in turn. Returns 0, or the error number of a refused span.
int sleepFully(timespec span) noexcept
{
    timespec left {};
    while (::nanosleep(&span, &left) != 0)
    {
        if (errno != EINTR)
            return errno;
        span = left;
    }
    return 0;
}

// What an exception escaping run() leaves on standard error: its text (or
// "Unhandled exception" when it is no standard exception) and where it came
// from.
template <typename Details>
void reportEscapedException(Details& details, const char* what)
{
    std::string name;
    std::uint64_t id = 0;
    {
        Concurrency::MutexHold hold(details.mutex_);
        name = details.name_;
        id = details.id_;
    }
    std::fprintf(stderr,
        "%s\n    at Quarn::System::Thread::run\n    at Quarn::System::Thread::execute\n    at thread '%s' (id=%lu)\n",
        what != nullptr ? what : "Unhandled exception", name.c_str(), static_cast<unsigned long>(id));
}

// The calling thread's scheduling parameters and (into policy) its policy.
sched_param currentScheduling(int* policy)
{
    sched_param parameters {};
    const int rc = ::pthread_getschedparam(::pthread_self(), policy, &parameters);
    if (rc != 0)
        throw SystemException("getPriorityAndPolicy() failed", rc);
    return parameters;
}

// The system name a thread is started with: given, or else its name.
const std::string& effectiveSystemName(const std::string& name, const std::string& systemName) noexcept
{
    return systemName.empty() ? name : systemName;
}

void checkSystemName(const std::string& name)
{
    if (name.size() > Thread::maxSystemNameLength_)
        throw BadArgumentException(QUARN_EXCEPTION_FRAME(), "systemName", name.c_str(),
            "A thread's system name has at most 15 characters");
}

std::int64_t monotonicNanoseconds() noexcept
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

}

// The state shared by the object and its running thread. mutex_ guards every
// other field.
class Thread::Details
{
public:
    Details(const std::string& name, const std::string& systemName, Thread* owner)
        : name_(name)
        , systemName_(systemName)
        , owner_(owner)
    {
        Ace::initialize();
    }

    ~Details() { Ace::shutdown(); }

    Details(const Details&) = delete;
    Details& operator=(const Details&) = delete;

    Concurrency::Mutex mutex_;
    // Signalled to every starter when a new thread has entered its body.
    Concurrency::Condition startedCondition_;
    // Signalled to every joiner when run() has returned.
    Concurrency::Condition finishedCondition_;
    // Threads created and threads that have entered their body. A starter
    // waits for the entry of its own thread: two starts racing on one object
    // (the first thread may end before its starter wakes) can neither take
    // each other's wake-up nor reset each other's mark.
    std::uint64_t launched_ = 0;
    std::uint64_t entered_ = 0;
    // True while no thread runs, also before the first start.
    bool finished_ = true;
    // The completion callback of the next start.
    Callback callback_;
    std::string name_;
    // Empty: the name stands for it.
    std::string systemName_;
    std::uint64_t id_ = 0;
    Thread* owner_;
};

Thread::Thread(const std::string& name, const std::string& systemName)
{
    checkSystemName(effectiveSystemName(name, systemName));
    details_ = std::make_shared<Details>(name, systemName, this);
}

Thread::~Thread() = default;

void Thread::start(const Callback& onFinished)
{
    // A reference of our own: a self-deleting run() may destroy this object
    // (and its reference) before the wait below has woken up.
    const std::shared_ptr<Details> details = details_;
    Concurrency::MutexHold hold(details->mutex_);
    details->callback_ = onFinished;
    if (!details->finished_)
        return;

    // The new thread adopts this reference to the state.
    auto* argument = new std::shared_ptr<Details>(details);
    pthread_t thread {};
    const int rc = ::pthread_create(&thread, nullptr, &Thread::execute, argument);
    if (rc != 0)
    {
        delete argument;
        Util::TextBuilder text;
        text << "Cannot start thread '" << details->name_ << "'";
        throw SystemException(text.text(), rc);
    }
    // Never joined at the system level: join() waits on the state instead.
    ::pthread_detach(thread);
    details->id_ = static_cast<std::uint64_t>(thread);
    details->finished_ = false;
    const std::uint64_t mine = ++details->launched_;
    while (details->entered_ < mine)
        details->startedCondition_.wait(details->mutex_);
}

void* Thread::execute(void* argument)
{
    std::shared_ptr<Details> details;
    {
        auto* reference = static_cast<std::shared_ptr<Details>*>(argument);
        details.swap(*reference);
        delete reference;
    }

    Callback callback;
    Thread* owner = nullptr;
    {
        Concurrency::MutexHold hold(details->mutex_);
        callback = details->callback_;
        owner = details->owner_;
        // Named before its starter returns: from then on the system shows
        // the name.
        if (owner != nullptr)
            setNameHelper(effectiveSystemName(details->name_, details->systemName_));
        ++details->entered_;
        details->startedCondition_.signalAll();
    }

    if (owner != nullptr)
    {
        try
        {
            owner->run();
        }
        catch (const std::exception& e)
        {
            reportEscapedException(*details, e.what());
        }
        catch (...)
        {
            reportEscapedException(*details, nullptr);
        }
    }

    {
        Concurrency::MutexHold hold(details->mutex_);
        details->finished_ = true;
        details->finishedCondition_.signalAll();
    }

    if (callback)
    {
        try
        {
            callback();
        }
        catch (...)
        {
            // The thread has finished; nobody is left to tell.
        }
    }
    callback = nullptr;
    details.reset();
    return nullptr;
}

void Thread::join()
{
    const std::shared_ptr<Details> details = details_;
    Concurrency::MutexHold hold(details->mutex_);
    while (!details->finished_)
        details->finishedCondition_.wait(details->mutex_);
}

std::uint64_t Thread::id() const
{
    Concurrency::MutexHold hold(details_->mutex_);
    return details_->id_;
}

Concurrency::Mutex& Thread::startStopMutex() const
{
    return details_->mutex_;
}

const std::string& Thread::name() const
{
    return details_->name_;
}

void Thread::setName(const std::string& name)
{
    Concurrency::MutexHold hold(details_->mutex_);
    checkSystemName(effectiveSystemName(name, details_->systemName_));
    details_->name_ = name;
}

std::string Thread::systemName() const
{
    Concurrency::MutexHold hold(details_->mutex_);
    return effectiveSystemName(details_->name_, details_->systemName_);
}

std::string Thread::toString() const
{
    Util::TextBuilder text;
    {
        Concurrency::MutexHold hold(details_->mutex_);
        text << "Thread " << details_->name_;
    }
    return text.text();
}

std::uint64_t Thread::self() noexcept
{
    return static_cast<std::uint64_t>(::pthread_self());
}

void Thread::yield() noexcept
{
    ::sched_yield();
}

void Thread::sleep(int milliseconds)
{
    const int rc = sleepFully(timespec {milliseconds / 1000, (milliseconds % 1000) * 1000000L});
    if (rc != 0)
    {
        Util::TextBuilder text;
        text << "Thread::sleep( " << milliseconds << ") failed";
        throw SystemException(text.text(), rc);
    }
}

void Thread::sleepMicrosec(std::int64_t microseconds)
{
    const int rc = sleepFully(timespec {static_cast<time_t>(microseconds / 1000000),
        static_cast<long>((microseconds % 1000000) * 1000)});
    if (rc != 0)
    {
        Util::TextBuilder text;
        text << "Thread::sleepMicrosec( " << microseconds << ") failed";
        throw SystemException(text.text(), rc);
    }
}

void Thread::sleepNanosec(std::int64_t nanoseconds)
{
    // Values of a second and more are refused by the system, as intended:
    // the span is given as a nanosecond part only.
    const int rc = sleepFully(timespec {0, static_cast<long>(nanoseconds)});
    if (rc != 0)
    {
        Util::TextBuilder text;
        text << "Thread::sleepNanosec( " << nanoseconds << ") failed";
        throw SystemException(text.text(), rc);
    }
}

void Thread::spinWaitMicro(int microseconds) noexcept
{
    // The clock is checked about a hundred times over the wait: after the
    // first pass shows how long one pass takes, the pauses per pass are set so.
    const std::int64_t start = monotonicNanoseconds();
    const std::int64_t limit = static_cast<std::int64_t>(microseconds) * 1000;
    std::int64_t pausesPerPass = 1;
    bool calibrated = false;
    for (;;)
    {
        const std::int64_t elapsed = monotonicNanoseconds() - start;
        if (elapsed >= limit)
            return;
        for (std::int64_t i = 0; i < pausesPerPass; ++i)
            pause();
        // A pass too short for the clock to see gives nothing to divide by:
        // the calibration waits for a pass that it can see.
        if (!calibrated && elapsed > 0)
        {
            const double passes = static_cast<double>(limit) / static_cast<double>(elapsed) / 100.0;
            pausesPerPass = passes < 1.0 ? 1
                : passes > static_cast<double>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                : static_cast<std::int64_t>(passes);
            calibrated = true;
        }
    }
}

int Thread::priority()
{
    int policy = 0;
    return currentScheduling(&policy).sched_priority;
}

int Thread::policy()
{
    int policy = 0;
    currentScheduling(&policy);
    return policy;
}

void Thread::priority(int priority)
{
    setPriorityAndPolicy(priority, -1);
}

void Thread::policy(int policy)
{
    if (Thread::policy() == policy)
        return;
    setPriorityAndPolicy(::sched_get_priority_min(policy), policy);
}

void Thread::setPriorityAndPolicy(int priority, int policy)
{
    int current = 0;
    sched_param parameters {};
    int rc = ::pthread_getschedparam(::pthread_self(), &current, &parameters);
    if (rc == 0)
    {
        parameters.sched_priority = priority;
        rc = ::pthread_setschedparam(::pthread_self(), policy == -1 ? current : policy, &parameters);
    }
    if (rc != 0)
    {
        Util::TextBuilder text;
        text << "setPriorityAndPolicy(" << priority << ", " << policy << ") failed";
        throw SystemException(text.text(), rc);
    }
}

int Thread::currentProcessorNumber()
{
    const int cpu = ::sched_getcpu();
    if (cpu == -1)
        throw SystemException("Thread::currentProcessorNumber(), sched_getcpu() failed", errno);
    return cpu;
}

void Thread::setAffinity(const std::set<int>& cpus)
{
    if (cpus.empty())
        return;
    cpu_set_t mask;
    CPU_ZERO(&mask);
    for (const int cpu : cpus)
    {
        if (cpu >= 0 && cpu < CPU_SETSIZE)
            CPU_SET(cpu, &mask);
    }
    if (::sched_setaffinity(0, sizeof mask, &mask) != 0)
    {
        const int error = errno;
        throw SystemException("Thread::setAffinity(" + Util::container2string(cpus, " ") + ") failed", error);
    }
}

void Thread::setAffinity(int cpu)
{
    setAffinity(std::set<int> {cpu});
}

void Thread::setNameHelper(const std::string& name)
{
    // Checked when given: it fits the kernel's 15 characters.
    char buffer[maxSystemNameLength_ + 1] = {};
    name.copy(buffer, maxSystemNameLength_);
    if (::prctl(PR_SET_NAME, buffer) != 0)
    {
        char reason[256];
        const char* text = ::strerror_r(errno, reason, sizeof reason);
        std::cerr << "Cannot set thread name '" << name << "'. " << text << std::endl;
    }
}

}
}
