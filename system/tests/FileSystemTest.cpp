/*
 * Exercises entry types, listing by wildcard, the matcher itself and removal, mostly on small
 * trees built in temporary directories. Results are compared whole, and exceptions through their
 * text, with noException_ for a call that threw nothing. Listing and matching belong together: the
 * listing tests show which kinds of entry are offered, the matcher's table shows the pattern
 * rules. The removal tests check both what disappears and what must survive, above all the targets
 * of links with their contents and modes.
 */
#include "system/FileSystem.h"

#include "foundation/tests/support/UtilExceptionText.h"
#include "system/Directory.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace
{

using Quarn::System::Directory;
using Quarn::System::FileSystem;
using Quarn::System::LinuxFileSystem;
using Quarn::Testing::entryExists;
using Quarn::Testing::modeOf;
using Quarn::Testing::noException_;
using Quarn::Testing::TempDirectory;
using Quarn::Testing::utilExceptionText;

// The tail that errno ENOENT adds to an exception text, shared by the tests for missing entries.
const std::string s_noEntry = " : No such file or directory : System error code = 2";

// The order in which a directory yields its entries is unspecified, so lists are sorted before
// they are compared. The parameter is a copy, and the caller's list keeps its order.
std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FileSystem, EntryTypes)
{
    TempDirectory dir;
    dir.writeFile("file", "x");
    dir.makeDirectory("sub");
    dir.makeLink("file", "link");
    dir.makeLink("sub", "dirLink");
    dir.makeLink("nowhere", "dangling");

    struct Case
    {
        const char* name;
        std::string path;
        FileSystem::EntryType expected;
    };
    // The entry itself is judged, not what a link leads to, so even a dangling link is a
    // SymbolicLink. NoEntry has two sources here: an empty path, and an entry that is none of the
    // three known kinds, such as a device.
    const Case cases[] = {
        {"empty path", "", FileSystem::NoEntry},
        {"regular file", dir / "file", FileSystem::RegularFile},
        {"directory", dir / "sub", FileSystem::Directory},
        {"link to a file", dir / "link", FileSystem::SymbolicLink},
        {"link to a directory", dir / "dirLink", FileSystem::SymbolicLink},
        {"dangling link", dir / "dangling", FileSystem::SymbolicLink},
        {"device", "/dev/null", FileSystem::NoEntry},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileSystem::getEntryType(c.path), c.expected);
    }
    // A path that names nothing throws, unlike the empty path above, so a caller cannot use
    // NoEntry as a test for absence.
    EXPECT_EQ(utilExceptionText([&] { FileSystem::getEntryType(dir / "missing"); }),
              "Cannot retrieve attributes for filesystem entry '" + (dir / "missing") + "'" + s_noEntry);
}

