// Errors and warnings that the ICE library reports to its client.
//
// Error is the exception the protocol model throws when a message cannot be
// decoded, and the record handed to the client's error listener. Warning is
// the record handed to the warning listener for conditions that do not stop
// processing. Both keep their texts in fixed arrays inside the object, so
// copying or throwing one never allocates.
//
// Thread safety: plain values; distinct objects are independent.
#pragma once

#include "ice/protocol/Enumerations.h"

#include "foundation/Export.h"

#include <cstddef>
#include <exception>
#include <string>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

// What kind of failure an Error reports. toString names a code, or gives
// "Unknown" for any other value (negative ones included); it never throws.
#define QUARN_ICE_KNOWN_ERRORS_ROWS(X)                                                                                 \
    X(Nothing, 0)                                                                                                      \
    X(Generic, 1)                                                                                                      \
    X(BadConfiguration, 3)                                                                                             \
    X(BadPacket, 4)                                                                                                    \
    X(BadMessage, 5)                                                                                                   \
    X(MarketTypeIsNotPermitted, 6)                                                                                     \
    X(LogReplayFailure, 7)
struct QUARN_API KnownErrors
{
    enum Enum : std::int32_t
    {
        QUARN_ICE_KNOWN_ERRORS_ROWS(QUARN_ICE_ENUMERATOR)
    };
    static const char* toString(Enum value) noexcept;
};

// What kind of condition a Warning reports; toString as for KnownErrors.
#define QUARN_ICE_KNOWN_WARNINGS_ROWS(X)                                                                               \
    X(Generic, 0)                                                                                                      \
    X(NoNetworkActivity, 1)                                                                                            \
    X(SessionNumberMismatch, 2)                                                                                        \
    X(PacketGap, 3)                                                                                                    \
    X(PacketQueueOverflow, 4)                                                                                          \
    X(ListenerFailure, 5)                                                                                              \
    X(NoUdsForMarketType, 6)
struct QUARN_API KnownWarnings
{
    enum Enum : std::int32_t
    {
        QUARN_ICE_KNOWN_WARNINGS_ROWS(QUARN_ICE_ENUMERATOR)
    };
    static const char* toString(Enum value) noexcept;
};

// Capacities of the two text fields, terminating NUL included.
constexpr std::size_t SOURCE_CAPACITY = 128;
constexpr std::size_t DESCRIPTION_CAPACITY = 1024;

class QUARN_API Error : public std::exception
{
public:
    // The source is cut to its first 127 characters, the description to its
    // first 1023 (bytes; a multi-byte character may be split). Without a
    // description it is empty.
    Error(const std::string& source, KnownErrors::Enum code);
    Error(const std::string& source, KnownErrors::Enum code, const std::string& description);
    Error(const Error& other) noexcept;
    Error& operator=(const Error& other) noexcept;
    ~Error() override;

    // The description.
    const char* what() const noexcept override;

    // Appends "Error [source=<source>, code=<code name>, description=<description>]"
    // to `text`, keeping what it holds.
    void toString(std::string& text) const;

    KnownErrors::Enum code;
    // The component that raised the error; empty when raised by raiseError.
    char source[SOURCE_CAPACITY];
    char description[DESCRIPTION_CAPACITY];
};

// A plain record: no base, no virtual operations.
class QUARN_API Warning
{
public:
    // Cutting as for Error.
    Warning(const std::string& source, KnownWarnings::Enum code);
    Warning(const std::string& source, KnownWarnings::Enum code, const std::string& description);
    Warning(const Warning& other) noexcept;
    Warning& operator=(const Warning& other) noexcept;
    ~Warning();

    // Appends "Warning [source=<source>, code=<code name>, description=<description>]".
    void toString(std::string& text) const;

    KnownWarnings::Enum code;
    char source[SOURCE_CAPACITY];
    char description[DESCRIPTION_CAPACITY];
};

}
}
}
}
