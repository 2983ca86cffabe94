// Reads a file line by line with a bound on the line length, so that no
// line of an untrusted file decides how much memory is taken.
//
// The file is read in blocks of chunkSize_ bytes and the lines are found in
// the block with memchr; a line that lies within one block is handed out
// where it is, and only a line that spans blocks is put together in a buffer
// of its own. A reader must be the only one reading its file (reset() when
// the file is reopened).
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

    // Bytes read from the file at once.
    static constexpr std::size_t chunkSize_ = 1 << 18;

    // Reads the next line of file.
    Status::Enum read(System::File& file);
    // Drops what was read ahead from the file: for a file opened anew.
    void reset() noexcept { begin_ = end_ = 0; }

    // The last line read (valid after Status::Line until the next read or
    // reset()).
    const char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    // After Status::End: whether text followed the last line feed (a file
    // whose writer stopped inside a line), and its first bytes, up to
    // maxLength (valid until the next read or reset()).
    bool endCut() const noexcept { return endCut_; }
    const char* cutData() const noexcept { return buffer_.data(); }
    std::size_t cutSize() const noexcept { return cutSize_; }

private:
    // Appends `count` bytes to the line.
    void append(const char* bytes, std::size_t count);

    std::size_t maxLength_;
    // The lines that span blocks.
    std::vector<char> buffer_;
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    // The block read ahead; [begin_, end_) is not consumed yet.
    std::vector<char> chunk_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool endCut_ = false;
    std::size_t cutSize_ = 0;
};

}
