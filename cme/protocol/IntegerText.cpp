/*
 * Hands each integer to the foundation traits matching its width and signedness; the argument's
 * static type alone picks the conversion.
 */
#include "cme/protocol/IntegerText.h"

#include "foundation/NumericTraits.h"

namespace Quarn::CME::Telq
{

void toStr(std::string& out, signed char value)
{
    Int8Traits::toString(value, out);
}

void toStr(std::string& out, unsigned char value)
{
    UInt8Traits::toString(value, out);
}

void toStr(std::string& out, short value)
{
    Int16Traits::toString(value, out);
}

void toStr(std::string& out, unsigned short value)
{
    UInt16Traits::toString(value, out);
}

// Plain char promotes to int and lands here, so 'A' gives 65 in ASCII.
void toStr(std::string& out, int value)
{
    Int32Traits::toString(value, out);
}

void toStr(std::string& out, unsigned int value)
{
    UInt32Traits::toString(value, out);
}

// Pairs long with the 64-bit traits, as on LP64; a long long argument would be ambiguous.
void toStr(std::string& out, long value)
{
    Int64Traits::toString(value, out);
}

void toStr(std::string& out, unsigned long value)
{
    UInt64Traits::toString(value, out);
}

}
