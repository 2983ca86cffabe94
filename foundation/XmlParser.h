// Recursive-descent reader of the XML subset the connectivity files use.
//
// Accepted: an optional declaration (after an optional UTF-8 byte-order
// mark), comments, elements, attributes, character data, CDATA sections,
// character references and the five predefined entity references. Anything
// else (document type declarations, processing instructions, other entities)
// is rejected with a ParsingException carrying line and column; a text that
// ends with a line break and fails at its end fails where that line break
// was read, at the end of its last line, not on a line after it. The parser
// works on bytes: it decodes nothing and ignores the declared encoding.
// Elements may nest at most maxDepth_ levels; text after the root element is
// not examined.
//
// A Parser owns the tree of its last successful parse. It is used by one
// thread at a time; different parsers are independent.
#pragma once

#include "foundation/UtilException.h"
#include "foundation/XmlElement.h"
#include "foundation/XmlParsingException.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

namespace Quarn
{
namespace Xml
{

// Character classes of the grammar; all on single bytes, nothing above 0x7F
// is a space, letter or digit.
constexpr bool isSpace(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

constexpr bool IsAlpha(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr bool isDigit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

constexpr bool isHexDigit(char c) noexcept
{
    return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Value of a hexadecimal digit; meaningful only where isHexDigit(c).
constexpr int hexDigitValue(char c) noexcept
{
    return isDigit(c) ? c - '0' : (c >= 'a' ? c - 'a' + 10 : c - 'A' + 10);
}

constexpr bool IsAlphaDigit(char c) noexcept
{
    return IsAlpha(c) || isDigit(c);
}

// Letter, digit, '.', '-', '_' or ':': name characters, and the characters
// of version texts and encoding names.
constexpr bool IsAlphaDigitEx(char c) noexcept
{
    return IsAlphaDigit(c) || c == '.' || c == '-' || c == '_' || c == ':';
}

// ASCII letters to lower case; every other byte unchanged.
constexpr char lowCase(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Tab, line feed, carriage return or any byte from 0x20 up.
constexpr bool IsXmlChar(char c) noexcept
{
    return c == '\t' || c == '\n' || c == '\r' || static_cast<unsigned char>(c) >= 0x20;
}

class Parser
{
public:
    // Deepest element nesting accepted; the root is level 1.
    static constexpr std::int32_t maxDepth_ = 256;

    Parser();
    virtual ~Parser();

    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // Parse length bytes at text and return the root element. The returned
    // reference, and the source() of every element of the tree, stay valid
    // until the next successful parse or the parser's destruction. The text
    // itself is not kept. On failure the previous tree stays as it was.
    // Throws ParsingException on a syntax error.
    const Element& parse(const char* text, std::size_t length);
    const Element& parse(const char* text, std::size_t length, const std::string& source);
    const Element& parse(const std::string& text);
    const Element& parse(const std::string& text, const std::string& source);

    // Reads the whole stream line by line, ending every line (the last one
    // too) with "\r\n", then parses the result as above. Throws
    // Quarn::Util::Exception when the stream is not good on entry.
    const Element& parse(std::istream& in);
    const Element& parse(std::istream& in, const std::string& source);

    // The version text of the last XML declaration read; "1.0" until then.
    const std::string& version() const noexcept { return version_; }

private:
    // A saved reading position with its counters.
    class Bookmark
    {
    public:
        explicit Bookmark(Parser& parser) noexcept;
        // Puts position, line and column back.
        void restore() noexcept;
        // Moves the saved position to the current one, keeping the saved counters.
        void reset() noexcept;
        // The saved position, and the number of characters from there up to
        // n characters before the current position: the stretch read, which
        // callers copy once, straight into the node that keeps it.
        const char* start() const noexcept { return position_; }
        std::size_t length(std::size_t n) const noexcept;

    private:
        Parser& parser_;
        const char* position_;
        std::int32_t line_;
        std::int32_t column_;
    };

    const Element& run(const char* text, std::size_t length, const std::string& source);

    std::unique_ptr<Element> parseDocument();
    void parseXmlDeclaration();
    void parseByteOrderMark();
    bool parseDeclBegining(const char* keyword);
    void parseVersionInfo();
    bool parseVersionNum();
    bool parseEncodingDecl();
    bool parseEncName();
    bool parseStandaloneDeclaration();
    bool parseEq();
    void parseMiscs();
    bool parseComment(std::unique_ptr<Element>* comment);
    std::unique_ptr<Element> parseElement(std::int32_t depth);
    std::unique_ptr<ElementTag> parseStartTag(bool& empty);
    void parseAttribute(ElementTag& element);
    bool parseAttributeValue(std::string& value);
    void parseReference(std::string& text);
    bool MapReferenceName(char& c);
    void parseContentETag(ElementTag& element, std::int32_t depth);
    bool parseMarkup(ElementTag& element, std::int32_t depth);
    bool parseCDATA(ElementTag& element);
    bool parseETag(const ElementTag& element);
    bool parseName(std::string& name);
    bool parseSpaces();
    bool parseString(const char* literal);
    bool parseStringNoCase(const char* literal);
    bool parseChar(char c);
    bool parseNumber(std::uint32_t& value);
    bool parseHexNumber(std::uint32_t& value);
    // Digits of base 10 or 16 into value, which saturates past the last
    // code point; false when there is none.
    bool parseDigits(std::uint32_t& value, std::uint32_t base);
    char nextChar() noexcept;
    void returnToPreviousCharacter() noexcept;
    [[noreturn]] void SyntaxError(const std::string& reason) const;

    const char* begin_ = nullptr;
    const char* position_ = nullptr;
    const char* end_ = nullptr;
    std::unique_ptr<Element> root_;
    std::string version_;
    // Source name the current tree's elements point into. Held on the heap
    // so the characters stay put when a new name replaces it.
    std::unique_ptr<std::string> source_;
    // Source name of the parse in progress; becomes source_ on success.
    std::unique_ptr<std::string> pendingSource_;
    std::int32_t line_ = 1;
    std::int32_t column_ = 1;
    // Counters before the last character read, and whether that read moved:
    // stepping back over a line feed restores them so a look at a line
    // feed does not count the line twice.
    std::int32_t previousLine_ = 1;
    std::int32_t previousColumn_ = 1;
    bool lastMoved_ = false;
};

}
}
