/*
 * Raises the error helpers through a table of lambdas and checks what each exception carries: its
 * number, its message and its full text. The picosecond build adds rows for the one-argument
 * forms, which take their number from errno. One loop runs the rows and names the current one in
 * failure output.
 */
#include "threads/ConcurrencyErrors.h"

#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

namespace
{

using namespace Quarn::Concurrency;

TEST(ConcurrencyErrors, TextsAndErrorNumbers)
{
    struct Case
    {
        const char* name;
        std::function<void()> raise;
        int errorNumber;
        const char* message;
    };
    const Case cases[]
        = { {"allocation", [] { throwResourceAllocationError("mutex", ENOMEM); }, ENOMEM,
                "Cannot allocate system resource (mutex). "},
              {"system call", [] { throwSystemCallError("acquire mutex", EINVAL); }, EINVAL,
                  "Cannot acquire mutex due to system call failure. "},
#if defined(QUARN_TIME_PICOSECONDS)
              {"allocation with errno",
                  []
                  {
                      // Set right before the throw helper is called, because this form is given no
                      // number and any call in between could change errno.
                      errno = EAGAIN;
                      throwResourceAllocationError("semaphore");
                  },
                  EAGAIN, "Cannot allocate system resource (semaphore). "},
              {"system call with errno",
                  []
                  {
                      errno = EOVERFLOW;
                      throwSystemCallError("release semaphore");
                  },
                  EOVERFLOW, "Cannot release semaphore due to system call failure. "},
#endif
          };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            c.raise();
            // Reached only when nothing was thrown. The failure is recorded without ending the
            // test, so later rows still run.
            ADD_FAILURE() << "returned";
        }
        catch (const Quarn::Platform::Error& e)
        {
            EXPECT_EQ(e.errorNumber(), c.errorNumber);
            EXPECT_EQ(e.message(), c.message);
            const std::string what = e.what();
            // Searching backwards from position 0 can match only at index 0, so this checks that
            // what() starts with the message.
            EXPECT_EQ(what.rfind(c.message, 0), 0u) << what;
            EXPECT_NE(what.find("[errorCode=" + std::to_string(c.errorNumber) + "]. "), std::string::npos) << what;
        }
    }
}

}
