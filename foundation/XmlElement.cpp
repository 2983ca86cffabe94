/*
 * Builds, searches and frees the element tree of an XML document. Tags own their attributes and
 * children through raw pointers and delete them in the destructor, so freeing the root frees the
 * whole tree; the other element kinds are leaves that refuse children and find nothing. A lookup
 * that misses gives back a shared null element or a shared empty list by reference, which lets
 * callers chain lookups without checks. requiredAttribute turns a miss into an exception instead,
 * and works on every kind of node because it goes through the virtual attribute().
 */
#include "foundation/XmlElement.h"

#include "foundation/NumericTraits.h"
#include "foundation/UtilException.h"

#include <cstring>
#include <memory>

namespace Quarn
{
namespace Xml
{

namespace
{
// Handed out by reference to callers that may keep them, so these must stay const and live as long
// as the trees do: a change to one would show up in every lookup that missed.
const ElementNull s_nullElem;
const Elements s_noElements;
const Attributes s_noAttributes;

// Lets source() be read as text without a null check; only the pointer is stored, and the literal
// is never freed.
const char* orEmpty(const char* source) noexcept
{
    return source != nullptr ? source : "";
}
}

Attribute::Attribute(const std::string& name, const std::string& value)
    : name_(name)
    , value_(value)
{
}

Element::Element(std::int32_t line, std::int32_t column)
    : Element(line, column, "")
{
}

Element::Element(std::int32_t line, std::int32_t column, const char* source)
    : source_(orEmpty(source))
    , column_(column)
    , line_(line)
{
}

Element::Element(const std::string& name, std::int32_t line, std::int32_t column)
    : Element(name, line, column, "")
{
}

Element::Element(const std::string& name, std::int32_t line, std::int32_t column, const char* source)
    : source_(orEmpty(source))
    , name_(name)
    , column_(column)
    , line_(line)
{
}

Element::~Element() = default;

bool Element::isNull() const
{
    return false;
}

std::string Element::requiredAttribute(const std::string& name) const
{
    std::string value;
    if (attribute(name, &value))
        return value;
    std::string text("Cannot find the required attribute '");
    text += name;
    text += "' of the element '";
    text += name_;
    text += "', line ";
    Int32Traits::toString(line_, text);
    text += ", column ";
    Int32Traits::toString(column_, text);
    throw Util::Exception(text);
}

// Recurses once per nesting level, so the depth of the tree sets the stack needed. Comments are
// visited like other children.
const Element* Element::find(const Element* start, const std::string& name)
{
    if (start == nullptr)
        return nullptr;
    if (start->name_ == name)
        return start;
    for (const Element* c : start->children())
    {
        if (const Element* found = find(c, name))
            return found;
    }
    return nullptr;
}

ElementTag::ElementTag(const std::string& name, std::int32_t line, std::int32_t column)
    : Element(name, line, column)
{
}

ElementTag::ElementTag(const std::string& name, std::int32_t line, std::int32_t column, const char* source)
    : Element(name, line, column, source)
{
}

ElementTag::~ElementTag()
{
    for (Attribute* a : attributes_)
        delete a;
    for (Element* c : children_)
        delete c;
}

// If the list cannot grow, the guard deletes the child while the exception passes. A caller may
// therefore hand over a released pointer and must not delete it afterwards.
bool ElementTag::add(Element* child)
{
    if (child == nullptr)
        return false;
    // Ownership passes only once the child is in the list.
    std::unique_ptr<Element> guard(child);
    children_.push_back(child);
    guard.release();
    return true;
}

void ElementTag::add(Attribute* attribute)
{
    if (attribute == nullptr)
        return;
    std::unique_ptr<Attribute> guard(attribute);
    attributes_.push_back(attribute);
    guard.release();
}

const Element& ElementTag::child(const char* name, std::int32_t index) const
{
    if (name == nullptr)
        return s_nullElem;
    std::int32_t skip = index > 0 ? index : 0;
    for (const Element* c : children_)
    {
        // The name is tested first, so skip counts down only on children that match. With children
        // a, b, a and index 1, the first a lowers skip from 1 to 0, b leaves it alone and the
        // second a is returned.
        if (c->name() == name && skip-- == 0)
            return *c;
    }
    return s_nullElem;
}

bool ElementTag::attribute(const std::string& name, std::string* value) const
{
    for (const Attribute* a : attributes_)
    {
        if (a->name() == name)
        {
            if (value != nullptr)
                *value = a->value();
            return true;
        }
    }
    return false;
}

bool ElementTag::hasAttribute(const std::string& name) const
{
    return attribute(name, nullptr);
}

ElementSimple::ElementSimple(const std::string& name, std::int32_t line, std::int32_t column)
    : Element(name, line, column)
{
}

ElementSimple::ElementSimple(const std::string& name, std::int32_t line, std::int32_t column, const char* source)
    : Element(name, line, column, source)
{
}

ElementSimple::ElementSimple()
    : Element(0, 0)
{
}

bool ElementSimple::add(Element*)
{
    return false;
}

const Elements& ElementSimple::children() const
{
    return s_noElements;
}

const Element& ElementSimple::child(const char*, std::int32_t) const
{
    return s_nullElem;
}

const Attributes& ElementSimple::attributes() const
{
    return s_noAttributes;
}

bool ElementSimple::attribute(const std::string&, std::string*) const
{
    return false;
}

bool ElementSimple::hasAttribute(const std::string&) const
{
    return false;
}

ElementComment::ElementComment(const std::string& text, std::int32_t line, std::int32_t column)
    : ElementSimple("!", line, column)
{
    addValue(text);
}

ElementComment::ElementComment(const std::string& text, std::int32_t line, std::int32_t column, const char* source)
    : ElementSimple("!", line, column, source)
{
    addValue(text);
}

// Passes the range straight to addValue, so text needs no terminator and the parser can point into
// its input.
ElementComment::ElementComment(
    const char* text, std::size_t length, std::int32_t line, std::int32_t column, const char* source)
    : ElementSimple("!", line, column, source)
{
    addValue(text, length);
}

ElementNull::ElementNull() = default;

bool ElementNull::isNull() const
{
    return true;
}

}
}
