// Client code of libquarn-telquin: the packet views are compiled here, inline,
// and their failures come from functions the library exports.
#include "cme/protocol/Packet.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

TEST(TelquinClient, InlineViewsReachTheExportedFailures)
{
    const char shortBuffer[11] = {};
    try
    {
        Quarn::CME::Telq::Packet packet(shortBuffer, sizeof shortBuffer);
        FAIL() << "a buffer of 11 bytes made a packet";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_NE(std::string(e.what()).find("Size of buffer is 11 byte(s)"), std::string::npos);
    }

    // Header, then a message whose prefix of 0 cannot be walked.
    const char zeroPrefix[16] = {};
    const Quarn::CME::Telq::Packet packet(zeroPrefix, sizeof zeroPrefix);
    EXPECT_THROW(*packet.begin(), std::runtime_error);
}
