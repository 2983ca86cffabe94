// HandlerLogger: builds the handler's logger from its settings (logger class,
// clock, file and console outputs), owns everything it builds and tears it
// down in order.
//
// Built once per handler; getLogger() may be used from any thread while the
// HandlerLogger lives.
#pragma once

#include "ice/handler-core/Logger.h"

#include <memory>
#include <string>

namespace Quarn
{
namespace Logging
{
class ConsoleOutput;
class FileOutput;
}

namespace HandlerCore
{
namespace Common
{

struct HandlerLoggerSettings
{
    // Bits of `flags`.
    enum Flags : int
    {
        LogToFile = 0x01,
        LogToConsole = 0x02,
        // A writer thread writes the outputs.
        Asynchronous = 0x04,
        // Console on standard error instead of standard output.
        ConsoleOnStandardError = 0x08,
        ConsoleInColour = 0x10,
        // Console lines with timestamp and level tag.
        ConsoleWholeLines = 0x20,
        // Timestamps in local time instead of UTC.
        LocalTime = 0x40
    };

    // Directory of the log file; empty: the working directory.
    std::string directory;
    // The file name without extension.
    std::string fileName;
    // The extension without its dot.
    std::string fileSuffix;
    // The logger's level, 0 to 5.
    int level = Logging::LogLevels::Info;
    int flags = 0;
};

class HandlerLogger
{
public:
    // Maximum size of one part of the log file: 1 GiB.
    static constexpr std::size_t maxPartSize_ = std::size_t(1) << 30;
    static constexpr std::size_t historyDepth_ = 5;
    static constexpr int filePermissions_ = 0644;

    // Without file and console: a NullLogger at INFO on the UTC clock.
    // Otherwise a multicast logger, or with Asynchronous an asynchronous one,
    // writing to the log file directory/fileName.fileSuffix (rotated by run,
    // parts of 1 GiB, 5 runs kept, mode 0644) and to the console (levels 0
    // to 4). Throws what creating the directory or the file output throws,
    // after destroying everything made so far.
    explicit HandlerLogger(const HandlerLoggerSettings& settings);
    // Deletes the logger (an asynchronous one writes every pending record
    // first), then the file output, then the console output.
    ~HandlerLogger();

    HandlerLogger(const HandlerLogger&) = delete;
    HandlerLogger& operator=(const HandlerLogger&) = delete;

    Logging::Logger* getLogger() const noexcept;

    // The outputs, or null when not configured; for inspection.
    const Logging::FileOutput* fileOutput() const noexcept;
    const Logging::ConsoleOutput* consoleOutput() const noexcept;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}
}
}
