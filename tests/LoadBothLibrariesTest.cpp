// Links both shared libraries into one process and uses the foundation types
// each exports.
#include "foundation/DecimalTraits.h"
#include "foundation/Exception.h"
#include "foundation/NumericTraits.h"
#include "foundation/UtilException.h"
#include "foundation/XmlParsingException.h"
#include "foundation/Decimal.h"

#include <gtest/gtest.h>

#include <string>

// Each block throws through a different path: from a library function, from a throw in this file,
// and from a derived type caught by its base. A catch clause finds its handler only when thrower
// and catcher agree on the type's identity.
TEST(LoadBothLibraries, ExceptionsThrownAndCaughtAcrossTheLibraryBoundary)
{
    try
    {
        Quarn::NumericDetails::translateFlagsToException(0x08, "");
        // Reached only if the call returns normally. FAIL ends the test, so the later blocks do
        // not run.
        FAIL() << "translateFlagsToException returned";
    }
    catch (const Quarn::NumericException& e)
    {
        EXPECT_STREQ(e.what(), "Operation overflow. ");
    }

    try
    {
        throw Quarn::Util::Exception("reason");
    }
    catch (const std::exception& e)
    {
        EXPECT_STREQ(e.what(), "reason");
    }

    // The XML reader's exception, which both connectivity readers let out.
    try
    {
        throw Quarn::Xml::ParsingException(3, 18, "an attribute is malformed");
    }
    catch (const Quarn::Util::Exception& e)
    {
        // Caught as the base class, so the cast has to recover the derived type at run time. The
        // ASSERT stops the test before a null result is dereferenced below.
        const auto* parsing = dynamic_cast<const Quarn::Xml::ParsingException*>(&e);
        ASSERT_NE(parsing, nullptr);
        // The text of what() carries only the position, here 3 and 18; the cause is read
        // separately through reason().
        EXPECT_STREQ(e.what(), "XML Parsing Exception at line 3, column 18");
        EXPECT_EQ(parsing->line(), 3);
        EXPECT_EQ(parsing->column(), 18);
        EXPECT_EQ(parsing->reason(), "an attribute is malformed");
    }
}

TEST(LoadBothLibraries, NumericTraitsWork)
{
    std::string text;
    Quarn::DoubleTraits::toString(-2.5, text);
    EXPECT_EQ(text, "-2.5");
    Quarn::CharArray array;
    // The smallest 64-bit value is written as a subtraction because 9223372036854775808 does not
    // fit a long long literal before the minus sign applies.
    Quarn::Int64Traits::toString(-9223372036854775807LL - 1, array);
    EXPECT_EQ(array.toString(), "-9223372036854775808");
}

TEST(LoadBothLibraries, DecimalTraitsAndDecimalWork)
{
    Quarn::Decimal value;
    ASSERT_TRUE(Quarn::DecimalTraits::parse("-12.50", 6, value));
    std::string text;
    Quarn::DecimalTraits::toString(value, text);
    EXPECT_EQ(text, "-12.5");
    // The arithmetic and the comparison across exponents come from the CME library.
    EXPECT_TRUE(value < Quarn::Decimal(1L, -3));
    // -12.5 times 2 is -25, so the product equals a Decimal built from -25 with exponent 0.
    EXPECT_TRUE(value * Quarn::Decimal(2) == Quarn::Decimal(-25L, 0));
}
