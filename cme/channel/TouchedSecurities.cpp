/*
 * Finds the securities a packet may have changed by visiting its messages one by one. Each message
 * goes through processTypified to the Collect visitor, whose overloads pick out security ids,
 * raise a flag for a channel reset, or ignore the message. The ids go straight into the caller's
 * vector, so they stay there however the walk ends. A false result therefore means the list may be
 * partial and must not be used as the full answer.
 */
#include "cme/channel/TouchedSecurities.h"

#include "cme/protocol/MessageDispatch.h"

#include <algorithm>

// The incremental messages whose entries each name the security they set.
#define QUARN_CME_SECURITY_ENTRY_MESSAGES(X)                                                                       \
    X(IncrementalRefreshBook32)                                                                                    \
    X(IncrementalRefreshBook46)                                                                                    \
    X(IncrementalRefreshOrderBook43)                                                                               \
    X(IncrementalRefreshOrderBook47)                                                                               \
    X(IncrementalRefreshTradeSummary42)                                                                            \
    X(IncrementalRefreshTradeSummary48)                                                                            \
    X(IncrementalRefreshDailyStatistics33)                                                                         \
    X(IncrementalRefreshDailyStatistics49)                                                                         \
    X(IncrementalRefreshLimitsBanding34)                                                                           \
    X(IncrementalRefreshLimitsBanding50)                                                                           \
    X(IncrementalRefreshSessionStatistics35)                                                                       \
    X(IncrementalRefreshSessionStatistics51)                                                                       \
    X(IncrementalRefreshVolume37)

namespace Quarn::CME::Telq
{

namespace
{

struct Collect
{
    std::vector<std::int32_t>& ids;
    bool every = false;

    void add(std::int32_t id)
    {
        // The search also sees ids that were in the vector before the call, so a caller may gather
        // several packets into one list without duplicates. It is linear: the cost grows with the
        // number of distinct ids.
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
    }

    // Administrative messages, statuses, quote requests, and snapshots (which
    // an incremental packet's road never applies).
    template <typename Message>
    void operator()(const Message&)
    {
    }
    // For equal matches a non-template overload wins over the template above, so a reset does not
    // end in the empty body. It names no security and only raises the flag.
    void operator()(const ChannelReset4&) { every = true; }
#define QUARN_CME_COLLECT_ENTRIES(Message)                                                                         \
    void operator()(const Message& message)                                                                        \
    {                                                                                                              \
        for (const Message::Entry entry : message.entries())                                                      \
            add(entry.securityId());                                                                               \
    }
    // Each name in the list becomes one overload. A message type in neither this list nor the
    // definitions' list still compiles: it falls to the empty template and its securities go
    // unreported, so a new book message must be added to the list.
    QUARN_CME_SECURITY_ENTRY_MESSAGES(QUARN_CME_COLLECT_ENTRIES)
#undef QUARN_CME_COLLECT_ENTRIES
#define QUARN_CME_COLLECT_DEFINITION(Message)                                                                      \
    void operator()(const Message& message) { add(message.securityId()); }
    QUARN_CME_INSTRUMENT_DEFINITIONS(QUARN_CME_COLLECT_DEFINITION)
#undef QUARN_CME_COLLECT_DEFINITION
};

}

bool touchedSecurities(const Packet& packet, std::vector<std::int32_t>& ids) noexcept
{
    Collect collect {ids};
    try
    {
        for (const BinaryMessage& message : packet)
        {
            processTypified(message, collect);
            // Tested after each message, so a reset ends the walk at once. Ids added by messages
            // before it remain in the vector.
            if (collect.every)
                return false;
        }
    }
    catch (...)
    {
        // A message that does not frame stopped its dispatch too; but the
        // walk is not the dispatch, and no memory for `ids` leaves them
        // short: every security is the sound answer.
        return false;
    }
    // Also reached when no message named a security: true with nothing added means that no
    // security needs a reset.
    return true;
}

}
