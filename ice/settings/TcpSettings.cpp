#include "ice/settings/TcpSettings.h"

#include "ice/settings/SettingsText.h"

#include <ostream>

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

std::string TcpServerSettings::toString() const
{
    Util::TextBuilder builder;
    builder << *this;
    return builder.text();
}

TcpSettings::TcpSettings()
    : reconnectTimeoutInSeconds(16)
    , maximumNumberOfReconnectAttempts(0)
{
}

std::string TcpSettings::toString() const
{
    Util::TextBuilder builder;
    builder << *this;
    return builder.text();
}

std::ostream& operator<<(std::ostream& out, const TcpServerSettings& value)
{
    return out << value.toString();
}

std::ostream& operator<<(std::ostream& out, const TcpSettings& value)
{
    return out << value.toString();
}

}
}
}
}
