// The packet record: the log line a channel writes for every packet it
// processes, which a replay reads back. Its writer and its reader stand here
// side by side:
//
//   <log time> <source>: Packet [<receive time>,<Base64 of the packet>]. 
//
// where both times have the form YYYYMMDD-HH:MM:SS.nnnnnnnnn and the source is
// the id of the packet's feed, or the channel's id for a packet without one.
// Older logs wrote "Packet [<Base64>]" without the receive time; the log time
// then stands for it. A line is a record only when it has that shape: a log
// time, a blank, a non-empty source, ": " and "Packet [" right after it.
// Every other line (settings, warnings, message traces, whose continuation
// lines quote wire text) is no record.
//
// Thread safety: the writer is as the logger's; the reader has no state.
#pragma once

#include "cme/base/Logger.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Quarn::CME::Telq
{

class NetPacket;
class SharedPacket;
class Timestamp;

// The source a packet's record is written under: the id of its feed, or
// `channelId` when it has none.
const std::string& packetRecordSource(const NetPacket& packet, const std::string& channelId) noexcept;

// Asks `logger` for a Regular entry and, when given one, writes the record of
// `packet` (category Info, source packetRecordSource): "Packet [" + receive
// time + "," + the Base64 text of every byte of the packet + "]. ". The
// packet must not be empty.
void logPacketRecord(Logger& logger, const NetPacket& packet, const std::string& channelId);

// Reads a record's time, YYYYMMDD-HH:MM:SS.nnnnnnnnn, exactly as fromStr
// does (the same times accepted, the same counts), at a fraction of its cost.
bool readRecordTime(Timestamp& time, const char* text, std::size_t length);

// Where the parts of a record lie within its line.
struct PacketRecordLine
{
    std::size_t sourceEnd = 0;
    std::size_t contentBegin = 0;
    std::size_t contentEnd = 0;
};

// Whether the `size` bytes at `line` (without the line feed) are a packet
// record; when they are, sets `parts`. Throws std::runtime_error "Cannot
// extract packet bytes. " when no "]" follows "Packet [".
bool findPacketRecord(const char* line, std::size_t size, PacketRecordLine& parts);

// Reads the record found at `line` into `packet`: copies its bytes into the
// packet's payload, points its data at them and sets its receive time; sets
// `source` to the record's source (a tagged line's source begins with its
// tag). `scratch` holds the decoded bytes meanwhile, so that a refused record
// leaves the packet untouched. Throws std::runtime_error
// - "Cannot extract packet receive time. ";
// - "Cannot receive packet due to lack of capacity [incomingPacketSize=
//   <n>,packetMaxSize=<capacity>]. ";
// - the packet-size error (throwBadPacket) for fewer than 12 bytes;
// and Quarn::Util::Exception for text that is not Base64.
void readPacketRecord(const char* line, const PacketRecordLine& parts, std::vector<unsigned char>& scratch,
                      std::string& source, SharedPacket& packet);

}
