// The layout tables of the message views, and what they generate.
//
// Each template's layout is written once, as X-macro tables next to a byte
// diagram: one table per block (the root block, each group's entry) and one
// table of its repeating groups. A field row is
//
//   F(accessor, FixName, tag, offset, Encoding)
//
// with the offset counted from the message start (root fields; the SBE
// header takes bytes 0 to 7) or from the entry start (entry fields),
// Sbe::noOffset for a constant, and the Encoding of FieldEncodings.h last
// (it may contain commas). Rows stand in the order the texts print them. A
// field table is called as TABLE(F, G), G being the message's generation,
// which its rows use for PRICE exponents and generation-dependent presence.
// A group row is
//
//   X(Message, G, position, accessor, GroupName, EntryClass, tag, Header, FIELDS)
//
// with the position counted from 1 in wire order and FIELDS the entry table.
// QUARN_CME_MESSAGE_VIEW turns the tables of one template into its view:
//
// - one accessor per field: required fields by value, optional ones as
//   bool accessor(Value&), which leaves the argument untouched when absent;
// - the nested entry class of each group (Message::EntryClass, named
//   "Message.EntryClass" in errors), the group type Message::GroupName and
//   its accessors: accessor(), which walks from the root block over the
//   groups before it, checking each, on every call, and for every group but
//   the first accessor(previous), which takes the group before it from the
//   same view and reads only its own header. Each group type names the
//   header of the group after it, which its own entry check proves too, so
//   taking the groups in order costs one header read each and one check per
//   group besides the first group's header check;
// - minimumRootSize_ and each entry's minimumSize_: the end of the last
//   field, so typify and group access never let a read leave the message;
// - the field walk serialize(context), which hands every present field to
//   the context in table order, and the group heads and entries between:
//       context.beginCompound(MessageHead) ... endCompound(MessageHead)
//       context.field(Tag, value)              present fields only
//       context.beginCompound(GroupHead)       per group, count = numInGroup
//         context.beginCompound(CompoundHead)  per entry
//         ... context.endCompound(CompoundHead)
//       context.endCompound(GroupHead)
//   A framing failure met on the way (a group that does not fit, entries
//   shorter than their minimum) throws out of the walk after what was
//   handed over before it;
// - layout(visitor), the table itself as calls visitor.field<Encoding>(Tag,
//   offset) and visitor.group<EntryClass, Header>(Tag), for test encoders.
//
// Views are zero-copy and inline; see BinaryMessage.h for lifetime and threads.
#pragma once

#include "cme/protocol/BinaryGroup.h"
#include "cme/protocol/BinaryMessage.h"
#include "cme/protocol/FieldEncodings.h"
#include "cme/protocol/StrRef.h"
#include "cme/protocol/Typify.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <utility>

