// The failures of reading MDP 3.0 packets and SBE messages.
//
// Each function composes its text and throws; none returns. They are kept out
// of line so that the inline views stay small, and exported because those
// views are compiled into the client's code.
//
// Thread safety: reentrant.
#pragma once

#include "foundation/Export.h"

#include <string>

namespace Quarn::CME::Telq
{

// std::runtime_error "Cannot construct packet over given buffer because it
// doesn't meet requirements on minimal size. Size of buffer is <size> byte(s),
// whereas packet must have at least <minimum> bytes. "
[[noreturn]] QUARN_API void throwBadPacket(unsigned long size, unsigned long minimum);
// Appends the text of throwBadPacket, for a caller that reports a buffer too
// short without throwing.
void appendBadPacketText(std::string& out, unsigned long size, unsigned long minimum);

// std::runtime_error "Not enough data to retrieve SBE message. ": the rest of
// a packet is one byte, or shorter than the size prefix found there.
[[noreturn]] QUARN_API void throwIncompleteMessage();

// std::runtime_error "Cannot construct message instance. Memory block is too
// small to access SBE message header. ": a message smaller than its header,
// or whose root block runs past its end.
[[noreturn]] QUARN_API void throwBadBinaryMessage();

// Messages of older schemas lack fields the handler relies on: a message
// view refuses them with throwBadMessageVersion.
inline constexpr unsigned short minimalSchemaVersion = 8;

// std::runtime_error naming the version and the minimum, minimalSchemaVersion.
[[noreturn]] QUARN_API void throwBadMessageVersion(unsigned short version);

// std::runtime_error "Cannot construct <name> because not enough data to
// decode its content. ": a message below its template's minimum, or a group
// entry below its minimum size. `name` must not be null.
[[noreturn]] QUARN_API void throwBadBinaryData(const char* name);

// std::runtime_error "Cannot construct repeating group. ...": a group header
// or a group's entries do not fit in the rest of the message.
[[noreturn]] QUARN_API void throwBadBinaryGroup();

// std::out_of_range: an entry index at or past the group's entry count.
[[noreturn]] QUARN_API void throwBadGroupEntryIndex(unsigned long index, unsigned long count);

// The stand-in for a group header that is cut off at the end of its message
// (see BinaryGroup.h): eight bytes that read as one entry of length 0 under
// every group header layout. One address for the library and its clients.
// Always the same address: declared const, so calling it keeps what the
// compiler knows about memory.
[[gnu::const]] QUARN_API const char* missingGroupHeader() noexcept;

}
