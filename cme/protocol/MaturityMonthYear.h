// MaturityMonthYear: the five-byte maturity of an instrument as on the wire.
//
// Year 65535 means the whole value is absent (the message accessor reports
// that); month, day and week are each absent at 255.
//
// Thread safety: an immutable value.
#pragma once

#include "foundation/Export.h"

#include <cstdint>

namespace Quarn::CME::Telq
{

class QUARN_API MaturityMonthYear
{
public:
    static constexpr std::uint16_t nullYear_ = 65535;
    static constexpr std::uint8_t nullPart_ = 255;

    constexpr MaturityMonthYear() noexcept
        : year_(nullYear_)
        , month_(nullPart_)
        , day_(nullPart_)
        , week_(nullPart_)
    {
    }

    constexpr MaturityMonthYear(std::uint16_t year, std::uint8_t month, std::uint8_t day, std::uint8_t week) noexcept
        : year_(year)
        , month_(month)
        , day_(day)
        , week_(week)
    {
    }

    constexpr std::uint16_t year() const noexcept { return year_; }

    // Each returns false, leaving the argument untouched, when the part is 255.
    bool month(unsigned char& value) const noexcept { return part(month_, value); }
    bool day(unsigned char& value) const noexcept { return part(day_, value); }
    bool week(unsigned char& value) const noexcept { return part(week_, value); }

private:
    static bool part(std::uint8_t stored, unsigned char& value) noexcept
    {
        if (stored == nullPart_)
            return false;
        value = stored;
        return true;
    }

    std::uint16_t year_;
    std::uint8_t month_;
    std::uint8_t day_;
    std::uint8_t week_;
};

}
