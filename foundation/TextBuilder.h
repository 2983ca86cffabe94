// The stream-style string builder with which log lines, error texts and the
// text forms of messages and settings are composed.
//
// A TextBuilder is a standard string plus an indentation level. Numbers are
// formatted into a small stack buffer and appended once: no stream object, no
// locale, no temporary string. Before an insertion appends anything, a builder
// with a positive indentation level whose text ends in a line feed calls the
// virtual writeIndentImpl(), so a derived formatter can supply its own
// continuation prefix.
//
// Not thread-safe: a builder is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Quarn
{
namespace Util
{

class ValuePtr;
struct Base64Source;

// Inserted into a builder, changes its indentation level by `step`; the level
// never drops below 0.
struct indent
{
    explicit indent(std::int32_t stepCount) noexcept
        : step(stepCount)
    {
    }

    std::int32_t step;
};

class TextBuilder
{
public:
    TextBuilder();
    // Reserves `capacity` characters in the text.
    explicit TextBuilder(std::size_t capacity);
    // Copies the text; the copy starts at indentation level 0.
    TextBuilder(const TextBuilder& other);
    // Copies the text only; this builder keeps its own indentation level.
    TextBuilder& operator=(const TextBuilder& other);
    virtual ~TextBuilder();

    // Empties the text and sets the indentation level to 0.
    virtual void reset();

    void reserve(std::size_t capacity) { text_.reserve(capacity); }

    // Sets the indentation level to 0 and leaves the text alone.
    void clearIndent() noexcept { indent_ = 0; }

    // Appends indent_ blanks at the end of the text. A derived formatter writes
    // its own continuation prefix here.
    virtual void writeIndentImpl();

    // The text built so far.
    const std::string& text() const noexcept { return text_; }

    TextBuilder& operator<<(bool value)
    {
        writeIndent();
        if (value)
            text_.append("true", 4);
        else
            text_.append("false", 5);
        return *this;
    }

    // A number from 0 to 255, not a character.
    TextBuilder& operator<<(unsigned char value) { return appendUnsigned(value); }
    TextBuilder& operator<<(short value) { return appendSigned(value); }
    TextBuilder& operator<<(unsigned short value) { return appendUnsigned(value); }
    TextBuilder& operator<<(int value) { return appendSigned(value); }
    TextBuilder& operator<<(unsigned int value) { return appendUnsigned(value); }
    TextBuilder& operator<<(long value) { return appendSigned(value); }
    TextBuilder& operator<<(unsigned long value) { return appendUnsigned(value); }
    TextBuilder& operator<<(long long value) { return appendSigned(value); }
    TextBuilder& operator<<(unsigned long long value) { return appendUnsigned(value); }

    // Fixed notation with 15 significant digits and trailing fractional zeros
    // removed down to one ("0.1", "100.0"), as f2str writes it. A finite value
    // too large for that (above 10^15) is written as printf's "%.15g" does
    // instead, so a log line never fails on a valid number.
    TextBuilder& operator<<(double value);

    // The characters up to the terminating zero; a null pointer appends
    // nothing.
    TextBuilder& operator<<(const char* text)
    {
        writeIndent();
        if (text != nullptr)
            text_.append(text);
        return *this;
    }

    TextBuilder& operator<<(const std::string& text)
    {
        writeIndent();
        text_.append(text);
        return *this;
    }

    // The viewed characters; a view without data appends nothing.
    TextBuilder& operator<<(const ValuePtr& text);

    TextBuilder& operator<<(char c)
    {
        writeIndent();
        text_.push_back(c);
        return *this;
    }

    // Changes the indentation level; appends nothing.
    TextBuilder& operator<<(indent step) noexcept;

    // The Base64 text of the designated bytes, never preceded by indentation.
    TextBuilder& operator<<(const Base64Source& source);

protected:
    void writeIndent()
    {
        if (indent_ > 0 && !text_.empty() && text_.back() == '\n')
            writeIndentImpl();
    }

    std::string text_;
    // Never negative.
    std::int32_t indent_;

private:
    TextBuilder& appendSigned(long long value);
    TextBuilder& appendUnsigned(unsigned long long value);
};

}
}
