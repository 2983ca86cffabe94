#include "ice/handler-core/LogParser.h"

#include "foundation/Base64Encoding.h"
#include "foundation/HexEncoding.h"
#include "foundation/UtilException.h"
#include "ice/handler-core/LogTimeText.h"

#include <pcre.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

namespace
{

// A capture: a piece of the line, empty for a group that took no part.
struct Capture
{
    const char* data;
    std::size_t size;
};

// One rule's expression, compiled as the whole-line match "(?:pattern)\z"
// applied at the start of the line, which is what a full match of the PCRE
// C++ wrapper does, through the same library. The match runs JIT-compiled
// where the library offers it, on its own bounded stack, so that no pattern
// and no line can overflow the thread's stack; the interpreter (where there
// is no JIT) is held to a recursion limit for the same reason. A match that
// hits a limit counts as no match.
class CompiledRule
{
public:
    // Throws Util::Exception with the library's text for a pattern that
    // does not compile.
    explicit CompiledRule(const std::string& pattern)
    {
        const char* error = nullptr;
        int offset = 0;
        // The pattern on its own first, so that the error text is the one
        // of the pattern as written.
        pcre* alone = pcre_compile(pattern.c_str(), 0, &error, &offset, nullptr);
        if (alone == nullptr)
            throw Util::Exception(std::string("LogParser::AddParser() error: ") + (error ? error : "invalid pattern"));
        pcre_free(alone);
        const std::string wrapped = "(?:" + pattern + ")\\z";
        // Anchored when compiled: the JIT code serves no match-time anchoring.
        regex_ = pcre_compile(wrapped.c_str(), PCRE_ANCHORED, &error, &offset, nullptr);
        if (regex_ == nullptr)
            throw Util::Exception(std::string("LogParser::AddParser() error: ") + (error ? error : "invalid pattern"));
        pcre_fullinfo(regex_, nullptr, PCRE_INFO_CAPTURECOUNT, &groups_);
        extra_ = pcre_study(regex_, PCRE_STUDY_JIT_COMPILE, &error);
        if (extra_ == nullptr)
        {
            extra_ = static_cast<pcre_extra*>(pcre_malloc(sizeof(pcre_extra)));
            if (extra_ == nullptr)
            {
                pcre_free(regex_);
                throw std::bad_alloc();
            }
            std::memset(extra_, 0, sizeof(pcre_extra));
        }
        extra_->flags |= PCRE_EXTRA_MATCH_LIMIT_RECURSION;
        extra_->match_limit_recursion = s_recursionLimit;
        jitStack_ = pcre_jit_stack_alloc(s_jitStackStart, s_jitStackMax);
        if (jitStack_ != nullptr)
            pcre_assign_jit_stack(extra_, nullptr, jitStack_);
    }

    ~CompiledRule()
    {
        if (jitStack_ != nullptr)
            pcre_jit_stack_free(jitStack_);
        pcre_free_study(extra_);
        pcre_free(regex_);
    }

    CompiledRule(const CompiledRule&) = delete;
    CompiledRule& operator=(const CompiledRule&) = delete;

    // Whether the whole line matches with at least `groups` groups; fills
    // the first `groups` captures.
    bool fullMatch(const char* line, std::size_t size, std::size_t groups, Capture* captures) const
    {
        if (groups > static_cast<std::size_t>(groups_) || size > static_cast<std::size_t>(INT32_MAX))
            return false;
        int offsets[(LogParser::maxCaptureIndex_ + 2) * 3];
        const int found = pcre_exec(regex_, extra_, line, static_cast<int>(size), 0, 0,
            offsets, static_cast<int>(sizeof(offsets) / sizeof(offsets[0])));
        if (found < 0)
            return false;
        // pcre_exec reports the pairs up to the last group set (0: every pair
        // of the vector); later groups and groups that took no part are empty.
        const std::size_t setPairs = found == 0 ? sizeof(offsets) / sizeof(offsets[0]) / 3 : static_cast<std::size_t>(found);
        for (std::size_t i = 0; i < groups; ++i)
        {
            const int begin = i + 1 < setPairs ? offsets[2 * (i + 1)] : -1;
            if (begin < 0)
                captures[i] = Capture{line, 0};
            else
                captures[i] = Capture{line + begin, static_cast<std::size_t>(offsets[2 * (i + 1) + 1] - begin)};
        }
        return true;
    }

private:
    static constexpr unsigned long s_recursionLimit = 4000;
    static constexpr int s_jitStackStart = 32 * 1024;
    static constexpr int s_jitStackMax = 1024 * 1024;

