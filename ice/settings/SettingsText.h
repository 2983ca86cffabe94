// Append operators that write the handler's settings into a text builder
// (internal). The settings' toString and stream output are made with these,
// and the handler logs them.
//
// Passwords are never written: a set password appears as "******".
//
// Thread safety: reentrant; the builder belongs to the caller.
#pragma once

#include "ice/settings/HandlerSettings.h"
#include "ice/settings/TcpSettings.h"

#include "foundation/TextBuilder.h"

namespace Quarn
{
namespace Util
{

TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::TcpServerSettings& value);
TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::TcpSettings& value);
TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::SnapshotRecoveryOptions& value);
// The speed multiplier is widened to double and written as the builder
// writes a double; the input stream as its address, "0" when none is set.
TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::HandlerSettings& value);

}
}
