// TeardownThread: the process's thread ("HandlerTeardown") that stops and
// frees the handlers destroyed from inside a callback (internal).
//
// Such a destructor may run on a thread that the handler's teardown waits
// for: one of the handler's own, or one of another handler that this
// handler's teardown could wait for while that handler's teardown waits for
// this one (two handlers destroying each other from their callbacks). So the
// destructor only silences the handler and hands it over; this thread, which
// is inside no handler's frames and calls no listener, then runs the
// handler's close() (stop, join) and then frees it, one handler at a time in
// the order handed over. Nothing of the library ever waits for this thread.
//
// The thread is started with the first handler of the process (prepare(), in
// the handler's constructor), so that a handler that could not be handed
// over fails to be made instead of failing to be destroyed, and handing over
// needs no allocation. It ends as the process ends (the destruction of the
// library's statics), once every handler handed over is freed: no library
// code runs after that on a thread of the library's own. A handler whose
// teardown never ends (a callback of it that never returns) holds up the
// ones handed over after it, and the end of the process.
//
// Thread safety: every operation may be called from any thread.
#pragma once

#include <chrono>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

class TeardownThread
{
public:
    // What is handed over: closed, then freed through this base, by delete.
    class Item
    {
    public:
        Item() = default;
        virtual ~Item() = default;

        // Ends every thread that may still call into the item, and waits for
        // them: once a destructor has begun, a virtual call from another
        // thread is undefined, so that thread must be gone before delete.
        virtual void close() noexcept = 0;

        Item(const Item&) = delete;
        Item& operator=(const Item&) = delete;

    private:
        friend class TeardownThread;
        // The next item handed over; written and read under the thread's
        // lock only.
        Item* next_ = nullptr;
    };

    // Starts the thread unless it runs. Throws Quarn::System::SystemException
    // "Cannot start thread 'HandlerTeardown'" when it cannot.
    static void prepare();
    // Closes and frees `item` on the thread, after the items handed over
    // before it.
    // Neither waits nor throws; prepare() must have returned.
    static void handOver(Item& item) noexcept;
    // Waits, at most `timeout`, until every item handed over so far is freed;
    // whether it is.
    static bool waitIdle(std::chrono::milliseconds timeout);

private:
    class Queue;
    static Queue& queue();
};

}
}
}
}
