/*
 * Drives a security manager through a recording host and compares the callbacks, log records, maps
 * and books that result. Definitions or the first market data for an id create a controller, which
 * is filed as selected or unselected. Trackers put changed securities on a shared list, and the
 * end of a message, a change of security or a direct raise turns their flags into book updates.
 * Since the recorded lines pile up, most tests drop those of the setup with takeLines() before the
 * step they check. Resets, deletions and new selections are tested for what they do to the maps,
 * the list and the controllers still referenced.
 */
#include "cme/books/SecurityManager.h"
#include "cme/books/tests/support/RecordingHost.h"
#include "cme/books/tests/support/TestMessages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quarn::CME::Telq::Testing
{
// This file's own namespace: its helpers may share names with another test's
// in the same unity batch.
namespace SecurityManagerTestLocal
{
namespace
{

using Lines = std::vector<std::string>;

// Sends one definition through the host as a packet of its own, including the tail of the message.
// The lines it causes stay recorded until the caller takes them.
template <typename Definition = InstrumentDefinitionFuture54>
void define(RecordingHost& host, const DefinitionSpec& spec)
{
    TestPacket packet(definitionPacket<Definition>(spec));
    applyAll(host, packet);
}

// A definition in group GE and asset ES. The default feed types give a direct depth of 10 and an
// implied depth of 2, so a test that expects other depths must pass its own or rely on an earlier
// definition.
DefinitionSpec spec(std::int32_t id, char action, const std::string& symbol,
                    std::vector<FeedTypeSpec> feedTypes = {{"GBX", 10}, {"GBI", 2}})
{
    DefinitionSpec result;
    result.securityId = id;
    result.action = action;
    result.symbol = symbol;
    result.securityGroup = "GE";
    result.asset = "ES";
    result.feedTypes = std::move(feedTypes);
    return result;
}

// Looks into one map without side effects, whereas the host's findSelected creates and reports an
// id it doesn't know. The pointer is not counted and ends with the last reference to the
// controller.
SecurityController* find(RecordingHost::SecurityMap& map, std::int32_t id)
{
    const auto found = map.find(id);
    return found == map.end() ? nullptr : found->second.get();
}

// Makes a gap a logged warning with a reset of the security, in place of the exception that
// default settings lead to.
SessionSettings continuing()
{
    SessionSettings session;
    session.gapAndErrorHandling = GapAndErrorHandlingOptions::ContinueProcessing;
    return session;
}

// Calls the selection rule on bare Security values, with no manager involved. Lists are combined
// with "and", an empty list restricts nothing, and an empty text on the security passes a list of
// texts.
TEST(SecurityManagerTest, selectionTruthTable)
{
    struct Case
    {
        const char* name;
        std::vector<std::int32_t> ids;
        std::vector<std::string> symbols;
        std::vector<std::string> groups;
        std::int32_t id;
        const char* symbol;
        const char* group;
        bool expected;
    };
    // For the last row, id 9 and symbol A are both listed, but group ZN is not GE, and one failing
    // list is enough to exclude. An id has no empty value that would pass in the way an empty
    // symbol does.
    const Case cases[] = {
        {"empty selection takes all", {}, {}, {}, 5, "A", "G", true},
        {"id 1 symbol A", {1}, {"A"}, {}, 1, "A", "", true},
        {"id 1 symbol B", {1}, {"A"}, {}, 1, "B", "", false},
        {"id 2 symbol A", {1}, {"A"}, {}, 2, "A", "", false},
        {"id 1 empty symbol", {1}, {"A"}, {}, 1, "", "", true},
        {"symbols only, empty symbol", {}, {"A"}, {}, 9, "", "", true},
        {"group excluded", {}, {}, {"GE"}, 9, "A", "ZN", false},
        {"group matches exactly", {}, {}, {"GE"}, 9, "A", "GE", true},
        {"group compare is case-sensitive", {}, {}, {"GE"}, 9, "A", "ge", false},
        {"every list must hold", {9}, {"A"}, {"GE"}, 9, "A", "ZN", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        InstrumentSelection selection;
        selection.securityIds = c.ids;
        selection.symbols = c.symbols;
        selection.securityGroups = c.groups;
        Security security;
        security.id = c.id;
        security.symbol = c.symbol;
        security.securityGroup = c.group;
        EXPECT_EQ(selected(selection, security), c.expected);
    }
    // The table above has no asset column, so the asset list is tried here on its own, with the
    // other texts left empty.
    InstrumentSelection assets;
    assets.assets = {"ES"};
    Security security;
    security.asset = "NQ";
    EXPECT_FALSE(selected(assets, security));
    security.asset = "ES";
    EXPECT_TRUE(selected(assets, security));
}

// Crosses what the manager already knows of an id with the action of the definition. Definitions
// are reported unless the security is known and unselected; a delete removes it from either map,
// and deleting an unknown id reports it without keeping it.
TEST(SecurityManagerTest, definitionsByKnowledgeAndAction)
{
    enum Known
    {
        Unknown,
        KnownSelected,
        KnownUnselected
    };
    struct Case
    {
        const char* name;
        Known known;
        char action;
        Lines lines;
        bool inSelected;
        bool inUnselected;
    };
    // An unselected security is deleted silently: no line, and gone from both maps. For the
    // unknown id, 'M' has the same result as 'A'.
    const Case cases[] = {
        {"unknown add", Unknown, 'A', {"onDefinition $3 InstrumentDefinitionFuture54"}, true, false},
        {"unknown modify", Unknown, 'M', {"onDefinition $3 InstrumentDefinitionFuture54"}, true, false},
        {"unknown delete", Unknown, 'D', {"onDefinition $3 InstrumentDefinitionFuture54"}, false, false},
        {"selected add", KnownSelected, 'A', {"onDefinition $3 InstrumentDefinitionFuture54"}, true, false},
        {"selected modify", KnownSelected, 'M', {"onDefinition $3 InstrumentDefinitionFuture54"}, true, false},
        {"selected delete", KnownSelected, 'D', {"onDefinition $3 InstrumentDefinitionFuture54"}, false, false},
        {"unselected add", KnownUnselected, 'A', {}, false, true},
        {"unselected modify", KnownUnselected, 'M', {}, false, true},
        {"unselected delete", KnownUnselected, 'D', {}, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        InstrumentSelection selection;
        selection.symbols = {"SEL"};
        host.selectSecurities(selection);
        if (c.known != Unknown)
        {
            // Depth 4 differs from the 10 of the message under test. Finding 4 afterwards shows
            // that a second definition left the existing books alone.
            define(host, spec(3, 'A', c.known == KnownSelected ? "SEL" : "OUT", {{"GBX", 4}}));
            host.takeLines();
        }
        // The message names another symbol: a known security keeps its own.
        define(host, spec(3, c.action, c.known == Unknown ? "SEL" : "NEW"));
        EXPECT_EQ(host.takeLines(), c.lines);
        SecurityController* kept = find(host.selectedMap(), 3);
        EXPECT_EQ(kept != nullptr, c.inSelected);
        EXPECT_EQ(find(host.unselectedMap(), 3) != nullptr, c.inUnselected);
        if (kept != nullptr)
        {
            // "NEW" is not in the selection, yet the security is still in the selected map with
            // its old symbol: a definition for a known id neither renames nor re-sorts it.
            EXPECT_EQ(kept->symbol, "SEL");
            EXPECT_EQ(kept->directBook->depth, c.known == Unknown ? 10 : 4);
        }
    }
}

// The templates differ in layout, so each is sent once to show that it reaches the listener under
// its own name and creates its security. The fields are then read back on the last one.
TEST(SecurityManagerTest, everyDefinitionTemplateCreatesAndNamesItsSecurity)
{
    RecordingHost host;
    define<InstrumentDefinitionFuture27>(host, spec(1, 'A', "F27"));
    define<InstrumentDefinitionSpread29>(host, spec(2, 'A', "S29"));
    define<InstrumentDefinitionOption41>(host, spec(3, 'A', "O41"));
    define<InstrumentDefinitionFuture54>(host, spec(4, 'A', "F54"));
    define<InstrumentDefinitionOption55>(host, spec(5, 'A', "O55"));
    define<InstrumentDefinitionSpread56>(host, spec(6, 'A', "S56"));
    EXPECT_EQ(host.takeLines(), (Lines {"onDefinition $1 InstrumentDefinitionFuture27",
                                        "onDefinition $2 InstrumentDefinitionSpread29",
                                        "onDefinition $3 InstrumentDefinitionOption41",
                                        "onDefinition $4 InstrumentDefinitionFuture54",
                                        "onDefinition $5 InstrumentDefinitionOption55",
                                        "onDefinition $6 InstrumentDefinitionSpread56"}));
    const SecurityController* spread = find(host.selectedMap(), 6);
    ASSERT_NE(spread, nullptr);
    EXPECT_EQ(spread->symbol, "S56");
    EXPECT_EQ(spread->securityGroup, "GE");
    EXPECT_EQ(spread->asset, "ES");
    EXPECT_EQ(spread->rptSeq, 0u);
    // A security created by a definition starts with Latest books and no RptSeq, unlike the one
    // that market data creates in a later test.
    EXPECT_EQ(spread->directBook->state, BookState::Latest);
}

// GBX sets the depth of the direct book and GBI that of the implied one; a book with no feed type
// is not created. Other texts, and "GB" with its third character left as NUL, are passed over.
TEST(SecurityManagerTest, feedTypesGiveTheBookDepths)
{
    struct Case
    {
        const char* name;
        std::vector<FeedTypeSpec> feedTypes;
        std::uint16_t entrySize;
        int directDepth; // -1: no direct book
        int impliedDepth;
        const char* error;
    };
    // The depth is one unsigned byte, so -1 is sent as 0xFF and read as 255. Where a feed type
    // appears twice the later one counts, as with 5 and then 7. An entry size below 4 fails only
    // if there is an entry to construct.
    const Case cases[] = {
        {"GBX and GBI", {{"GBX", 10}, {"GBI", 2}}, 4, 10, 2, nullptr},
        {"GBI only", {{"GBI", 3}}, 4, -1, 3, nullptr},
        {"second GBX wins", {{"GBX", 5}, {"GBX", 7}}, 4, 7, -1, nullptr},
        {"NUL in the feed type", {{"GB", 5}, {"GBI", 1}}, 4, -1, 1, nullptr},
        {"other feed types skipped", {{"GBS", 5}, {"XYZ", 6}}, 4, -1, -1, nullptr},
        {"depth read unsigned", {{"GBX", -1}}, 4, 255, -1, nullptr},
        {"longer entries", {{"GBX", 6}}, 9, 6, -1, nullptr},
        {"no entries", {}, 4, -1, -1, nullptr},
        {"no entries, short size", {}, 2, -1, -1, nullptr},
        {"short entries",
         {{"GBX", 5}},
         3,
         -1,
         -1,
         "Cannot construct InstrumentDefinitionFuture54.FeedTypesEntry because not enough data to decode its "
         "content. "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        DefinitionSpec definition = spec(8, 'A', "S", c.feedTypes);
        definition.feedTypeEntrySize = c.entrySize;
        if (c.error != nullptr)
        {
            try
            {
                define(host, definition);
                ADD_FAILURE() << "no exception";
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_EQ(std::string(e.what()), c.error);
            }
            // The entries are decoded before the security is created or reported, so a failure
            // leaves neither a controller nor an onDefinition line behind.
            EXPECT_TRUE(host.selectedMap().empty());
            EXPECT_TRUE(host.takeLines().empty());
            continue;
        }
        define(host, definition);
        const SecurityController* security = find(host.selectedMap(), 8);
        ASSERT_NE(security, nullptr);
        // -1 stands for a missing book, so that a null pointer and a wrong depth fail through the
        // same comparison.
        EXPECT_EQ(security->directBook == nullptr ? -1 : security->directBook->depth, c.directDepth);
        EXPECT_EQ(security->impliedBook == nullptr ? -1 : security->impliedBook->depth, c.impliedDepth);
        // With the default book management the block exists exactly when at least one of the two
        // books does.
        EXPECT_EQ(security->bookBlock == nullptr, c.directDepth < 0 && c.impliedDepth < 0);
    }
}

// A controller and all its books and best-price records come from one allocation, whose size
// depends on the settings and the depths. Each case lists the parts to expect and checks the
// layout and the return of the memory.
TEST(SecurityManagerTest, booksAreCarvedAsTheBookManagementNeeds)
{
    struct Case
    {
        const char* name;
        bool mbo, direct, implied, consolidated;
        bool mboBbo, directBbo, impliedBbo, consolidatedBbo;
        std::uint8_t directDepth, impliedDepth;
        const char* parts; // M D I C m d i c for each part present
        int consolidatedCapacity;
    };
    // A consolidated book needs both sources, so it brings direct and implied books even when
    // their own switches are off. Its capacity is the larger depth: 3 for 3 and 2, 4 for 0 and 4.
    // A direct or implied depth of 0 leaves that book out. The records don't need their books, as
    // "dc" shows.
    const Case cases[] = {
        {"defaults", false, true, true, false, false, false, false, false, 10, 2, "DI", -1},
        {"nothing needed", false, false, false, false, false, false, false, false, 10, 2, "", -1},
        {"consolidated keeps both sources", false, false, false, true, false, false, false, false, 3, 2, "DIC", 3},
        {"direct depth 0 with consolidated", false, true, true, true, false, false, false, false, 0, 4, "IC", 4},
        {"no depths, consolidated of 0", false, true, true, true, false, false, false, false, 0, 0, "C", 0},
        {"everything", true, true, true, true, true, true, true, true, 10, 2, "MDICmdic", 10},
        {"records alone", false, false, false, false, false, true, false, true, 10, 2, "dc", -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BookManagement management;
        management.mboBooks.maintain = c.mbo;
        management.directBooks.maintain = c.direct;
        management.impliedBooks.maintain = c.implied;
        management.consolidatedBooks.maintain = c.consolidated;
        // Each record is switched on by a different one of its options: price, number of orders or
        // quantity. One enabled option is enough to have the record created.
        management.mboBooks.bboTracking.price.enabled = c.mboBbo;
        management.directBooks.bboTracking.numberOfOrders.enabled = c.directBbo;
        management.impliedBooks.bboTracking.quantity.enabled = c.impliedBbo;
        management.consolidatedBooks.bboTracking.price.enabled = c.consolidatedBbo;
        // Declared outside the inner block, so that it outlives the controller and its count can
        // be read after the memory has come back.
        CountingPool pool;
        {
            const SecurityBookDepths depths {c.directDepth, c.impliedDepth};
            // False makes the RefPtr take over the reference that construct returns and add none.
            // With one reference too many, the block would still be live at the final check.
            RefPtr<SecurityController> security(SecurityController::construct(1, pool, depths, management), false);
            std::string parts;
            parts += security->mboBook ? "M" : "";
            parts += security->directBook ? "D" : "";
            parts += security->impliedBook ? "I" : "";
            parts += security->consolidatedBook ? "C" : "";
            parts += security->mboBbo ? "m" : "";
            parts += security->directBbo ? "d" : "";
            parts += security->impliedBbo ? "i" : "";
            parts += security->consolidatedBbo ? "c" : "";
            EXPECT_EQ(parts, c.parts);
            // The controller and its parts: one block, the controller on a
            // cache line of its own, the parts right behind it.
            ASSERT_EQ(pool.sizes.size(), 1u);
            // footprint() has to predict exactly what construct asks for; a smaller value would
            // leave the last parts outside the block.
            EXPECT_EQ(pool.sizes[0], SecurityController::footprint(depths, management));
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(security.get()) % 64, 0u);
            EXPECT_EQ(security->bookBlock != nullptr, !parts.empty());
            if (security->bookBlock != nullptr)
            {
                const char* begin = reinterpret_cast<const char*>(security.get());
                const char* partsAt = static_cast<const char*>(security->bookBlock);
                // The parts must start after the controller object and inside the one block. A
                // start before its end would let the first book overwrite the controller.
                EXPECT_GE(partsAt, begin + sizeof(SecurityController));
                EXPECT_LT(partsAt, begin + pool.sizes[0]);
            }
            if (security->directBook != nullptr)
            {
                EXPECT_EQ(security->directBook->depth, c.directDepth);
                EXPECT_EQ(security->directBook->bids.capacity(), c.directDepth);
                EXPECT_EQ(security->directBook->offers.size(), 0);
            }
            if (security->impliedBook != nullptr)
            {
                EXPECT_EQ(security->impliedBook->offers.capacity(), c.impliedDepth);
            }
            if (security->consolidatedBook != nullptr)
            {
                // The -1 in the table is never compared, because a case without a consolidated
                // book doesn't get here.
                EXPECT_EQ(security->consolidatedBook->depth, c.consolidatedCapacity);
                EXPECT_EQ(security->consolidatedBook->bids.capacity(), c.consolidatedCapacity);
            }
        }
        // The last reference went with the inner block, and giving back the controller must give
        // back the parts with it.
        EXPECT_EQ(pool.live, 0);
    }
}

// Covers a failed allocation twice, in construct itself and through the manager's lookup, where
// the database must stay as it was.
TEST(SecurityManagerTest, aPoolFailureLeavesNoBooks)
{
    CountingPool pool;
    pool.failNext = true;
    EXPECT_THROW(SecurityController::construct(1, pool, {10, 2}, BookManagement()), std::bad_alloc);
    EXPECT_EQ(pool.live, 0);

    // The same failure on first sight of an id leaves the database as it was.
    RecordingHost host(HandlerSettings(), SessionSettings(), &pool);
    // Set after the host has been built, so that the failure hits the allocation made by
    // findSelected.
    pool.failNext = true;
    EXPECT_THROW(host.findSelected(4), std::bad_alloc);
    EXPECT_TRUE(host.selectedMap().empty());
    EXPECT_TRUE(host.takeLines().empty());
    // The failure applies to one allocation. This retry finds no trace of the failed try, creates
    // the controller and reports it as new.
    EXPECT_NE(host.findSelected(4), nullptr);
    EXPECT_EQ(host.takeLines(), Lines {"onUndefined $4"});
}

// Market data may come before the definition. The controller is then built with the default depths
// of the settings and empty texts, and later definitions don't rebuild it.
TEST(SecurityManagerTest, marketDataCreatesUndefinedSecuritiesWithDefaultDepths)
{
    HandlerSettings settings;
    settings.bookManagement.directBooks.defaultDepth = 5;
    settings.bookManagement.impliedBooks.defaultDepth = 3;
    RecordingHost host(settings, continuing());
    InstrumentSelection selection;
    selection.symbols = {"OTHER"};
    host.selectSecurities(selection);
    SecurityController* security = host.findSelected(11);
    ASSERT_NE(security, nullptr); // texts are empty: only securityIds can exclude it
    EXPECT_EQ(security->directBook->depth, 5);
    EXPECT_EQ(security->impliedBook->depth, 3);
    // Unlike a security made from a definition, which starts Latest, this one starts as
    // NaturallyRefreshed under the continuing settings.
    EXPECT_EQ(security->directBook->state, BookState::NaturallyRefreshed);
    // The second lookup returns the controller already filed, which is why the single onUndefined
    // line below covers both calls.
    EXPECT_EQ(host.findSelected(11), security);
    EXPECT_EQ(host.takeLines(), Lines {"onUndefined $11"});

    // Its definition arriving later changes nothing and is reported.
    define(host, spec(11, 'A', "LATE"));
    // The late definition brings symbol LATE and a direct depth of 10, and neither reaches the
    // controller.
    EXPECT_EQ(security->symbol, "");
    EXPECT_EQ(security->directBook->depth, 5);
    EXPECT_EQ(host.takeLines(), Lines {"onDefinition $11 InstrumentDefinitionFuture54"});

    // An excluded id is reported once and never found.
    selection.securityIds = {11};
    host.selectSecurities(selection);
    // The first call files 12 as unselected and reports it. The second finds it there and returns
    // null in silence.
    EXPECT_EQ(host.findSelected(12), nullptr);
    EXPECT_EQ(host.findSelected(12), nullptr);
    EXPECT_EQ(host.takeLines(), Lines {"onUndefined $12"});
}

TEST(SecurityManagerTest, reselectionMovesSecuritiesWithTheirBooks)
{
    RecordingHost host;
    define(host, spec(1, 'A', "A"));
    define(host, spec(2, 'A', "B"));
    SecurityController* first = find(host.selectedMap(), 1);
    // These values mark the controller, so the checks after the move can tell that it is the same
    // object with its sequence and book kept.
    first->rptSeq = 40;
    first->directBook->bids.resize(2, DirectPriceLevel());
    InstrumentSelection selection;
    selection.symbols = {"B"};
    host.selectSecurities(selection);
    host.takeLines();
    EXPECT_EQ(find(host.selectedMap(), 1), nullptr);
    EXPECT_EQ(find(host.unselectedMap(), 1), first);
    EXPECT_EQ(first->rptSeq, 40u);
    EXPECT_EQ(first->directBook->bids.size(), 2);
    // A null without an onUndefined line: 1 is known as unselected, so it is neither created again
    // nor reported again.
    EXPECT_EQ(host.findSelected(1), nullptr);
    EXPECT_NE(host.findSelected(2), nullptr);
    EXPECT_TRUE(host.takeLines().empty());
    InstrumentSelection out;
    host.selectedSecurities(out);
    EXPECT_EQ(out.symbols, selection.symbols);
}

// advance() returns true when the entry should be applied and stores its RptSeq. Repeats and older
// numbers return false. A jump is always reported by onGap and then throws, or under the
// continuing settings resets the books and is applied.
TEST(SecurityManagerTest, advanceUnderBothGapPolicies)
{
    constexpr std::uint32_t top = std::numeric_limits<std::uint32_t>::max();
    struct Case
    {
        const char* name;
        bool continueProcessing;
        std::uint32_t last;
        std::uint32_t incoming;
        bool applied;
        std::uint32_t rptSeqAfter;
        Lines lines;
        const char* error;
        bool emptied;
    };
    const char* gapText = "Gap detected on security level [securityId=7,lastRptSeq=7,incomingRptSeq=9]. ";
    // From 7, the number 9 skips 8. Strict handling throws and leaves the RptSeq at 7; continuing
    // stores 9, so the next expected number is 10. The step from the highest value to 0 is an
    // ordinary successor under both policies.
    const Case cases[] = {
        {"none yet takes any", false, 0, 5, true, 5, {}, nullptr, false},
        {"none yet takes a lower one", false, 0, 1, true, 1, {}, nullptr, false},
        {"successor", false, 7, 8, true, 8, {}, nullptr, false},
        {"repeat skipped", false, 7, 7, false, 7, {}, nullptr, false},
        {"older skipped", false, 7, 3, false, 7, {}, nullptr, false},
        {"gap throws", false, 7, 9, false, 7, {"onGap $7 rptSeq=9"}, gapText, false},
        {"wrap to 0", false, top, 0, true, 0, {}, nullptr, false},
        {"top after top-1", false, top - 1, top, true, top, {}, nullptr, false},
        {"continue: successor", true, 7, 8, true, 8, {}, nullptr, false},
        {"continue: older skipped", true, 7, 3, false, 7, {}, nullptr, false},
        {"continue: gap resets", true, 7, 9, true, 9, {"onGap $7 rptSeq=9"}, nullptr, true},
        {"continue: wrap to 0", true, top, 0, true, 0, {}, nullptr, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingHost host(HandlerSettings(), c.continueProcessing ? continuing() : SessionSettings());
        SecurityController* security = host.findSelected(7);
        host.takeLines();
        security->rptSeq = c.last;
        security->directBook->state = BookState::Latest;
        // Three levels serve as a marker: they are still there after a normal step and gone after
        // a reset. The state is set to Latest above for the same reason.
        security->directBook->offers.resize(3, DirectPriceLevel());
        bool applied = false;
        try
        {
            applied = host.advance(*security, c.incoming);
            // Reached when advance() did not throw, so a case that expects an error fails here.
            EXPECT_EQ(c.error, nullptr);
        }
        catch (const std::runtime_error& e)
        {
            ASSERT_NE(c.error, nullptr);
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        EXPECT_EQ(applied, c.applied);
        EXPECT_EQ(security->rptSeq, c.rptSeqAfter);
        EXPECT_EQ(host.takeLines(), c.lines);
        EXPECT_EQ(security->directBook->offers.size(), c.emptied ? 0 : 3);
        // An emptied book is no longer Latest, because levels changed before the gap may be
        // missing until new data brings them.
        EXPECT_EQ(security->directBook->state, c.emptied ? BookState::NaturallyRefreshed : BookState::Latest);
        EXPECT_EQ(security->directChanged, c.emptied);
        EXPECT_EQ(security->impliedChanged, c.emptied);
        // The reset sets both change flags and puts the security on the changed list. Without the
        // listing, the emptied books would not be reported at the next raise.
        EXPECT_EQ(host.changedSecurities().size(), c.emptied ? 1u : 0u);
        const Lines expectedLog = c.emptied ? Lines {std::string("Warning 7 ") + gapText} : Lines {};
        EXPECT_EQ(host.recordingLogger().records, expectedLog);
    }
}

TEST(SecurityManagerTest, booksEmptiedByAGapAreReportedAtTheNextRaise)
{
    RecordingHost host(HandlerSettings(), continuing());
    SecurityController* security = host.findSelected(7);
    security->rptSeq = 3;
    host.takeLines();
    // From 3 to 5 is a gap. The books are emptied at once but merely flagged, so onGap is recorded
    // here and the updates wait for the end of the message.
    ASSERT_TRUE(host.advance(*security, 5));
    // With all indicator bits set more than one of them would raise these books, yet each is
    // reported once, since its flag goes with the first raise.
    host.handleEndOfMessage(MatchEventIndicator(0xFF));
    EXPECT_EQ(host.takeLines(), (Lines {"onGap $7 rptSeq=5", "onBookUpdate $7 Direct", "onBookUpdate $7 Implied"}));
    EXPECT_TRUE(host.changedSecurities().empty());

    // The log line is written only when the logger gives an entry.
    host.recordingLogger().level = LogSeverity::Important;
    host.recordingLogger().records.clear();
    // At level Important a warning still gets its entry, and after the clear above it is the first
    // record. At level 0 the gap from 9 to 11 is handled the same way but leaves the count at 1.
    ASSERT_TRUE(host.advance(*security, 9));
    EXPECT_EQ(host.recordingLogger().records.size(), 1u);
    host.recordingLogger().level = static_cast<LogSeverity::Enum>(0);
    ASSERT_TRUE(host.advance(*security, 11));
    EXPECT_EQ(host.recordingLogger().records.size(), 1u);
}

// Bit 0x04 raises the order and direct books, 0x10 the implied books, and 0x80 everything still
// flagged, consolidated books included. Books go out kind by kind across the securities, so both
// Mbo updates come before the first Direct one.
TEST(SecurityManagerTest, endOfMessageTailRaisesByIndicatorBits)
{
    struct Case
    {
        const char* name;
        std::uint8_t bits;
        Lines lines;
        bool listEmptied;
    };
    const Case cases[] = {
        {"nothing", 0x00, {}, false},
        {"last trade only", 0x01, {}, false},
        {"last quote", 0x04, {"onBookUpdate $1 Mbo", "onBookUpdate $2 Mbo", "onBookUpdate $1 Direct"}, false},
        {"last implied", 0x10, {"onBookUpdate $1 Implied"}, false},
        // What LastQuoteMsg and LastImpliedMsg would have raised goes first.
        {"end of event",
         0x80,
         {"onBookUpdate $1 Mbo", "onBookUpdate $2 Mbo", "onBookUpdate $1 Direct", "onBookUpdate $1 Implied",
          "onBookUpdate $2 Consolidated"},
         true},
        {"all",
         0x94,
         {"onBookUpdate $1 Mbo", "onBookUpdate $2 Mbo", "onBookUpdate $1 Direct", "onBookUpdate $1 Implied",
          "onBookUpdate $2 Consolidated"},
         true},
    };
    HandlerSettings settings;
    // Order and consolidated books are switched on here because the table expects updates for them
    // as well as for the direct and implied books.
    settings.bookManagement.mboBooks.maintain = true;
    settings.bookManagement.consolidatedBooks.maintain = true;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingHost host(settings);
        RecordingHost::SecurityChangeTracker tracker(host);
        SecurityController* first = tracker.trackChange(1);
        SecurityController* second = tracker.trackChange(2);
        host.takeLines();
        // The flags are set by hand, after trackChange has listed both securities. Flags set on an
        // unlisted security would not be found by the raise.
        first->mboChanged = first->directChanged = first->impliedChanged = true;
        second->mboChanged = second->consolidatedChanged = true;
        host.handleEndOfMessage(MatchEventIndicator(c.bits));
        EXPECT_EQ(host.takeLines(), c.lines);
        // The partial raises clear flags but leave the securities listed; the end of the event
        // empties the list.
        EXPECT_EQ(host.changedSecurities().empty(), c.listEmptied);
    }
}

// Each block starts with its own host and tracker, since a tracker's answer depends on the id it
// was given before.
TEST(SecurityManagerTest, trackerSequences)
{
    // The same id twice is looked up once: the second call does not see that
    // the security left the database.
    {
        RecordingHost host;
        RecordingHost::SecurityChangeTracker tracker(host);
        SecurityController* security = tracker.trackChange(5);
        ASSERT_NE(security, nullptr);
        // The erase below drops the database's reference. Without this one the controller could be
        // freed while the tracker still points to it.
        RefPtr<SecurityController> keep(security);
        host.selectedMap().erase(5);
        EXPECT_EQ(tracker.trackChange(5), security);
        EXPECT_EQ(host.takeLines(), Lines {"onUndefined $5"});
        EXPECT_EQ(host.changedSecurities().size(), 1u);
    }
    // An excluded security: none, and the changed list stays as it was.
    {
        RecordingHost host;
        InstrumentSelection selection;
        selection.securityIds = {1};
        host.selectSecurities(selection);
        RecordingHost::SecurityChangeTracker tracker(host);
        // The caller must test for null: an excluded security has nothing to flag and must not get
        // onto the changed list.
        EXPECT_EQ(tracker.trackChange(2), nullptr);
        EXPECT_TRUE(host.changedSecurities().empty());
        EXPECT_EQ(host.takeLines(), Lines {"onUndefined $2"});
    }
    // SecurityID 0 first matches the starting id: no lookup, none returned.
    {
        RecordingHost host;
        RecordingHost::SecurityChangeTracker tracker(host);
        // A tracker starts with id 0 and no security, so asking for 0 first looks like a repeat of
        // the previous id and returns that null.
        EXPECT_EQ(tracker.trackChange(0), nullptr);
        EXPECT_TRUE(host.takeLines().empty());
        EXPECT_TRUE(host.selectedMap().empty());
    }
    // Flags left set when the list was emptied (a snapshot raises its own
    // security only) are cleared on re-entry.
    {
        RecordingHost host;
        RecordingHost::SecurityChangeTracker tracker(host);
        SecurityController* security = tracker.trackChange(3);
        security->directChanged = true;
        // Raising security 4 empties the whole list, but the flag of 3 stays set although 3 is no
        // longer listed.
        host.raiseBookUpdate(*tracker.trackChange(4));
        EXPECT_TRUE(host.changedSecurities().empty());
        EXPECT_TRUE(security->directChanged);
        RecordingHost::SecurityChangeTracker(host).trackChange(3);
        // Listing a security clears its old flags first. Otherwise the leftover flag would send
        // out an update for a change that belongs to an earlier listing.
        EXPECT_FALSE(security->directChanged);
        EXPECT_EQ(host.changedSecurities().size(), 1u);
    }
    // Per security change: moving on raises the previous security, and
    // finish() raises the last one.
    {
        HandlerSettings settings;
        // In this mode the tracker sends updates while walking a message and doesn't leave them
        // for the indicator bits.
        settings.bookManagement.updateNotification = BookUpdateNotification::OnSecurityChange;
        RecordingHost host(settings);
        RecordingHost::SecurityChangeTracker tracker(host);
        tracker.trackChange(1)->directChanged = true;
        // The same id again is no change of security, so the flag adds to the one set before and
        // both books go out together.
        tracker.trackChange(1)->impliedChanged = true;
        host.takeLines();
        // The update of 1 is sent before 2 is looked up, which puts onUndefined $2 last among the
        // lines.
        tracker.trackChange(2)->directChanged = true;
        EXPECT_EQ(host.takeLines(), (Lines {"onBookUpdate $1 Direct", "onBookUpdate $1 Implied", "onUndefined $2"}));
        // No further id follows to trigger the raise, so a walk that ends without finish() would
        // leave the last security unsent.
        tracker.finish();
        EXPECT_EQ(host.takeLines(), Lines {"onBookUpdate $2 Direct"});
        EXPECT_TRUE(host.changedSecurities().empty());
    }
}

// A deleted security must leave the changed list as well as the map, or the tail of the deleting
// message would raise books of a controller no longer filed.
TEST(SecurityManagerTest, deletingAPendingSecurityDropsItsNotifications)
{
    RecordingHost host;
    define(host, spec(4, 'A', "A"));
    RecordingHost::SecurityChangeTracker(host).trackChange(4)->directChanged = true;
    ASSERT_EQ(host.changedSecurities().size(), 1u);
    DefinitionSpec deletion = spec(4, 'D', "A");
    // All bits are set, so the tail tries to raise everything right after the deletion. The
    // missing onBookUpdate line shows that the pending change was dropped.
    deletion.matchEventIndicator = 0xFF;
    define(host, deletion);
    EXPECT_EQ(host.takeLines(), (Lines {"onDefinition $4 InstrumentDefinitionFuture54",
                                        "onDefinition $4 InstrumentDefinitionFuture54"}));
    EXPECT_TRUE(host.changedSecurities().empty());
    EXPECT_TRUE(host.selectedMap().empty());
}

// A book walk remembers the security it looked up last while that stays in
// the changed list. Whatever empties the list, deletes the security or
// changes the selection between two messages makes the next walk look it up
// (and list it) again.
TEST(SecurityManagerTest, walksLookTheSecurityUpAgainAfterChanges)
{
    struct Case
    {
        const char* name;
        std::function<void(RecordingHost&)> between;
        Lines lines; // of `between` and the second message
    };
    const std::string atomic = "onBookAtomicUpdate $5 type=0 action=0 level=1";
    const std::string direct = "onBookUpdate $5 Direct";
    const std::string deleted = "onDefinition $5 InstrumentDefinitionFuture54";
    // A reset drops the pending change, so just the second message's update goes out. Deselected,
    // 5 is still known and its entry is dropped without onUndefined. Deleted, it is unknown again
    // and is announced and created once more.
    const Case cases[] = {
        {"nothing between", [](RecordingHost&) {}, {atomic, direct}},
        {"end of event",
         [](RecordingHost& host) {
             // A refresh without entries, sent for its end-of-event bit alone, which raises the
             // pending book and empties the list.
             TestPacket end(bookRefreshPacket({}, 0x80));
             applyAll(host, end);
         },
         {direct, atomic, direct}},
        {"raise of the security", [](RecordingHost& host) { host.raiseBookUpdate(*host.findSelected(5)); },
         {direct, atomic, direct}},
        {"reset of the selected", [](RecordingHost& host) { host.reset(ResetSelected); }, {atomic, direct}},
        {"selection without it",
         [](RecordingHost& host) {
             InstrumentSelection selection;
             selection.securityIds = {9};
             host.selectSecurities(selection);
         },
         {direct}}, // its pending book still goes out, its entry is dropped
        {"deleted",
         [](RecordingHost& host) {
             DefinitionSpec deletion = spec(5, 'D', "A");
             // With no bits set the tail of the deletion raises nothing, so the lines show the
             // effect of the deletion itself.
             deletion.matchEventIndicator = 0;
             define(host, deletion);
         },
         {deleted, "onUndefined $5", atomic, direct}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        // Indicator 0 leaves the book of 5 pending and listed, the situation in which the walk
        // still remembers the security.
        TestPacket first(bookRefreshPacket({{'0', 0, 1, 100, 5, 1, 5}}, 0x00));
        applyAll(host, first);
        EXPECT_EQ(host.takeLines(), (Lines {"onUndefined $5", atomic}));
        c.between(host);
        // The entry is the same as in the first message, so differences between the cases come
        // from the step in between. 0x84 joins the bits for last quote and end of event, which
        // sends the book and empties the list.
        TestPacket second(bookRefreshPacket({{'0', 0, 1, 100, 5, 1, 5}}, 0x84));
        applyAll(host, second);
        EXPECT_EQ(host.takeLines(), c.lines);
        EXPECT_TRUE(host.changedSecurities().empty());
    }
}

TEST(SecurityManagerTest, resetsKeepOrDropTheDatabase)
{
    RecordingHost host;
    InstrumentSelection selection;
    selection.securityIds = {1};
    host.selectSecurities(selection);
    define(host, spec(1, 'A', "A"));
    define(host, spec(2, 'A', "B"));
    // These references keep both controllers alive through DropAll, so they can still be inspected
    // after the maps are empty.
    RefPtr<SecurityController> in(find(host.selectedMap(), 1));
    RefPtr<SecurityController> out(find(host.unselectedMap(), 2));
    // Selected and unselected controllers get the same marks, so that a reset reaching the wrong
    // one shows.
    for (SecurityController* security : {in.get(), out.get()})
    {
        security->rptSeq = 30;
        security->lastSeqNumber = 4;
        security->directBook->bids.resize(2, DirectPriceLevel());
        security->directBook->state = BookState::NaturallyRefreshed;
    }
    RecordingHost::SecurityChangeTracker(host).trackChange(1);

    // Puts the selected security back to its starting state: no RptSeq, no packet mark, empty
    // Latest books. The unselected one keeps all its marks, and both stay filed.
    host.reset(ResetSelected);
    EXPECT_EQ(in->rptSeq, 0u);
    EXPECT_EQ(in->lastSeqNumber, 0u);
    EXPECT_EQ(in->directBook->bids.size(), 0);
    EXPECT_EQ(in->directBook->state, BookState::Latest);
    EXPECT_EQ(out->rptSeq, 30u);
    EXPECT_EQ(out->directBook->bids.size(), 2);
    EXPECT_EQ(out->directBook->state, BookState::NaturallyRefreshed);
    EXPECT_TRUE(host.changedSecurities().empty());
    EXPECT_EQ(host.selectedMap().size(), 1u);
    EXPECT_EQ(host.unselectedMap().size(), 1u);

    // Fills the changed list again, because the first reset emptied it and DropAll must be seen to
    // do so too.
    RecordingHost::SecurityChangeTracker(host).trackChange(1);
    host.reset(DropAll);
    EXPECT_TRUE(host.selectedMap().empty());
    EXPECT_TRUE(host.unselectedMap().empty());
    EXPECT_TRUE(host.changedSecurities().empty());
    EXPECT_EQ(in->refCount, 1); // only the test holds them now
    EXPECT_EQ(out->refCount, 1);
    EXPECT_EQ(host.takeLines(), (Lines {"onDefinition $1 InstrumentDefinitionFuture54", "onDefinition $2 InstrumentDefinitionFuture54"}));
}

// When one processor replaces another, the selection is what passes between them. The null
// processor ignores packets but keeps the selection it is given, so it can hand it to the manager.
TEST(SecurityManagerTest, processorHandOver)
{
    InstrumentSelection selection;
    selection.symbols = {"A", "B"};
    selection.securityIds = {3};

    SecurityProcessor* null = makeNullSecurityProcessor();
    null->configure(SessionSettings());
    null->selectSecurities(selection);
    TestPacket packet(definitionPacket<InstrumentDefinitionFuture54>(spec(3, 'A', "A")));
    // The definition has no effect here. The same packet goes to the manager further down, where
    // it creates the security.
    applyAll(*null, packet);
    null->reset(DropAll);

    RecordingHost host;
    InstrumentSelection handed;
    // The selection is written into the test's own object, which lets the null processor be given
    // up before the values are compared.
    null->selectedSecurities(handed);
    host.selectSecurities(handed);
    null->loose(); // frees the null processor
    EXPECT_EQ(host.selection().symbols, selection.symbols);
    EXPECT_EQ(host.selection().securityIds, selection.securityIds);

    applyAll(host, packet);
    EXPECT_EQ(host.selectedMap().size(), 1u);
    // Given up, the manager keeps no securities; its selection goes on.
    SecurityProcessor& processor = host;
    InstrumentSelection back;
    processor.selectedSecurities(back);
    // Unlike the null processor, the manager is not freed by loose(): it is a local variable here
    // and is still used below. The call drops its securities, so the selection is read out before
    // it.
    processor.loose();
    EXPECT_TRUE(host.selectedMap().empty());
    EXPECT_EQ(back.symbols, selection.symbols);
}

// The estimate reserves room in the changed list up to maxSecurityEstimate. Without the limit,
// 4000000000 pointers of 8 bytes would ask for 32 GB.
TEST(SecurityManagerTest, estimateSecuritiesIsBounded)
{
    RecordingHost host;
    host.estimateSecurities(100);
    EXPECT_GE(host.changedSecurities().capacity(), 100u);
    host.estimateSecurities(4000000000ul);
    // The capacity must lie between maxSecurityEstimate and 10000, so a huge estimate is cut down
    // to the limit and not ignored.
    EXPECT_LT(host.changedSecurities().capacity(), 10000u);
    EXPECT_GE(host.changedSecurities().capacity(), maxSecurityEstimate);
}

}
}  // namespace SecurityManagerTestLocal
}
