/*
 * Drives a feed through its connection states and leaves the socket work to the virtual join,
 * serve and drop. connect claims Disconnected, joins, tells the listener, publishes Connected and
 * then calls serve; disconnect claims Connected, drops, tells the listener and publishes
 * Disconnected. Except for the remark about a failed serve, listener calls run in a transitional
 * state, so a connect or disconnect of the same feed from inside them returns false.
 */
#include "cme/network/MulticastFeed.h"

#include <exception>

namespace Quarn::CME::Telq
{

namespace
{

// The listener's operations, each with what it throws swallowed: a client's
// fault must not leave a feed half connected.
template <typename Call>
void tell(MulticastFeedListener* listener, Call call) noexcept
{
    if (listener == nullptr)
        return;
    try
    {
        call(*listener);
    }
    catch (...)
    {
    }
}

}

MulticastFeed::~MulticastFeed() = default;

bool MulticastFeed::connect()
{
    std::int32_t expected = MulticastFeedConnectionState::Disconnected;
    if (!connectionState_.compare_exchange_strong(
            expected, MulticastFeedConnectionState::Connecting, std::memory_order_acq_rel))
        return false;
    std::string warning;
    try
    {
        join(warning);
    }
    catch (const std::exception& e)
    {
        const std::string reason = e.what();
        tell(listener, [&](MulticastFeedListener& l) { l.onConnectFailure(*this, reason.c_str()); });
        // Without this store the feed would stay in Connecting, and every later connect or
        // disconnect would be refused.
        connectionState_.store(MulticastFeedConnectionState::Disconnected, std::memory_order_release);
        return false;
    }
    catch (...)
    {
        tell(listener, [&](MulticastFeedListener& l) { l.onConnectFailure(*this, "Unknown error occurred. "); });
        connectionState_.store(MulticastFeedConnectionState::Disconnected, std::memory_order_release);
        return false;
    }
    if (!warning.empty())
        tell(listener, [&](MulticastFeedListener& l) { l.onConnectIssue(*this, warning.c_str()); });
    tell(listener, [&](MulticastFeedListener& l) { l.onConnected(*this); });
    // Published before serve, so that a report arriving as soon as the socket is watched finds the
    // feed connected. If serve refuses, the state stays Connected and the result is still true.
    connectionState_.store(MulticastFeedConnectionState::Connected, std::memory_order_release);
    if (!serve())
    {
        // Connected, but its socket is not watched: nothing would be read.
        const std::string text = "Cannot watch the socket for data. " + getPlatformErrorDetails();
        tell(listener, [&](MulticastFeedListener& l) { l.onConnectIssue(*this, text.c_str()); });
    }
    return true;
}

bool MulticastFeed::disconnect()
{
    std::int32_t expected = MulticastFeedConnectionState::Connected;
    if (!connectionState_.compare_exchange_strong(
            expected, MulticastFeedConnectionState::Disconnecting, std::memory_order_acq_rel))
        return false;
    // What drop throws is swallowed so that the feed still reaches Disconnected and can be
    // connected again.
    try
    {
        drop();
    }
    catch (...)
    {
    }
    tell(listener, [&](MulticastFeedListener& l) { l.onDisconnected(*this); });
    connectionState_.store(MulticastFeedConnectionState::Disconnected, std::memory_order_release);
    return true;
}

MulticastFeedEngine::~MulticastFeedEngine() = default;

}
