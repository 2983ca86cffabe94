// touchedSecurities: the securities a processed packet may have left its
// mark on, read again from the packet for the take-back.
#include "cme/channel/TouchedSecurities.h"

#include "cme/books/tests/support/TestMessages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace Quarn::CME::Telq
{
namespace
{

using Ids = std::vector<std::int32_t>;

// Entries built here differ in their security alone; rptSeq stays 1 even when one packet names the
// same security twice.
Testing::BookEntrySpec level(std::int32_t securityId)
{
    Testing::BookEntrySpec entry {'0', 0, 1, 4500000000000, 10, 1};
    entry.securityId = securityId;
    entry.rptSeq = 1;
    return entry;
}

// Each case writes its messages into one packet, then checks both results of touchedSecurities:
// the returned flag and the ids it fills in.
TEST(TouchedSecurities, EachSecurityNamedByAnEntryOrADefinitionOnce)
{
    struct Case
    {
        const char* name;
        std::function<void(Testing::SbeEncoder&)> messages;
        // False: every security.
        bool known;
        // Compared in order, by first mention in the packet: entries of 7, 8 and 7 again give {7,
        // 8}, and a definition of 9 before volume of 8 gives {9, 8}.
        Ids ids;
    };
    const Case cases[] = {
        {"heartbeats only", [](Testing::SbeEncoder& e) { e.message(12, 0); }, true, {}},
        {"book entries of 7, 8 and 7 again",
         [](Testing::SbeEncoder& e) { Testing::appendBookRefresh(e, {level(7), level(8), level(7)}, 0x84); }, true,
         {7, 8}},
        {"a definition of 9, a heartbeat, volume of 8",
         [](Testing::SbeEncoder& e) {
             Testing::DefinitionSpec spec;
             spec.securityId = 9;
             spec.symbol = "S9";
             Testing::appendDefinition<InstrumentDefinitionFuture54>(e, spec);
             e.message(12, 0);
             Testing::appendMessage<IncrementalRefreshVolume37>(
                 e, {{5799, 0x84}}, {Testing::GroupSpec {{{{271, 5}, {48, 8}, {83, 1}}}}});
         },
         true, {9, 8}},
        {"a trade of 5, statistics of 6",
         [](Testing::SbeEncoder& e) {
             Testing::appendMessage<IncrementalRefreshTradeSummary48>(
                 e, {{5799, 0x81}}, {Testing::GroupSpec {{{{270, 4500000000000}, {271, 1}, {48, 5}, {83, 1}}}}});
             Testing::appendMessage<IncrementalRefreshSessionStatistics51>(
                 e, {{5799, 0x84}}, {Testing::GroupSpec {{{{270, 4500000000000}, {48, 6}, {83, 1}}}}});
         },
         true, {5, 6}},
        {"a status and a quote request touch no book",
         [](Testing::SbeEncoder& e) {
             // Both messages name a security, 7 in the status and 8 in the quote request's group,
             // yet neither id is expected and the answer stays true.
             Testing::appendMessage<SecurityStatus30>(e, {{48, 7}, {5799, 0x84}});
             Testing::appendMessage<QuoteRequest39>(e, {{5799, 0x84}}, {Testing::GroupSpec {{{{48, 8}}}}});
         },
         true, {}},
        {"a channel reset after a book entry",
         [](Testing::SbeEncoder& e) {
             // The entry comes first to show that an id gathered before the reset is kept although
             // the result turns false.
             Testing::appendBookRefresh(e, {level(7)}, 0x84);
             Testing::appendMessage<ChannelReset4>(e, {{5799, 0x84}}, {Testing::GroupSpec {{{{1180, 310}}}}});
         },
         false, {7}},
        {"a message cut short after a book entry",
         [](Testing::SbeEncoder& e) {
             Testing::appendBookRefresh(e, {level(7)}, 0x84);
             // The second refresh stops after its start, so the securities it would name cannot be
             // read: the result is false, with 7 kept from the complete message before it.
             e.message(IncrementalRefreshBook46::templateId_, 4);
         },
         false, {7}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Testing::SbeEncoder encoder(1000007);
        c.messages(encoder);
        const std::vector<char> bytes = encoder.packet();
        // Fresh for each case, so no id carries over from the one before.
        Ids ids;
        EXPECT_EQ(c.known, touchedSecurities(Packet(bytes.data(), bytes.size()), ids));
        // Checked for a false result too, where the ids found so far are still expected.
        EXPECT_EQ(c.ids, ids);
    }
}

}
}