    pcre* regex_ = nullptr;
    pcre_extra* extra_ = nullptr;
    pcre_jit_stack* jitStack_ = nullptr;
    int groups_ = 0;
};

constexpr std::size_t s_maxGroups = LogParser::maxCaptureIndex_ + 1;

// The text that every line a rule matches must contain, read off the top
// level of its pattern: the runs of literal characters between the other
// elements, in order, and whether the first run starts the line and the last
// one ends it. Testing a line for them costs a few memchr calls, far less
// than the expression, and passes over most lines of a log, which no rule
// takes. Anything the reading does not follow (alternation at the top level,
// counted repeats, options, verbs, quoting, escapes other than the common
// character types and assertions) leaves the rule without a pre-test; a
// group or a class is passed over whole and only ends a run. The reading may
// only ever find less than a match needs, never more.
class RequiredText
{
public:
    // False, leaving nothing, for a pattern the reading does not follow.
    bool read(const std::string& written)
    {
        // The library compiles the pattern up to its first zero character.
        const std::string pattern(written.c_str());
        if (!plain(pattern))
            return false;
        std::string run;
        bool runAtStart = false;
        bool anyElement = false;
        bool lastLiteral = false;
        const auto endRun = [&] {
            if (!run.empty())
            {
                if (runAtStart && literals_.empty())
                    prefix_ = true;
                add(run);
                run.clear();
            }
        };
        const auto literal = [&](char c) {
            if (run.empty())
                runAtStart = !anyElement;
            run += c;
            lastLiteral = true;
        };
        std::size_t i = 0;
        const std::size_t n = pattern.size();
        while (i < n)
        {
            const char c = pattern[i];
            bool isLiteral = false;
            switch (c)
            {
            case '\\':
            {
                if (i + 1 >= n)
                    return reset();
                const char next = pattern[i + 1];
                if (std::isalnum(static_cast<unsigned char>(next)) != 0)
                {
                    if (std::strchr("dDsSwWbBAzZGhHvV", next) == nullptr)
                        return reset();
                    endRun();
                }
                else
                {
                    literal(next);
                    isLiteral = true;
                }
                i += 2;
                break;
            }
            case '(':
                if (i + 1 < n && (pattern[i + 1] == '*' || (pattern[i + 1] == '?' && (i + 2 >= n || pattern[i + 2] != ':'))))
                    return reset();
                endRun();
                if (!skipGroup(pattern, i))
                    return reset();
                break;
            case '[':
                endRun();
                if (!skipClass(pattern, i))
                    return reset();
                break;
            case '?':
            case '*':
                // The atom before is optional: a literal one leaves the run.
                if (lastLiteral)
                    run.pop_back();
                endRun();
                ++i;
                break;
            case '+':
                endRun();
                ++i;
                break;
            case '{':
            case '|':
            case ')':
                return reset();
            case '^':
            case '$':
            case '.':
                endRun();
                ++i;
                break;
            default:
                literal(c);
                isLiteral = true;
                ++i;
                break;
            }
            lastLiteral = isLiteral;
            anyElement = true;
        }
        suffix_ = lastLiteral && !run.empty();
        endRun();
        if (literals_.empty())
            return reset();
        return true;
    }

    // False when the line cannot match.
    bool mayMatch(const char* line, std::size_t size) const
    {
        const char* at = line;
        const char* const end = line + size;
        if (prefix_)
        {
            const Literal& first = literals_.front();
            if (size < first.text.size() || std::memcmp(line, first.text.data(), first.text.size()) != 0)
                return false;
        }
        if (suffix_)
        {
            const Literal& last = literals_.back();
            if (size < last.text.size() ||
                std::memcmp(end - last.text.size(), last.text.data(), last.text.size()) != 0)
                return false;
        }
        // The last literal, when it ends the line, was found above; it must
        // only not overlap the ones before.
        const std::size_t searched = literals_.size() - (suffix_ ? 1 : 0);
        for (std::size_t i = 0; i < searched; ++i)
        {
            at = find(at, end, literals_[i]);
            if (at == nullptr)
                return false;
            at += literals_[i].text.size();
        }
        return !suffix_ || static_cast<std::size_t>(end - at) >= literals_.back().text.size();
    }

private:
    struct Literal
    {
        std::string text;
        // The character searched for: the first one that cannot be in Base64
        // text, which makes up most of a log's bytes, so that memchr skips it.
        std::size_t anchor;
    };

