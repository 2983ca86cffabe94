/*
 * Builds the texts of framing failures and throws them. No function here tests a size, version or
 * index: the decision to fail is the caller's, and the arguments only fill in the text. The
 * exception keeps its own copy of a composed text, so the local string may die during unwinding.
 */
#include "cme/protocol/FramingErrors.h"

#include "cme/protocol/IntegerText.h"

#include <stdexcept>
#include <string>

namespace Quarn::CME::Telq
{

// Adds to whatever out already holds and never clears it, so a caller can put its own context in
// front. The wording is shared with throwBadPacket.
void appendBadPacketText(std::string& out, unsigned long size, unsigned long minimum)
{
    out.append("Cannot construct packet over given buffer because it doesn't meet requirements on minimal "
               "size. Size of buffer is ");
    toStr(out, size);
    out.append(" byte(s), whereas packet must have at least ");
    toStr(out, minimum);
    out.append(" bytes. ");
}

void throwBadPacket(unsigned long size, unsigned long minimum)
{
    std::string text;
    appendBadPacketText(text, size, minimum);
    throw std::runtime_error(text);
}

void throwIncompleteMessage()
{
    throw std::runtime_error("Not enough data to retrieve SBE message. ");
}

void throwBadBinaryMessage()
{
    throw std::runtime_error(
        "Cannot construct message instance. Memory block is too small to access SBE message header. ");
}

void throwBadMessageVersion(unsigned short version)
{
    // "less then" is the text clients already match on.
    std::string text("Cannot construct message because its version [");
    // For version 7 the text reads "its version [7] is less then minimal version [8]".
    toStr(text, version);
    text.append("] is less then minimal version [");
    toStr(text, minimalSchemaVersion);
    text.append("] required by the Handler to provide successful market data processing. ");
    throw std::runtime_error(text);
}

void throwBadBinaryData(const char* name)
{
    std::string text("Cannot construct ");
    text.append(name);
    text.append(" because not enough data to decode its content. ");
    throw std::runtime_error(text);
}

void throwBadBinaryGroup()
{
    throw std::runtime_error("Cannot construct repeating group. Memory block containing repeating group entries is "
                             "either too small or repeating group header defining group's dimensions is corrupted. ");
}

const char* missingGroupHeader() noexcept
{
    // |0 blockLength 0 |2 numInGroup 1 (GroupSize, GroupSizeEncoding) ... |7 numInGroup 1 (GroupSize8Byte) |
    static const char header[8] = {0, 0, 1, 0, 0, 0, 0, 1};
    // Static storage keeps the pointer valid after the return; the bytes must stay constant
    // because the declaration is gnu::const.
    return header;
}

void throwBadGroupEntryIndex(unsigned long index, unsigned long count)
{
    std::string text("Cannot access entry ");
    toStr(text, index);
    text.append(" of repeating group because it holds ");
    toStr(text, count);
    text.append(" entries. ");
    // std::out_of_range derives from std::logic_error, so a handler for std::runtime_error, which
    // catches the other failures here, misses this one.
    throw std::out_of_range(text);
}

}
