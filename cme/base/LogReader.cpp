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

// The common case (digits where they belong, years 1970 to 2099, days that
// every month has, no leap second) is read here; anything else is left to
// fromStr, which decides as it always has.
bool readRecordTime(Timestamp& time, const char* text, std::size_t length)
{
    if (length != s_timeLength)
        return fromStr(time, text, length);
    const auto* t = reinterpret_cast<const unsigned char*>(text);
    if (t[8] != '-' || t[11] != ':' || t[14] != ':' || t[17] != '.')
        return fromStr(time, text, length);
    bool bad = false;
    const auto digit = [t, &bad](std::size_t i) {
        const std::uint64_t value = t[i] - 0x30u;
        bad |= value > 9;
        return value;
    };
    const auto two = [&digit](std::size_t i) { return digit(i) * 10 + digit(i + 1); };
    const std::uint64_t year = two(0) * 100 + two(2);
    const std::uint64_t month = two(4);
    const std::uint64_t day = two(6);
    const std::uint64_t hour = two(9);
    const std::uint64_t minute = two(12);
    const std::uint64_t second = two(15);
    std::uint64_t nanosecond = 0;
    for (std::size_t i = 18; i < s_timeLength; ++i)
        nanosecond = nanosecond * 10 + digit(i);
    if (bad || year < 1970 || year > 2099 || month < 1 || month > 12 || day < 1 || day > 28 || hour > 23 ||
        minute > 59 || second > 59)
        return fromStr(time, text, length);
    // Days since 1970-01-01 of the civil date, counting years from March.
    const std::uint64_t y = year - (month <= 2 ? 1 : 0);
    const std::uint64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::uint64_t days = y * 365 + y / 4 - y / 100 + y / 400 + dayOfYear - 719468;
    time = Timestamp((((days * 24 + hour) * 60 + minute) * 60 + second) * 1000000000ULL + nanosecond);
    return true;
}

LogReader::LogReader(const std::vector<std::string>& files)
    : files_(files)
    , line_(maxLineLength_)
{
}

LogReader::~LogReader() = default;

namespace
{

// The compression a file's first bytes give away ("gzip", "zlib"), or null.
const char* compression(System::File& file)
{
    unsigned char head[2] = {0, 0};
    const std::size_t count = file.read(head, sizeof head);
    // A file that cannot be read fails at its first line.
    if (file.failed())
        return nullptr;
    file.seek(0, System::File::BeginningOfFile);
    if (count < 2)
        return nullptr;
    if (head[0] == 0x1F && head[1] == 0x8B)
        return "gzip";
    // The zlib headers that compressors write (deflate, a 32 KiB window, one
    // of the four levels); of them, only "x^" is text, and no log begins so.
    if (head[0] == 0x78 && (head[1] == 0x01 || head[1] == 0x5E || head[1] == 0x9C || head[1] == 0xDA))
        return "zlib";
    return nullptr;
}

}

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
            lineNumber_ = 0;
            if (const char* format = compression(file_))
            {
                file_.close();
                throw std::runtime_error("Log file [" + path + "] is compressed with " + format +
                                         ": a replay reads plain log files, so decompress it first. ");
            }
        }
        const LineReader::Status::Enum status = line_.read(file_);
        if (status == LineReader::Status::End || status == LineReader::Status::Failed)
        {
            const std::string path = file_.path();
            file_.close();
            if (status == LineReader::Status::Failed)
                throwFileFailure("read", path);
            // A writer that stopped inside a packet record: the record is
            // lost, and the replay differs from the run by it.
            if (line_.endCut() && std::string(line_.cutData(), line_.cutSize()).find(s_marker) != std::string::npos)
                throw std::runtime_error("The file ends inside a packet record, with no line feed after it (a writer "
                                         "that stopped or a cut file), so the record is not replayed. Log file [" +
                                         path + "], line " + std::to_string(lineNumber_ + 1) + ". ");
            continue;
        }
        ++lineNumber_;
        if (status != LineReader::Status::Line)
            continue;

        // <log time> <source>: Packet [<content>]
        const char* line = line_.data();
        const char* end = line + line_.size();
        Timestamp logTime;
        if (line_.size() < s_timeLength + 1 || !readRecordTime(logTime, line, s_timeLength) || line[s_timeLength] != ' ')
            continue;
        const char* colon = find(line + s_timeLength + 1, end, ':');
        if (colon == line + s_timeLength + 1 || static_cast<std::size_t>(end - colon) < s_markerLength ||
            std::memcmp(colon, s_marker, s_markerLength) != 0)
            continue;
        sourceEnd_ = static_cast<std::size_t>(colon - line);
        contentBegin_ = sourceEnd_ + s_markerLength;
        const char* close = find(line + contentBegin_, end, ']');
        if (close == end)
            throw std::runtime_error("Cannot extract packet bytes. " + where());
        contentEnd_ = static_cast<std::size_t>(close - line);
        return true;
    }
}

std::string LogReader::where() const
{
    return "Log file [" + files_[nextFile_ - 1] + "], line " + std::to_string(lineNumber_) + ". ";
}

bool LogReader::advance(std::string& source, SharedPacket& packet)
{
    if (!nextRecord())
        return false;
    try
    {
        decode(source, packet);
    }
    catch (const std::exception& e)
    {
        std::string text = e.what();
        if (!text.empty() && text.back() != ' ')
            text += ' ';
        throw std::runtime_error(text + where());
    }
    return true;
}

void LogReader::decode(std::string& source, SharedPacket& packet)
{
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
    if (!readRecordTime(receiveTime, timeText, timeLength))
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
}

}