    bool reset()
    {
        literals_.clear();
        prefix_ = suffix_ = false;
        return false;
    }

    void add(const std::string& text)
    {
        std::size_t anchor = 0;
        for (std::size_t i = 0; i < text.size(); ++i)
        {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (std::isalnum(c) == 0 && c != '+' && c != '/' && c != '=')
            {
                anchor = i;
                break;
            }
        }
        literals_.push_back(Literal{text, anchor});
    }

    // The first place at or after `from` where the literal lies, or null.
    static const char* find(const char* from, const char* end, const Literal& literal)
    {
        const std::size_t length = literal.text.size();
        if (static_cast<std::size_t>(end - from) < length)
            return nullptr;
        const char key = literal.text[literal.anchor];
        const char* scan = from + literal.anchor;
        const char* const last = end - (length - literal.anchor);
        while (scan <= last)
        {
            const auto* hit = static_cast<const char*>(std::memchr(scan, key, static_cast<std::size_t>(last - scan) + 1));
            if (hit == nullptr)
                return nullptr;
            const char* begin = hit - literal.anchor;
            if (std::memcmp(begin, literal.text.data(), length) == 0)
                return begin;
            scan = hit + 1;
        }
        return nullptr;
    }

    // No quoting, comment or verb anywhere (they change what the characters
    // after them are).
    static bool plain(const std::string& pattern)
    {
        for (std::size_t i = 0; i < pattern.size(); ++i)
        {
            if (pattern[i] == '\\')
            {
                if (i + 1 < pattern.size() && (pattern[i + 1] == 'Q' || pattern[i + 1] == 'E'))
                    return false;
                ++i;
            }
            else if (pattern[i] == '(' && i + 1 < pattern.size() &&
                (pattern[i + 1] == '*' || (pattern[i + 1] == '?' && i + 2 < pattern.size() && pattern[i + 2] == '#')))
            {
                return false;
            }
        }
        return true;
    }

    // From the '[' at i to after its ']'. False for a POSIX class or an
    // unterminated class.
    static bool skipClass(const std::string& pattern, std::size_t& i)
    {
        std::size_t j = i + 1;
        if (j < pattern.size() && pattern[j] == '^')
            ++j;
        if (j < pattern.size() && pattern[j] == ']')
            ++j;
        while (j < pattern.size() && pattern[j] != ']')
        {
            if (pattern[j] == '\\')
                j += 2;
            else if (pattern[j] == '[' && j + 1 < pattern.size() &&
                (pattern[j + 1] == ':' || pattern[j + 1] == '.' || pattern[j + 1] == '='))
                return false;
            else
                ++j;
        }
        if (j >= pattern.size())
            return false;
        i = j + 1;
        return true;
    }

    // From the '(' at i to after its ')'.
    static bool skipGroup(const std::string& pattern, std::size_t& i)
    {
        std::size_t depth = 1;
        std::size_t j = i + 1;
        while (j < pattern.size() && depth > 0)
        {
            const char c = pattern[j];
            if (c == '\\')
            {
                j += 2;
            }
            else if (c == '[')
            {
                if (!skipClass(pattern, j))
                    return false;
            }
            else
            {
                depth += c == '(' ? 1 : 0;
                depth -= c == ')' ? 1 : 0;
                ++j;
            }
        }
        if (depth != 0)
            return false;
        i = j;
        return true;
    }

