// A handler destroyed from inside a callback: by another handler whose own
// callback destroys the first at the same moment (both directions at once),
// by itself, and by another handler while it sits inside a callback,
// delivering. The destructor returns at once; from then on no callback of
// the destroyed handler begins, but at most one per thread of it begun at
// that instant, and none on a thread whose callback was running then; the
// teardown thread stops and frees it (AddressSanitizer finds no leak).
//
// Every callback is stamped from one atomic counter, as is the return of
// each destructor. A missing event (a destructor that does not return, a
// teardown that does not end) is a deadlock: the wait for it is bounded, and
// the program ends there, since no cleanup could join the threads left.
//
// Each case runs a few rounds; QUARN_ICE_DESTROY_ROUNDS=<n> asks for n.
#include "ice/handler/Handler.h"
#include "ice/handler/TeardownThread.h"
#include "ice/handler/tests/support/CallbackKit.h"
#include "ice/handler/tests/support/HandlerRecorder.h"
#include "ice/handler/tests/support/OutcomeRecorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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

const std::vector<MarketSubscription>& s_destroyPair = marketPair();

const int s_destroyRounds = roundsAsked("QUARN_ICE_DESTROY_ROUNDS", 3);

// The one clock of every stamp.
std::atomic<std::uint64_t> s_clock {0};
std::uint64_t tick()
{
    return s_clock.fetch_add(1, std::memory_order_seq_cst) + 1;
}

// The bound of every wait: far beyond any run, even under a sanitizer on
// two busy cores.
constexpr std::chrono::seconds s_bound = Signal::bound;

// A wait that timed out is a deadlock: threads are left that nothing can
// join, so the program ends here, saying which event did not come.
void mustCome(bool came, const std::string& what)
{
    if (came)
        return;
    std::cerr << "DEADLOCK: no " << what << " within " << s_bound.count() << " s" << std::endl;
    std::abort();
}

// The first two words of a recorded line: "state Started", "msg Trade".
std::string destroyKindOf(const std::string& line)
{
    const std::size_t first = line.find(' ');
    if (first == std::string::npos)
        return line;
    return line.substr(0, line.find(' ', first + 1));
}

struct Record
{
    std::uint64_t at;
    std::thread::id thread;
    std::string line;
};

// A handler replaying the bundled sample; every callback stamped, then
// handed to `act`. Outlives its handler's teardown.
struct Party
{
    Party()
        : handler(new Handler(bundledReplay(directory)))
    {
        recorder.attach(*handler);
        recorder.onLine = [this](const std::string& line)
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                records.push_back(Record {tick(), std::this_thread::get_id(), line});
            }
            if (destroyKindOf(line) == kind && !acted.exchange(true))
                act();
        };
    }

    // Its destructor, from the calling callback; the stamp once it returned.
    void destroy()
    {
        delete handler;
        destroyedAt.store(tick());
        destroyed.raise();
    }

    // The start, on a thread of its own: a callback may hold it up.
    void startAside()
    {
        starter = std::thread(
            [this]
            {
                try
                {
                    handler->start(s_destroyPair);
                }
                catch (const std::exception& e)
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    refused = e.what();
                }
                started.raise();
            });
    }

    std::vector<Record> copy()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return records;
    }

    Quarn::Testing::TempDirectory directory;
    HandlerRecorder recorder;
    // Set before the start: the kind whose first callback acts, and what it does.
    std::string kind;
    std::function<void()> act;
    std::atomic<bool> acted {false};
    // The thread of the acting callback, and whether it was the one running
    // when the handler was destroyed (nothing may follow on it then).
    std::thread::id actedOn;
    std::mutex mutex;
    std::vector<Record> records;
    std::string refused;
    std::thread starter;
    Signal started;
    std::atomic<std::uint64_t> destroyedAt {0};
    Signal destroyed;
    // Raised by a callback held until the handler is destroyed.
    Signal held;
    // Not owned once destroyed.
    Handler* handler;
};

// After the destructor returned: at most one callback on each thread of the
// handler (one begun as it was silenced), none on `quiet`.
void expectSilentAfterDestruction(Party& party, std::thread::id quiet)
{
    const std::uint64_t destroyedAt = party.destroyedAt.load();
    std::map<std::thread::id, int> late;
    std::string lines;
    for (const Record& record : party.copy())
        if (record.at > destroyedAt)
        {
            ++late[record.thread];
            lines += "  " + record.line + "\n";
        }
    for (const auto& thread : late)
    {
        EXPECT_LE(thread.second, 1) << lines;
    }
    EXPECT_EQ(late.count(quiet), 0u) << lines;
}

// Waits for the destructor's return, the starts' and the teardown's end.
void awaitEnd(std::vector<Party*> parties)
{
    for (Party* party : parties)
    {
        mustCome(party->destroyed.wait(), "return of the destructor");
        mustCome(party->started.wait(), "return of start()");
        party->starter.join();
        EXPECT_EQ(party->refused, "");
    }
    mustCome(TeardownThread::waitIdle(s_bound), "end of the teardowns");
}

