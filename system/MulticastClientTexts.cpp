/*
 * Composes the message texts for a client's failed operations, in one of two wordings picked by
 * the value passed in. Each function puts its fixed words and its arguments into a local builder
 * and returns a new string, so calls share no state and can come in any order. Payload bytes enter
 * a text only through the bounded hex excerpt.
 */
#include "system/MulticastClientTexts.h"

#include "foundation/HexEncoding.h"
#include "foundation/TextBuilder.h"

namespace Quarn
{
namespace Networking
{
namespace detail
{

namespace
{

// Keeps a send text short whatever the payload: 32 bytes come to 64 hex digits and 31 separators.
constexpr std::size_t s_excerptBytes = 32;

bool isCme(MulticastClientWording::Enum wording) noexcept
{
    return wording == MulticastClientWording::Cme;
}

}

std::string notJoinedText(MulticastClientWording::Enum wording, const char* operation)
{
    Util::TextBuilder text;
    text << "Multicast client cannot " << operation;
    if (isCme(wording))
        text << " because it has not joined any multicast address yet.";
    else
        text << " because it didn't join any multicast address yet. ";
    return text.text();
}

std::string bufferSizeNotJoinedText(MulticastClientWording::Enum wording, std::size_t size)
{
    Util::TextBuilder text;
    text << "Multicast client cannot set the receiving buffer size to " << size;
    if (isCme(wording))
        text << " because it has not joined any multicast address yet.";
    else
        text << " while not joined. ";
    return text.text();
}

std::string bufferSizeTooLargeText(MulticastClientWording::Enum wording, std::size_t size)
{
    Util::TextBuilder text;
    text << "Multicast client cannot set the receiving buffer size to " << size
         << " because value exceeds maximal capacity." << (isCme(wording) ? "" : " ");
    return text.text();
}

std::string bufferSizeFailedText(MulticastClientWording::Enum wording, std::size_t size)
{
    Util::TextBuilder text;
    text << "Multicast client cannot set the receiving buffer size to " << size << (isCme(wording) ? "." : ". ");
    return text.text();
}

// The wording goes unnamed because both share this text. It ends without a full stop, so a reason
// can be added after it.
std::string joinFailedText(
    MulticastClientWording::Enum, const std::string& group, int port, const std::string& interfaceName)
{
    Util::TextBuilder text;
    text << "Multicast client cannot join " << group << " on port " << port << " using " << interfaceName
         << " network interface";
    return text.text();
}

std::string sendFailedText(MulticastClientWording::Enum wording, const unsigned char* data, std::size_t size)
{
    Util::TextBuilder text;
    text << "Multicast client cannot send data '" << dataExcerpt(data, size) << (isCme(wording) ? "'." : "'. ");
    return text.text();
}

std::string dataExcerpt(const unsigned char* data, std::size_t size)
{
    // Null yields an empty excerpt whatever the size says.
    if (data == nullptr)
        return std::string();
    const std::size_t shown = size < s_excerptBytes ? size : s_excerptBytes;
    std::string excerpt = Util::HexEncoding::encode(reinterpret_cast<const char*>(data), shown);
    // Only a cut is marked: 32 bytes give no dots, 33 give the first 32 pairs and then "...".
    if (shown < size)
        excerpt += "...";
    return excerpt;
}

}
}
}
