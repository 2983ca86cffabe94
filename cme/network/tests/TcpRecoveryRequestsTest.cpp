// The FIX requests of the replay service, pinned as hand-written bytes, their
// trace text, and the settings text.
#include "cme/network/TcpRecoveryRequests.h"
#include "cme/network/TcpRecoveryService.h"
#include "cme/network/TcpRecoverySettings.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace Quarn::CME::Telq
{
namespace
{

// '|' stands for the byte 0x01 in the vectors below.
std::string soh(std::string text)
{
    // Works on its own copy of the argument and turns each '|' into 0x01, so a vector cannot
    // contain a literal '|' as data.
    for (char& c : text)
        if (c == '|')
            c = '\x01';
    return text;
}

TEST(TcpRecoveryRequests, FramesMatchHandWrittenBytes)
{
    struct Case
    {
        const char* name;
        std::string request;
        const char* expected;
    };
    // Each request goes into its own string because the append functions add to what is there. The
    // replay bounds go out as given, 1001 and 3000, so the upper bound here is the last number
    // wanted, not one past it.
    std::string logon, replay, logout;
    appendLogon(logon, 1, "trader", "Pass1");
    appendReplayRequest(replay, 2, 310, Timestamp(1700000000123456789ull), 1001, 3000);
    appendLogout(logout, 3);
    const Case cases[] = {
        // Body 35..554 is 31 bytes; the byte sum is 264 = 8 mod 256, written 008.
        {"logon", logon, "8=FIXT.1.1|9=31|35=A|34=1|553=trader|554=Pass1|10=008|"},
        {"replay request", replay,
         "8=FIXT.1.1|9=63|35=V|34=2|1180=310|262=1700000000123456789|1182=1001|1183=3000|10=245|"},
        {"logout", logout, "8=FIXT.1.1|9=10|35=5|34=3|10=250|"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(soh(c.expected), c.request);
    }
}

TEST(TcpRecoveryRequests, AppendsWithoutClearing)
{
    std::string out("x");
    // The leading "x" stays and must not enter the length or the checksum. Sequence number 7
    // instead of 3 raises the byte sum by 4, so 250 in the logout vector above becomes 254 here.
    appendLogout(out, 7);
    EXPECT_EQ(soh("x8=FIXT.1.1|9=10|35=5|34=7|10=254|"), out);
}

TEST(TcpRecoveryRequests, TraceTextMasksThePassword)
{
    struct Case
    {
        const char* name;
        std::string request;
        const char* expected;
    };
    std::string logon, noPassword, oddUser;
    appendLogon(logon, 1, "trader", "Pass1");
    appendLogon(noPassword, 1, "trader", "");
    appendLogon(oddUser, 1, "a\nb", "554=x");
    // Fields 9 and 10 keep the values of the real bytes, not of the masked text: five password
    // bytes give length 31, none give 26. An escaped line feed still counts as one byte. The last
    // literal is split because "\x01554" would be read as a single hex escape.
    const Case cases[] = {
        {"logon", logon, "8=FIXT.1.1|9=31|35=A|34=1|553=trader|554=******|10=008|"},
        {"empty password stays empty", noPassword, "8=FIXT.1.1|9=26|35=A|34=1|553=trader|554=|10=068|"},
        {"line feed escaped, password masked whole", oddUser,
         "8=FIXT.1.1|9=28|35=A|34=1|553=a\\x0Ab|554=******|10=228|"},
        {"unterminated tail", "35=A\x01" "554=pw", "35=A|554=******"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string out("<");
        appendTraceText(out, c.request);
        EXPECT_EQ(std::string("<") + c.expected, out);
    }
}

TEST(TcpRecoverySettings, TextHidesThePassword)
{
    TcpRecoverySettings defaults;
    TcpRecoverySettings custom;
    // The two timeouts sit at edges of their types: a signed value below zero and the largest
    // unsigned 32-bit value, so formatting either with the wrong signedness changes the text.
    custom.username = "trader";
    custom.password = "Pass1";
    custom.reconnectAttempts = 5;
    custom.reconnectInterval = 250;
    custom.servingTimeout = -1;
    custom.acquisitionTimeout = 4294967295u;
    struct Case
    {
        const char* name;
        TcpRecoverySettings settings;
        const char* expected;
    };
    // An empty password prints as empty and not as asterisks, so the text still shows whether one
    // was set.
    const Case cases[] = {
        {"defaults", defaults,
         "[username=,password=,reconnectAttempts=3,reconnectInterval=100,servingTimeout=10,acquisitionTimeout=1000]"},
        {"custom", custom,
         "[username=trader,password=******,reconnectAttempts=5,reconnectInterval=250,servingTimeout=-1,"
         "acquisitionTimeout=4294967295]"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string out("x");
        toStr(out, c.settings);
        EXPECT_EQ(std::string("x") + c.expected, out);
    }
}

TEST(TcpRecoveryService, RefusesTheFieldSeparatorInCredentials)
{
    struct Case
    {
        const char* name;
        std::string username;
        std::string password;
        bool accepted;
    };
    // A 0x01 inside a credential would end its field early and let the rest be read as further
    // fields of the logon. The user name literal is split because 'd' and 'e' are hex digits and
    // would extend the escape.
    const Case cases[] = {
        {"plain", "trader", "Pass1", true},
        {"empty", "", "", true},
        {"separator in user name", std::string("tra\x01" "der"), "Pass1", false},
        {"separator in password", "trader", std::string("\x01"), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TcpRecoverySettings settings;
        settings.username = c.username;
        settings.password = c.password;
        // The object in EXPECT_THROW needs a name: TcpRecoveryService(settings) as a statement
        // would declare a new variable called settings instead of passing the existing one.
        if (c.accepted)
            EXPECT_EQ(c.username, TcpRecoveryService(settings).settings().username);
        else
            EXPECT_THROW(TcpRecoveryService service(settings), std::runtime_error);
    }
}

}
}
