// The foundation, time and decimal operations that the CME library calls, with
// the forms it calls them in: a change of any of these signatures breaks this
// file before it breaks the code that relies on them.
#include "foundation/Base64Encoding.h"
#include "foundation/Exception.h"
#include "foundation/NumericTraits.h"
#include "foundation/StringUtils.h"
#include "foundation/XmlElement.h"
#include "foundation/XmlParser.h"
#include "time/Clocks.h"
#include "threads/CurrentThread.h"
#include "time/DateTime.h"
#include "foundation/Decimal.h"
#include "time/Formatters.h"
#include "threads/Mutex.h"
#include "threads/Semaphore.h"
#include "time/TimeSpan.h"
#include "time/Timer.h"

#include <gtest/gtest.h>

#include <istream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace
{

// An lvalue of T, for unevaluated operands; never defined.
template <typename T>
T& a();

// The expression is only an operand of decltype and so is never evaluated, which is why a<T>()
// needs no definition and why no lock is taken and no thread sleeps. The match is exact: a
// function returning std::string fails where const std::string& is listed, although most callers
// would still compile. A comma inside the call's parentheses is harmless, but one in a bare
// template argument list would split the macro's arguments.
#define QUARN_CALL_GIVES(expression, Type) static_assert(std::is_same_v<decltype(expression), Type>, #expression)

// Foundation.
QUARN_CALL_GIVES(Quarn::Platform::Error(std::string()), Quarn::Platform::Error);
// A const type given to a<> makes a const lvalue, so this line also requires explain to be
// callable on a const Error. The same holds for the const elements, timers, spans and decimals
// below.
QUARN_CALL_GIVES(a<const Quarn::Platform::Error>().explain(a<std::string>()), void);
// The last argument is a modifiable lvalue that takes the number, while the bool result reports
// success. The length is passed separately from the pointer.
QUARN_CALL_GIVES(Quarn::UInt16Traits::parse(a<const char*>(), a<unsigned long>(), a<unsigned short>()), bool);
QUARN_CALL_GIVES(Quarn::UInt32Traits::parse(a<const char*>(), a<unsigned long>(), a<unsigned int>()), bool);
QUARN_CALL_GIVES(Quarn::Util::Base64Encoding::decode(&a<std::vector<unsigned char>>(), a<const std::string>()), void);
QUARN_CALL_GIVES(Quarn::Util::Base64Encoding::encode(&a<std::string>(), a<const void*>(), a<unsigned long>()), void);
QUARN_CALL_GIVES(Quarn::Util::split(a<const std::string>(), a<const std::string>(), &a<std::vector<std::string>>()),
                 std::size_t);
QUARN_CALL_GIVES(a<const Quarn::Xml::Element>().name(), const std::string&);
QUARN_CALL_GIVES(a<const Quarn::Xml::Element>().value(), const std::string&);
QUARN_CALL_GIVES(a<const Quarn::Xml::Element>().child("x", 0), const Quarn::Xml::Element&);
QUARN_CALL_GIVES(a<const Quarn::Xml::Element>().attribute(a<const std::string>(), &a<std::string>()), bool);
QUARN_CALL_GIVES(a<const Quarn::Xml::Element>().requiredAttribute(a<const std::string>()), std::string);
QUARN_CALL_GIVES(a<Quarn::Xml::Parser>().parse(a<std::istream>()), const Quarn::Xml::Element&);
// Convertibility is enough here, unlike the exact matches above: the iterator may yield a pointer
// or a reference to one, as long as it can serve as a const Element pointer.
static_assert(std::is_convertible_v<decltype(*a<const Quarn::Xml::Element>().children().begin()),
                                     const Quarn::Xml::Element*>);

// Time and concurrency.
using Quarn::Time::DateTime;
using Quarn::Time::TimeSpan;
QUARN_CALL_GIVES(Quarn::Concurrency::CurrentThread::sleep(a<const TimeSpan>()), void);
QUARN_CALL_GIVES(Quarn::Concurrency::Mutex(), Quarn::Concurrency::Mutex);
QUARN_CALL_GIVES(a<Quarn::Concurrency::Mutex>().acquire(), void);
QUARN_CALL_GIVES(a<Quarn::Concurrency::Mutex>().tryAcquire(), bool);
QUARN_CALL_GIVES(a<Quarn::Concurrency::Mutex>().release(), void);
QUARN_CALL_GIVES(a<Quarn::Concurrency::Semaphore>().acquire(a<const TimeSpan>()), bool);
QUARN_CALL_GIVES(a<Quarn::Concurrency::Semaphore>().release(1u), void);
QUARN_CALL_GIVES(Quarn::Time::Accurate::now(), DateTime);
QUARN_CALL_GIVES(Quarn::Time::Accurate::utcNow(), DateTime);
QUARN_CALL_GIVES(DateTime(a<const TimeSpan>()), DateTime);
QUARN_CALL_GIVES(a<const DateTime>().getDate(a<Quarn::Time::YearMonthDay>()), void);
QUARN_CALL_GIVES(DateTime(1970u, Quarn::Time::Months::January, 1u), DateTime);
QUARN_CALL_GIVES(DateTime(1970u, Quarn::Time::Months::January, 1u, 0u, 0u, 0u,
                          Quarn::Time::SubsecondValue<unsigned long>(0)),
                 DateTime);
QUARN_CALL_GIVES(DateTime::parse(a<const char*>(), a<unsigned long>(), a<DateTime>()), bool);
// The formatters are function objects: a default-constructed temporary is called with the value
// and a string. The call returns void, so the text comes back through the string argument.
QUARN_CALL_GIVES(Quarn::Time::HHMMSSFormatter()(a<const TimeSpan>(), a<std::string>()), void);
QUARN_CALL_GIVES(Quarn::Time::HHMMSSmsecFormatter()(a<const TimeSpan>(), a<std::string>()), void);
QUARN_CALL_GIVES(Quarn::Time::SDHHMMSSnsecFormatter()(a<const TimeSpan>(), a<std::string>()), void);
QUARN_CALL_GIVES(Quarn::Time::YYYYMMDDFormatter()(a<const DateTime>(), a<std::string>()), void);
QUARN_CALL_GIVES(Quarn::Time::YYYYMMDDHHMMSSFormatter()(a<const DateTime>(), a<std::string>()), void);
QUARN_CALL_GIVES(Quarn::Time::YYYYMMDDHHMMSSmsecFormatter()(a<const DateTime>(), a<std::string>()), void);
QUARN_CALL_GIVES(Quarn::Time::YYYYMMDDHHMMSSnsecFormatter()(a<const DateTime>(), a<std::string>()), void);
// This asks for an implicit conversion, so a MillisecondSpan can be passed directly where a
// TimeSpan is expected. Making the conversion explicit would fail here.
static_assert(std::is_convertible_v<Quarn::Time::MillisecondSpan, TimeSpan>);
QUARN_CALL_GIVES(a<Quarn::Time::Timer>().start(), void);
QUARN_CALL_GIVES(a<const Quarn::Time::Timer>().sinceStart(), TimeSpan);
QUARN_CALL_GIVES(TimeSpan(1L, Quarn::Time::SubsecondValue<long>(0)), TimeSpan);
QUARN_CALL_GIVES(a<const TimeSpan>().nanoseconds(), std::int32_t);
// The result must be a reference, not a copy, so that a compound assignment can be used further as
// an lvalue.
QUARN_CALL_GIVES(a<TimeSpan>() += a<const TimeSpan>(), TimeSpan&);
QUARN_CALL_GIVES(a<TimeSpan>() -= a<const TimeSpan>(), TimeSpan&);
QUARN_CALL_GIVES(a<const TimeSpan>() < a<const TimeSpan>(), bool);

// Decimal.
QUARN_CALL_GIVES(Quarn::Decimal(1), Quarn::Decimal);
// The int and long forms are both listed because an overload set can accept one and be ambiguous
// for the other.
QUARN_CALL_GIVES(Quarn::Decimal(1L), Quarn::Decimal);
QUARN_CALL_GIVES(Quarn::Decimal(1L, -9), Quarn::Decimal);
QUARN_CALL_GIVES(a<const Quarn::Decimal>() == a<const Quarn::Decimal>(), bool);
QUARN_CALL_GIVES(a<const Quarn::Decimal>() != a<const Quarn::Decimal>(), bool);
QUARN_CALL_GIVES(a<const Quarn::Decimal>() < a<const Quarn::Decimal>(), bool);
QUARN_CALL_GIVES(a<const Quarn::Decimal>() <= a<const Quarn::Decimal>(), bool);
QUARN_CALL_GIVES(a<const Quarn::Decimal>() * a<const Quarn::Decimal>(), Quarn::Decimal);

#undef QUARN_CALL_GIVES

// This is the only part of the file that does its checking at run time; the assertions above fix
// types but say nothing about values.
TEST(SharedServices, BehavioursTheHandlerReliesOn)
{
    // Version texts: white space and a plus sign before the digits, nothing after.
    unsigned short value = 7;
    // The length 7 covers the blank, the plus sign and five digits; 65535 is the largest value an
    // unsigned short of 16 bits holds.
    EXPECT_TRUE(Quarn::UInt16Traits::parse(" +65535", 7, value));
    EXPECT_EQ(value, 65535);
    EXPECT_FALSE(Quarn::UInt16Traits::parse("1 ", 2, value));
    EXPECT_FALSE(Quarn::UInt16Traits::parse("65536", 5, value));
    // Both rejected texts must leave the output alone: the value is still the 65535 of the first
    // parse, not 1 from "1 " nor 0 from a wrapped 65536.
    EXPECT_EQ(value, 65535);

    // Decimal equality by value across exponents; thresholds multiply.
    EXPECT_TRUE(Quarn::Decimal(1200L, -2) == Quarn::Decimal(12L));
    // 25 with exponent -2 is 0.25, and four times that must equal 1 whatever exponent the product
    // carries.
    EXPECT_TRUE(Quarn::Decimal(25L, -2) * Quarn::Decimal(4) == Quarn::Decimal(1));
    // -10 with exponent -1 is also -1, so the operands are equal and only the equality half of <=
    // can make this true. Comparing mantissas alone would give -1 <= -10, which is false.
    EXPECT_TRUE(Quarn::Decimal(-1L, 0) <= Quarn::Decimal(-10L, -1));

    // The epoch and the nanosecond form of the log files.
    const DateTime epoch(1970u, Quarn::Time::Months::January, 1u);
    std::string text;
    Quarn::Time::YYYYMMDDHHMMSSnsecFormatter()(epoch, text);
    EXPECT_EQ(text, "19700101-00:00:00.000000000");
}

}
