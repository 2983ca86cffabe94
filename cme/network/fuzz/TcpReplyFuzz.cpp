// Arbitrary bytes as the reply stream of the TCP replay service, read from a
// buffer instead of a socket: the first byte chooses the packet capacity
// (16 to 2056 bytes), the rest is a stream of length-prefixed frames. The
// stream goes through the logon and the logout exchange (one reply packet
// each) and through a replay of [1, 4) (frames until the range is complete
// or the stream fails); every packet read also has its bad-reply text
// composed. Only std::runtime_error may come out; anything else, or a read
// outside the input, is a finding.
#include "cme/network/TcpReplies.h"
#include "cme/protocol/AdminMessages.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace
{

using namespace Quarn::CME::Telq;

template <typename Action>
void guarded(Action&& action)
{
    try
    {
        action();
    }
    catch (const std::runtime_error&)
    {
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t maxSize = 16 + std::size_t(data[0]) * 8;
    const std::uint8_t* stream = data + 1;
    const std::size_t streamSize = size - 1;
    std::vector<char> payload(maxSize);

    for (const std::uint16_t templateId : {AdminLogin15::templateId_, AdminLogout16::templateId_})
    {
        guarded([&] {
            ReplyBuffer source(stream, streamSize);
            const std::size_t length = readReplyFrame(source, payload.data(), maxSize);
            expectReply(Packet(payload.data(), length), templateId);
        });
    }

    guarded([&] {
        ReplyBuffer source(stream, streamSize);
        ReplayRange range(1, 4);
        while (!range.complete())
        {
            const std::size_t length = readReplyFrame(source, payload.data(), maxSize);
            const Packet packet(payload.data(), length);
            guarded([&] { throwUnexpectedReply(packet); });
            range.classify(packet);
        }
    });
    return 0;
}
