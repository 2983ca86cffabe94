/*
 * Pins the exact texts and the copy rules of the exception classes. An exception carries a message
 * and a list of frames; what() renders both, while toString() and message() give the message
 * alone. Handlers add frames to the caught object and rethrow it, so the list grows from the throw
 * site outwards and is printed in reverse. The later tests cover system error texts, the mapping
 * of numeric status flags to exception types, and the separate Util::Exception, which holds only a
 * reason text.
 */
#include "foundation/Exception.h"
#include "foundation/UtilException.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>

namespace
{

using namespace Quarn;

TEST(Exception, ExplainTextsOfEveryClass)
{
    struct Case
    {
        const char* name;
        // Holds a copy of what(): the exceptions in the table are temporaries, gone before the
        // loop runs, and a plain pointer into them would dangle.
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"root", Exception().what(), "Unknown exception. "},
        {"domain", DomainException("Something failed").what(), "Something failed"},
        {"empty domain", DomainException("").what(), ""},
        {"bad argument by name", BadArgumentException("size").what(), "Bad argument [name=size]."},
        {"out of range", OutOfRangeException("depth").what(), "Value is out of a valid range [name=depth]. "},
        {"allocation", BadAllocationException().what(), "Bad allocation. "},
        {"numeric base", NumericException().what(), "Unknown exception. "},
        {"bad number", BadNumberException().what(), "Bad number. "},
        {"overflow", OverflowException().what(), "Operation overflow. "},
        {"underflow", UnderflowException().what(), "Operation underflow. "},
        {"divide by zero", DivideByZeroException().what(), "Division by zero. "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, c.expected);
    }
}

TEST(Exception, FramesRenderLatestFirstWithOptionalFileAndLine)
{
    DomainException e("M");
    e.frames.push_back(ExceptionInfo("first", "a.cpp", 10));
    e.frames.push_back(ExceptionInfo("second", "b.cpp", -1));
    // With an empty file name the line is dropped too, so 12 does not show up below. A negative
    // line, as in the second frame, drops only the "#" part.
    e.frames.push_back(ExceptionInfo(std::string("third"), std::string(), 12));
    EXPECT_STREQ(e.what(),
        "M"
        "\n    at third"
        "\n    at second in \"b.cpp\""
        "\n    at first in \"a.cpp\"#10");
    EXPECT_EQ(e.toString(), "M");
    // Line zero is a line.
    DomainException z("Z");
    z.frames.push_back(ExceptionInfo("f", "z.cpp", 0));
    EXPECT_STREQ(z.what(), "Z\n    at f in \"z.cpp\"#0");
}

TEST(Exception, FramesAccumulateThroughCatchAndRethrow)
{
    auto inner = [] { throw DomainException("inner failed"); };
    auto middle = [&] {
        try
        {
            inner();
        }
        catch (Exception& e)
        {
            e.frames.push_back(ExceptionInfo("middle", "Middle.cpp", 5));
            // A bare throw passes on the same object, with its new frame and its DomainException
            // type. Throwing e by name would copy it as an Exception, and the DomainException
            // handler below would no longer match.
            throw;
        }
    };
    try
    {
        try
        {
            middle();
        }
        catch (Exception& e)
        {
            e.frames.push_back(QUARN_EXCEPTION_FRAME());
            throw;
        }
    }
    catch (const DomainException& e)
    {
        const std::string text = e.what();
        // rfind with position 0 tests for a prefix. The prefix stops at "#" because the line
        // number moves with each edit above the macro; the file name is spelled out, so renaming
        // this file breaks the test. TestBody is the method googletest generates around the test.
        EXPECT_EQ(text.rfind("inner failed\n    at TestBody in \"ExceptionTest.cpp\"#", 0), 0u) << text;
        EXPECT_NE(text.find("\n    at middle in \"Middle.cpp\"#5"), std::string::npos);
    }
}

TEST(Exception, CopyKeepsFramesAssignmentKeepsTargetFrames)
{
    DomainException source("source");
    source.frames.push_back(ExceptionInfo("f", "s.cpp", 1));
    const DomainException copy(source);
    EXPECT_STREQ(copy.what(), source.what());

    DomainException target("target");
    target.frames.push_back(ExceptionInfo("g", "t.cpp", 2));
    // Assignment takes over the message but not the frames: target keeps g and does not gain f.
    // The copy constructor above takes both.
    target = source;
    EXPECT_STREQ(target.what(), "source\n    at g in \"t.cpp\"#2");

    BadArgumentException a(ExceptionInfo("h", "", 3), "x", 1, "");
    BadArgumentException b("y");
    // The argument name travels with the message, while the frame h stays behind and leaves b
    // without frames.
    b = a;
    EXPECT_EQ(b.argumentName(), "x");
    EXPECT_EQ(b.message(), "Bad argument x=1");
    EXPECT_TRUE(b.frames.empty());
}