namespace Quarn::CME::Telq
{

// The identity of a field or group in both texts: its FIX name and tag.
struct Tag
{
    const char* name;
    std::uint32_t number;
};

// The head of a message: the class name and the FIX MsgType (35).
struct MessageHead
{
    const char* name;
    StrRef messageType;
};

// The head of a repeating group, with its numInGroup.
struct GroupHead
{
    Tag tag;
    unsigned count;
};

// The head of one group entry.
struct CompoundHead
{
};

namespace Sbe
{

// Offset of a constant field, which has no wire bytes.
inline constexpr std::size_t noOffset = 0;

template <typename... T>
struct TypeList
{
};

template <std::size_t I, typename List>
struct TypeAtImpl;

template <std::size_t I, typename Head, typename... Tail>
struct TypeAtImpl<I, TypeList<Head, Tail...>> : TypeAtImpl<I - 1, TypeList<Tail...>>
{
};

template <typename Head, typename... Tail>
struct TypeAtImpl<0, TypeList<Head, Tail...>>
{
    using type = Head;
};

template <std::size_t I, typename List>
using TypeAt = typename TypeAtImpl<I, List>::type;

// TypeAt, or void past the end of the list.
template <std::size_t I, typename List, typename = void>
struct TypeAtOrVoidImpl
{
    using type = void;
};

template <std::size_t I, typename... T>
struct TypeAtOrVoidImpl<I, TypeList<T...>, std::enable_if_t<(I < sizeof...(T))>>
{
    using type = TypeAt<I, TypeList<T...>>;
};

template <std::size_t I, typename List>
using TypeAtOrVoid = typename TypeAtOrVoidImpl<I, List>::type;

// The first byte past a field at `offset`; 0 for a constant.
template <typename Encoding>
constexpr std::size_t fieldEnd(std::size_t offset) noexcept
{
    return Encoding::size_ == 0 ? 0 : offset + Encoding::size_;
}

constexpr std::size_t largest(std::initializer_list<std::size_t> values) noexcept
{
    std::size_t result = 0;
    for (const std::size_t value : values)
        result = value > result ? value : result;
    return result;
}

// Hands a field to the context, unless it is optional and absent. `get` calls
// the field's accessor, so the walk shows exactly what the accessor returns.
template <typename Encoding, typename Context, typename Get>
inline void walkField(Context& context, const Tag& tag, const Get& get)
{
    if constexpr (Encoding::optional_)
    {
        typename Encoding::Value value {};
        if (get(value))
            context.field(tag, value);
    }
    else
    {
        context.field(tag, get());
    }
}

template <typename Context, typename Group>
QUARN_CME_ALWAYS_INLINE void walkGroup(Context& context, const Tag& tag, const Group& group)
{
    const GroupHead head {tag, group.count()};
    context.beginCompound(head);
    for (const auto entry : group)
        entry.serialize(context);
    context.endCompound(head);
}

}

}

// Field rows.
#define QUARN_CME_FIELD_ACCESSOR(accessor, Name, tag, offset, ...)                                                \
    template <typename Encoding_ = __VA_ARGS__, std::enable_if_t<!Encoding_::optional_, int> = 0>                 \
    typename Encoding_::Value accessor() const noexcept                                                           \
    {                                                                                                              \
        return Encoding_::read(data() + (offset));                                                                 \
    }                                                                                                              \
    template <typename Encoding_ = __VA_ARGS__, std::enable_if_t<Encoding_::optional_, int> = 0>                  \
    bool accessor(typename Encoding_::Value& value) const noexcept                                                 \
    {                                                                                                              \
        return Encoding_::read(data() + (offset), value);                                                          \
    }

#define QUARN_CME_FIELD_END(accessor, Name, tag, offset, ...) , ::Quarn::CME::Telq::Sbe::fieldEnd<__VA_ARGS__>(offset)

