// TcpRecoveryService: the client's handle on the exchange's TCP replay
// service: the settings of every conversation, and the one-unit semaphore
// that lets a single conversation run at a time across all handlers bound to
// the service.
//
// The client creates the service, binds it to its handlers and destroys it
// after them. Thread safety: the settings are fixed at construction; the
// semaphore is taken and given back by TcpRecoverySession from any thread.
#pragma once

#include "cme/network/TcpRecoverySettings.h"
#include "foundation/Export.h"
#include "time/Semaphore.h" // installed path kept: see the header

namespace Quarn::CME::Telq
{

class QUARN_API TcpRecoveryService
{
public:
    // Copies the settings. Throws std::runtime_error when the user name or
    // the password holds the byte 0x01, which would split the logon's fields.
    explicit TcpRecoveryService(const TcpRecoverySettings& settings);
    ~TcpRecoveryService();

    TcpRecoveryService(const TcpRecoveryService&) = delete;
    TcpRecoveryService& operator=(const TcpRecoveryService&) = delete;

    const TcpRecoverySettings& settings() const noexcept { return settings_; }

private:
    friend class TcpRecoverySession;

    // Takes the service, waiting at most acquisitionTimeout milliseconds.
    // True when taken; false when another conversation kept it.
    bool acquire();
    // Gives the service back (one unit).
    void release();

    TcpRecoverySettings settings_;
    Quarn::Concurrency::Semaphore semaphore_;
};

}