    std::vector<Literal> literals_;
    bool prefix_ = false;
    bool suffix_ = false;
};

// The rule the feeds' packet records are registered with, read by hand:
//   <time: \S+> <DEBUG> [Feed '<source: \S+>'] Received <data: .*>.
// The time is the text before the first white space (in the expression's
// sense: blank, tab, line feed, vertical tab, form feed, carriage return);
// the source runs from after "[Feed '" to the next white space, which must
// follow "']" and begin " Received "; the data is the rest but for the last
// character, which must be '.', and holds no line feed. Each of these is the
// only way the expression can match, so a line read here has exactly the
// expression's captures. A line not read here still goes to the expression.
const char s_packetRule[] = "(\\S+) <DEBUG> \\[Feed '(\\S+)'\\] Received (.*)\\.";
constexpr std::size_t s_packetRuleGroups = 3;

inline bool isSpace(char c) noexcept
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

inline const char* skipNonSpace(const char* at, const char* end) noexcept
{
    while (at != end && !isSpace(*at))
        ++at;
    return at;
}

// The head of a packet record, up to and with " Received ": a time, then
// " <DEBUG> [Feed '", at least one character of source, then "'] Received ".
// Sets timeEnd (after the time), source and blank (after "']"); false when
// the line does not begin so.
bool readPacketRecordHead(const char* line, const char* end, const char*& timeEnd, const char*& source,
                          const char*& blank)
{
    static constexpr char s_afterTime[] = " <DEBUG> [Feed '";
    static constexpr std::size_t s_afterTimeLength = sizeof s_afterTime - 1;
    static constexpr char s_afterSource[] = "'] Received ";
    static constexpr std::size_t s_afterSourceLength = sizeof s_afterSource - 1;
    timeEnd = skipNonSpace(line, end);
    if (timeEnd == line || static_cast<std::size_t>(end - timeEnd) < s_afterTimeLength ||
        std::memcmp(timeEnd, s_afterTime, s_afterTimeLength) != 0)
        return false;
    source = timeEnd + s_afterTimeLength;
    blank = skipNonSpace(source, end);
    return blank - source >= 3 && static_cast<std::size_t>(end - (blank - 2)) >= s_afterSourceLength &&
        std::memcmp(blank - 2, s_afterSource, s_afterSourceLength) == 0;
}

bool readPacketRecord(const char* line, std::size_t size, Capture* captures)
{
    const char* const end = line + size;
    const char* timeEnd = nullptr;
    const char* source = nullptr;
    const char* blank = nullptr;
    if (!readPacketRecordHead(line, end, timeEnd, source, blank))
        return false;
    const char* const data = blank + (sizeof " Received " - 1);
    if (data == end || end[-1] != '.' || std::memchr(data, '\n', static_cast<std::size_t>(end - 1 - data)) != nullptr)
        return false;
    captures[0] = Capture{line, static_cast<std::size_t>(timeEnd - line)};
    captures[1] = Capture{source, static_cast<std::size_t>(blank - 2 - source)};
    captures[2] = Capture{data, static_cast<std::size_t>(end - 1 - data)};
    return true;
}

// Whether the line begins as a record of the packet rule does, up to and
// with " Received ": a line that then fails the rule is a packet record the
// replay cannot use, not a line of another kind.
bool beginsAsPacketRecord(const char* line, std::size_t size)
{
    const char* timeEnd = nullptr;
    const char* source = nullptr;
    const char* blank = nullptr;
    return readPacketRecordHead(line, line + size, timeEnd, source, blank);
}

struct ParseItem
{
    std::unique_ptr<CompiledRule> regex;
    // Null when the pattern gives no pre-test.
    std::unique_ptr<RequiredText> required;
    bool packetRule;
    std::string pattern;
    std::uint64_t id;
    std::uint64_t timeIndex;
    std::uint64_t sourceIndex;
    std::uint64_t dataIndex;
    int tag;
    LogDataType::Enum type;
};

void checkIndex(const char* name, std::uint64_t index)
{
    if (index > LogParser::maxCaptureIndex_)
        throw Util::Exception(std::string("LogParser::AddParser() error: the ") + name + " index " +
            std::to_string(index) + " is above " + std::to_string(LogParser::maxCaptureIndex_));
}

}

struct LogParser::Impl
{
    std::vector<ParseItem> items;
    std::uint64_t nextId = 1;
    LogTimeText timeText;
    // Scratch of parse(), kept for their capacity.
    std::string text;
    std::string data;
    // Off only for the comparison with the expressions alone.
    bool shortcuts = true;

    // Decodes the data capture of a matched rule into `data`. False for a
    // type that names no decoding (the entry's data then stays).
    bool decode(const ParseItem& item, const Capture& capture)
    {
        switch (item.type)
        {
        case LogDataType::Text:
            data.assign(capture.data, capture.size);
            return true;
        case LogDataType::Base64:
        {
            const std::size_t size = Util::Base64Encoding::decodedSize(capture.data, capture.size);
            data.resize(size);
            if (size != 0)
                Util::Base64Encoding::decode(capture.data, capture.size, reinterpret_cast<unsigned char*>(&data[0]));
            return true;
        }
        case LogDataType::Hex:
        {
            text.assign(capture.data, capture.size);
            data.assign(text.size() / 2, '\0');
            const std::size_t count = Util::HexEncoding::decode(text, &data[0], data.size());
            data.resize(count);
            return true;
        }
        }
        return false;
    }
};

