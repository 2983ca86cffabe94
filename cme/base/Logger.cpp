/*
 * Gives a log record its scope and translates severities and categories to and from their names.
 * LogEvent fills in the entry when constructed and commits it when destroyed. Each enum has one
 * name table, used in both directions, so toStr and fromStr agree.
 */
#include "cme/base/Logger.h"

#include "cme/base/NamedValues.h"

namespace Quarn::CME::Telq
{

namespace
{

constexpr NamedValue<LogSeverity::Enum> s_severities[] = {
    {LogSeverity::Important, "Important"},
    {LogSeverity::Regular, "Regular"},
    {LogSeverity::Debug, "Debug"},
};

constexpr NamedValue<LogCategory::Enum> s_categories[] = {
    {LogCategory::Error, "Error"},
    {LogCategory::Warning, "Warning"},
    {LogCategory::Info, "Info"},
    {LogCategory::Debug, "Debug"},
};

}

LogEntry::~LogEntry() = default;

LogEvent::LogEvent(LogEntry& entry, LogCategory::Enum category, const StrRef& source)
    : entry_(entry)
    , message_(nullptr)
{
    try
    {
        message_ = &entry.message();
        entry.category(category);
        entry.source(source);
    }
    catch (...)
    {
        // The entry may hold the logger's lock: it must be ended whatever
        // happens.
        try
        {
            // The destructor does not run for an object whose constructor threw, so the commit has
            // to happen here; its own error must not replace the first one.
            entry.commit();
        }
        catch (...)
        {
        }
        throw;
    }
}

LogEvent::~LogEvent()
{
    // Destructors are noexcept by default, so an exception leaving this one would terminate the
    // program.
    try
    {
        entry_.commit();
    }
    catch (...)
    {
    }
}

LogEntry* NullLogger::addEntry(LogSeverity::Enum)
{
    return nullptr;
}

void toStr(std::string& out, LogSeverity::Enum severity)
{
    appendName(out, s_severities, "LogSeverity", severity);
}

void toStr(std::string& out, LogCategory::Enum category)
{
    appendName(out, s_categories, "LogCategory", category);
}

bool fromStr(LogSeverity::Enum& value, const char* text, unsigned long length)
{
    return text != nullptr && findName(s_severities, text, length, value);
}

bool fromStr(LogCategory::Enum& value, const char* text, unsigned long length)
{
    return text != nullptr && findName(s_categories, text, length, value);
}

}
