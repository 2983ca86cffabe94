// Dispatch of SBE messages by template id to their typed views.
//
// processTypified types a message by its template id (typify, with all its
// checks) and hands the view to a processor; the library knows the 29
// template ids listed in QUARN_CME_MESSAGES and no other. ExtractLoopSize is
// the processor instrument recovery runs over the first packet of a
// definition loop to learn TotNumReports.
//
// Thread safety: stateless functions; the views are immutable.
#pragma once

#include "cme/protocol/AdminMessages.h"
#include "cme/protocol/BinaryMessage.h"
#include "cme/protocol/IncrementalRefreshMessages.h"
#include "cme/protocol/InstrumentDefinitionMessages.h"
#include "cme/protocol/SnapshotMessages.h"
#include "cme/protocol/StatusMessages.h"
#include "cme/protocol/Typify.h"

#include <cstdint>

// Every message class the library knows, in template id order.
#define QUARN_CME_MESSAGES(X)                                                                                      \
    X(ChannelReset4)                                                                                               \
    X(AdminHeartbeat12)                                                                                            \
    X(AdminLogin15)                                                                                                \
    X(AdminLogout16)                                                                                               \
    X(InstrumentDefinitionFuture27)                                                                                \
    X(InstrumentDefinitionSpread29)                                                                                \
    X(SecurityStatus30)                                                                                            \
    X(IncrementalRefreshBook32)                                                                                    \
    X(IncrementalRefreshDailyStatistics33)                                                                         \
    X(IncrementalRefreshLimitsBanding34)                                                                           \
    X(IncrementalRefreshSessionStatistics35)                                                                       \
    X(IncrementalRefreshVolume37)                                                                                  \
    X(SnapshotFullRefresh38)                                                                                       \
    X(QuoteRequest39)                                                                                              \
    X(InstrumentDefinitionOption41)                                                                                \
    X(IncrementalRefreshTradeSummary42)                                                                            \
    X(IncrementalRefreshOrderBook43)                                                                               \
    X(SnapshotFullRefreshOrderBook44)                                                                              \
    X(IncrementalRefreshBook46)                                                                                    \
    X(IncrementalRefreshOrderBook47)                                                                               \
    X(IncrementalRefreshTradeSummary48)                                                                            \
    X(IncrementalRefreshDailyStatistics49)                                                                         \
    X(IncrementalRefreshLimitsBanding50)                                                                           \
    X(IncrementalRefreshSessionStatistics51)                                                                       \
    X(SnapshotFullRefresh52)                                                                                       \
    X(SnapshotFullRefreshOrderBook53)                                                                              \
    X(InstrumentDefinitionFuture54)                                                                                \
    X(InstrumentDefinitionOption55)                                                                                \
    X(InstrumentDefinitionSpread56)

// The six instrument definition classes.
#define QUARN_CME_INSTRUMENT_DEFINITIONS(X)                                                                        \
    X(InstrumentDefinitionFuture27)                                                                                \
    X(InstrumentDefinitionSpread29)                                                                                \
    X(InstrumentDefinitionOption41)                                                                                \
    X(InstrumentDefinitionFuture54)                                                                                \
    X(InstrumentDefinitionOption55)                                                                                \
    X(InstrumentDefinitionSpread56)

namespace Quarn::CME::Telq
{

// Types `message` by its template id and calls processor(view) with the
// typed view; returns true. Returns false, without calling the processor,
// for a template id the library does not know. Throws the errors of typify
// (Typify.h) when the message is too short or too old for its template, and
// whatever the processor throws. Always inlined: called once per message,
// its call would cost more than the switch.
template <typename Processor>
QUARN_CME_ALWAYS_INLINE bool processTypified(const BinaryMessage& message, Processor&& processor)
{
    // Biased past 16 bits: for a value known to fit 16 bits, both compilers
    // compute the table index at 16 bits and widen it again, an instruction
    // per message; with the bias the index is computed at full width.
    constexpr std::uint32_t bias = 0x10000;
    // The header checks of typify, made once for every template.
    const char* const firstGroup = Typing::recheck(message);
    switch (message.templateId() + bias)
    {
#define QUARN_CME_DISPATCH_CASE(Message)                                                                           \
    case Message::templateId_ + bias:                                                                              \
        processor(Typing::type<Message>(message, firstGroup));                                                         \
        return true;
        QUARN_CME_MESSAGES(QUARN_CME_DISPATCH_CASE)
#undef QUARN_CME_DISPATCH_CASE
    default:
        return false;
    }
}

// The processor that reads TotNumReports from an instrument definition. The
// caller zeroes loopSize before each message; a definition whose
// TotNumReports is not null stores it there, every other message leaves it.
struct ExtractLoopSize
{
    unsigned int loopSize = 0;

    template <typename Message>
    void operator()(const Message&) noexcept
    {
    }

#define QUARN_CME_EXTRACT_LOOP_SIZE(Message)                                                                       \
    void operator()(const Message& message) noexcept { message.totNumReports(loopSize); }
    QUARN_CME_INSTRUMENT_DEFINITIONS(QUARN_CME_EXTRACT_LOOP_SIZE)
#undef QUARN_CME_EXTRACT_LOOP_SIZE
};

}
