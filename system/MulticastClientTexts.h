// The error texts of MulticastClient in the wording of each library.
//
// The two libraries word the same failures differently; the client composes
// its texts here, so each wording lives in one place. Reentrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Quarn
{
namespace Networking
{

// Whose wording a MulticastClient's error texts follow.
struct MulticastClientWording
{
    enum Enum : std::int32_t
    {
        // The ICE library's: sentences end in ". " where they end at all.
        Ice = 0,
        // The CME library's: sentences end in ".", "has not joined".
        Cme = 1
    };
};

namespace detail
{

// "Multicast client cannot <operation> because it didn't join any multicast
// address yet. " (Ice) / "... because it has not joined any multicast address
// yet." (Cme). Operations: "receive data", "send data", "retrieve receive
// buffer size".
std::string notJoinedText(MulticastClientWording::Enum wording, const char* operation);
// setBufferSize before a join.
std::string bufferSizeNotJoinedText(MulticastClientWording::Enum wording, std::size_t size);
// setBufferSize above 2147483647.
std::string bufferSizeTooLargeText(MulticastClientWording::Enum wording, std::size_t size);
// setBufferSize refused by the system.
std::string bufferSizeFailedText(MulticastClientWording::Enum wording, std::size_t size);
// A join refused on one interface ("default" for the system's default).
std::string joinFailedText(
    MulticastClientWording::Enum wording, const std::string& group, int port, const std::string& interfaceName);
// A send refused by the system; the data appear as a bounded excerpt.
std::string sendFailedText(MulticastClientWording::Enum wording, const unsigned char* data, std::size_t size);

// The bytes a send text shows: at most the first 32 as upper-case hex pairs
// joined by '-', then "..." when there were more. Payload bytes never go into
// a text raw: they may hold anything, a terminating zero included.
std::string dataExcerpt(const unsigned char* data, std::size_t size);

}
}
}
