// Failure paths shared by the ICE message decoders and value types (internal).
//
// Each function throws exactly one exception and changes no other state; they
// keep no shared state, so decoders on several threads may fail at once.
#pragma once

#include "ice/protocol/Error.h"

#include <cstdint>
#include <string>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

// Throws Error with an empty source, `code` and `description`.
[[noreturn]] void raiseError(KnownErrors::Enum code, const std::string& description);

// A message shorter than its layout. Throws Error {source "FieldParser", code
// Generic, "Not enough data to parse <messageName> message body. Got <offered>
// bytes, but expected [at least ]<expected>."}; "at least " is there when the
// message has a variable length. Both sizes count from the type byte.
[[noreturn]] void throwInvalidSize(
    const char* messageName, std::uint64_t offeredSize, std::uint64_t expectedSize, bool variableLength);

// A tagged optional field whose announced length is not its type's. Throws
// Error {source "FieldParser", code Generic, "Unexpected length for optional
// field <fieldName> in <messageName> message body. Got <announced> bytes, but
// expected <required>."}.
[[noreturn]] void throwInvalidOptionalFieldSize(
    const char* fieldName, const char* messageName, std::uint64_t announcedLength, std::uint64_t requiredLength);

// Throws std::runtime_error "Not enough data to parse field".
[[noreturn]] void throwFieldReaderSizeCheckFailed();

}
}
}
}
