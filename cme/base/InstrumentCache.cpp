/*
 * Keeps packets in a text file, one Base64 line each, and reads them back in the order written.
 * The writer appends and flushes packet by packet, and clearing it archives the file and starts
 * another; the reader decodes one line per advance() until that returns false.
 */
#include "cme/base/InstrumentCache.h"

#include "cme/base/LogFileNames.h"
#include "cme/network/NetFeed.h"
#include "foundation/Base64Encoding.h"

#include <stdexcept>

namespace Quarn::CME::Telq
{

namespace
{

[[noreturn]] void throwCannot(const char* what, const std::string& path)
{
    // Taken before the message is built, as later calls could change the system's last error.
    const std::string details = getPlatformErrorDetails();
    throw std::runtime_error(std::string("Cannot ") + what + " [filepath=" + path + "]. " + details);
}

}

InstrumentCache::InstrumentCache(const std::string& path, WatchService& watch)
    : path_(path)
    , watch_(&watch)
{
    open();
}

InstrumentCache::~InstrumentCache() = default;

void InstrumentCache::open()
{
    // Append mode keeps the packets already cached and creates a missing file.
    if (!file_.open(path_, "ab"))
        throwCannot("open instrument cache for updating", path_);
    file_.seek(0, System::File::EndOfFile);
}

void InstrumentCache::cache(const Packet& packet)
{
    line_.clear();
    Util::Base64Encoding::encode(&line_, packet.data(), packet.size());
    line_ += '\n';
    file_.write(line_);
    file_.flush();
}

void InstrumentCache::clear()
{
    // Closed before it is archived; if archiving throws, the file stays closed.
    file_.close();
    archiveFile(path_, watch_->now());
    open();
}

InstrumentCacheReader::InstrumentCacheReader(const std::string& path)
    : path_(path)
    , line_(maxLineLength_)
{
    if (!file_.open(path_, "rb"))
        throwCannot("open instrument cache for reading", path_);
}

InstrumentCacheReader::~InstrumentCacheReader() = default;

// False means the end of the file only; an overlong line or a failed read throws.
bool InstrumentCacheReader::advance()
{
    switch (line_.read(file_))
    {
    case LineReader::Status::Line:
        text_.assign(line_.data(), line_.size());
        Util::Base64Encoding::decode(&bytes_, text_);
        return true;
    case LineReader::Status::TooLong:
        throw std::runtime_error("Instrument cache line exceeds the size of any packet [filepath=" + path_ + "]. ");
    case LineReader::Status::Failed:
        // Does not return, so control cannot fall into the End case.
        throwCannot("read instrument cache", path_);
    case LineReader::Status::End:
        break;
    }
    return false;
}

}
