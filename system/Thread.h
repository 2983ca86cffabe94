// Thread: base class of every worker thread of both libraries, and the
// operations that act on the calling thread.
//
// A subclass supplies run(). start() creates a detached operating-system
// thread, returns once that thread has entered its body under the object's
// system name, and the thread runs run() and then the completion
// callback given to start(). An exception escaping run() is reported on
// standard error with the thread's name and id; the thread still finishes
// and join() returns.
//
// The object and its running thread share one state: the state (and with it
// the ACE initialisation the object holds) lives until both have let go, so a
// heap-allocated thread may delete itself as the last step of its run().
// Otherwise the object must outlive its running thread: subclasses stop their
// loop and join() before they are destroyed.
//
// start(), join(), setName(), name() and systemName() may be called from any
// thread; the static operations act on the calling thread only (affinity,
// priority and policy are therefore applied by a worker from inside its own
// run()).
#pragma once

#include "threads/Mutex.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace Quarn
{
namespace System
{

class Thread
{
public:
    // Called on the worker thread after run() has returned and join() has been
    // released; may be empty.
    using Callback = std::function<void()>;

    // The object is not running yet. Initialises ACE for the object's life.
    // `name` is the one the texts about the thread give (a failed start, an
    // exception escaping run()); `systemName` the one the system shows (ps,
    // top, gdb, /proc/<pid>/task/<tid>/comm), the name when empty. Throws
    // Quarn::BadArgumentException "Bad argument systemName=<name>. A thread's
    // system name has at most 15 characters" when the system name (or the
    // name standing for it) is longer: the system would keep its first 15
    // only, and names cut there no longer tell threads apart.
    explicit Thread(const std::string& name, const std::string& systemName = std::string());
    // Neither stops nor joins: drops the object's share of the state only.
    virtual ~Thread();

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Stores the callback (also when the thread runs; the running thread keeps
    // the one it started with). When no thread runs, creates one and returns
    // once it has entered its body (the system shows its system name from
    // then on); when one runs, returns at once. Throws
    // Quarn::System::SystemException "Cannot start thread '<name>'" when the
    // thread cannot be created; a later start may try again.
    virtual void start(const Callback& onFinished);
    // Blocks until run() has returned; at once when no thread runs.
    virtual void join();

    // The operating-system thread id of the last start (0 before the first).
    std::uint64_t id() const;
    // Guards the shared state; subclasses may serialise their own start and
    // stop with it.
    Concurrency::Mutex& startStopMutex() const;
    // The name given at construction or by setName.
    const std::string& name() const;
    // Replaces the name. When no system name of its own was given, the name
    // stands for it from the next start on, and throws as the constructor
    // does (changing nothing) when it is too long for that.
    void setName(const std::string& name);
    // The name the system shows for the thread from its next start.
    std::string systemName() const;
    // The most characters of a thread's name the system keeps.
    static constexpr std::size_t maxSystemNameLength_ = 15;
    // "Thread " followed by the name.
    std::string toString() const;

    // The calling thread's POSIX id.
    static std::uint64_t self() noexcept;
    // Gives the processor to another ready thread.
    static void yield() noexcept;

    // Sleep the calling thread; a sleep interrupted by a signal goes on for
    // the time left. Throw Quarn::System::SystemException
    // "Thread::sleep( <ms>) failed" (and "Thread::sleepMicrosec( <us>) failed",
    // "Thread::sleepNanosec( <ns>) failed") when the system refuses the time,
    // as for a negative one or 1,000,000,000 nanoseconds and more.
    static void sleep(int milliseconds);
    static void sleepMicrosec(std::int64_t microseconds);
    static void sleepNanosec(std::int64_t nanoseconds);

    // Busy-waits with the processor's pause hint until `microseconds` have
    // passed on the monotonic clock; returns at once for 0 or less.
    static void spinWaitMicro(int microseconds) noexcept;

    // The calling thread's scheduling priority and policy. Throw
    // Quarn::System::SystemException "getPriorityAndPolicy() failed".
    static int priority();
    static int policy();
    // Sets the priority, keeping the policy. Throws
    // Quarn::System::SystemException "setPriorityAndPolicy(<p>, -1) failed".
    static void priority(int priority);
    // Switches to the policy with its minimum priority; nothing when it is the
    // current one. Throws Quarn::System::SystemException
    // "setPriorityAndPolicy(<priority>, <policy>) failed".
    static void policy(int policy);

    // The CPU the caller runs on. Throws Quarn::System::SystemException
    // "Thread::currentProcessorNumber(), sched_getcpu() failed".
    static int currentProcessorNumber();

    // Binds the calling thread to the CPUs (numbers 0 to 1023; others are
    // skipped). An empty set changes nothing. Throws
    // Quarn::System::SystemException "Thread::setAffinity(<n> <n> ) failed"
    // when the system refuses the mask.
    static void setAffinity(const std::set<int>& cpus);
    static void setAffinity(int cpu);

protected:
    // The thread body.
    virtual void run() = 0;

private:
    class Details;

    static void* execute(void* argument);
    static void setNameHelper(const std::string& name);
    static void setPriorityAndPolicy(int priority, int policy);

    std::shared_ptr<Details> details_;
};

}
}
