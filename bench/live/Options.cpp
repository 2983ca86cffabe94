/*
 * Turns the command line into an Options, prints the usage text and formats send rates. The parser
 * walks argv once and each branch writes its field straight away, so after a false return the
 * Options may be partly changed and exitCode tells the caller how to end. A rate of 0 means
 * unpaced in all of this: parseRate produces it, rateText prints it as a word, and measuredPackets
 * puts the ceiling rate in its place.
 */
#include "bench/live/Options.h"

#include "bench/live/LiveRun.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace Quarn::Bench::Live
{

std::string rateText(std::uint64_t rate)
{
    // Zero has to be tested first, because 0 % 1000 is also 0 and would print as "0k".
    if (rate == 0)
        return "unpaced";
    // Only whole thousands take the short form, so no digits are lost: 250000 gives "250k", while
    // 1500 stays "1500".
    if (rate % 1000 == 0)
        return std::to_string(rate / 1000) + "k";
    return std::to_string(rate);
}

namespace
{

// Empty pieces are dropped, so "1k,,10k," gives two pieces and an empty text gives none.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    std::string piece;
    std::istringstream in(text);
    while (std::getline(in, piece, separator))
        if (!piece.empty())
            pieces.push_back(piece);
    return pieces;
}

// Reads a number with an optional k: for "2.5k" strtod yields 2.5 and stops at the k, which sets
// the scale to 1000, and the rate becomes 2500. The words for unpaced are handled first, since
// they are the one way to get a rate of 0.
bool parseRate(const std::string& text, std::uint64_t& rate)
{
    if (text == "unpaced" || text == "max")
    {
        rate = 0;
        return true;
    }
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    double scale = 1;
    if (end != nullptr && (*end == 'k' || *end == 'K'))
    {
        scale = 1000;
        ++end;
    }
    // Rejects text without a number and anything left after the number or its k. A lone "k" passes
    // the pointer tests, because end has moved past it, but fails on its value of 0. Writing the
    // test as !(value > 0) also rejects NaN.
    if (end == text.c_str() || end == nullptr || *end != '\0' || !(value > 0))
        return false;
    rate = static_cast<std::uint64_t>(value * scale);
    // The cast cuts off fractions, so "0.5" becomes 0 here and is refused; accepted, it would mean
    // unpaced.
    return rate > 0;
}

// The names as --config takes them, separated by commas.
std::string commaList(const std::vector<std::string>& names)
{
    std::string list;
    for (const std::string& name : names)
        list += (list.empty() ? "" : ",") + name;
    return list;
}

// `configs` names the program's configurations, `defaults` those it runs
// without --config.
void printUsage(FILE* out, const char* program, const std::vector<std::string>& configs, const std::string& defaults)
{
    // The temporary string from commaList lives until the end of this statement, so its c_str()
    // stays valid for the call.
    std::fprintf(out,
                 "usage: %s [flags]\n"
                 "  --config %s\n"
                 "                 configurations to run (default %s)\n"
                 "  --rates 1k,10k,100k,250k,500k,unpaced   send rates in packets/s, k for thousands; unpaced\n"
                 "                 sends back to back (default all of these)\n"
                 "  --seconds S    length of each rate's measured phase (default 2; unpaced: at most S)\n"
                 "  --idle-seconds S   length of the idle measurement (default 1)\n"
                 "  --no-hole      skip the run with one datagram left out\n"
                 "  --hole-packets N   packets of the busy hole rows, at 10k/s (default 15000)\n"
                 "  --recovery-wait S  how long the recovery rows wait for whole books (default 3)\n"
                 "  --spread even|one   traffic over the channels or groups of a configuration: in turn over\n"
                 "                 all (default) or all on the first (the others joined and quiet)\n"
                 "  --workers N    CME feed engine workers, 1 to 16 (default 1)\n"
                 "  --no-pin       bind no thread to a CPU\n"
                 "  --library-only no plain receivers (the library alone, e.g. under callgrind)\n"
                 "  --csv FILE     also append the CSV lines to FILE (may be given more than once)\n"
                 "Runs inside a network namespace whose loopback carries multicast (scripts/bench-live).\n",
                 program, commaList(configs).c_str(), defaults.c_str());
}

} // namespace

// Finds the size of the largest single step, not the sum of the steps. With rates 10k and unpaced,
// 2 seconds and a hole run of 15000 packets, the candidates are 15000, 20000 and 500000 * 2 =
// 1000000, and the result is 1000000.
std::size_t Options::measuredPackets() const
{
    std::size_t most = hole ? holePackets : 0;
    for (std::uint64_t rate : rates)
    {
        const double perSecond = rate == 0 ? s_unpacedCeilingPerSecond : static_cast<double>(rate);
        most = std::max(most, static_cast<std::size_t>(perSecond * seconds));
    }
    return most;
}

