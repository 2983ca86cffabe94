// Text of the messages: one readable line per message (toStr) and the FIX
// tag=value form (toFix), plus the readable text of the framing and value
// types.
//
// Both message texts come from the message's own field walk, so they show
// the same fields in the same order: the root fields, then each group with
// its entries; absent optional fields are left out.
//
//   toStr: ChannelReset4 [TransactTime(60)=20240102-00:00:00.000000000,
//          MatchEventIndicator(5799)=[EndOfEvent],Entries(268) [[MDUpdateAction(279)=0,
//          MDEntryType(269)=J,ApplID(1180)=310]]]
//   toFix: 8=FIXT.1.1|9=0|35=X|60=20240102-00:00:00.000000000|5799=128|268=1|279=0|269=J|1180=310|10=000|
//          (| standing for SOH, the byte 1; BodyLength and CheckSum are fixed placeholders)
//
// Readable values: integers and decimals in plain decimal, times as
// YYYYMMDD-HH:MM:SS.nnnnnnnnn (date fields at midnight), enumerations by name
// (a value outside the enumeration's list by the number of its wire byte),
// bit sets as the bracketed names of their set bits. FIX values: the same,
// except enumerations by wire value (number or character) and bit sets as
// their raw value in decimal. In both, text and character fields show bytes
// outside printable ASCII as \xHH, so a message text is always one line.
//
// Every function appends to `out` and never clears it. A message whose
// framing fails on the way (a repeating group that does not fit, entries
// shorter than their minimum) throws the framing error of BinaryGroup.h,
// leaving in `out` what was written before the failure; the message bytes
// are never changed. Nothing else fails apart from the string's allocation.
//
// Thread safety: reentrant; the views are immutable.
#pragma once

#include "cme/protocol/BinaryGroup.h"
#include "cme/protocol/BinaryMessage.h"
#include "cme/protocol/Decimal.h"
#include "cme/protocol/MaturityMonthYear.h"
#include "cme/protocol/MessageDispatch.h"
#include "cme/protocol/MessageLayout.h"
#include "foundation/Export.h"

#include <string>

namespace Quarn::CME::Telq
{

#define QUARN_CME_MESSAGE_TEXT(Message)                                                                            \
    QUARN_API void toStr(std::string& out, const Message& message);                                                \
    QUARN_API void toFix(std::string& out, const Message& message);

// For each of the 29 message classes: the readable text and the FIX text.
QUARN_CME_MESSAGES(QUARN_CME_MESSAGE_TEXT)

#undef QUARN_CME_MESSAGE_TEXT

// [blockLength=n,templateId=n,schemaId=n,version=n]
QUARN_API void toStr(std::string& out, const MessageHeader& header);
// [blockLength=n,numInGroup=n]
QUARN_API void toStr(std::string& out, const GroupSize& size);
QUARN_API void toStr(std::string& out, const GroupSize8Byte& size);
QUARN_API void toStr(std::string& out, const GroupSizeEncoding& size);

// [year=y,month=m,day=d,week=w]; the year always, each other part only when
// it is not 255.
QUARN_API void toStr(std::string& out, const MaturityMonthYear& maturity);
// The FIX MonthYear: the year with at least four digits, then the month with
// two when set, then the day with two when set, else w and the week when
// the week is set (20240315, 202403w2, 202412, 2024).
QUARN_API void toFix(std::string& out, const MaturityMonthYear& maturity);

// [mantissa=m,exponent=-9] and [mantissa=m,exponent=-4]
QUARN_API void toStr(std::string& out, const Price9& value);
QUARN_API void toStr(std::string& out, const DecimalQty& value);

// The name (nothing when null), then "(number)" when the number is not 0:
// TransactTime(60), mantissa.
QUARN_API void toStr(std::string& out, const Tag& tag);

}
