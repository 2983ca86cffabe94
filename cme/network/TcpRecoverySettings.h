// TcpRecoverySettings: credentials and limits of the TCP replay service, and
// their text.
//
// Thread safety: a value; the text function is reentrant.
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <string>

namespace Quarn::CME::Telq
{

struct QUARN_API TcpRecoverySettings
{
    // Sent as tag 553 of the logon.
    std::string username;
    // Sent as tag 554 of the logon; never written to any text.
    std::string password;
    // Attempts per recovery, each on the next TCP connection of the channel.
    std::uint32_t reconnectAttempts = 3;
    // Pause after a failed attempt, in milliseconds.
    std::uint32_t reconnectInterval = 100;
    // Time allowed for one whole conversation (connect to logout), in seconds.
    std::int32_t servingTimeout = 10;
    // Longest wait for the service while another conversation runs, in
    // milliseconds.
    std::uint32_t acquisitionTimeout = 1000;
};

// Appends [username=..,password=..,reconnectAttempts=..,reconnectInterval=..,
// servingTimeout=..,acquisitionTimeout=..], numbers in decimal. The password
// is written as "******", or as nothing when it is empty.
QUARN_API void toStr(std::string& out, const TcpRecoverySettings& settings);

}
