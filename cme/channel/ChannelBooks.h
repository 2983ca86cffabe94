// ChannelBooks: the channel's security manager, one member of the channel
// model. It is the host the security manager (cme/books/SecurityManager.h)
// is templated on: the settings, the session settings and the pool the
// manager reads, and the channel's events (ChannelEvents.h) for its logger
// and for its relay to the registered SecurityListener, which adds the
// handler, drops whatever the listener throws and tells nothing after a
// stop.
//
// Thread safety: none; used under the channel lock, and configured by the
// configuration calls while the channel is stopped.
#pragma once

#include "cme/base/HandlerSettings.h"
#include "cme/base/Logger.h"
#include "cme/base/MemoryPool.h"
#include "cme/books/SecurityManager.h"
#include "cme/channel/ChannelEvents.h"

#include <string>
#include <utility>

namespace Quarn::CME::Telq
{

class ChannelBooks final : public SecurityManager<ChannelBooks>
{
public:
    // A manager over `pool` with the books of `settings`, telling `events`.
    // The settings, the session settings, the pool and the events must
    // outlive the books.
    ChannelBooks(const HandlerSettings& settings, const SessionSettings& session, MemoryPool& pool,
                 ChannelEvents& events)
        : SecurityManager<ChannelBooks>(settings, pool)
        , settings_(settings)
        , session_(session)
        , pool_(pool)
        , events_(events)
    {
    }

    // Host contract of the security manager.
    const HandlerSettings& handlerSettings() const noexcept { return settings_; }
    const SessionSettings& sessionSettings() const noexcept { return session_; }
    MemoryPool& memoryPool() noexcept { return pool_; }
    Logger& logger() noexcept { return events_.logger(); }
    const std::string& logSource() const noexcept { return events_.source(); }
    template <typename Call>
    void relay(Call&& call) noexcept
    {
        events_.relay(std::forward<Call>(call));
    }
    // Logs (Debug) a market data entry of a type the message may not carry.
    void onUnknownEntry(char type);

private:
    const HandlerSettings& settings_;
    const SessionSettings& session_;
    MemoryPool& pool_;
    ChannelEvents& events_;
};

}
