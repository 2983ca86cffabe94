// Arbitrary bytes as the connectivity file: parsed, then every channel id the
// document names (and one it does not) read. Only the reader's documented
// failures may come out: std::runtime_error (open, missing channel or
// element, port, repeated id), std::out_of_range (feed-type letter, role) and
// the XML layer's Quarn::Util::Exception (syntax, required attribute).
#include "cme/network/Configuration.h"
#include "foundation/NumericTraits.h"
#include "foundation/UtilException.h"
#include "foundation/XmlElement.h"
#include "tests/support/ScratchFile.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace
{

using namespace Quarn::CME::Telq;

void readChannel(const Configuration& configuration, unsigned int id)
{
    ChannelConnectionInfo info;
    try
    {
        fromConfiguration(info, configuration, id);
    }
    catch (const std::runtime_error&)
    {
    }
    catch (const std::out_of_range&)
    {
    }
    catch (const Quarn::Util::Exception&)
    {
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Quarn::Testing::ScratchFile s_file;
    const std::string& path = s_file.write(data, size);
    try
    {
        const Configuration configuration(path);
        readChannel(configuration, 4294967295u);
        for (const Quarn::Xml::Element* child : configuration.root().children())
        {
            std::string text;
            unsigned int id = 0;
            if (child->name() == "channel" && child->attribute("id", &text) &&
                Quarn::UInt32Traits::parse(text.data(), text.size(), id))
                readChannel(configuration, id);
        }
    }
    catch (const std::runtime_error&)
    {
    }
    catch (const Quarn::Util::Exception&)
    {
    }
    return 0;
}
