// LogParser: turns the log lines that carry replayable data into LogEntry
// records.
//
// Each rule is a regular expression that must cover a whole line, the tag
// given to what it matches, and the numbers (from 0, the first parenthesised
// group) of the capture groups holding the line's time, its source and its
// data, with the data's encoding. Rules are tried in registration order; the
// first that matches decides.
//
// Not thread-safe: parse() reuses internal buffers. The log player serialises
// every use.
#pragma once

#include "ice/handler-core/LogEntry.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

class LogParser
{
public:
    // The highest capture group number a rule may name.
    static constexpr std::uint64_t maxCaptureIndex_ = 15;

    // No rules.
    LogParser();
    ~LogParser();

    LogParser(const LogParser&) = delete;
    LogParser& operator=(const LogParser&) = delete;

    // Registers a rule and returns its id (ids start at 1 and are never
    // reused). A rule with exactly the same pattern text is updated in place
    // (tag, indexes and type) and keeps its id. Throws Quarn::Util::Exception
    // "LogParser::AddParser() error: " followed by the regex library's text
    // for a pattern that does not compile (the id is consumed), or by
    // "the <time|source|data> index <n> is above 15" (nothing changes).
    std::uint64_t addParser(const std::string& regex, int tag, std::uint64_t timeIndex, std::uint64_t sourceIndex,
        std::uint64_t dataIndex, LogDataType::Enum type);

    // Removes the rule with that id / every rule with exactly that pattern
    // text / every rule of that tag / every rule. The others keep their
    // order; an unknown id, pattern or tag changes nothing.
    void removeParser(std::uint64_t id);
    void removeParser(const std::string& regex);
    void removeAllParsers(int tag);
    void removeAllParsers();

    // Offers the line to the rules in order. On the first full match whose
    // time capture reads as a valid time, fills entry (source, data, time,
    // tag) and returns true. A match whose time is not valid returns false
    // at once, without trying later rules; no match returns false. On false,
    // entry is untouched. A data capture that does not decode throws the
    // decoder's Quarn::Util::Exception, entry untouched. With the feeds'
    // packet rule registered, a line that no rule takes but that begins as
    // a packet record, up to " Received ", throws Quarn::Util::Exception
    // "it begins as a packet record (...) but does not end as one, ..."
    // (its final "." is missing: a cut line, or text after the ".").
    bool parse(const std::string& line, LogEntry& entry) const;
    bool parse(const char* line, std::size_t size, LogEntry& entry) const;

    // With shortcuts (the default), a rule's expression runs only on lines
    // that hold the text every match of it must contain, and the rule of the
    // feeds' packet records is read by hand first; either way the outcome is
    // the expression's. Without, every expression runs on every line: the
    // reference the shortcuts are tested against.
    void setShortcuts(bool enabled);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}
}
}
