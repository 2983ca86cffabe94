// Thread: a minimal thread object (picosecond build only).
//
// Constructing a Thread starts an operating-system thread (detached) that runs
// a callback: a function with an untyped pointer, or a member function of an
// object. The handle shares the thread's state with the running thread by
// reference counting; copies are cheap and the state lives until the last
// handle is gone and the thread has finished. Any number of threads may wait
// for the finish through their own handles.
//
// An exception that escapes the callback terminates the process, after the
// thread has been marked finished.
#pragma once

#include "time/TimeSpan.h"

#include <cstdint>
#include <cstring>

#if !defined(QUARN_TIME_PICOSECONDS)
#error "Thread exists in the picosecond build of the time library only"
#endif

namespace Quarn
{
namespace Concurrency
{
QUARN_TIME_RESOLUTION_BEGIN

class Thread
{
public:
    using StaticFunction = void (*)(void* argument);

    // A function and the pointer it is called with.
    struct StaticCallback
    {
        StaticFunction function;
        void* argument;
    };

    // An object and a member function of it taking no arguments.
    class MemberCallback
    {
    public:
        template <typename T>
        MemberCallback(T& object, void (T::*method)()) noexcept
            : object_(&object)
            , invoke_(&invokeMember<T>)
        {
            static_assert(sizeof method <= sizeof method_, "member function pointer too large");
            std::memcpy(method_, &method, sizeof method);
        }

        void operator()() const { invoke_(object_, method_); }

    private:
        struct Probe
        {
        };
        using ProbeMethod = void (Probe::*)();

        template <typename T>
        static void invokeMember(void* object, const unsigned char* method)
        {
            void (T::*m)();
            std::memcpy(&m, method, sizeof m);
            (static_cast<T*>(object)->*m)();
        }

        void* object_;
        void (*invoke_)(void*, const unsigned char*);
        alignas(ProbeMethod) unsigned char method_[sizeof(ProbeMethod)];
    };

    class Impl;

    // Start a thread running the callback; returns once it runs. Throws
    // Quarn::Platform::Error when the thread cannot be created.
    explicit Thread(const StaticCallback& callback);
    explicit Thread(const MemberCallback& callback);

    Thread(const Thread& other) noexcept;
    Thread& operator=(const Thread& other) noexcept;
    ~Thread();

    // A handle that refers to no thread; its operations throw the
    // reportBadInstance() exception.
    static Thread bad() noexcept;
    bool isBad() const noexcept { return impl_ == nullptr; }

    // The thread's operating-system id.
    std::uint64_t id() const;

    // Blocks until the callback has returned. Called from the thread itself
    // (while it runs) throws Quarn::DomainException
    // "Cannot wait on thread (<id>) due to possible deadlock. ".
    void wait() const;
    // Waits at most `timeout`; true when the callback has returned.
    bool wait(const Time::TimeSpan& timeout) const;

    // Throws Quarn::DomainException "Bad thread instance. ".
    [[noreturn]] static void reportBadInstance();

private:
    explicit Thread(Impl* impl) noexcept
        : impl_(impl)
    {
    }

    Impl* impl_;
};

QUARN_TIME_RESOLUTION_END
}
}