// Both arrive, or the bound runs out (a failure of its own).
class Meeting
{
public:
    void arriveAndWait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        EXPECT_TRUE(changed_.wait_for(lock, s_bound, [this] { return arrived_ >= 2; }));
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
};

TEST(HandlerDestroyedFromCallback, TwoHandlersDestroyEachOtherAtOnce)
{
    struct Case
    {
        const char* kinds[2];
    };
    const Case cases[] = {
        // Inside start(), on both control threads: both start() calls wait.
        {{"state Started", "state Started"}},
        {{"state SecurityDefinitionsRecoveryFinished", "state SecurityDefinitionsRecoveryFinished"}},
        // The product-definition sessions' threads.
        {{"def FuturesProductDefinition", "def FuturesProductDefinition"}},
        // The log players' threads, delivering.
        {{"msg AddModifyOrder", "msg AddModifyOrder"}},
        {{"state BooksResynchronizationFinished", "msg Trade"}},
    };
    for (const Case& c : cases)
        for (int round = 0; round < s_destroyRounds; ++round)
        {
            SCOPED_TRACE(std::string(c.kinds[0]) + " and " + c.kinds[1] + ", round " + std::to_string(round));
            Party parties[2];
            Meeting bothIn;
            Meeting bothDestroyed;
            for (int i = 0; i < 2; ++i)
            {
                Party& self = parties[i];
                Party& other = parties[1 - i];
                self.kind = c.kinds[i];
                self.act = [&self, &other, &bothIn, &bothDestroyed]
                {
                    self.actedOn = std::this_thread::get_id();
                    // Both callbacks run before either destroys, and until
                    // both have: each is running as its handler is destroyed.
                    bothIn.arriveAndWait();
                    other.destroy();
                    bothDestroyed.arriveAndWait();
                };
            }
            for (Party& party : parties)
                party.startAside();
            awaitEnd({&parties[0], &parties[1]});
            for (int i = 0; i < 2; ++i)
            {
                SCOPED_TRACE(i);
                EXPECT_TRUE(parties[i].acted.load());
                // Its acting callback was running as it was destroyed.
                expectSilentAfterDestruction(parties[i], parties[i].actedOn);
            }
        }
}

TEST(HandlerDestroyedFromCallback, AHandlerDestroysItself)
{
    struct Case
    {
        const char* kind;
        // The kind comes only in a stop: the test's own stop() brings it,
        // and is still waiting when the callback destroys the handler.
        bool inStop;
    };
    const Case cases[] = {
        {"state Started", false},
        {"def FuturesProductDefinition", false},
        {"msg AddModifyOrder", false},
        {"blockEnd 0", false},
        {"replayFinished", false},
        {"state Stopped", true},
    };
    for (const Case& c : cases)
        for (int round = 0; round < s_destroyRounds; ++round)
        {
            SCOPED_TRACE(std::string(c.kind) + ", round " + std::to_string(round));
            Party party;
            party.kind = c.kind;
            party.act = [&party]
            {
                party.actedOn = std::this_thread::get_id();
                party.destroy();
            };
            party.startAside();
            if (c.inStop)
            {
                mustCome(party.started.wait(), "return of start()");
                mustCome(party.recorder.waitLine("replayFinished"), "end of the replay");
                party.handler->stop();
            }
            awaitEnd({&party});
            EXPECT_TRUE(party.acted.load());
            expectSilentAfterDestruction(party, party.actedOn);
        }
}

TEST(HandlerDestroyedFromCallback, AHandlerDestroysAnotherInsideACallback)
{
    struct Case
    {
        // The victim's callback held until it is destroyed, and the
        // destroying callback of the other handler.
        const char* held;
        const char* destroying;
    };
    const Case cases[] = {
        {"msg AddModifyOrder", "state SecurityDefinitionsRecoveryFinished"},
        {"def FuturesProductDefinition", "msg AddModifyOrder"},
        {"state BooksResynchronizationStarted", "def FuturesProductDefinition"},
    };
    for (const Case& c : cases)
        for (int round = 0; round < s_destroyRounds; ++round)
        {
            SCOPED_TRACE(std::string(c.held) + " destroyed from " + c.destroying + ", round " + std::to_string(round));
            Party victim;
            Party killer;
            victim.kind = c.held;
            victim.act = [&victim]
            {
                victim.actedOn = std::this_thread::get_id();
                victim.held.raise();
                mustCome(victim.destroyed.wait(), "return of the destructor");
            };
            killer.kind = c.destroying;
            killer.act = [&victim, &killer]
            {
                killer.actedOn = std::this_thread::get_id();
                mustCome(victim.held.wait(), "held callback");
                victim.destroy();
            };
            victim.startAside();
            killer.startAside();
            awaitEnd({&victim});
            mustCome(killer.started.wait(), "return of start()");
            killer.starter.join();
            delete killer.handler;
            EXPECT_TRUE(victim.acted.load());
            EXPECT_TRUE(killer.acted.load());
            // The held callback returned after the destruction: nothing
            // followed it on its thread.
            expectSilentAfterDestruction(victim, victim.actedOn);
        }
}

}
}
}
}
}
}
