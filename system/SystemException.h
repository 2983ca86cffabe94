// The exception of every operating-system wrapper of the library: a reason
// text that carries the system's description of an error number.
//
// Thrown by the file, directory, file-system, clock and socket wrappers with
// errno as it was right after the failing call. Part of the public interface
// of both libraries: a client catches it by this name (or as the
// Quarn::Util::Exception it is). Not thread-safe for concurrent modification.
#pragma once

#include "foundation/Export.h"
#include "foundation/UtilException.h"

#include <string>

namespace Quarn
{
namespace System
{

class QUARN_API SystemException : public Quarn::Util::Exception
{
public:
    // The reason reads, in order: the message and " : " when the message is
    // not empty, the system's text for errorNumber, " : " and
    // "System error code = " with the number in decimal.
    SystemException(const std::string& message, int errorNumber);

    int errorNumber() const noexcept { return errorNumber_; }

private:
    int errorNumber_;
};

}
}
