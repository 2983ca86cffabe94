/*
 * Writes log records to one file that is archived when it grows past a limit. An entry passes the
 * severity check, then the builder locks its mutex, clears its shared buffers and stamps the time;
 * the caller fills in the parts, and commit() writes them and unlocks. An entry that was handed
 * out must therefore be committed, or other threads stay blocked. Failures while logging go to the
 * listener, while those of construction and an explicit rollover are thrown.
 */
#include "cme/base/FileLogger.h"

#include "cme/network/NetFeed.h"
#include "system/File.h"
#include "threads/Mutex.h"

#include <exception>
#include <stdexcept>

namespace Quarn::CME::Telq
{

namespace
{

class SilentListener final : public FileLoggerListener
{
};

// Takes the place of a null listener, so report() needs no null check.
SilentListener s_silentListener;

const char* tagOf(LogCategory::Enum category) noexcept
{
    switch (category)
    {
    case LogCategory::Error:
        return "[ERROR] ";
    case LogCategory::Warning:
        return "[WARNING] ";
    case LogCategory::Debug:
        return "[DEBUG] ";
    default:
        return "";
    }
}

// Runs in the initializer of settings_, so a null watch is rejected before the constructor body
// asks it for the time.
const FileLoggerSettings& checked(const FileLoggerSettings& settings)
{
    if (settings.watch == nullptr)
        throw std::runtime_error("Cannot construct file logger because its watch is not set. ");
    return settings;
}

}

void FileLoggerListener::onFileLoggerIssue(const FileLogger&, const char*)
{
}

// The single record builder; its recursive mutex is held from begin() to
// commit().
class QUARN_LOCAL FileLogger::Workhorse final : public LogEntry
{
public:
    Workhorse(const FileLogger& owner, const FileLoggerSettings& settings, FileLoggerListener& listener)
        : settings_(checked(settings))
        , listener_(listener)
        , owner_(owner)
    {
        // Archiving comes before open(), which appends and would otherwise continue the old file.
        archiveFile(settings_.filename, settings_.watch->now());
        open();
    }

    ~Workhorse() override
    {
        try
        {
            file_.close();
        }
        catch (const std::exception& e)
        {
            // Reported rather than thrown, because an exception leaving a destructor ends the
            // program. The listener must thus outlive the logger.
            report(e);
        }
    }

    const FileLoggerSettings& settings() const noexcept { return settings_; }

    // Returns with the mutex held on success; the paths that fail after acquiring it release it
    // before returning null.
    LogEntry* begin() noexcept
    {
        try
        {
            mutex_.acquire();
        }
        catch (const std::exception& e)
        {
            report(e);
            return nullptr;
        }
        // The buffers are reused from record to record. The recursive mutex would let the same
        // thread in again, and a second begin() before commit() would wipe the unfinished record
        // here.
        source_.clear();
        message_.clear();
        category_ = LogCategory::Info;
        try
        {
            time_ = settings_.watch->now();
        }
        catch (const std::exception& e)
        {
            report(e);
            mutex_.release();
            return nullptr;
        }
        catch (...)
        {
            report(nullptr);
            mutex_.release();
            return nullptr;
        }
        return this;
    }

    void category(LogCategory::Enum category) override { category_ = category; }
    void source(const StrRef& source) override { source_.assign(source.data(), source.size()); }
    std::string& message() override { return message_; }

    void commit() noexcept override
    {
        try
        {
            write();
        }
        catch (const std::exception& e)
        {
            report(e);
        }
        catch (...)
        {
            report(nullptr);
        }
        // Reached after a failed write too, since both handlers end in report(), which does not
        // throw.
        mutex_.release();
    }

    std::string rollover()
    {
        Concurrency::MutexHold hold(mutex_);
        return rotate();
    }

private:
    void write()
    {
        header_.clear();
        toStrAsYYYYMMDDHHMMSSnsec(header_, time_);
        header_ += ' ';
        header_ += tagOf(category_);
        header_ += source_;
        header_ += ": ";
        message_ += '\n';

        const std::uint64_t length = header_.size() + message_.size();
        // Counts the record before writing it. With a limit of 1000 and 950 bytes in the file, an
        // 80-byte record gives 1030 and rotates first, while a 50-byte one gives exactly 1000 and
        // still fits.
        size_ += length;
        // A closed file is a rollover that failed before: try it again.
        if (size_ > settings_.fileSizeLimit || file_.isClosed())
        {
            rotate();
            // open() has reset size_ to the new file's length, so the record is added again. A
            // record longer than the limit is still written, to the fresh file.
            size_ += length;
        }
        file_.write(header_);
        file_.write(message_);
        file_.flush();
    }

    // Closes, archives and reopens the file; the archive's name.
    std::string rotate()
    {
        // Closed first, so that a throw from archiving or reopening leaves the file closed, the
        // state write() tests for to retry.
        file_.close();
        std::string archive = archiveFile(settings_.filename, settings_.watch->now());
        open();
        return archive;
    }

    void open()
    {
        if (!file_.open(settings_.filename, "ab"))
        {
            // Fetched before the message is built, as later calls could change the system's last
            // error.
            const std::string details = getPlatformErrorDetails();
            throw std::runtime_error("Cannot open the log file [" + settings_.filename + "]. " + details);
        }
        file_.seek(0, System::File::EndOfFile);
        size_ = static_cast<std::uint64_t>(file_.tell());
    }

    void report(const std::exception& e) noexcept { report(e.what()); }

    void report(const char* description) noexcept
    {
        // Null comes from the handlers for exceptions of unknown type.
        if (description == nullptr || *description == '\0')
            description = "Unknown issue occurred in file logger. ";
        try
        {
            listener_.onFileLoggerIssue(owner_, description);
        }
        catch (...)
        {
        }
    }

    Concurrency::Mutex mutex_ {Concurrency::Mutex::Recursive};
    Timestamp time_;
    LogCategory::Enum category_ = LogCategory::Info;
    std::string source_;
    std::string message_;
    std::string header_;
    System::File file_;
    std::uint64_t size_ = 0;
    // A copy, so the caller's settings may go away; the watch it points to must stay alive.
    const FileLoggerSettings settings_;
    FileLoggerListener& listener_;
    const FileLogger& owner_;
};

FileLogger::FileLogger(const FileLoggerSettings& settings, FileLoggerListener* listener)
    : severityLevel_(settings.severityLevel)
    , workhorse_(new Workhorse(*this, settings, listener != nullptr ? *listener : s_silentListener))
{
}

// Defined here, where Workhorse is complete, as unique_ptr needs in order to delete it.
FileLogger::~FileLogger() = default;

const FileLoggerSettings& FileLogger::settings() const noexcept
{
    return workhorse_->settings();
}

LogEntry* FileLogger::addEntry(LogSeverity::Enum severity)
{
    // Larger values are less important.
    if (severity > severityLevel_)
        return nullptr;
    return workhorse_->begin();
}

std::string FileLogger::rollover()
{
    return workhorse_->rollover();
}

}
