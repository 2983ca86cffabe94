// The options of the handler and session settings, and their texts.
//
// The texts are part of the settings texts the handler writes into its log,
// which log replay reads back: the names below are a file format.
//
// toStr appends the enumerator's name; a value outside the enumeration throws
// std::out_of_range "Cannot convert constant to/from text because it's out of
// a valid range [enumType=<name>,constant=<number>]. ". The parsers take the
// whole text, case-sensitive.
//
// Thread safety: values and reentrant functions.
#pragma once

#include "cme/network/FeedLayout.h"
#include "foundation/Export.h"

#include <cstdint>
#include <string>

namespace Quarn::CME::Telq
{

// Which of the A and B feeds of a recovery kind are joined: the layouts of
// RealtimeFeedLayout (cme/network/FeedLayout.h) but arbitration, with their
// values; a type of its own, so that a recovery setting cannot hold the fifth.
struct QUARN_API RecoveryFeedLayout
{
    enum Enum : std::int32_t
    {
        FeedAOnly = RealtimeFeedLayout::FeedAOnly,
        FeedBOnly = RealtimeFeedLayout::FeedBOnly,
        FeedAWithFailoverToFeedB = RealtimeFeedLayout::FeedAWithFailoverToFeedB,
        FeedBWithFailoverToFeedA = RealtimeFeedLayout::FeedBWithFailoverToFeedA
    };
};

// What the handler recovers when it joins the channel.
struct QUARN_API JoinRecoveryOptions
{
    enum Enum : std::int32_t
    {
        Disabled = 0,
        // Instrument definitions only.
        Instruments = 1,
        // Definitions, then books from the snapshot feeds.
        InstrumentsAndMarketState = 2
    };
};

// What follows a gap or a processing error.
struct QUARN_API GapAndErrorHandlingOptions
{
    enum Enum : std::int32_t
    {
        RecoverMarketState = 0,
        RecoverInstrumentsAndMarketState = 1,
        // No recovery: books are refreshed by later updates.
        ContinueProcessing = 2
    };
};

// Which snapshot feeds rebuild the market state.
struct QUARN_API MarketRecoveryOptions
{
    enum Enum : std::int32_t
    {
        MbpOnly = 0,
        MboOnly = 1,
        BothMboAndMbp = 2
    };
};

// How trades are reported.
struct QUARN_API TradeProcessing
{
    enum Enum : std::int32_t
    {
        // From the trade-summary entries alone.
        SummaryLevel = 0,
        // Trade summaries matched with their order entries.
        OrderDetails = 1
    };
};

// How the messages of each logged packet are traced.
struct QUARN_API MessageTracing
{
    enum Enum : std::int32_t
    {
        Disabled = 0,
        SbeFormat = 1,
        FixFormat = 2
    };
};

// When book updates are reported.
struct QUARN_API BookUpdateNotification
{
    enum Enum : std::int32_t
    {
        // When entries of another security follow.
        OnSecurityChange = 0,
        // At the end of the exchange's event.
        OnEndOfEvent = 1
    };
};

QUARN_API void toStr(std::string& out, RecoveryFeedLayout::Enum value);
QUARN_API void toStr(std::string& out, RealtimeFeedLayout::Enum value);
QUARN_API void toStr(std::string& out, JoinRecoveryOptions::Enum value);
QUARN_API void toStr(std::string& out, GapAndErrorHandlingOptions::Enum value);
QUARN_API void toStr(std::string& out, MarketRecoveryOptions::Enum value);
QUARN_API void toStr(std::string& out, TradeProcessing::Enum value);
QUARN_API void toStr(std::string& out, MessageTracing::Enum value);
QUARN_API void toStr(std::string& out, BookUpdateNotification::Enum value);

// The enumerator named by text; another text throws std::out_of_range naming
// the enumeration and the text.
QUARN_API JoinRecoveryOptions::Enum strToJoinRecoveryOptions(const std::string& text);
QUARN_API GapAndErrorHandlingOptions::Enum strToGapAndErrorHandlingOptions(const std::string& text);
QUARN_API MarketRecoveryOptions::Enum strToMarketRecoveryOptions(const std::string& text);

// True and the enumerator when the `length` characters at text are exactly
// one of its names; false, leaving value unchanged, otherwise. Never throws.
QUARN_API bool fromStr(MessageTracing::Enum& value, const char* text, unsigned long length);

}
