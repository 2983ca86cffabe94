// SilentHost: a host of the security manager whose relays do nothing, for
// benchmarks and fuzzing. It keeps its settings, a memory pool of the
// channel's default sizing and the null logger (or a logger bound later),
// and counts the book updates it is handed.
//
// Header-only, so benchmark and fuzz programs can use it without the test
// support library.
#pragma once

#include "cme/base/HandlerSettings.h"
#include "cme/base/Logger.h"
#include "cme/base/MemoryPool.h"
#include "cme/books/SecurityManager.h"

#include <cstdint>
#include <string>

namespace Quarn::CME::Telq::Testing
{

struct SilentHostState
{
    SilentHostState(const HandlerSettings& handler, const SessionSettings& session)
        : handlerSettings_(handler)
        , sessionSettings_(session)
        , pool_(makeMemoryPool(16, 16, 256, 2))
    {
    }
    ~SilentHostState() { pool_->release(); }

    SilentHostState(const SilentHostState&) = delete;
    SilentHostState& operator=(const SilentHostState&) = delete;

    HandlerSettings handlerSettings_;
    SessionSettings sessionSettings_;
    MemoryPool* pool_;
    NullLogger nullLogger_;
    Logger* logger_ = &nullLogger_;
    std::string logSource_ = "1";
};

class SilentHost final : private SilentHostState, public SecurityManager<SilentHost>
{
public:
    explicit SilentHost(const HandlerSettings& handler = HandlerSettings(),
                        const SessionSettings& session = SessionSettings())
        : SilentHostState(handler, session)
        , SecurityManager<SilentHost>(handlerSettings_, *pool_)
    {
        configure(sessionSettings_);
    }

    void bindLogger(Logger& logger) noexcept { logger_ = &logger; }

    const HandlerSettings& handlerSettings() const noexcept { return handlerSettings_; }
    const SessionSettings& sessionSettings() const noexcept { return sessionSettings_; }
    MemoryPool& memoryPool() noexcept { return *pool_; }
    Logger& logger() noexcept { return *logger_; }
    const std::string& logSource() const noexcept { return logSource_; }

    // The manager's relays reach the operations below, without a handler.
    template <typename Call>
    void relay(Call&& call)
    {
        call(*this);
    }

    template <typename... Args>
    void onBookUpdate(const Args&...) noexcept
    {
        ++bookUpdates;
    }

#define QUARN_SILENT_RELAY(operation)                                                                                  \
    template <typename... Args>                                                                                        \
    void operation(const Args&...) noexcept                                                                            \
    {                                                                                                                  \
    }
    QUARN_SILENT_RELAY(onDefinition)
    QUARN_SILENT_RELAY(onUndefined)
    QUARN_SILENT_RELAY(onGap)
    QUARN_SILENT_RELAY(onBookAtomicUpdate)
    QUARN_SILENT_RELAY(onBookUpdateError)
    QUARN_SILENT_RELAY(onUnknownEntry)
    QUARN_SILENT_RELAY(onTrade)
    QUARN_SILENT_RELAY(onOpeningPrice)
    QUARN_SILENT_RELAY(onHighTradePrice)
    QUARN_SILENT_RELAY(onLowTradePrice)
    QUARN_SILENT_RELAY(onHighestBid)
    QUARN_SILENT_RELAY(onLowestOffer)
    QUARN_SILENT_RELAY(onSettlementPrice)
    QUARN_SILENT_RELAY(onClearedVolume)
    QUARN_SILENT_RELAY(onOpenInterest)
    QUARN_SILENT_RELAY(onFixingPrice)
    QUARN_SILENT_RELAY(onLimitsAndBanding)
    QUARN_SILENT_RELAY(onElectronicVolume)
    QUARN_SILENT_RELAY(onQuoteRequest)
    QUARN_SILENT_RELAY(onStatus)
    QUARN_SILENT_RELAY(onGroupStatus)
    QUARN_SILENT_RELAY(onRecovery)
#undef QUARN_SILENT_RELAY

    // Books handed to onBookUpdate so far.
    std::uint64_t bookUpdates = 0;
};

}
