// Arbitrary bytes as Base64 text, as hexadecimal text and as raw bytes: the
// decoders must refuse bad text with their own exception and nothing else,
// and whatever they accept must survive a round trip.
#include "foundation/Base64Encoding.h"
#include "foundation/HexEncoding.h"
#include "foundation/UtilException.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using Quarn::Util::Base64Encoding;
using Quarn::Util::HexEncoding;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

void base64(const std::string& text)
{
    std::vector<unsigned char> bytes;
    try
    {
        Base64Encoding::decode(&bytes, text);
    }
    catch (const Quarn::Util::Exception& e)
    {
        check(e.toString() == "Data is corrupted or not base64-encoded (" + text + ").");
        return;
    }
    check(bytes.size() <= text.size() / 4 * 3);
    // Accepted text re-encodes to the same text except for bits of its last
    // data character that lie beyond the output, and decodes to the same bytes.
    const std::string again = Base64Encoding::encode(bytes.data(), bytes.size());
    check(again.size() == text.size());
    std::size_t dataLength = text.size();
    while (dataLength != 0 && text[dataLength - 1] == '=')
        --dataLength;
    check(again.compare(dataLength, std::string::npos, text, dataLength, std::string::npos) == 0);
    if (dataLength != 0)
        check(again.compare(0, dataLength - 1, text, 0, dataLength - 1) == 0);
    std::vector<unsigned char> twice;
    Base64Encoding::decode(&twice, again);
    check(twice == bytes);
}

void hex(const std::string& text)
{
    // One guard byte past the capacity every caller gives.
    std::vector<char> bytes(text.size() / 2 + 1, '#');
    std::size_t count = 0;
    try
    {
        count = HexEncoding::decode(text, bytes.data(), text.size() / 2);
    }
    catch (const Quarn::Util::Exception& e)
    {
        check(startsWith(e.toString(), "HexEncoding::fromString(" + text + ") failed: "));
        check(bytes.back() == '#');
        return;
    }
    check(count <= text.size() / 2);
    check(bytes.back() == '#');
    const std::string again = HexEncoding::encode(bytes.data(), count);
    std::vector<char> twice(count + 1, '#');
    check(HexEncoding::decode(again, twice.data(), count) == count);
    check(std::memcmp(twice.data(), bytes.data(), count) == 0);
    check(twice.back() == '#');
    // One byte less room must be refused, not overrun.
    if (count != 0)
    {
        bool refused = false;
        try
        {
            HexEncoding::decode(text, twice.data(), count - 1);
        }
        catch (const Quarn::Util::Exception&)
        {
            refused = true;
        }
        check(refused);
    }
}

void raw(const std::uint8_t* data, std::size_t size)
{
    const std::string text = Base64Encoding::encode(data, size);
    std::vector<unsigned char> bytes;
    Base64Encoding::decode(&bytes, text);
    check(bytes.size() == size && (size == 0 || std::memcmp(bytes.data(), data, size) == 0));

    const std::string pairs = HexEncoding::encode(reinterpret_cast<const char*>(data), size);
    std::vector<char> back(size + 1, '#');
    check(HexEncoding::decode(pairs, back.data(), size) == size);
    check(size == 0 || std::memcmp(back.data(), data, size) == 0);
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    base64(text);
    hex(text);
    raw(data, size);
    return 0;
}
