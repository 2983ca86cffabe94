#include "handler-core/LogFormatter.h"

#include "time/Formatters.h"

#include <stdexcept>
#include <utility>

namespace Quarn
{
namespace Logging
{
namespace
{

const char s_invalidSeverityBegin[] = " <### invalid record severity: ";
const char s_invalidSeverityEnd[] = "###> ";

}

DefaultWatch::DefaultWatch()
    : clock_(&Time::Accurate::utcNow)
{
}

DefaultWatch::DefaultWatch(Clock clock)
    : clock_(std::move(clock))
{
    if (!clock_)
        throw std::invalid_argument("DefaultWatch: no clock");
}

DefaultWatch DefaultWatch::utc()
{
    return DefaultWatch(Clock(&Time::Accurate::utcNow));
}

DefaultWatch DefaultWatch::local()
{
    return DefaultWatch(Clock(&Time::Accurate::now));
}

DefaultLogFormatter::DefaultLogFormatter(const DefaultWatch& watch, std::size_t capacity)
    : Util::TextBuilder(capacity)
    , watch_(watch)
    , messageStart_(0)
    , level_(LogLevels::Info)
    , timestamp_()
{
}

DefaultLogFormatter::DefaultLogFormatter(const DefaultLogFormatter& other)
    : Util::TextBuilder(other.text_.capacity())
    , watch_(other.watch_)
    , messageStart_(0)
    , level_(LogLevels::Info)
    , timestamp_()
{
}

DefaultLogFormatter::~DefaultLogFormatter() = default;

void DefaultLogFormatter::reset()
{
    Util::TextBuilder::reset();
}

void DefaultLogFormatter::writeIndentImpl()
{
    text_.push_back('*');
    if (indent_ > 1)
        text_.append(static_cast<std::size_t>(indent_ - 1), ' ');
}

void DefaultLogFormatter::setTimestamp(const Time::DateTime& time)
{
    timestamp_ = time == Time::DateTime() ? watch_.now() : time;
}

void DefaultLogFormatter::appendMsg(LogLevel level, const char* source)
{
    indent_ = continuationIndent_;
    Time::YYYYMMDDHHMMSSmsecFormatter()(timestamp_, text_);
    if (LogLevels::isValid(level))
    {
        level_ = level;
        text_.append(levelNames[level].text, levelNames[level].length);
    }
    else
    {
        level_ = LogLevels::Error;
        text_.append(s_invalidSeverityBegin, sizeof s_invalidSeverityBegin - 1);
        Util::TextBuilder::operator<<(level);
        text_.append(s_invalidSeverityEnd, sizeof s_invalidSeverityEnd - 1);
    }
    messageStart_ = text_.size();
    if (source != nullptr)
    {
        text_.push_back('[');
        text_.append(source);
        text_.append("] ", 2);
    }
}

}
}
