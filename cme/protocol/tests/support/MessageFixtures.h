// Message fixtures built from the views' own layout tables, for tests, fuzz
// seeds and benchmarks of the message views.
//
//   std::string expected;
//   std::vector<char> bytes = buildMessage<IncrementalRefreshBook46>(presentShape, expected);
//   RecordingContext context;                  // renders a field walk
//   typify<IncrementalRefreshBook46>(BinaryMessage(...)).serialize(context);
//   EXPECT_EQ(context.text, expected);
//
// buildMessage writes every field of the template: in Fill::Present a value
// derived from the field's tag and entry index (different for each field and
// entry, using every byte of the field), in Fill::Absent the null value of
// every optional field and empty texts. `expected` receives the walk the
// view must then produce. layoutPin renders a layout table in a compact form
// that tests compare with the layouts as published.
//
// Rendering: Name/MsgType{...} for a message, Tag(n)#count{...} for a group,
// [...] for an entry, Tag(n)=value; for a field. Values: integers in decimal,
// char as 'c', Decimal as mantissa"E"exponent, Timestamp as T<ticks>, text
// in double quotes, enumerations as #<wire value>, bit sets as b<bits>,
// maturities as y/m/d/w with - for an absent part.
#pragma once

#include "cme/protocol/MessageDispatch.h"
#include "cme/protocol/tests/support/SbeEncoder.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace Quarn::CME::Telq::Testing
{

// Value texts.

template <typename T>
inline void render(std::string& out, const T& value)
{
    if constexpr (std::is_same_v<T, char>)
    {
        out += '\'';
        out += value;
        out += '\'';
    }
    else if constexpr (std::is_enum_v<T>)
        out += "#" + std::to_string(static_cast<long>(value));
    else if constexpr (std::is_integral_v<T>)
        out += std::to_string(value);
    else
        out += value.renderingNotDefined();
}

inline void render(std::string& out, const Decimal& value)
{
    out += std::to_string(value.mantissa) + "E" + std::to_string(value.exponent);
}

inline void render(std::string& out, const Timestamp& value)
{
    out += "T" + std::to_string(value.ticks());
}

inline void render(std::string& out, const StrRef& value)
{
    out += '"' + value.str() + '"';
}

inline void render(std::string& out, const MaturityMonthYear& value)
{
    out += std::to_string(value.year());
    unsigned char part = 0;
    out += "/" + (value.month(part) ? std::to_string(part) : "-");
    out += "/" + (value.day(part) ? std::to_string(part) : "-");
    out += "/" + (value.week(part) ? std::to_string(part) : "-");
}

inline void render(std::string& out, const MatchEventIndicator& value)
{
    out += "b" + std::to_string(value.value());
}

inline void render(std::string& out, const SettlPriceType& value)
{
    out += "b" + std::to_string(value.value());
}

inline void render(std::string& out, const InstAttribValue& value)
{
    out += "b" + std::to_string(value.value());
}

template <typename T, T v>
inline void render(std::string& out, const IntegralConstant<T, v>&)
{
    render(out, v);
}

inline void renderTag(std::string& out, const Tag& tag)
{
    out += std::string(tag.name) + "(" + std::to_string(tag.number) + ")";
}

// A context for serialize that records the walk in the form above.
struct RecordingContext
{
    std::string text;

    void beginCompound(const MessageHead& head)
    {
        text += std::string(head.name) + "/" + head.messageType.str() + "{";
    }
    void beginCompound(const GroupHead& head)
    {
        renderTag(text, head.tag);
        text += "#" + std::to_string(head.count) + "{";
    }
    void beginCompound(const CompoundHead&) { text += "["; }
    void endCompound(const MessageHead&) { text += "}"; }
    void endCompound(const GroupHead&) { text += "}"; }
    void endCompound(const CompoundHead&) { text += "]"; }

    template <typename T>
    void field(const Tag& tag, const T& value)
    {
        renderTag(text, tag);
        text += "=";
        render(text, value);
        text += ";";
    }
};

// Per-encoding knowledge of the fixtures: the kind code of the layout pin,
// the sample value of a field, its null, and the sample's rendering.

struct Sample
{
    std::uint32_t tag;
    unsigned index;

    // Different for every tag and entry index.
    std::uint64_t seed() const { return std::uint64_t(tag) * 31 + index * 7 + 1; }
};

template <typename Encoding>
struct FieldFixture;

template <typename T>
struct FieldFixture<Sbe::Integer<T>>
{
    static std::string kind() { return (std::is_signed_v<T> ? "i" : "u") + std::to_string(sizeof(T)); }

    // Negative where signed, so sign extension is seen; never the null.
    static T value(const Sample& s)
    {
        if constexpr (sizeof(T) == 1)
            return std::is_signed_v<T> ? T(-1 - T(s.seed() % 100)) : T(s.seed() % 200);
        else if constexpr (sizeof(T) == 2)
            return std::is_signed_v<T> ? T(-1 - T(s.seed() % 30000)) : T(s.seed() % 60000);
        else if constexpr (sizeof(T) == 4)
            return std::is_signed_v<T> ? T(-1 - T(s.seed() * 1013 % 2000000000)) : T(s.seed() * 104729 % 4000000000u);
        else
            return T(s.seed() * 0x0102030405ull);
    }
    static void write(SbeEncoder& e, std::size_t offset, const Sample& s) { e.set<T>(offset, value(s)); }
    static void writeNull(SbeEncoder& e, std::size_t offset) { e.set<T>(offset, Sbe::Integer<T>::null_); }
    static void expect(std::string& out, const Sample& s) { render(out, value(s)); }
};

template <typename G>
struct FieldFixture<Sbe::Price<G>>
{
    static std::string kind() { return "p" + std::to_string(-G::priceExponent_); }
    static std::int64_t value(const Sample& s) { return -std::int64_t(s.seed() * 1000003 + 0x100000000ll); }
    static void write(SbeEncoder& e, std::size_t offset, const Sample& s) { e.set<std::int64_t>(offset, value(s)); }
    static void writeNull(SbeEncoder& e, std::size_t offset) { e.set<std::int64_t>(offset, Sbe::nullPrice); }
    static void expect(std::string& out, const Sample& s) { render(out, Decimal(value(s), G::priceExponent_)); }
};

template <>
struct FieldFixture<Sbe::DecimalQuantity>
{
    static std::string kind() { return "q4"; }
    static std::int32_t value(const Sample& s) { return std::int32_t(s.seed() * 1009 % 2000000000); }
    static void write(SbeEncoder& e, std::size_t offset, const Sample& s) { e.set<std::int32_t>(offset, value(s)); }
    static void writeNull(SbeEncoder& e, std::size_t offset) { e.set<std::int32_t>(offset, Sbe::nullDecimalQty); }
    static void expect(std::string& out, const Sample& s) { render(out, Decimal(value(s), -4)); }
};

template <>
struct FieldFixture<Sbe::UtcTimestamp>
{
    static std::string kind() { return "t"; }
    static std::uint64_t value(const Sample& s) { return 1700000000000000000ull + s.seed() * 1000000007ull; }
    static void write(SbeEncoder& e, std::size_t offset, const Sample& s) { e.set<std::uint64_t>(offset, value(s)); }
    static void expect(std::string& out, const Sample& s) { render(out, Timestamp(value(s))); }
};

template <>
struct FieldFixture<Sbe::LocalMktDate>
{
    static std::string kind() { return "d"; }
    static std::uint16_t value(const Sample& s) { return std::uint16_t(19000 + s.seed() % 2000); }
    static void write(SbeEncoder& e, std::size_t offset, const Sample& s) { e.set<std::uint16_t>(offset, value(s)); }
    static void writeNull(SbeEncoder& e, std::size_t offset) { e.set<std::uint16_t>(offset, 0xFFFF); }
    static void expect(std::string& out, const Sample& s) { render(out, Timestamp(value(s) * 86400000000000ull)); }
};

template <>
struct FieldFixture<Sbe::Maturity>
{
    static std::string kind() { return "m"; }
    static MaturityMonthYear value(const Sample& s)
    {
        return MaturityMonthYear(std::uint16_t(2000 + s.seed() % 100), std::uint8_t(1 + s.seed() % 12),
                                 std::uint8_t(1 + s.seed() % 28), std::uint8_t(1 + s.seed() % 5));
    }
    static void writeParts(SbeEncoder& e, std::size_t offset, std::uint16_t year, const MaturityMonthYear& m)
    {
        unsigned char month = 0, day = 0, week = 0;
        m.month(month);
        m.day(day);
        m.week(week);
        e.set<std::uint16_t>(offset, year).set<std::uint8_t>(offset + 2, month);
        e.set<std::uint8_t>(offset + 3, day).set<std::uint8_t>(offset + 4, week);
    }
    static void write(SbeEncoder& e, std::size_t offset, const Sample& s)
    {
        writeParts(e, offset, value(s).year(), value(s));
    }
    // Year 65535 makes the whole value absent, whatever the other parts hold.
    static void writeNull(SbeEncoder& e, std::size_t offset)
    {
        writeParts(e, offset, 0xFFFF, MaturityMonthYear(2024, 3, 15, 2));
    }
    static void expect(std::string& out, const Sample& s) { render(out, value(s)); }
};

template <>
struct FieldFixture<Sbe::Char>
{
    static std::string kind() { return "c"; }
    static char value(const Sample& s) { return char('A' + s.seed() % 26); }
    static void write(SbeEncoder& e, std::size_t offset, const Sample& s) { e.set<char>(offset, value(s)); }
    static void expect(std::string& out, const Sample& s) { render(out, value(s)); }
};

// Present texts fill the whole width, with no NUL; absent ones are empty.
template <std::size_t Width>
struct FieldFixture<Sbe::Text<Width>>
{
    static std::string kind() { return "s" + std::to_string(Width); }
    static std::string value(const Sample& s)
    {
        std::string text;
        for (std::size_t i = 0; i < Width; ++i)
            text += char('a' + (s.seed() + i) % 26);
        return text;
    }
    static void write(SbeEncoder& e, std::size_t offset, const Sample& s) { e.setText(offset, value(s), Width); }
    static void writeEmpty(SbeEncoder& e, std::size_t offset) { e.setText(offset, "", Width); }
    static void expect(std::string& out, const Sample& s) { render(out, StrRef(value(s))); }
};

template <typename E>
struct FieldFixture<Sbe::Enumeration<E>>
{
    static std::string kind() { return "e"; }
    static std::uint8_t value(const Sample& s) { return std::uint8_t(s.seed() % 200); }
    static void write(SbeEncoder& e, std::size_t offset, const Sample& s) { e.set<std::uint8_t>(offset, value(s)); }
    static void writeNull(SbeEncoder& e, std::size_t offset) { e.set<std::uint8_t>(offset, 255); }
    static void expect(std::string& out, const Sample& s) { render(out, static_cast<typename E::Enum>(value(s))); }
};

template <typename B>
struct FieldFixture<Sbe::BitSet<B>>
{
    using Bits = typename B::ValueType;
    static std::string kind() { return "b" + std::to_string(sizeof(Bits)); }
    static Bits value(const Sample& s) { return Bits(s.seed() * 2654435761u); }
    static void write(SbeEncoder& e, std::size_t offset, const Sample& s) { e.set<Bits>(offset, value(s)); }
    static void expect(std::string& out, const Sample& s) { render(out, B(value(s))); }
};

template <typename T, T v>
struct FieldFixture<Sbe::Constant<T, v>>
{
    static std::string kind()
    {
        std::string text = "=";
        render(text, v);
        return text;
    }
    static void write(SbeEncoder&, std::size_t, const Sample&) {}
    static void expect(std::string& out, const Sample&) { render(out, v); }
};

template <typename E>
struct FieldFixture<Sbe::Optional<E>> : FieldFixture<E>
{
    static std::string kind() { return FieldFixture<E>::kind() + "?"; }
};

// Fixtures.

enum class Fill
{
    Present,
    Absent
};

struct FixtureShape
{
    Fill fill;
    // Bytes beyond the template's minimum, in the root block and in each entry.
    std::uint16_t rootPadding;
    std::uint16_t entryPadding;
    std::uint8_t entriesPerGroup;
};

// Writes the fields of the current block (root or entry) and the groups
// that follow, appending the walk they must produce to `expected`.
class LayoutWriter
{
public:
    LayoutWriter(SbeEncoder& encoder, const FixtureShape& shape, std::string& expected, unsigned index)
        : encoder_(encoder)
        , shape_(shape)
        , expected_(expected)
        , index_(index)
    {
    }

    template <typename Encoding>
    void field(const Tag& tag, std::size_t offset)
    {
        using Fixture = FieldFixture<Encoding>;
        const Sample sample {tag.number, index_};
        if (shape_.fill == Fill::Absent)
        {
            if constexpr (Encoding::optional_)
            {
                Fixture::writeNull(encoder_, offset);
                return;
            }
            else if constexpr (std::is_same_v<typename Encoding::Value, StrRef>)
            {
                Fixture::writeEmpty(encoder_, offset);
                renderTag(expected_, tag);
                expected_ += "=\"\";";
                return;
            }
        }
        Fixture::write(encoder_, offset, sample);
        renderTag(expected_, tag);
        expected_ += "=";
        Fixture::expect(expected_, sample);
        expected_ += ";";
    }

    template <typename Entry, typename Header>
    void group(const Tag& tag)
    {
        const std::uint16_t entrySize = std::uint16_t(Entry::minimumSize_ + shape_.entryPadding);
        const std::uint8_t count = shape_.entriesPerGroup;
        if constexpr (std::is_same_v<Header, GroupSize8Byte>)
            encoder_.group8(entrySize, count);
        else
            encoder_.group(entrySize, count);
        renderTag(expected_, tag);
        expected_ += "#" + std::to_string(count) + "{";
        for (unsigned i = 0; i < count; ++i)
        {
            encoder_.entry();
            expected_ += "[";
            LayoutWriter inner(encoder_, shape_, expected_, i);
            Entry::layout(inner);
            expected_ += "]";
        }
        expected_ += "}";
    }

private:
    SbeEncoder& encoder_;
    const FixtureShape& shape_;
    std::string& expected_;
    unsigned index_;
};

// Appends one message of template Message to `encoder`.
template <typename Message>
void appendMessage(SbeEncoder& encoder, const FixtureShape& shape, std::string& expected)
{
    encoder.message(Message::templateId_, std::uint16_t(Message::minimumRootSize_ + shape.rootPadding));
    expected += std::string(Message::name_) + "/" + Message::messageType_ + "{";
    LayoutWriter writer(encoder, shape, expected, 0);
    Message::layout(writer);
    expected += "}";
}

// The SBE bytes (header included, no size prefix) of one message.
template <typename Message>
std::vector<char> buildMessage(const FixtureShape& shape, std::string& expected)
{
    SbeEncoder encoder;
    appendMessage<Message>(encoder, shape, expected);
    return encoder.messageBytes();
}

inline constexpr FixtureShape presentShape {Fill::Present, 5, 3, 2};
inline constexpr FixtureShape absentShape {Fill::Absent, 0, 0, 1};

// Layout pins: "Name(tag)@offset:kind" per field ("Name(tag)=value" for a
// constant), "?" after an optional kind, and per group
// " | Group(tag) h<header bytes> e<minimum entry bytes>:" before its fields.
class LayoutPinWriter
{
public:
    explicit LayoutPinWriter(std::string& out)
        : out_(out)
    {
    }

    template <typename Encoding>
    void field(const Tag& tag, std::size_t offset)
    {
        out_ += out_.empty() ? "" : " ";
        out_ += std::string(tag.name) + "(" + std::to_string(tag.number) + ")";
        if (Encoding::size_ != 0)
            out_ += "@" + std::to_string(offset) + ":";
        out_ += FieldFixture<Encoding>::kind();
    }

    template <typename Entry, typename Header>
    void group(const Tag& tag)
    {
        out_ += out_.empty() ? "| " : " | ";
        out_ += std::string(tag.name) + "(" + std::to_string(tag.number) + ") h"
            + std::to_string(Header::encodedSize_) + " e" + std::to_string(Entry::minimumSize_) + ":";
        LayoutPinWriter inner(out_);
        Entry::layout(inner);
    }

private:
    std::string& out_;
};

// Every template, for tables of tests, fuzz seeds and benchmarks.
struct TemplateFixture
{
    const char* name;
    std::uint16_t templateId;
    std::vector<char> (*build)(const FixtureShape&, std::string&);
    void (*append)(SbeEncoder&, const FixtureShape&, std::string&);
};

inline const std::vector<TemplateFixture>& templateFixtures()
{
#define QUARN_CME_TEMPLATE_FIXTURE(Message)                                                                        \
    {#Message, Message::templateId_, &buildMessage<Message>, &appendMessage<Message>},
    static const std::vector<TemplateFixture> all = {QUARN_CME_MESSAGES(QUARN_CME_TEMPLATE_FIXTURE)};
#undef QUARN_CME_TEMPLATE_FIXTURE
    return all;
}

template <typename Message>
std::string layoutPin()
{
    std::string out;
    LayoutPinWriter writer(out);
    Message::layout(writer);
    return out;
}

}
