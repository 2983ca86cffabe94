/*
 * Renders settings records as bracketed name=value text appended to a string. Each toStr passes
 * its fields to key(), which writes the separator and name and lets append() choose the rendering
 * by type; a nested record goes back through its own toStr. key() opens a bracket but never closes
 * one, so the caller adds the "]". The order of the calls is the order of the keys in the text.
 */
#include "cme/base/HandlerSettings.h"

#include <type_traits>

namespace Quarn::CME::Telq
{

namespace
{

void append(std::string& out, bool value)
{
    out += value ? "true" : "false";
}

// Callers widen smaller integers to std::uint64_t themselves. A std::uint32_t passed as it is
// would match the template below better than this overload and look for a toStr of its own.
void append(std::string& out, std::uint64_t value)
{
    out += std::to_string(value);
}

void append(std::string& out, const std::string& value)
{
    out += value;
}

// Every other value by its own toStr.
template <typename T>
void append(std::string& out, const T& value)
{
    toStr(out, value);
}

// ",name=value", or "[name=value" for the first key of a record.
template <typename T>
void key(std::string& out, const char* name, const T& value, bool first = false)
{
    // For example, channel 7 as the first key gives "[channel=7", and a following
    // recoveryQueueMaxSize of 100000 gives ",recoveryQueueMaxSize=100000".
    out += first ? '[' : ',';
    out += name;
    out += '=';
    append(out, value);
}

// Leaves the bracket open, so that the realtime group can add its two keys before closing it.
template <typename Layout>
void appendBase(std::string& out, const FeedSettingsBase<Layout>& settings)
{
    key(out, "layout", settings.layout, true);
    key(out, "heartbeatInterval", std::uint64_t {settings.heartbeatInterval});
    key(out, "feedANetworkInterfaces", settings.feedANetworkInterfaces);
    key(out, "feedBNetworkInterfaces", settings.feedBNetworkInterfaces);
}

// A template because the kinds of books are separate types that share only these two field names.
// It starts with a comma, so another key must come before it.
template <typename Books>
void appendBooks(std::string& out, const char* name, const Books& books)
{
    out += ',';
    out += name;
    out += '=';
    key(out, "maintain", books.maintain, true);
    key(out, "bboTracking", books.bboTracking);
    out += ']';
}

// Writes a second bracket straight after the closed one of the books, with no comma:
// "directBooks=[maintain=true,bboTracking=[..]][defaultDepth=10]". The depth is widened so that it
// prints as a number and not as a character.
void appendDepth(std::string& out, std::uint8_t depth)
{
    out += "[defaultDepth=";
    append(out, std::uint64_t {depth});
    out += ']';
}

template <typename Item>
void appendList(std::string& out, const char* name, const std::vector<Item>& items)
{
    out += '[';
    out += name;
    out += '=';
    // Marks an empty list in words: no symbols give "[symbols=<empty>]", two give "[symbols=A,B]".
    if (items.empty())
        out += "<empty>";
    for (std::size_t i = 0; i < items.size(); ++i)
    {
        if (i != 0)
            out += ',';
        // Chosen at compile time, because std::to_string does not accept a string and the unused
        // branch must not be compiled.
        if constexpr (std::is_same_v<Item, std::string>)
            out += items[i];
        else
            out += std::to_string(items[i]);
    }
    out += ']';
}

}

void toStr(std::string& out, const HandlerSettings& settings)
{
    // The keys do not follow the declaration order of the struct, so reordering its fields leaves
    // the text as it is, while reordering these calls changes the format.
    key(out, "channel", std::uint64_t {settings.channel}, true);
    key(out, "recoveryQueueMaxSize", std::uint64_t {settings.recoveryQueueMaxSize});
    key(out, "instrumentCache", settings.instrumentCache);
    key(out, "feedSettings", settings.feedSettings);
    key(out, "tradeProcessing", settings.tradeProcessing);
    key(out, "bookManagement", settings.bookManagement);
    key(out, "debugLogging", settings.debugLogging);
    key(out, "memoryPool", settings.memoryPool);
    out += ']';
}

void toStr(std::string& out, const FeedSettings& settings)
{
    key(out, "connectivityConfigurationFile", settings.connectivityConfigurationFile, true);
    key(out, "maxPacketSize", std::uint64_t {settings.maxPacketSize});
    key(out, "instrumentFeeds", settings.instrumentFeeds);
    key(out, "snapshotFeeds", settings.snapshotFeeds);
    key(out, "mboSnapshotFeeds", settings.mboSnapshotFeeds);
    key(out, "incrementalFeeds", settings.incrementalFeeds);
    out += ']';
}

void toStr(std::string& out, const RecoveryFeedSettings& settings)
{
    appendBase(out, settings);
    out += ']';
}

void toStr(std::string& out, const RealtimeFeedSettings& settings)
{
    appendBase(out, settings);
    key(out, "outOfOrderPacketMaxInterval", std::uint64_t {settings.outOfOrderPacketMaxInterval});
    key(out, "lostPacketWaitTime", std::uint64_t {settings.lostPacketWaitTime});
    out += ']';
}

void toStr(std::string& out, const SessionSettings& settings)
{
    key(out, "joinRecovery", settings.joinRecovery, true);
    key(out, "gapAndErrorHandling", settings.gapAndErrorHandling);
    key(out, "marketRecovery", settings.marketRecovery);
    out += ']';
}

void toStr(std::string& out, const HandlerDebugLoggingSettings& settings)
{
    key(out, "traceFeeds", settings.traceFeeds, true);
    key(out, "traceMessages", settings.traceMessages);
    key(out, "traceBooks", settings.traceBooks);
    out += ']';
}

void toStr(std::string& out, const BookManagement& settings)
{
    // Comes first although it is declared last: it opens the bracket, which appendBooks() cannot
    // do.
    key(out, "updateNotification", settings.updateNotification, true);
    appendBooks(out, "mboBooks", settings.mboBooks);
    appendBooks(out, "directBooks", settings.directBooks);
    appendDepth(out, settings.directBooks.defaultDepth);
    appendBooks(out, "impliedBooks", settings.impliedBooks);
    appendDepth(out, settings.impliedBooks.defaultDepth);
    // Consolidated books have no default depth, so no second bracket follows.
    appendBooks(out, "consolidatedBooks", settings.consolidatedBooks);
    out += ']';
}

void toStr(std::string& out, const BboThreshold& threshold)
{
    key(out, "enabled", threshold.enabled, true);
    out += ",threshold=";
    // Written by hand because the decimal goes in as mantissa and exponent: 25 and -2 stand for
    // 0.25.
    decimalToStr(out, threshold.threshold.mantissa, threshold.threshold.exponent);
    out += ']';
}

void toStr(std::string& out, const MboBboTracking& tracking)
{
    key(out, "price", tracking.price, true);
    out += ']';
}

void toStr(std::string& out, const DirectBboTracking& tracking)
{
    key(out, "price", tracking.price, true);
    key(out, "quantity", tracking.quantity);
    key(out, "numberOfOrders", tracking.numberOfOrders);
    out += ']';
}

void toStr(std::string& out, const ImpliedBboTracking& tracking)
{
    key(out, "price", tracking.price, true);
    key(out, "quantity", tracking.quantity);
    out += ']';
}

void toStr(std::string& out, const InstrumentSelection& selection)
{
    // The lists stand side by side with no outer bracket or comma. A selection of security 42
    // alone gives "[securityIds=42][securityGroups=<empty>][symbols=<empty>][assets=<empty>]".
    appendList(out, "securityIds", selection.securityIds);
    appendList(out, "securityGroups", selection.securityGroups);
    appendList(out, "symbols", selection.symbols);
    appendList(out, "assets", selection.assets);
}

}