TEST(FileSystem, EntriesByWildcard)
{
    TempDirectory dir;
    // The names are chosen to separate the rules: y.log fits "*.log" but is a directory, abc and
    // Abc differ in case alone, and sub.log.gz has .log in the middle.
    dir.writeFile("x.log", "");
    dir.makeDirectory("y.log");
    dir.makeLink("x.log", "z.log");
    dir.makeLink("nowhere", "dangling.log");
    dir.writeFile("abc", "");
    dir.writeFile("Abc", "");
    dir.writeFile("1.txt", "");
    dir.writeFile("sub.log.gz", "");

    struct Case
    {
        const char* name;
        const char* pattern;
        std::vector<std::string> expected;
    };
    // Inside a set the name's character is raised to upper case and the pattern's is not. So
    // "[A-Z]*" takes abc by way of 'A', while "[a-z]*" takes nothing, as 'A' (65) lies below 'a'
    // (97). Outside a set case counts. The expected lists are in byte order: digits, upper case,
    // lower case.
    const Case cases[] = {
        {"suffix: files and links, no directory", "*.log", {"dangling.log", "x.log", "z.log"}},
        {"upper-case set matches either case", "[A-Z]*", {"Abc", "abc", "dangling.log", "sub.log.gz", "x.log", "z.log"}},
        {"lower-case set matches no letter", "[a-z]*", {}},
        {"digit range", "[0-9]*", {"1.txt"}},
        {"question marks", "?bc", {"Abc", "abc"}},
        {"exact", "abc", {"abc"}},
        {"everything", "*", {"1.txt", "Abc", "abc", "dangling.log", "sub.log.gz", "x.log", "z.log"}},
        {"inner star", "*.log*", {"dangling.log", "sub.log.gz", "x.log", "z.log"}},
        {"unterminated set", "[A-Z", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // An entry present beforehand shows that earlier contents survive; it is erased again
        // before the comparison.
        std::vector<std::string> names{"kept"};
        FileSystem::getEntries(dir.path(), c.pattern, &names);
        ASSERT_FALSE(names.empty());
        EXPECT_EQ(names.front(), "kept") << "the vector is appended to";
        names.erase(names.begin());
        EXPECT_EQ(sorted(names), c.expected);
    }

    std::vector<std::string> names;
    // Both calls fill the same vector, so x.log is expected twice, once for each spelling of the
    // directory.
    FileSystem::getEntries(dir.path() + "/", "x.log", &names);
    FileSystem::getEntries(dir.path() + "\\.\\", "x.log", &names);
    EXPECT_EQ(names, (std::vector<std::string>{"x.log", "x.log"})) << "the directory is normalised";
}

TEST(FileSystem, EntriesErrors)
{
    TempDirectory dir;
    dir.writeFile("file", "");
    std::vector<std::string> names;
    // The directory is opened with a slash at its end, which is why the text shows one that the
    // caller did not pass.
    EXPECT_EQ(utilExceptionText([&] { FileSystem::getEntries(dir / "missing", "*", &names); }),
              "opendir(\"" + (dir / "missing/") + "\") failed" + s_noEntry);
    EXPECT_EQ(utilExceptionText([&] { FileSystem::getEntries(dir / "file", "*", &names); }),
              "opendir(\"" + (dir / "file/") + "\") failed : Not a directory : System error code = 20");
    // Neither failed call may leave a partial result behind.
    EXPECT_TRUE(names.empty());
}

TEST(FileSystem, MatchWildcard)
{
    struct Case
    {
        const char* name;
        const char* text;
        const char* pattern;
        bool expected;
    };
    // Some rows follow from how a set is read. In "[A-C-Z]" the second dash starts a range at C,
    // and Y lies in C to Z. In "[-9]" the range starts at 0, so '#' (35) lies below '9' (57). In
    // "[0-]" the 0 is compared first and matches; a 5 gets as far as the dash and fails. In "[]a]"
    // the first ']' already closes the set. In "[AB" the A matches, but the missing bracket still
    // makes the result false.
    const Case cases[] = {
        {"empty both", "", "", true},
        {"empty pattern", "a", "", false},
        {"star matches empty", "", "*", true},
        {"stars collapse", "abc", "***", true},
        {"star then suffix", "x.log", "*.log", true},
        {"suffix mismatch", "x.logs", "*.log", false},
        {"star retries", "aXbXc", "a*b*c", true},
        {"star needs the last part", "aXbXd", "a*b*c", false},
        {"literal is case-sensitive", "ABC", "abc", false},
        {"question needs a character", "ab", "ab?", false},
        {"question any", "ab!", "ab?", true},
        {"set single", "b", "[abc]", false},
        {"set single upper", "b", "[ABC]", true},
        {"set range", "q", "[A-Z]", true},
        {"set range upper name", "Q", "[A-Z]", true},
        {"lower-case range never matches letters", "q", "[a-z]", false},
        {"digit range", "5", "[0-9]", true},
        {"outside range", "x", "[0-9]", false},
        {"leading dash ranges from 0", "#", "[-9]", true},
        {"range then more", "_", "[A-Z_]", true},
        {"dash after range starts at its end", "Y", "[A-C-Z]", true},
        {"empty set", "a", "[]a]", false},
        {"dash before close fails when reached", "5", "[0-]", false},
        {"match before a dash-close", "0", "[0-]", true},
        {"dash at the end", "A", "[B-", false},
        {"unterminated set", "A", "[A", false},
        {"unterminated after a match", "A", "[AB", false},
        {"unterminated after star", "xA", "*[A", false},
        {"lone bracket", "[", "[", false},
        {"set needs a character", "", "[A]", false},
        {"set then rest", "Abc.log", "[A-Z]bc.*", true},
        {"high byte", "\xe9", "[\xe9]", true},
        {"high byte literal", "\xe9x", "\xe9?", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LinuxFileSystem::matchWildcard(c.text, c.pattern), c.expected);
    }
    // A null argument is no match, even against a star, which does match an empty name.
    EXPECT_FALSE(LinuxFileSystem::matchWildcard(nullptr, "*"));
    EXPECT_FALSE(LinuxFileSystem::matchWildcard("a", nullptr));

    // Many stars against a long name that almost matches: must not explode.
    const std::string name(200, 'a');
    // Trying the positions of all stars in combination would take astronomically many steps before
    // the missing b is certain. Going back to the latest star alone is enough for a right answer
    // and keeps the work near the product of the two lengths.
    EXPECT_FALSE(LinuxFileSystem::matchWildcard(name.c_str(), "*a*a*a*a*a*a*a*a*a*a*b"));
}

TEST(FileSystem, RemoveEntryKinds)
{
    TempDirectory dir;
    dir.writeFile("file", "x");
    dir.makeLink("file", "link");

    // The last argument decides how a failure is reported: false keeps silent, true throws.
    EXPECT_EQ(utilExceptionText([&] { FileSystem::removeEntry(dir / "missing", FileSystem::RegularFile, false); }),
              noException_);
    EXPECT_EQ(utilExceptionText([&] { FileSystem::removeEntry(dir / "missing", FileSystem::RegularFile, true); }),
              "Cannot delete file '" + (dir / "missing") + "'" + s_noEntry);

    const std::string linkText = utilExceptionText([&] { FileSystem::removeEntry(dir / "link", FileSystem::SymbolicLink, true); });
    // Only the start of the text is compared, by a search that succeeds at position 0; the reason
    // after the colon is left open.
    EXPECT_EQ(linkText.rfind("Cannot delete file '" + (dir / "link") + "' : ", 0), 0u) << linkText;
    EXPECT_EQ(utilExceptionText([&] { FileSystem::removeEntry(dir / "link", FileSystem::SymbolicLink, false); }),
              noException_);
    // With NoEntry the call does nothing, although the file exists, as the checks below confirm.
    EXPECT_EQ(utilExceptionText([&] { FileSystem::removeEntry(dir / "file", FileSystem::NoEntry, false); }), noException_);
    EXPECT_TRUE(entryExists(dir / "link")) << "a link is not removed on its own";
    EXPECT_TRUE(entryExists(dir / "file"));

    FileSystem::removeEntry(dir / "file", FileSystem::RegularFile, true);
    EXPECT_FALSE(entryExists(dir / "file"));
}

TEST(FileSystem, RemoveTree)
{
    TempDirectory dir;
    dir.makeDirectory("tree");
    dir.writeFile("tree/a", "1");
    dir.writeFile("tree/b", "2");
    dir.makeDirectory("tree/sub");
    dir.makeDirectory("tree/sub/deeper");
    dir.writeFile("tree/sub/deeper/c", "3");
    dir.makeDirectory("tree/sub/empty");
    dir.makeDirectory("tree/locked");
    dir.writeFile("tree/locked/d", "4");
    // Mode 0 keeps an ordinary user from listing or emptying the directory, so the removal has to
    // widen the mode before it can descend. Root is not held back by the mode, and the row then
    // proves less.
    ASSERT_EQ(::chmod((dir / "tree/locked").c_str(), 0), 0);

    Directory::remove(dir / "tree");
    EXPECT_FALSE(entryExists(dir / "tree"));

    dir.makeDirectory("slashed");
    dir.writeFile("slashed/a", "1");
    // A trailing slash on a real directory makes no difference; on a link it is tested further
    // below.
    Directory::remove(dir / "slashed/");
    EXPECT_FALSE(entryExists(dir / "slashed"));

    // The root of the tree must exist: a missing one is an error here, not work already done.
    EXPECT_EQ(utilExceptionText([&] { Directory::remove(dir / "missing"); }),
              "opendir(\"" + (dir / "missing/") + "\") failed" + s_noEntry);
}

// Directory::remove() throws at a link inside the tree and leaves the rest standing. The test with
// removeEntry() and false as last argument shows the other outcome, where links go together with
// the tree.
TEST(FileSystem, RemoveTreeStopsAtALinkInside)
{
    TempDirectory dir;
    dir.makeDirectory("tree");
    for (const char* name : {"f1", "f2", "f3", "f4", "f5", "f6"})
        dir.writeFile(std::string("tree/") + name, name);
    dir.makeLink("f1", "tree/link");

    std::vector<std::string> order;
    // Listing the unchanged directory beforehand gives the order in which the removal will meet
    // the entries. No entry here is a directory, so the listing leaves none out.
    FileSystem::getEntries(dir / "tree", "*", &order);
    const auto link = std::find(order.begin(), order.end(), "link");
    ASSERT_NE(link, order.end());

    const std::string text = utilExceptionText([&] { Directory::remove(dir / "tree"); });
    EXPECT_EQ(text.rfind("Cannot delete file '" + (dir / "tree/link") + "' : ", 0), 0u) << text;
    for (auto it = order.begin(); it != order.end(); ++it)
    {
        SCOPED_TRACE(*it);
        // If the order were f3, link, f1, then f3 would be gone while the link and f1 remained.
        // The comparison of iterators yields just that expectation.
        EXPECT_EQ(entryExists(dir / ("tree/" + *it)), it >= link) << "removed only before the link";
    }
    EXPECT_TRUE(entryExists(dir / "tree"));
}

// Links inside a tree are removed as links: what they name, in another
// tree, keeps its entries and its mode.
TEST(FileSystem, RemoveTreeNeverFollowsLinks)
{
    TempDirectory dir;
    dir.makeDirectory("outside");
    dir.writeFile("outside/kept", "k");
    dir.makeDirectory("outside/inner");
    // Explicit modes make a chmod that went through a link visible. The removal has to change
    // modes of locked directories, and chmod() follows links.
    ASSERT_EQ(::chmod((dir / "outside").c_str(), 0750), 0);
    ASSERT_EQ(::chmod((dir / "outside/kept").c_str(), 0640), 0);
    ASSERT_EQ(::chmod((dir / "outside/inner").c_str(), 0750), 0);

    dir.makeDirectory("tree");
    dir.writeFile("tree/a", "1");
    // Links to a directory and to a file stand both at the top of the tree and one level down, so
    // the descent meets them at either depth.
    dir.makeLink(dir / "outside", "tree/toDir");
    dir.makeLink(dir / "outside/kept", "tree/toFile");
    dir.makeDirectory("tree/sub");
    dir.makeLink(dir / "outside", "tree/sub/toDir");
    dir.makeLink(dir / "outside/inner", "tree/sub/toInner");
    dir.makeLink(dir / "outside/kept", "tree/sub/toFile");

    // With false a failure would pass silently, so the check that the tree is gone is what proves
    // success.
    FileSystem::removeEntry(dir / "tree", FileSystem::Directory, false);
    EXPECT_FALSE(entryExists(dir / "tree"));
    EXPECT_EQ(Quarn::Testing::readWholeFile(dir / "outside/kept"), "k");
    EXPECT_TRUE(entryExists(dir / "outside/inner"));
    EXPECT_EQ(modeOf(dir / "outside"), 0750u);
    EXPECT_EQ(modeOf(dir / "outside/kept"), 0640u);
    EXPECT_EQ(modeOf(dir / "outside/inner"), 0750u);
}

TEST(FileSystem, RemoveOfALinkToADirectoryRemovesNothing)
{
    TempDirectory dir;
    dir.makeDirectory("target");
    dir.writeFile("target/kept", "k");
    dir.makeLink("target", "link");

    // A slash after a link normally makes the system resolve it, so "link/" could slip through to
    // the target where "link" does not. Both spellings must be refused.
    for (const std::string& path : {dir / "link", dir / "link/"})
    {
        SCOPED_TRACE(path);
        EXPECT_EQ(utilExceptionText([&] { Directory::remove(path); }),
                  "Cannot delete directory '" + path + "' : Not a directory : System error code = 20");
        EXPECT_EQ(utilExceptionText([&] { FileSystem::removeEntry(path, FileSystem::Directory, false); }), noException_);
        // The target is a directory, yet the error is "Not a directory": the link itself is what
        // gets opened, without being followed.
        EXPECT_EQ(utilExceptionText([&] { LinuxFileSystem::removeDirectory(path); }),
                  "opendir(\"" + path + "\") failed : Not a directory : System error code = 20");
        EXPECT_TRUE(entryExists(dir / "link"));
        EXPECT_TRUE(entryExists(dir / "target/kept"));
    }
}

}
