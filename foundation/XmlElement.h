// In-memory tree of an XML document, as built by Quarn::Xml::Parser.
//
// The connectivity readers walk it with lookups that cannot fail: a missing
// child is the shared null element, a leaf has an empty child and attribute
// list, so chains like root("channels")("channel").children() need no checks.
// Only requiredAttribute throws.
//
// Comments inside an element are kept as its children, named "!" (class
// ElementComment). Code that iterates children() and only wants elements must
// skip them; child() and find() with a real tag name never match them
// because no tag can be named "!".
//
// A finished tree may be read from several threads at once; it is not safe
// for concurrent change. The shared null element and empty lists never change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Quarn
{
namespace Xml
{

class Element;
class Attribute;

using Elements = std::vector<Element*>;
using Attributes = std::vector<Attribute*>;

// One name="value" pair of a start tag; owned by the element that holds it.
class Attribute
{
public:
    Attribute(const std::string& name, const std::string& value);

    const std::string& name() const noexcept { return name_; }
    const std::string& value() const noexcept { return value_; }

private:
    std::string name_;
    std::string value_;
};

// A plain text accumulator offered to callers that collect text piecewise.
class Value
{
public:
    Value() = default;

    void add(const std::string& text) { value_ += text; }
    void add(char c) { value_ += c; }

    const std::string& value() const noexcept { return value_; }

private:
    std::string value_;
};

// Abstract node. Every node has a name, a text value, the line and column at
// which the parser recorded it and the source name of the parse that made it.
// Names are compared exactly, byte for byte.
class Element
{
public:
    // source is a terminated text that must outlive the element (the parser
    // keeps it); a null source reads as the empty text.
    Element(std::int32_t line, std::int32_t column);
    Element(std::int32_t line, std::int32_t column, const char* source);
    Element(const std::string& name, std::int32_t line, std::int32_t column);
    Element(const std::string& name, std::int32_t line, std::int32_t column, const char* source);
    virtual ~Element();

    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    // True only for the shared null element.
    virtual bool isNull() const;

    // Appends child and takes ownership of it; true when taken. Leaves refuse
    // (false) and the caller keeps the child. A null child is refused.
    virtual bool add(Element* child) = 0;

    // Children in document order (comments included); empty for leaves.
    virtual const Elements& children() const = 0;

    // The (index+1)-th child named name; index 0 (or negative) is the first.
    // The shared null element when there is none or name is null.
    virtual const Element& child(const char* name, std::int32_t index = 0) const = 0;

    // Attributes in document order, duplicates included; empty for leaves.
    virtual const Attributes& attributes() const = 0;

    // Copies the value of the first attribute named name into *value and
    // returns true; returns false and leaves *value unchanged when there is
    // none. A null value pointer only tests presence.
    virtual bool attribute(const std::string& name, std::string* value) const = 0;

    virtual bool hasAttribute(const std::string& name) const = 0;

    // The same as child(name, index).
    const Element& operator()(const char* name, std::int32_t index = 0) const { return child(name, index); }

    // The value of the first attribute named name.
    // Throws Quarn::Util::Exception naming the attribute, the element and
    // its line and column when there is none.
    std::string requiredAttribute(const std::string& name) const;

    // The first element named name in depth-first pre-order from start
    // (start itself first, children in document order); null when none
    // matches or start is null.
    static const Element* find(const Element* start, const std::string& name);

    const std::string& name() const noexcept { return name_; }
    const std::string& value() const noexcept { return value_; }
    const char* source() const noexcept { return source_; }
    std::int32_t line() const noexcept { return line_; }
    std::int32_t column() const noexcept { return column_; }

    void addValue(const std::string& text) { value_ += text; }
    void addValue(char c) { value_ += c; }
    // Appends the `length` characters at `text`.
    void addValue(const char* text, std::size_t length) { value_.append(text, length); }

private:
    const char* source_;
    std::string name_;
    std::string value_;
    std::int32_t column_;
    std::int32_t line_;
};

// An element of the document: owns its attributes and children.
class ElementTag : public Element
{
public:
    ElementTag(const std::string& name, std::int32_t line, std::int32_t column);
    ElementTag(const std::string& name, std::int32_t line, std::int32_t column, const char* source);
    // Destroys every attribute, then every child.
    ~ElementTag() override;

    bool add(Element* child) override;
    // Appends the attribute and takes ownership; a null attribute is ignored.
    void add(Attribute* attribute);

    const Elements& children() const override { return children_; }
    const Element& child(const char* name, std::int32_t index = 0) const override;
    const Attributes& attributes() const override { return attributes_; }
    bool attribute(const std::string& name, std::string* value) const override;
    bool hasAttribute(const std::string& name) const override;

private:
    Attributes attributes_;
    Elements children_;
};

// A leaf: a name and a value, no children, no attributes.
class ElementSimple : public Element
{
public:
    ElementSimple(const std::string& name, std::int32_t line, std::int32_t column);
    ElementSimple(const std::string& name, std::int32_t line, std::int32_t column, const char* source);

    bool add(Element* child) override;
    const Elements& children() const override;
    const Element& child(const char* name, std::int32_t index = 0) const override;
    const Attributes& attributes() const override;
    bool attribute(const std::string& name, std::string* value) const override;
    bool hasAttribute(const std::string& name) const override;

protected:
    ElementSimple();
};

// A comment: name "!", value the comment text without its delimiters.
class ElementComment : public ElementSimple
{
public:
    ElementComment(const std::string& text, std::int32_t line, std::int32_t column);
    ElementComment(const std::string& text, std::int32_t line, std::int32_t column, const char* source);
    // The comment text is the `length` characters at `text`, copied once.
    ElementComment(const char* text, std::size_t length, std::int32_t line, std::int32_t column, const char* source);
};

// The null element: empty name and value, line and column 0.
class ElementNull : public ElementSimple
{
public:
    ElementNull();

    bool isNull() const override;
};

}
}
