#include "cme/base/LogReader.h"

#include "cme/network/NetFeed.h"
#include "cme/network/SharedPacket.h"

#include <stdexcept>

namespace Quarn::CME::Telq
{

namespace
{

[[noreturn]] void throwFileFailure(const char* verb, const std::string& path)
{
    const std::string details = getPlatformErrorDetails();
    throw std::runtime_error(std::string("Cannot ") + verb + " log file [" + path + "] for replay. " + details);
}

}

LogReader::LogReader(const std::vector<std::string>& files)
    : files_(files)
    , line_(maxLineLength_)
{
}

LogReader::~LogReader() = default;

bool LogReader::nextRecord()
{
    for (;;)
    {
        if (file_.isClosed())
        {
            if (nextFile_ == files_.size())
                return false;
            const std::string& path = files_[nextFile_++];
            if (!file_.open(path, "rb"))
                throwFileFailure("open", path);
            line_.reset();
        }
        const LineReader::Status::Enum status = line_.read(file_);
        if (status == LineReader::Status::End || status == LineReader::Status::Failed)
        {
            const std::string path = file_.path();
            file_.close();
            if (status == LineReader::Status::Failed)
                throwFileFailure("read", path);
            continue;
        }
        if (status != LineReader::Status::Line)
            continue;

        if (findPacketRecord(line_.data(), line_.size(), record_))
            return true;
    }
}

bool LogReader::advance(std::string& source, SharedPacket& packet)
{
    if (!nextRecord())
        return false;

    readPacketRecord(line_.data(), record_, bytes_, source, packet);
    return true;
}

}
