#include "cme/network/TcpRecoverySettings.h"

#include "cme/protocol/IntegerText.h"

namespace Quarn::CME::Telq
{

void toStr(std::string& out, const TcpRecoverySettings& settings)
{
    out += "[username=";
    out += settings.username;
    // The settings text goes to log files: the password only shows whether
    // one is set.
    out += ",password=";
    if (!settings.password.empty())
        out += "******";
    out += ",reconnectAttempts=";
    toStr(out, settings.reconnectAttempts);
    out += ",reconnectInterval=";
    toStr(out, settings.reconnectInterval);
    out += ",servingTimeout=";
    toStr(out, settings.servingTimeout);
    out += ",acquisitionTimeout=";
    toStr(out, settings.acquisitionTimeout);
    out += ']';
}

}
