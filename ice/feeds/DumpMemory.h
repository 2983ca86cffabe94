// A hex dump of a memory block, for diagnosing buffers.
//
//   std::cerr << Quarn::debug::dump_memory(buffer.data(), buffer.length());
//
// writes lines of 16 bytes: the address of the line's first byte as the
// stream writes a pointer, ": ", each byte as two upper-case hex digits and a
// blank (one more blank after the 4th, 8th and 12th byte unless it is the
// block's last), blanks that align a short last line, "| " and the bytes
// themselves, "." for each byte that is not printable. Lines are separated by
// a line feed; none follows the last.
//
// Thread safety: reentrant; the stream belongs to the caller.
#pragma once

#include "foundation/Export.h"

#include <cstddef>
#include <iosfwd>

namespace Quarn
{
namespace debug
{

// The block to dump; the caller keeps it alive and unchanged while it is
// written.
struct dump_memory
{
    dump_memory(const void* block, std::size_t bytes) noexcept
        : address(block)
        , length(bytes)
    {
    }

    const void* address;
    // In bytes.
    std::size_t length;
};

// Writes the dump of `block` and returns `out`; a block of no bytes, or at a
// null address, writes nothing. The dump is written in the classic "C"
// locale whatever the stream's format flags, width and fill; which bytes are
// printable is decided by the stream's own locale. Flags, precision, width,
// fill, locale, tied stream, buffer and exception mask are restored on every
// exit, also when a stream exception (as the stream's exception mask asks)
// leaves the operator; the error state is restored too, except that the
// failure bits the dump itself raised stay set, so that a failed write is
// not hidden from the caller.
QUARN_API std::ostream& operator<<(std::ostream& out, const dump_memory& block);

}
}
