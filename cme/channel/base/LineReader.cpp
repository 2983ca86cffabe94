#include "cme/channel/base/LineReader.h"

#include "system/File.h"

namespace Quarn::CME::Telq
{

LineReader::LineReader(std::size_t maxLength)
    : maxLength_(maxLength)
{
}

LineReader::Status::Enum LineReader::read(System::File& file)
{
    // One character more than allowed tells a line at the limit from a
    // longer one.
    if (buffer_.size() != maxLength_ + 1)
        buffer_.resize(maxLength_ + 1);
    size_ = file.getBuffer(buffer_.data(), buffer_.size(), '\n');
    if (size_ == buffer_.size())
    {
        constexpr std::size_t piece = 1 << 20;
        while (file.ignore(piece, '\n') == piece)
        {
        }
        size_ = 0;
        if (file.failed())
            return Status::Failed;
        return file.endOfFile() ? Status::End : Status::TooLong;
    }
    // The copy stops at the line feed, the end of the file or a failure;
    // only the first leaves the stream without its end or error flag.
    if (file.failed())
        return Status::Failed;
    return file.endOfFile() ? Status::End : Status::Line;
}

}
