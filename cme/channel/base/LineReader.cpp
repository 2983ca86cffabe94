#include "cme/channel/base/LineReader.h"

#include "system/File.h"

#include <algorithm>

namespace Quarn::CME::Telq
{

LineReader::LineReader(std::size_t maxLength)
    : maxLength_(maxLength)
{
}

LineReader::Status::Enum LineReader::read(System::File& file)
{
    // One character more than allowed tells a line at the limit from a
    // longer one. The buffer grows with the lines met, up to that bound.
    const std::size_t bound = maxLength_ + 1;
    size_ = 0;
    for (;;)
    {
        if (buffer_.size() == size_)
            buffer_.resize(std::min(bound, std::max<std::size_t>(4096, 2 * buffer_.size())));
        const std::size_t room = buffer_.size() - size_;
        const std::size_t got = file.getBuffer(buffer_.data() + size_, room, '\n');
        size_ += got;
        if (got < room)
            break;
        if (size_ == bound)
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
    }
    // The copy stopped at the line feed, the end of the file or a failure;
    // only the first leaves the stream without its end or error flag.
    if (file.failed())
        return Status::Failed;
    return file.endOfFile() ? Status::End : Status::Line;
}

}
