// Append operators that write the ICE values into a text builder (internal).
// A price's and a subscription's are declared with their types, which this
// header brings in.
//
// Every message, settings and log text of the library composes its values
// with these, so each value has one text form wherever it appears. They keep
// no state and never fail, except where a value's own text does.
#pragma once

#include "ice/protocol/Date.h"
#include "ice/protocol/EnumSerializer.h"
#include "ice/protocol/MarketSubscription.h"
#include "ice/protocol/Rational.h"
#include "ice/protocol/ThreadAffinity.h"
#include "ice/protocol/Timestamp.h"

#include "foundation/TextBuilder.h"
#include "time/DateTime.h"

#include <vector>

namespace Quarn
{
namespace Util
{

// YYYYMMDD.
TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::Date& value);
// YYYYMMDD-hh:mm:ss.fffffffff
TextBuilder& operator<<(TextBuilder& builder, const Time::DateTime& value);
// YYYYMMDD-hh:mm:ss.fffffffff; throws Quarn::OutOfRangeException "dateTime"
// for a timestamp outside years 1 to 9999.
TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::Timestamp& value);
// The CPU numbers in ascending order, separated by ",".
TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::ThreadAffinity& value);
// Base64 of all the bytes; nothing for no bytes.
TextBuilder& operator<<(TextBuilder& builder, const std::vector<unsigned char>& payload);

// The name of an enumerated field, "Unknown" outside its table. Months and
// days of the week print as numbers.
#define QUARN_ICE_APPEND_NAME(Type)                                                                                    \
    inline TextBuilder& operator<<(TextBuilder& builder, ICE::iMpact::MarketData::Type::Enum value)                    \
    {                                                                                                                  \
        return builder << ICE::iMpact::MarketData::Type::toString(value);                                              \
    }
QUARN_ICE_FIELD_ENUMERATIONS(QUARN_ICE_APPEND_NAME)
#undef QUARN_ICE_APPEND_NAME

}
}
