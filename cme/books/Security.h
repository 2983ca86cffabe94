// The records that security callbacks receive: the security itself and the
// arguments that carry a message or one entry of it.
//
// Argument records refer to the packet and the message on the processing
// thread's stack; they are valid only during the callback.
//
// Thread safety: values, used under the channel lock.
#pragma once

#include "cme/network/SharedPacket.h"
#include "foundation/Export.h"

#include <cstdint>
#include <string>

namespace Quarn::CME::Telq
{

// One security of a channel.
struct QUARN_API Security
{
    // SecurityID.
    std::int32_t id = 0;
    // Last accepted RptSeq; 0 when none was accepted yet, and any will be.
    std::uint32_t rptSeq = 0;
    // Symbol, SecurityGroup and Asset of the definition that created the
    // security (up to 20, 6 and 6 characters); empty for a security that
    // market data created.
    std::string symbol;
    std::string securityGroup;
    std::string asset;
};

// Appends "$" and the decimal security id: the short identifier of a security
// in the channel's log lines.
QUARN_API void logId(std::string& out, const Security& security);

// A whole message and the packet that carried it.
template <typename Message>
struct MessageArgs
{
    const Message& message;
    const NetPacket& packet;
};

// One entry of a message's group, the message and the packet.
template <typename Message, typename Entry>
struct SecurityDataArgs
{
    Entry entry;
    const Message& message;
    const NetPacket& packet;
};

// A book that an update could not be applied to, and the failure text.
template <typename Book>
struct BookUpdateErrorArgs
{
    const Book& book;
    const std::string& details;
};

// The depths a definition gives a security's market-by-price books.
struct SecurityBookDepths
{
    std::uint8_t directDepth = 0;
    std::uint8_t impliedDepth = 0;
};

}
