// The text and packed-number readers of the ICE value types, fed arbitrary
// bytes: each must accept or refuse with its documented exception, and what
// it accepts must read back from its own text.
#include "ice/protocol/Date.h"
#include "ice/protocol/EnumSerializer.h"
#include "ice/protocol/Error.h"
#include "ice/protocol/ThreadAffinity.h"
#include "ice/protocol/TimeSpan.h"
#include "ice/protocol/Timestamp.h"

#include "foundation/Exception.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace Quarn::ICE::iMpact::MarketData;

namespace
{

// Runs one reader and swallows the three exception types that count as a refusal. Any other
// exception escapes and ends the run, and so does std::abort() inside `read`, because it is not an
// exception.
template <typename Read> void refusedOrAccepted(Read read)
{
    try
    {
        read();
    }
    catch (const Error&)
    {
    }
    catch (const Quarn::OutOfRangeException&)
    {
    }
    catch (const Quarn::DomainException&)
    {
    }
}

// The nanosecond format is the one that keeps every digit read: a fraction of .123456 prints as
// .123456000 and must give the same instant, where the millisecond format would drop the last
// three digits.
void timestamp(const std::string& text)
{
    refusedOrAccepted(
        [&]
        {
            const Timestamp read = Timestamp::deserialize(text);
            std::string again;
            read.toString(again, TimestampFormats::YYYYMMDDHHMMSSnsec);
            if (Timestamp::deserialize(again) != read)
                std::abort();
        });
}

void timeSpan(const std::string& text)
{
    refusedOrAccepted(
        [&]
        {
            const TimeSpan read = TimeSpan::deserialize(text);
            // Spans of millions of years print their day count cut to 32 bits.
            const TimeSpan limit(86400LL * 1000000, 0);
            // Zero minus the span gives the size of a negative one, so the limit of a million days
            // holds in both directions.
            TimeSpan negated;
            negated -= read;
            if (read > limit || negated > limit)
                return;
            std::string again;
            read.toString(again, TimeSpanFormats::SDHHMMSSnsec);
            if (TimeSpan::deserialize(again) != read)
                std::abort();
        });
}

// Compares the two printed texts, not the input, because printing puts the CPUs in ascending order
// whatever order they were given in.
void affinity(const std::string& text)
{
    refusedOrAccepted(
        [&]
        {
            std::string first;
            ThreadAffinity::deserialize(text).toString(first);
            std::string second;
            ThreadAffinity::deserialize(first).toString(second);
            if (first != second)
                std::abort();
        });
}

// Values are compared, not texts, since names are read in any letter case: "bid" prints as "Bid".
// The reader gets a C string, so it sees nothing after the first NUL of the input.
template <typename E> void name(const std::string& text)
{
    refusedOrAccepted(
        [&]
        {
            const typename E::Enum value = E::deserialize(text.c_str());
            if (E::deserialize(E::toString(value)) != value)
                std::abort();
        });
}

void packed(std::uint64_t number)
{
    refusedOrAccepted([&] { Date::deserialize(number); });
    refusedOrAccepted([&] { YearMonth::deserialize(number); });
    refusedOrAccepted([&] { Timestamp::deserialize(number, TimestampFormats::YYYYMMDDHHMMSS); });
    refusedOrAccepted([&] { Timestamp::deserialize(number, TimestampFormats::YYYYMMDDHHMMSSmsec); });
    // Unlike the calls above, these two stand outside refusedOrAccepted, so any exception they
    // throw is a finding.
    TimeSpan::deserialize(number, TimeSpanFormats::HHMMSS);
    TimeSpan::deserialize(number, TimeSpanFormats::HHMMSSmsec);
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    timestamp(text);
    timeSpan(text);
    affinity(text);
#define QUARN_FUZZ_NAME(Type) name<Type>(text);
    QUARN_ICE_ENUMERATIONS(QUARN_FUZZ_NAME)
#undef QUARN_FUZZ_NAME
    std::uint64_t number = 0;
    // Takes at most the first eight bytes. A shorter input leaves the remaining bytes zero, and an
    // empty one skips the copy and tests the number 0.
    if (size != 0)
        std::memcpy(&number, data, size < sizeof(number) ? size : sizeof(number));
    packed(number);
    return 0;
}
