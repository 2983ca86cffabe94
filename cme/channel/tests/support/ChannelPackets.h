// Packets the channel tests and benchmarks share.
#pragma once

#include "cme/books/tests/support/TestMessages.h"

#include <cstdint>
#include <vector>

namespace Quarn::CME::Telq::Testing
{

// Packet `seqNumber` defining future `securityId` (InstrumentDefinitionFuture54,
// group ES) with a direct book of depth 10 and an implied one of depth 2.
inline std::vector<char> futureDefinitionPacket(std::int32_t securityId, std::uint32_t seqNumber)
{
    DefinitionSpec spec;
    spec.securityId = securityId;
    spec.symbol = "ESZ6";
    spec.securityGroup = "ES";
    spec.asset = "ES";
    spec.feedTypes = {{"GBX", 10}, {"GBI", 2}};
    return definitionPacket<InstrumentDefinitionFuture54>(spec, seqNumber);
}

}
