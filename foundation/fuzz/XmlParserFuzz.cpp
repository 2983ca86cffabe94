// Arbitrary bytes through the XML parser, as text and as a stream, after a
// successful parse whose tree must survive any failure untouched.
#include "foundation/XmlParser.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace
{

// Reads every value, attribute list and child recursively, and aborts when the first listed
// attribute cannot be found by its own name.
std::size_t walk(const Quarn::Xml::Element& e)
{
    std::size_t n = 1 + e.value().size() + e.attributes().size();
    for (const Quarn::Xml::Element* c : e.children())
        n += walk(*c);
    std::string value;
    if (!e.attributes().empty() && !e.attribute(e.attributes().front()->name(), &value))
        std::abort();
    return n;
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Quarn::Xml::Parser parser;
    const Quarn::Xml::Element& first = parser.parse(std::string("<keep a='1'><b/></keep>"), std::string("keep.xml"));
    try
    {
        const Quarn::Xml::Element& root = parser.parse(text, "input.xml");
        walk(root);
        Quarn::Xml::Element::find(&root, "a");
    }
    catch (const Quarn::Xml::ParsingException&)
    {
        // The first tree is looked at only after a failure: a successful parse replaces it, and
        // the reference would then dangle.
        if (first.name() != "keep" || first.child("b").isNull() || std::string(first.source()) != "keep.xml")
            std::abort();
    }
    std::istringstream in(text);
    try
    {
        // A fresh string stream is good on entry even when empty, so ParsingException is the one
        // refusal expected; another exception would escape and end the run.
        walk(parser.parse(in));
    }
    catch (const Quarn::Xml::ParsingException&)
    {
    }
    return 0;
}
