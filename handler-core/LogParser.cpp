#include "handler-core/LogParser.h"

#include "foundation/Base64Encoding.h"
#include "foundation/HexEncoding.h"
#include "foundation/UtilException.h"
#include "handler-core/LogTimeText.h"

#include <pcre.h>

#include <algorithm>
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
    bool fullMatch(const std::string& line, std::size_t groups, Capture* captures) const
    {
        if (groups > static_cast<std::size_t>(groups_) || line.size() > static_cast<std::size_t>(INT32_MAX))
            return false;
        int offsets[(LogParser::maxCaptureIndex_ + 2) * 3];
        const int found = pcre_exec(regex_, extra_, line.data(), static_cast<int>(line.size()), 0, 0,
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
                captures[i] = Capture{line.data(), 0};
            else
                captures[i] = Capture{line.data() + begin, static_cast<std::size_t>(offsets[2 * (i + 1) + 1] - begin)};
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

struct ParseItem
{
    std::unique_ptr<CompiledRule> regex;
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
    std::vector<unsigned char> bytes;
    std::string data;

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
            text.assign(capture.data, capture.size);
            Util::Base64Encoding::decode(&bytes, text);
            data.assign(bytes.begin(), bytes.end());
            return true;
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
    impl_->items.push_back(ParseItem{std::move(compiled), regex, id, timeIndex, sourceIndex, dataIndex, tag, type});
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

bool LogParser::parse(const std::string& line, LogEntry& entry) const
{
    Capture captures[s_maxGroups];
    for (const ParseItem& item : impl_->items)
    {
        const std::size_t groups = 1 + std::max(item.timeIndex, std::max(item.sourceIndex, item.dataIndex));
        // A rule with fewer groups than asked never matches.
        if (!item.regex->fullMatch(line, groups, captures))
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
    return false;
}

}
}
}
