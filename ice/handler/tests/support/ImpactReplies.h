// Replies of a fake iMpact TCP server, as the bytes that go to the socket,
// built with the protocol tests' WireBuilder at the offsets of the layouts:
// login and error responses, the four definitions (with nothing optional but
// the number of markets), strip infos, heartbeats and system texts.
//
// The definitions carry every denominator a client scales prices with, as an
// exchange sends them: the given digit for the order, deal and settlement
// prices (and the options prices and strikes), '0' for the quantities, so
// that a price mantissa of 8150 under '2' reads 81.50 whichever denominator a
// client picks.
#pragma once

#include "ice/protocol/tests/support/WireBuilder.h"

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
namespace Testing
{

inline std::string bytesOf(const WireBuilder& wire)
{
    return std::string(wire.data(), wire.size());
}

// 'A', 728 bytes.
inline std::string loginResponse(
    char code, const std::string& text, const std::string& permitted, const std::string& extra = std::string())
{
    return bytesOf(
        WireBuilder('A', 728).byte(7, code).text(8, text, 120).text(128, permitted, 300).text(428, extra, 300));
}

// 'S', 108 bytes.
inline std::string errorResponse(char code, const std::string& text)
{
    return bytesOf(WireBuilder('S', 108).byte(7, code).text(8, text, 100));
}

// 'B': the 575-byte fixed part, then numOfMarkets (tag 21) when
// `numOfMarkets` is not negative. A Brent contract of 1000 barrels in US
// dollars, one lot per order, ticks of one unit of the price denominator.
inline std::string futuresProduct(
    std::int32_t marketId, char denominator, std::int32_t stripId, std::int32_t numOfMarkets)
{
    WireBuilder wire('B', 575);
    wire.int32(11, marketId).text(15, "BRN", 35).byte(51, denominator).int32(52, 1).int32(56, 1).int32(60, 1);
    wire.byte(218, denominator).int32(219, 1).int32(223, 1000).text(227, "USD", 20).byte(288, denominator);
    wire.byte(526, denominator).byte(531, '0').byte(536, '0').int32(557, stripId);
    if (numOfMarkets >= 0)
        wire.resize(583).int16(573, 1).int16(575, 21).int16(577, 4).int32(579, numOfMarkets);
    return bytesOf(wire);
}

// 'd' without legs or block details: head, middle, second leg count,
// legDealSuppressed, optional-field count.
inline std::string futuresStrategy(std::int32_t marketId, char denominator, std::int32_t numOfMarkets)
{
    // Without legs the middle starts at 100.
    return bytesOf(WireBuilder('d', 530)
                       .int32(11, marketId)
                       .byte(86, denominator)
                       .int32(103, numOfMarkets)
                       .byte(257, denominator)
                       .byte(262, denominator)
                       .byte(478, denominator)
                       .byte(483, '0')
                       .byte(486, '0'));
}

// 'p' without block details: head and trailer.
inline std::string optionsProduct(std::int32_t marketId, char denominator, std::int32_t numOfMarkets)
{
    return bytesOf(WireBuilder('p', 360)
                       .int32(11, marketId)
                       .byte(55, denominator)
                       .byte(193, denominator)
                       .byte(218, denominator)
                       .int32(247, numOfMarkets)
                       .byte(290, denominator)
                       .byte(291, '0'));
}

// 'q' without legs, hedges or block details.
inline std::string optionsStrategy(std::int32_t marketId, char denominator, std::int32_t numOfMarkets)
{
    // Without legs or hedges the tail starts at 70.
    return bytesOf(WireBuilder('q', 143)
                       .int32(11, marketId)
                       .byte(55, denominator)
                       .int32(73, numOfMarkets)
                       .byte(97, denominator)
                       .byte(98, denominator)
                       .byte(99, '0'));
}

// 'i', 91 bytes.
inline std::string stripInfo(std::int32_t stripId)
{
    return bytesOf(WireBuilder('i', 91).text(37, "Jun24", 50).int32(87, stripId));
}

// 'Q' with an empty body.
inline std::string heartbeat()
{
    return bytesOf(WireBuilder('Q', 3));
}

// 'L'.
inline std::string systemText(const std::string& text)
{
    return bytesOf(WireBuilder('L', 3 + text.size()).bytes(3, text));
}

}
}
}
}
}
