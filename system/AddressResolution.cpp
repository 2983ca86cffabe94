#include "system/AddressResolution.h"

#include <netdb.h>

namespace Quarn
{
namespace Networking
{
namespace detail
{

System::SystemException addressFailure(const std::string& failure, const char* what, const std::string& name, int error)
{
    if (error >= 0)
        return System::SystemException(failure, error != 0 ? error : EINVAL);
    std::string text = failure;
    text += " : Cannot resolve ";
    text += what;
    text += " '";
    text += name;
    text += "': ";
    text += ::gai_strerror(error);
    return System::SystemException(text, unresolvedErrorNumber);
}

void resolveAddress(ACE_INET_Addr& address, int port, const std::string& name, int family, const char* what,
    const std::string& failure)
{
    errno = 0;
    if (address.set(static_cast<u_short>(port), name.c_str(), 1, family) == -1)
        throw addressFailure(failure, what, name, errno);
}

}
}
}
