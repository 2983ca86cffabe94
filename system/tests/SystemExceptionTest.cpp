/*
 * Checks the text SystemException builds, which is the message, the system's description of the
 * error and its number joined by " : ", and that it can be caught as Quarn::Util::Exception.
 */
#include "system/SystemException.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using Quarn::System::SystemException;

TEST(SystemException, ReasonText)
{
    struct Case
    {
        const char* name;
        std::string message;
        int errorNumber;
        const char* expected;
    };
    // The descriptions are those of the Linux C library. An empty message drops its separator too,
    // while a message ending in a space keeps it, hence the two spaces before the colon.
    const Case cases[] = {
        {"message first", "Cannot rename file 'a' into 'b'", 2,
         "Cannot rename file 'a' into 'b' : No such file or directory : System error code = 2"},
        {"empty message has no leading separator", "", 2, "No such file or directory : System error code = 2"},
        {"text kept as given", "Cannot write to a file. ", 28,
         "Cannot write to a file.  : No space left on device : System error code = 28"},
        {"negative number", "x", -5, "x : Unknown error -5 : System error code = -5"},
        {"zero", "ok?", 0, "ok? : Success : System error code = 0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const SystemException e(c.message, c.errorNumber);
        EXPECT_STREQ(e.what(), c.expected);
        EXPECT_EQ(e.errorNumber(), c.errorNumber);
    }
}

TEST(SystemException, CaughtAsTheSimpleFamily)
{
    try
    {
        throw SystemException("m", 13);
    }
    catch (const Quarn::Util::Exception& e)
    {
        EXPECT_EQ(e.toString(), "m : Permission denied : System error code = 13");
        // Leaves before the FAIL() below, which is reached only if nothing was thrown.
        return;
    }
    FAIL() << "not caught as Quarn::Util::Exception";
}

}
