// The instrument cache file: the packets of the instrument feed recorded
// during an instrument recovery, so that a later start can rebuild the
// security database without waiting for a whole cycle of the feed.
//
// The file is text, one line per packet in recording order: the Base64 text
// (standard alphabet, "=" padding, no line breaks) of every byte of the
// packet as received, then a line feed. Nothing else is written.
//
// Thread safety: neither class locks; each belongs to one thread at a time
// (the channel uses them under its lock).
#pragma once

#include "cme/base/LineReader.h"
#include "cme/protocol/Packet.h"
#include "cme/protocol/Watch.h"
#include "system/File.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Quarn::CME::Telq
{

class InstrumentCache
{
public:
    // Opens `path` for appending (created when absent). `watch` dates the
    // archives of clear(). Throws std::runtime_error "Cannot open instrument
    // cache for updating [filepath=<path>]. " + system error details.
    explicit InstrumentCache(const std::string& path, WatchService& watch = UtcWatch::service());
    // Closes the file.
    ~InstrumentCache();

    InstrumentCache(const InstrumentCache&) = delete;
    InstrumentCache& operator=(const InstrumentCache&) = delete;

    // Appends the packet's line and flushes. A failed write or flush throws
    // the file layer's SystemException.
    void cache(const Packet& packet);

    // Opens the file again for appending; the failure of the constructor.
    void open();

    // Sets the current content aside and starts an empty cache: closes the
    // file, renames an existing one to its archive name (timestampFilename of
    // the path and the watch's time; a name already taken gets "-1", "-2",
    // ...), opens the path again. A failed rename throws the file layer's
    // SystemException; a failed open the constructor's error.
    void clear();

    const std::string& path() const noexcept { return path_; }

private:
    System::File file_;
    std::string line_;
    std::string path_;
    WatchService* watch_;
};

class InstrumentCacheReader
{
public:
    // Base64 length of the largest packet (65,535 bytes): the longest line.
    static constexpr std::size_t maxLineLength_ = (65535 + 2) / 3 * 4;

    // Opens `path` for reading. Throws std::runtime_error "Cannot open
    // instrument cache for reading [filepath=<path>]. " + system error
    // details.
    explicit InstrumentCacheReader(const std::string& path);
    // Closes the file.
    ~InstrumentCacheReader();

    InstrumentCacheReader(const InstrumentCacheReader&) = delete;
    InstrumentCacheReader& operator=(const InstrumentCacheReader&) = delete;

    // Reads the next line and decodes it as the current packet. False at the
    // end of the file; a last line without a line feed is not used. Throws
    // Quarn::Util::Exception for a line that is not Base64 and
    // std::runtime_error "Instrument cache line exceeds the size of any packet
    // [filepath=<path>]. " for a longer line, or "Cannot read instrument cache
    // [filepath=<path>]. " + system error details when reading fails.
    bool advance();

    // The current packet. Throws the packet-size error (throwBadPacket) when
    // it has fewer than 12 bytes (an empty line gives none).
    Packet packet() const { return Packet(bytes_.data(), bytes_.size()); }

private:
    System::File file_;
    std::string path_;
    LineReader line_;
    std::string text_;
    std::vector<unsigned char> bytes_;
};

}
