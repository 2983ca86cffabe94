/*
 * Guards one replay service with a semaphore of a single unit. TcpRecoverySession, a friend, calls
 * acquire in its constructor and release in its destructor or after a failed connect, so a
 * successful acquire is paired with one release.
 */
#include "cme/network/TcpRecoveryService.h"

#include "time/TimeSpan.h"

#include <stdexcept>

namespace Quarn::CME::Telq
{

namespace
{

const TcpRecoverySettings& checked(const TcpRecoverySettings& settings)
{
    // The logon carries both as FIX field values, which end at the byte 0x01.
    if (settings.username.find('\x01') != std::string::npos)
        throw std::runtime_error("Cannot construct TCP recovery service because the user name contains "
                                 "the FIX field separator (0x01). ");
    if (settings.password.find('\x01') != std::string::npos)
        throw std::runtime_error("Cannot construct TCP recovery service because the password contains "
                                 "the FIX field separator (0x01). ");
    return settings;
}

}

// Checking inside the initializer rejects bad credentials before the settings are copied or the
// semaphore is made.
TcpRecoveryService::TcpRecoveryService(const TcpRecoverySettings& settings)
    : settings_(checked(settings))
    , semaphore_(1)
{
}

TcpRecoveryService::~TcpRecoveryService() = default;

bool TcpRecoveryService::acquire()
{
    return semaphore_.acquire(Quarn::Time::MillisecondSpan(static_cast<long>(settings_.acquisitionTimeout)));
}

void TcpRecoveryService::release()
{
    semaphore_.release(1);
}

}
