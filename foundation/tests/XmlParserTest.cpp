#include "foundation/XmlParser.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{

using namespace Quarn::Xml;

std::string escaped(const std::string& text)
{
    std::string out;
    for (const char c : text)
    {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// name[k=v;k=v]='value'{child child}, with the parts that are empty left out.
std::string dump(const Element& e)
{
    std::string out = e.name();
    if (!e.attributes().empty())
    {
        out += '[';
        for (const Attribute* a : e.attributes())
        {
            if (out.back() != '[')
                out += ';';
            out += a->name() + "=" + escaped(a->value());
        }
        out += ']';
    }
    if (!e.value().empty())
        out += "='" + escaped(e.value()) + "'";
    if (!e.children().empty())
    {
        out += '{';
        for (const Element* c : e.children())
        {
            if (out.back() != '{')
                out += ' ';
            out += dump(*c);
        }
        out += '}';
    }
    return out;
}

TEST(XmlParser, ValidDocumentsBuildTheExpectedTree)
{
    struct Case
    {
        const char* name;
        std::string text;
        const char* tree;
        const char* version;
    };
    const Case cases[] = {
        {"lone empty root", "<a/>", "a", "1.0"},
        {"empty root with end tag", "<a></a>", "a", "1.0"},
        {"spaces before the end tag's close", "<a></a \r\n\t>", "a", "1.0"},
        {"declaration with version only", "<?xml version=\"1.1\"?><a/>", "a", "1.1"},
        {"declaration with version and standalone", "<?xml version='1.0' standalone='yes'?><a/>", "a", "1.0"},
        {"full declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<a/>", "a", "1.0"},
        {"upper-case XML and spaced equals", "<?XML version = '2.0-x'  encoding =\t'ISO-8859-1' standalone= \"YES\" ?><a/>", "a",
            "2.0-x"},
        {"byte-order mark before the root", "\xEF\xBB\xBF<a/>", "a", "1.0"},
        {"byte-order mark before the declaration", "\xEF\xBB\xBF<?xml version=\"1.0\"?><a/>", "a", "1.0"},
        {"attributes in order with duplicates", "<a x=\"1\" y='2'  z = \"3\" x=\"4\"/>", "a[x=1;y=2;z=3;x=4]", "1.0"},
        {"attribute values keep what they hold", "<a v='say \"hi\"' w=\"a>b\tc\nd\" e=''/>",
            "a[v=say \"hi\";w=a>b\tc\\nd;e=]", "1.0"},
        {"names with every allowed character", "<ns:a_b-c.d1 _x.y-z:1=\"v\"></ns:a_b-c.d1>", "ns:a_b-c.d1[_x.y-z:1=v]", "1.0"},
        {"entity references in value and attribute",
            "<a v=\"&lt;&gt;&amp;&apos;&quot;\">&lt;&gt;&amp;&apos;&quot;</a>", "a[v=<>&'\"]='<>&'\"'", "1.0"},
        {"character references", "<a v='&#65;&#x42;'>&#67;&#x44;&#x4a;&#x6b;</a>", "a[v=AB]='CDJk'", "1.0"},
        {"character references as UTF-8",
            "<a>&#321;&#233;&#x20AC;&#x10FFFF;</a>", "a='\xC5\x81\xC3\xA9\xE2\x82\xAC\xF4\x8F\xBF\xBF'", "1.0"},
        {"leading zeros do not overflow", "<a>&#00000000000000000000065;&#x000000000000000000041;</a>", "a='AA'", "1.0"},
        {"mixed content", "<a>x<b/>y<c>z</c>w</a>", "a='xyw'{b c='z'}", "1.0"},
        {"white space between children is kept", "<a>\r\n  <b/>\r\n</a>", "a='\\r\\n  \\r\\n'{b}", "1.0"},
        {"comments inside become children named !", "<a><!-- one --><b/><!----></a>", "a{!=' one ' b !}", "1.0"},
        {"comments around the root are dropped", "<!--x-->\n<!--y--><a/> <!--z-->", "a", "1.0"},
        {"comment with single hyphens", "<a><!-- a-b - c --></a>", "a{!=' a-b - c '}", "1.0"},
        {"CDATA keeps markup literally", "<a>x<![CDATA[<b>&amp;]]]>y</a>", "a='x<b>&amp;]y'", "1.0"},
        {"empty CDATA", "<a><![CDATA[]]></a>", "a", "1.0"},
        {"CDATA with control characters allowed", "<a><![CDATA[\t\r\n\x7F\xC3\xA9]]></a>", "a='\t\\r\\n\x7F\xC3\xA9'", "1.0"},
        {"text after the root is ignored", "<a/>trailing <<< &junk", "a", "1.0"},
        {"a second root is ignored", "<a/><b></c>", "a", "1.0"},
        {"]]> opening a stretch is taken as text", "<a>]]></a>", "a=']]>'", "1.0"},
        {"]]> after a reference opens a stretch", "<a>&amp;]]></a>", "a='&]]>'", "1.0"},
        {"high bytes pass through", "<a v='\xC3\xA9'>\xE2\x82\xAC</a>", "a[v=\xC3\xA9]='\xE2\x82\xAC'", "1.0"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Parser parser;
        try
        {
            EXPECT_EQ(dump(parser.parse(c.text)), c.tree);
            EXPECT_EQ(parser.version(), c.version);
        }
        catch (const ParsingException& e)
        {
            ADD_FAILURE() << e.what();
        }
    }
}

TEST(XmlParser, MalformedDocumentsReportLineAndColumn)
{
    struct Case
    {
        const char* name;
        std::string text;
        int line;
        int column;
    };
    const Case cases[] = {
        {"empty text", "", 1, 1},
        {"only a comment", "<!-- c -->", 1, 12},
        {"only text", "hello", 1, 3},
        {"declaration without version", "<?xml encoding=\"UTF-8\"?><a/>", 1, 6},
        {"declaration with empty version", "<?xml version=\"\"?><a/>", 1, 20},
        {"declaration with mismatched quotes", "<?xml version=\"1.0'?><a/>", 1, 24},
        {"declaration with bad standalone", "<?xml version=\"1.0\" standalone=\"maybe\"?><a/>", 1, 40},
        {"declaration with bad encoding name", "<?xml version=\"1\" encoding=\"8bit\"?><a/>", 1, 37},
        {"declaration with unknown part", "<?xml version=\"1\" foo=\"x\"?><a/>", 1, 24},
        {"declaration not closed", "<?xml version=\"1\"", 1, 22},
        {"declaration after white space", " <?xml version=\"1.0\"?><a/>", 1, 5},
        {"declaration after mark and space", "\xEF\xBB\xBF <?xml version=\"1.0\"?><a/>", 1, 8},
        {"document type declaration", "<!DOCTYPE a><a/>", 1, 4},
        {"processing instruction inside", "<a><?pi x?></a>", 1, 10},
        {"end tag differs in case", "<a></A>", 1, 12},
        {"blank before end tag name", "<a></ a>", 1, 11},
        {"attribute glued to previous value", "<a x=\"1\"y=\"2\"/>", 1, 18},
        {"attribute without value", "<a x/>", 1, 10},
        {"unquoted attribute value", "<a x=1/>", 1, 14},
        {"'<' in attribute value", "<a x=\"<\"/>", 1, 15},
        {"NUL in attribute value", std::string("<a x=\"\0\"/>", 10), 1, 15},
        {"'/' not closing", "<a/ >", 1, 8},
        {"unknown entity", "<a>&nbsp;</a>", 1, 9},
        {"reference without ';'", "<a>&#65</a>", 1, 14},
        {"entity without ';'", "<a>&lt</a>", 1, 12},
        {"reference without digits", "<a>&#x;</a>", 1, 11},
        {"upper-case X", "<a>&#X41;</a>", 1, 11},
        {"reference to NUL", "<a>&#0;</a>", 1, 13},
        {"reference beyond Unicode", "<a>&#x110000;</a>", 1, 18},
        {"reference to a surrogate", "<a>&#xD800;</a>", 1, 16},
        {"reference with twenty digits", "<a>&#99999999999999999999;</a>", 1, 32},
        {"comment with two hyphens", "<a><!-- a -- b --></a>", 1, 18},
        {"comment with three hyphens at its end", "<a><!-- a ---></a>", 1, 18},
        {"CDATA with a control byte", "<a><![CDATA[x\x01]]></a>", 1, 19},
        {"]]> inside text", "<a>x]]></a>", 1, 11},
        {"NUL in content", std::string("<a>x\0</a>", 9), 1, 9},
        {"ends inside a start tag", "<a x=\"1\"", 1, 16},
        {"ends inside an attribute value", "<a x=\"1", 1, 15},
        {"ends inside a comment", "<a><!-- x", 1, 14},
        {"ends inside CDATA", "<a><![CDATA[ab]", 1, 20},
        {"ends before the end tag", "<a>text", 1, 11},
        {"ends inside the end tag", "<a></a", 1, 11},
        // A text that ends with a line break fails at the end of its last
        // line, where the break stands, as the same text without the break
        // does: never on a line after the last.
        {"ends after a line break", "<a>text\n", 1, 11},
        {"ends after a carriage return and a line feed", "<a>text\r\n", 1, 12},
        {"ends within a start tag and a line break", "<a>\n<b x=\"1\"/>\n<c\n", 3, 4},
        {"ends within a start tag", "<a>\n<b x=\"1\"/>\n<c", 3, 4},
        {"ends after an empty last line", "<a>\n\n", 2, 1},
        {"only a line break", "\n", 1, 1},
        {"error on a later line", "<a>\n  <b>\n  </c>\n</a>", 3, 8},
        // The look at the line feed after "a" must not count that line twice.
        {"line feed right after a name counts once", "<a\nx='1'>\n<b>\n</a>", 4, 6},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Parser parser;
        try
        {
            parser.parse(c.text);
            ADD_FAILURE() << "parsed";
        }
        catch (const ParsingException& e)
        {
            EXPECT_EQ(e.line(), c.line);
            EXPECT_EQ(e.column(), c.column);
        }
    }
}

TEST(XmlParser, ExceptionText)
{
    const ParsingException e(3, 8);
    EXPECT_STREQ(e.what(), "XML Parsing Exception at line 3, column 8");
    const Quarn::Util::Exception& base = e;
    EXPECT_TRUE(base == "XML Parsing Exception at line 3, column 8");
}

TEST(XmlParser, EveryPrefixOfADocumentIsRejected)
{
    const std::string document =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<!-- connectivity -->\n"
        "<config name='x &amp; y' id=\"&#x41;\">\n"
        "  <channel id=\"1\"><![CDATA[a<b]]>&lt;&#66;<!-- c --><feed/></channel>\n"
        "</config>";
    {
        Parser parser;
        ASSERT_EQ(dump(parser.parse(document)),
            "config[name=x & y;id=A]='\\n  \\n'{channel[id=1]='a<b<B'{!=' c ' feed}}");
    }
    for (std::size_t length = 0; length < document.size(); ++length)
    {
        SCOPED_TRACE(length);
        Parser parser;
        EXPECT_THROW(parser.parse(document.data(), length), ParsingException);
    }
}

TEST(XmlParser, ElementsRecordPositionAndSource)
{
    const std::string text = "<config>\n  <channel id=\"1\"/>\n  <!-- c -->\n</config>";
    Parser parser;
    const Element& root = parser.parse(text, "conn.xml");
    struct Case
    {
        const char* name;
        const Element& element;
        int line;
        int column;
    };
    const Case cases[] = {
        // Recorded after the look at the character that ends the name.
        {"root", root, 1, 10},
        {"child", root.child("channel"), 2, 13},
        // Recorded after the closing "-->".
        {"comment", root.child("!"), 3, 14},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.element.line(), c.line);
        EXPECT_EQ(c.element.column(), c.column);
        EXPECT_STREQ(c.element.source(), "conn.xml");
    }
    EXPECT_STREQ(parser.parse(text).source(), "");
}

TEST(XmlParser, NestingDepthIsBounded)
{
    auto nested = [](int depth, const char* separator) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += std::string("<a>") + separator;
        for (int i = 0; i < depth; ++i)
            text += "</a>";
        return text;
    };
    Parser parser;
    const Element* e = &parser.parse(nested(Parser::maxDepth_, ""));
    int depth = 1;
    while (!e->child("a").isNull())
    {
        e = &e->child("a");
        ++depth;
    }
    EXPECT_EQ(depth, Parser::maxDepth_);

    struct Case
    {
        const char* name;
        std::string text;
        int line;
        int column;
    };
    const Case cases[] = {
        {"one level too deep", nested(Parser::maxDepth_ + 1, ""), 1, 6 * Parser::maxDepth_ + 2},
        {"offending line", nested(Parser::maxDepth_ + 1, "\n"), Parser::maxDepth_ + 1, 2},
        {"far too deep", nested(100000, ""), 1, 6 * Parser::maxDepth_ + 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            parser.parse(c.text);
            ADD_FAILURE() << "parsed";
        }
        catch (const ParsingException& e)
        {
            EXPECT_EQ(e.line(), c.line);
            EXPECT_EQ(e.column(), c.column);
        }
    }
    // Comments are children, not levels.
    std::string commented = nested(Parser::maxDepth_, "<!-- c -->");
    EXPECT_NO_THROW(parser.parse(commented));
}

// `length` characters of a pattern with line breaks and blanks, without
// markup: a wrong start or end of a copied stretch shows.
std::string patterned(std::size_t length, const char* alphabet)
{
    const std::string letters(alphabet);
    std::string text;
    text.reserve(length);
    for (std::size_t i = 0; i < length; ++i)
        text += i % 97 == 96 ? '\n' : letters[i % letters.size()];
    return text;
}

// Long comments and texts inside the root, as a connectivity file may hold
// them, are kept whole: each is copied once, straight from the text into its
// node (the memory this takes is measured outside the tests).
TEST(XmlParser, LongCommentsAndTextsAreKeptWhole)
{
    const std::size_t mebibyte = std::size_t(1) << 20;
    const std::string comment = patterned(mebibyte, "comment text -");
    const std::string blank = patterned(mebibyte, " \t\r");
    const std::string text = patterned(mebibyte + 3, "text>]'\"");
    struct Case
    {
        const char* name;
        std::string inside;
        std::string value;
        std::vector<std::string> comments;
    };
    const Case cases[] = {
        {"a long comment", "\n<!--" + comment + "-->\n", "\n\n", {comment}},
        {"long blank text", blank, blank, {}},
        {"long texts around a child and a comment", text + "<b/>" + blank + "<!--" + comment + "-->" + text,
            text + blank + text, {comment}},
        {"a long CDATA section", "<![CDATA[" + text + "]]>", text, {}},
        {"a long comment among short ones", "<!----><!--" + comment + "--><!--x-->", "", {"", comment, "x"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Parser parser;
        const Element& root = parser.parse("<a>" + c.inside + "<c/></a>");
        EXPECT_EQ(root.value().size(), c.value.size());
        EXPECT_TRUE(root.value() == c.value);
        std::vector<std::string> comments;
        for (const Element* child : root.children())
            if (child->name() == "!")
                comments.push_back(child->value());
        ASSERT_EQ(comments.size(), c.comments.size());
        for (std::size_t i = 0; i < comments.size(); ++i)
        {
            EXPECT_EQ(comments[i].size(), c.comments[i].size()) << i;
            EXPECT_TRUE(comments[i] == c.comments[i]) << i;
        }
        EXPECT_FALSE(root.child("c").isNull());
    }
}

TEST(XmlParser, StreamIsReadLineByLine)
{
    struct Case
    {
        const char* name;
        std::string text;
        const char* tree;
    };
    const Case cases[] = {
        {"line feeds become pairs", "<a>\n  <b/>\n</a>\n", "a='\\r\\n  \\r\\n'{b}"},
        {"carriage returns stay before the pair", "<a>\r\n<b/>\r\n</a>", "a='\\r\\r\\n\\r\\r\\n'{b}"},
        {"last line without a line feed", "<a>x</a>", "a='x'"},
        {"attribute over two lines", "<a v='1\n2'/>", "a[v=1\\r\\n2]"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.text);
        Parser parser;
        EXPECT_EQ(dump(parser.parse(in, "s.xml")), c.tree);
    }
}

TEST(XmlParser, UnreadableStreamIsRefused)
{
    std::istringstream done("<a/>");
    std::string all;
    std::getline(done, all);
    ASSERT_TRUE(done.eof());
    Parser parser;
    try
    {
        parser.parse(done);
        FAIL() << "parsed";
    }
    catch (const ParsingException&)
    {
        FAIL() << "wrong exception";
    }
    catch (const Quarn::Util::Exception& e)
    {
        EXPECT_STREQ(e.what(), "Parser::parse(..) failed: cannot read from the given istream");
    }
    // A good but empty stream has no root element.
    std::istringstream empty("");
    EXPECT_THROW(parser.parse(empty), ParsingException);
}

TEST(XmlParser, FailedParseKeepsThePreviousTree)
{
    Parser parser;
    const Element& first = parser.parse(std::string("<?xml version='1.1'?><a x='1'><b/></a>"), std::string("first-source-name-too-long-for-small-string.xml"));
    const std::string firstSource = first.source();

    struct Case
    {
        const char* name;
        std::string text;
        bool stream;
    };
    const Case failures[] = {
        {"text", "<a><b></a>", false},
        {"stream", "<a>\n<b>\n</a>", true},
        {"no root", "", false},
    };
    for (const auto& c : failures)
    {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.text);
        if (c.stream)
            EXPECT_THROW(parser.parse(in, "second.xml"), ParsingException);
        else
            EXPECT_THROW(parser.parse(c.text, "second.xml"), ParsingException);
        // Still readable (the sanitizers would catch a freed tree or source).
        EXPECT_EQ(dump(first), "a[x=1]{b}");
        EXPECT_EQ(first.child("b").source(), firstSource);
        EXPECT_EQ(first.source(), firstSource);
    }

    const Element& third = parser.parse("<c/>", "third.xml");
    EXPECT_EQ(dump(third), "c");
    EXPECT_STREQ(third.source(), "third.xml");
}

TEST(XmlParser, NullTextIsEmpty)
{
    Parser parser;
    EXPECT_EQ(parser.version(), "1.0");
    EXPECT_THROW(parser.parse(nullptr, 10), ParsingException);
}

TEST(XmlParser, CharacterClasses)
{
    struct Case
    {
        const char* name;
        bool (*predicate)(char);
        const char* members;
        const char* others;
    };
    const Case cases[] = {
        {"space", [](char c) { return isSpace(c); }, " \t\n\r", "\v\f\x01" "a\xA0"},
        {"letter", [](char c) { return IsAlpha(c); }, "AZaz", "09_@[`{\xC3"},
        {"digit", [](char c) { return isDigit(c); }, "09", "/:a\xB9"},
        {"hex digit", [](char c) { return isHexDigit(c); }, "09afAF", "gG/:@`"},
        {"letter or digit", [](char c) { return IsAlphaDigit(c); }, "aZ09", "_-.:"},
        {"name character", [](char c) { return IsAlphaDigitEx(c); }, "aZ09.-_:", " /=>\xC3"},
        {"XML character", [](char c) { return IsXmlChar(c); }, "\t\n\r \x7F\x80\xFF", "\x01\x08\x0B\x1F"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const char* p = c.members; *p != '\0'; ++p)
            EXPECT_TRUE(c.predicate(*p)) << int(static_cast<unsigned char>(*p));
        for (const char* p = c.others; *p != '\0'; ++p)
            EXPECT_FALSE(c.predicate(*p)) << int(static_cast<unsigned char>(*p));
    }
    EXPECT_FALSE(IsXmlChar('\0'));
    EXPECT_EQ(hexDigitValue('0'), 0);
    EXPECT_EQ(hexDigitValue('a'), 10);
    EXPECT_EQ(hexDigitValue('F'), 15);
    EXPECT_EQ(lowCase('Q'), 'q');
    EXPECT_EQ(lowCase('q'), 'q');
    EXPECT_EQ(lowCase('\xC9'), '\xC9');
}

}
