/*
 * Checks how a security database sorts securities into a selected and an unselected map, and how
 * two sequence rules decide whether incoming data may be applied. A security is made from the
 * pool, filed under the current selection and then looked up; a later selection moves what is
 * already filed. The database shares ownership of the controllers with the test, so the test can
 * inspect them after they are moved or erased. The database takes its memory from the pool and
 * must be destroyed before the pool is released. The sequence rules are called directly on a
 * controller, without a database lookup.
 */
#include "cme/books/SecurityDatabase.h"
#include "cme/books/SequenceGuard.h"
#include "cme/books/tests/support/TestMessages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Quarn::CME::Telq::Testing
{
namespace
{

// A database over a pool of the channel's default sizing.
class DatabaseRig
{
public:
    // The database is held in an optional so that it can be built once the pool exists and
    // destroyed by hand before the pool goes.
    DatabaseRig()
        : pool_(makeMemoryPool(16, 16, 256, 2))
    {
        database_.emplace(*pool_);
    }
    // The maps give their tables back to the pool before it goes.
    ~DatabaseRig()
    {
        // Members are destroyed after the destructor's body has run. Without this reset the
        // database would still hold its tables when the pool is released on the next line.
        database_.reset();
        pool_->release();
    }

    // A copy would hold the same pool pointer, and both destructors would release it.
    DatabaseRig(const DatabaseRig&) = delete;
    DatabaseRig& operator=(const DatabaseRig&) = delete;

    // Makes a controller with a direct depth of 10 but does not file it. The database knows
    // nothing of it until the test passes it to file(), which reads the group and symbol set here.
    RefPtr<SecurityController> make(std::int32_t id, const std::string& group = "", const std::string& symbol = "",
                                    BookState::Enum state = BookState::Latest)
    {
        SecurityBookDepths depths;
        depths.directDepth = 10;
        RefPtr<SecurityController> made =
            SecurityDatabase::create(id, depths, *pool_, HandlerSettings().bookManagement, state);
        made->securityGroup = group;
        made->symbol = symbol;
        return made;
    }

    SecurityDatabase& database() noexcept { return *database_; }

private:
    MemoryPool* pool_;
    std::optional<SecurityDatabase> database_;
};

// Each list that isn't empty has to contain the security's value, and a security without a group
// passes a group list. The result must agree in the return value of file(), both lookups,
// excluded() and the sizes of the two maps.
TEST(SecurityDatabaseTest, filesEachSecurityByTheSelection)
{
    struct Case
    {
        const char* name;
        std::vector<std::int32_t> ids;
        std::vector<std::string> groups;
        std::vector<std::string> symbols;
        std::int32_t id;
        const char* group;
        const char* symbol;
        bool selected;
    };
    // In the case where id and symbol must both hold, 5 is listed but GEH5 is not GEZ4, so the
    // security lands in the unselected map and counts as excluded.
    const Case cases[] = {
        {"empty selection takes all", {}, {}, {}, 5, "GE", "GEZ4", true},
        {"id listed", {5, 6}, {}, {}, 5, "GE", "GEZ4", true},
        {"id not listed", {6}, {}, {}, 5, "GE", "GEZ4", false},
        {"group listed", {}, {"GE", "ES"}, {}, 5, "ES", "ESZ4", true},
        {"group not listed", {}, {"GE"}, {}, 5, "ES", "ESZ4", false},
        {"empty group passes a group list", {}, {"GE"}, {}, 5, "", "ESZ4", true},
        {"id and symbol must both hold", {5}, {}, {"GEZ4"}, 5, "GE", "GEH5", false},
        {"id and symbol both hold", {5}, {}, {"GEZ4"}, 5, "GE", "GEZ4", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DatabaseRig rig;
        SecurityDatabase& database = rig.database();
        InstrumentSelection selection;
        selection.securityIds = c.ids;
        selection.securityGroups = c.groups;
        selection.symbols = c.symbols;
        database.select(selection);
        const RefPtr<SecurityController> security = rig.make(c.id, c.group, c.symbol);
        EXPECT_EQ(database.file(security), c.selected);
        EXPECT_EQ(database.lookupSelected(c.id), c.selected ? security.get() : nullptr);
        // Gives a counted reference where lookupSelected gives a plain pointer; both must lead to
        // the same controller.
        EXPECT_EQ(database.holdSelected(c.id).get(), c.selected ? security.get() : nullptr);
        EXPECT_EQ(database.excluded(c.id), !c.selected);
        EXPECT_EQ(database.selectedMap().size(), c.selected ? 1u : 0u);
        EXPECT_EQ(database.unselectedMap().size(), c.selected ? 0u : 1u);
        // Unknown ids are neither selected nor excluded.
        EXPECT_EQ(database.lookupSelected(c.id + 1), nullptr);
        EXPECT_FALSE(database.excluded(c.id + 1));
    }
}

TEST(SecurityDatabaseTest, aNewSelectionMovesSecuritiesBothWaysAndEraseForgetsThem)
{
    DatabaseRig rig;
    SecurityDatabase& database = rig.database();
    const RefPtr<SecurityController> ge = rig.make(1, "GE");
    const RefPtr<SecurityController> es = rig.make(2, "ES");
    EXPECT_TRUE(database.file(ge));
    EXPECT_TRUE(database.file(es));

    InstrumentSelection onlyEs;
    onlyEs.securityGroups = {"ES"};
    // Applies to securities already filed: GE goes to the unselected map and becomes excluded,
    // while ES stays where it is with the same controller.
    database.select(onlyEs);
    EXPECT_EQ(database.selection().securityGroups, onlyEs.securityGroups);
    EXPECT_EQ(database.lookupSelected(1), nullptr);
    EXPECT_TRUE(database.excluded(1));
    EXPECT_EQ(database.lookupSelected(2), es.get());

    database.select(InstrumentSelection());
    EXPECT_EQ(database.lookupSelected(1), ge.get());
    EXPECT_EQ(database.lookupSelected(2), es.get());
    EXPECT_TRUE(database.unselectedMap().empty());

    // Puts 1 in the unselected and 2 in the selected map again, so the two erase calls below cover
    // both maps.
    database.select(onlyEs);
    database.erase(1);
    database.erase(2);
    EXPECT_FALSE(database.excluded(1));
    EXPECT_EQ(database.lookupSelected(2), nullptr);
    EXPECT_TRUE(database.selectedMap().empty() && database.unselectedMap().empty());
    // The callers' references keep the controllers alive.
    EXPECT_EQ(ge->id, 1);
    EXPECT_EQ(es->id, 2);
}

TEST(SecurityDatabaseTest, resetSelectedResetsOnlyTheSelectedSecurities)
{
    DatabaseRig rig;
    SecurityDatabase& database = rig.database();
    InstrumentSelection onlyGe;
    onlyGe.securityGroups = {"GE"};
    database.select(onlyGe);
    // Both controllers start in a state other than Latest, so that a reset shows. GE will be filed
    // as selected and ES as unselected.
    const RefPtr<SecurityController> ge = rig.make(1, "GE", "", BookState::NaturallyRefreshed);
    const RefPtr<SecurityController> es = rig.make(2, "ES", "", BookState::NaturallyRefreshed);
    EXPECT_EQ(ge->directBook->state, BookState::NaturallyRefreshed);
    database.file(ge);
    database.file(es);
    ge->rptSeq = 7;
    es->rptSeq = 9;
    database.resetSelected();
    EXPECT_EQ(ge->rptSeq, 0u);
    EXPECT_EQ(ge->directBook->state, BookState::Latest);
    EXPECT_EQ(es->rptSeq, 9u);
    EXPECT_EQ(es->directBook->state, BookState::NaturallyRefreshed);
    database.clear();
    EXPECT_TRUE(database.selectedMap().empty() && database.unselectedMap().empty());
}

TEST(SequenceGuardTest, rptSeqRuleAndMarksTestOnTheirOwn)
{
    struct RptSeqCase
    {
        const char* name;
        std::uint32_t last;
        std::uint32_t incoming;
        bool continues;
        std::uint32_t after;
    };
    // A last value of 0 means no RptSeq yet. Otherwise the incoming number must be last + 1 in
    // 32-bit unsigned arithmetic, so 0xffffffff is followed by 0. After such a wrap the stored 0
    // again takes any number.
    const RptSeqCase rptSeqCases[] = {
        {"no RptSeq yet takes any", 0, 17, true, 17},
        {"next", 4, 5, true, 5},
        {"same", 5, 5, false, 5},
        {"older", 5, 3, false, 5},
        {"jump", 5, 7, false, 5},
        {"wrap to 0 continues", 0xffffffffu, 0, true, 0},
    };
    DatabaseRig rig;
    const RefPtr<SecurityController> security = rig.make(1);
    for (const RptSeqCase& c : rptSeqCases)
    {
        SCOPED_TRACE(c.name);
        security->rptSeq = c.last;
        // The call stores the incoming number when it returns true and leaves the old one when it
        // returns false. The result alone doesn't tell a repeat from a gap: 5 and 7 after 5 both
        // give false.
        EXPECT_EQ(continuesRptSeq(*security, c.incoming), c.continues);
        EXPECT_EQ(security->rptSeq, c.after);
    }

    struct MarksCase
    {
        const char* name;
        std::uint32_t lastSeq;
        std::uint64_t lastTime;
        std::uint32_t seq;
        std::uint64_t time;
        bool admitted;
        std::uint32_t seqAfter;
    };
    const std::uint64_t t = 1700000000000000000ull;
    // Orders are admitted when the packet number is not lower than the last one and the time is
    // strictly later. From (10, t), packet 10 at t + 1 passes, since a packet may bring more than
    // one update, but packet 11 at t is refused.
    const MarksCase marksCases[] = {
        {"newer packet, later time", 10, t, 11, t + 1, true, 11},
        {"same packet, later time", 10, t, 10, t + 1, true, 10},
        {"older packet", 10, t, 9, t + 1, false, 10},
        {"same time", 10, t, 11, t, false, 10},
        {"earlier time", 10, t, 11, t - 1, false, 10},
    };
    for (const MarksCase& c : marksCases)
    {
        SCOPED_TRACE(c.name);
        // The cases share one controller, so both marks are set again before each.
        security->lastSeqNumber = c.lastSeq;
        security->lastTransactTime = Timestamp(c.lastTime);
        DefinitionSpec spec;
        spec.securityId = 1;
        // The definition inside is just a filling; what the test needs is a packet that carries
        // the sequence number c.seq.
        TestPacket packet(definitionPacket<InstrumentDefinitionFuture54>(spec, c.seq));
        EXPECT_EQ(packet.packet().seqNumber(), c.seq);
        EXPECT_EQ(admitOrders(*security, packet.packet(), Timestamp(c.time)), c.admitted);
        EXPECT_EQ(security->lastSeqNumber, c.seqAfter);
        // The marks test sets only the sequence mark; the time stays.
        EXPECT_EQ(security->lastTransactTime, Timestamp(c.lastTime));
    }
}

}
}
