// both-libraries: one client program that uses the ICE and the CME library
// together. It replays the ICE log on the ICE handler's own thread while the
// CME log replays on the main thread, then checks what each library's
// listeners saw against the bundled data, that the versions in
// QuarnVersion.h are those the libraries report, and that an exception of
// each library is caught by its own name.
//
//   both-libraries <data directory> <work directory>
//
// <data directory> holds connectivity.xml, ice-replay.log and
// Halvorn-Channel_310.log; the ICE handler writes its log into <work
// directory>. Prints one line per check; exits 1 when one fails.
#include "QuarnVersion.h"

#include "cme/channel/Handler.h"
#include "cme/channel/ReplaySettings.h"
#include "cme/protocol/Version.h"
#include "ice/handler/Handler.h"
#include "system/SystemException.h"
#include "time/Decimal.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace
{

namespace Ice = Quarn::ICE::iMpact::MarketData;
namespace Cme = Quarn::CME::Telq;

// What the bundled logs hold.
constexpr unsigned long s_iceBookUpdates = 12;
// The totals are compared for equality, so replacing a bundled log means updating its numbers
// here.
constexpr unsigned long s_cmeDefinitions = 2;
constexpr unsigned long s_cmeBookUpdates = 42;

// Changed only by check(), which is called from the main thread alone; the listeners keep their
// own counts, so no lock is needed.
int s_failures = 0;

// Records a failure and carries on, so one run reports every check it reaches. Callers put the
// observed values into the text, which makes a FAILED line show what was actually counted.
void check(bool ok, const std::string& what)
{
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    if (!ok)
        ++s_failures;
}

// Its callbacks arrive on the ICE handler's thread while main waits and reads, so each access to
// the counters and the flag takes the mutex.
class IceListener : public Ice::OrderBookUpdateListener, public Ice::ErrorListener, public Ice::LogReplayListener
{
public:
    void onOrderBookUpdated(const Ice::OrderBook&, const Ice::MessageInfo&) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++updates_;
    }

    void onError(const Ice::Error& error) override
    {
        // Printed before the lock is taken, so the main thread is not held up by output.
        std::fprintf(stderr, "ICE error: %s\n", error.what());
        std::lock_guard<std::mutex> lock(mutex_);
        ++errors_;
    }

    void onReplayFinished() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex before notifying. A waiter is then either still to test the flag or
        // already waiting, and cannot miss the signal.
        finished_ = true;
        done_.notify_all();
    }

    // Waits at most a minute for the end of the replay.
    bool waitFinished()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers a replay that ended before this call, which returns true at once,
        // and spurious wake-ups, which go back to waiting. On time-out the result is the flag's
        // value, so false means the replay did not finish.
        return done_.wait_for(lock, std::chrono::minutes(1), [this] { return finished_; });
    }

    unsigned long updates()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return updates_;
    }

    unsigned long errors()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return errors_;
    }

private:
    // Guards finished_, updates_ and errors_, and is the mutex that done_ waits with.
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    unsigned long updates_ = 0;
    unsigned long errors_ = 0;
};

// The CME replay runs on the caller's thread: plain counters.
class CmeListener : public Cme::HandlerListener, public Cme::SecurityListener
{
public:
    void onError(Cme::Handler&, const Cme::IssueArgs& args) override
    {
        std::fprintf(stderr, "CME error: %s\n", args.text().c_str());
        ++errors;
    }

    // The two definition overloads differ only in message type and share one counter, so the
    // expected 2 is their sum whichever type the log uses.
    void onDefinition(Cme::Handler&, const Cme::Security&, const Cme::MessageArgs<Cme::InstrumentDefinitionFuture54>&) override
    {
        ++definitions;
    }
    void onDefinition(Cme::Handler&, const Cme::Security&, const Cme::MessageArgs<Cme::InstrumentDefinitionFuture27>&) override
    {
        ++definitions;
    }

    // Four overloads, one for each kind of book, add to the same counter; the expected 42 is the
    // total over all of them. Dropping one would lower the count without any compile error.
    void onBookUpdate(Cme::Handler&, const Cme::Security&, const Cme::MboBook&) override { ++updates; }
    void onBookUpdate(Cme::Handler&, const Cme::Security&,
                      const Cme::MbpBook<Cme::DirectPriceLevel, unsigned char>&) override
    {
        ++updates;
    }
    void onBookUpdate(Cme::Handler&, const Cme::Security&,
                      const Cme::MbpBook<Cme::ImpliedPriceLevel, unsigned char>&) override
    {
        ++updates;
    }
    void onBookUpdate(Cme::Handler&, const Cme::Security&,
                      const Cme::MbpBook<Cme::ConsolidatedPriceLevel, unsigned char>&) override
    {
        ++updates;
    }

    unsigned long definitions = 0;
    unsigned long updates = 0;
    unsigned long errors = 0;
};

// Compares the macros this program was compiled with against the values the loaded libraries
// return, so a header and a library from different builds show up here.
void checkVersions()
{
    std::printf("Quarn %s: libQuarn.MorvaneCpp %s, libquarn-telquin %s\n", QUARN_VERSION_STRING,
                QUARN_MORVANECPP_VERSION_STRING, QUARN_TELQUIN_VERSION_STRING);
    check(Ice::Handler::version() == QUARN_MORVANECPP_VERSION_STRING,
          "Handler::version() of the ICE library is " + Ice::Handler::version());
    const Cme::Version cme = Cme::Version::current();
    std::string text;
    Cme::toStr(text, cme);
    // Numbers and text are checked together, since the text is a macro of its own and could differ
    // from the three parts.
    check(cme.major == QUARN_TELQUIN_VERSION_MAJOR && cme.minor == QUARN_TELQUIN_VERSION_MINOR
              && cme.build == QUARN_TELQUIN_VERSION_PATCH && text == QUARN_TELQUIN_VERSION_STRING,
          "Version::current() of the CME library is " + text);
}

