// The replies of the TCP session: minimum sizes with their exact failure text,
// fields at their offsets, golden texts and defaults.
#include "ice/protocol/TcpSessionMessages.h"

#include "ice/protocol/Error.h"

#include "foundation/TextBuilder.h"

#include "ice/protocol/tests/support/WireBuilder.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace Quarn::ICE::iMpact::MarketData
{
// This file's own namespace: its helpers may share names with another test's
// in the same unity batch.
namespace TcpSessionMessagesTestLocal
{
namespace
{

using Testing::WireBuilder;

// One row per reply type. The check member points to an instance of checkReply, which lets a
// single table serve several reply types.
struct Case
{
    const char* name;
    std::size_t minimum;
    // A message of exactly `minimum` bytes.
    WireBuilder wire;
    const char* golden;
    const char* defaults;
    void (*check)(const Case&);
};

// Rebuilds the failure text: offered is the byte count given to the decoder, expected the minimum
// it needs.
std::string sizeFailure(const char* name, std::size_t offered, std::size_t expected)
{
    return "Not enough data to parse " + std::string(name) + " message body. Got " + std::to_string(offered)
        + " bytes, but expected " + std::to_string(expected) + ".";
}

// Runs one row through defaults, an exact decode, a decode with surplus bytes and then every
// shorter length. The same reply object is kept from the exact decode to the end, since the last
// comparison relies on failed decodes leaving its fields alone.
template <typename Reply> void checkReply(const Case& c)
{
    EXPECT_EQ(Reply::minimumSize_, c.minimum);
    EXPECT_STREQ(Reply::messageName_, c.name);
    // A wire of the wrong length is a mistake in the table; the assertion leaves this function
    // only, so the loop goes on to the next row.
    ASSERT_EQ(c.wire.size(), c.minimum);
    EXPECT_EQ(Reply().toString(), c.defaults);

    const std::vector<char> exact = c.wire.exact(c.minimum);
    Reply reply(exact.data(), exact.size());
    EXPECT_EQ(reply.toString(), c.golden);
    // The replies have no ostream operator, but TextBuilder still takes them; the prefix shows
    // that it appends.
    Util::TextBuilder builder;
    builder << "> " << reply;
    EXPECT_EQ(builder.text(), "> " + std::string(c.golden));

    // Longer messages decode; the rest is ignored.
    WireBuilder longer = c.wire;
    // The filler is not zero, so a text or number reading beyond the minimum would pick it up and
    // change the result.
    longer.resize(1000).bytes(c.minimum, std::string(1000 - c.minimum, '\x7F'));
    EXPECT_EQ(Reply(longer.data(), longer.size()).toString(), c.golden);

    // One byte short fails with the fixed-size wording and changes nothing;
    // so does every shorter prefix.
    for (std::size_t size = 0; size < c.minimum; ++size)
    {
        const std::vector<char> prefix = c.wire.exact(size);
        try
        {
            reply.deserialize(prefix.data(), prefix.size());
            ADD_FAILURE() << "decoded " << size << " bytes";
        }
        catch (const Error& error)
        {
            // Every shorter size must throw, but wording, source and code are compared just for
            // the size one below the minimum, for a HeartBeat 10 of 11 bytes.
            if (size + 1 == c.minimum)
            {
                EXPECT_EQ(error.what(), sizeFailure(c.name, size, c.minimum));
                EXPECT_STREQ(error.source, "FieldParser");
                EXPECT_EQ(error.code, KnownErrors::Generic);
            }
        }
    }
    EXPECT_EQ(reply.toString(), c.golden);
}

// Offset plus width gives the next offset: in LoginResponse 8 + 120 = 128, 128 + 300 = 428 and 428
// + 300 = 728, the size. The address in HistoricalReplayResponse is 15 characters in a 15-byte
// field, so it has no terminating zero and must stop before the port at 22. The port of -1000
// shows that its 16 bits are read as signed.
const Case cases[] = {
    {"LoginResponse", 728,
        WireBuilder('A', 728)
            .int32(3, 0x01020304)
            .byte(7, '3')
            .text(8, "expired since monday", 120)
            .text(128, "4,5,7", 300)
            .text(428, "900,901", 300),
        "LoginResponse [requestSeqId=16909060; code=PasswordExpired; text=expired since monday; "
        "marketTypesPermissioned=4,5,7; extraMarketTypesPermissioned=900,901]",
        "LoginResponse [requestSeqId=0; code=Success; text=; marketTypesPermissioned=; "
        "extraMarketTypesPermissioned=]",
        &checkReply<LoginResponse>},
    {"ErrorResponse", 108, WireBuilder('S', 108).int32(3, -1).byte(7, '4').text(8, "login first", 100),
        "ErrorResponse [requestSeqId=-1; code=LoginRequired; text=login first]",
        "ErrorResponse [requestSeqId=0; code=Other; text=]", &checkReply<ErrorResponse>},
    {"HeartBeat", 11, WireBuilder('Q', 11).int64(3, 0x0102030405060708), "HeartBeat [dateTime=72623859790382856]",
        "HeartBeat [dateTime=0]", &checkReply<HeartBeat>},
    {"DebugResponse", 67, WireBuilder('5', 67).int32(3, 77).text(7, "debug on", 60),
        "DebugResponse [requestSeqId=77; text=debug on]", "DebugResponse [requestSeqId=0; text=]",
        &checkReply<DebugResponse>},
    {"HistoricalReplayResponse", 34,
        WireBuilder('7', 34)
            .int32(3, 9)
            .text(7, "233.156.208.255", 15)
            .int16(22, -1000)
            .int16(24, 0x0102)
            .int32(26, 100)
            .int32(30, 0x7FFFFFFF),
        "HistoricalReplayResponse [requestSeqId=9; multicastGroupAddr=233.156.208.255; multicastPort=-1000; "
        "sessionId=258; startSequenceNumber=100; endSequenceNumber=2147483647]",
        "HistoricalReplayResponse [requestSeqId=0; multicastGroupAddr=; multicastPort=0; sessionId=0; "
        "startSequenceNumber=0; endSequenceNumber=0]",
        &checkReply<HistoricalReplayResponse>},
};

TEST(TcpSessionMessages, DecodeSizeCheckAndText)
{
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.check(c);
    }
}

TEST(TcpSessionMessages, TypeCharactersAndNoStreamOutput)
{
    // Checked at compile time: giving one of these replies a stream operator stops the build here.
    static_assert(!HasStreamOutput<LoginResponse>::value && !HasStreamOutput<ErrorResponse>::value
            && !HasStreamOutput<HeartBeat>::value && !HasStreamOutput<DebugResponse>::value
            && !HasStreamOutput<HistoricalReplayResponse>::value,
        "the session replies have no stream operator");
    EXPECT_EQ(LoginResponse::messageType_, 'A');
    EXPECT_EQ(ErrorResponse::messageType_, 'S');
    EXPECT_EQ(HeartBeat::messageType_, 'Q');
}

TEST(TcpSessionMessages, CodesAreStoredAsTheyCame)
{
    struct Case
    {
        const char* name;
        char code;
        const char* loginText;
        const char* errorText;
    };
    // The two enumerations name the same character differently: '1' is InvalidLogin for a login
    // and UnknownRequest for an error. Codes without a name read "Unknown", while 'X' has the name
    // "Other".
    const Case codes[] = {
        {"zero", '0', "Success", "Unknown"},
        {"one", '1', "InvalidLogin", "UnknownRequest"},
        {"two", '2', "Unknown", "InvalidMarketType"},
        {"other", 'X', "Other", "Other"},
        {"high byte", '\xE9', "Unknown", "Unknown"},
    };
    for (const Case& c : codes)
    {
        SCOPED_TRACE(c.name);
        const WireBuilder login = WireBuilder('A', 728).byte(7, c.code);
        const LoginResponse response(login.data(), login.size());
        // The step through unsigned char matters for '\xE9': where char is signed it is -23, but
        // the stored code must be 233.
        EXPECT_EQ(response.code, static_cast<LoginResult::Enum>(static_cast<unsigned char>(c.code)));
        EXPECT_STREQ(LoginResult::toString(response.code), c.loginText);
        const WireBuilder error = WireBuilder('S', 108).byte(7, c.code);
        const ErrorResponse refusal(error.data(), error.size());
        EXPECT_EQ(refusal.code, static_cast<ErrorResponseCode::Enum>(static_cast<unsigned char>(c.code)));
        EXPECT_STREQ(ErrorResponseCode::toString(refusal.code), c.errorText);
    }
}

TEST(TcpSessionMessages, TextsRunToTheirFirstZeroOrTheirWidth)
{
    struct Case
    {
        const char* name;
        std::string raw;
        std::string text;
    };
    // The text field is 120 bytes wide at offset 8, so the full-width rows have no zero before the
    // permission list at 128. "AB\0CD" is built with its length 5, as the literal alone would stop
    // at the zero. Blanks are kept; only a zero or the width ends the text.
    const Case texts[] = {
        {"full width", std::string(120, 't'), std::string(120, 't')},
        {"full width of high bytes", std::string(120, '\xC3'), std::string(120, '\xC3')},
        {"zero terminated", std::string("AB\0CD", 5), "AB"},
        {"trailing blanks stay", "refused  ", "refused  "},
        {"empty", std::string(1, '\0'), ""},
    };
    for (const Case& c : texts)
    {
        SCOPED_TRACE(c.name);
        // The permission list after the text must not leak into it.
        const WireBuilder wire = WireBuilder('A', 728).bytes(8, c.raw).text(128, "1,2", 300);
        const LoginResponse response(wire.data(), wire.size());
        EXPECT_EQ(response.text, c.text);
        EXPECT_EQ(response.marketTypesPermissioned, "1,2");
    }
}

}
}  // namespace TcpSessionMessagesTestLocal
}
