// LogRateLimiter: keeps one repeated record from filling a log file.
//
// Records are told apart by a kind (an issue or error code) and a source (a
// feed, a connection). Of one kind and source, the first record is written
// and then at most one per interval; the others are counted, and the count
// is handed to the caller with the next record written of that kind and
// source, or by flush, so that the log says how many were left out. What
// the client is told besides the log is not the limiter's business.
//
// A check costs a look over the pairs seen so far (as many as a component
// has sources and kinds of repeated record: a few) and allocates only on the
// first record of a pair.
//
// Thread safety: none; the owner serialises calls (a channel's lock).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Quarn
{

class LogRateLimiter
{
public:
    // At most one record of a kind and source per `intervalNs` (nanoseconds
    // of the caller's clock).
    explicit LogRateLimiter(std::uint64_t intervalNs) noexcept
        : intervalNs_(intervalNs)
    {
    }

    // Whether the record of `kind` from `source` at `nowNs` is to be
    // written: true for the first of its pair, and for the first one at
    // least the interval after the last one written; then `leftOut` is the
    // number of records of the pair left out since the last one written (0
    // for none). Otherwise the record is counted and false returned. A clock
    // that steps back writes nothing until it has come forward again.
    bool admit(std::int32_t kind, const std::string& source, std::uint64_t nowNs, std::uint64_t& leftOut);

    // Hands each pair with records left out to `report(kind, source,
    // leftOut)`, and counts them as reported. Returns the number of pairs
    // reported.
    template <typename Report>
    std::size_t flush(Report&& report)
    {
        std::size_t reported = 0;
        for (Pair& pair : pairs_)
        {
            if (pair.leftOut == 0)
                continue;
            const std::uint64_t leftOut = pair.leftOut;
            pair.leftOut = 0;
            ++reported;
            report(pair.kind, static_cast<const std::string&>(pair.source), leftOut);
        }
        return reported;
    }

    // Forgets every pair: the next record of each is written.
    void clear() noexcept { pairs_.clear(); }

private:
    struct Pair
    {
        std::int32_t kind;
        std::string source;
        // When the last record of the pair was written.
        std::uint64_t writtenNs;
        // Records left out since then.
        std::uint64_t leftOut;
    };

    std::uint64_t intervalNs_;
    std::vector<Pair> pairs_;
};

}
