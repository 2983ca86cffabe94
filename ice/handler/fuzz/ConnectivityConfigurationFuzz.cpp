// Arbitrary bytes as the connectivity file: construction must succeed or
// fail with the in-house exceptions (Quarn::Exception for refused values and
// missing elements, Quarn::Util::Exception for missing attributes and the XML
// reader's errors). Anything else escaping, or a sanitizer report, is a
// finding. A file that reads is then asked for every market type it may name.
#include "ice/handler/ConnectivityConfiguration.h"

#include "foundation/Exception.h"
#include "foundation/UtilException.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

using namespace Quarn::ICE::iMpact::MarketData;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    HandlerSettings settings;
    settings.networkInterface = "eth0,eth1";
    std::istringstream file(std::string(reinterpret_cast<const char*>(bytes), size));
    try
    {
        const ConnectivityConfiguration configuration(file, settings, nullptr, nullptr);
        for (int code = -8; code <= 64; ++code)
        {
            try
            {
                const MulticastGroup& group =
                    configuration.getMulticastGroup(static_cast<std::int16_t>(code), SecurityType::Options);
                if (group.fullOrderDepth.isValid() && group.fullOrderDepth.live.port > 65535)
                    std::abort();
                configuration.getTcpServerNameByMarketType(static_cast<std::int16_t>(code));
            }
            catch (const Quarn::DomainException&)
            {
            }
            catch (const std::out_of_range&)
            {
                // A market type with a group always has a server name.
                std::abort();
            }
        }
    }
    catch (const Quarn::Exception&)
    {
    }
    catch (const Quarn::Util::Exception&)
    {
    }
    return 0;
}
