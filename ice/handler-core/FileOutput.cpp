/*
 * Writes log records to a file that can be split into numbered parts by size, and moves the files
 * of earlier runs to numbered history names. Construction settles the name, creates the directory,
 * rotates old files and then opens part 1, in that order, because the non-append open refuses an
 * existing file. After that each record passes through write(), which may first switch to a new
 * part and puts a header at the start of what it writes there. The byte count written_ drives both
 * decisions. Failures to open or write are thrown to the caller.
 */
#include "ice/handler-core/FileOutput.h"

#include "foundation/StringUtils.h"
#include "system/Directory.h"
#include "system/File.h"
#include "system/FileSystem.h"
#include "system/Path.h"
#include "system/SystemException.h"
#include "system/Timestamp.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace Quarn
{
namespace Logging
{
namespace
{

constexpr std::size_t s_headerRuleLength = 80;
constexpr int s_appendPermissions = 0600;

const char s_partInfix[] = "-part";

// The entry itself, a symbolic link not followed.
bool isRegularFile(const std::string& path) noexcept
{
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Unlike isRegularFile, this accepts an entry of any kind, even a symbolic link whose target is
// gone, since such an entry also occupies the name.
bool entryExists(const std::string& path) noexcept
{
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

// Run 0 is the live file and keeps its plain name; run 2 of "app.log" is "app.log.2".
std::string historyName(const std::string& name, std::size_t run)
{
    return run == 0 ? name : name + "." + std::to_string(run);
}

// An empty range counts as no number, so callers may convert the text once this has returned true.
bool allDigits(const std::string& text, std::size_t begin, std::size_t end) noexcept
{
    if (begin >= end)
        return false;
    for (std::size_t i = begin; i < end; ++i)
    {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return true;
}

}

// Takes ownership of fd and closes the descriptor held before. Passing the descriptor already held
// would leave a closed one in place.
void FileOutput::Descriptor::reset(int fd) noexcept
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

FileOutput::FileOutput(const std::string& path, std::size_t maxPartSize, Option options, std::size_t historyDepth,
    PermissionOption permissions)
    : options_(options)
    , maxPartSize_(maxPartSize)
    , historyDepth_(historyDepth)
    , permissions_(permissions)
    , partNumber_(1)
    , written_(0)
{
    if (path.empty())
        throw std::invalid_argument("Log file name is not set");
    if (historyDepth > maxHistoryDepth_)
        throw std::invalid_argument("Log history depth can not be more than 100");

    System::Path absolute(path);
    if (!absolute.isAbsolute())
    {
        absolute = System::Directory::current();
        absolute.append(path);
    }
    extension_ = absolute.extension();
    std::vector<std::string> components;
    absolute.split(&components);
    const std::string fileName = components.empty() ? std::string() : components.back();
    // The min keeps the subtraction from wrapping should the extension be longer than the last
    // component.
    stem_ = fileName.substr(0, fileName.size() - std::min(extension_.size(), fileName.size()));
    directory_ = absolute.getParentDir();
    // A lone "/" is kept, as stripping it would leave no directory at all.
    if (directory_.size() > 1 && (directory_.back() == '/' || directory_.back() == '\\'))
        directory_.pop_back();
    currentPath_ = absolute.text();

    // Taken once, so parts opened after midnight still carry the date of the start.
    if ((options_ & DateInName) != 0)
        stem_ += "-" + System::Timestamp(System::TimestampFormat::Default).toString().substr(0, 8);

    System::Directory::create(directory_);
    currentPath_ = makePartName(1);
    if ((options_ & RotateByRun) != 0)
        rotateByRun();
    // Appending starts with written_ at 0 whatever the file already holds: the size limit counts
    // the bytes of this object alone, and a new header goes in before its first record.
    if ((options_ & Append) != 0)
        open(O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, s_appendPermissions);
    else
        open(O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions_);
}

FileOutput::~FileOutput() = default;

void FileOutput::write(const LogEntry& entry)
{
    const std::string& text = entry.text;
    // A record is not divided between parts: with a limit of 1000 and 950 bytes written, a record
    // of 60 would reach 1010 and goes to the next part. Header bytes count too. A limit of 0 turns
    // splitting off.
    if (maxPartSize_ != 0 && written_ + text.size() > maxPartSize_)
        splitBySize();
    if (written_ == 0)
        onBeforeFirstLine();
    writeToFile(text.data(), text.size());
}

void FileOutput::onBeforeFirstLine()
{
    std::string header;
    // Room for both rules with a line end each, the previous path, and 64 characters for the fixed
    // words and the part number, so appending needs no further allocation.
    header.reserve(2 * (s_headerRuleLength + 1) + 64 + previousPath_.size());
    header.append(s_headerRuleLength, '*');
    header.append("\n* Log file part #");
    header.append(std::to_string(partNumber_));
    header.push_back('\n');
    if (!previousPath_.empty())
    {
        header.append("* Previous log file part is ");
        header.append(previousPath_);
        header.push_back('\n');
    }
    header.append(s_headerRuleLength, '*');
    header.append("\n\n");
    writeToFile(header.data(), header.size());
}

// Part 1 has no number: "app.log", then "app-part002.log", and "app-part1000.log" once three
// digits are too few. existingParts() reads these names back, so the two must change together.
std::string FileOutput::makePartName(unsigned k) const
{
    std::string name = stem_;
    if (k > 1)
        name += Util::format("%s%03u", s_partInfix, k);
    name += extension_;
    System::Path part(directory_);
    part.append(name);
    return part.text();
}

// The old path is saved before currentPath_ is replaced, because the next header names it. If the
// open throws, the descriptor stays closed and writeToFile() refuses further data.
void FileOutput::splitBySize()
{
    descriptor_.reset();
    ++partNumber_;
    written_ = 0;
    previousPath_ = currentPath_;
    currentPath_ = makePartName(partNumber_);
    open(O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions_);
}

void FileOutput::writeToFile(const char* data, std::size_t length)
{
    const int fd = descriptor_.get();
    if (fd < 0)
        throw std::domain_error("Log file is not open.");
    // The system may take less than was asked: if 200 of 500 bytes go out, the next turn offers
    // the remaining 300. written_ grows per turn, so it stays right even when a later turn throws.
    while (length > 0)
    {
        const ssize_t result = ::write(fd, data, length);
        if (result < 0)
        {
            if (errno == EINTR)
                continue;
            throw System::SystemException(std::string(), errno);
        }
        // Without this, a write that makes no progress would loop forever.
        if (result == 0)
            throw System::SystemException(std::string(), EIO);
        const std::size_t done = static_cast<std::size_t>(result);
        written_ += done;
        data += done;
        length -= done;
    }
}

void FileOutput::rotateByRun()
{
    if (historyDepth_ == 0)
        return;
    for (unsigned k : existingParts())
        rotateOne(makePartName(k));
}

// Lists a log's files from oldest to newest. Depth 3 looks at "app.log.2", "app.log.1" and
// "app.log"; missing names are skipped until the first file is found, after which a gap throws.
// Depth 0, or no file at all, gives an empty list.
void FileOutput::getLogFilesHistory(
    const std::string& name, std::size_t historyDepth, std::vector<std::string>* outBuff)
{
    if (historyDepth > maxHistoryDepth_)
        throw std::invalid_argument("FileOutput::rotateByRun: invalid argument \"historyDepth\" ("
            + std::to_string(historyDepth) + "), value is too big.");
    if (outBuff == nullptr)
        throw std::invalid_argument("Parameter outBuff can not be NULL.");
    outBuff->clear();
    for (std::size_t d = historyDepth; d >= 1; --d)
    {
        const std::string candidate = historyName(name, d - 1);
        if (isRegularFile(candidate))
            outBuff->push_back(candidate);
        else if (!outBuff->empty())
            throw std::runtime_error("Can not find file \"" + candidate + "\".");
    }
}

void FileOutput::open(int flags, int permissions)
{
    const int fd = ::open(currentPath_.c_str(), flags, static_cast<mode_t>(permissions));
    if (fd < 0)
        throw System::SystemException(std::string(), errno);
    descriptor_.reset(fd);
}

std::vector<unsigned> FileOutput::existingParts() const
{
    // Every part of the name, not only those up to the first missing one: a
    // part left after a gap would otherwise make this run's split of that
    // number fail on its exclusive open.
    std::vector<std::string> names;
    System::FileSystem::getEntries(directory_, "*", &names);
    const std::string plain = stem_ + extension_;
    const std::string prefix = stem_ + s_partInfix;
    std::vector<unsigned> parts;
    for (const std::string& name : names)
    {
        if (name == plain)
        {
            parts.push_back(1);
            continue;
        }
        // The length test comes first: it leaves room for at least one digit and keeps the offset
        // of the extension from wrapping.
        if (name.size() <= prefix.size() + extension_.size() || name.compare(0, prefix.size(), prefix) != 0
            || name.compare(name.size() - extension_.size(), extension_.size(), extension_) != 0)
            continue;
        const std::size_t digitsEnd = name.size() - extension_.size();
        // Part numbers are written with at least three digits; ten are more
        // than an unsigned holds.
        if (!allDigits(name, prefix.size(), digitsEnd) || digitsEnd - prefix.size() > 9)
            continue;
        const unsigned long k = std::stoul(name.substr(prefix.size(), digitsEnd - prefix.size()));
        // Only the spelling this output writes: no extra leading zeros.
        if (k >= 2 && Util::format("%03lu", k) == name.substr(prefix.size(), digitsEnd - prefix.size()))
            parts.push_back(static_cast<unsigned>(k));
    }
    // Makes the result independent of the order in which the directory lists its entries.
    std::sort(parts.begin(), parts.end());
    return parts;
}

// Works from the oldest run down, so each target is free before its source moves: at depth 2,
// "app.log.2" is deleted, "app.log.1" becomes ".2" and "app.log" becomes ".1". The opposite order
// would push one file through all the names. Sources that are not regular files stay where they
// are.
void FileOutput::rotateOne(const std::string& part)
{
    for (std::size_t d = historyDepth_; d >= 1; --d)
    {
        const std::string source = historyName(part, d - 1);
        if (!isRegularFile(source))
            continue;
        const std::string target = historyName(part, d);
        if (entryExists(target))
            System::File::remove(target);
        System::File::rename(source, target);
    }
}

}
}
