/*
 * Checks that processTypified picks the view class from the template ID in the message header,
 * refuses malformed messages before calling the processor, and reports unknown templates by
 * returning false. A table of known templates drives the first two tests: one patches each 16-bit
 * ID into the same bytes, the other shortens or ages a message of each template. Recorder notes in
 * a caller-owned optional which view it was handed, so an empty optional means it was not called.
 * The last test runs ExtractLoopSize through the same dispatch to read a report count from
 * definition messages.
 */
#include "cme/protocol/MessageDispatch.h"
#include "cme/protocol/tests/support/MessageFixtures.h"
#include "cme/protocol/tests/support/SbeEncoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace
{

using namespace Quarn::CME::Telq;
using namespace Quarn::CME::Telq::Testing;

// Expected properties of one view class, keyed in the table by template ID.
struct Known
{
    const char* name;
    // Root bytes without the 8-byte message header; 0 for a template that needs no root.
    std::size_t minimumRoot;
    // Power of ten applied to price mantissas: -7 in the older templates of the table, -9 from
    // template 46 on.
    std::int32_t priceExponent;
};

// The templates the library knows, with the root bytes each requires.
const std::map<std::uint16_t, Known> kKnown = {
    {4, {"ChannelReset4", 9, -7}},
    {12, {"AdminHeartbeat12", 0, -7}},
    {15, {"AdminLogin15", 1, -7}},
    {16, {"AdminLogout16", 180, -7}},
    {27, {"InstrumentDefinitionFuture27", 216, -7}},
    {29, {"InstrumentDefinitionSpread29", 195, -7}},
    {30, {"SecurityStatus30", 30, -7}},
    {32, {"IncrementalRefreshBook32", 9, -7}},
    {33, {"IncrementalRefreshDailyStatistics33", 9, -7}},
    {34, {"IncrementalRefreshLimitsBanding34", 9, -7}},
    {35, {"IncrementalRefreshSessionStatistics35", 9, -7}},
    {37, {"IncrementalRefreshVolume37", 9, -7}},
    {38, {"SnapshotFullRefresh38", 59, -7}},
    {39, {"QuoteRequest39", 32, -7}},
    {41, {"InstrumentDefinitionOption41", 213, -7}},
    {42, {"IncrementalRefreshTradeSummary42", 9, -7}},
    {43, {"IncrementalRefreshOrderBook43", 9, -7}},
    {44, {"SnapshotFullRefreshOrderBook44", 28, -7}},
    {46, {"IncrementalRefreshBook46", 9, -9}},
    {47, {"IncrementalRefreshOrderBook47", 9, -9}},
    {48, {"IncrementalRefreshTradeSummary48", 9, -9}},
    {49, {"IncrementalRefreshDailyStatistics49", 9, -9}},
    {50, {"IncrementalRefreshLimitsBanding50", 9, -9}},
    {51, {"IncrementalRefreshSessionStatistics51", 9, -9}},
    {52, {"SnapshotFullRefresh52", 59, -9}},
    {53, {"SnapshotFullRefreshOrderBook53", 28, -9}},
    {54, {"InstrumentDefinitionFuture54", 216, -9}},
    {55, {"InstrumentDefinitionOption55", 213, -9}},
    {56, {"InstrumentDefinitionSpread56", 195, -9}},
};

// What the processor saw of the view it was handed.
struct Seen
{
    std::string name;
    std::uint16_t templateId = 0;
    std::size_t minimumRoot = 0;
    std::int32_t priceExponent = 0;
};

// A processor that accepts whichever view class it is called with and copies that class's
// constants into the optional it refers to.
struct Recorder
{
    // A reference, so results outlive the temporary Recorder and the const call operator can still
    // assign through it.
    std::optional<Seen>& seen;

    template <typename Message>
    void operator()(const Message& message) const
    {
        // Rejects at compile time a dispatch that hands over something other than a message view.
        static_assert(std::is_base_of_v<BinaryMessage, Message>);
        EXPECT_FALSE(seen.has_value()) << "called twice";
        seen = Seen {Message::name_, message.templateId(), Message::minimumRootSize_,
                     Message::Generation::priceExponent_};
    }
};

// Every template id from 0 to 65535 over a message long enough for any
// template: exactly the known ones reach a view, of the right class.
TEST(MessageDispatch, EachKnownTemplateIdReachesItsViewAndNoOtherDoes)
{
    // 216 is the largest minimum root in the table, so no ID in the sweep can fail for lack of
    // bytes.
    SbeEncoder e;
    e.message(0, 216);
    std::vector<char> bytes = e.messageBytes();
    int dispatched = 0;
    // The counter is wider than 16 bits because a 16-bit one would wrap from 65535 to 0 and the
    // loop would not end.
    for (unsigned id = 0; id <= 0xFFFF; ++id)
    {
        const std::uint16_t templateId = static_cast<std::uint16_t>(id);
        // The template ID follows the 2-byte block length in the header, so patching bytes 2 and 3
        // turns the same message into another template.
        std::memcpy(bytes.data() + 2, &templateId, sizeof templateId);
        std::optional<Seen> seen;
        const bool known = processTypified(BinaryMessage(bytes.data(), static_cast<unsigned short>(bytes.size())),
                                           Recorder {seen});
        const auto expected = kKnown.find(templateId);
        ASSERT_EQ(known, expected != kKnown.end()) << id;
        ASSERT_EQ(seen.has_value(), known) << id;
        if (!known)
            continue;
        ++dispatched;
        SCOPED_TRACE(expected->second.name);
        EXPECT_EQ(seen->name, expected->second.name);
        EXPECT_EQ(seen->templateId, templateId);
        EXPECT_EQ(seen->minimumRoot, expected->second.minimumRoot);
        EXPECT_EQ(seen->priceExponent, expected->second.priceExponent);
    }
    // Pins the size of the table as well: dropping a template from both the table and the library
    // would otherwise pass.
    EXPECT_EQ(dispatched, 29);
}

// Dispatch types with every check of typify: a root one byte short of the
// template's minimum, or an old schema version, throws before the processor
// is called.
TEST(MessageDispatch, ShortOrOldMessagesThrowBeforeTheProcessor)
{
    for (const auto& [templateId, known] : kKnown)
    {
        SCOPED_TRACE(known.name);
        std::optional<Seen> seen;
        // A template without a minimum cannot be one byte short, and 0 - 1 would wrap to a huge
        // block length.
        if (known.minimumRoot > 0)
        {
            SbeEncoder e;
            e.message(templateId, static_cast<std::uint16_t>(known.minimumRoot - 1));
            const std::vector<char> bytes = e.messageBytes();
            try
            {
                processTypified(BinaryMessage(bytes.data(), static_cast<unsigned short>(bytes.size())),
                                Recorder {seen});
                ADD_FAILURE() << "accepted";
            }
            catch (const std::runtime_error& error)
            {
                EXPECT_EQ(std::string(error.what()), "Cannot construct " + std::string(known.name)
                                                         + " because not enough data to decode its content. ");
            }
        }
        // Typing repeats the header checks on the bytes as they are now.
        SbeEncoder current;
        // Exactly the minimum root at version 8, the oldest accepted, so the first dispatch has to
        // succeed.
        current.message(templateId, static_cast<std::uint16_t>(known.minimumRoot), 8);
        std::vector<char> bytes = current.messageBytes();
        const BinaryMessage message(bytes.data(), static_cast<unsigned short>(bytes.size()));
        seen.reset();
        EXPECT_TRUE(processTypified(message, Recorder {seen}));
        // Bytes 6 and 7 of the header hold the version. The message object refers to this buffer,
        // so it sees the change without being rebuilt.
        bytes[6] = 7;
        seen.reset();
        EXPECT_THROW(processTypified(message, Recorder {seen}), std::runtime_error);
        EXPECT_FALSE(seen.has_value());
    }
}

// A definition message of template `templateId` whose TotNumReports holds `wire`.
std::vector<char> definition(std::uint16_t templateId, std::uint32_t wire)
{
    // Borrows the shared fixture of the template. The text that build() also produces is of no use
    // here and is dropped.
    for (const TemplateFixture& fixture : templateFixtures())
    {
        if (fixture.templateId != templateId)
            continue;
        std::string expected;
        std::vector<char> bytes = fixture.build(absentShape, expected);
        // TotNumReports takes bytes 9 to 12, right after the one-byte field at 8, in the
        // definition templates used here.
        std::memcpy(bytes.data() + 9, &wire, sizeof wire);
        return bytes;
    }
    throw std::logic_error("no such template");
}

TEST(MessageDispatch, ExtractLoopSizeReadsTotNumReportsOfDefinitions)
{
    struct Case
    {
        const char* name;
        std::uint16_t templateId;
        std::uint32_t totNumReports;
        unsigned int before;
        bool known;
        unsigned int after;
    };
    // 4294967295 is null and leaves the holder as it was, while 4294967294 is still a count and 0
    // is a real value that replaces the 9. In the untouched cases the wire holds 5 and the holder
    // 11, so a wrong read would show.
    const Case cases[] = {
        {"future 27", 27, 5, 0, true, 5},
        {"spread 29", 29, 7, 0, true, 7},
        {"option 41", 41, 1, 0, true, 1},
        {"future 54", 54, 120000, 0, true, 120000},
        {"option 55", 55, 4294967294u, 0, true, 4294967294u},
        {"spread 56", 56, 0, 9, true, 0},
        {"null keeps the holder", 27, 4294967295u, 3, true, 3},
        {"null keeps the holder, 55", 55, 4294967295u, 0, true, 0},
        // Bytes 9 to 12 of these templates are other fields.
        {"quote request untouched", 39, 5, 11, true, 11},
        {"snapshot untouched", 52, 5, 11, true, 11},
        {"book untouched", 46, 5, 11, true, 11},
        {"unknown template 13", 13, 5, 11, false, 11},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<char> bytes;
        if (c.templateId == 27 || c.templateId == 29 || c.templateId == 41 || c.templateId >= 54)
            bytes = definition(c.templateId, c.totNumReports);
        else
        {
            // A root of 216 bytes is enough for these templates, so the outcome depends on the
            // template ID and not on a short message.
            SbeEncoder e;
            e.message(c.templateId, 216).set<std::uint32_t>(9, c.totNumReports);
            bytes = e.messageBytes();
        }
        ExtractLoopSize holder;
        holder.loopSize = c.before;
        EXPECT_EQ(processTypified(BinaryMessage(bytes.data(), static_cast<unsigned short>(bytes.size())), holder),
                  c.known);
        EXPECT_EQ(holder.loopSize, c.after);
    }

    // A definition too short for its template throws as during processing.
    SbeEncoder e;
    // Template 29 needs 195 root bytes and gets 194. The count of 5 is present at byte 9, yet the
    // holder stays 0 because the size is checked first.
    e.message(29, 194).set<std::uint32_t>(9, 5);
    const std::vector<char> bytes = e.messageBytes();
    ExtractLoopSize holder;
    EXPECT_THROW(processTypified(BinaryMessage(bytes.data(), static_cast<unsigned short>(bytes.size())), holder),
                 std::runtime_error);
    EXPECT_EQ(holder.loopSize, 0u);
}

}
