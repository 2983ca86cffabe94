// The exception of the XML reader for a document it cannot read.
//
// Both libraries read their connectivity files with the XML reader. The ICE
// Handler reads its file in its constructor and lets this exception out of it
// for a malformed file, with the file and the fault added to its text: a
// client catches it by this name (or as the Quarn::Util::Exception it is). The
// CME Handler reads its file in start, which throws nothing for it: onError
// reports StartOrTcpRecoveryFailure, "Cannot start market data processing. "
// followed by this exception's text with the file and the fault, and start
// returns false. Not thread-safe for concurrent modification.
#pragma once

#include "foundation/Export.h"
#include "foundation/UtilException.h"

#include <cstdint>
#include <string>

namespace Quarn
{
namespace Xml
{

// A syntax error, with the parser's line and column at the point of failure
// and what the parser found wrong there ("an attribute is malformed"; empty
// when not given). Text: "XML Parsing Exception at line L, column C"; the
// reason is not part of it. A reader that knows the file appends the file
// and the reason to the text (addReason), the line and column staying first.
class QUARN_API ParsingException : public Util::Exception
{
public:
    ParsingException(std::int32_t line, std::int32_t column);
    ParsingException(std::int32_t line, std::int32_t column, std::string reason);

    std::int32_t line() const noexcept { return line_; }
    std::int32_t column() const noexcept { return column_; }
    const std::string& reason() const noexcept { return reason_; }

private:
    std::int32_t line_;
    std::int32_t column_;
    std::string reason_;
};

}
}
