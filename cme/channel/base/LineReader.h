// Reads a file line by line with a bound on the line length, so that no
// line of an untrusted file decides how much memory is taken.
//
// Thread safety: one reader and its file belong to one thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Quarn::System
{
class File;
}

namespace Quarn::CME::Telq
{

class LineReader
{
public:
    struct Status
    {
        enum Enum
        {
            // A whole line, terminated by a line feed (not stored).
            Line,
            // A line of more than maxLength characters, discarded through its
            // line feed.
            TooLong,
            // The end of the file; a last line without a line feed is dropped.
            End,
            // A read failed (errno tells why).
            Failed
        };
    };

    // Lines of up to maxLength characters; the buffer grows with the longest
    // line met, to at most maxLength + 1 bytes.
    explicit LineReader(std::size_t maxLength);

    // Reads the next line of file.
    Status::Enum read(System::File& file);

    // The last line read (valid after Status::Line until the next read).
    const char* data() const noexcept { return buffer_.data(); }
    std::size_t size() const noexcept { return size_; }

private:
    std::size_t maxLength_;
    std::vector<char> buffer_;
    std::size_t size_ = 0;
};

}
