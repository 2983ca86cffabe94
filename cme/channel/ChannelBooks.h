// ChannelBooks: the channel's security manager and the books' notifier,
// one member of the channel model. It is the host the security manager
// (cme/books/SecurityManager.h) is templated on: the settings, the session
// settings, the pool and the logger the manager reads, and the relays of its
// events to the registered SecurityListener, each adding the handler and
// dropping whatever the listener throws.
//
// The channel binds the listener and the logger here (listener_, logger_,
// logging_), and a stop sets halted_, after which nothing more of the run is
// relayed; the channel reads them from here, so that they are one word each,
// next to the relays that test them.
//
// Thread safety: none; used under the channel lock, and configured by the
// configuration calls while the channel is stopped.
#pragma once

#include "cme/base/HandlerSettings.h"
#include "cme/base/Logger.h"
#include "cme/base/MemoryPool.h"
#include "cme/books/SecurityManager.h"
#include "cme/channel/SecurityListener.h"

#include <string>
#include <utility>

namespace Quarn::CME::Telq
{

class Handler;

class ChannelBooks final : public SecurityManager<ChannelBooks>
{
public:
    // A manager over `pool` with the books of `settings`, relaying to
    // `listener` for `handler`, logging as `source` to `logger`. The
    // settings, the session settings, the pool and the source must outlive
    // the books.
    ChannelBooks(Handler& handler, const HandlerSettings& settings, const SessionSettings& session,
                 MemoryPool& pool, const std::string& source, SecurityListener& listener, Logger& logger)
        : SecurityManager<ChannelBooks>(settings, pool)
        , listener_(&listener)
        , logger_(&logger)
        , handler_(handler)
        , settings_(settings)
        , session_(session)
        , pool_(pool)
        , source_(source)
    {
    }

    // Host contract of the security manager.
    const HandlerSettings& handlerSettings() const noexcept { return settings_; }
    const SessionSettings& sessionSettings() const noexcept { return session_; }
    MemoryPool& memoryPool() noexcept { return pool_; }
    Logger& logger() noexcept { return *logger_; }
    const std::string& logSource() const noexcept { return source_; }

    // Relays of the security manager to the registered SecurityListener. A
    // new operation of the listener is relayed by one more line here.
#define QUARN_CME_SECURITY_RELAY(operation)                                                                           \
    template <typename... Args>                                                                                        \
    void operation(Args&&... args) noexcept                                                                            \
    {                                                                                                                  \
        if (halted_)                                                                                                   \
            return;                                                                                                    \
        try                                                                                                            \
        {                                                                                                              \
            listener_->operation(handler_, std::forward<Args>(args)...);                                              \
        }                                                                                                              \
        catch (...)                                                                                                    \
        {                                                                                                              \
        }                                                                                                              \
    }
    QUARN_CME_SECURITY_RELAY(onReset)
    QUARN_CME_SECURITY_RELAY(onDefinition)
    QUARN_CME_SECURITY_RELAY(onUndefined)
    QUARN_CME_SECURITY_RELAY(onRecovery)
    QUARN_CME_SECURITY_RELAY(onTrade)
    QUARN_CME_SECURITY_RELAY(onElectronicVolume)
    QUARN_CME_SECURITY_RELAY(onBookAtomicUpdate)
    QUARN_CME_SECURITY_RELAY(onBookUpdate)
    QUARN_CME_SECURITY_RELAY(onBookUpdateError)
    QUARN_CME_SECURITY_RELAY(onSettlementPrice)
    QUARN_CME_SECURITY_RELAY(onClearedVolume)
    QUARN_CME_SECURITY_RELAY(onOpenInterest)
    QUARN_CME_SECURITY_RELAY(onFixingPrice)
    QUARN_CME_SECURITY_RELAY(onOpeningPrice)
    QUARN_CME_SECURITY_RELAY(onHighTradePrice)
    QUARN_CME_SECURITY_RELAY(onLowTradePrice)
    QUARN_CME_SECURITY_RELAY(onHighestBid)
    QUARN_CME_SECURITY_RELAY(onLowestOffer)
    QUARN_CME_SECURITY_RELAY(onLimitsAndBanding)
    QUARN_CME_SECURITY_RELAY(onQuoteRequest)
    QUARN_CME_SECURITY_RELAY(onStatus)
    QUARN_CME_SECURITY_RELAY(onGroupStatus)
    QUARN_CME_SECURITY_RELAY(onGap)
#undef QUARN_CME_SECURITY_RELAY

    // Logs (Debug) a market data entry of a type the message may not carry.
    void onUnknownEntry(char type);

    // The registered listener (the channel's do-nothing one until the
    // client registers its own).
    SecurityListener* listener_;
    // The bound logger (the shared null logger without one), and whether
    // it is another than that: without, the per-packet and per-message path
    // skips the call (and what it would compose).
    Logger* logger_;
    bool logging_ = false;
    // Set by a stop, cleared when processing is prepared.
    bool halted_ = false;

private:
    Handler& handler_;
    const HandlerSettings& settings_;
    const SessionSettings& session_;
    MemoryPool& pool_;
    const std::string& source_;
};

}
