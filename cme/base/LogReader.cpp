#include "cme/base/LogReader.h"

#include "cme/network/NetFeed.h"
#include "cme/network/SharedPacket.h"
#include "cme/protocol/FramingErrors.h"
#include "foundation/Base64Encoding.h"

#include <cstring>
#include <stdexcept>

namespace Quarn::CME::Telq
{

namespace
{

constexpr std::size_t s_timeLength = 27;
constexpr char s_marker[] = ": Packet [";
constexpr std::size_t s_markerLength = sizeof s_marker - 1;

[[noreturn]] void throwFileFailure(const char* verb, const std::string& path)
{
    const std::string details = getPlatformErrorDetails();
    throw std::runtime_error(std::string("Cannot ") + verb + " log file [" + path + "] for replay. " + details);
}

const char* find(const char* begin, const char* end, char c)
{
    const void* found = std::memchr(begin, c, static_cast<std::size_t>(end - begin));
    return found == nullptr ? end : static_cast<const char*>(found);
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

        // <log time> <source>: Packet [<content>]
        const char* line = line_.data();
        const char* end = line + line_.size();
        Timestamp logTime;
        if (line_.size() < s_timeLength + 1 || !fromStr(logTime, line, s_timeLength) || line[s_timeLength] != ' ')
            continue;
        const char* colon = find(line + s_timeLength + 1, end, ':');
        if (colon == line + s_timeLength + 1 || static_cast<std::size_t>(end - colon) < s_markerLength ||
            std::memcmp(colon, s_marker, s_markerLength) != 0)
            continue;
        sourceEnd_ = static_cast<std::size_t>(colon - line);
        contentBegin_ = sourceEnd_ + s_markerLength;
        const char* close = find(line + contentBegin_, end, ']');
        if (close == end)
            throw std::runtime_error("Cannot extract packet bytes. ");
        contentEnd_ = static_cast<std::size_t>(close - line);
        return true;
    }
}

bool LogReader::advance(std::string& source, SharedPacket& packet)
{
    if (!nextRecord())
        return false;

    const char* line = line_.data();
    const char* content = line + contentBegin_;
    const char* contentEnd = line + contentEnd_;
    const char* comma = find(content, contentEnd, ',');
    const char* base64 = content;
    const char* timeText = line;
    std::size_t timeLength = s_timeLength;
    if (comma != contentEnd)
    {
        timeText = content;
        timeLength = static_cast<std::size_t>(comma - content);
        base64 = comma + 1;
    }
    Timestamp receiveTime;
    if (!fromStr(receiveTime, timeText, timeLength))
        throw std::runtime_error("Cannot extract packet receive time. ");

    // Decoded aside, so that a refused record leaves the packet untouched.
    const std::size_t textSize = static_cast<std::size_t>(contentEnd - base64);
    bytes_.resize(Util::Base64Encoding::decodedSize(base64, textSize));
    const std::size_t size = Util::Base64Encoding::decode(base64, textSize, bytes_.data());
    if (size > packet.capacity())
    {
        throw std::runtime_error("Cannot receive packet due to lack of capacity [incomingPacketSize=" +
                                 std::to_string(size) + ",packetMaxSize=" + std::to_string(packet.capacity()) + "]. ");
    }
    if (size < packetHeaderSize)
        throwBadPacket(size, packetHeaderSize);
    std::memcpy(packet.payload(), bytes_.data(), size);
    packet.setData(packet.payload(), size);
    packet.setReceiveTime(receiveTime);
    source.assign(line + s_timeLength + 1, line + sourceEnd_);
    return true;
}

}
