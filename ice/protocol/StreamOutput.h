// Stream output of the ICE library's error and warning records.
//
// Thread safety: reentrant; the stream belongs to the caller.
#pragma once

#include "ice/protocol/Error.h"

#include "foundation/Export.h"

#include <iosfwd>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

// Write the text of toString, and nothing else, as a standard string is
// written, so the stream's width and fill apply.
QUARN_API std::ostream& operator<<(std::ostream& out, const Error& value);
QUARN_API std::ostream& operator<<(std::ostream& out, const Warning& value);

}
}
}
}
