/*
 * Pins down the UDP client before any open: asking for its handle or buffer size gives -1 and 0,
 * closing it does nothing harmful, and receive and send throw with ENOTCONN.
 */
#include "system/UnicastClient.h"

#include "system/SystemException.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace
{

using Quarn::Networking::UnicastClient;
using Quarn::System::SystemException;

TEST(UnicastClientTest, BeforeOpenThereIsNoSocket)
{
    UnicastClient client;
    EXPECT_EQ(client.handle(), -1);
    EXPECT_EQ(client.getBufferSize(), 0u);
    // There is no socket to apply the size to, and the call must return without throwing even
    // though it passes true.
    client.setBufferSize(1024, true);
    client.close();

    unsigned char buffer[4] = {};
    for (int operation = 0; operation < 2; ++operation)
    {
        SCOPED_TRACE(operation == 0 ? "receive" : "send");
        try
        {
            if (operation == 0)
                client.receive(buffer, sizeof buffer, 10);
            else
                client.send(buffer, sizeof buffer);
            FAIL() << "no exception";
        }
        catch (const SystemException& e)
        {
            EXPECT_EQ(e.errorNumber(), ENOTCONN);
            EXPECT_EQ(e.toString().rfind("The socket should be opened first : ", 0), 0u) << e.what();
        }
    }
}

}
