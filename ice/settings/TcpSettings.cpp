/*
 * Sets the starting values of the TCP settings; the texts and the server map start empty by their
 * own constructors.
 */
#include "ice/settings/TcpSettings.h"

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

TcpServerSettings::TcpServerSettings()
    : port(0)
    , getStripInfoMessages(false)
    , strategyPreference(StrategyPreference::Legacy)
    , receiveBufferSize(0xFFFF)
{
}

TcpSettings::TcpSettings()
    : reconnectTimeoutInSeconds(16)
    , maximumNumberOfReconnectAttempts(0)
{
}

}
}
}
}
