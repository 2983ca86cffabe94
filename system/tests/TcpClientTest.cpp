/*
 * Checks TcpClient without any connection: a new client is closed with handle -1, takes buffer
 * sizes and a close() without error, and throws SystemException from each operation that needs a
 * socket. The exception text names the operation and ends with the system's error for a bad
 * descriptor.
 */
#include "system/TcpClient.h"

#include "system/SystemException.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

namespace
{

using Quarn::Networking::TcpClient;
using Quarn::System::SystemException;

TEST(TcpClientTest, NewClientIsClosedWithDefaultSizes)
{
    TcpClient client;
    EXPECT_TRUE(client.isClosed());
    EXPECT_EQ(client.handle(), -1);
    EXPECT_EQ(TcpClient::DefaultSocketMaximumBufferSize, 65535);
    // Stored for the next connect; nothing to apply them to yet.
    client.receiveBufferSize(1024);
    client.sendBufferSize(1024);
    client.close();
    EXPECT_TRUE(client.isClosed());
}

TEST(TcpClientTest, OperationsOnAClosedClientThrowTheirTexts)
{
    TcpClient client;
    unsigned char buffer[4] = {};
    // This and transferred start with values the checks at the end reject, so the calls must write
    // them even though they throw.
    bool timedOut = true;
    std::size_t transferred = 99;
    struct Case
    {
        const char* name;
        // The calls capture the locals by reference, so all cases act on the same client and
        // outputs.
        std::function<void()> call;
        const char* text;
    };
    const Case cases[] = {
        {"setNoDelay true", [&] { client.setNoDelay(true); }, "Cannot set NoDelay option to true"},
        {"setNoDelay false", [&] { client.setNoDelay(false); }, "Cannot set NoDelay option to false"},
        {"getNoDelay", [&] { client.getNoDelay(); }, "Cannot get NoDelay option"},
        // Bounded waits on no connection would only time out: they fail.
        {"receive", [&] { client.receive(buffer, 4, 10, &timedOut); }, "Cannot receive data"},
        {"receiveN", [&] { client.receiveN(buffer, 4, 10, &timedOut, &transferred); }, "Cannot receive 4 bytes"},
        {"send", [&] { client.send(std::string("abc"), 10, &timedOut); }, "Cannot send 3 bytes"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            c.call();
            FAIL() << "no exception";
        }
        catch (const SystemException& e)
        {
            // EBADF is 9 on Linux, the number spelled out in the text below.
            EXPECT_EQ(e.errorNumber(), EBADF);
            EXPECT_EQ(e.toString(), std::string(c.text) + " : Bad file descriptor : System error code = 9");
        }
    }
    EXPECT_FALSE(timedOut);
    // receiveN() must have replaced the 99 before it threw.
    EXPECT_EQ(transferred, 0u);
}

}
