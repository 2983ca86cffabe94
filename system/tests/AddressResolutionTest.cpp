/*
 * Checks how a failed address lookup becomes a SystemException. Each table row passes
 * addressFailure() a number, and the text and errno of the result are compared with the row.
 * Resolver codes add a reason and share EHOSTUNREACH, while errno values leave the operation's
 * text as it is.
 */
#include "system/AddressResolution.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <netdb.h>
#include <string>

namespace
{

using Quarn::Networking::detail::addressFailure;
using Quarn::System::SystemException;

TEST(AddressResolutionTest, ResolverCodesBecomeAReasonAndOneErrno)
{
    struct Case
    {
        const char* name;
        int error;
        std::string text;
        int errorNumber;
    };
    // The EAI_ codes are negative in glibc and errno values positive, so one int can carry both
    // kinds. A 0 stands for neither and comes out as EINVAL.
    const Case cases[] = {
        {"name unknown", EAI_NONAME,
            "Cannot connect to eth99 on port 80 : Cannot resolve host 'eth99': " + std::string(::gai_strerror(EAI_NONAME)),
            EHOSTUNREACH},
        {"name service down", EAI_AGAIN,
            "Cannot connect to eth99 on port 80 : Cannot resolve host 'eth99': " + std::string(::gai_strerror(EAI_AGAIN)),
            EHOSTUNREACH},
        // Failures of the system keep their errno and the operation's text.
        {"system error", ENOMEM, "Cannot connect to eth99 on port 80", ENOMEM},
        {"no errno left", 0, "Cannot connect to eth99 on port 80", EINVAL},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const SystemException e = addressFailure("Cannot connect to eth99 on port 80", "host", "eth99", c.error);
        EXPECT_EQ(e.errorNumber(), c.errorNumber);
        // The expected text goes through a SystemException too, so the row need not spell out what
        // toString() makes of the number.
        EXPECT_EQ(e.toString(), SystemException(c.text, c.errorNumber).toString());
    }
}

}
