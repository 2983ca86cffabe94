// Strip information of the TCP session: the fixed layout, its size rule and
// its text.
#include "ice/protocol/StripInfo.h"

#include "ice/protocol/Error.h"

#include "ice/protocol/tests/support/WireBuilder.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace Quarn::ICE::iMpact::MarketData
{
namespace
{

using Testing::WireBuilder;

// stripId is 0x01020304 in decimal, 16909060; read in the opposite byte order it would be
// 67305985.
const char* const GOLDEN = "StripInfo [stripType=Quarter; beginYear=2025; beginMonth=1; beginDay=2; endYear=2026; "
                           "endMonth=3; endDay=31; stripName=Q1 2025 (long name runs to its full width...); "
                           "stripId=16909060]";

// Lays out a message of exactly 91 bytes, the last field being four bytes at 87. The number at
// offset 3 has no counterpart in GOLDEN, so the decoder must step over it.
WireBuilder stripInfo()
{
    return WireBuilder('i', 91)
        .int16(3, 0x7777)
        .text(5, "Quarter", 20)
        .int16(25, 2025)
        .int16(27, 1)
        .int16(29, 2)
        .int16(31, 2026)
        .int16(33, 3)
        .int16(35, 31)
        .text(37, "Q1 2025 (long name runs to its full width...)", 50)
        .int32(87, 0x01020304);
}

TEST(StripInfo, DecodeSizeCheckAndText)
{
    EXPECT_EQ(StripInfo::minimumSize_, 91u);
    EXPECT_EQ(StripInfo::messageType_, 'i');
    const WireBuilder wire = stripInfo();
    const std::vector<char> exact = wire.exact(91);
    StripInfo message(exact.data(), exact.size());
    EXPECT_EQ(message.toString(), GOLDEN);
    std::ostringstream out;
    out << message;
    EXPECT_EQ(out.str(), GOLDEN);

    WireBuilder longer = wire;
    // Fills the 29 bytes after the message with 0x01; a field that read past byte 90 would no
    // longer match GOLDEN.
    longer.resize(120).bytes(91, std::string(29, '\x01'));
    EXPECT_EQ(StripInfo(longer.data(), longer.size()).toString(), GOLDEN);

    // The message decoded above is reused for each short prefix, so a decode that stored some
    // fields before checking the size would change its text. ADD_FAILURE does not leave the loop;
    // the remaining sizes still run.
    for (std::size_t size = 0; size < 91; ++size)
    {
        SCOPED_TRACE(size);
        const std::vector<char> prefix = wire.exact(size);
        try
        {
            message.deserialize(prefix.data(), prefix.size());
            ADD_FAILURE() << "decoded " << size << " bytes";
        }
        catch (const Error& error)
        {
            EXPECT_EQ(std::string(error.what()),
                "Not enough data to parse StripInfo message body. Got " + std::to_string(size)
                    + " bytes, but expected 91.");
        }
        EXPECT_EQ(message.toString(), GOLDEN);
    }

    EXPECT_EQ(StripInfo().toString(),
        "StripInfo [stripType=; beginYear=0; beginMonth=0; beginDay=0; endYear=0; endMonth=0; endDay=0; "
        "stripName=; stripId=0]");
}

}
}
