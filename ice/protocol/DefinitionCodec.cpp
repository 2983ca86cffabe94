/*
 * Checks where the variable-length lists of a definition lie before their entries are decoded, and
 * decodes tagged dates. SizingPass keeps the bytes needed so far in needed_; its stretch, list and
 * trailer calls must follow wire order, since each starts where the last ended. Both list methods
 * read their count from the end of the preceding stretch, then go through walkEntries.
 */
#include "ice/protocol/DefinitionCodec.h"

#include <stdexcept>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

void FieldCodec<FieldKinds::TagDate>::decode(const char* at, Date& value)
{
    const unsigned year = Wire::load<std::uint16_t>(at);
    const unsigned month = Wire::load<std::uint16_t>(at + 2);
    const unsigned day = Wire::load<std::uint16_t>(at + 4);
    // A zero in any of the three parts gives the default 0001-01-01 instead of an exception.
    if (year == 0 || month == 0 || day == 0)
        value = Date();
    else
        value = Date(year, static_cast<Months::Enum>(month), day);
}

std::size_t byteListCount(const char* messageName, std::uint8_t countByte)
{
    // The count is a signed byte: 128 and above would be negative, a list
    // that cannot be sized.
    if (countByte > 127)
    {
        std::string text = messageName;
        text += ": list count ";
        text += std::to_string(static_cast<unsigned>(countByte));
        text += " is above 127";
        throw std::length_error(text);
    }
    return countByte;
}

EntryList walkEntries(
    const char* messageName, const char* data, std::size_t first, std::size_t count, std::size_t limit)
{
    std::size_t at = first;
    for (std::size_t i = 0; i < count; ++i)
    {
        if (at >= limit)
            throwInvalidSize(messageName, limit, at + 1, true);
        const std::size_t length = Wire::loadByte(data + at);
        // A zero length would read the same byte as every later entry.
        if (length == 0)
            throwInvalidSize(messageName, limit, at + 1, true);
        // Here at is below limit, so the subtraction cannot wrap: with at 14 and limit 20, a
        // length of 8 exceeds 6 and fails, asking for 22 bytes.
        if (length > limit - at)
            throwInvalidSize(messageName, limit, at + length, true);
        at += length;
    }
    return EntryList {first, count, at};
}

void SizingPass::stretch(std::size_t length)
{
    needed_ += length;
    if (size_ < needed_)
        throwInvalidSize(messageName_, size_, needed_, true);
}

EntryList SizingPass::byteCountedList()
{
    // The count is the last byte of the stretch already checked, so that stretch must hold at
    // least one byte.
    return walk(byteListCount(messageName_, Wire::loadByte(data_ + needed_ - 1)));
}

EntryList SizingPass::shortCountedList()
{
    const std::int16_t count = Wire::load<std::int16_t>(data_ + needed_ - 2);
    return walk(count > 0 ? static_cast<std::size_t>(count) : 0);
}

EntryList SizingPass::walk(std::size_t count)
{
    const EntryList list = walkEntries(messageName_, data_, needed_, count, size_);
    needed_ = list.end;
    return list;
}

void SizingPass::trailer(std::size_t length)
{
    needed_ += length;
    if (size_ < needed_)
        throwInvalidSize(messageName_, size_, needed_, false);
}

}
}
}
}
