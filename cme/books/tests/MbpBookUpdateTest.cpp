/*
 * Runs book entries through a RecordingHost and compares the callbacks it logs as text lines, the
 * content of the books and the flags that mark them as changed. Single entries go straight to
 * processMbpBookUpdate, which shows the effect of one update without any raising of books. Whole
 * messages go through the normal walk, where sequence numbers, changes of security and the end of
 * the message decide what is skipped and when a changed book is reported. Each takeLines call
 * collects what was logged since the one before, so the order of these calls matters.
 */
#include "cme/books/SecurityManager.h"
#include "cme/books/tests/support/RecordingHost.h"
#include "cme/books/tests/support/TestBooks.h"
#include "cme/books/tests/support/TestMessages.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace Quarn::CME::Telq::Testing
{
// This file's own namespace: its helpers may share names with another test's
// in the same unity batch.
namespace MbpBookUpdateTestLocal
{
namespace
{

using Lines = std::vector<std::string>;

constexpr std::uint8_t New = 0, Change = 1;

// Only the gap and error handling differs from the default session. As the tests below show, it
// decides whether a failed update throws or empties the book, and which builder rules apply.
SessionSettings policy(GapAndErrorHandlingOptions::Enum handling)
{
    SessionSettings session;
    session.gapAndErrorHandling = handling;
    return session;
}

// Applies one entry to security 7 through processMbpBookUpdate.
bool update(RecordingHost& host, SecurityController& security, const BookEntrySpec& spec)
{
    // The packet is a local that lives through the call, since the arguments combine the entry,
    // its message and the packet itself.
    TestPacket packet(bookRefreshPacket({spec}));
    const BinaryMessage message = *packet.packet().begin();
    const IncrementalRefreshBook46 view = typify<IncrementalRefreshBook46>(message);
    const SecurityDataArgs<IncrementalRefreshBook46, IncrementalRefreshBook46::Entry> args {
        view.entries()[0], view, packet.packet()};
    return host.processMbpBookUpdate(security, args);
}

// The entry type selects the book and side: '0' and '1' the direct bids and offers, 'E' and 'F'
// the implied ones, while 'J' empties both books.
TEST(MbpBookUpdateTest, entriesGoToTheirBookAndAreReported)
{
    struct Case
    {
        const char* name;
        BookEntrySpec entry;
        bool keepImplied;
        // Tells whether the entry type was handled, not whether something was reported or changed.
        // A book reset returns true without a line, and an implied entry returns true and is
        // reported even when no implied book is kept.
        bool returned;
        Lines lines;
        const char* direct; // bids | offers
        // Null where no implied book is kept, which skips the content check. Implied levels print
        // as price/quantity, without an order count.
        const char* implied;
        bool directChanged, impliedChanged, consolidatedChanged;
    };
    const Case cases[] = {
        {"bid", {'0', New, 1, 9, 90, 9}, true, true, {"onBookAtomicUpdate $7 type=0 action=0 level=1"},
         "9/90/9 1/10/1 | 2/20/2", "3/30 | 4/40", true, false, true},
        {"offer", {'1', Change, 1, 9, 90, 9}, true, true, {"onBookAtomicUpdate $7 type=1 action=1 level=1"},
         "1/10/1 | 9/90/9", "3/30 | 4/40", true, false, true},
        {"implied bid", {'E', New, 2, 9, 90, none}, true, true, {"onBookAtomicUpdate $7 type=E action=0 level=2"},
         "1/10/1 | 2/20/2", "3/30 9/90 | 4/40", false, true, true},
        {"implied offer", {'F', 2, 1}, true, true, {"onBookAtomicUpdate $7 type=F action=2 level=1"},
         "1/10/1 | 2/20/2", "3/30 | ", false, true, true},
        {"implied without an implied book", {'E', New, 1, 9, 90, none}, false, true,
         {"onBookAtomicUpdate $7 type=E action=0 level=1"}, "1/10/1 | 2/20/2", nullptr, false, false, false},
        {"book reset is not reported", {'J', 0, 0}, true, true, {}, " | ", " | ", true, true, true},
        {"unknown type", {'2', New, 1, 9, 90, 9}, true, false, {}, "1/10/1 | 2/20/2", "3/30 | 4/40", false, false,
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        HandlerSettings settings;
        settings.bookManagement.impliedBooks.maintain = c.keepImplied;
        // A new host for each case means that flags and books left by one row cannot affect the
        // next.
        RecordingHost host(settings);
        SecurityController& security = *host.findSelected(7);
        // Drops the lines logged while the security was set up, so that the expected lists hold
        // only those of the update.
        host.takeLines();
        fillSide(security.directBook->bids, "1");
        fillSide(security.directBook->offers, "2");
        if (security.impliedBook != nullptr)
        {
            fillSide(security.impliedBook->bids, "3");
            fillSide(security.impliedBook->offers, "4");
            // Set to something other than Latest so that the reset has a visible effect: it must
            // bring the state back to Latest, and the other entries must leave it alone.
            security.impliedBook->state = BookState::NaturallyRefreshed;
        }
        EXPECT_EQ(update(host, security, c.entry), c.returned);
        EXPECT_EQ(host.takeLines(), c.lines);
        EXPECT_EQ(sideText(security.directBook->bids) + " | " + sideText(security.directBook->offers), c.direct);
        if (c.implied != nullptr)
        {
            ASSERT_NE(security.impliedBook, nullptr);
            EXPECT_EQ(sideText(security.impliedBook->bids) + " | " + sideText(security.impliedBook->offers),
                      c.implied);
        }
        EXPECT_EQ(security.directChanged, c.directChanged);
        EXPECT_EQ(security.impliedChanged, c.impliedChanged);
        EXPECT_EQ(security.consolidatedChanged, c.consolidatedChanged);
        const bool reset = c.entry.type == 'J';
        if (security.impliedBook != nullptr)
        {
            EXPECT_EQ(security.impliedBook->state, reset ? BookState::Latest : BookState::NaturallyRefreshed);
        }
    }
}

// The entry concerns bids only, yet when processing continues both sides are emptied. When it does
// not, the exception leaves book, state and flag as they were.
TEST(MbpBookUpdateTest, aFailedUpdateThrowsOrEmptiesTheBook)
{
    const std::string text = "Atomic update can't be properly applied to the book. Book details "
                             "[type=Direct,depth=10,bidQty=3,offerQty=4]. Book update details [action=1,level=5]. ";
    for (const auto handling :
         {GapAndErrorHandlingOptions::RecoverMarketState, GapAndErrorHandlingOptions::ContinueProcessing})
    {
        const bool continuing = handling == GapAndErrorHandlingOptions::ContinueProcessing;
        SCOPED_TRACE(continuing ? "continue" : "recover");
        RecordingHost host(HandlerSettings(), policy(handling));
        SecurityController& security = *host.findSelected(7);
        host.takeLines();
        // A known starting state tells the outcomes apart: it stays Latest after the exception and
        // becomes NaturallyRefreshed when the book is emptied.
        security.directBook->state = BookState::Latest;
        fillSide(security.directBook->bids, "1 2 3");
        fillSide(security.directBook->offers, "4 5 6 7");
        // Strict: level 5 is past the 3 levels. Natural: past the depth.
        const BookEntrySpec entry {'0', Change, std::uint8_t(continuing ? 11 : 5), 9, 90, 9};
        if (!continuing)
        {
            try
            {
                update(host, security, entry);
                // Reached only if the update returns normally, which would otherwise let the test
                // pass without an exception.
                ADD_FAILURE() << "no exception";
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_EQ(std::string(e.what()), text);
            }
            // The error callback comes before the exception and carries the same text. No
            // onBookAtomicUpdate line follows, because the update was not applied.
            EXPECT_EQ(host.takeLines(), Lines {"onBookUpdateError $7 " + text});
            EXPECT_EQ(sideText(security.directBook->bids), "1/10/1 2/20/2 3/30/3");
            EXPECT_EQ(security.directBook->state, BookState::Latest);
            EXPECT_FALSE(security.directChanged);
            continue;
        }
        ASSERT_TRUE(update(host, security, entry));
        // The level counts stay at 3 and 4 in this text, as it describes the book before it is
        // emptied. Only the 16 characters naming action and level differ, since level 11 is needed
        // to exceed depth 10.
        std::string natural = text;
        natural.replace(natural.find("action=1,level=5"), 16, "action=1,level=11");
        // With processing continued, the failed entry is still reported as an atomic update, after
        // the error.
        EXPECT_EQ(host.takeLines(), (Lines {"onBookUpdateError $7 " + natural,
                                            "onBookAtomicUpdate $7 type=0 action=1 level=11"}));
        EXPECT_EQ(security.directBook->bids.size(), 0);
        EXPECT_EQ(security.directBook->offers.size(), 0);
        EXPECT_EQ(security.directBook->state, BookState::NaturallyRefreshed);
        EXPECT_TRUE(security.directChanged);
        EXPECT_TRUE(security.consolidatedChanged);
        // The security has to be listed as changed, or the end of the message below would have no
        // emptied book to report.
        ASSERT_EQ(host.changedSecurities().size(), 1u);
        // The emptied book reaches the client at the next raise.
        host.handleEndOfMessage(MatchEventIndicator(0x04));
        EXPECT_EQ(host.takeLines(), Lines {"onBookUpdate $7 Direct"});
    }
}

TEST(MbpBookUpdateTest, bookRefreshMessagesAreSequencedTrackedAndRaised)
{
    HandlerSettings settings;
    settings.bookManagement.consolidatedBooks.maintain = true;
    // Reports a security's books as soon as the walk reaches another one. The lines for security 1
    // therefore come before the first line of security 2, although both share a message.
    settings.bookManagement.updateNotification = BookUpdateNotification::OnSecurityChange;
    RecordingHost host(settings);
    SbeEncoder encoder;
    // The last two numbers of each entry are the security and its RptSeq, which is counted per
    // security: the implied entry for security 2 starts again at 1.
    appendBookRefresh(encoder,
                      {{'0', New, 1, 100, 5, 1, 1, 1},
                       {'0', New, 2, 99, 5, 1, 1, 2},
                       {'0', New, 1, 101, 5, 1, 1, 2}, // repeated RptSeq: skipped
                       {'2', New, 1, 101, 5, 1, 1, 3},
                       {'E', New, 1, 100, 3, none, 2, 1}},
                      0x84);
    TestPacket packet(encoder.packet());
    applyAll(host, packet);
    EXPECT_EQ(host.takeLines(),
              (Lines {"onUndefined $1", "onBookAtomicUpdate $1 type=0 action=0 level=1",
                      "onBookAtomicUpdate $1 type=0 action=0 level=2", "onUnknownEntry type=2",
                      "onBookUpdate $1 Direct", "onBookUpdate $1 Consolidated", "onUndefined $2",
                      "onBookAtomicUpdate $2 type=E action=0 level=1", "onBookUpdate $2 Implied",
                      "onBookUpdate $2 Consolidated"}));
    SecurityController& first = *host.findSelected(1);
    // The entry of unknown type carried number 3, so it advances the sequence although it changed
    // no book.
    EXPECT_EQ(first.rptSeq, 3u);
    EXPECT_EQ(sideText(first.directBook->bids), "100/5/1 99/5/1");
    // The consolidated book was rebuilt for its report.
    EXPECT_EQ(first.consolidatedBook->bids.size(), 2);
    // Compares addresses, not values: a consolidated level points into the direct book, so it
    // relies on that book's levels staying where they are.
    EXPECT_EQ(first.consolidatedBook->bids[1].direct, &first.directBook->bids[1]);

    // A gap under the strict policy ends the message before its tail.
    TestPacket gap(bookRefreshPacket({{'0', New, 1, 100, 5, 1, 1, 9}}, 0x84));
    EXPECT_THROW(applyAll(host, gap), std::runtime_error);
    EXPECT_EQ(host.takeLines(), Lines {"onGap $1 rptSeq=9"});
}

// Failures and the rare actions are applied out of the walk, which finds
// their entries again by position: each names and applies its own entry.
TEST(MbpBookUpdateTest, failuresAndRareActionsInAWalkUseTheirOwnEntries)
{
    constexpr std::uint8_t Overlay = 5;
    RecordingHost host(HandlerSettings(), policy(GapAndErrorHandlingOptions::ContinueProcessing));
    SbeEncoder encoder;
    appendBookRefresh(encoder,
                      {{'0', New, 1, 100, 5, 1, 1, 1},
                       {'0', Change, 11, 9, 9, 9, 1, 2}, // past the depth: the book is emptied
                       {'0', New, 1, 99, 6, 2, 1, 3},
                       {'0', Overlay, 1, 101, 7, 3, 1, 4},
                       {'0', Overlay, 2, noPrice, none, none, 1, 5}},
                      0x84);
    TestPacket packet(encoder.packet());
    applyAll(host, packet);
    EXPECT_EQ(host.takeLines(),
              (Lines {"onUndefined $1", "onBookAtomicUpdate $1 type=0 action=0 level=1",
                      "onBookUpdateError $1 Atomic update can't be properly applied to the book. Book details "
                      "[type=Direct,depth=10,bidQty=1,offerQty=0]. Book update details [action=1,level=11]. ",
                      "onBookAtomicUpdate $1 type=0 action=1 level=11", "onBookAtomicUpdate $1 type=0 action=0 level=1",
                      "onBookAtomicUpdate $1 type=0 action=5 level=1", "onBookAtomicUpdate $1 type=0 action=5 level=2",
                      "onBookUpdate $1 Direct"}));
    // After the emptying, New puts 99/6/2 at level 1, the first Overlay inserts 101/7/3 above it,
    // and the second, without price and size, deletes level 2. Only 101/7/3 remains.
    EXPECT_EQ(sideText(host.findSelected(1)->directBook->bids), "101/7/3");
}

TEST(MbpBookUpdateTest, onlyOrdersToApplyLeavesTheLevelsAlone)
{
    RecordingHost host;
    TestPacket packet(bookRefreshPacket({{'0', New, 1, 100, 5, 1, 1, 1}}, 0x84));
    // With the second flag off, the message must leave no trace at all, not even an entry for the
    // security in the host's map.
    ApplyVisitor visitor {host, packet.packet(), {true, false}};
    processTypified(*packet.packet().begin(), visitor);
    EXPECT_TRUE(host.takeLines().empty());
    EXPECT_TRUE(host.selectedMap().empty());
    // The same message is applied again, now with levels enabled. It works only if the first pass
    // did not record RptSeq 1, as a repeated number would be skipped.
    visitor.bookSettings = {true, true};
    processTypified(*packet.packet().begin(), visitor);
    EXPECT_EQ(host.takeLines(), (Lines {"onUndefined $1", "onBookAtomicUpdate $1 type=0 action=0 level=1",
                                        "onBookUpdate $1 Direct"}));
}

}
}  // namespace MbpBookUpdateTestLocal
}
