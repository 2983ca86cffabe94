/*
 * Turns handler states and state changes into text. The stream operator builds on the appending
 * toString, which in turn takes both state names from the enumeration's toString.
 */
#include "ice/settings/HandlerStates.h"

#include <ostream>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

const char* HandlerStates::toString(Enum value) noexcept
{
    switch (value)
    {
    case Stopped:
        return "Stopped";
    case Stopping:
        return "Stopping";
    case Started:
        return "Started";
    case SecurityDefinitionsRecoveryStarted:
        return "SecurityDefinitionsRecoveryStarted";
    case SecurityDefinitionsRecoveryFinished:
        return "SecurityDefinitionsRecoveryFinished";
    case BooksResynchronizationStarted:
        return "BooksResynchronizationStarted";
    case BooksResynchronizationFinished:
        return "BooksResynchronizationFinished";
    }
    // Reached only by a number cast to the enumeration that names no state.
    return "Unknown";
}

void HandlerStateChange::toString(std::string& text) const
{
    text += "HandlerStateChange [newState=";
    text += HandlerStates::toString(newState);
    text += "; oldState=";
    text += HandlerStates::toString(oldState);
    text += ']';
}

std::ostream& operator<<(std::ostream& out, const HandlerStateChange& value)
{
    // The text is completed first and inserted once, so a stream width pads the whole text and not
    // its first piece.
    std::string text;
    value.toString(text);
    return out << text;
}

}
}
}
}
