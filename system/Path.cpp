/*
 * Cleans up and takes apart path texts by character work alone; the file system is never
 * consulted, so links and existence play no part. A text is measured for its root, split into the
 * root and the names after it, and rejoined with '/' when normalizing dropped a component.
 * Construction, assignment and both appends normalize, except when a constructor is told to keep
 * the text as given. The queries accept either separator, so they work on such raw text too.
 */
#include "system/Path.h"

#include <cstddef>

namespace Quarn
{
namespace System
{

using Quarn::Util::ValuePtr;

namespace
{

// Plain functions rather than static tag objects, so that a Path built
// during another file's static initialisation folds like any other.
bool isThisDir(const ValuePtr& component) noexcept
{
    return component.length() == 1 && component.data()[0] == '.';
}

bool isParentDir(const ValuePtr& component) noexcept
{
    return component.length() == 2 && component.data()[0] == '.' && component.data()[1] == '.';
}

bool isSeparator(char c) noexcept
{
    return c == Path::slash_ || c == Path::backSlash_;
}

bool endsWithSeparator(const std::string& text) noexcept
{
    return !text.empty() && isSeparator(text.back());
}

// The end of a network root whose server name is searched from `from`: just
// before the separator that follows the share, or the whole text.
std::size_t networkRootLength(const char* text, std::size_t length, std::size_t from) noexcept
{
    // In "//srv/share/x" the search starts at 2, steps over the separator at 5 and stops at 11,
    // leaving "//srv/share" as the root.
    std::size_t i = from;
    while (i < length && !isSeparator(text[i]))
        ++i;
    if (i >= length)
        return length;
    ++i;
    while (i < length && !isSeparator(text[i]))
        ++i;
    return i;
}

// Counts the leading characters that form the root; 0 means a relative path. The network forms are
// tested before the single separator, or "//srv/share" would get the root "/".
std::size_t calcRootLength(const char* text, std::size_t length) noexcept
{
    if (length == 0)
        return 0;
    if (length == 1)
        return isSeparator(text[0]) ? 1 : 0;
    if (length == 2)
    {
        if (text[1] == Path::driveColon_)
            return 2;
        return isSeparator(text[0]) ? 1 : 0;
    }
    if (isSeparator(text[0]) && isSeparator(text[1]))
        return networkRootLength(text, length, 2);
    if (length >= 5 && text[0] == 'U' && text[1] == 'N' && text[2] == 'C' && isSeparator(text[3]))
        return networkRootLength(text, length, 4);
    if (text[1] == Path::driveColon_)
    {
        // The separator stays outside the root: "C:/a" has the root "C:". "C:a" has none and
        // counts as relative.
        if (isSeparator(text[2]))
            return 2;
        return isSeparator(text[0]) ? 1 : 0;
    }
    return isSeparator(text[0]) ? 1 : 0;
}

// Views into `text`: the root when there is one, then every run of
// non-separator characters.
void splitInternal(const std::string& text, std::vector<ValuePtr>* components)
{
    const char* data = text.data();
    const std::size_t length = text.size();
    const std::size_t rootLength = calcRootLength(data, length);
    if (rootLength > 0)
        components->emplace_back(data, rootLength);
    std::size_t i = rootLength;
    while (i < length)
    {
        while (i < length && isSeparator(data[i]))
            ++i;
        const std::size_t start = i;
        while (i < length && !isSeparator(data[i]))
            ++i;
        if (i > start)
            components->emplace_back(data + start, i - start);
    }
}

// Components joined by '/', none after a root that ends in a separator; a
// lone root gets a trailing '/' when it lacks one ("D:" gives "D:/").
std::string joinComponents(const std::vector<ValuePtr>& components, std::size_t rootLength)
{
    std::string joined;
    for (std::size_t k = 0; k < components.size(); ++k)
    {
        // Only a root can end in a separator, so the check matters at the first join alone: "/"
        // and "a" give "/a", not "//a".
        if (k > 0 && !(k == 1 && endsWithSeparator(joined)))
            joined += Path::slash_;
        joined.append(components[k].data(), components[k].length());
    }
    if (rootLength > 0 && components.size() == 1 && !endsWithSeparator(joined))
        joined += Path::slash_;
    return joined;
}

}

// This string and the three below are built on first call, so they can be used while other files'
// statics are still being initialised.
const std::string& Path::empty()
{
    static const std::string s_empty;
    return s_empty;
}

const std::string& Path::dot()
{
    static const std::string s_dot(".");
    return s_dot;
}

const std::string& Path::doubleDot()
{
    static const std::string s_doubleDot("..");
    return s_doubleDot;
}

const std::string& Path::wildcard()
{
    static const std::string s_wildcard("*");
    return s_wildcard;
}

Path::Path(const std::string& text)
    : text_(normalize(text))
{
}

Path::Path(const ValuePtr& text)
    : text_(normalize(text.toString()))
{
}

Path::Path(const std::string& text, bool normalizeText)
    : text_(normalizeText ? normalize(text) : text)
{
}

Path& Path::operator=(const std::string& text)
{
    text_ = normalize(text);
    return *this;
}

// Drops "." and folds "name/.." pairs, but never removes the first component, be it a root or a
// name. So "/a/.." gives "/", while "a/..", "./a" and "/.." stay as they are.
std::string Path::normalize(const std::string& text)
{
    if (text.empty())
        return text;

    std::string copy(text);
    for (char& c : copy)
    {
        if (c == backSlash_)
            c = slash_;
    }

    const std::size_t rootLength = calcRootLength(copy.data(), copy.size());
    std::vector<ValuePtr> components;
    splitInternal(copy, &components);

    bool removed = false;
    std::size_t i = 0;
    while (i < components.size())
    {
        if (i == 0)
        {
            ++i;
        }
        else if (isThisDir(components[i]))
        {
            components.erase(components.begin() + static_cast<std::ptrdiff_t>(i));
            removed = true;
        }
        else if (isParentDir(components[i]) && i >= 2 && !isParentDir(components[i - 1]))
        {
            // Removes the name together with its "..", then steps back to the component that moved
            // into the gap. "/a/b/../../c" thus loses b first, then a, and ends as "/c".
            components.erase(components.begin() + static_cast<std::ptrdiff_t>(i - 1),
                             components.begin() + static_cast<std::ptrdiff_t>(i + 1));
            --i;
            removed = true;
        }
        else
        {
            ++i;
        }
    }

    // With nothing removed, doubled and trailing separators survive: "a//b/" stays, whereas
    // "a//./b/" is rejoined as "a/b".
    if (!removed)
        return copy;
    return joinComponents(components, rootLength);
}

Path& Path::append(const std::string& component)
{
    const std::string normalized = normalize(component);
    if (!normalized.empty())
    {
        if (!text_.empty() && !endsWithSeparator(text_))
            text_ += slash_;
        text_ += normalized;
    }
    // The second pass lets a leading ".." of the component fold into this path: "a/b" with "../c"
    // becomes "a/c". It runs for an empty component too.
    text_ = normalize(text_);
    return *this;
}

Path& Path::append(const Path& other)
{
    if (!other.text_.empty())
    {
        if (!text_.empty() && !endsWithSeparator(text_))
            text_ += slash_;
        text_ += other.text_;
    }
    text_ = normalize(text_);
    return *this;
}

Path& Path::appendSlash()
{
    // An empty path stays empty, since a lone '/' would turn it into the root.
    if (!text_.empty() && !endsWithSeparator(text_))
        text_ += slash_;
    return *this;
}

bool Path::hasTrailingSlash() const noexcept
{
    return endsWithSeparator(text_);
}

bool Path::isAbsolute() const noexcept
{
    return calcRootLength(text_.data(), text_.size()) > 0;
}

// Adds to the vector without clearing it, and copies each view because the views point into this
// path's own text.
void Path::split(std::vector<std::string>* components) const
{
    std::vector<ValuePtr> views;
    splitInternal(text_, &views);
    for (const ValuePtr& view : views)
        components->emplace_back(view.data(), view.length());
}

// Drops the last component and ends the rest with a separator: "a/b" gives "a/", "C:/a" gives
// "C:/". A single component, a lone root included, gives an empty string.
std::string Path::getParentDir() const
{
    std::vector<ValuePtr> components;
    splitInternal(text_, &components);
    if (components.empty())
        return text_;
    components.pop_back();
    if (components.empty())
        return std::string();

    std::string parent = joinComponents(components, calcRootLength(text_.data(), text_.size()));
    if (!endsWithSeparator(parent))
        parent += slash_;
    return parent;
}

// Searches backwards and stops at a separator, so a dot in a directory name doesn't count. The dot
// is part of the result: "a.tar.gz" gives ".gz", ".profile" gives itself and "dir.d/file" gives
// nothing.
std::string Path::extension() const
{
    for (std::size_t i = text_.size(); i > 0; --i)
    {
        const char c = text_[i - 1];
        if (isSeparator(c))
            break;
        if (c == '.')
            return text_.substr(i - 1);
    }
    return std::string();
}

}
}
