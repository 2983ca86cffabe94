/*
 * Runs a conversation as send-then-receive steps on a feed. The constructor takes the service and
 * connects; login, requestReplay and logout number their requests from one shared counter and read
 * replies through receive, which needs the packet factory to be set; the destructor undoes the
 * constructor's work.
 */
#include "cme/network/TcpRecoverySession.h"

#include "cme/network/SharedPacket.h"
#include "cme/network/TcpRecoveryRequests.h"
#include "cme/network/TcpReplies.h"
#include "cme/protocol/AdminMessages.h"
#include "foundation/RefPtr.h"

#include <stdexcept>

namespace Quarn::CME::Telq
{

namespace
{

using PacketHold = Quarn::RefPtr<SharedPacket>;

constexpr std::int64_t s_nanosecondsPerSecond = 1000000000;

}

TcpRecoverySession::TcpRecoverySession(TcpRecoveryService& service, TcpFeed& feed)
    : service_(service)
    , feed_(feed)
    , messageCount_(0)
    , factory_(nullptr)
{
    if (!service_.acquire())
        throw std::runtime_error(
            "TCP recovery service was busy serving another request and didn't respond in defined time interval.");
    // A constructor that throws gets no destructor call, so the unit taken above has to be given
    // back here.
    try
    {
        // The 64-bit constant widens the product: 10 seconds become 10000000000, more than 32 bits
        // hold.
        feed_.connect(TimeSpan(service_.settings().servingTimeout * s_nanosecondsPerSecond));
    }
    catch (...)
    {
        service_.release();
        throw;
    }
}

TcpRecoverySession::~TcpRecoverySession()
{
    // An exception leaving the destructor would end the program, and it would also skip the
    // release below.
    try
    {
        feed_.disconnect();
    }
    catch (...)
    {
    }
    service_.release();
}

SharedPacket* TcpRecoverySession::receive()
{
    if (factory_ == nullptr)
        throw std::runtime_error("Cannot receive reply of TCP recovery service because no packet factory is set. ");
    // Held while the feed fills it, so an exception does not leak the packet; detach then hands it
    // to the caller.
    PacketHold packet(factory_->construct(), false);
    feed_.receivePacket(*packet);
    return packet.detach();
}

void TcpRecoverySession::exchange(const std::string& request, std::uint16_t templateId)
{
    feed_.sendMessage(request);
    const PacketHold reply(receive(), false);
    expectReply(*reply, templateId);
}

void TcpRecoverySession::login()
{
    std::string request;
    const TcpRecoverySettings& settings = service_.settings();
    appendLogon(request, nextSequenceNumber(), settings.username, settings.password);
    exchange(request, AdminLogin15::templateId_);
}

void TcpRecoverySession::requestReplay(ReplayConsumer& consumer, unsigned int channel, unsigned int begin,
                                       unsigned int end)
{
    std::string request;
    // The last number sent is inclusive while `end` is not: [1001, 3001) goes out as 1182=1001 and
    // 1183=3000.
    appendReplayRequest(request, nextSequenceNumber(), channel, feed_.watch().now(), begin, end - 1);
    feed_.sendMessage(request);

    ReplayRange range(begin, end);
    while (!range.complete())
    {
        const PacketHold reply(receive(), false);
        if (range.classify(*reply) == ReplayRange::Verdict::Deliver)
            consumer.onReplay(*reply);
    }
}

void TcpRecoverySession::logout()
{
    std::string request;
    appendLogout(request, nextSequenceNumber());
    exchange(request, AdminLogout16::templateId_);
}

}
