// Runs in the test namespace, where lo is up with 127.0.0.1.
#include "ice/handler-core/NetworkInterfaces.h"

#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using namespace Quarn::HandlerCore::Common;
using Strings = std::vector<std::string>;

// Text in dotted form comes back unchanged without a check that an interface here has that
// address; other non-empty text is looked up as an interface name.
TEST(NetworkInterfacesNetworkTest, InterfaceAddressOfANameOrAnAddress)
{
    struct Case
    {
        const char* name;
        const char* setting;
        const char* expected;
    };
    const Case cases[] = {
        {"empty text as given", "", ""},
        {"dotted text as given, even of no interface here", "192.0.2.7", "192.0.2.7"},
        {"loopback address", "127.0.0.1", "127.0.0.1"},
        {"interface name", "lo", "127.0.0.1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(getInterfaceAddress(c.setting), c.expected);
    }
}

TEST(NetworkInterfacesNetworkTest, UnknownNamesAndNullFailWithTheirTexts)
{
    struct Case
    {
        const char* name;
        const char* setting;
    };
    // Text that is not exactly a dotted address is taken for a name, so a short address or one
    // with a trailing blank ends as an unknown interface.
    const Case cases[] = {
        {"unknown name", "no-such-if0"},
        {"three numbers", "10.1.2"},
        {"address with a blank", "127.0.0.1 "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            getInterfaceAddress(c.setting);
            ADD_FAILURE() << "no exception";
        }
        catch (const Quarn::DomainException& e)
        {
            // The message quotes the setting untrimmed, so the trailing blank must show up inside
            // the quotes.
            EXPECT_EQ(e.toString(), std::string("Can't find address of network interface '") + c.setting + "'.");
        }
    }
    try
    {
        // Null is reported as a bad argument, not as an interface that was not found.
        getInterfaceAddress(nullptr);
        ADD_FAILURE() << "no exception";
    }
    catch (const Quarn::BadArgumentException& e)
    {
        EXPECT_EQ(e.toString(), "Bad argument [name=networkInterface].");
    }
}

TEST(NetworkInterfacesNetworkTest, AvailableInterfacesListNamesAndAddresses)
{
    const std::string list = getAvailableNetworkInterfaces();
    // Only lo is checked by name, as the other interfaces depend on the machine.
    EXPECT_NE(list.find("lo (127.0.0.1)"), std::string::npos) << list;
    // Must stop the test on a shorter list: size() - 2 below is unsigned and would wrap around,
    // making substr throw.
    ASSERT_GE(list.size(), 2u);
    EXPECT_NE(list.substr(list.size() - 2), ", ");
}

TEST(NetworkInterfacesNetworkTest, ValidIpAddresses)
{
    struct Case
    {
        const char* text;
        bool valid;
    };
    // Valid means exactly four numbers from 0 to 255 with no blanks around them; names, IPv6 text,
    // empty text and null give false.
    const Case cases[] = {
        {"127.0.0.1", true},
        {"239.255.23.1", true},
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"256.1.1.1", false},
        {"1.2.3", false},
        {"1.2.3.4.5", false},
        {"", false},
        {"lo", false},
        {" 1.2.3.4", false},
        {"::1", false},
        {nullptr, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text == nullptr ? "null" : c.text);
        EXPECT_EQ(isValidIpAddress(c.text), c.valid);
    }
}

TEST(NetworkInterfacesNetworkTest, ParseNetworkInterfacesSplitsTheFirstNonEmptySetting)
{
    struct Case
    {
        const char* name;
        std::string primary;
        std::string secondary;
        Strings expected;
    };
    // The secondary setting counts only when the primary is an empty string. " ;, " is not empty,
    // so it is chosen and yields no names, and "eth9" stays unused.
    const Case cases[] = {
        {"primary", "eth0;eth1", "eth9", {"eth0", "eth1"}},
        {"secondary when primary is empty", "", "eth2, eth3", {"eth2", "eth3"}},
        {"every separator, empty pieces skipped", " a;;b ,c,", "", {"a", "b", "c"}},
        {"both empty", "", "", {}},
        {"separators only", " ;, ", "eth9", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starts with an element so that a parser that appends instead of replacing the contents
        // would fail, also in the cases that expect an empty list.
        Strings out {"left over"};
        parseNetworkInterfaces(c.primary, c.secondary, &out);
        EXPECT_EQ(out, c.expected);
    }
}

}
