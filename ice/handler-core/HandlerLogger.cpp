/*
 * Turns a set of flags into one logger that writes to a file, to the console, to both or to
 * neither. The constructor of Impl picks a synchronous or asynchronous logger, takes the fan-out
 * list from it and adds the outputs that were asked for. Impl owns the outputs and the list gets
 * plain pointers to them, so they have to outlive the logger.
 */
#include "ice/handler-core/HandlerLogger.h"

#include "ice/handler-core/AsyncLogger.h"
#include "ice/handler-core/ConsoleOutput.h"
#include "ice/handler-core/FileOutput.h"
#include "system/Directory.h"

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{
namespace
{

using Logging::DefaultAsyncLoggerTraits;
using Logging::DefaultLogFormatter;
using Logging::DefaultLoggerTraits;
using Logging::DefaultWatch;

using AsyncTraits = DefaultAsyncLoggerTraits::AsyncTraits;
using AsyncLogger = Logging::GenericAsyncLogger<DefaultAsyncLoggerTraits>;
using MulticastLogger = Logging::GenericMulticastLogger<DefaultLoggerTraits>;

class HelperAsyncLogOutput : public Logging::GenericMulticastAsyncLogOutput<AsyncTraits>
{
public:
    explicit HelperAsyncLogOutput(const DefaultWatch& watch)
        : Logging::GenericMulticastAsyncLogOutput<AsyncTraits>(watch)
    {
    }

    // Joins the writer while this class is still whole; in the base's destructor a virtual call
    // such as id() would no longer reach it.
    ~HelperAsyncLogOutput() override { join(); }

    const char* id() const override { return "HelperAsyncLogOutput"; }
};

std::string logFilePath(const HandlerLoggerSettings& settings)
{
    // Directory "logs", name "feed" and suffix "log" give "logs/feed.log"; with no directory the
    // result is "feed.log" and nothing is created.
    std::string directory = settings.directory;
    if (!directory.empty() && directory.back() != '/' && directory.back() != '\\')
        directory.push_back('/');
    if (!directory.empty() && !System::Directory::exists(directory))
        System::Directory::create(directory);
    return directory + settings.fileName + "." + settings.fileSuffix;
}

}

class HandlerLogger::Impl
{
public:
    explicit Impl(const HandlerLoggerSettings& settings)
    {
        const int flags = settings.flags;
        if ((flags & (HandlerLoggerSettings::LogToFile | HandlerLoggerSettings::LogToConsole)) == 0)
        {
            // Without an output, file and console stay null, and so do the pointers that
            // fileOutput() and consoleOutput() return.
            logger.reset(
                new Logging::NullLogger(1, Logging::LogLevels::Info, DefaultLogFormatter(DefaultWatch::utc())));
            return;
        }
        const DefaultWatch watch
            = (flags & HandlerLoggerSettings::LocalTime) != 0 ? DefaultWatch::local() : DefaultWatch::utc();
        const DefaultLogFormatter prototype(watch);

        // The fan-out list gets the file output, then the console; an
        // asynchronous writer starts only once its list is complete.
        Logging::GenericMulticastLogOutput<Logging::DefaultLogTraits>* fanOut = nullptr;
        std::shared_ptr<HelperAsyncLogOutput> asyncOutput;
        if ((flags & HandlerLoggerSettings::Asynchronous) != 0)
        {
            asyncOutput = std::make_shared<HelperAsyncLogOutput>(watch);
            logger.reset(new AsyncLogger(1, settings.level, prototype, asyncOutput));
            fanOut = asyncOutput.get();
        }
        else
        {
            // logger takes ownership on the next line; the raw pointer is kept only to reach the
            // list, which the Logger base pointer is not used for.
            auto* multicast = new MulticastLogger(1, settings.level, prototype);
            logger.reset(multicast);
            fanOut = &multicast->multicastOutput();
        }

        if ((flags & HandlerLoggerSettings::LogToFile) != 0)
        {
            // RotateByRun moves an earlier run's parts aside first; without it, and without
            // Append, an existing part 1 would make the open fail.
            file.reset(new Logging::FileOutput(logFilePath(settings), maxPartSize_, Logging::FileOutput::RotateByRun,
                historyDepth_, filePermissions_));
            fanOut->add(file.get());
        }
        if ((flags & HandlerLoggerSettings::LogToConsole) != 0)
        {
            // Descriptor 2 is standard error and 1 is standard output.
            const int fd = (flags & HandlerLoggerSettings::ConsoleOnStandardError) != 0 ? 2 : 1;
            // The console's option bits sit four places higher in flags: bit 4 there becomes bit 0
            // here. The mask removes the other flags.
            console.reset(new Logging::ConsoleOutput(fd, Logging::LogLevels::first_, Logging::LogLevels::Trace,
                (flags >> 4) & (Logging::ConsoleOutput::Option::Colour | Logging::ConsoleOutput::Option::WholeLine)));
            fanOut->add(console.get());
        }
        // The pointer is empty in the synchronous case, where no writer is started.
        if (asyncOutput)
            asyncOutput->startWriter();
    }

    // Destroyed in reverse order: the logger (and with it the writer, which
    // still finds both outputs), the file, the console.
    std::unique_ptr<Logging::ConsoleOutput> console;
    std::unique_ptr<Logging::FileOutput> file;
    std::unique_ptr<Logging::Logger> logger;
};

HandlerLogger::HandlerLogger(const HandlerLoggerSettings& settings)
    : impl_(new Impl(settings))
{
}

HandlerLogger::~HandlerLogger() = default;

Logging::Logger* HandlerLogger::getLogger() const noexcept
{
    // The logger remains owned by impl_, so callers must not delete it or use it after this object
    // is gone.
    return impl_->logger.get();
}

const Logging::FileOutput* HandlerLogger::fileOutput() const noexcept
{
    return impl_->file.get();
}

const Logging::ConsoleOutput* HandlerLogger::consoleOutput() const noexcept
{
    return impl_->console.get();
}

}
}
}
