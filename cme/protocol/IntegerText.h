// Decimal text of integers: digits, preceded by "-" when negative, nothing
// else. Each function appends to the string and never clears it.
//
// Thread safety: reentrant.
#pragma once

#include "foundation/Export.h"

#include <string>

namespace Quarn::CME::Telq
{

QUARN_API void toStr(std::string& out, signed char value);
QUARN_API void toStr(std::string& out, unsigned char value);
QUARN_API void toStr(std::string& out, short value);
QUARN_API void toStr(std::string& out, unsigned short value);
QUARN_API void toStr(std::string& out, int value);
QUARN_API void toStr(std::string& out, unsigned int value);
QUARN_API void toStr(std::string& out, long value);
QUARN_API void toStr(std::string& out, unsigned long value);

}
