// FeedLogRecords: the lines of an ICE handler's log that a replay reads back
// (internal). Their texts and rules stand here side by side: the feed and the
// handler write the lines with the texts below, a replay reads them with the
// rules below.
//
// The logger lays out every line as "<time> <LEVEL> [<source>] <text>" (no
// level tag at INFO); of those lines a replay takes these as records, each
// under a tag, its source and its data from the line:
//
//   tag 101 Packet        <time> <DEBUG> [Feed '<ip>:<port>'] Received <Base64 of the datagram>.
//                         source "<ip>:<port>", data the datagram's bytes
//   tag 102 Subscription  <time> [Subscription] MarketSubscription [...]
//                         source "Subscription", data the text from "MarketSubscription"
//   tag 103 PacketGap     <time> <WARNING> [Feed '<ip>:<port>'] Packet cache GAP. <rest>
//                         source "<ip>:<port>", data the text from "Packet cache GAP."
//   tag 104 OversizeDatagram
//                         <time> <DEBUG> [Feed '<ip>:<port>'] Dropped a datagram of <length> bytes, longer than the receive buffer of <limit> bytes.
//                         source "<ip>:<port>", data the text from <length> to <limit>
//                         (readOversize gives the two numbers)
//
// Tag 100 (TcpMessage) is the recorded product-definition session's, whose
// lines and rule SecurityDbProcessor keeps beside the session.
//
// Writing: a feed logs under feedFacility(address) with PacketText (at
// DEBUG) and a text that begins with gapLead_ (at WARNING); the handler
// logs each checked subscription under subscriptionSource_ at INFO.
// Reading: addRules registers the rule of each record on a LogParser or a
// LogPlayer. A record whose data does not decode fails the read with the
// decoder's text, which names the value; a line that fits no rule is no
// record.
//
// Values and constants; no state.
#pragma once

#include "foundation/Base64Encoding.h"
#include "foundation/TextBuilder.h"

#include "ice/handler-core/LogEntry.h"

#include <cstddef>
#include <initializer_list>
#include <cstdint>
#include <string>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

struct FeedLogRecords
{
    struct Tags
    {
        enum Enum : std::int32_t
        {
            TcpMessage = 100,
            Packet = 101,
            Subscription = 102,
            PacketGap = 103,
            OversizeDatagram = 104
        };
    };

    // The source of the subscription lines and of their records.
    static const char subscriptionSource_[];
    // The beginning of the text of a feed's PacketGap warning.
    static const char gapLead_[];

    // One rule: its expression (a whole line), tag, capture groups of time,
    // source and data, and the data's encoding.
    struct Rule
    {
        const char* regex;
        Tags::Enum tag;
        std::uint64_t timeIndex;
        std::uint64_t sourceIndex;
        std::uint64_t dataIndex;
        HandlerCore::Common::LogDataType::Enum type;
    };
    static const Rule packetRule_;
    static const Rule subscriptionRule_;
    static const Rule gapRule_;
    static const Rule oversizeRule_;

    // The facility a feed logs under, "Feed '<address text>'"; a record's
    // source is the address text.
    static std::string feedFacility(const std::string& addressText);

    // The text of a packet line, streamed into a log record without a copy
    // of the datagram: "Received <Base64>."
    struct PacketText
    {
        const void* bytes;
        std::size_t size;
    };

    // The text of the line of a datagram dropped as longer than the receive
    // buffer (at DEBUG, as a packet line): "Dropped a datagram of <length>
    // bytes, longer than the receive buffer of <limit> bytes."
    struct OversizeText
    {
        std::size_t length;
        std::size_t limit;
    };
    // The two numbers of an oversize record's data; false when the data is
    // not "<length> bytes, longer than the receive buffer of <limit>".
    static bool readOversize(const std::string& data, std::size_t& length, std::size_t& limit) noexcept;

    // Registers one rule / the packet, gap, oversize and subscription rules (Reader: a
    // LogParser or a LogPlayer). Throws what the reader's addParser throws.
    template <typename Reader> static void addRule(Reader& reader, const Rule& rule)
    {
        reader.addParser(rule.regex, rule.tag, rule.timeIndex, rule.sourceIndex, rule.dataIndex, rule.type);
    }
    template <typename Reader> static void addRules(Reader& reader)
    {
        for (const Rule* rule : {&packetRule_, &gapRule_, &oversizeRule_, &subscriptionRule_})
            addRule(reader, *rule);
    }
};

inline Util::TextBuilder& operator<<(Util::TextBuilder& builder, const FeedLogRecords::PacketText& packet)
{
    return builder << "Received " << Util::Base64Source(packet.bytes, packet.size) << '.';
}

inline Util::TextBuilder& operator<<(Util::TextBuilder& builder, const FeedLogRecords::OversizeText& dropped)
{
    return builder << "Dropped a datagram of " << dropped.length << " bytes, longer than the receive buffer of "
                   << dropped.limit << " bytes.";
}

}
}
}
}
