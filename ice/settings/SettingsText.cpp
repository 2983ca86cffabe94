/*
 * Writes the settings as text through one set of builder operators. Each toString fills a fresh
 * builder with its object, and each stream operator inserts the string that toString returns, so
 * the three forms cannot drift apart. Nested settings use the same operators: the TCP settings
 * write their servers and the handler settings their recovery options that way. A new field needs
 * its line in the builder operator to appear in the text.
 */
#include "ice/settings/SettingsText.h"

#include "ice/protocol/ValueText.h"

#include <cinttypes>
#include <cstdio>
#include <ostream>
#include <string>

namespace Quarn
{
namespace Util
{

namespace
{

// What the log shows in place of a set password; its length tells nothing
// about the password's.
constexpr const char* s_passwordMask = "******";

}

TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::TcpServerSettings& value)
{
    builder << "TcpServerSettings [ip=" << value.ip;
    builder << "; port=" << value.port;
    builder << "; userName=" << value.userName;
    // Only emptiness is tested, so the text tells whether a password is set but neither its
    // content nor its length. The user name above is written in clear.
    builder << "; password=" << (value.password.empty() ? "" : s_passwordMask);
    builder << "; getStripInfoMessages=" << (value.getStripInfoMessages ? "yes" : "no");
    builder << "; strategyPreference=" << value.strategyPreference;
    builder << "; localNetworkInterface=" << value.localNetworkInterface;
    builder << "; receiveBufferSize=" << value.receiveBufferSize;
    return builder << ']';
}

TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::TcpSettings& value)
{
    builder << "TcpSettings [tcpServers=[";
    // The map iterates in key order, not in the order of insertion. Each entry ends with a
    // semicolon, the last one included, so one server "a" gives "[a : TcpServerSettings [...];]".
    for (const auto& server : value.tcpServers)
        builder << server.first << " : " << server.second << ';';
    builder << "]; reconnectTimeoutInSeconds=" << value.reconnectTimeoutInSeconds;
    builder << "; maximumNumberOfReconnectAttempts=" << value.maximumNumberOfReconnectAttempts;
    return builder << ']';
}

TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::SnapshotRecoveryOptions& value)
{
    builder << "SnapshotRecoveryOptions [snapshotRecoveryTimeoutInMilliseconds="
            << value.snapshotRecoveryTimeoutInMilliseconds;
    builder << "; maximumNumberOfSnaphotRecoveryAttempts=" << value.maximumNumberOfSnaphotRecoveryAttempts;
    builder << "; maximumSizeOfSnapshotMessageQueue=" << value.maximumSizeOfSnapshotMessageQueue;
    builder << "; maximumSizeOfLiveMessageQueue=" << value.maximumSizeOfLiveMessageQueue;
    return builder << ']';
}

TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::HandlerSettings& value)
{
    using ICE::iMpact::MarketData::AdvancedLogOptions;
    using ICE::iMpact::MarketData::LogLevels;

    builder << "HandlerSettings [logDirectory=" << value.logDirectory;
    builder << "; logFileNamePrefix=" << value.logFileNamePrefix;
    builder << "; logLevel=" << LogLevels::toString(value.logLevel);
    builder << "; advancedLogOptions=" << AdvancedLogOptions::toString(value.advancedLogOptions);
    builder << "; connectivityConfiguration=" << value.connectivityConfiguration;
    builder << "; networkInterface=" << value.networkInterface;
    builder << "; udpBufferSize=" << value.udpBufferSize;
    builder << "; heartbeatInterval=" << value.heartbeatInterval;
    builder << "; sequenceGapMargin=" << value.sequenceGapMargin;
    builder << "; gapTimeoutInMilliseconds=" << value.gapTimeoutInMilliseconds;
    // The nested text brings its own type name and brackets, so no field label precedes it.
    builder << "; " << value.snapshotRecoveryOptions;
    builder << "; processingThreadAffinity=(" << value.processingThreadAffinity;
    builder << "); logs=(";
    // Each name is followed by a comma, the last one too: two logs give "(a.log,b.log.gz,)".
    for (const std::string& log : value.logs)
        builder << log << ',';
    // "%#" PRIxPTR writes 0 for no stream and 0x... otherwise, where "%p"
    // would write "(nil)".
    char address[2 + 2 * sizeof(std::uintptr_t) + 1];
    // The buffer holds "0x", two hexadecimal digits for each byte of the address and the final
    // zero, which makes 19 characters with 8-byte pointers. The address is only printed; the
    // stream is not read here.
    std::snprintf(address, sizeof(address), "%#" PRIxPTR, reinterpret_cast<std::uintptr_t>(value.inputStream));
    builder << "); inputStream=" << address;
    // Widening keeps the float's exact value, so a multiplier that binary cannot express shows its
    // rounding: 0.1f appears as 0.100000001490116.
    builder << "; logPlayerSpeedMultiplier=" << static_cast<double>(value.logPlayerSpeedMultiplier);
    builder << "; logPlayerSpeedAuxDelay=" << value.logPlayerSpeedAuxDelay;
    // Written by the builder as true or false, unlike the yes or no that the server settings
    // choose for their flag.
    builder << "; trackTopOfTheBookOnly=" << value.trackTopOfTheBookOnly;
    builder << "; maxMulticastMessageBlockSize=" << value.maxMulticastMessageBlockSize;
    builder << "; productDefinitionCacheDirectory=" << value.productDefinitionCacheDirectory;
    return builder << ']';
}

}

namespace ICE
{
namespace iMpact
{
namespace MarketData
{

// The settings' own text and stream forms are the builder's text.
std::string TcpServerSettings::toString() const
{
    Util::TextBuilder builder;
    // The operator lives in the Util namespace and is found through the builder argument; the
    // stream operators of this namespace take a std::ostream and do not fit.
    builder << *this;
    return builder.text();
}

std::string TcpSettings::toString() const
{
    Util::TextBuilder builder;
    builder << *this;
    return builder.text();
}

std::string SnapshotRecoveryOptions::toString() const
{
    Util::TextBuilder builder;
    builder << *this;
    return builder.text();
}

std::string HandlerSettings::toString() const
{
    Util::TextBuilder builder;
    builder << *this;
    return builder.text();
}

std::ostream& operator<<(std::ostream& out, const TcpServerSettings& value)
{
    // Inserting one finished string lets width and fill act on the whole text. Inserted piece by
    // piece, the first piece would use up the width.
    return out << value.toString();
}

std::ostream& operator<<(std::ostream& out, const TcpSettings& value)
{
    return out << value.toString();
}

std::ostream& operator<<(std::ostream& out, const SnapshotRecoveryOptions& value)
{
    return out << value.toString();
}

std::ostream& operator<<(std::ostream& out, const HandlerSettings& value)
{
    return out << value.toString();
}

}
}
}
}
