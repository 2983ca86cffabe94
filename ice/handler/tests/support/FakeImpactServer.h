// A fake iMpact TCP server on 127.0.0.1 (an ephemeral port) for the
// product-definition session's network tests.
//
// It accepts one connection after the other, each following its script:
// after the k-th request of the connection (counted from 0) it sends the
// bytes of the k-th answer and closes the connection when that answer says
// so; requests beyond the script get no answer (a stalled server). Every
// request is recorded whole (header and body). A connection ends when the
// client closes it; the server stops with its destructor.
//
// Thread safety: the server runs its own thread; requests() and the
// connection count may be read from the test's thread at any time.
#pragma once

#include "tests/support/LoopbackSockets.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{
namespace Testing
{

class FakeImpactServer
{
public:
    struct Answer
    {
        std::string bytes;
        bool close = false;
    };
    using ConnectionScript = std::vector<Answer>;

    explicit FakeImpactServer(std::vector<ConnectionScript> connections);
    ~FakeImpactServer();

    FakeImpactServer(const FakeImpactServer&) = delete;
    FakeImpactServer& operator=(const FakeImpactServer&) = delete;

    int port() const { return listener_.localPort(); }
    // The requests received so far, across connections, in order.
    std::vector<std::string> requests() const;
    // Connections accepted so far.
    std::size_t connections() const { return accepted_.load(); }
    // Waits (at most 10 s) until `count` requests have come; false on the
    // bound.
    bool waitRequests(std::size_t count) const;
    // Waits (at most 10 s) until `count` connections have ended, so that
    // requests() holds everything their clients sent; false on the bound.
    bool waitClosed(std::size_t count = 1) const;

private:
    void serve();
    // False when stopped or when the client closed the connection first.
    bool readExactly(int descriptor, char* data, std::size_t size);

    Quarn::Testing::Socket listener_;
    std::vector<ConnectionScript> scripts_;
    int wake_[2];
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    // Signals each request and each closed connection.
    mutable std::condition_variable closed_;
    std::size_t closedCount_ = 0;
    std::atomic<std::size_t> accepted_;
    std::thread thread_;
};

}
}
}
}
}
