#include "foundation/LogRateLimiter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{

constexpr std::uint64_t s_ms = 1000000;

// A record offered: kind, source, time; then whether it is written and the
// count handed with it.
struct Offer
{
    std::int32_t kind;
    const char* source;
    std::uint64_t atMs;
    bool written;
    std::uint64_t leftOut;
};

TEST(LogRateLimiter, OneRecordPerIntervalOfAPairTheRestCounted)
{
    struct Case
    {
        const char* name;
        std::vector<Offer> offers;
        // What flush reports afterwards, "kind source count" each.
        std::vector<std::string> flushed;
    };
    const Case cases[] = {
        {"first of a pair written", {{9, "310IA", 0, true, 0}}, {}},
        {"repeats within the interval counted",
         {{9, "310IA", 0, true, 0}, {9, "310IA", 100, false, 0}, {9, "310IA", 249, false, 0}},
         {"9 310IA 2"}},
        {"the count comes with the next record written",
         {{9, "310IA", 0, true, 0}, {9, "310IA", 100, false, 0}, {9, "310IA", 200, false, 0},
          {9, "310IA", 250, true, 2}, {9, "310IA", 260, false, 0}},
         {"9 310IA 1"}},
        {"pairs apart: another source, another kind",
         {{9, "310IA", 0, true, 0}, {9, "310IB", 1, true, 0}, {2, "310IA", 2, true, 0}, {9, "310IA", 3, false, 0},
          {9, "310IB", 4, false, 0}},
         {"9 310IA 1", "9 310IB 1"}},
        {"a clock stepping back writes nothing",
         {{9, "310IA", 1000, true, 0}, {9, "310IA", 500, false, 0}, {9, "310IA", 1249, false, 0},
          {9, "310IA", 1250, true, 2}},
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Quarn::LogRateLimiter limiter(250 * s_ms);
        for (const Offer& offer : c.offers)
        {
            SCOPED_TRACE(offer.atMs);
            std::uint64_t leftOut = 99;
            EXPECT_EQ(offer.written, limiter.admit(offer.kind, offer.source, offer.atMs * s_ms, leftOut));
            if (offer.written)
            {
                EXPECT_EQ(offer.leftOut, leftOut);
            }
        }
        std::vector<std::string> flushed;
        const std::size_t pairs = limiter.flush([&](std::int32_t kind, const std::string& source, std::uint64_t count) {
            flushed.push_back(std::to_string(kind) + " " + source + " " + std::to_string(count));
        });
        EXPECT_EQ(c.flushed, flushed);
        EXPECT_EQ(c.flushed.size(), pairs);
        // Reported once: a second flush has nothing.
        EXPECT_EQ(0u, limiter.flush([](std::int32_t, const std::string&, std::uint64_t) {}));
    }
}

}
