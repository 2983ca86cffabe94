/*
 * Turns XML text into an element tree by recursive descent, reading one character at a time with
 * at most one character given back. The parse overloads end in run, which sets up the cursor and
 * calls parseDocument; from there parseElement reads a start tag and its content, and parseMarkup
 * calls it again for nested elements. Helpers that return false on a mismatch put the cursor back
 * so that the next alternative can be tried, while SyntaxError throws and ends the parse. The new
 * tree replaces the old one only after the whole parse has succeeded, so a failed parse leaves the
 * previous tree in place.
 */
#include "foundation/XmlParser.h"

#include <istream>
#include <limits>
#include <utility>

namespace Quarn
{
namespace Xml
{

namespace
{

struct EntityReference
{
    const char* name;
    char value;
};

// Names are matched as prefixes and the ';' is checked afterwards, so no name here may be the
// beginning of a later one: the shorter would match first and the reference would then be refused.
const EntityReference s_MapReference[] = {
    {"lt", '<'},
    {"gt", '>'},
    {"amp", '&'},
    {"apos", '\''},
    {"quot", '"'},
};

// Accumulated code points saturate here, just past the last valid one, so
// arbitrarily long digit strings cannot overflow.
constexpr std::uint32_t s_codePointLimit = 0x110000;

bool isNameStart(char c) noexcept
{
    return IsAlpha(c) || c == '_' || c == ':';
}

bool isQuote(char c) noexcept
{
    return c == '"' || c == '\'';
}

// The first byte tells the length and each later byte carries six bits. 0x20AC takes three bytes:
// 0xE0 | 2 = 0xE2, 0x80 | 0x02 = 0x82 and 0x80 | 0x2C = 0xAC. The code point is not checked here;
// parseReference has refused the invalid ones before.
void appendUtf8(std::string& text, std::uint32_t codePoint)
{
    if (codePoint < 0x80)
    {
        text += static_cast<char>(codePoint);
    }
    else if (codePoint < 0x800)
    {
        text += static_cast<char>(0xC0 | (codePoint >> 6));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    else if (codePoint < 0x10000)
    {
        text += static_cast<char>(0xE0 | (codePoint >> 12));
        text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    else
    {
        text += static_cast<char>(0xF0 | (codePoint >> 18));
        text += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// Stops at the largest value, since overflow of a signed counter would be undefined; positions in
// huge texts then merely stop advancing.
void increment(std::int32_t& counter) noexcept
{
    if (counter < std::numeric_limits<std::int32_t>::max())
        ++counter;
}

}

Parser::Bookmark::Bookmark(Parser& parser) noexcept
    : parser_(parser)
    , position_(parser.position_)
    , line_(parser.line_)
    , column_(parser.column_)
{
}

void Parser::Bookmark::restore() noexcept
{
    parser_.position_ = position_;
    parser_.line_ = line_;
    parser_.column_ = column_;
    // The character before the restored position was not just read, so a following
    // returnToPreviousCharacter must not step back over it.
    parser_.lastMoved_ = false;
}

void Parser::Bookmark::reset() noexcept
{
    position_ = parser_.position_;
}

// Characters read since the bookmark without the last n, which are usually a closing delimiter.
// After "<!--", reading "ab-->" moves five characters, and length(3) gives 2 for "ab".
std::size_t Parser::Bookmark::length(std::size_t n) const noexcept
{
    const std::size_t length = static_cast<std::size_t>(parser_.position_ - position_);
    return length > n ? length - n : 0;
}

Parser::Parser()
    : version_("1.0")
    , source_(std::make_unique<std::string>())
{
}

Parser::~Parser() = default;

const Element& Parser::parse(const char* text, std::size_t length)
{
    return run(text, length, std::string());
}

const Element& Parser::parse(const char* text, std::size_t length, const std::string& source)
{
    return run(text, length, source);
}

const Element& Parser::parse(const std::string& text)
{
    return run(text.data(), text.size(), std::string());
}

const Element& Parser::parse(const std::string& text, const std::string& source)
{
    return run(text.data(), text.size(), source);
}

const Element& Parser::parse(std::istream& in)
{
    return parse(in, std::string());
}

// getline drops the line feed and each line is joined again with "\r\n", so values spanning lines
// hold that break, and a last line without a break gets one. Line numbers still fit the stream
// because only the line feed is counted.
const Element& Parser::parse(std::istream& in, const std::string& source)
{
    if (!in.good())
        throw Util::Exception("Parser::parse(..) failed: cannot read from the given istream");
    std::string text;
    std::string line;
    while (std::getline(in, line))
    {
        text += line;
        text += "\r\n";
    }
    return run(text.data(), text.size(), source);
}

// The text is read in place and only has to live until this returns, as names and values are
// copied into the tree. A null text is parsed as an empty one, which fails for want of a root
// element.
const Element& Parser::run(const char* text, std::size_t length, const std::string& source)
{
    // The elements of the current tree point into source_, so the new name
    // waits aside until the new tree has replaced the old one.
    pendingSource_ = std::make_unique<std::string>(source);
    if (text == nullptr)
        length = 0;
    begin_ = text;
    position_ = text;
    end_ = text + length;
    line_ = 1;
    column_ = 1;
    previousLine_ = 1;
    previousColumn_ = 1;
    lastMoved_ = false;

    std::unique_ptr<Element> tree = parseDocument();

    // The order matters: assigning root_ destroys the old tree while the name its elements point
    // to still exists, and only then is that name replaced. Moving the unique_ptr does not move
    // the string, so the pointers in the new elements stay valid.
    root_ = std::move(tree);
    source_ = std::move(pendingSource_);
    begin_ = position_ = end_ = nullptr;
    return *root_;
}

// Only blanks and comments may stand between the declaration and the root. A DOCTYPE or a
// processing instruction there reaches parseStartTag, which refuses it because no name follows the
// '<'. A comment after the root that is not closed still fails the parse.
std::unique_ptr<Element> Parser::parseDocument()
{
    parseXmlDeclaration();
    parseMiscs();
    std::unique_ptr<Element> root = parseElement(1);
    // Whatever follows the comments after the root is not examined.
    parseMiscs();
    return root;
}

// The declaration is optional, but once "<?xml" has matched the version is required. Encoding and
// standalone may each be left out and are accepted in this order only, since anything else then
// fails the test for "?>".
void Parser::parseXmlDeclaration()
{
    parseByteOrderMark();
    if (!parseStringNoCase("<?xml"))
        return;
    parseVersionInfo();
    parseEncodingDecl();
    parseStandaloneDeclaration();
    parseSpaces();
    if (!parseString("?>"))
        SyntaxError("the XML declaration does not end with '?>'");
}

void Parser::parseByteOrderMark()
{
    if (position_ == begin_)
        parseString("\xEF\xBB\xBF");
}

// Matches a blank, the keyword and '=', or moves nothing. Giving the blank back matters: when the
// encoding is left out, the test for standalone needs that same blank again.
bool Parser::parseDeclBegining(const char* keyword)
{
    Bookmark start(*this);
    if (parseSpaces() && parseString(keyword) && parseEq())
        return true;
    start.restore();
    return false;
}

void Parser::parseVersionInfo()
{
    if (!parseDeclBegining("version"))
        SyntaxError("the XML declaration has no version");
    const char quote = nextChar();
    if (!isQuote(quote) || !parseVersionNum() || !parseChar(quote))
        SyntaxError("the version of the XML declaration is malformed");
}

bool Parser::parseVersionNum()
{
    const char* const start = position_;
    char c = nextChar();
    while (IsAlphaDigitEx(c))
        c = nextChar();
    returnToPreviousCharacter();
    if (position_ == start)
        return false;
    version_.assign(start, static_cast<std::size_t>(position_ - start));
    return true;
}

// The name is checked for its form and then dropped; no bytes are converted, so values keep the
// encoding of the input.
bool Parser::parseEncodingDecl()
{
    if (!parseDeclBegining("encoding"))
        return false;
    const char quote = nextChar();
    if (!isQuote(quote) || !parseEncName() || !parseChar(quote))
        SyntaxError("the encoding of the XML declaration is malformed");
    return true;
}

bool Parser::parseEncName()
{
    char c = nextChar();
    if (!IsAlpha(c))
    {
        returnToPreviousCharacter();
        return false;
    }
    do
        c = nextChar();
    while (IsAlphaDigitEx(c));
    returnToPreviousCharacter();
    return true;
}

bool Parser::parseStandaloneDeclaration()
{
    if (!parseDeclBegining("standalone"))
        return false;
    const char quote = nextChar();
    if (!isQuote(quote) || !(parseStringNoCase("yes") || parseStringNoCase("no")) || !parseChar(quote))
        SyntaxError("the standalone value of the XML declaration is malformed");
    return true;
}

bool Parser::parseEq()
{
    Bookmark start(*this);
    parseSpaces();
    if (!parseChar('='))
    {
        start.restore();
        return false;
    }
    parseSpaces();
    return true;
}

void Parser::parseMiscs()
{
    do
        parseSpaces();
    while (parseComment(nullptr));
}

// Returns false without moving when no comment starts here; once "<!--" is read, it either
// completes or throws. The first "--" must be followed by '>', so a comment ending in "--->" is
// refused. A null pointer skips the comment without building a node.
bool Parser::parseComment(std::unique_ptr<Element>* comment)
{
    if (!parseString("<!--"))
        return false;
    Bookmark start(*this);
    for (;;)
    {
        const char c = nextChar();
        if (c == '\0')
            SyntaxError("a comment is not closed");
        if (c == '-' && parseChar('-'))
        {
            if (!parseChar('>'))
                SyntaxError("a comment holds '--'");
            break;
        }
    }
    // The line and column are those after the closing "-->", not those of its start.
    if (comment != nullptr)
        *comment = std::make_unique<ElementComment>(
            start.start(), start.length(3), line_, column_, pendingSource_->c_str());
    return true;
}

// The root has depth 1, so maxDepth_ is the deepest level still accepted. The element stays in a
// unique_ptr while its content is read, so an exception frees the part of the tree built so far.
std::unique_ptr<Element> Parser::parseElement(std::int32_t depth)
{
    // Each level costs a few stack frames; the bound keeps hostile nesting
    // from exhausting the stack here, in find() and in the destructors.
    if (depth > maxDepth_)
        SyntaxError("elements are nested too deeply");
    bool empty = false;
    std::unique_ptr<ElementTag> element = parseStartTag(empty);
    if (!empty)
        parseContentETag(*element, depth);
    return element;
}

std::unique_ptr<ElementTag> Parser::parseStartTag(bool& empty)
{
    std::string name;
    if (!parseChar('<') || !parseName(name))
        SyntaxError("an element is expected");
    // The position is recorded once the name has been read, so it lies behind the '<'.
    auto element = std::make_unique<ElementTag>(name, line_, column_, pendingSource_->c_str());
    for (;;)
    {
        // Remembered rather than demanded at once, because a blank is optional before '>' and "/>"
        // but required before an attribute: a="1"b="2" is refused.
        const bool spaced = parseSpaces();
        const char c = nextChar();
        if (c == '/')
        {
            if (nextChar() != '>')
                SyntaxError("'>' is expected after '/' in a tag");
            empty = true;
            return element;
        }
        if (c == '>')
        {
            empty = false;
            return element;
        }
        returnToPreviousCharacter();
        if (!spaced)
            SyntaxError("a blank is expected before an attribute");
        parseAttribute(*element);
    }
}

// Repeated names are not refused. The element keeps both, and its lookup by name gives the first.
void Parser::parseAttribute(ElementTag& element)
{
    std::string name;
    std::string value;
    if (!parseName(name) || !parseEq() || !parseAttributeValue(value))
        SyntaxError("an attribute is malformed");
    element.add(new Attribute(name, value));
}

// Appends to value, so the caller passes it empty. Without an opening quote the character is given
// back and the result is false; after one, the method returns true or throws. A '<' must be
// written as a reference, and line breaks are kept as they are.
bool Parser::parseAttributeValue(std::string& value)
{
    const char quote = nextChar();
    if (!isQuote(quote))
    {
        returnToPreviousCharacter();
        return false;
    }
    for (;;)
    {
        const char c = nextChar();
        if (c == quote)
            return true;
        if (c == '<' || c == '\0')
            SyntaxError("an attribute value is not closed");
        if (c == '&')
            parseReference(value);
        else
            value += c;
    }
}

// Called with the '&' already read; appends the decoded character and leaves the cursor behind the
// ';'. The result is not scanned again, so "&amp;lt;" becomes the text "&lt;" and not '<'. Only a
// lower-case 'x' starts a hexadecimal number.
void Parser::parseReference(std::string& text)
{
    if (parseChar('#'))
    {
        std::uint32_t codePoint = 0;
        const bool digits = parseChar('x') ? parseHexNumber(codePoint) : parseNumber(codePoint);
        if (!digits || !parseChar(';'))
            SyntaxError("a character reference is malformed");
        // No NUL, nothing past Unicode, no lone surrogate: none of these has a
        // UTF-8 form a reader of the value could trust.
        if (codePoint == 0 || codePoint >= s_codePointLimit || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            SyntaxError("a character reference designates no allowed character");
        appendUtf8(text, codePoint);
        return;
    }
    char c = '\0';
    if (!MapReferenceName(c) || !parseChar(';'))
        SyntaxError("an entity reference is unknown");
    text += c;
}

bool Parser::MapReferenceName(char& c)
{
    for (const EntityReference& entity : s_MapReference)
    {
        if (parseString(entity.name))
        {
            c = entity.value;
            return true;
        }
    }
    return false;
}

// Character data is copied in whole stretches between markup and references instead of one
// character at a time. Text around child elements ends up joined in one value: "<a>x<b/>y</a>"
// gives a the value "xy".
void Parser::parseContentETag(ElementTag& element, std::int32_t depth)
{
    Bookmark stretch(*this);
    const char* stretchStart = position_;
    for (;;)
    {
        const char c = nextChar();
        if (c == '<' || c == '&')
        {
            // Leaves out the '<' or '&' just read: for "ab&lt;c" three characters have been read
            // and two are copied.
            element.addValue(stretch.start(), stretch.length(1));
            if (c == '&')
            {
                std::string text;
                parseReference(text);
                element.addValue(text);
            }
            else
            {
                // The '<' goes back because each alternative in parseMarkup matches its opening
                // from that character on.
                returnToPreviousCharacter();
                if (parseMarkup(element, depth))
                    return;
            }
            // Starts the next stretch behind the markup or reference, or its raw characters would
            // be copied into the value as well.
            stretch.reset();
            stretchStart = position_;
            continue;
        }
        if (c == '\0')
            SyntaxError("element '" + element.name() + "' is not closed");
        if (c == '>' && position_ - stretchStart >= 4 && position_[-2] == ']' && position_[-3] == ']')
            SyntaxError("character data hold ']]>'");
    }
}

// Returns true when the end tag of element was read, false when its content goes on. The first
// three attempts leave the cursor alone if their opening does not match; parseElement has to come
// last because it throws instead of returning false.
bool Parser::parseMarkup(ElementTag& element, std::int32_t depth)
{
    if (parseETag(element))
        return true;
    std::unique_ptr<Element> comment;
    if (parseComment(&comment))
    {
        // Releasing first is fine here, since ElementTag::add deletes the node itself if it cannot
        // store it.
        element.add(comment.release());
        return false;
    }
    if (parseCDATA(element))
        return false;
    element.add(parseElement(depth + 1).release());
    return false;
}

// References and tags are not recognised inside the section; its characters go into the element's
// value unchanged.
bool Parser::parseCDATA(ElementTag& element)
{
    if (!parseString("<![CDATA["))
        return false;
    Bookmark start(*this);
    for (;;)
    {
        const char c = nextChar();
        // A failed match gives back all but the first ']', so runs of brackets work: in "a]]]>"
        // the first ']' is data, the second starts the closing "]]>", and length(3) leaves "a]".
        if (c == ']' && parseString("]>"))
            break;
        // The end of the text reads as NUL, so this loop ends there only because IsXmlChar refuses
        // a NUL.
        if (!IsXmlChar(c))
            SyntaxError("a CDATA section is not closed");
    }
    element.addValue(start.start(), start.length(3));
    return true;
}

// After "</" there is no way back: a different name or a blank before the name throws. Names must
// match byte for byte, and blanks may follow them.
bool Parser::parseETag(const ElementTag& element)
{
    if (!parseString("</"))
        return false;
    std::string name;
    if (!parseName(name) || name != element.name())
        SyntaxError("the end tag does not close element '" + element.name() + "'");
    parseSpaces();
    if (!parseChar('>'))
        SyntaxError("an end tag does not end with '>'");
    return true;
}

// Leaves name unchanged when no name starts here. Otherwise the name is copied from the input in
// one piece, without the character that ended it.
bool Parser::parseName(std::string& name)
{
    const char* const start = position_;
    char c = nextChar();
    if (!isNameStart(c))
    {
        returnToPreviousCharacter();
        return false;
    }
    do
        c = nextChar();
    while (IsAlphaDigitEx(c));
    returnToPreviousCharacter();
    name.assign(start, static_cast<std::size_t>(position_ - start));
    return true;
}

bool Parser::parseSpaces()
{
    bool any = false;
    while (isSpace(nextChar()))
        any = true;
    returnToPreviousCharacter();
    return any;
}

// Matches the whole literal or moves nothing, with line and column restored as well, which lets
// callers try one literal after another at the same place.
bool Parser::parseString(const char* literal)
{
    Bookmark start(*this);
    for (; *literal != '\0'; ++literal)
    {
        if (nextChar() != *literal)
        {
            start.restore();
            return false;
        }
    }
    return true;
}

bool Parser::parseStringNoCase(const char* literal)
{
    Bookmark start(*this);
    for (; *literal != '\0'; ++literal)
    {
        if (lowCase(nextChar()) != lowCase(*literal))
        {
            start.restore();
            return false;
        }
    }
    return true;
}

bool Parser::parseChar(char c)
{
    if (nextChar() == c)
        return true;
    returnToPreviousCharacter();
    return false;
}

bool Parser::parseNumber(std::uint32_t& value)
{
    return parseDigits(value, 10);
}

bool Parser::parseHexNumber(std::uint32_t& value)
{
    return parseDigits(value, 16);
}

// Adds digits to the number already in value, so the caller must start it at 0; the result tells
// whether a digit was read. For "41" in base 16 it goes 0, 4, 4 * 16 + 1 = 65.
bool Parser::parseDigits(std::uint32_t& value, std::uint32_t base)
{
    // Beyond the last code point the value is refused anyway: it stops
    // growing there, so a long digit string cannot wrap it into range.
    bool any = false;
    char c = nextChar();
    while (base == 16 ? isHexDigit(c) : isDigit(c))
    {
        // The last step that can still grow gives at most 0x10FFFF * 16 + 15 = 0x10FFFFF, well
        // within 32 bits.
        if (value < s_codePointLimit)
            value = value * base + static_cast<std::uint32_t>(hexDigitValue(c));
        any = true;
        c = nextChar();
    }
    returnToPreviousCharacter();
    return any;
}

char Parser::nextChar() noexcept
{
    if (position_ >= end_)
    {
        // The end reads as a NUL and is not a character: nothing moves or counts.
        lastMoved_ = false;
        return '\0';
    }
    // Kept for returnToPreviousCharacter and SyntaxError. A read at the end does not reach this,
    // so the values still describe the last real character.
    previousLine_ = line_;
    previousColumn_ = column_;
    lastMoved_ = true;
    const char c = *position_++;
    if (c == '\n')
    {
        increment(line_);
        column_ = 1;
    }
    else
    {
        increment(column_);
    }
    return c;
}

// Undoes one read only; a second call in a row does nothing. It also does nothing after a read at
// the end, so a name that runs up to the end of the text keeps its last character.
void Parser::returnToPreviousCharacter() noexcept
{
    if (!lastMoved_ || position_ <= begin_)
        return;
    --position_;
    lastMoved_ = false;
    // A look that crossed a line feed is undone, or the line would be
    // counted again when the line feed is read for real. Other looks keep
    // their column, as the counters always have.
    if (*position_ == '\n')
    {
        line_ = previousLine_;
        column_ = previousColumn_;
    }
}

void Parser::SyntaxError(const std::string& reason) const
{
    // At the end of a text whose last line has its line break, the counters
    // stand on a line the text does not have: report the end of the last
    // line, where the line break was read.
    if (position_ == end_ && position_ > begin_ && position_[-1] == '\n')
        throw ParsingException(previousLine_, previousColumn_, reason);
    throw ParsingException(line_, column_, reason);
}

}
}
