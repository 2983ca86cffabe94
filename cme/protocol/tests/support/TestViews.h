// A typed view shaped like the book refresh of template 46 (root of 9 bytes,
// an entries group with GroupSize, an order-ID group with GroupSize8Byte),
// for tests, fuzzing and benchmarks of the framing alone.
#pragma once

#include "cme/protocol/BinaryGroup.h"
#include "cme/protocol/BinaryMessage.h"
#include "cme/protocol/BitSets.h"
#include "cme/protocol/Enumerations.h"
#include "cme/protocol/FieldReaders.h"
#include "cme/protocol/Typify.h"

namespace Quarn::CME::Telq::Testing
{

// Decodes a message in two levels: the message view reads the root fields and hands out two
// groups, whose entry views each read one entry. Accessors add fixed offsets to data() and do no
// bounds check of their own, so the declared minimum sizes must hold before they are called. Root
// offsets count from the message header, entry offsets from the start of the entry. The
// constructors are private, which leaves creation to ViewAccess.
class BookEntryView : public GroupEntry
{
public:
    // Must reach past the furthest field read below: the entry type is one byte at offset 26, so
    // 26 + 1 = 27.
    static constexpr std::uint16_t minimumSize_ = 27;
    static constexpr char name_[] = "IncrementalRefreshBook46.Entry";

    bool entryPx(Decimal& value) const noexcept { return Sbe::price(data(), Sbe::price9Exponent, value); }
    bool entrySize(int& value) const noexcept { return Sbe::optional(data() + 8, Sbe::nullInt32, value); }
    int securityId() const noexcept { return Sbe::required<int>(data() + 12); }
    unsigned int rptSeq() const noexcept { return Sbe::required<unsigned int>(data() + 16); }
    bool numberOfOrders(int& value) const noexcept { return Sbe::optional(data() + 20, Sbe::nullInt32, value); }
    unsigned char priceLevel() const noexcept { return Sbe::required<unsigned char>(data() + 24); }
    UpdateAction::Enum updateAction() const noexcept { return Sbe::enumeration<UpdateAction>(data() + 25); }
    EntryTypeBook::Enum entryType() const noexcept { return Sbe::enumeration<EntryTypeBook>(data() + 26); }

private:
    friend class Quarn::CME::Telq::ViewAccess;
    BookEntryView(const char* data, std::uint16_t size, std::uint16_t version) noexcept
        : GroupEntry(data, size, version)
    {
    }
};

class OrderIdEntryView : public GroupEntry
{
public:
    // The action byte at offset 21 is the last one read, hence 22; the bytes between the order ID
    // and offset 20 have no accessor.
    static constexpr std::uint16_t minimumSize_ = 22;
    static constexpr char name_[] = "IncrementalRefreshBook46.OrderIDEntry";

    unsigned long orderId() const noexcept { return Sbe::required<unsigned long>(data()); }
    bool referenceId(unsigned char& value) const noexcept
    {
        return Sbe::optional(data() + 20, Sbe::nullUInt8, value);
    }
    OrderUpdateAction::Enum orderUpdateAction() const noexcept
    {
        return Sbe::enumeration<OrderUpdateAction>(data() + 21);
    }

private:
    friend class Quarn::CME::Telq::ViewAccess;
    OrderIdEntryView(const char* data, std::uint16_t size, std::uint16_t version) noexcept
        : GroupEntry(data, size, version)
    {
    }
};

class BookView : public BinaryMessage
{
public:
    // Counts the root block without the message header: eight bytes of time plus one indicator
    // byte.
    static constexpr std::size_t minimumRootSize_ = 9;
    static constexpr char name_[] = "IncrementalRefreshBook46";

    using Entries = BinaryGroup<BookEntryView, GroupSize>;
    using OrderIds = BinaryGroup<OrderIdEntryView, GroupSize8Byte>;

    // Four two-byte header fields come first, so the root block starts at offset 8.
    Timestamp transactTime() const noexcept { return Sbe::utcTimestamp(data() + 8); }
    MatchEventIndicator matchEventIndicator() const noexcept { return Sbe::bitSet<MatchEventIndicator>(data() + 16); }
    Entries entries() const { return group<Entries>(); }
    // The entries group lies in front of this one, so its header type is named too.
    OrderIds orderIds() const { return group<OrderIds, GroupSize>(); }

private:
    friend class Quarn::CME::Telq::ViewAccess;
    explicit BookView(const BinaryMessage& message) noexcept
        : BinaryMessage(message)
    {
    }
};

}
