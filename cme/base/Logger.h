// The logging interface the handler writes through, and the logger that
// records nothing.
//
// A component asks the bound Logger for an entry of a severity; only when it
// gets one does it compose the record, inside a LogEvent scope:
//
//   if (LogEntry* entry = logger.addEntry(LogSeverity::Regular))
//   {
//       LogEvent event(*entry, LogCategory::Warning, "Feed-A");
//       event.message() += "Packet loss detected. ";
//   } // committed here
//
// Between addEntry and commit the entry belongs to the calling thread (a
// logger may hold a lock for that time); the thread must commit a record
// before it asks for another one.
#pragma once

#include "cme/protocol/StrRef.h"
#include "foundation/Export.h"

#include <cstdint>
#include <string>

namespace Quarn::CME::Telq
{

// How important a record is; a logger drops records less important
// (numerically greater) than its level.
struct QUARN_API LogSeverity
{
    enum Enum : std::int32_t
    {
        Important = 10,
        Regular = 50,
        Debug = 100
    };
};

// What kind of record it is; decides its tag in a log file.
struct QUARN_API LogCategory
{
    enum Enum : std::int32_t
    {
        Error = 0,
        Warning = 1,
        Info = 2,
        Debug = 3
    };
};

// A record being built.
class QUARN_API LogEntry
{
public:
    // Sets the category.
    virtual void category(LogCategory::Enum category) = 0;
    // Sets the source, the component or feed the record is about (copied).
    virtual void source(const StrRef& source) = 0;
    // The record's text, to which the caller appends.
    virtual std::string& message() = 0;
    // Writes the record and ends it; the entry must not be touched
    // afterwards.
    virtual void commit() = 0;

    virtual ~LogEntry();
};

class QUARN_API Logger
{
public:
    // An entry to fill in, or null when records of this severity are not
    // wanted.
    virtual LogEntry* addEntry(LogSeverity::Enum severity) = 0;

protected:
    // The client owns its logger; the handler never deletes one.
    ~Logger() = default;
};

// Takes the message of `entry`, sets the category and then the source, and
// commits the record when the scope ends. The record is committed on every
// path: when setting the category or source throws, the constructor commits
// before passing the exception on, and a throw while the text is composed
// unwinds through the destructor. Errors of commit() itself are dropped.
class QUARN_API LogEvent
{
public:
    LogEvent(LogEntry& entry, LogCategory::Enum category, const StrRef& source);
    ~LogEvent();

    LogEvent(const LogEvent&) = delete;
    LogEvent& operator=(const LogEvent&) = delete;

    std::string& message() noexcept { return *message_; }

private:
    LogEntry& entry_;
    std::string* message_;
};

// A logger that wants no record.
class QUARN_API NullLogger : public Logger
{
public:
    // Always null.
    LogEntry* addEntry(LogSeverity::Enum severity) override;
};

// "Important", "Regular", "Debug"; another value throws std::out_of_range
// naming "LogSeverity" and the number.
QUARN_API void toStr(std::string& out, LogSeverity::Enum severity);
// "Error", "Warning", "Info", "Debug"; another value throws std::out_of_range
// naming "LogCategory" and the number.
QUARN_API void toStr(std::string& out, LogCategory::Enum category);

// True and the value when the `length` characters at text are exactly one of
// the names (case-sensitive); false, leaving value unchanged, otherwise.
QUARN_API bool fromStr(LogSeverity::Enum& value, const char* text, unsigned long length);
QUARN_API bool fromStr(LogCategory::Enum& value, const char* text, unsigned long length);

}
