// Arbitrary bytes as an MDP 3.0 packet: header, every message frame, and the
// repeating groups and entries of each message, read as a book refresh when
// the template id says so and as a chain of plain groups otherwise. Only the
// framing's own exceptions may come out; anything else is a finding.
#include "cme/protocol/Packet.h"
#include "cme/protocol/Typify.h"
#include "cme/protocol/tests/support/TestViews.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace
{

using namespace Quarn::CME::Telq;

class AnyEntry : public GroupEntry
{
public:
    static constexpr std::uint16_t minimumSize_ = 1;
    static constexpr char name_[] = "Any.Entry";

    unsigned char first() const noexcept { return Sbe::required<unsigned char>(data()); }

private:
    friend class Quarn::CME::Telq::ViewAccess;
    AnyEntry(const char* data, std::uint16_t size, std::uint16_t version) noexcept
        : GroupEntry(data, size, version)
    {
    }
};

// Three groups headed by GroupSize, the shape of most templates.
class AnyMessage : public BinaryMessage
{
public:
    static constexpr std::size_t minimumRootSize_ = 0;
    [[maybe_unused]] static constexpr char name_[] = "AnyMessage";

    using Group = BinaryGroup<AnyEntry, GroupSize>;
    Group first() const { return group<Group>(); }
    Group second() const { return group<Group, GroupSize>(); }
    Group third() const { return group<Group, GroupSize, GroupSize>(); }

private:
    friend class Quarn::CME::Telq::ViewAccess;
    explicit AnyMessage(const BinaryMessage& message) noexcept
        : BinaryMessage(message)
    {
    }
};

std::uint64_t readBook(const BinaryMessage& message)
{
    const Testing::BookView book = typify<Testing::BookView>(message);
    std::uint64_t sum = book.transactTime().ticks() + book.matchEventIndicator().value();
    const auto entries = book.entries();
    for (const auto entry : entries)
    {
        Decimal price;
        int value = 0;
        sum += entry.entryPx(price) ? static_cast<std::uint64_t>(price.mantissa) : 0;
        sum += entry.entrySize(value) + entry.numberOfOrders(value);
        sum += static_cast<std::uint64_t>(entry.securityId()) + entry.rptSeq() + entry.priceLevel();
        sum += static_cast<std::uint64_t>(entry.updateAction()) + static_cast<std::uint64_t>(entry.entryType());
    }
    if (!entries.empty())
        sum += entries[entries.count() - 1u].rptSeq();
    for (const auto order : book.orderIds())
    {
        unsigned char reference = 0;
        sum += order.orderId() + order.referenceId(reference) + static_cast<std::uint64_t>(order.orderUpdateAction());
    }
    return sum;
}

std::uint64_t readAny(const BinaryMessage& message)
{
    const AnyMessage any = typify<AnyMessage>(message);
    std::uint64_t sum = 0;
    for (const auto& group : {any.first(), any.second(), any.third()})
    {
        for (const auto entry : group)
            sum += entry.first();
        sum += group.length();
    }
    return sum;
}

volatile std::uint64_t s_sink;

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try
    {
        const Packet packet(data, size);
        std::uint64_t sum = packet.seqNumber() + packet.sendingTime().ticks();
        for (const BinaryMessage message : packet)
        {
            // A bad message still lets the walk go on to the next one, so
            // the frames behind it are exercised too.
            try
            {
                sum += message.templateId() == 46 || message.templateId() == 32 ? readBook(message)
                                                                                : readAny(message);
            }
            catch (const std::runtime_error&)
            {
            }
        }
        s_sink = sum;
    }
    catch (const std::runtime_error&)
    {
    }
    return 0;
}
