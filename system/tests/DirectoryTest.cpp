/*
 * Runs Directory's current(), home(), exists() and create() against a real filesystem. The fixture
 * makes a fresh temporary directory the working directory, so the relative paths in the tests
 * resolve inside it, and it goes back before that directory object is destroyed. Failures are
 * compared as complete exception texts, where noException_ stands for a call that threw nothing.
 * The create() tests look at the resulting entries and their modes as well as at the errors.
 */
#include "system/Directory.h"
#include "system/SystemException.h"

#include "foundation/tests/support/UtilExceptionText.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using Quarn::System::Directory;
using Quarn::System::SystemException;
using Quarn::Testing::modeOf;
using Quarn::Testing::noException_;
using Quarn::Testing::TempDirectory;
using Quarn::Testing::utilExceptionText;

// Runs the test inside a fresh temporary directory and returns to the
// former working directory afterwards.
class DirectoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A descriptor leads back without a path lookup, however deep the test has moved in the
        // meantime.
        formerDir_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(formerDir_, 0);
        ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    }

    void TearDown() override
    {
        // Must run before dir_ is destroyed, which happens after TearDown(), so that the process
        // does not stay in a directory that is going away.
        EXPECT_EQ(::fchdir(formerDir_), 0);
        ::close(formerDir_);
    }

    TempDirectory dir_;
    int formerDir_ = -1;
};

TEST_F(DirectoryTest, Current)
{
    EXPECT_EQ(Directory::current(), dir_.path());

    // A working directory of 1024 characters or more does not fit.
    const std::string name(100, 'd');
    // Every level adds a slash and 100 characters. From a path of 20 characters, nine levels give
    // 929 and the tenth gives 1030, which ends the loop.
    std::size_t length = dir_.path().size();
    while (length < 1024)
    {
        // Creating and entering one level at a time hands the system just the short name, so the
        // growing total never meets the limit on a path argument.
        ASSERT_EQ(::mkdir(name.c_str(), 0700), 0);
        ASSERT_EQ(::chdir(name.c_str()), 0);
        length += 1 + name.size();
    }
    EXPECT_EQ(utilExceptionText([] { Directory::current(); }),
              "Directory::current() failed : Numerical result out of range : System error code = 34");
}

TEST_F(DirectoryTest, Home)
{
    // The expected value is the password entry of the real user, so the result may not depend on a
    // HOME variable that says something else.
    const struct passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(Directory::home(), entry->pw_dir);
}

TEST_F(DirectoryTest, Exists)
{
    dir_.writeFile("file", "");
    dir_.makeDirectory("sub");
    dir_.makeLink("sub", "dirLink");
    struct Case
    {
        const char* name;
        std::string path;
        bool expected;
    };
    // Links are followed before the type is judged: dirLink counts as a directory. A missing or
    // empty path is a plain false, not an exception.
    const Case cases[] = {
        {"absolute", dir_.path(), true},
        {"relative", "sub", true},
        {"link to a directory", "dirLink", true},
        {"regular file", "file", false},
        {"missing", "missing", false},
        {"empty", "", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Directory::exists(c.path), c.expected);
    }
}

TEST_F(DirectoryTest, CreateEveryMissingLevel)
{
    // With a mask of 0 the mode requested for a new directory arrives whole; under the common 022,
    // 0770 would show as 0750. The mask belongs to the process, so it is put back after the mode
    // checks.
    const mode_t formerMask = ::umask(0);
    // 0755 differs from the 0770 of new levels, so a change of mode on an existing level would
    // show.
    ASSERT_EQ(::mkdir("a", 0755), 0);
    Directory::create("a/b/c");
    EXPECT_TRUE(Directory::exists("a/b"));
    EXPECT_TRUE(Directory::exists("a/b/c"));
    EXPECT_EQ(modeOf("a/b"), 0770u);
    EXPECT_EQ(modeOf("a/b/c"), 0770u);
    EXPECT_EQ(modeOf("a"), 0755u) << "an existing level is left alone";
    ::umask(formerMask);

    EXPECT_EQ(utilExceptionText([] { Directory::create("a/b/c"); }), noException_) << "all there already";
    EXPECT_EQ(utilExceptionText([] { Directory::create(""); }), noException_);

    // The backslash counts as a separator, and the "." and the trailing slash drop out: x\y/./z/
    // becomes x/y/z.
    Directory::create(dir_ / "x\\y/./z/");
    EXPECT_TRUE(Directory::exists("x/y/z"));
    Directory::create("p/q/../r");
    EXPECT_FALSE(Directory::exists("p/q")) << "the path folds before anything is made";
    EXPECT_TRUE(Directory::exists("p/r"));

    dir_.makeLink("a", "linkToA");
    Directory::create("linkToA/through");
    EXPECT_TRUE(Directory::exists("a/through")) << "a link to a directory counts as that directory";
}

TEST_F(DirectoryTest, CreateFailures)
{
    dir_.writeFile("file", "");
    dir_.makeLink("nowhere", "dangling");
    struct Case
    {
        const char* name;
        std::string path;
        std::string expected;
        // Checked apart from the text, because callers can read the number through errorNumber()
        // without parsing the message.
        int expectedError;
    };
    // The entry in the way is named with what it is, and the error number is
    // the one of the step that fails: a file along the path is "not a
    // directory", not "File exists" (no directory '.../x' exists).
    const Case cases[] = {
        {"a file along the path", "file/x", "Cannot create directory 'file/x' : 'file' is not a directory : Not a "
            "directory : System error code = 20", ENOTDIR},
        {"a file two levels up", dir_ / "file/x/y", "Cannot create directory '" + (dir_ / "file/x/y") + "' : '"
            + (dir_ / "file") + "' is not a directory : Not a directory : System error code = 20", ENOTDIR},
        {"the file itself", dir_ / "file", "Cannot create directory '" + (dir_ / "file") + "' : '" + (dir_ / "file")
            + "' is not a directory : File exists : System error code = 17", EEXIST},
        {"dangling link along the path", "dangling/x", "Cannot create directory 'dangling/x' : 'dangling' is a "
            "symbolic link whose target does not exist : No such file or directory : System error code = 2", ENOENT},
        {"the dangling link itself", "dangling", "Cannot create directory 'dangling' : 'dangling' is a symbolic "
            "link whose target does not exist : File exists : System error code = 17", EEXIST},
    };
    // The number depends on where the obstacle stands: along the path it is ENOTDIR or ENOENT, as
    // the last component it is EEXIST.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utilExceptionText([&] { Directory::create(c.path); }), c.expected);
        try
        {
            // The second attempt meets the same obstacle, since the first one failed without
            // removing it.
            Directory::create(c.path);
            // Without this line a call that throws nothing would pass over the check of the number
            // unnoticed.
            ADD_FAILURE() << "no exception";
        }
        catch (const SystemException& e)
        {
            EXPECT_EQ(c.expectedError, e.errorNumber());
        }
    }
}

}
