/*
 * Checks the client's error texts word for word in both wordings, the hex excerpt used for data,
 * and how a client behaves before it has joined. Nothing here touches the network, as no client
 * ever joins. The exact words are pinned by the first test alone; the last one builds its expected
 * texts with the same functions, so it checks which text is thrown and not how it reads.
 */
#include "system/MulticastClient.h"

#include "foundation/UtilException.h"
#include "system/MulticastClientTexts.h"
#include "system/SystemException.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{

using Quarn::Networking::MulticastClient;
using Quarn::Networking::MulticastClientWording;
using Quarn::Networking::MulticastJoinOptions;
namespace detail = Quarn::Networking::detail;

TEST(MulticastClientTest, TextsOfBothWordings)
{
    // A printable byte, a zero and the highest value: the zero must not end the excerpt, and FF
    // must come out as two digits with no sign extension.
    const unsigned char data[] = {'a', 0, 0xFF};
    struct Case
    {
        const char* name;
        // Takes the wording as its argument, so that one row yields both texts from the same call.
        std::function<std::string(MulticastClientWording::Enum)> compose;
        const char* ice;
        const char* cme;
    };
    // Spaces and full stops are part of what is checked. Most Ice texts end in a full stop and a
    // space, the Cme ones in a full stop alone. The join text has no ending in either wording,
    // because the system's reason is put after it.
    const Case cases[] = {
        {"receive before a join", [](auto w) { return detail::notJoinedText(w, "receive data"); },
            "Multicast client cannot receive data because it didn't join any multicast address yet. ",
            "Multicast client cannot receive data because it has not joined any multicast address yet."},
        {"send before a join", [](auto w) { return detail::notJoinedText(w, "send data"); },
            "Multicast client cannot send data because it didn't join any multicast address yet. ",
            "Multicast client cannot send data because it has not joined any multicast address yet."},
        {"size query", [](auto w) { return detail::notJoinedText(w, "retrieve receive buffer size"); },
            "Multicast client cannot retrieve receive buffer size because it didn't join any multicast address yet. ",
            "Multicast client cannot retrieve receive buffer size because it has not joined any multicast address "
            "yet."},
        {"set size before a join", [](auto w) { return detail::bufferSizeNotJoinedText(w, 65536); },
            "Multicast client cannot set the receiving buffer size to 65536 while not joined. ",
            "Multicast client cannot set the receiving buffer size to 65536 because it has not joined any multicast "
            "address yet."},
        {"size too large", [](auto w) { return detail::bufferSizeTooLargeText(w, 2147483648u); },
            "Multicast client cannot set the receiving buffer size to 2147483648 because value exceeds maximal "
            "capacity. ",
            "Multicast client cannot set the receiving buffer size to 2147483648 because value exceeds maximal "
            "capacity."},
        {"set size refused", [](auto w) { return detail::bufferSizeFailedText(w, 7); },
            "Multicast client cannot set the receiving buffer size to 7. ",
            "Multicast client cannot set the receiving buffer size to 7."},
        {"join refused", [](auto w) { return detail::joinFailedText(w, "239.255.0.1", 5000, "default"); },
            "Multicast client cannot join 239.255.0.1 on port 5000 using default network interface",
            "Multicast client cannot join 239.255.0.1 on port 5000 using default network interface"},
        {"send refused", [&](auto w) { return detail::sendFailedText(w, data, sizeof data); },
            "Multicast client cannot send data '61-00-FF'. ", "Multicast client cannot send data '61-00-FF'."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.compose(MulticastClientWording::Ice), c.ice);
        EXPECT_EQ(c.compose(MulticastClientWording::Cme), c.cme);
    }
}

TEST(MulticastClientTest, SendTextsShowABoundedHexExcerpt)
{
    // 40 bytes, more than the excerpt shows, so the 33-byte case still reads inside the buffer.
    std::string bytes(40, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    struct Case
    {
        const char* name;
        std::size_t size;
        std::string expected;
    };
    // The two sizes around the limit matter most: 32 bytes are shown whole, while 33 give the same
    // 32 followed by three dots, with no dash in between. Dashes stand only between bytes, so a
    // single byte has none.
    const Case cases[] = {
        {"nothing", 0, ""},
        {"one byte", 1, "00"},
        {"32 bytes, all shown", 32,
            "00-01-02-03-04-05-06-07-08-09-0A-0B-0C-0D-0E-0F-10-11-12-13-14-15-16-17-18-19-1A-1B-1C-1D-1E-1F"},
        {"33 bytes, cut", 33,
            "00-01-02-03-04-05-06-07-08-09-0A-0B-0C-0D-0E-0F-10-11-12-13-14-15-16-17-18-19-1A-1B-1C-1D-1E-1F..."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detail::dataExcerpt(data, c.size), c.expected);
    }
    // A null pointer gives an empty excerpt even with a length of 5, and nothing is read.
    EXPECT_EQ(detail::dataExcerpt(nullptr, 5), "");
}

TEST(MulticastClientTest, BeforeAJoinOperationsThrowTheirNotJoinedTexts)
{
    for (const auto wording : {MulticastClientWording::Ice, MulticastClientWording::Cme})
    {
        SCOPED_TRACE(wording == MulticastClientWording::Ice ? "Ice" : "Cme");
        MulticastClient client(MulticastJoinOptions::BindToGroupAddress, wording);
        EXPECT_FALSE(client.joined());
        EXPECT_EQ(client.handle(), -1);
        // The calls below capture these locals by reference. They are declared before the table so
        // that they outlive it.
        unsigned char buffer[4] = {};
        ACE_INET_Addr from;
        struct Case
        {
            const char* name;
            std::function<void()> call;
            std::string text;
        };
        // sendTo() needs a join as well, although it is given an address, and it reports the same
        // text as send(). The size passed to setBufferSize() is also above the capacity, so this
        // row shows that the missing join is checked first.
        const Case cases[] = {
            {"receive", [&] { client.receive(buffer, 4, 10, &from); }, detail::notJoinedText(wording, "receive data")},
            {"send", [&] { client.send(buffer, 4); }, detail::notJoinedText(wording, "send data")},
            {"sendTo", [&] { client.sendTo(buffer, 4, ACE_INET_Addr(static_cast<u_short>(5000), "239.255.0.1")); },
                detail::notJoinedText(wording, "send data")},
            {"getBufferSize", [&] { client.getBufferSize(); },
                detail::notJoinedText(wording, "retrieve receive buffer size")},
            {"setBufferSize", [&] { client.setBufferSize(2147483648u, true); },
                detail::bufferSizeNotJoinedText(wording, 2147483648u)},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            try
            {
                c.call();
                // Leaves the test at once, so a call that does not throw ends the run for the
                // remaining rows and wordings too.
                FAIL() << "no exception";
            }
            catch (const Quarn::Util::Exception& e)
            {
                // The handler takes the base type, so a system exception would land here as well.
                // The text and the cast below tell the two apart.
                EXPECT_EQ(e.toString(), c.text);
                // Misuse, not a refusal by the system.
                EXPECT_EQ(dynamic_cast<const Quarn::System::SystemException*>(&e), nullptr);
            }
        }
        // With false, setting a size before a join is ignored, where true throws as in the table
        // above. Dropping a client that never joined is likewise accepted and changes nothing.
        client.setBufferSize(1024, false);
        client.drop();
        EXPECT_FALSE(client.joined());
    }
}

}
