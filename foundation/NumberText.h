// Number text conversions: lenient integer readers, doubles in fixed notation
// and bond prices in 32nds.
//
// The lenient readers never fail: they stop at the first character that does
// not fit and wrap around silently on overflow; they are meant for texts known
// to hold a number (settings, configuration). The strict parsers are the
// numeric traits. f2str is what TextBuilder uses for every double.
//
// All functions are reentrant. str2d, f2str and d2str go through strtod and
// snprintf under the process locale.
#pragma once

#include <cstddef>
#include <string>

namespace Quarn
{
namespace Util
{

// Lenient signed parse: leading white space, an optional sign that must be
// followed by a digit, then digits up to the first non-digit. A null pointer,
// an empty text or a text that does not start that way gives 0. Overflow
// wraps modulo 2^32 (2^64 for str2i64).
int str2i(const char* text, std::size_t length) noexcept;
int str2i(const std::string& text) noexcept;
long str2i64(const char* text, std::size_t length) noexcept;
long str2i64(const std::string& text) noexcept;

// Lenient unsigned parse: leading white space, then digits; a sign gives 0.
unsigned int str2ui(const char* text, std::size_t length) noexcept;
unsigned int str2ui(const std::string& text) noexcept;
unsigned long str2ui64(const char* text, std::size_t length) noexcept;
unsigned long str2ui64(const std::string& text) noexcept;

// strtod of at most the first 349 characters; 0 when they hold no number.
double str2d(const char* text, std::size_t length) noexcept;
double str2d(const std::string& text) noexcept;

// True when |a - b| is below the double epsilon (an absolute test).
bool equal(double a, double b) noexcept;

// Writes value in fixed notation with `precision` significant digits, trailing
// fractional zeros removed down to one digit after the point, and a
// terminating zero; returns the length without the terminator. NaN and
// infinities give printf's texts. The text takes at most precision + 3
// characters. Throws Quarn::Util::Exception ("Cannot convert <%e> to a string
// with precision <precision>") when the value has more integer digits than
// `precision`, or when the text does not fit in bufferSize characters.
std::size_t f2str(double value, char* buffer, std::size_t bufferSize, std::size_t precision);

// The text of f2str with precision 15; throws as f2str does.
std::string d2str(double value);

namespace NumberTextDetails
{
// f2str without the throw: returns 0 where f2str would throw (a successful
// text is never empty).
std::size_t tryF2str(double value, char* buffer, std::size_t bufferSize, std::size_t precision) noexcept;
}

}
}
