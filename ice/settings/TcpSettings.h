// Settings of the product-definition TCP session: its servers and the retry
// policy of the session start.
//
// The text forms never show a password: a set password prints as "******",
// an empty one as nothing, because the handler writes these texts to its log.
//
// Thread safety: plain values; one object must not be changed while another
// thread reads it.
#pragma once

#include "ice/protocol/Enumerations.h"

#include "foundation/Export.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

// One product-definition TCP server.
class QUARN_API TcpServerSettings
{
public:
    // Empty texts, port 0, no strip info, Legacy, receive buffer 65535.
    TcpServerSettings();

    // "TcpServerSettings [ip=...; port=...; ...]", password masked.
    std::string toString() const;

    std::string ip;
    std::int32_t port;
    std::string userName;
    std::string password;
    // Whether strip information messages are requested at login.
    bool getStripInfoMessages;
    // Strategy definition style requested at login.
    StrategyPreference::Enum strategyPreference;
    // Local interface of the TCP connection.
    std::string localNetworkInterface;
    // Receive buffer size named for the connection, in bytes.
    std::uint64_t receiveBufferSize;
};

class QUARN_API TcpSettings
{
public:
    // No server, 16 seconds, 0 attempts.
    TcpSettings();

    // "TcpSettings [tcpServers=[<name> : <server text>;...]; ...]", servers in
    // ascending byte order of their names, passwords masked.
    std::string toString() const;

    // The servers by name.
    std::map<std::string, TcpServerSettings> tcpServers;
    // Wait before a repeated session start.
    std::uint32_t reconnectTimeoutInSeconds;
    // Session starts allowed in all, the first included (0 and 1 both allow
    // the first start alone); negative: unlimited.
    std::int32_t maximumNumberOfReconnectAttempts;
};

// Write toString() as a standard string is written, so the stream's width and
// fill apply.
QUARN_API std::ostream& operator<<(std::ostream& out, const TcpServerSettings& value);
QUARN_API std::ostream& operator<<(std::ostream& out, const TcpSettings& value);

}
}
}
}
