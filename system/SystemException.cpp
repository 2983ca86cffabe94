/*
 * Builds the reason text of a failed system call before the base exception is constructed, and
 * keeps the raw error number beside it for callers that branch on it.
 */
#include "system/SystemException.h"

#include <string.h>

namespace Quarn
{
namespace System
{

namespace
{

std::string composeReason(const std::string& message, int errorNumber)
{
    // The GNU strerror_r returns its text, which need not be the buffer.
    char buffer[256] = {};
    const char* systemText = strerror_r(errorNumber, buffer, sizeof buffer);

    std::string reason;
    // Message "Open" with error 2 gives "Open : No such file or directory : System error code =
    // 2".
    if (!message.empty())
    {
        reason += message;
        reason += " : ";
    }
    reason += systemText;
    reason += " : System error code = ";
    reason += std::to_string(errorNumber);
    return reason;
}

}

SystemException::SystemException(const std::string& message, int errorNumber)
    : Quarn::Util::Exception(composeReason(message, errorNumber))
    , errorNumber_(errorNumber)
{
}

}
}
