// A file path held as text, with the small algebra the file layer needs:
// normalising, splitting into components, appending, the parent directory
// and the extension.
//
// Separators are '/' and '\\'; normalising turns every '\\' into '/' and
// folds "." and ".." components. Four kinds of root are understood: a
// leading separator ("/"), a drive (any character and a colon: "D:"), a
// network root of two leading separators, server and share
// ("//server/share") and the same written with a leading "UNC" and a
// separator ("UNC/server/share").
//
// Folding never climbs above the first component: "." is kept when it comes
// first and ".." is kept right after the first component, so "./a", "a/.."
// and "/.." stay as they are. A text in which nothing folds keeps its
// separators as written, doubled ones included.
//
// A Path is a value; distinct objects may be used from distinct threads.
#pragma once

#include "foundation/ValuePtr.h"

#include <string>
#include <vector>

namespace Quarn
{
namespace System
{

class Path
{
public:
    static constexpr char slash_ = '/';
    static constexpr char backSlash_ = '\\';
    static constexpr char driveColon_ = ':';

    static char slash() noexcept { return slash_; }
    static char backSlash() noexcept { return backSlash_; }
    static char driveColon() noexcept { return driveColon_; }

    static const std::string& empty();
    static const std::string& dot();
    static const std::string& doubleDot();
    // "*": the pattern that lists every entry of a directory.
    static const std::string& wildcard();

    Path() = default;
    Path(const Path& other) = default;
    Path& operator=(const Path& other) = default;
    ~Path() = default;

    // The normalised text.
    Path(const std::string& text);
    Path(const Quarn::Util::ValuePtr& text);
    // The normalised text when normalize is true, else the text unchanged.
    Path(const std::string& text, bool normalize);

    // The normalised text; an empty text empties the path.
    Path& operator=(const std::string& text);

    // Adds the normalised component or sub-path, with a '/' before it when
    // the path is not empty and does not end in a separator, then normalises
    // the whole text (also when nothing was added).
    Path& append(const std::string& component);
    // The same with the other path's text as it is.
    Path& append(const Path& other);
    // Adds '/' when the text is not empty and does not end in a separator.
    Path& appendSlash();

    bool hasTrailingSlash() const noexcept;
    // True when the text starts with a root.
    bool isAbsolute() const noexcept;

    // Appends the components to *components (not emptied first): the root
    // when there is one, then every run of non-separator characters.
    void split(std::vector<std::string>* components) const;

    // The parent directory with a trailing separator ("/a/b" gives "/a/",
    // "/a" gives "/", "D:/x" gives "D:/"); empty when the path has a single
    // component; the text itself when it has none.
    std::string getParentDir() const;

    // The last component's text from its last '.' on, the '.' included;
    // empty when the last component holds no '.'.
    std::string extension() const;

    const std::string& text() const noexcept { return text_; }

    // Byte-wise comparison of the texts; a string is compared as it is, not
    // normalised first.
    bool operator==(const Path& other) const noexcept { return text_ == other.text_; }
    bool operator!=(const Path& other) const noexcept { return text_ != other.text_; }
    bool operator==(const std::string& text) const noexcept { return text_ == text; }
    bool operator!=(const std::string& text) const noexcept { return text_ != text; }

    // The normalised form of a text (see the file comment).
    static std::string normalize(const std::string& text);

private:
    std::string text_;
};

}
}
