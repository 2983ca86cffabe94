// Clocks of the handler: WatchService and its two process-wide singletons.
//
// Components that need the time take a WatchService, so tests can hand them a
// manual clock. UtcWatch reads UTC wall-clock time, LocalWatch the wall-clock
// time of the local zone; both as nanoseconds since 1970.
//
// Thread safety: the singletons are made once, on first use, in a thread-safe
// way and never change; any thread may use them at any time.
#pragma once

#include "cme/protocol/Timestamp.h"
#include "foundation/Export.h"

namespace Quarn::CME::Telq
{

class QUARN_API WatchService
{
public:
    // A constant text naming the clock.
    virtual const char* id() const = 0;
    // The current time.
    virtual Timestamp now() = 0;

protected:
    // Implementations are singletons that their users never destroy.
    WatchService() = default;
    WatchService(const WatchService&) = default;
    WatchService& operator=(const WatchService&) = default;
    ~WatchService() = default;
};

class QUARN_API UtcWatch
{
public:
    // UTC wall-clock time.
    static Timestamp now() noexcept;
    // The singleton; its id() is "Quarn Universal Time Watch".
    static WatchService& service() noexcept;
};

class QUARN_API LocalWatch
{
public:
    // Wall-clock time of the local zone: UTC shifted by the zone's offset of
    // the moment, daylight saving included.
    static Timestamp now() noexcept;
    // The singleton; its id() is "Quarn Local Time Watch".
    static WatchService& service() noexcept;
};

}
