#include "handler-core/LogParser.h"

#include "foundation/Base64Encoding.h"
#include "foundation/HexEncoding.h"
#include "foundation/UtilException.h"
#include "handler-core/LogTimeText.h"

#include <pcrecpp.h>

#include <algorithm>
#include <vector>

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

namespace
{

struct ParseItem
{
    std::unique_ptr<pcrecpp::RE> regex;
    std::string pattern;
    std::uint64_t id;
    std::uint64_t timeIndex;
    std::uint64_t sourceIndex;
    std::uint64_t dataIndex;
    int tag;
    LogDataType::Enum type;
};

constexpr std::size_t s_maxGroups = LogParser::maxCaptureIndex_ + 1;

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
    bool decode(const ParseItem& item, const pcrecpp::StringPiece& capture)
    {
        switch (item.type)
        {
        case LogDataType::Text:
            data.assign(capture.data(), static_cast<std::size_t>(capture.size()));
            return true;
        case LogDataType::Base64:
            text.assign(capture.data(), static_cast<std::size_t>(capture.size()));
            Util::Base64Encoding::decode(&bytes, text);
            data.assign(bytes.begin(), bytes.end());
            return true;
        case LogDataType::Hex:
        {
            text.assign(capture.data(), static_cast<std::size_t>(capture.size()));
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
    std::unique_ptr<pcrecpp::RE> compiled(new pcrecpp::RE(regex));
    if (!compiled->error().empty())
        throw Util::Exception("LogParser::AddParser() error: " + compiled->error());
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
    pcrecpp::StringPiece captures[s_maxGroups];
    pcrecpp::Arg args[s_maxGroups];
    const pcrecpp::Arg* argPointers[s_maxGroups];
    for (std::size_t i = 0; i < s_maxGroups; ++i)
    {
        args[i] = pcrecpp::Arg(&captures[i]);
        argPointers[i] = &args[i];
    }
    const pcrecpp::StringPiece text(line);
    for (const ParseItem& item : impl_->items)
    {
        const std::size_t groups = 1 + std::max(item.timeIndex, std::max(item.sourceIndex, item.dataIndex));
        int consumed = 0;
        // A rule with fewer groups than asked never matches.
        if (!item.regex->DoMatch(text, pcrecpp::RE::ANCHOR_BOTH, &consumed, argPointers, static_cast<int>(groups)))
            continue;

        const pcrecpp::StringPiece& time = captures[item.timeIndex];
        std::int64_t microseconds = 0;
        if (!impl_->timeText.read(time.data(), static_cast<std::size_t>(time.size()), &microseconds))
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
        const pcrecpp::StringPiece& source = captures[item.sourceIndex];
        entry.source.assign(source.data(), static_cast<std::size_t>(source.size()));
        if (decoded)
            entry.data.swap(impl_->data);
        return true;
    }
    return false;
}

}
}
}