#define QUARN_CME_FIELD_WALK(accessor, Name, tag, offset, ...)                                                    \
    ::Quarn::CME::Telq::Sbe::walkField<__VA_ARGS__>(context, ::Quarn::CME::Telq::Tag {#Name, tag},               \
                                                    [this](auto&... value) { return this->accessor(value...); });

#define QUARN_CME_FIELD_LAYOUT(accessor, Name, tag, offset, ...)                                                  \
    visitor.template field<__VA_ARGS__>(::Quarn::CME::Telq::Tag {#Name, tag}, std::size_t(offset));

// Group rows.
#define QUARN_CME_ENTRY_VIEW(Message, G, position, accessor, GroupName, EntryClass, tag, Header, FIELDS)          \
    class EntryClass : public ::Quarn::CME::Telq::GroupEntry                                                       \
    {                                                                                                              \
    public:                                                                                                        \
        static constexpr char name_[] = #Message "." #EntryClass;                                                  \
        static constexpr std::uint16_t minimumSize_ = static_cast<std::uint16_t>(                                  \
            ::Quarn::CME::Telq::Sbe::largest({std::size_t(0) FIELDS(QUARN_CME_FIELD_END, G)}));                    \
                                                                                                                   \
        FIELDS(QUARN_CME_FIELD_ACCESSOR, G)                                                                        \
                                                                                                                   \
        template <typename Context>                                                                                \
        void serialize(Context& context) const                                                                     \
        {                                                                                                          \
            const ::Quarn::CME::Telq::CompoundHead head {};                                                        \
            context.beginCompound(head);                                                                           \
            FIELDS(QUARN_CME_FIELD_WALK, G)                                                                        \
            context.endCompound(head);                                                                             \
        }                                                                                                          \
                                                                                                                   \
        template <typename Visitor>                                                                                \
        static void layout(Visitor& visitor)                                                                       \
        {                                                                                                          \
            FIELDS(QUARN_CME_FIELD_LAYOUT, G)                                                                      \
        }                                                                                                          \
                                                                                                                   \
    private:                                                                                                       \
        friend class ::Quarn::CME::Telq::ViewAccess;                                                               \
        EntryClass(const char* data, std::uint16_t size, std::uint16_t version) noexcept                           \
            : GroupEntry(data, size, version)                                                                      \
        {                                                                                                          \
        }                                                                                                          \
    };                                                                                                             \
    using GroupName = ::Quarn::CME::Telq::BinaryGroup<                                                         \
        EntryClass, ::Quarn::CME::Telq::Header, unsigned short,                                                    \
        ::Quarn::CME::Telq::Sbe::TypeAtOrVoid<(position) + 1, GroupHeaders_>>;

#define QUARN_CME_GROUP_HEADER(Message, G, position, accessor, GroupName, EntryClass, tag, Header, FIELDS)        \
    , ::Quarn::CME::Telq::Header

#define QUARN_CME_GROUP_TYPE(Message, G, position, accessor, GroupName, EntryClass, tag, Header, FIELDS) , GroupName

// accessor(previous) exists from the second group on: for the first,
// TypeAt<0> is void and the enable_if removes the overload.
#define QUARN_CME_GROUP_ACCESSOR(Message, G, position, accessor, GroupName, EntryClass, tag, Header, FIELDS)      \
    QUARN_CME_ALWAYS_INLINE GroupName accessor() const                                                             \
    {                                                                                                              \
        return groupAt_<GroupName>(std::make_index_sequence<(position) - 1>());                                    \
    }                                                                                                              \
    template <std::size_t Position_ = (position), std::enable_if_t<(Position_ > 1), int> = 0>                      \
    QUARN_CME_ALWAYS_INLINE GroupName accessor(                                                                    \
        const ::Quarn::CME::Telq::Sbe::TypeAt<Position_ - 1, Groups_>& previous) const                             \
    {                                                                                                              \
        return groupAfter_<GroupName>(previous, std::make_index_sequence<(position) - 1>());                       \
    }

#define QUARN_CME_GROUP_WALK(Message, G, position, accessor, GroupName, EntryClass, tag, Header, FIELDS)          \
    ::Quarn::CME::Telq::Sbe::walkGroup(context, ::Quarn::CME::Telq::Tag {#GroupName, tag},                        \
                                       nextGroup<GroupName, ((position) > 1) || firstHeaderProven<FirstHeader_>>(groupCursor));

#define QUARN_CME_GROUP_LAYOUT(Message, G, position, accessor, GroupName, EntryClass, tag, Header, FIELDS)        \
    visitor.template group<EntryClass, ::Quarn::CME::Telq::Header>(::Quarn::CME::Telq::Tag {#GroupName, tag});

// Empty tables, for templates without root fields or without groups.
#define QUARN_CME_NO_FIELDS(F, G)
#define QUARN_CME_NO_GROUPS(X, Message, G)

// The view of template `templateId`, class `Message`, FIX MsgType
// `messageType`, generation `G` (Sbe::FirstGeneration or
// Sbe::SecondGeneration), root table ROOT and group table GROUPS. Expands
// inside namespace Quarn::CME::Telq.
#define QUARN_CME_MESSAGE_VIEW(Message, templateId, messageType, G, ROOT, GROUPS)                                 \
    class Message : public ::Quarn::CME::Telq::BinaryMessage                                                       \
    {                                                                                                              \
    public:                                                                                                        \
        using Generation = ::Quarn::CME::Telq::Sbe::G;                                                             \
        static constexpr std::uint16_t templateId_ = templateId;                                                   \
        static constexpr char name_[] = #Message;                                                                  \
        static constexpr char messageType_[] = messageType;                                                        \
        static constexpr std::size_t minimumRootSize_ =                                                            \
            ::Quarn::CME::Telq::Sbe::largest({::Quarn::CME::Telq::messageHeaderSize ROOT(QUARN_CME_FIELD_END,      \
                                                                                          Generation)})            \
            - ::Quarn::CME::Telq::messageHeaderSize;                                                               \
                                                                                                                   \
        ROOT(QUARN_CME_FIELD_ACCESSOR, Generation)                                                                 \
                                                                                                                   \
    private:                                                                                                       \
        using GroupHeaders_ =                                                                                      \
            ::Quarn::CME::Telq::Sbe::TypeList<void GROUPS(QUARN_CME_GROUP_HEADER, Message, Generation)>;           \
                                                                                                                   \
    public:                                                                                                        \
        GROUPS(QUARN_CME_ENTRY_VIEW, Message, Generation)                                                          \
                                                                                                                   \
    private:                                                                                                       \
        using Groups_ = ::Quarn::CME::Telq::Sbe::TypeList<void GROUPS(QUARN_CME_GROUP_TYPE, Message, Generation)>; \
                                                                                                                   \
    public:                                                                                                        \
        GROUPS(QUARN_CME_GROUP_ACCESSOR, Message, Generation)                                                      \
                                                                                                                   \
        template <typename Context>                                                                                \
        void serialize(Context& context) const                                                                     \
        {                                                                                                          \
            const ::Quarn::CME::Telq::MessageHead head {name_, ::Quarn::CME::Telq::StrRef(messageType_,            \
                                                                                          sizeof messageType_ - 1)}; \
            context.beginCompound(head);                                                                           \
            ROOT(QUARN_CME_FIELD_WALK, Generation)                                                                 \
            /* The groups in order, each located where the one before ends. */                                     \
            using FirstHeader_ = ::Quarn::CME::Telq::Sbe::TypeAtOrVoid<1, GroupHeaders_>;                          \
            [[maybe_unused]] const char* groupCursor = firstGroupCursor<FirstHeader_>();                           \
            GROUPS(QUARN_CME_GROUP_WALK, Message, Generation)                                                      \
            context.endCompound(head);                                                                             \
        }                                                                                                          \
                                                                                                                   \
        template <typename Visitor>                                                                                \
        static void layout([[maybe_unused]] Visitor& visitor)                                                      \
        {                                                                                                          \
            ROOT(QUARN_CME_FIELD_LAYOUT, Generation)                                                               \
            GROUPS(QUARN_CME_GROUP_LAYOUT, Message, Generation)                                                    \
        }                                                                                                          \
                                                                                                                   \
    private:                                                                                                       \
        friend class ::Quarn::CME::Telq::ViewAccess;                                                               \
                                                                                                                   \
        template <typename Group, std::size_t... I>                                                                \
        QUARN_CME_ALWAYS_INLINE Group groupAt_(std::index_sequence<I...>) const                                    \
        {                                                                                                          \
            return group<Group, ::Quarn::CME::Telq::Sbe::TypeAt<I + 1, GroupHeaders_>...>();                       \
        }                                                                                                          \
                                                                                                                   \
        template <typename Group, typename Previous, std::size_t... I>                                             \
        QUARN_CME_ALWAYS_INLINE Group groupAfter_(const Previous& previous, std::index_sequence<I...>) const       \
        {                                                                                                          \
            return groupAfter<Group, ::Quarn::CME::Telq::Sbe::TypeAt<I + 1, GroupHeaders_>...>(previous);          \
        }                                                                                                          \
                                                                                                                   \
        explicit Message(const ::Quarn::CME::Telq::BinaryMessage& message) noexcept                                \
            : BinaryMessage(message)                                                                               \
        {                                                                                                          \
        }                                                                                                          \
    };