// Expects that the work directory has no entry named "missing". Each block sets caught only in the
// handler for the named type: if nothing is thrown the check fails, and an exception of an
// unrelated type leaves this function and ends the program through main's catch.
void checkExceptions(const std::string& work)
{
    // From the ICE library.
    bool caught = false;
    try
    {
        Ice::HandlerSettings settings;
        settings.connectivityConfiguration = work + "/missing/connectivity.xml";
        settings.logDirectory = work;
        Ice::Handler handler(settings);
    }
    catch (const Quarn::DomainException&)
    {
        caught = true;
    }
    check(caught, "the ICE handler's DomainException for a missing connectivity file caught by name");

    // From the CME library: a file-layer error and a numeric one.
    caught = false;
    try
    {
        std::vector<std::string> files;
        Cme::gatherLogFiles(files, 310, work + "/missing");
    }
    catch (const Quarn::System::SystemException& e)
    {
        // Catching the type is not enough; the exception must also carry a non-zero error number.
        caught = e.errorNumber() != 0;
    }
    check(caught, "the CME library's SystemException for a missing log directory caught by name");

    caught = false;
    try
    {
        const Quarn::Decimal quotient = Quarn::Decimal(1) / Quarn::Decimal(0);
        // Uses the variable so that the compiler does not warn about it; the division above is
        // what has to throw.
        static_cast<void>(quotient);
    }
    catch (const Quarn::DivideByZeroException&)
    {
        caught = true;
    }
    check(caught, "the CME library's DivideByZeroException caught by name");
}

}

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "Usage: both-libraries <data directory> <work directory>\n");
        // A wrong call exits with 2, which keeps it apart from the 1 of a failed check or an
        // exception.
        return 2;
    }
    const std::string data = argv[1];
    const std::string work = argv[2];
    try
    {
        checkVersions();
        checkExceptions(work);

        Ice::HandlerSettings iceSettings;
        iceSettings.connectivityConfiguration = data + "/connectivity.xml";
        iceSettings.logs.push_back(data + "/ice-replay.log");
        iceSettings.logDirectory = work;
        iceSettings.logFileNamePrefix = "both-libraries";
        iceSettings.logPlayerSpeedMultiplier = 0.0f;
        // Declared before the handler, which is given its address, so the listener is destroyed
        // after it.
        IceListener iceListener;
        Ice::Handler iceHandler(iceSettings);
        // All three registrations come before start(), so the replay thread cannot deliver an
        // event before the listener is in place. Without the LogReplayListener one, waitFinished()
        // would run into its time-out.
        iceHandler.registerOrderBookUpdateListener(&iceListener);
        iceHandler.registerErrorListener(&iceListener);
        iceHandler.registerLogReplayListener(&iceListener);
        // Returns while the log is still to be played on the handler's thread, which lets the CME
        // replay below run alongside it.
        iceHandler.start({Ice::MarketSubscription(4, Ice::MarketSubType::NonImplied, Ice::SecurityType::Futures,
                                                  Ice::BookDepth::FOD),
                          Ice::MarketSubscription(5, Ice::MarketSubType::NonImplied, Ice::SecurityType::Futures,
                                                  Ice::BookDepth::TOP5PL)});

        // While the ICE log plays on its thread.
        Cme::HandlerSettings cmeSettings;
        // The same number as in the name of the log file replayed below.
        cmeSettings.channel = 310;
        Cme::Handler cmeHandler(cmeSettings);
        CmeListener cmeListener;
        cmeHandler.registerListener(cmeListener);
        cmeHandler.registerSecurityListener(cmeListener);
        Cme::ReplaySettings replay;
        replay.logFiles.push_back(data + "/Halvorn-Channel_310.log");
        // Blocks until the CME log is done, with the callbacks made on this thread. The result is
        // kept and checked later, so that the ICE side is waited for and stopped even when this
        // replay fails.
        const bool replayed = cmeHandler.replay(replay);

        const bool finished = iceListener.waitFinished();
        // Comes before the counts are read, and is called even if the wait timed out.
        iceHandler.stop();

        check(finished, "the ICE replay finished");
        // A replay that did not finish fails the check above and most likely this one too, with
        // the count reached so far in the text.
        check(iceListener.updates() == s_iceBookUpdates && iceListener.errors() == 0,
              "ICE: " + std::to_string(iceListener.updates()) + " book updates, "
                  + std::to_string(iceListener.errors()) + " errors");
        check(replayed, "the CME replay succeeded");
        // Read without a lock, because replay() has returned and its callbacks ran on this same
        // thread.
        check(cmeListener.definitions == s_cmeDefinitions && cmeListener.updates == s_cmeBookUpdates
                  && cmeListener.errors == 0,
              "CME: " + std::to_string(cmeListener.definitions) + " definitions, "
                  + std::to_string(cmeListener.updates) + " book updates, " + std::to_string(cmeListener.errors)
                  + " errors");
    }
    catch (const std::exception& e)
    {
        // An exception that gets this far skips the remaining checks, so the lines already printed
        // are only part of the result.
        std::fprintf(stderr, "both-libraries: %s\n", e.what());
        return 1;
    }
    return s_failures == 0 ? 0 : 1;
}
