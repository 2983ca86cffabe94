/*
 * Splits a file into lines while holding one block of it in memory. A line found whole in the
 * block is returned as a pointer into it; one that crosses blocks is gathered in a second buffer
 * by append(). The unread rest of the block stays for the next call.
 */
#include "cme/base/LineReader.h"

#include "system/File.h"

#include <algorithm>
#include <cstring>

namespace Quarn::CME::Telq
{

LineReader::LineReader(std::size_t maxLength)
    : maxLength_(maxLength)
{
}

LineReader::Status::Enum LineReader::read(System::File& file)
{
    size_ = 0;
    endCut_ = false;
    cutSize_ = 0;
    bool tooLong = false;
    for (;;)
    {
        if (begin_ == end_)
        {
            if (chunk_.empty())
                chunk_.resize(chunkSize_);
            begin_ = 0;
            end_ = file.read(chunk_.data(), chunk_.size());
            if (end_ == 0)
            {
                // A last line without a line feed is dropped, however long;
                // the caller may tell it.
                endCut_ = size_ > 0 || tooLong;
                cutSize_ = tooLong ? 0 : size_;
                size_ = 0;
                return file.failed() ? Status::Failed : Status::End;
            }
        }
        const char* const start = chunk_.data() + begin_;
        const std::size_t available = end_ - begin_;
        const auto* feed = static_cast<const char*>(std::memchr(start, '\n', available));
        const std::size_t taken = feed != nullptr ? static_cast<std::size_t>(feed - start) : available;
        if (feed != nullptr && size_ == 0 && !tooLong)
        {
            // The whole line is in the block.
            begin_ += taken + 1;
            if (taken > maxLength_)
                return Status::TooLong;
            data_ = start;
            size_ = taken;
            return Status::Line;
        }
        if (!tooLong)
        {
            // size_ never exceeds maxLength_, so the subtraction cannot wrap. With a limit of 10
            // and 8 characters gathered, 2 more fit and 3 do not.
            if (taken > maxLength_ - size_)
            {
                // From here the line is only skipped; the flag also keeps its tail, ending in a
                // later block, from being returned as a line.
                tooLong = true;
                size_ = 0;
            }
            else
            {
                append(start, taken);
            }
        }
        begin_ += taken;
        if (feed != nullptr)
        {
            ++begin_;
            data_ = buffer_.data();
            return tooLong ? Status::TooLong : Status::Line;
        }
    }
}

void LineReader::append(const char* bytes, std::size_t count)
{
    if (count == 0)
        return;
    // Doubling limits how often the text is copied, and the cap still leaves room because read()
    // admits at most maxLength_ characters.
    if (buffer_.size() < size_ + count + 1)
        buffer_.resize(std::min(maxLength_ + 1, std::max(2 * buffer_.size(), size_ + count + 1)));
    std::memcpy(buffer_.data() + size_, bytes, count);
    size_ += count;
}

}
