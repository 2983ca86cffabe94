// Arbitrary bytes as an MDP 3.0 packet: every message rendered in the
// readable and the FIX text. Only the framing's own exceptions may come out
// (an enumeration outside its list must not fail the text), and whatever was
// written, also before a failure, must be one line of printable ASCII (SOH
// too in the FIX text); anything else is a finding.
#include "cme/protocol/MessageDispatch.h"
#include "cme/protocol/MessageText.h"
#include "cme/protocol/Packet.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace
{

using namespace Quarn::CME::Telq;

void requireOneLine(const std::string& text, bool fix)
{
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 || byte >= 0x7F) && !(fix && byte == 0x01))
            std::abort();
    }
}

volatile std::size_t s_sink;

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try
    {
        const Packet packet(data, size);
        std::string readable;
        std::string fix;
        for (const BinaryMessage message : packet)
        {
            readable.clear();
            fix.clear();
            // A bad message still lets the walk go on to the next one.
            try
            {
                processTypified(message,
                    [&](const auto& view)
                    {
                        toStr(readable, view);
                        toFix(fix, view);
                    });
            }
            catch (const std::runtime_error&)
            {
            }
            requireOneLine(readable, false);
            requireOneLine(fix, true);
            s_sink = readable.size() + fix.size();
        }
    }
    catch (const std::runtime_error&)
    {
    }
    return 0;
}
