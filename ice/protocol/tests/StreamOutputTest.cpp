/*
 * Checks the text of Error and Warning and that their stream operators write the same text. Width,
 * fill and alignment must apply to the whole text at once.
 */
#include "ice/protocol/StreamOutput.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>

namespace Quarn::ICE::iMpact::MarketData
{
namespace
{

TEST(ErrorAndWarning, StreamOutput)
{
    const Error error("Feed", KnownErrors::BadPacket, "short datagram");
    const Warning warning("Feed '1.2.3.4:5'", KnownWarnings::PacketGap, "gap");
    std::string errorText;
    error.toString(errorText);
    std::string warningText;
    warning.toString(warningText);
    ASSERT_EQ(errorText, "Error [source=Feed, code=BadPacket, description=short datagram]");
    ASSERT_EQ(warningText, "Warning [source=Feed '1.2.3.4:5', code=PacketGap, description=gap]");

    std::ostringstream plain;
    plain << error << '|' << warning;
    EXPECT_EQ(plain.str(), errorText + "|" + warningText);

    // setw holds for one insertion only, so an operator that wrote its text in several pieces
    // would pad just the first of them.
    std::ostringstream padded;
    padded << std::setw(100) << std::setfill('*') << error;
    EXPECT_EQ(padded.str(), std::string(100 - errorText.size(), '*') + errorText);
    std::ostringstream left;
    left << std::left << std::setw(static_cast<int>(warningText.size()) + 3) << std::setfill('-') << warning;
    EXPECT_EQ(left.str(), warningText + "---");
}

}
}
