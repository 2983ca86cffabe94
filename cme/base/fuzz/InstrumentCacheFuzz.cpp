// Arbitrary bytes as an instrument cache file: every line read and its
// packet's messages walked. Only the documented failures may come out
// (std::runtime_error of the reader and the packet view, and the Base64
// decoder's Quarn::Util::Exception).
#include "cme/base/InstrumentCache.h"
#include "foundation/UtilException.h"
#include "tests/support/ScratchFile.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace
{

volatile std::uint64_t s_sink;

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Quarn::CME::Telq;
    static Quarn::Testing::ScratchFile s_file;

    InstrumentCacheReader reader(s_file.write(data, size));
    for (;;)
    {
        try
        {
            if (!reader.advance())
                break;
            const Packet packet = reader.packet();
            std::uint64_t sum = packet.seqNumber();
            for (const BinaryMessage message : packet)
                sum += message.size();
            s_sink = sum;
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