LogParser::LogParser()
    : impl_(new Impl)
{
}

LogParser::~LogParser() = default;

std::uint64_t LogParser::addParser(const std::string& regex, int tag, std::uint64_t timeIndex,
    std::uint64_t sourceIndex, std::uint64_t dataIndex, LogDataType::Enum type)
{
    checkIndex("time", timeIndex);
    checkIndex("source", sourceIndex);
    checkIndex("data", dataIndex);
    for (ParseItem& item : impl_->items)
    {
        if (item.pattern == regex)
        {
            item.tag = tag;
            item.timeIndex = timeIndex;
            item.sourceIndex = sourceIndex;
            item.dataIndex = dataIndex;
            item.type = type;
            return item.id;
        }
    }
    const std::uint64_t id = impl_->nextId++;
    std::unique_ptr<CompiledRule> compiled(new CompiledRule(regex));
    std::unique_ptr<RequiredText> required(new RequiredText);
    if (!required->read(regex))
        required.reset();
    impl_->items.push_back(ParseItem{std::move(compiled), std::move(required), regex == s_packetRule, regex, id,
        timeIndex, sourceIndex, dataIndex, tag, type});
    return id;
}

void LogParser::removeParser(std::uint64_t id)
{
    auto& items = impl_->items;
    items.erase(std::remove_if(items.begin(), items.end(), [id](const ParseItem& item) { return item.id == id; }),
        items.end());
}

void LogParser::removeParser(const std::string& regex)
{
    auto& items = impl_->items;
    items.erase(std::remove_if(items.begin(), items.end(),
                    [&regex](const ParseItem& item) { return item.pattern == regex; }),
        items.end());
}

void LogParser::removeAllParsers(int tag)
{
    auto& items = impl_->items;
    items.erase(std::remove_if(items.begin(), items.end(), [tag](const ParseItem& item) { return item.tag == tag; }),
        items.end());
}

void LogParser::removeAllParsers()
{
    impl_->items.clear();
}

void LogParser::setShortcuts(bool enabled)
{
    impl_->shortcuts = enabled;
}

bool LogParser::parse(const std::string& line, LogEntry& entry) const
{
    return parse(line.data(), line.size(), entry);
}

bool LogParser::parse(const char* line, std::size_t size, LogEntry& entry) const
{
    Capture captures[s_maxGroups];
    const bool shortcuts = impl_->shortcuts;
    for (const ParseItem& item : impl_->items)
    {
        const std::size_t groups = 1 + std::max(item.timeIndex, std::max(item.sourceIndex, item.dataIndex));
        // A rule with fewer groups than asked never matches.
        const bool read = shortcuts && item.packetRule && groups <= s_packetRuleGroups &&
            readPacketRecord(line, size, captures);
        if (!read &&
            ((shortcuts && item.required && !item.required->mayMatch(line, size)) ||
                !item.regex->fullMatch(line, size, groups, captures)))
            continue;

        const Capture& time = captures[item.timeIndex];
        std::int64_t microseconds = 0;
        if (!impl_->timeText.read(time.data, time.size, &microseconds))
            return false;
        const bool decoded = impl_->decode(item, captures[item.dataIndex]);

        // Floor division keeps the microseconds in 0..999999 also before 1970.
        std::int64_t seconds = microseconds / 1000000;
        std::int64_t rest = microseconds % 1000000;
        if (rest < 0)
        {
            rest += 1000000;
            --seconds;
        }
        entry.time.tv_sec = static_cast<time_t>(seconds);
        entry.time.tv_usec = static_cast<suseconds_t>(rest);
        entry.tag = item.tag;
        const Capture& source = captures[item.sourceIndex];
        entry.source.assign(source.data, source.size);
        if (decoded)
            entry.data.swap(impl_->data);
        return true;
    }
    for (const ParseItem& item : impl_->items)
    {
        if (item.packetRule && beginsAsPacketRecord(line, size))
            throw Util::Exception("it begins as a packet record (\"<time> <DEBUG> [Feed '<address>'] Received "
                                  "<Base64>.\") but does not end as one, with the \".\" after the Base64 text");
    }
    return false;
}

}
}
}
