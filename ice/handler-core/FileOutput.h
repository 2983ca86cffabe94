// FileOutput: writes log lines to a file split into parts of bounded size,
// each opened with a header block that names it and its predecessor, and
// moves the parts of earlier runs aside at start.
//
// Names, for a file x.log in directory D (k a part number, n a run number):
//   part 1          D/x.log
//   part k >= 2     D/x-part002.log ... D/x-part1000.log  ("-part%03d")
//   run history     the part's name + "." + n, 1 the previous run
// Header block of part k (every line ends with "\n"):
//   80 "*"
//   "* Log file part #" k
//   "* Previous log file part is " previous part's path   (parts after the first)
//   80 "*"
//   an empty line
// Log replay reads the parts back, so neither may change.
//
// Each line is written whole with unbuffered write calls; a short write is
// completed and an interrupted one retried, and a write that makes no progress
// throws, so a line is never left half-written without a report. Takes no
// lock: called by one thread at a time (see LogOutput.h).
#pragma once

#include "ice/handler-core/LogOutput.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Quarn
{
namespace Logging
{

class FileOutput : public GenericLogOutput<DefaultLogTraits>
{
public:
    // A bit set of OptionBits.
    using Option = int;
    enum OptionBits : int
    {
        // Before the first part is created, every existing part of the name
        // is moved into its run history.
        RotateByRun = 1,
        // The stem gets "-" and the local date YYYYMMDD, taken once.
        DateInName = 2,
        // Part 1 is opened for appending (mode 0600 when created).
        Append = 4
    };
    // Permission bits for newly created parts, e.g. 0644.
    using PermissionOption = int;

    static constexpr std::size_t maxHistoryDepth_ = 100;

    // Prepares the names (a relative path is taken from the working
    // directory), creates the directory, rotates (RotateByRun) and opens part
    // 1. Throws std::invalid_argument "Log file name is not set" for an empty
    // path and "Log history depth can not be more than 100"; SystemException
    // when the directory cannot be created, a rename of the rotation fails or
    // part 1 cannot be opened (also when it exists and neither RotateByRun
    // nor Append is given).
    FileOutput(const std::string& path, std::size_t maxPartSize, Option options, std::size_t historyDepth,
        PermissionOption permissions);
    // Closes the part; writes nothing.
    ~FileOutput() override;

    // The path of the part being written.
    const char* id() const override { return currentPath_.c_str(); }

    // Writes the record's whole text. Opens the next part first when the line
    // would make the current one exceed the maximum size (0: unlimited), and
    // writes the part's header block before its first line. Throws
    // std::domain_error "Log file is not open." after a failed split and
    // SystemException when the system refuses a write or the next part.
    void write(const LogEntry& entry) override;

    // Writes the header block of the current part.
    virtual void onBeforeFirstLine();
    // The full path of part k (part 1 for k <= 1).
    virtual std::string makePartName(unsigned k) const;

    // Closes the current part and opens the next (write-only, create,
    // exclusive). Throws SystemException with an empty message when the open
    // fails; the output then has no open part.
    void splitBySize();
    // Writes the bytes into the current part, completing short writes;
    // counts them in the part's size. Throws std::domain_error "Log file is
    // not open." without an open part, SystemException when a write makes no
    // progress.
    void writeToFile(const char* data, std::size_t length);
    // Moves every existing part of the name (also parts after a missing one)
    // into its run history: name.(depth-1) replaces name.depth, ..., name
    // becomes name.1. Only regular files are moved. Throws what the renames
    // and removals throw.
    void rotateByRun();

    // The run history of one file name, oldest first: name.(depth-1), ...,
    // name.1, name, skipping the oldest ones that do not exist. Throws
    // std::invalid_argument for a depth above 100 or a null outBuff, and
    // std::runtime_error "Can not find file \"<name>\"." for a gap.
    static void getLogFilesHistory(
        const std::string& name, std::size_t historyDepth, std::vector<std::string>* outBuff);

    const std::string& directory() const noexcept { return directory_; }
    const std::string& stem() const noexcept { return stem_; }
    const std::string& extension() const noexcept { return extension_; }
    const std::string& currentPath() const noexcept { return currentPath_; }
    const std::string& previousPath() const noexcept { return previousPath_; }
    unsigned partNumber() const noexcept { return partNumber_; }
    // Bytes written into the current part, header included.
    std::size_t written() const noexcept { return written_; }
    bool isOpen() const noexcept { return descriptor_.get() >= 0; }

private:
    // Owns one open descriptor (or -1); replacing or destroying it closes it.
    class Descriptor
    {
    public:
        Descriptor() noexcept = default;
        ~Descriptor() { reset(); }
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;

        int get() const noexcept { return fd_; }
        void reset(int fd = -1) noexcept;

    private:
        int fd_ = -1;
    };

    // Opens currentPath_ or throws SystemException with an empty message.
    void open(int flags, int permissions);
    // The part numbers that exist on disk, ascending.
    std::vector<unsigned> existingParts() const;
    void rotateOne(const std::string& part);

    std::string directory_;
    std::string stem_;
    std::string extension_;
    std::string currentPath_;
    std::string previousPath_;
    Option options_;
    std::size_t maxPartSize_;
    std::size_t historyDepth_;
    PermissionOption permissions_;
    unsigned partNumber_;
    std::size_t written_;
    Descriptor descriptor_;
};

}
}
