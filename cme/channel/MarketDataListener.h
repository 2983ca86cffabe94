// MarketDataListener: every packet a handler processes and every message in
// it, before and after the handler applies the message.
//
// For each packet: onPacket, then for each message onMessage and
// onEndOfMessage with the message's typed view, then onEndOfPacket. Every
// operation does nothing by default. The arguments refer to the packet being
// processed and are valid only during the call. Callbacks run under the
// channel's lock on the processing thread; an exception they throw is
// caught and dropped by the handler. The listener belongs to the client and
// must outlive the handler.
#pragma once

#include "cme/books/Security.h"
#include "cme/network/SharedPacket.h"
#include "cme/protocol/MessageDispatch.h"
#include "foundation/Export.h"

namespace Quarn::CME::Telq
{

class Handler;

// The messages with an onMessage/onEndOfMessage pair, in the order of the
// pairs.
#define QUARN_CME_MARKET_DATA_MESSAGES(X)                                                                             \
    X(InstrumentDefinitionFuture27)                                                                                \
    X(InstrumentDefinitionSpread29)                                                                                \
    X(IncrementalRefreshBook32)                                                                                    \
    X(IncrementalRefreshDailyStatistics33)                                                                         \
    X(IncrementalRefreshLimitsBanding34)                                                                           \
    X(IncrementalRefreshSessionStatistics35)                                                                       \
    X(SnapshotFullRefresh38)                                                                                       \
    X(InstrumentDefinitionOption41)                                                                                \
    X(IncrementalRefreshTradeSummary42)                                                                            \
    X(IncrementalRefreshOrderBook43)                                                                               \
    X(ChannelReset4)                                                                                               \
    X(AdminHeartbeat12)                                                                                            \
    X(AdminLogin15)                                                                                                \
    X(AdminLogout16)                                                                                               \
    X(InstrumentDefinitionFuture54)                                                                                \
    X(InstrumentDefinitionSpread56)                                                                                \
    X(SecurityStatus30)                                                                                            \
    X(IncrementalRefreshBook46)                                                                                    \
    X(IncrementalRefreshDailyStatistics49)                                                                         \
    X(IncrementalRefreshLimitsBanding50)                                                                           \
    X(IncrementalRefreshSessionStatistics51)                                                                       \
    X(IncrementalRefreshVolume37)                                                                                  \
    X(SnapshotFullRefresh52)                                                                                       \
    X(QuoteRequest39)                                                                                              \
    X(InstrumentDefinitionOption55)                                                                                \
    X(IncrementalRefreshTradeSummary48)                                                                            \
    X(IncrementalRefreshOrderBook47)                                                                               \
    X(SnapshotFullRefreshOrderBook53)                                                                              \
    X(SnapshotFullRefreshOrderBook44)

class QUARN_API MarketDataListener
{
public:
    // Before the first message of a packet.
    virtual void onPacket(Handler&, const NetPacket&) {}
    // After the last message of a packet; not raised when processing the
    // packet failed.
    virtual void onEndOfPacket(Handler&, const NetPacket&) {}

    // onMessage before the handler applies a message, onEndOfMessage after.
#define QUARN_CME_MARKET_DATA_PAIR(Message)                                                                           \
    virtual void onMessage(Handler&, const MessageArgs<Message>&) {}                                                 \
    virtual void onEndOfMessage(Handler&, const MessageArgs<Message>&) {}
    QUARN_CME_MARKET_DATA_MESSAGES(QUARN_CME_MARKET_DATA_PAIR)
#undef QUARN_CME_MARKET_DATA_PAIR

protected:
    MarketDataListener() = default;
    MarketDataListener(const MarketDataListener&) = default;
    MarketDataListener& operator=(const MarketDataListener&) = default;
    ~MarketDataListener() = default;
};

}
