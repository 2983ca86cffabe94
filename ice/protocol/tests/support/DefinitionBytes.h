// What the tests of the definition messages share: big-endian bytes for
// their variable parts (optional fields, dates, block details), the texts of
// their decoding failures, and what a decode threw.
#pragma once

#include "ice/protocol/Error.h"

#include "ice/protocol/tests/support/WireBuilder.h"

#include "foundation/Exception.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quarn::ICE::iMpact::MarketData::Testing
{

// Big-endian fields appended one after the other, for the variable parts.
class Bytes
{
public:
    Bytes& int8(int value)
    {
        text_.push_back(static_cast<char>(value));
        return *this;
    }
    Bytes& int16(int value) { return int8(value >> 8).int8(value); }
    Bytes& int32(std::int32_t value) { return int16(value >> 16).int16(value); }
    Bytes& int64(std::int64_t value) { return int32(static_cast<std::int32_t>(value >> 32)).int32(value); }
    Bytes& raw(const std::string& bytes)
    {
        text_ += bytes;
        return *this;
    }
    const std::string& str() const noexcept { return text_; }

private:
    std::string text_;
};

inline std::string int16Bytes(int value)
{
    return Bytes().int16(value).str();
}

inline std::string int32Bytes(std::int32_t value)
{
    return Bytes().int32(value).str();
}

inline std::string int64Bytes(std::int64_t value)
{
    return Bytes().int64(value).str();
}

// One optional field with its announced length.
inline std::string tag(int tag, const std::string& value)
{
    return Bytes().int16(tag).int16(static_cast<int>(value.size())).raw(value).str();
}

inline std::string tagAnnouncing(int tag, int length, const std::string& value)
{
    return Bytes().int16(tag).int16(length).raw(value).str();
}

inline std::string date(int year, int month, int day)
{
    return Bytes().int16(year).int16(month).int16(day).str();
}

// A block detail of `length` bytes, cut or padded like a leg. The trade type
// code goes low-order byte first.
inline std::string blockDetail(std::size_t length, char blockType, int tradeType, std::int64_t minQty)
{
    std::string entry = Bytes()
                            .int8(static_cast<int>(length))
                            .int8(blockType)
                            .int8(tradeType & 0xFF)
                            .int8(tradeType >> 8)
                            .int64(minQty)
                            .str();
    entry.resize(length, '\x55');
    return entry;
}

inline std::string sizeFailure(const char* name, std::size_t offered, std::size_t expected, bool atLeast)
{
    return "Not enough data to parse " + std::string(name) + " message body. Got " + std::to_string(offered)
        + " bytes, but expected " + (atLeast ? "at least " : "") + std::to_string(expected) + ".";
}

inline std::string lengthFailure(const char* field, const char* name, std::size_t announced, std::size_t required)
{
    return "Unexpected length for optional field " + std::string(field) + " in " + name + " message body. Got "
        + std::to_string(announced) + " bytes, but expected " + std::to_string(required) + ".";
}

// What a decode threw, as "Error: <text>", "length_error: <text>" or
// "OutOfRange: <name>"; "" when it decoded.
inline std::string failureOf(const std::function<void()>& decode)
{
    try
    {
        decode();
    }
    catch (const Error& e)
    {
        return std::string("Error: ") + e.what();
    }
    catch (const std::length_error& e)
    {
        return std::string("length_error: ") + e.what();
    }
    catch (const OutOfRangeException& e)
    {
        return "OutOfRange: " + e.valueName();
    }
    return "";
}

inline bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

template <typename Definition> std::string decodeFailure(const WireBuilder& wire)
{
    const std::vector<char> exact = wire.exact(wire.size());
    Definition definition;
    return failureOf([&] { definition.deserialize(exact.data(), exact.size()); });
}
}
