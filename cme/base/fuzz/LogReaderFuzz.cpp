// Arbitrary bytes as a log file: every packet record the reader finds is
// read into a packet of 1420 bytes and its header read. Only the reader's
// documented failures may come out (std::runtime_error, and the Base64
// decoder's Quarn::Util::Exception); after each the reading goes on.
#include "cme/base/LogReader.h"
#include "cme/network/SharedPacket.h"
#include "foundation/RefPtr.h"
#include "foundation/UtilException.h"
#include "tests/support/ScratchFile.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace
{

volatile std::uint64_t s_sink;

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Quarn::CME::Telq;
    static Quarn::Testing::ScratchFile s_file;
    static SharedPacketFactory s_factory(1420);

    LogReader reader({s_file.write(data, size)});
    Quarn::RefPtr<SharedPacket> packet(s_factory.construct(), false);
    std::string source;
    // Each turn consumes at least one line, so the loop ends.
    for (;;)
    {
        try
        {
            if (!reader.advance(source, *packet))
                break;
            s_sink = packet->seqNumber() + packet->sendingTime().ticks() + packet->receiveTime().ticks() +
                source.size();
        }
        catch (const std::runtime_error&)
        {
        }
        catch (const Quarn::Util::Exception&)
        {
        }
    }
    return 0;
}
