// The two renderings of a message's field walk (serialize, MessageLayout.h):
// ObjectSerializationContext writes the readable text, FixSerializationContext
// the FIX tag=value text. Both append to a caller's string and never clear it.
//
// Readable:  IncrementalRefreshBook46 [TransactTime(60)=20240102-00:00:00.000000000,
//            MatchEventIndicator(5799)=[EndOfEvent],Entries(268) [[MDEntryPx(270)=4500.25,...],[...]],
//            OrderIDEntries(37705) []]
// FIX:       8=FIXT.1.1|9=0|35=X|60=...|5799=128|268=2|270=4500.25|...|37705=0|10=000|
//            (| standing for SOH, the byte 1)
//
// The readable text needs one remembered state, whether the next item must be
// preceded by a comma: a field sets it, a head clears it after writing the
// comma it asked for, and the end of a compound sets it. One flag for the
// whole message yields exactly the text of a fresh flag per group, since
// every group and entry head clears it before its content.
//
// Wire values go into log lines, so neither text lets a wire byte break one:
// any byte of a text or character field outside printable ASCII is written as
// \xHH. In the readable text an enumeration value outside its list is written
// as the number of its wire byte, so tracing never fails on a value the
// exchange adds later; the FIX text writes every enumeration by wire value.
//
// Internal to the library. Thread safety: a context belongs to one thread.
#pragma once

#include "cme/protocol/BitSets.h"
#include "cme/protocol/EnumerationNames.h"
#include "cme/protocol/MaturityMonthYear.h"
#include "cme/protocol/MessageLayout.h"
#include "cme/protocol/TextValues.h"

#include <string>
#include <type_traits>

namespace Quarn::CME::Telq
{

namespace ReadableValues
{

using TextValues::appendValue;

// The lead character (none when it is NUL), the tag's text and `trail`.
void appendTag(std::string& out, char lead, const Tag& tag, const char* trail);

// The bracketed names of the set bits.
void appendValue(std::string& out, MatchEventIndicator value);
void appendValue(std::string& out, SettlPriceType value);
void appendValue(std::string& out, InstAttribValue value);
// [year=y,month=m,day=d,week=w], absent parts left out.
void appendValue(std::string& out, const MaturityMonthYear& value);

// The value's name, or the number of its wire byte outside the list.
template <typename Enum, std::enable_if_t<std::is_enum_v<Enum>, int> = 0> void appendValue(std::string& out, Enum value)
{
    if (const char* name = enumerationName(value))
        out.append(name);
    else
        appendValue(out, static_cast<unsigned char>(value));
}

}

namespace FixValues
{

using TextValues::appendValue;

// The raw bits in decimal.
void appendValue(std::string& out, MatchEventIndicator value);
void appendValue(std::string& out, SettlPriceType value);
void appendValue(std::string& out, InstAttribValue value);
// The FIX MonthYear: YYYYMM, YYYYMMDD or YYYYMMwW.
void appendValue(std::string& out, const MaturityMonthYear& value);

// The wire value: the number of an integer-coded enumeration's byte, the
// character of a character-coded one.
template <typename Enum, std::enable_if_t<std::is_enum_v<Enum>, int> = 0> void appendValue(std::string& out, Enum value)
{
    appendValue(out, static_cast<typename EnumerationWire<Enum>::type>(value));
}

}

class ObjectSerializationContext
{
public:
    explicit ObjectSerializationContext(std::string& out) noexcept
        : out_(&out)
        , separatorPending_(false)
    {
    }

    // "Name [" (no blank when the name is null)
    void beginCompound(const MessageHead& head);
    // "Name(tag) ["
    void beginCompound(const GroupHead& head);
    // "["
    void beginCompound(const CompoundHead& head);

    template <typename Head> void endCompound(const Head&)
    {
        out_->push_back(']');
        separatorPending_ = true;
    }

    // "Name(tag)=value"
    template <typename T> void field(const Tag& tag, const T& value)
    {
        beginField(tag);
        ReadableValues::appendValue(*out_, value);
    }

private:
    void separate();
    void beginField(const Tag& tag);

    std::string* out_;
    bool separatorPending_;
};

class FixSerializationContext
{
public:
    static constexpr char separator_ = '\x01';

    explicit FixSerializationContext(std::string& out) noexcept
        : out_(&out)
    {
    }

    // The header: BeginString, a BodyLength of 0 and MsgType.
    void beginCompound(const MessageHead& head);
    // The trailer: a CheckSum of 000.
    void endCompound(const MessageHead& head);
    // The group's count tag and numInGroup; written also for an empty group.
    void beginCompound(const GroupHead& head);
    void endCompound(const GroupHead&) noexcept { }
    // Entries are not delimited: the first field of each starts the repetition.
    void beginCompound(const CompoundHead&) noexcept { }
    void endCompound(const CompoundHead&) noexcept { }

    // "tag=value" and SOH
    template <typename T> void field(const Tag& tag, const T& value)
    {
        beginField(tag);
        FixValues::appendValue(*out_, value);
        out_->push_back(separator_);
    }

private:
    void beginField(const Tag& tag);

    std::string* out_;
};

}
