// Texts of single wire values: those the two renderings of a message share
// (SerializationContexts.h), and those of the values that errors and log
// lines quote. Integers in decimal; a character, or the bytes of a text,
// as they are, any byte outside printable ASCII as \xHH, so that no wire
// byte can break a line. Each function appends to the string and never
// clears it.
//
// Internal to the library. Thread safety: reentrant.
#pragma once

#include "cme/protocol/Decimal.h"
#include "cme/protocol/IntegralConstant.h"
#include "cme/protocol/StrRef.h"
#include "cme/protocol/Timestamp.h"

#include <string>

namespace Quarn::CME::Telq
{

namespace TextValues
{

void appendValue(std::string& out, signed char value);
void appendValue(std::string& out, unsigned char value);
void appendValue(std::string& out, short value);
void appendValue(std::string& out, unsigned short value);
void appendValue(std::string& out, int value);
void appendValue(std::string& out, unsigned int value);
void appendValue(std::string& out, long value);
void appendValue(std::string& out, unsigned long value);
// The character, or \xHH when it is not printable ASCII.
void appendValue(std::string& out, char value);
// Plain fixed notation, trailing fraction zeros dropped.
void appendValue(std::string& out, const Decimal& value);
// YYYYMMDD-HH:MM:SS.nnnnnnnnn
void appendValue(std::string& out, const Timestamp& value);
// The bytes as they are, those outside printable ASCII as \xHH.
void appendValue(std::string& out, const StrRef& value);

// A constant: a char as the character, an integer as its number.
template <typename T, T v> void appendValue(std::string& out, IntegralConstant<T, v>)
{
    appendValue(out, v);
}

}

}
