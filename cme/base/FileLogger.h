// A logger that appends text records to one file.
//
// A record, in the file:
//
//   <time YYYYMMDD-HH:MM:SS.nnnnnnnnn> [<TAG> ]<source>: <message>\n
//
// with the tag "[ERROR]", "[WARNING]" or "[DEBUG]" for those categories and
// none for Info. The message is the caller's text unchanged and may span
// lines; only a record's first line begins with a time.
//
// A file found at start is renamed to its archive name (LogFileNames.h) and
// an empty one started; a record that would take the file past
// fileSizeLimit bytes first rolls it over the same way. Archives never
// overwrite a file.
//
// Thread safety: any thread may log. addEntry() takes the logger's recursive
// lock for a wanted record and commit() releases it, so records never
// interleave; a thread must commit its record before it asks for another.
// The severity check before the lock reads a value fixed at construction.
// addEntry() and commit() never throw: their failures go to the listener,
// and the record is lost. After a failed rollover the file stays closed and
// every later record tries the rollover again.
#pragma once

#include "cme/base/LogFileNames.h"
#include "cme/base/Logger.h"
#include "cme/protocol/Watch.h"
#include "foundation/Export.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Quarn::CME::Telq
{

class FileLogger;

// Defaults: no file name, a limit of 1 GiB, severity Regular (packet records
// are Regular, and replay needs them), the UTC watch.
struct QUARN_API FileLoggerSettings
{
    // Path of the log file.
    std::string filename;
    // Size in bytes above which the file is rolled over.
    std::uint64_t fileSizeLimit = 1ull << 30;
    // Least important severity still written.
    LogSeverity::Enum severityLevel = LogSeverity::Regular;
    // Clock that stamps the records and dates the archives; must not be null.
    WatchService* watch = &UtcWatch::service();
};

// Receives the failures a FileLogger cannot report to its caller.
class QUARN_API FileLoggerListener
{
public:
    // Does nothing. Exceptions it throws are dropped.
    virtual void onFileLoggerIssue(const FileLogger& logger, const char* description);

protected:
    ~FileLoggerListener() = default;
};

class QUARN_API FileLogger : public Logger
{
public:
    // Archives a file found at the settings' filename and opens an empty one.
    // Throws std::runtime_error "Cannot open the log file [<filename>]. " +
    // system error details, "Cannot construct file logger because its watch
    // is not set. " for a null watch, and Quarn::System::SystemException
    // (system/SystemException.h) when the archive cannot be renamed. A null listener reports nowhere.
    explicit FileLogger(const FileLoggerSettings& settings, FileLoggerListener* listener = nullptr);
    // Closes the file.
    ~FileLogger();

    FileLogger(const FileLogger&) = delete;
    FileLogger& operator=(const FileLogger&) = delete;

    const FileLoggerSettings& settings() const noexcept;

    // Null at once, without locking, when severity is less important than
    // the level; otherwise locks and returns the record builder, its time
    // taken from the watch. A watch that throws is reported and gives null.
    LogEntry* addEntry(LogSeverity::Enum severity) override;

    // Closes the file, archives it and opens an empty one at once; returns
    // the archive's name, empty when there was no file to archive. Throws
    // what the constructor throws.
    std::string rollover();

    class Workhorse;

private:
    const LogSeverity::Enum severityLevel_;
    std::unique_ptr<Workhorse> workhorse_;
};

}
