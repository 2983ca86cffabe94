/*
 * Feeds a type character and raw bytes to the dispatcher and checks what reaches the owner at the
 * other end. The RecordingOwner notes a line for each decoded message, and take() hands over the
 * lines and empties the record, so one owner can serve a whole loop. The remaining tests cover
 * types without a class, bytes too short to decode, the printed type names and the debug line
 * written before a message is passed on.
 */
#include "ice/feeds/MulticastMessageDispatcher.h"
#include "ice/feeds/tests/support/FeedRig.h"

#include "ice/handler-core/tests/support/LoggerRig.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{
namespace Testing
{
namespace
{

using Lines = std::vector<std::string>;

TEST(MulticastMessageDispatcher, EveryClassReachesItsOverload)
{
    MulticastMessageDispatcher dispatcher;
    RecordingOwner owner;
    // The set and the counter work together: two classes sharing a type character would leave the
    // counter at 37 but make the set smaller.
    std::set<char> types;
    std::size_t classes = 0;
// Expanded once for each class in the dispatch list, in a block of its own so that the local names
// do not clash. The 42 in the recorded line shows that the message info arrived together with the
// message, and the text comparison shows that the same bytes were decoded.
#define QUARN_ICE_CHECK_DISPATCH(Class)                                                                                \
    {                                                                                                                  \
        SCOPED_TRACE(#Class);                                                                                          \
        ++classes;                                                                                                     \
        types.insert(Class::messageType_);                                                                             \
        const std::vector<char> bytes = smallestMessage<Class>();                                                      \
        MessageInfo info;                                                                                              \
        info.sequenceNumber = 42;                                                                                      \
        dispatcher.deserializeAndDispatch(Class::messageType_, bytes.data(), bytes.size(), info, owner);               \
        EXPECT_EQ(owner.take(), (Lines {std::string(#Class) + " 42"}));                                                \
        EXPECT_EQ(owner.lastText, Class(bytes.data(), bytes.size()).toString());                                      \
        EXPECT_EQ(MulticastMessageDispatcher::getTypeName(Class::messageType_), #Class);                              \
    }
    QUARN_ICE_DISPATCHED_MESSAGES(QUARN_ICE_CHECK_DISPATCH)
#undef QUARN_ICE_CHECK_DISPATCH
    EXPECT_EQ(classes, 37u);
    // A class added to the dispatch list needs its type character here and a higher count above.
    EXPECT_EQ(types, (std::set<char> {'0', '3', '4', '9', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N',
                         'O', 'R', 'T', 'U', 'V', 'W', 'Y', 'b', 'c', 'f', 'g', 'k', 'l', 'm', 'r', 's', 't', 'u',
                         'v', 'w', 'z'}));
}

TEST(MulticastMessageDispatcher, UnknownTypesAreIgnored)
{
    MulticastMessageDispatcher dispatcher;
    RecordingOwner owner;
    const std::vector<char> bytes(600, '\0');
    // Beyond unused letters this takes in zero and bytes with the top bit set. Where char is
    // signed, '\x80' is -128, so a lookup indexed by the plain char would leave its table.
    for (const char type : {'a', '!', 'Z', 'Q', '\0', '\x7F', '\x80', '\xFF'})
    {
        SCOPED_TRACE(static_cast<int>(type));
        MessageInfo info;
        dispatcher.deserializeAndDispatch(type, bytes.data(), bytes.size(), info, owner);
        EXPECT_TRUE(owner.take().empty());
    }
}

TEST(MulticastMessageDispatcher, ShortMessageRaisesTheDecoderError)
{
    MulticastMessageDispatcher dispatcher;
    RecordingOwner owner;
    // One byte below the minimum is the longest message that still has to fail.
    const std::vector<char> bytes = message('G', Trade::minimumSize_ - 1);
    MessageInfo info;
    try
    {
        dispatcher.deserializeAndDispatch('G', bytes.data(), bytes.size(), info, owner);
        FAIL() << "no exception";
    }
    catch (const Error& e)
    {
        EXPECT_STREQ(e.source, "FieldParser");
        EXPECT_EQ(e.code, KnownErrors::Generic);
    }
    // The decoder must throw before the owner is called, so no partly decoded message is recorded.
    EXPECT_TRUE(owner.take().empty());
}

TEST(MulticastMessageDispatcher, TypeNames)
{
    struct Case
    {
        char type;
        const char* expected;
    };
    // Types with a class give the class name. Others show the character itself if printable, or
    // else two upper-case hex digits: a line feed is 10 and becomes \x0A.
    const Case cases[] = {
        {'E', "AddModifyOrder"},
        {'9', "NewFuturesStrategyDefinition"},
        {'Q', "Multicast Message of type 'Q'"},
        {'Z', "Multicast Message of type 'Z'"},
        {'\n', "Multicast Message of type '\\x0A'"},
        {'\xC3', "Multicast Message of type '\\xC3'"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(MulticastMessageDispatcher::getTypeName(c.type), c.expected);
    }
}

TEST(MulticastMessageDispatcher, DebugLineStaysOneLine)
{
    Quarn::Testing::LoggerRig log(Logging::LogLevels::Debug);
    Logging::LogFacility facility("Client");
    RecordingOwner owner(&log.logger, &facility);
    ASSERT_TRUE(owner.messageDebugLogging());
    MulticastMessageDispatcher dispatcher;
    std::vector<char> bytes = message('L', SystemText::minimumSize_);
    const std::string text = "halt\nnext";
    // The text field begins at byte 3, and the nine characters must fit within the minimum size.
    std::copy(text.begin(), text.end(), bytes.begin() + 3);
    MessageInfo info;
    dispatcher.deserializeAndDispatch('L', bytes.data(), bytes.size(), info, owner);
    const Lines messages = log.output.messages();
    ASSERT_EQ(messages.size(), 1u);
    // Position 0 ties the match to the start of the line, and the line feed must appear in its
    // escaped form.
    EXPECT_EQ(messages[0].find("[Client] Dispatch SystemText [textMessage=halt\\x0Anext;"), 0u) << messages[0];
    EXPECT_NE(messages[0].find(". MessageInfo [feedId=-1;"), std::string::npos);

    // With this logger Debug is the more detailed level: at Trace the owner reports message
    // logging as off, and the same dispatch writes nothing.
    Quarn::Testing::LoggerRig traceLog(Logging::LogLevels::Trace);
    RecordingOwner quiet(&traceLog.logger, &facility);
    EXPECT_FALSE(quiet.messageDebugLogging());
    dispatcher.deserializeAndDispatch('L', bytes.data(), bytes.size(), info, quiet);
    EXPECT_EQ(traceLog.output.size(), 0u);
}

}
}
}
}
}
}
