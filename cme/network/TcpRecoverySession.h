// TcpRecoverySession: one conversation with the TCP replay service: log on,
// request a range of packets, receive them, log off.
//
//   TcpRecoverySession session(service, feed);   // takes the service, connects
//   session.packetFactory(factory);
//   session.login();                             // 35=A, 34=1; reply: AdminLogin15
//   session.requestReplay(consumer, 310, 1001, 3001);  // 35=V, 34=2; every packet of [1001, 3001)
//   session.logout();                            // 35=5, 34=3; reply: AdminLogout16
//                                                // destructor: disconnects, gives the service back
//
// The whole conversation, from the start of the connect to the end of the
// logout, is bounded by one deadline: servingTimeout seconds after the
// connect begins. Every failure is an exception (std::runtime_error, or the
// TCP client's system error for a failing socket); destroying the session
// still disconnects and gives the service back, so a failed session never
// keeps the service busy.
//
// Thread safety: a session and its feed belong to one thread.
#pragma once

#include "cme/network/ReplayConsumer.h"
#include "cme/network/TcpFeed.h"
#include "cme/network/TcpRecoveryService.h"

#include <cstdint>
#include <string>

namespace Quarn::CME::Telq
{

class SharedPacket;
class SharedPacketFactory;

class TcpRecoverySession
{
public:
    // Waits for the service at most acquisitionTimeout milliseconds, then
    // connects the feed with a timeout of servingTimeout seconds. Throws
    // std::runtime_error "TCP recovery service was busy serving another
    // request and didn't respond in defined time interval." when the service
    // stays taken, or the feed's connect error (after giving the service
    // back).
    TcpRecoverySession(TcpRecoveryService& service, TcpFeed& feed);
    // Disconnects the feed (errors ignored) and gives the service back.
    ~TcpRecoverySession();

    TcpRecoverySession(const TcpRecoverySession&) = delete;
    TcpRecoverySession& operator=(const TcpRecoverySession&) = delete;

    // The factory of the reply packets; set before the first exchange.
    void packetFactory(SharedPacketFactory& factory) noexcept { factory_ = &factory; }

    // Sends the logon and reads one reply packet, which must hold an
    // AdminLogin15. Throws the feed's errors, the framing errors of the
    // reply, or the bad-reply text (throwUnexpectedReply, TcpReplies.h).
    void login();

    // Requests the sequence numbers [begin, end) of `channel` and hands each
    // to the consumer once, returning when every number has arrived (at once
    // when begin >= end, after sending the request). A packet outside the
    // range must carry an AdminHeartbeat12 and is skipped; a repeat of a
    // number already delivered is skipped. Throws as login() does, and
    // whatever the consumer throws.
    void requestReplay(ReplayConsumer& consumer, unsigned int channel, unsigned int begin, unsigned int end);

    // Sends the logout and reads one reply packet, which must hold an
    // AdminLogout16. Throws as login() does.
    void logout();

    // The sequence number of the last request sent; 0 before the first.
    std::uint32_t messageCount() const noexcept { return messageCount_; }

private:
    // The next sequence number for a request.
    unsigned int nextSequenceNumber() noexcept { return ++messageCount_; }
    // A packet of the factory holding the next reply; the caller releases it.
    SharedPacket* receive();
    void exchange(const std::string& request, std::uint16_t templateId);

    TcpRecoveryService& service_;
    TcpFeed& feed_;
    std::uint32_t messageCount_;
    SharedPacketFactory* factory_;
};

}
