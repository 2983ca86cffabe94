// The states of the ICE handler and the change reported to the client's state
// listener.
//
// Thread safety: plain values.
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <iosfwd>
#include <string>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

struct QUARN_API HandlerStates
{
    enum Enum : std::int32_t
    {
        Stopped = 0,
        Stopping = 1,
        Started = 2,
        SecurityDefinitionsRecoveryStarted = 3,
        SecurityDefinitionsRecoveryFinished = 4,
        BooksResynchronizationStarted = 5,
        BooksResynchronizationFinished = 6,
    };

    // The name of the state; "Unknown" for any other value. Never throws.
    static const char* toString(Enum value) noexcept;
};

class QUARN_API HandlerStateChange
{
public:
    HandlerStateChange(HandlerStates::Enum to, HandlerStates::Enum from) noexcept
        : newState(to)
        , oldState(from)
    {
    }

    // Appends "HandlerStateChange [newState=<name>; oldState=<name>]" to
    // `text`, keeping what it holds.
    void toString(std::string& text) const;

    HandlerStates::Enum newState;
    HandlerStates::Enum oldState;
};

// Writes the text of toString as a standard string is written, so the
// stream's width and fill apply.
QUARN_API std::ostream& operator<<(std::ostream& out, const HandlerStateChange& value);

}
}
}
}
