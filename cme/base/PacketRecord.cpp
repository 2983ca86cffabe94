/*
 * Turns a network packet into one log line, and such a line back into the packet. Writing composes
 * the time and the Base64 text directly in a log entry's message. Reading takes two calls in
 * order: findPacketRecord recognises the line and notes offsets, then readPacketRecord decodes
 * what they mark. The offsets count from the line's first byte, so both calls need the same
 * unchanged line. Nothing is kept between calls.
 */
#include "cme/base/PacketRecord.h"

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

// 8 characters of date, a dash, 8 of HH:MM:SS, a point and 9 digits.
constexpr std::size_t s_timeLength = 27;
// The colon and blank come from the logger, which puts them between source and text;
// logPacketRecord writes the rest. If its opening words change, this must change too, or new
// records are no longer found.
constexpr char s_marker[] = ": Packet [";
constexpr std::size_t s_markerLength = sizeof s_marker - 1;

// Gives end, not null, when c is absent, so callers can compare and subtract the result directly.
const char* find(const char* begin, const char* end, char c)
{
    const void* found = std::memchr(begin, c, static_cast<std::size_t>(end - begin));
    return found == nullptr ? end : static_cast<const char*>(found);
}

}

// The result refers to the feed's id or to the caller's own channelId, so it must not outlive
// them.
const std::string& packetRecordSource(const NetPacket& packet, const std::string& channelId) noexcept
{
    return packet.source() != nullptr ? packet.source()->id : channelId;
}

void logPacketRecord(Logger& logger, const NetPacket& packet, const std::string& channelId)
{
    // Null means the record is unwanted; returning then spares the Base64 work.
    LogEntry* entry = logger.addEntry(LogSeverity::Regular);
    if (entry == nullptr)
        return;
    LogEvent event(*entry, LogCategory::Info, packetRecordSource(packet, channelId));
    std::string& message = event.message();
    message += "Packet [";
    toStrAsYYYYMMDDHHMMSSnsec(message, packet.receiveTime());
    message += ',';
    Util::Base64Encoding::encode(&message, packet.data(), packet.size());
    message += "]. ";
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
        // A character below '0' wraps to a huge unsigned value, so the single comparison catches
        // both sides of the digit range.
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
    // Days 29 to 31 go to fromStr because their validity depends on the month. The 1970 bound
    // keeps the unsigned day count below from wrapping.
    if (bad || year < 1970 || year > 2099 || month < 1 || month > 12 || day < 1 || day > 28 || hour > 23 ||
        minute > 59 || second > 59)
        return fromStr(time, text, length);
    // Days since 1970-01-01 of the civil date, counting years from March.
    const std::uint64_t y = year - (month <= 2 ? 1 : 0);
    // For 20240102, y is 2023 and dayOfYear is 306 + 1 = 307, so days is 739192 - 719468 = 19724.
    const std::uint64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::uint64_t days = y * 365 + y / 4 - y / 100 + y / 400 + dayOfYear - 719468;
    time = Timestamp((((days * 24 + hour) * 60 + minute) * 60 + second) * 1000000000ULL + nanosecond);
    return true;
}

bool findPacketRecord(const char* line, std::size_t size, PacketRecordLine& parts)
{
    // <log time> <source>: Packet [<content>]
    const char* end = line + size;
    Timestamp logTime;
    // The size test must come first: it makes the 27 time bytes and the blank after them readable.
    if (size < s_timeLength + 1 || !readRecordTime(logTime, line, s_timeLength) || line[s_timeLength] != ' ')
        return false;
    const char* colon = find(line + s_timeLength + 1, end, ':');
    // Just the first colon after the log time counts, so a source containing a colon makes the
    // line no record. With no colon the remaining length is 0, which stops memcmp from reading
    // past the line.
    if (colon == line + s_timeLength + 1 || static_cast<std::size_t>(end - colon) < s_markerLength ||
        std::memcmp(colon, s_marker, s_markerLength) != 0)
        return false;
    // With source 310IA the colon stands at 33 and the content begins at 43.
    parts.sourceEnd = static_cast<std::size_t>(colon - line);
    parts.contentBegin = parts.sourceEnd + s_markerLength;
    const char* close = find(line + parts.contentBegin, end, ']');
    if (close == end)
        throw std::runtime_error("Cannot extract packet bytes. ");
    parts.contentEnd = static_cast<std::size_t>(close - line);
    return true;
}

void readPacketRecord(const char* line, const PacketRecordLine& parts, std::vector<unsigned char>& scratch,
                      std::string& source, SharedPacket& packet)
{
    const char* content = line + parts.contentBegin;
    const char* contentEnd = line + parts.contentEnd;
    // Base64 has no comma, so finding one tells the form with a receive time from the older one.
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

    const std::size_t textSize = static_cast<std::size_t>(contentEnd - base64);
    scratch.resize(Util::Base64Encoding::decodedSize(base64, textSize));
    // The count decode returns, not the buffer's size, is what is checked and copied below.
    const std::size_t size = Util::Base64Encoding::decode(base64, textSize, scratch.data());
    if (size > packet.capacity())
    {
        throw std::runtime_error("Cannot receive packet due to lack of capacity [incomingPacketSize=" +
                                 std::to_string(size) + ",packetMaxSize=" + std::to_string(packet.capacity()) + "]. ");
    }
    if (size < packetHeaderSize)
        throwBadPacket(size, packetHeaderSize);
    // The packet changes from here on, after the time and size checks. Its data points at its own
    // payload, so scratch can be reused for the next record.
    std::memcpy(packet.payload(), scratch.data(), size);
    packet.setData(packet.payload(), size);
    packet.setReceiveTime(receiveTime);
    source.assign(line + s_timeLength + 1, line + parts.sourceEnd);
}

}
