// Ace: initialisation and shutdown of the ACE library (sockets, time values),
// which the threads and the network clients use.
//
// Calls are counted by ACE itself: every initialize() is paired with one
// shutdown(). Both are serialised process-wide by a spin lock, since ACE's own
// counting is not thread-safe. Every Thread object keeps ACE initialised while
// it exists.
#pragma once

#include <atomic>
#include <cstdint>

namespace Quarn
{
namespace System
{

class Ace
{
public:
    Ace() = delete;

    // ACE::init(): 0 when initialised now, 1 when it already was, -1 on
    // failure.
    static int initialize();
    // ACE::fini(): 0 when finalised now, 1 while other initialisations remain,
    // -1 when it was not initialised.
    static int shutdown();

private:
    // The spin lock's word: 1 while a thread initialises or shuts down.
    static std::atomic<std::int64_t> lockFlag_;
};

}
}
