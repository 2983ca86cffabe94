/*
 * Checks that a listener holder passes each invoke call to the listener registered for it with the
 * caller's own objects, keeps listener exceptions from escaping, and logs according to the
 * logger's level. allOperations() turns the whole interface into a table of callbacks, signatures,
 * registrations and calls, which several tests walk. Those tests build the Arguments first, then a
 * RecordingListener bound to them, then the holder. They register, invoke, and compare the
 * recorded callback names, the accept flag or the captured log lines. The remaining tests cover
 * registration messages, a failing log output and concurrent callers.
 */
#include "ice/feeds/ListenerHolder.h"
#include "ice/feeds/OrderBookHolder.h"

#include "ice/handler-core/Logger.h"
#include "ice/handler-core/tests/support/ManualClock.h"
#include "ice/handler-core/tests/support/RecordingLogOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quarn::ICE::iMpact::MarketData
{
// This file's own namespace: its helpers may share names with another test's
// in the same unity batch.
namespace ListenerHolderTestLocal
{
namespace
{

using Logging::LogLevels;
using Quarn::Testing::ManualClock;
using Quarn::Testing::RecordingLogOutput;

using TestLogger = Logging::GenericLogger<Logging::DefaultLoggerTraits>;

// A holder and a logger at `level` on a manual clock writing into a recording
// output; the logger is handed to the holder by the test.
struct Rig
{
    // The logger is built from clock.watch() and the address of output, so both must exist by
    // then. Members are initialised in declaration order, which is why clock and output have to
    // stay above logger.
    explicit Rig(int level)
        : logger(1, level, Logging::DefaultLogFormatter(clock.watch()), &output)
    {
    }

    ManualClock clock;
    RecordingLogOutput output;
    TestLogger logger;
    // Declared last and therefore destroyed first, while the logger whose address the tests hand
    // to it still exists.
    ListenerHolder holder;
};

// One object of each argument type; the recording listener checks that every
// reference it receives is one of these very objects.
struct Arguments
{
    MessageInfo info;
    Error error {"Feed", KnownErrors::Generic, "bad packet"};
    Warning warning {"Feed", KnownWarnings::PacketGap, "gap"};
    HandlerStateChange stateChange {HandlerStates::Started, HandlerStates::Stopped};
    OrderBook book {new OrderBook::Impl(true, 77, nullptr)};
    OrderBookChange change {Side::Bid, Rational(15, 10), 12, 2};
    MarketIds marketIds {5, 6};
    std::string text = "feed failed";
// Adds one member per class in the callback list and names it by prefixing m, so Trade gives
// mTrade. The comparison and invoke macros further down paste the same name, so the prefix can
// only be changed in all of them together. Form is not needed for a member and is ignored.
#define QUARN_TEST_MESSAGE_MEMBER(Class, Form) Class m##Class;
    QUARN_ICE_EXCHANGE_CALLBACKS(QUARN_TEST_MESSAGE_MEMBER)
#undef QUARN_TEST_MESSAGE_MEMBER
};

// The values passed by value.
constexpr FeedId s_feedId = 3;
constexpr MarketId s_marketId = 77;
// The two session numbers differ in sign and in size, so swapped arguments or a lost sign would be
// recorded as wrong arguments.
constexpr short s_oldSession = -5;
constexpr short s_newSession = 7;

// How a callback ends once it has been recorded. The two throwing values need separate
// expectations: a standard exception adds its what() text to the holder's log line, as in "...:
// boom", while any other exception leaves the line without that ending.
enum class Reaction
{
    Return,
    ThrowStandard,
    ThrowOther,
};

// Implements every listener interface; each callback writes its name (and
// " (wrong arguments)" when a reference is not the expected object or a value
// differs), clears a definition's accept flag, then reacts as told.
class RecordingListener
    : public ExchangeListener
    , public ErrorListener
    , public WarningListener
    , public HandlerStateChangeListener
    , public LogReplayListener
    , public OrderBookChangeListener
    , public OrderBookUpdateListener
    , public OrderBookBundleUpdateListener
    , public FeedListener
{
public:
    RecordingListener(const Arguments& arguments, Reaction reaction)
        : arguments_(arguments)
        , reaction_(reaction)
    {
    }

    // Callback names in the order they were made. Nothing clears the list, so the tests use a new
    // listener wherever they expect an exact content.
    std::vector<std::string> lines;

    void onError(const Error& error) override { record("ErrorListener::onError", &error == &arguments_.error); }
    void onWarning(const Warning& warning) override
    {
        record("WarningListener::onWarning", &warning == &arguments_.warning);
    }
    void onHandlerStateChange(const HandlerStateChange& change) override
    {
        record("HandlerStateChangeListener::onHandlerStateChange", &change == &arguments_.stateChange);
    }
    void onReplayFinished() override { record("LogReplayListener::onReplayFinished", true); }
    void onOrderBookReset(const OrderBook& book) override
    {
        record("OrderBookChangeListener::onOrderBookReset", &book == &arguments_.book);
    }
    // The market id arrives by value and is compared by value. The change is compared by address,
    // so even an equal copy would be recorded as wrong.
    void onOrderBookChanged(MarketId marketId, const OrderBookChange& change) override
    {
        record("OrderBookChangeListener::onOrderBookChanged",
               marketId == s_marketId && &change == &arguments_.change);
    }
    void onOrderBookUpdated(const OrderBook& book, const MessageInfo& info) override
    {
        record("OrderBookUpdateListener::onOrderBookUpdated", &book == &arguments_.book && &info == &arguments_.info);
    }
    void onOrderBookBundleUpdated(const OrderBook& book) override
    {
        record("OrderBookBundleUpdateListener::onOrderBookBundleUpdated", &book == &arguments_.book);
    }
    void onFeedStarted(FeedId feedId, const MarketIds& marketIds) override
    {
        record("FeedListener::onFeedStarted", feedId == s_feedId && &marketIds == &arguments_.marketIds);
    }
    void onFeedStopped(FeedId feedId) override { record("FeedListener::onFeedStopped", feedId == s_feedId); }
    void onFeedError(FeedId feedId, KnownErrors::Enum code, const std::string& text) override
    {
        record("FeedListener::onFeedError",
               feedId == s_feedId && code == KnownErrors::BadPacket && &text == &arguments_.text);
    }
    void onMulticastMessageBlockBegin(FeedId feedId, const MessageInfo& info) override
    {
        record("FeedListener::onMulticastMessageBlockBegin", feedId == s_feedId && &info == &arguments_.info);
    }
    void onMulticastMessageBlockEnd(FeedId feedId, const MarketIds& marketIds) override
    {
        record("FeedListener::onMulticastMessageBlockEnd", feedId == s_feedId && &marketIds == &arguments_.marketIds);
    }
    void onSessionNumberChange(FeedId feedId, short oldSessionNumber, short newSessionNumber) override
    {
        record("FeedListener::onSessionNumberChange",
               feedId == s_feedId && oldSessionNumber == s_oldSession && newSessionNumber == s_newSession);
    }

// The last letter is the callback's form: M takes a message and its info, D a message, an accept
// flag and the info, T a message and the flag, S the message alone. These macros use the parameter
// names message, info and accept, so QUARN_ICE_CALLBACK_PARAMETERS_* must declare exactly those
// names.
#define QUARN_TEST_SAME_M(Class) &message == &arguments_.m##Class && &info == &arguments_.info
// The flag has no expected object to be compared with, so D checks the same two references as M.
#define QUARN_TEST_SAME_D(Class) QUARN_TEST_SAME_M(Class)
#define QUARN_TEST_SAME_T(Class) &message == &arguments_.m##Class
#define QUARN_TEST_SAME_S(Class) &message == &arguments_.m##Class
#define QUARN_TEST_DECLINE_M
// Only D and T have a flag to clear. The M and S variants expand to nothing, which lets one
// recording macro serve all four forms.
#define QUARN_TEST_DECLINE_D accept = false;
#define QUARN_TEST_DECLINE_T accept = false;
#define QUARN_TEST_DECLINE_S
// Pasting Form picks the parameter list, the decline step and the comparison. For NewExpiry with
// form D this gives an onNewExpiry that sets accept to false and records
// "ExchangeListener::onNewExpiry". The decline step must come before record(), because record()
// may throw and the table test expects a cleared flag after a throwing callback as well.
#define QUARN_TEST_RECORD_MESSAGE(Class, Form)                                                                         \
    void on##Class(QUARN_ICE_CALLBACK_PARAMETERS_##Form(Class)) override                                               \
    {                                                                                                                  \
        QUARN_TEST_DECLINE_##Form record("ExchangeListener::on" #Class, QUARN_TEST_SAME_##Form(Class));                \
    }
    QUARN_ICE_EXCHANGE_CALLBACKS(QUARN_TEST_RECORD_MESSAGE)
#undef QUARN_TEST_RECORD_MESSAGE

private:
    // Common end of every callback: it notes the call and then returns or throws as reaction_
    // says.
    void record(const char* callback, bool sameArguments)
    {
        // Stored before any throw, so that a callback which fails still counts as made.
        lines.push_back(std::string(callback) + (sameArguments ? "" : " (wrong arguments)"));
        if (reaction_ == Reaction::ThrowStandard)
            throw std::runtime_error("boom");
        // An int does not derive from std::exception, so a handler for standard exceptions does
        // not catch it; only a catch-all one does.
        if (reaction_ == Reaction::ThrowOther)
            throw 42;
    }

    // Held by reference, because the callbacks compare addresses inside this very object. It must
    // outlive the listener, and a copy here would make every reference check fail.
    const Arguments& arguments_;
    Reaction reaction_;
};

// One invoke operation: the callback it makes, its signature text, how to
// register the recording listener for it alone, and the call. The call
// returns the accept flag after a definition callback and -1 for the others.
struct Operation
{
    // Written as "Interface::method". The part before "::" also tells which operations share a
    // listener slot.
    std::string callback;
    // The text expected in the log when the callback throws. isDefinition() searches it as well,
    // so it decides which accept result is expected.
    std::string signature;
    std::function<void(ListenerHolder&, RecordingListener*)> registerListener;
    std::function<int(ListenerHolder&, const Arguments&)> invoke;
};

// Returns a function that stores the listener in the slot for Listener. The cast is what selects
// the overload of set(): RecordingListener derives from all the listener interfaces, so its plain
// pointer would fit several of them equally well. A null pointer stays null through the cast, so
// the same function can also clear a slot.
template <typename Listener> std::function<void(ListenerHolder&, RecordingListener*)> slotOf()
{
    return [](ListenerHolder& holder, RecordingListener* listener) { holder.set(static_cast<Listener*>(listener)); };
}

// Starts the signatures of the operations written out by hand. Those generated for exchange
// messages name ListenerHolder instead of ListenerHolderBase, so this prefix does not fit them.
#define QUARN_TEST_BASE "void Quarn::ICE::iMpact::MarketData::ListenerHolderBase::"
#define QUARN_TEST_NS "Quarn::ICE::iMpact::MarketData::"

// Each macro supplies the expression after a return. The comma operator finishes the call before
// its right side is read, so D and T give the flag as the callback left it, 0 or 1. M and S give
// -1, which no bool converts to, so a row with the wrong form cannot pass for a definition.
#define QUARN_TEST_INVOKE_M(Class) holder.invokeMessage(a.m##Class, a.info), -1
#define QUARN_TEST_INVOKE_D(Class) holder.invokeMessage(a.m##Class, accept, a.info), accept
#define QUARN_TEST_INVOKE_T(Class) holder.invokeMessage(a.m##Class, accept), accept
#define QUARN_TEST_INVOKE_S(Class) holder.invokeMessage(a.m##Class), -1

// Builds the table afresh on each call: first the rows with their own invoke functions, then one
// row per exchange message from the callback list.
std::vector<Operation> allOperations()
{
    // The signatures are compared character by character with the log. Details such as "short
    // int", the unqualified MarketIds and string, and the closing const are therefore part of the
    // expectation: invokeError ends in const, invokeOrderBookReset does not.
    std::vector<Operation> operations = {
        {"ErrorListener::onError", QUARN_TEST_BASE "invokeError(const " QUARN_TEST_NS "Error&) const",
         slotOf<ErrorListener>(), [](ListenerHolder& holder, const Arguments& a) { return holder.invokeError(a.error), -1; }},
        {"WarningListener::onWarning", QUARN_TEST_BASE "invokeWarning(const " QUARN_TEST_NS "Warning&) const",
         slotOf<WarningListener>(),
         [](ListenerHolder& holder, const Arguments& a) { return holder.invokeWarning(a.warning), -1; }},
        {"HandlerStateChangeListener::onHandlerStateChange",
         QUARN_TEST_BASE "invokeHandlerStateChange(const " QUARN_TEST_NS "HandlerStateChange&) const",
         slotOf<HandlerStateChangeListener>(),
         [](ListenerHolder& holder, const Arguments& a) { return holder.invokeHandlerStateChange(a.stateChange), -1; }},
        {"LogReplayListener::onReplayFinished", QUARN_TEST_BASE "invokeReplayFinished() const",
         slotOf<LogReplayListener>(),
         [](ListenerHolder& holder, const Arguments&) { return holder.invokeReplayFinished(), -1; }},
        {"OrderBookChangeListener::onOrderBookReset",
         QUARN_TEST_BASE "invokeOrderBookReset(const " QUARN_TEST_NS "OrderBook&)", slotOf<OrderBookChangeListener>(),
         [](ListenerHolder& holder, const Arguments& a) { return holder.invokeOrderBookReset(a.book), -1; }},
        {"OrderBookChangeListener::onOrderBookChanged",
         QUARN_TEST_BASE "invokeOrderBookChanged(" QUARN_TEST_NS "MarketId, const " QUARN_TEST_NS "OrderBookChange&)",
         slotOf<OrderBookChangeListener>(),
         [](ListenerHolder& holder, const Arguments& a) { return holder.invokeOrderBookChanged(s_marketId, a.change), -1; }},
        {"OrderBookUpdateListener::onOrderBookUpdated",
         QUARN_TEST_BASE "invokeOrderBookUpdated(const " QUARN_TEST_NS "OrderBook&, const " QUARN_TEST_NS
                         "MessageInfo&)",
         slotOf<OrderBookUpdateListener>(),
         [](ListenerHolder& holder, const Arguments& a) { return holder.invokeOrderBookUpdated(a.book, a.info), -1; }},
        {"OrderBookBundleUpdateListener::onOrderBookBundleUpdated",
         QUARN_TEST_BASE "invokeOrderBookBundleUpdated(const " QUARN_TEST_NS "OrderBook&)",
         slotOf<OrderBookBundleUpdateListener>(),
         [](ListenerHolder& holder, const Arguments& a) { return holder.invokeOrderBookBundleUpdated(a.book), -1; }},
        {"FeedListener::onFeedStarted",
         QUARN_TEST_BASE "invokeFeedStarted(" QUARN_TEST_NS "FeedId, const MarketIds&) const", slotOf<FeedListener>(),
         [](ListenerHolder& holder, const Arguments& a) { return holder.invokeFeedStarted(s_feedId, a.marketIds), -1; }},
        {"FeedListener::onFeedStopped", QUARN_TEST_BASE "invokeFeedStopped(" QUARN_TEST_NS "FeedId) const",
         slotOf<FeedListener>(),
         [](ListenerHolder& holder, const Arguments&) { return holder.invokeFeedStopped(s_feedId), -1; }},
        {"FeedListener::onFeedError",
         QUARN_TEST_BASE "invokeFeedError(" QUARN_TEST_NS "FeedId, " QUARN_TEST_NS
                         "KnownErrors::Enum, const string&) const",
         slotOf<FeedListener>(),
         [](ListenerHolder& holder, const Arguments& a) {
             return holder.invokeFeedError(s_feedId, KnownErrors::BadPacket, a.text), -1;
         }},
        {"FeedListener::onMulticastMessageBlockBegin",
         QUARN_TEST_BASE "invokeMulticastMessageBlockBegin(" QUARN_TEST_NS "FeedId, const " QUARN_TEST_NS
                         "MessageInfo&) const",
         slotOf<FeedListener>(),
         [](ListenerHolder& holder, const Arguments& a) {
             return holder.invokeMulticastMessageBlockBegin(s_feedId, a.info), -1;
         }},
        {"FeedListener::onMulticastMessageBlockEnd",
         QUARN_TEST_BASE "invokeMulticastMessageBlockEnd(" QUARN_TEST_NS "FeedId, const MarketIds&) const",
         slotOf<FeedListener>(),
         [](ListenerHolder& holder, const Arguments& a) {
             return holder.invokeMulticastMessageBlockEnd(s_feedId, a.marketIds), -1;
         }},
        {"FeedListener::onSessionNumberChange",
         QUARN_TEST_BASE "invokeSessionNumberChange(" QUARN_TEST_NS "FeedId, short int, short int) const",
         slotOf<FeedListener>(),
         [](ListenerHolder& holder, const Arguments&) {
             return holder.invokeSessionNumberChange(s_feedId, s_oldSession, s_newSession), -1;
         }},
    };
// accept starts as true, so a result of 0 can only come from a callback that cleared it. The cast
// to void marks the variable as used for forms M and S, whose calls do not mention it.
#define QUARN_TEST_MESSAGE_OPERATION(Class, Form)                                                                      \
    operations.push_back({"ExchangeListener::on" #Class,                                                               \
                          "void " QUARN_TEST_NS "ListenerHolder::invokeMessage(const " QUARN_TEST_NS #Class            \
                          "&" QUARN_ICE_CALLBACK_SIGNATURE_##Form,                                                     \
                          slotOf<ExchangeListener>(), [](ListenerHolder& holder, const Arguments& a) {                 \
                              bool accept = true;                                                                      \
                              static_cast<void>(accept);                                                               \
                              return QUARN_TEST_INVOKE_##Form(Class);                                                  \
                          }});
    QUARN_ICE_EXCHANGE_CALLBACKS(QUARN_TEST_MESSAGE_OPERATION)
#undef QUARN_TEST_MESSAGE_OPERATION
    return operations;
}

// Recognises the operations with an accept flag by the "bool&" in their signature. Only forms D
// and T have one, so a row written by hand that took a bool& for another purpose would be mistaken
// for a definition.
bool isDefinition(const Operation& operation)
{
    return operation.signature.find("bool&") != std::string::npos;
}

// Runs each of the 8 cases with each of the 56 operations, 448 combinations in all, with new
// arguments, listener and rig every time so that no state carries over.
TEST(ListenerHolder, EveryInvokeOperationInEveryCase)
{
    const std::vector<Operation> operations = allOperations();
    // 14 rows are written by hand and 42 come from the callback list. A callback added to or
    // dropped from that list changes the sum, and this number has to follow.
    ASSERT_EQ(operations.size(), 56u);

    struct Case
    {
        const char* name;
        bool registered;
        Reaction reaction;
        // When false, the rig's logger is never handed to the holder and loggerLevel has no
        // influence.
        bool withLogger;
        int loggerLevel;
        // Log lines, each "<level> <message>" with %c for the callback name
        // and %s for the signature text.
        std::vector<std::string> expectedLines;
    };
    // Enter and Leave are written at level 4 and the exception line at level 1, so INFO and
    // WARNING hide the first two and FATAL hides all three. An exception takes the place of Leave.
    // With no listener not even Enter is written, and with no logger the exception must still be
    // held back.
    const Case cases[] = {
        {"no listener, logger at DEBUG", false, Reaction::Return, true, LogLevels::Debug, {}},
        {"listener, logger at TRACE", true, Reaction::Return, true, LogLevels::Trace,
         {"4 [ListenerHolder] Enter %c", "4 [ListenerHolder] Leave %c"}},
        {"listener, logger at INFO", true, Reaction::Return, true, LogLevels::Info, {}},
        {"standard exception", true, Reaction::ThrowStandard, true, LogLevels::Trace,
         {"4 [ListenerHolder] Enter %c", "1 [ListenerHolder] Exception in user code calling callback %s: boom"}},
        {"other exception", true, Reaction::ThrowOther, true, LogLevels::Trace,
         {"4 [ListenerHolder] Enter %c", "1 [ListenerHolder] Exception in user code calling callback %s"}},
        {"standard exception, logger at WARNING", true, Reaction::ThrowStandard, true, LogLevels::Warning,
         {"1 [ListenerHolder] Exception in user code calling callback %s: boom"}},
        {"exception, logger at FATAL", true, Reaction::ThrowStandard, true, LogLevels::Fatal, {}},
        {"exception, no logger", true, Reaction::ThrowOther, false, LogLevels::Debug, {}},
    };

    for (const Case& c : cases)
    {
        for (const Operation& operation : operations)
        {
            SCOPED_TRACE(std::string(c.name) + ": " + operation.callback);
            const Arguments arguments;
            RecordingListener listener(arguments, c.reaction);
            // Built after the listener and therefore destroyed before it, so the holder never
            // outlives the object it points to.
            Rig rig(c.loggerLevel);
            if (c.registered)
                operation.registerListener(rig.holder, &listener);
            if (c.withLogger)
                rig.holder.set(&rig.logger);
            // Drops whatever the set-up may have written, so that only lines from the invoke call
            // are compared.
            rig.output.clear();

            const int acceptAfter = operation.invoke(rig.holder, arguments);

            // The bare name proves two things at once: the callback was made exactly once, and its
            // arguments were right, since otherwise " (wrong arguments)" would follow the name.
            if (c.registered)
                EXPECT_EQ(listener.lines, std::vector<std::string> {operation.callback});
            else
                EXPECT_TRUE(listener.lines.empty());
            // Without a listener the flag keeps its initial true, so a definition is accepted by
            // default. With one it is 0 even in the throwing cases, because the listener clears it
            // before it throws.
            if (isDefinition(operation))
                EXPECT_EQ(acceptAfter, c.registered ? 0 : 1);
            else
                EXPECT_EQ(acceptAfter, -1);

            std::vector<std::string> expected;
            // Taken by value because the placeholders are replaced in place and the case's own
            // lines are needed again for the next operation. "4 [ListenerHolder] Enter %c" becomes
            // "4 [ListenerHolder] Enter ErrorListener::onError" for the first one.
            for (std::string line : c.expectedLines)
            {
                const std::size_t callback = line.find("%c");
                if (callback != std::string::npos)
                    line.replace(callback, 2, operation.callback);
                const std::size_t signature = line.find("%s");
                if (signature != std::string::npos)
                    line.replace(signature, 2, operation.signature);
                expected.push_back(line);
            }
            // Joins level and message by index into the form used in the table, which relies on
            // messages() and entries() listing the same log lines in the same order.
            std::vector<std::string> actual;
            const std::vector<std::string> messages = rig.output.messages();
            const auto entries = rig.output.entries();
            for (std::size_t i = 0; i < messages.size(); ++i)
                actual.push_back(std::to_string(entries[i].level) + " " + messages[i]);
            EXPECT_EQ(actual, expected);
        }
    }
}

// The signature texts of the four message forms, written out in full.
TEST(ListenerHolder, MessageSignatureTextsInFull)
{
    // The table test takes the endings of its message signatures from the
    // QUARN_ICE_CALLBACK_SIGNATURE_ macros, so a mistake in those could go unnoticed there. Here
    // one message of each form is compared with literal text.
    const Arguments arguments;
    RecordingListener listener(arguments, Reaction::ThrowOther);
    // At this level the Enter lines are left out, so each of the four calls leaves exactly one
    // line.
    Rig rig(LogLevels::Error);
    rig.holder.set(static_cast<ExchangeListener*>(&listener));
    rig.holder.set(&rig.logger);

    bool accept = true;
    rig.holder.invokeMessage(arguments.mTrade, arguments.info);
    rig.holder.invokeMessage(arguments.mNewExpiry, accept, arguments.info);
    rig.holder.invokeMessage(arguments.mFuturesProductDefinition, accept);
    rig.holder.invokeMessage(arguments.mStripInfo);

    // The time is fixed because the rig's clock is a manual one that the test does not move.
    // ThrowOther keeps exception text out of the lines, so each ends right after its signature.
    const std::string prefix = "20240305-06:07:08.009 <ERROR> [ListenerHolder] Exception in user code calling callback "
                               "void Quarn::ICE::iMpact::MarketData::ListenerHolder::invokeMessage(";
    EXPECT_EQ(rig.output.lines(),
              (std::vector<std::string> {
                  prefix + "const Quarn::ICE::iMpact::MarketData::Trade&, "
                           "const Quarn::ICE::iMpact::MarketData::MessageInfo&)\n",
                  prefix + "const Quarn::ICE::iMpact::MarketData::NewExpiry&, bool&, "
                           "const Quarn::ICE::iMpact::MarketData::MessageInfo&)\n",
                  prefix + "const Quarn::ICE::iMpact::MarketData::FuturesProductDefinition&, bool&)\n",
                  prefix + "const Quarn::ICE::iMpact::MarketData::StripInfo&)\n",
              }));
}

// Fills every slot that belongs to another interface and leaves the operation's own empty, so a
// call sent to the wrong slot would show up in the listener's lines.
TEST(ListenerHolder, ListenersOfOtherKindsAreNotCalled)
{
    const std::vector<Operation> operations = allOperations();
    for (const Operation& operation : operations)
    {
        SCOPED_TRACE(operation.callback);
        const Arguments arguments;
        RecordingListener listener(arguments, Reaction::Return);
        ListenerHolder holder;
        // Every slot but the operation's own.
        for (const Operation& other : operations)
        {
            // Compares the interface names before "::". For "FeedListener::onFeedStarted" this
            // also skips the five other FeedListener operations, since registering for any of them
            // would fill the very slot that has to stay empty.
            if (other.callback.substr(0, other.callback.find("::"))
                != operation.callback.substr(0, operation.callback.find("::")))
                other.registerListener(holder, &listener);
        }
        operation.invoke(holder, arguments);
        EXPECT_TRUE(listener.lines.empty());
    }
}

// Once silenced, no invoke operation calls its listener, logs, or leaves the
// accept flag changed; before, each did.
TEST(ListenerHolder, ASilencedHolderCallsNoListener)
{
    const std::vector<Operation> operations = allOperations();
    for (const Operation& operation : operations)
        for (bool silenced : {false, true})
        {
            // The run that is not silenced is the control: it shows that the same set-up does call
            // and log, so the silence in the other run is not due to a missing registration.
            SCOPED_TRACE(operation.callback + (silenced ? " silenced" : " not silenced"));
            const Arguments arguments;
            RecordingListener listener(arguments, Reaction::Return);
            Rig rig(LogLevels::Trace);
            rig.holder.set(&rig.logger);
            operation.registerListener(rig.holder, &listener);
            // Taken after registration but before silence(), so a line written by silence() itself
            // would fail the check too.
            const std::size_t linesBefore = rig.output.size();
            if (silenced)
                rig.holder.silence();
            EXPECT_EQ(rig.holder.silenced(), silenced);
            const int accept = operation.invoke(rig.holder, arguments);
            EXPECT_EQ(listener.lines.size(), silenced ? 0u : 1u);
            EXPECT_EQ(rig.output.size() > linesBefore, !silenced);
            if (isDefinition(operation))
            {
                EXPECT_EQ(accept, silenced ? 1 : 0);
            }
        }
}

TEST(ListenerHolder, AFailingLogOutputEndsInTheHolderToo)
{
    const Arguments arguments;
    RecordingListener listener(arguments, Reaction::ThrowStandard);
    // DEBUG lets the Enter line through as well, which makes it the first write to fail. The
    // output is told to fail only after registration, so the set-up is not affected.
    Rig rig(LogLevels::Debug);
    rig.holder.set(static_cast<ExchangeListener*>(&listener));
    rig.holder.set(&rig.logger);
    rig.output.failWith("disk full");

    // The Enter line fails: the callback is not made, the failure is logged
    // (and fails again), and nothing leaves the holder.
    bool accept = true;
    rig.holder.invokeMessage(arguments.mNewExpiry, accept, arguments.info);
    EXPECT_TRUE(listener.lines.empty());
    // The callback that would have cleared the flag was never reached, so the definition stays
    // accepted.
    EXPECT_TRUE(accept);
    EXPECT_EQ(rig.output.calls(), 2u);
}

// Formats an address as the registration lines are expected to show it. The # flag puts 0x before
// a nonzero value but leaves zero as a plain "0", which is why clearing a slot is expected to log
// "[0]".
std::string pointerText(const void* pointer)
{
    // A 64-bit address needs at most 18 characters, 0x and 16 digits, plus the terminator.
    char text[32];
    std::snprintf(text, sizeof(text), "%#" PRIxPTR, reinterpret_cast<std::uintptr_t>(pointer));
    return text;
}

TEST(ListenerHolder, RegistrationLines)
{
    const Arguments arguments;
    RecordingListener listener(arguments, Reaction::Return);

    struct Case
    {
        const char* interface;
        std::function<void(ListenerHolder&, RecordingListener*)> set;
        std::function<const void*(const ListenerHolder&)> get;
    };
    const Case cases[] = {
        {"OrderBookChangeListener", slotOf<OrderBookChangeListener>(),
         [](const ListenerHolder& h) -> const void* { return h.orderBookChangeListener(); }},
        {"OrderBookUpdateListener", slotOf<OrderBookUpdateListener>(),
         [](const ListenerHolder& h) -> const void* { return h.orderBookUpdateListener(); }},
        {"OrderBookBundleUpdateListener", slotOf<OrderBookBundleUpdateListener>(),
         [](const ListenerHolder& h) -> const void* { return h.orderBookBundleUpdateListener(); }},
        {"ErrorListener", slotOf<ErrorListener>(),
         [](const ListenerHolder& h) -> const void* { return h.errorListener(); }},
        {"WarningListener", slotOf<WarningListener>(),
         [](const ListenerHolder& h) -> const void* { return h.warningListener(); }},
        {"ExchangeListener", slotOf<ExchangeListener>(),
         [](const ListenerHolder& h) -> const void* { return h.exchangeListener(); }},
        {"FeedListener", slotOf<FeedListener>(), [](const ListenerHolder& h) -> const void* { return h.feedListener(); }},
        {"HandlerStateChangeListener", slotOf<HandlerStateChangeListener>(),
         [](const ListenerHolder& h) -> const void* { return h.handlerStateChangeListener(); }},
        {"LogReplayListener", slotOf<LogReplayListener>(),
         [](const ListenerHolder& h) -> const void* { return h.logReplayListener(); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.interface);
        ManualClock clock;
        RecordingLogOutput output;
        TestLogger debug(1, LogLevels::Debug, Logging::DefaultLogFormatter(clock.watch()), &output);
        // Registration lines have level DEBUG, and a logger at TRACE does not pass them: in this
        // logger DEBUG is the more detailed of the two. The registration made through this logger
        // must therefore leave no line.
        TestLogger trace(1, LogLevels::Trace, Logging::DefaultLogFormatter(clock.watch()), &output);
        ListenerHolder holder;

        // Without a logger the pointer is stored silently.
        c.set(holder, &listener);
        // Read back from the holder rather than taken from &listener: the slot holds the address
        // of one base part of the listener, which can differ from that of the whole object.
        const void* stored = c.get(holder);
        ASSERT_NE(stored, nullptr);

        holder.set(&debug);
        c.set(holder, &listener);
        c.set(holder, nullptr);
        EXPECT_EQ(c.get(holder), nullptr);
        holder.set(&trace);
        c.set(holder, &listener);
        EXPECT_EQ(c.get(holder), stored);

        const std::string prefix = std::string("[ListenerHolder] Set ") + c.interface + " to [";
        // Four registrations give only two lines, the set and the clear made under the DEBUG
        // logger. The first had no logger and the last had one at TRACE.
        EXPECT_EQ(output.messages(),
                  (std::vector<std::string> {prefix + pointerText(stored) + "]", prefix + "0]"}));
        const std::vector<std::string> lines = output.lines();
        ASSERT_EQ(lines.size(), 2u);
        // The first 30 characters are the 21 of the time, a space, the 7 of "<DEBUG>" and another
        // space.
        EXPECT_EQ(lines[0].substr(0, 30), "20240305-06:07:08.009 <DEBUG> ");
    }
}

// Any one of the three book interfaces is enough for a true answer, while exchange and feed
// listeners do not count.
TEST(ListenerHolder, BookListenerQuery)
{
    const Arguments arguments;
    RecordingListener listener(arguments, Reaction::Return);
    ListenerHolder holder;
    EXPECT_FALSE(holder.hasBookListener());
    holder.set(static_cast<ExchangeListener*>(&listener));
    holder.set(static_cast<FeedListener*>(&listener));
    EXPECT_FALSE(holder.hasBookListener());
    for (auto set : {slotOf<OrderBookChangeListener>(), slotOf<OrderBookUpdateListener>(),
                     slotOf<OrderBookBundleUpdateListener>()})
    {
        // A new holder for each interface, so that a slot filled in an earlier round cannot answer
        // for a later one.
        ListenerHolder books;
        set(books, &listener);
        EXPECT_TRUE(books.hasBookListener());
    }
}

// Producers on several threads call one holder at once; the holder takes no
// lock of its own and the logger serialises the lines.
TEST(ListenerHolder, ConcurrentProducersShareTheHolder)
{
    // Trades return normally and block beginnings throw, so the ordinary and the failing path
    // through the holder run at the same time on different threads.
    class CountingListener : public ExchangeListener, public FeedListener
    {
    public:
        // Relaxed order is enough for a plain count: joining the threads makes all their
        // increments visible before the totals are read.
        void onTrade(const Trade&, const MessageInfo&) override { trades.fetch_add(1, std::memory_order_relaxed); }
        void onFeedStarted(FeedId, const MarketIds&) override {}
        void onFeedStopped(FeedId) override {}
        void onFeedError(FeedId, KnownErrors::Enum, const std::string&) override {}
        void onMulticastMessageBlockBegin(FeedId, const MessageInfo&) override
        {
            blocks.fetch_add(1, std::memory_order_relaxed);
            // If the holder let this out, it would leave the thread's function and std::terminate
            // would end the whole test program.
            throw std::runtime_error("client failure");
        }
        void onMulticastMessageBlockEnd(FeedId, const MarketIds&) override {}
        void onSessionNumberChange(FeedId, short, short) override {}

        // Written by every producer thread, read after they are joined.
        std::atomic<int> trades {0};
        std::atomic<int> blocks {0};
    };

    CountingListener listener;
    Rig rig(LogLevels::Trace);
    ListenerHolder& holder = rig.holder;
    // All registration is finished before the first thread starts, so the threads only read the
    // holder's slots.
    holder.set(static_cast<ExchangeListener*>(&listener));
    holder.set(static_cast<FeedListener*>(&listener));
    holder.set(&rig.logger);
    rig.output.clear();

    constexpr int threadCount = 4;
    constexpr int rounds = 500;
    std::vector<std::thread> producers;
    for (int t = 0; t < threadCount; ++t)
    {
        // The holder is shared by reference, but t is copied, because the loop goes on changing it
        // while the threads run. The trade and the info belong to each thread alone.
        producers.emplace_back([&holder, t] {
            const Trade trade;
            MessageInfo info;
            info.feedId = t;
            for (int i = 0; i < rounds; ++i)
            {
                holder.invokeMessage(trade, info);
                holder.invokeMulticastMessageBlockBegin(t, info);
            }
        });
    }
    for (std::thread& producer : producers)
        producer.join();

    // 4 threads of 500 rounds give 2000 trades and 2000 blocks. At four lines per round the log
    // must hold 8000 lines, so a lost or doubled line shows up in the count.
    EXPECT_EQ(listener.trades.load(), threadCount * rounds);
    EXPECT_EQ(listener.blocks.load(), threadCount * rounds);
    // Enter and Leave per trade, Enter and the error per block.
    EXPECT_EQ(rig.output.size(), static_cast<std::size_t>(4 * threadCount * rounds));
}

// The library's own ExchangeListener does nothing and takes every definition.
TEST(ExchangeListener, DefaultBodiesAcceptEveryDefinition)
{
    const Arguments arguments;
    ExchangeListener listener;
    ListenerHolder holder;
    holder.set(&listener);
    for (const Operation& operation : allOperations())
    {
        // rfind with position 0 can only match at the very start, so this is a prefix test that
        // keeps just the exchange message operations. The other interfaces have no listener here.
        if (operation.callback.rfind("ExchangeListener::", 0) != 0)
            continue;
        SCOPED_TRACE(operation.callback);
        const int acceptAfter = operation.invoke(holder, arguments);
        // The flag enters as true and must come back as true, so a client that overrides only some
        // callbacks does not decline definitions it ignores.
        EXPECT_EQ(acceptAfter, isDefinition(operation) ? 1 : -1);
    }
}

}
}  // namespace ListenerHolderTestLocal
}
