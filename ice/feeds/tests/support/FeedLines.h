// The lines a feed test expects of a FeedRig (owner and listener lines of
// blocks, gaps and the errors about blocks that contradict the numbering),
// the packets it sends, and the steps of a datagram script.
#pragma once

#include "ice/feeds/tests/support/FeedRig.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{
namespace Testing
{

using Lines = std::vector<std::string>;

const char* const s_source = "Feed '239.255.0.1:5000'";

// A packet of `count` DeleteOrder messages.
inline Packet orders(std::int32_t sequence, int count, std::int16_t session = 7)
{
    Packet packet;
    packet.session = session;
    packet.sequence = sequence;
    for (int i = 0; i < count; ++i)
        packet.messages.push_back(message('F', DeleteOrder::minimumSize_));
    return packet;
}

// The owner lines of a processed block of DeleteOrder messages.
inline Lines block(std::int32_t sequence, int count, bool snapshot = false, const char* feed = "Live")
{
    Lines lines {std::string("begin ") + feed + " " + std::to_string(sequence) + " n=" + std::to_string(count)
        + " snapshot=" + (snapshot ? "true" : "false")};
    for (int i = 0; i < count; ++i)
        lines.push_back("DeleteOrder " + std::to_string(sequence + i));
    lines.push_back(std::string("end ") + feed);
    return lines;
}

inline Lines concat(std::initializer_list<Lines> parts)
{
    Lines result;
    for (const Lines& part : parts)
        result.insert(result.end(), part.begin(), part.end());
    return result;
}

// The texts a feed tells about blocks numbered ahead, and its gaps.
inline std::string gapText(std::int64_t expected, std::int64_t reference)
{
    return "Packet cache GAP. Received message block is out of sequence: expected sequence number is "
        + std::to_string(expected) + ", whereas block references to " + std::to_string(reference) + ".";
}

inline Lines gapLines(std::int64_t expected, std::int64_t reference)
{
    return {"warning Live PacketGap " + gapText(expected, reference),
        std::string("listener warning PacketGap ") + s_source + ": " + gapText(expected, reference)};
}

inline std::string listenerError(const std::string& text, const char* code = "Generic")
{
    return std::string("listener error ") + code + " " + s_source + ": " + text;
}

inline std::string refuted(std::int64_t stray, std::int64_t expected, std::int64_t went)
{
    return listenerError("Message block with sequence number " + std::to_string(stray)
        + " on feed 239.255.0.1:5000 is dropped: numbered beyond sequenceGapMargin (10) past the expected sequence "
          "number "
        + std::to_string(expected) + ", and the numbering went on without it (block " + std::to_string(went) + ").");
}

// A step of a datagram script: a block received at a time, or a timed check
// at a time (packet sequence -1), and the lines it gives.
struct ScriptStep
{
    std::int32_t sequence;
    std::int64_t atMs;
    Lines expected;
    // The messages of the block sent.
    std::int32_t messages = 1;
    // A stray's block: its bytes differ from the real block's of its number
    // (another send time).
    bool stray = false;
};

inline ScriptStep checkAt(std::int64_t atMs, Lines expected)
{
    return {-1, atMs, concat({expected, {}})};
}

}
}
}
}
}
