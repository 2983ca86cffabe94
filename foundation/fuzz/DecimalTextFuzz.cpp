// Decimal text parser: any bytes, in every rounding mode. Whatever parses must
// format within the documented bound, and the text it formats to must parse
// back to the same text.
#include "foundation/DecimalTextCodec.h"
#include "foundation/DecimalTraits.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
// Digits after the leading sign, zeros and point: what the parser's limit of
// 100 counts.
std::size_t significantDigits(const char* text, std::size_t n)
{
    std::size_t i = 0;
    while (i < n && (text[i] == '-' || text[i] == '0' || text[i] == '.'))
        ++i;
    std::size_t digits = 0;
    for (; i < n; ++i)
        digits += text[i] != '.';
    return digits;
}
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    static char formatted[Quarn::DecimalTextCodec::maxTextSize_];
    static char again[Quarn::DecimalTextCodec::maxTextSize_];
    for (std::uint32_t mode = 0; mode <= 5; ++mode)
    {
        std::uint32_t status = 0;
        const Quarn::Decimal value = Quarn::DecimalTextCodec::fromText(text, size, mode, &status);
        if ((status & ~0x39u) != 0)
            std::abort(); // a flag the codec never raises
        const std::size_t n = Quarn::DecimalTextCodec::toText(formatted, sizeof formatted, value);
        if (n == 0 || n >= sizeof formatted || formatted[n] != '\0')
            std::abort();
        // One character short of text and terminator never fits.
        if (Quarn::DecimalTextCodec::toText(again, n, value) != 0)
            std::abort();
        if ((status & 0x01u) != 0 || significantDigits(formatted, n) > 100)
            continue; // NaN text does not parse; large integers exceed the digit limit
        Quarn::Decimal back;
        if (!Quarn::DecimalTraits::parse(formatted, n, back))
            std::abort();
        if (Quarn::DecimalTextCodec::toText(again, sizeof again, back) != n || std::memcmp(formatted, again, n) != 0)
            std::abort();
    }
    Quarn::Decimal value;
    Quarn::DecimalTraits::parse(text, size, 0, value);
    return 0;
}