// Writes exitCode only when it returns false: 0 after --help, 2 after a bad argument. `configs`
// must not be empty when --config is given, because its first name supplies the program's prefix.
bool parseOptions(int argc, char** argv, const std::vector<std::string>& configs, const char* program,
                  Options& options, int& exitCode)
{
    // Taken before the loop, since --config clears options.configs and the usage text must still
    // show the defaults. Configurations the caller has already set take precedence over the full
    // list.
    const std::string defaults = commaList(options.configs.empty() ? configs : options.configs);
    if (options.configs.empty())
        options.configs = configs;
    for (int i = 1; i < argc; ++i)
    {
        const std::string flag = argv[i];
        const bool hasValue = i + 1 < argc;
        // Looked up for whatever flag stands here, but only the branches that use it advance i, so
        // the argument after a plain switch is still parsed as a flag of its own.
        const std::string value = hasValue ? argv[i + 1] : std::string();
        bool bad = false;
        // The switches without a value are tested before hasValue, so they may stand last on the
        // line. Any other flag, known or not, is bad when nothing follows it.
        if (flag == "--help" || flag == "-h")
        {
            printUsage(stdout, program, configs, defaults);
            exitCode = 0;
            return false;
        }
        else if (flag == "--no-hole")
            options.hole = false;
        else if (flag == "--no-pin")
            options.pin = false;
        else if (flag == "--library-only")
            options.libraryOnly = true;
        else if (!hasValue)
            bad = true;
        else if (flag == "--config")
        {
            // Names of the other library's program (the other prefix) are
            // left to it.
            const std::string own = configs.front().substr(0, 4);
            // A list replaces the defaults and any earlier --config. If the program's own prefix
            // is "cme-", a name starting with "ice-" is passed over silently, while an unlisted
            // "cme-" name or one with neither prefix is an error.
            options.configs.clear();
            for (const std::string& c : split(value, ','))
                if (std::find(configs.begin(), configs.end(), c) != configs.end())
                    options.configs.push_back(c);
                else if (!((c.rfind("cme-", 0) == 0 || c.rfind("ice-", 0) == 0) && c.rfind(own, 0) != 0))
                {
                    // The loop goes on after an unknown name, so each one in the list gets its own
                    // message before the parse fails.
                    std::fprintf(stderr, "%s: unknown config '%s'\n", program, c.c_str());
                    bad = true;
                }
            ++i;
        }
        else if (flag == "--rates")
        {
            options.rates.clear();
            for (const std::string& piece : split(value, ','))
            {
                std::uint64_t rate = 0;
                if (!parseRate(piece, rate))
                {
                    std::fprintf(stderr, "%s: bad rate '%s' (a number of packets per second, with k for "
                                         "thousands, or 'unpaced')\n",
                                 program, piece.c_str());
                    bad = true;
                }
                // A piece that failed is pushed as well, but `bad` then makes the whole parse
                // return false.
                options.rates.push_back(rate);
            }
            ++i;
        }
        else if (flag == "--recovery-wait")
        {
            options.recoveryWaitSeconds = std::atof(value.c_str());
            // atof gives 0 for text without a number, which this range refuses; the negated form
            // refuses NaN too.
            if (!(options.recoveryWaitSeconds > 0 && options.recoveryWaitSeconds <= 120))
            {
                std::fprintf(stderr, "%s: --recovery-wait wants seconds in (0, 120], not '%s'\n", program,
                             value.c_str());
                bad = true;
            }
            ++i;
        }
        else if (flag == "--seconds" || flag == "--idle-seconds")
        {
            const double seconds = std::atof(value.c_str());
            if (!(seconds > 0 && seconds <= 60))
            {
                std::fprintf(stderr, "%s: %s wants seconds in (0, 60], not '%s'\n", program, flag.c_str(),
                             value.c_str());
                bad = true;
            }
            (flag == "--seconds" ? options.seconds : options.idleSeconds) = seconds;
            ++i;
        }
        else if (flag == "--hole-packets")
        {
            options.holePackets = static_cast<std::size_t>(std::atoll(value.c_str()));
            // A negative number turns into a huge one in the cast to size_t and fails the upper
            // limit; text without a number gives 0 and fails the lower one.
            if (options.holePackets < 2000 || options.holePackets > 1000000)
            {
                std::fprintf(stderr, "%s: --hole-packets wants 2000 to 1000000, not '%s'\n", program, value.c_str());
                bad = true;
            }
            ++i;
        }
        else if (flag == "--spread")
        {
            if (value != "even" && value != "one")
            {
                std::fprintf(stderr, "%s: --spread wants even or one, not '%s'\n", program, value.c_str());
                bad = true;
            }
            options.spreadEven = value == "even";
            ++i;
        }
        else if (flag == "--workers")
        {
            options.workers = std::atoi(value.c_str());
            if (options.workers < 1 || options.workers > 16)
            {
                std::fprintf(stderr, "%s: --workers wants 1 to 16, not '%s'\n", program, value.c_str());
                bad = true;
            }
            ++i;
        }
        else if (flag == "--csv")
        {
            // Files add up over repeated flags, unlike --config and --rates, which start their
            // lists afresh.
            options.csvFiles.push_back(value);
            ++i;
        }
        else
            bad = true;
        // Shared end of the failing branches. `flag` is a copy made before i moved on, so the
        // message still names the flag and not its value.
        if (bad)
        {
            std::fprintf(stderr, "%s: bad argument '%s'\n", program, flag.c_str());
            printUsage(stderr, program, configs, defaults);
            exitCode = 2;
            return false;
        }
    }
    return true;
}

}
