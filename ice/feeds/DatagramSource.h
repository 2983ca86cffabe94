// DatagramSource: where a feed takes its datagrams from when they do not come
// from its socket (internal).
//
// A source delivers, per feed address, each datagram with the time it was
// first received, and tells where the run it follows gave up a hole of that
// feed (the feed then gives up the hole it waits on at the same place among
// the datagrams). Such a source keeps its own time: the feed takes the
// datagrams' times and the source's decisions instead of reading a clock.
// The handler's replay (ReplayDriver) is one; tests have their own.
//
// Thread safety: deliveries run on the source's one thread; attach and detach
// may be called from any other thread.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <string>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

class DatagramSource
{
public:
    class Receiver
    {
    public:
        // One datagram, first received at `receivedAt`; the bytes are valid
        // during the call only.
        virtual void onDatagram(const char* bytes, std::size_t size, const timeval& receivedAt) = 0;
        // The run the source follows gave up the hole it waited on here.
        virtual void onHoleGivenUp() = 0;
        // The run the source follows dropped here a datagram of `length`
        // bytes, longer than its receive buffer of `limit` bytes.
        virtual void onDatagramTooLong(std::size_t length, std::size_t limit) noexcept = 0;

    protected:
        ~Receiver() = default;
    };

    // Makes `receiver` the one of the address ("<ip>:<port>"), replacing an
    // earlier one. Throws what the source's subscription throws.
    virtual void attach(const std::string& address, Receiver& receiver) = 0;
    // Ends the deliveries to the address: once it returns, the receiver is
    // not running and is never called again.
    virtual void detach(const std::string& address) = 0;

protected:
    ~DatagramSource() = default;
};

}
}
}
}
