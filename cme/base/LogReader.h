// Reads the packet records of the handler's log files back, for replay.
//
// A packet record is the line a channel writes for every packet it
// processes; its form and the rules of reading it are PacketRecord.h's. Every
// other line is passed over, and so is any line longer than maxLineLength_,
// which no record can reach.
//
// Thread safety: a reader belongs to one thread; it takes no locks.
#pragma once

#include "cme/base/LineReader.h"
#include "cme/base/PacketRecord.h"
#include "system/File.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Quarn::CME::Telq
{

class SharedPacket;

class LogReader
{
public:
    // Longest line looked at, in bytes.
    static constexpr std::size_t maxLineLength_ = 1 << 20;

    // Copies the list of files, read in the given order; opens nothing yet.
    explicit LogReader(const std::vector<std::string>& files);
    // Closes the open file.
    ~LogReader();

    LogReader(const LogReader&) = delete;
    LogReader& operator=(const LogReader&) = delete;

    // Moves to the next packet record. False when every file is exhausted;
    // otherwise sets `source` to the record's source (the feed id; a tagged
    // line's source begins with its tag), copies the packet bytes into the
    // payload of `packet`, points its data at them, sets its receive time
    // and returns true. Empty files are passed over.
    //
    // Throws std::runtime_error, the reader then standing after the
    // offending line:
    // - "Cannot open log file [<path>] for replay. " + system error details;
    // - "Cannot read log file [<path>] for replay. " + system error details;
    // - "Log file [<path>] is compressed with gzip|zlib: a replay reads plain
    //   log files, so decompress it first. " for a file whose first bytes
    //   are a gzip or zlib header;
    // - "The file ends inside a packet record, with no line feed after it
    //   (...), so the record is not replayed. Log file [<path>], line <n>. "
    //   for a last line without a line feed that holds ": Packet [" (any
    //   other such line is passed over);
    // and, each followed by "Log file [<path>], line <n>. " (a blank put
    // between where the text ends without one):
    // - "Cannot extract packet bytes. " when no "]" follows "Packet [";
    // - "Cannot extract packet receive time. ";
    // - "Cannot receive packet due to lack of capacity [incomingPacketSize=
    //   <n>,packetMaxSize=<capacity>]. ", leaving the packet untouched;
    // - the packet-size text (throwBadPacket) for fewer than 12 bytes;
    // - the Base64 decoder's text for text that is not Base64.
    bool advance(std::string& source, SharedPacket& packet);

private:
    // Reads lines until one is a packet record; false at the end of the files.
    bool nextRecord();
    // Fills source and packet from the record read last.
    void decode(std::string& source, SharedPacket& packet);
    // "Log file [<path>], line <n>. " of the record read last.
    std::string where() const;

    std::vector<std::string> files_;
    std::size_t nextFile_ = 0;
    System::File file_;
    // Lines of the open file read so far.
    std::uint64_t lineNumber_ = 0;
    LineReader line_;
    // Where the parts of the current record lie within the line.
    PacketRecordLine record_;
    // The bytes of the record read last.
    std::vector<unsigned char> bytes_;
};

}
