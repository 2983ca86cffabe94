// Messages for the tests of the security manager and the books, built with
// the protocol's test encoders, carried in SharedPackets of a real factory
// and handed to a SecurityProcessor as the channel model would.
//
//   TestPacket packet(definitionPacket<InstrumentDefinitionFuture54>({7, 'A', "ESZ4", ...}));
//   applyAll(host, packet);      // every message of the packet, in order
#pragma once

#include "cme/books/SecurityProcessor.h"
#include "cme/network/SharedPacket.h"
#include "cme/protocol/MessageDispatch.h"
#include "cme/protocol/tests/support/MessageFixtures.h"
#include "cme/protocol/tests/support/SbeEncoder.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <utility>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace Quarn::CME::Telq::Testing
{

// A SharedPacket of a real factory holding a copy of `bytes`.
class TestPacket
{
public:
    explicit TestPacket(const std::vector<char>& bytes)
        : factory_(bytes.size() < 64 ? 64 : bytes.size(), 4)
        , packet_(factory_.construct())
    {
        std::memcpy(packet_->payload(), bytes.data(), bytes.size());
        packet_->setData(packet_->payload(), bytes.size());
    }

    ~TestPacket() { packet_->release(); }

    TestPacket(const TestPacket&) = delete;
    TestPacket& operator=(const TestPacket&) = delete;

    SharedPacket& packet() noexcept { return *packet_; }

private:
    SharedPacketFactory factory_;
    SharedPacket* packet_;
};

// Hands each typed message to the processor as the realtime path does.
struct ApplyVisitor
{
    SecurityProcessor& processor;
    SharedPacket& packet;
    IncrementalRefreshBookProcessingSettings bookSettings {false, false};
    SnapshotFullRefreshProcessingSettings snapshotSettings {};

    template <typename Message>
    void operator()(const Message& message)
    {
        if constexpr (std::is_same_v<Message, IncrementalRefreshBook46> || std::is_same_v<Message, IncrementalRefreshBook32>)
            processor.apply(packet, message, bookSettings);
        else if constexpr (std::is_same_v<Message, SnapshotFullRefresh52> || std::is_same_v<Message, SnapshotFullRefresh38>)
            processor.apply(packet, message, snapshotSettings);
        else if constexpr (std::is_same_v<Message, ChannelReset4> || std::is_same_v<Message, AdminHeartbeat12>
                           || std::is_same_v<Message, AdminLogin15> || std::is_same_v<Message, AdminLogout16>)
            return;
        else
            processor.apply(packet, message);
    }
};

// Every message of the packet, in order.
inline void applyAll(SecurityProcessor& processor, TestPacket& packet)
{
    ApplyVisitor visitor {processor, packet.packet()};
    for (const BinaryMessage message : packet.packet())
        processTypified(message, visitor);
}

// Every message of the packet, in order, with the given processing
// settings; the text of a std::runtime_error that ends it, "" when none.
inline std::string applyText(SecurityProcessor& processor, TestPacket& packet,
                             IncrementalRefreshBookProcessingSettings bookSettings = {},
                             SnapshotFullRefreshProcessingSettings snapshotSettings = {})
{
    ApplyVisitor visitor {processor, packet.packet(), bookSettings, snapshotSettings};
    try
    {
        for (const BinaryMessage message : packet.packet())
            processTypified(message, visitor);
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "";
}

// Instrument definitions.

struct FeedTypeSpec
{
    // Up to 3 characters; shorter ones are NUL-padded.
    std::string type;
    std::int8_t depth;
};

struct DefinitionSpec
{
    std::int32_t securityId;
    char action = 'A';
    std::string symbol;
    std::string securityGroup;
    std::string asset;
    std::vector<FeedTypeSpec> feedTypes;
    // Entry size declared in the FeedTypes group header.
    std::uint16_t feedTypeEntrySize = 4;
    std::uint8_t matchEventIndicator = 0x80;
    // TotNumReports; 0 leaves it null.
    std::uint32_t totNumReports = 0;
};

// Writes a definition through the view's own layout table: the root fields
// the manager reads as the DefinitionSpec says, every other field absent, the
// FeedTypes group as it says and every other group empty.
class DefinitionWriter
{
public:
    DefinitionWriter(SbeEncoder& encoder, const DefinitionSpec& spec)
        : encoder_(encoder)
        , spec_(spec)
        , fields_(encoder, shape_, ignored_, 0)
    {
    }

    template <typename Encoding>
    void field(const Tag& tag, std::size_t offset)
    {
        switch (tag.number)
        {
        case 48: encoder_.set<std::int32_t>(offset, spec_.securityId); break;
        case 980: encoder_.set<char>(offset, spec_.action); break;
        case 55: encoder_.setText(offset, spec_.symbol, 20); break;
        case 1151: encoder_.setText(offset, spec_.securityGroup, 6); break;
        case 6937: encoder_.setText(offset, spec_.asset, 6); break;
        case 5799: encoder_.set<std::uint8_t>(offset, spec_.matchEventIndicator); break;
        case 911:
            if (spec_.totNumReports != 0)
                encoder_.set<std::uint32_t>(offset, spec_.totNumReports);
            else
                fields_.field<Encoding>(tag, offset);
            break;
        default: fields_.field<Encoding>(tag, offset);
        }
    }

    template <typename Entry, typename Header>
    void group(const Tag& tag)
    {
        if (tag.number != 1141)
        {
            encoder_.group(Entry::minimumSize_, 0);
            return;
        }
        encoder_.group(spec_.feedTypeEntrySize, static_cast<std::uint8_t>(spec_.feedTypes.size()));
        for (const FeedTypeSpec& feed : spec_.feedTypes)
        {
            encoder_.entry();
            if (spec_.feedTypeEntrySize >= 3)
                encoder_.setText(0, feed.type, 3);
            if (spec_.feedTypeEntrySize >= 4)
                encoder_.set<std::int8_t>(3, feed.depth);
        }
    }

private:
    SbeEncoder& encoder_;
    const DefinitionSpec& spec_;
    FixtureShape shape_ {Fill::Absent, 0, 0, 0};
    std::string ignored_;
    LayoutWriter fields_;
};

template <typename Definition>
void appendDefinition(SbeEncoder& encoder, const DefinitionSpec& spec)
{
    encoder.message(Definition::templateId_, std::uint16_t(Definition::minimumRootSize_));
    DefinitionWriter writer(encoder, spec);
    Definition::layout(writer);
}

template <typename Definition>
std::vector<char> definitionPacket(const DefinitionSpec& spec, std::uint32_t seqNumber = 1)
{
    SbeEncoder encoder(seqNumber);
    appendDefinition<Definition>(encoder, spec);
    return encoder.packet();
}

// Book refresh entries (templates 46 and 32).

struct BookEntrySpec
{
    char type;
    std::uint8_t action;
    std::uint8_t level;
    // Absent when unset.
    std::optional<std::int64_t> price {};
    std::optional<std::int32_t> size {};
    std::optional<std::int32_t> orders {};
    std::int32_t securityId = 7;
    std::uint32_t rptSeq = 0;
};

// Absent fields of a BookEntrySpec in tables.
inline constexpr std::optional<std::int64_t> noPrice;
inline constexpr std::optional<std::int32_t> none;

// A book refresh of template 46 (or 32) with the given entries and no order
// entries.
template <typename Message = IncrementalRefreshBook46>
void appendBookRefresh(SbeEncoder& encoder, const std::vector<BookEntrySpec>& entries,
                       std::uint8_t matchEventIndicator = 0x84)
{
    encoder.message(Message::templateId_, std::uint16_t(Message::minimumRootSize_));
    encoder.set<std::uint64_t>(8, 1700000000000000000ull);
    encoder.set<std::uint8_t>(16, matchEventIndicator);
    encoder.group(Message::Entry::minimumSize_, static_cast<std::uint8_t>(entries.size()));
    for (const BookEntrySpec& spec : entries)
    {
        encoder.entry();
        encoder.set<std::int64_t>(0, spec.price ? *spec.price : Sbe::nullPrice);
        encoder.set<std::int32_t>(8, spec.size ? *spec.size : Sbe::nullInt32);
        encoder.set<std::int32_t>(12, spec.securityId);
        encoder.set<std::uint32_t>(16, spec.rptSeq);
        encoder.set<std::int32_t>(20, spec.orders ? *spec.orders : Sbe::nullInt32);
        encoder.set<std::uint8_t>(24, spec.level);
        encoder.set<std::uint8_t>(25, spec.action);
        encoder.set<char>(26, spec.type);
    }
    encoder.group8(IncrementalRefreshBook46::OrderIDEntry::minimumSize_, 0);
}

template <typename Message = IncrementalRefreshBook46>
std::vector<char> bookRefreshPacket(const std::vector<BookEntrySpec>& entries, std::uint8_t matchEventIndicator = 0x84)
{
    SbeEncoder encoder;
    appendBookRefresh<Message>(encoder, entries, matchEventIndicator);
    return encoder.packet();
}

// The SBE bytes of one message and its typed view, for tests that take the
// entries of a message one by one.
template <typename Message>
class TypedMessage
{
public:
    explicit TypedMessage(std::vector<char> bytes)
        : bytes_(std::move(bytes))
        , view_(typify<Message>(BinaryMessage(bytes_.data(), static_cast<unsigned short>(bytes_.size()))))
    {
    }

    TypedMessage(const TypedMessage&) = delete;
    TypedMessage& operator=(const TypedMessage&) = delete;
    // The bytes stay where they are when the vector moves.
    TypedMessage(TypedMessage&&) = default;

    const Message& view() const noexcept { return view_; }

private:
    std::vector<char> bytes_;
    Message view_;
};

template <typename Message = IncrementalRefreshBook46>
TypedMessage<Message> bookRefresh(const std::vector<BookEntrySpec>& entries, std::uint8_t matchEventIndicator = 0x84)
{
    SbeEncoder encoder;
    appendBookRefresh<Message>(encoder, entries, matchEventIndicator);
    return TypedMessage<Message>(encoder.messageBytes());
}

// Any message, by FIX tags: the fields named in a FieldValues are written
// with their raw wire values (an integer of the field's width), every other
// field is absent (null, empty texts). Each group gets the entries listed for
// its position, in wire order, at its minimum entry size unless an entry size
// is given.
//
//   messagePacket<IncrementalRefreshVolume37>({{5799, 0x80}}, {{{{48, 7}, {83, 1}, {271, 50}}}});

struct FieldValue
{
    std::uint32_t tag;
    std::int64_t value;
};
using FieldValues = std::vector<FieldValue>;

struct GroupSpec
{
    std::vector<FieldValues> entries;
    // 0: the entry class's minimum.
    std::uint16_t entrySize = 0;
};

class TagWriter
{
public:
    TagWriter(SbeEncoder& encoder, const FieldValues& fields, const std::vector<GroupSpec>* groups)
        : encoder_(encoder)
        , fields_(fields)
        , groups_(groups)
        , absent_(encoder, shape_, ignored_, 0)
    {
    }

    template <typename Encoding>
    void field(const Tag& tag, std::size_t offset)
    {
        if constexpr (Encoding::size_ != 0)
        {
            for (const FieldValue& field : fields_)
            {
                if (field.tag != tag.number)
                    continue;
                const std::int64_t v = field.value;
                switch (Encoding::size_)
                {
                case 1: encoder_.set<std::uint8_t>(offset, static_cast<std::uint8_t>(v)); break;
                case 2: encoder_.set<std::uint16_t>(offset, static_cast<std::uint16_t>(v)); break;
                case 4: encoder_.set<std::uint32_t>(offset, static_cast<std::uint32_t>(v)); break;
                default: encoder_.set<std::uint64_t>(offset, static_cast<std::uint64_t>(v)); break;
                }
                return;
            }
            absent_.field<Encoding>(tag, offset);
        }
    }

    template <typename Entry, typename Header>
    void group(const Tag&)
    {
        const GroupSpec empty;
        const GroupSpec& spec = groups_ != nullptr && group_ < groups_->size() ? (*groups_)[group_] : empty;
        ++group_;
        const std::uint16_t size = spec.entrySize != 0 ? spec.entrySize : Entry::minimumSize_;
        const auto count = static_cast<std::uint8_t>(spec.entries.size());
        if constexpr (std::is_same_v<Header, GroupSize8Byte>)
            encoder_.group8(size, count);
        else
            encoder_.group(size, count);
        for (const FieldValues& entry : spec.entries)
        {
            encoder_.entry();
            if (size < Entry::minimumSize_)
                continue;
            TagWriter inner(encoder_, entry, nullptr);
            Entry::layout(inner);
        }
    }

private:
    SbeEncoder& encoder_;
    const FieldValues& fields_;
    const std::vector<GroupSpec>* groups_;
    std::size_t group_ = 0;
    FixtureShape shape_ {Fill::Absent, 0, 0, 0};
    std::string ignored_;
    LayoutWriter absent_;
};

template <typename Message>
void appendMessage(SbeEncoder& encoder, const FieldValues& root, const std::vector<GroupSpec>& groups = {})
{
    encoder.message(Message::templateId_, std::uint16_t(Message::minimumRootSize_));
    TagWriter writer(encoder, root, &groups);
    Message::layout(writer);
}

template <typename Message>
std::vector<char> messagePacket(const FieldValues& root, const std::vector<GroupSpec>& groups = {},
                                std::uint32_t seqNumber = 1)
{
    SbeEncoder encoder(seqNumber);
    appendMessage<Message>(encoder, root, groups);
    return encoder.packet();
}

}