TEST(Exception, BadArgumentMessages)
{
    const ExceptionInfo frame("check", "Check.cpp", 7);
    struct Case
    {
        const char* name;
        BadArgumentException e;
        std::string message;
    };
    // The argument's type picks the constructor. 4000000000u needs the unsigned one, since as a
    // 32-bit int it would print as -294967296. Details follow after ". " only when they are not
    // empty, and the form taking just a std::string uses it unchanged, without the "Bad argument"
    // prefix.
    const Case cases[] = {
        {"double", BadArgumentException(frame, "n", 2.5, ""), "Bad argument n=2.5"},
        {"double with details", BadArgumentException(frame, "n", 2.5, "d"), "Bad argument n=2.5. d"},
        {"double %g", BadArgumentException(frame, "n", 1e20, ""), "Bad argument n=1e+20"},
        {"int negative", BadArgumentException(frame, "n", -7, ""), "Bad argument n=-7"},
        {"unsigned", BadArgumentException(frame, "n", 4000000000u, "too big"), "Bad argument n=4000000000. too big"},
        {"text", BadArgumentException(frame, "mode", "fast", ""), "Bad argument mode=fast"},
        {"message", BadArgumentException(frame, std::string("as given")), "as given"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.e.message(), c.message);
        ASSERT_EQ(c.e.frames.size(), 1u);
        EXPECT_EQ(std::string(c.e.what()), c.message + "\n    at check in \"Check.cpp\"#7");
    }
}

TEST(Exception, NullTextInFrameIsRefused)
{
    EXPECT_THROW(ExceptionInfo(nullptr, "f.cpp", 1), std::logic_error);
}

TEST(PlatformError, AppendsSystemTextAndCode)
{
    const Platform::Error e(ENOENT, "Cannot open file. ");
    // The message is used as passed, its trailing blank included; the full stop after the system
    // text is added.
    EXPECT_EQ(e.toString(), std::string("Cannot open file. ") + std::strerror(ENOENT) + ". [errorCode=2]. ");

    const Platform::Error negative(-5, "");
    const std::string text = negative.toString();
    // Only the code is compared here, because the system's wording for a negative number differs
    // between platforms.
    EXPECT_NE(text.find("[errorCode=-5]. "), std::string::npos) << text;
}

TEST(PlatformError, NoSecondFullStopAndErrnoCapturedAtConstruction)
{
    // An empty message followed by a system text that ends with '.' gets no
    // second full stop; "Unknown error 12345" style texts end without one.
    const Platform::Error unknown(12345, "x.");
    const std::string text = unknown.toString();
    EXPECT_EQ(text.find(".."), std::string::npos) << text;
    EXPECT_NE(text.find(". [errorCode=12345]. "), std::string::npos) << text;

    // Set directly before the construction, since library calls in between may change errno.
    errno = EACCES;
    const Platform::Error fromErrno("open");
    EXPECT_EQ(fromErrno.errorNumber(), EACCES);
}

TEST(NumericDetails, TranslateFlagsPicksTheFirstSetBitInOrder)
{
    auto thrownText = [](unsigned flags) -> std::string {
        try
        {
            NumericDetails::translateFlagsToException(flags, "context");
        }
        catch (const DivideByZeroException&)
        {
            return "divide";
        }
        catch (const OverflowException&)
        {
            return "overflow";
        }
        catch (const UnderflowException&)
        {
            return "underflow";
        }
        catch (const BadNumberException&)
        {
            return "bad";
        }
        catch (const DomainException& e)
        {
            return "domain:" + e.message();
        }
        // Reached only when nothing was thrown, so a missing exception shows up as a mismatch of
        // its own.
        return "none";
    };
    struct Case
    {
        unsigned flags;
        const char* expected;
    };
    // Rows with two bits show the precedence: 0x0C is 0x04 and 0x08 and gives divide, 0x18 is 0x08
    // and 0x10 and gives overflow, 0x11 is 0x10 and 0x01 and gives underflow. 0x02 and 0x20 have
    // no type of their own and end as a DomainException with the context as message; in 0x21 the
    // 0x01 bit wins.
    const Case cases[] = {
        {0x0C, "divide"}, {0x04, "divide"}, {0x18, "overflow"}, {0x10, "underflow"}, {0x21, "bad"},
        {0x11, "underflow"}, {0x02, "domain:context"}, {0x20, "domain:context"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(thrownText(c.flags), c.expected);
    }
}

TEST(UtilException, ReasonOperations)
{
    Util::Exception e;
    EXPECT_STREQ(e.what(), "");
    e.addReason(std::string("ab"));
    e.addReason("cdefg", 2);
    EXPECT_EQ(e.toString(), "abcd");
    EXPECT_TRUE(e == "abcd");
    EXPECT_TRUE(e == std::string("abcd"));
    EXPECT_FALSE(e == "abc");
    EXPECT_FALSE(e == static_cast<const char*>(nullptr));
    // The conversion hands out the same string object as toString(), not a copy, so the reference
    // is good only as long as e lives.
    const std::string& ref = e;
    EXPECT_EQ(&ref, &e.toString());

    e.setReason("new");
    std::ostringstream out;
    out << e;
    EXPECT_EQ(out.str(), "new");

    try
    {
        throw Util::Exception("thrown");
    }
    catch (const std::exception& caught)
    {
        EXPECT_STREQ(caught.what(), "thrown");
    }
}

}
