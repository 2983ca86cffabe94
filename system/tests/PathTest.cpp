/*
 * Checks the handling of path text with tables of inputs and expected results: normalising,
 * finding the root, splitting, appending, taking the parent directory or extension, and comparing.
 * Construction normalises by default; where a test needs the stored text to stay raw, it passes
 * false as the second argument. The rules fixed by the first table, above all that the first
 * component is not folded away, also explain many of the results expected further down.
 */
#include "system/Path.h"

#include "foundation/ValuePtr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using Quarn::System::Path;

TEST(Path, Normalisation)
{
    struct Case
    {
        const char* name;
        const char* text;
        const char* expected;
    };
    // Folding removes a name together with the '..' after it, but the first component stays. In
    // a/b/../../c the first '..' removes b, while the second meets a, which is first, and remains:
    // a/../c. A root counts as the first component, so /a/.. gives / whereas a/.. is left alone.
    // Extra separators go only along with a fold: a//b/ is kept as it is, but a//b/./c/ drops its
    // dot and comes out as a/b/c.
    const Case cases[] = {
        {"empty", "", ""},
        {"backslashes", "a\\b\\c", "a/b/c"},
        {"this dir inside", "/a/./b", "/a/b"},
        {"parent folds", "/a/b/../c", "/a/c"},
        {"parent at the end", "/a/b/..", "/a"},
        {"drive root kept", "D:/x/..", "D:/"},
        {"drive with backslashes", "D:\\x\\..\\y", "D:/y"},
        {"leading dot stays", "./a", "./a"},
        {"relative parent right after first stays", "a/..", "a/.."},
        {"rooted parent right after root stays", "/..", "/.."},
        {"second parent meets a parent", "a/b/../../c", "a/../c"},
        {"parent after parent stays", "x/../..", "x/../.."},
        {"everything folds to the root", "/a/..", "/"},
        {"dots fold to the first", "./a/..", "."},
        {"doubled separators kept when nothing folds", "a//b/", "a//b/"},
        {"doubled separators dropped when something folds", "a//b/./c/", "a/b/c"},
        {"trailing dot", "/a/b/.", "/a/b"},
        {"dots only", "./././.", "."},
        {"network root", "//server/share/x/../y", "//server/share/y"},
        {"UNC root", "UNC\\server\\share\\.\\x", "UNC/server/share/x"},
        {"dot names are names", "a/.../b/..x/..", "a/.../b"},
        {"lone separator", "\\", "/"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The same text goes in through a string, through a pointer with a length, and through
        // assignment; all three must normalise alike.
        EXPECT_EQ(Path(std::string(c.text)).text(), c.expected);
        EXPECT_EQ(Path(Quarn::Util::ValuePtr(c.text, std::string(c.text).size())).text(), c.expected);
        // Starts with other text, so an assignment that appended or did nothing would show.
        Path assigned("old");
        assigned = std::string(c.text);
        EXPECT_EQ(assigned.text(), c.expected);
    }
    EXPECT_EQ(Path("a\\./b", false).text(), "a\\./b") << "kept as given";
    EXPECT_EQ(Path("a\\./b", true).text(), "a/b");
}

TEST(Path, RootsAndComponents)
{
    struct Case
    {
        const char* name;
        const char* text;
        bool absolute;
        std::vector<std::string> components;
    };
    // A root comes out as a single component: //server/share/x splits into //server/share and x. A
    // drive is a root when it stands alone or a separator follows, so X:y is an ordinary name. The
    // UNC prefix needs capitals and something after its separator; otherwise it is a plain
    // relative name.
    const Case cases[] = {
        {"empty", "", false, {}},
        {"relative name", "x", false, {"x"}},
        {"lone separator", "/", true, {"/"}},
        {"rooted", "/x", true, {"/", "x"}},
        {"lone drive", "X:", true, {"X:"}},
        {"drive and separator", "X:/y", true, {"X:", "y"}},
        {"drive and name", "X:y", false, {"X:y"}},
        {"separator then drive-like", "/X:y", true, {"/", "X:y"}},
        {"network root", "//server/share", true, {"//server/share"}},
        {"network root and more", "//server/share/x", true, {"//server/share", "x"}},
        {"network root without share", "//server", true, {"//server"}},
        {"UNC root", "UNC\\server\\share", true, {"UNC\\server\\share"}},
        {"UNC root and more", "UNC/server/share/x/y", true, {"UNC/server/share", "x", "y"}},
        {"too short for UNC", "UNC/", false, {"UNC"}},
        {"lower-case unc is a name", "unc/server/share", false, {"unc", "server", "share"}},
        {"doubled and trailing separators", "/a//b/", true, {"/", "a", "b"}},
        {"two separators only", "//", true, {"/"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Kept raw, so that doubled separators and backslashes reach isAbsolute() and split()
        // unchanged; the first UNC row expects its backslashes back.
        const Path path(std::string(c.text), false);
        EXPECT_EQ(path.isAbsolute(), c.absolute);
        std::vector<std::string> components{"already here"};
        path.split(&components);
        std::vector<std::string> expected{"already here"};
        expected.insert(expected.end(), c.components.begin(), c.components.end());
        EXPECT_EQ(components, expected) << "appended, not replaced";
    }
}

TEST(Path, Append)
{
    struct Case
    {
        const char* name;
        const char* base;
        const char* added;
        const char* expected;
    };
    // A separator is put in when the base does not end in one, and then the whole is normalised.
    // So /var/log/ with ../x becomes /var/log/../x and folds to /var/x, while a with /b becomes
    // a//b and stays so, because nothing folds. An empty base gets no separator, or x/y would turn
    // into the rooted /x/y.
    const Case cases[] = {
        {"component", "/tmp", "x", "/tmp/x"},
        {"after a trailing separator", "/tmp/", "x", "/tmp/x"},
        {"parent folds into the base", "/var/log/", "../x", "/var/x"},
        {"rooted sub-path leaves a doubled separator", "a", "/b", "a//b"},
        {"to an empty path", "", "x/y", "x/y"},
        {"root to an empty path", "", "/", "/"},
        {"nothing", "a//b", "", "a//b"},
        {"nothing still normalises", "a/./b", "", "a/b"},
        {"backslashes in the component", "/a", "b\\c", "/a/b/c"},
        {"parent past the first", "a", "../..", "a/../.."},
        {"drive", "D:", "x", "D:/x"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The base stays raw until append() runs, so the row with a/./b shows that adding nothing
        // still normalises.
        Path byText(std::string(c.base), false);
        EXPECT_EQ(byText.append(std::string(c.added)).text(), c.expected);
        Path byPath(std::string(c.base), false);
        // Here the added path was normalised on its own first, and the result must still match
        // that of the string overload.
        EXPECT_EQ(byPath.append(Path(std::string(c.added))).text(), c.expected);
    }

    Path raw(std::string("a"), false);
    raw.append(Path(std::string("b\\.\\c"), false));
    EXPECT_EQ(raw.text(), "a/b/c") << "the other path's text goes in as it is, then all is normalised";

    Path slash(std::string("a"));
    EXPECT_EQ(slash.appendSlash().text(), "a/");
    // A second call adds nothing, since the path already ends in a separator.
    EXPECT_EQ(slash.appendSlash().text(), "a/");
    EXPECT_TRUE(slash.hasTrailingSlash());
    Path none;
    // A slash added to an empty path would turn it into the root, so it stays empty.
    EXPECT_EQ(none.appendSlash().text(), "");
    EXPECT_FALSE(none.hasTrailingSlash());
    EXPECT_TRUE(Path(std::string("a\\"), false).hasTrailingSlash());
}

TEST(Path, ParentDirectory)
{
    struct Case
    {
        const char* name;
        const char* text;
        const char* expected;
    };
    // The result ends in a separator unless it is empty. A separator at the end of the input is
    // not a level of its own: /a/b/ gives /a/, just as /a/b does. The root and a lone relative
    // name have no parent and give an empty string. Doubled separators do not survive: a//b//c
    // gives a/b/.
    const Case cases[] = {
        {"root", "/", ""},
        {"rooted name", "/a", "/"},
        {"two levels", "/a/b", "/a/"},
        {"trailing separator", "/a/b/", "/a/"},
        {"relative name", "a", ""},
        {"relative two levels", "a/b", "a/"},
        {"drive", "D:/x", "D:/"},
        {"network root", "//server/share/x", "//server/share/"},
        {"empty", "", ""},
        {"doubled separators", "a//b//c", "a/b/"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Path(std::string(c.text)).getParentDir(), c.expected);
    }
    EXPECT_EQ(Path(std::string("a\\b\\c"), false).getParentDir(), "a/b/") << "stored text, either separator";
    // Two bare separators count as a root, which has no parent.
    EXPECT_EQ(Path(std::string("//"), false).getParentDir(), "");
}

TEST(Path, Extension)
{
    struct Case
    {
        const char* name;
        const char* text;
        const char* expected;
    };
    // What counts is the last dot after the last separator of either kind. In a.b/c the dot lies
    // before the slash, so there is no extension; in /a/.profile the name begins with the dot, so
    // all of it is returned.
    const Case cases[] = {
        {"last dot", "a/b.tar.gz", ".gz"},
        {"dot in a directory only", "a.b/c", ""},
        {"trailing dot", "file.", "."},
        {"none", "file", ""},
        {"empty", "", ""},
        {"hidden file", "/a/.profile", ".profile"},
        {"trailing separator", "a.b/", ""},
        {"backslash stops the scan", "a.b\\c", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The backslash row needs raw text, since normalising would turn its backslash into a
        // slash.
        EXPECT_EQ(Path(std::string(c.text), false).extension(), c.expected);
    }
}

TEST(Path, Comparison)
{
    const Path a(std::string("a\\b"));
    EXPECT_TRUE(a == Path(std::string("a/b")));
    EXPECT_TRUE(a == std::string("a/b"));
    EXPECT_FALSE(a == std::string("a\\b")) << "a string is not normalised for the comparison";
    EXPECT_TRUE(a != std::string("a\\b"));
    // Comparison is by text, so a trailing separator makes two paths differ.
    EXPECT_TRUE(a != Path(std::string("a/b/")));
    const Path copy(a);
    EXPECT_EQ(copy, a);
    Path self(std::string("x"));
    const Path& alias = self;
    // Assigning a path to itself through a reference must keep its text.
    self = alias;
    EXPECT_EQ(self.text(), "x");
}

TEST(Path, Constants)
{
    EXPECT_EQ(Path::slash(), '/');
    EXPECT_EQ(Path::backSlash(), '\\');
    EXPECT_EQ(Path::driveColon(), ':');
    EXPECT_EQ(Path::empty(), "");
    EXPECT_EQ(Path::dot(), ".");
    EXPECT_EQ(Path::doubleDot(), "..");
    EXPECT_EQ(Path::wildcard(), "*");
    // Compares addresses: both calls must refer to one and the same object, not to a string made
    // anew each time.
    EXPECT_EQ(&Path::wildcard(), &Path::wildcard());
}

}
