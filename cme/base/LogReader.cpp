#include "cme/base/LogReader.h"

#include "cme/network/NetFeed.h"
#include "cme/network/SharedPacket.h"

#include <stdexcept>

namespace Quarn::CME::Telq
{

namespace
{

// What marks a line as a packet record (PacketRecord.h).
constexpr char s_marker[] = ": Packet [";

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

        try
        {
            if (findPacketRecord(line_.data(), line_.size(), record_))
                return true;
        }
        catch (const std::exception& e)
        {
            throw std::runtime_error(e.what() + where());
        }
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
    readPacketRecord(line_.data(), record_, bytes_, source, packet);
}

}
