/*
 * Converts the settings enumerations to and from their names through one constant table per
 * enumeration. Each toStr scans its table by value and the parsers scan by text, so where both
 * directions exist they share the same rows and cannot disagree. Two kinds of failure are kept
 * apart: the strTo functions throw on unknown text, while fromStr returns false. Nothing is
 * modified after start, so calls need no order.
 */
#include "cme/base/SettingsEnumerations.h"

#include "cme/base/NamedValues.h"

namespace Quarn::CME::Telq
{

namespace
{

// Arbitration has no row, so its number cast to this type makes toStr throw instead of printing a
// layout that recovery does not have.
constexpr NamedValue<RecoveryFeedLayout::Enum> s_recoveryLayouts[] = {
    {RecoveryFeedLayout::FeedAOnly, "FeedAOnly"},
    {RecoveryFeedLayout::FeedBOnly, "FeedBOnly"},
    {RecoveryFeedLayout::FeedAWithFailoverToFeedB, "FeedAWithFailoverToFeedB"},
    {RecoveryFeedLayout::FeedBWithFailoverToFeedA, "FeedBWithFailoverToFeedA"},
};

// A new enumerator needs a row here, or toStr throws for it; the row count is deduced from the
// array.
constexpr NamedValue<RealtimeFeedLayout::Enum> s_realtimeLayouts[] = {
    {RealtimeFeedLayout::FeedAOnly, "FeedAOnly"},
    {RealtimeFeedLayout::FeedBOnly, "FeedBOnly"},
    {RealtimeFeedLayout::FeedAWithFailoverToFeedB, "FeedAWithFailoverToFeedB"},
    {RealtimeFeedLayout::FeedBWithFailoverToFeedA, "FeedBWithFailoverToFeedA"},
    {RealtimeFeedLayout::BothFeedsWithArbitrage, "BothFeedsWithArbitrage"},
};

// One name begins another here: "Instruments" is kept apart from "InstrumentsAndMarketState" by
// the length comparison in findName.
constexpr NamedValue<JoinRecoveryOptions::Enum> s_joinRecovery[] = {
    {JoinRecoveryOptions::Disabled, "Disabled"},
    {JoinRecoveryOptions::Instruments, "Instruments"},
    {JoinRecoveryOptions::InstrumentsAndMarketState, "InstrumentsAndMarketState"},
};

constexpr NamedValue<GapAndErrorHandlingOptions::Enum> s_gapHandling[] = {
    {GapAndErrorHandlingOptions::RecoverMarketState, "RecoverMarketState"},
    {GapAndErrorHandlingOptions::RecoverInstrumentsAndMarketState, "RecoverInstrumentsAndMarketState"},
    {GapAndErrorHandlingOptions::ContinueProcessing, "ContinueProcessing"},
};

constexpr NamedValue<MarketRecoveryOptions::Enum> s_marketRecovery[] = {
    {MarketRecoveryOptions::MbpOnly, "MbpOnly"},
    {MarketRecoveryOptions::MboOnly, "MboOnly"},
    {MarketRecoveryOptions::BothMboAndMbp, "BothMboAndMbp"},
};

constexpr NamedValue<TradeProcessing::Enum> s_tradeProcessing[] = {
    {TradeProcessing::SummaryLevel, "SummaryLevel"},
    {TradeProcessing::OrderDetails, "OrderDetails"},
};

// SbeFormat and FixFormat are both 9 characters long, so the byte comparison decides between them.
constexpr NamedValue<MessageTracing::Enum> s_messageTracing[] = {
    {MessageTracing::Disabled, "Disabled"},
    {MessageTracing::SbeFormat, "SbeFormat"},
    {MessageTracing::FixFormat, "FixFormat"},
};

constexpr NamedValue<BookUpdateNotification::Enum> s_bookUpdateNotification[] = {
    {BookUpdateNotification::OnSecurityChange, "OnSecurityChange"},
    {BookUpdateNotification::OnEndOfEvent, "OnEndOfEvent"},
};

}

// Like the other toStr overloads, appends to what out already holds, and leaves it as it was when
// the value has no row.
void toStr(std::string& out, RecoveryFeedLayout::Enum value)
{
    appendName(out, s_recoveryLayouts, "RecoveryFeedLayout", value);
}

void toStr(std::string& out, RealtimeFeedLayout::Enum value)
{
    appendName(out, s_realtimeLayouts, "RealtimeFeedLayout", value);
}

void toStr(std::string& out, JoinRecoveryOptions::Enum value)
{
    appendName(out, s_joinRecovery, "JoinRecoveryOptions", value);
}

void toStr(std::string& out, GapAndErrorHandlingOptions::Enum value)
{
    appendName(out, s_gapHandling, "GapAndErrorHandlingOptions", value);
}

void toStr(std::string& out, MarketRecoveryOptions::Enum value)
{
    appendName(out, s_marketRecovery, "MarketRecoveryOptions", value);
}

void toStr(std::string& out, TradeProcessing::Enum value)
{
    appendName(out, s_tradeProcessing, "TradeProcessing", value);
}

void toStr(std::string& out, MessageTracing::Enum value)
{
    appendName(out, s_messageTracing, "MessageTracing", value);
}

void toStr(std::string& out, BookUpdateNotification::Enum value)
{
    appendName(out, s_bookUpdateNotification, "BookUpdateNotification", value);
}

// Surrounding blanks or different case, as in "disabled", count as unknown text and throw.
JoinRecoveryOptions::Enum strToJoinRecoveryOptions(const std::string& text)
{
    return parseName(s_joinRecovery, "JoinRecoveryOptions", text);
}

GapAndErrorHandlingOptions::Enum strToGapAndErrorHandlingOptions(const std::string& text)
{
    return parseName(s_gapHandling, "GapAndErrorHandlingOptions", text);
}

MarketRecoveryOptions::Enum strToMarketRecoveryOptions(const std::string& text)
{
    return parseName(s_marketRecovery, "MarketRecoveryOptions", text);
}

bool fromStr(MessageTracing::Enum& value, const char* text, unsigned long length)
{
    // The null test must stand before the search: null with length 8 would match the length of
    // "Disabled" and reach memcmp. The text needs no terminating zero, since just length
    // characters are compared.
    return text != nullptr && findName(s_messageTracing, text, length, value);
}

}
