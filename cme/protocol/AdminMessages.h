// The administrative views the TCP replay session receives: AdminHeartbeat12
// (no fields), AdminLogin15 and AdminLogout16.
//
// The heartbeat has a class of its own so that it has text forms of its own;
// typify applies only the header checks to it. The table syntax is that of
// MessageLayout.h.
//
// Thread safety: immutable views; see BinaryMessage.h for their lifetime.
#pragma once

#include "cme/protocol/MessageLayout.h"

// Login root, 1 byte: |8 HeartBtInt i8 |
#define QUARN_CME_ADMIN_LOGIN_ROOT(F, G) F(heartBtInt, HeartBtInt, 108, 8, Sbe::Int8)

// Logout root, 180 bytes: |8 Text char[180] |188
#define QUARN_CME_ADMIN_LOGOUT_ROOT(F, G) F(text, Text, 58, 8, Sbe::Text<180>)

namespace Quarn::CME::Telq
{

QUARN_CME_MESSAGE_VIEW(AdminHeartbeat12, 12, "0", FirstGeneration, QUARN_CME_NO_FIELDS, QUARN_CME_NO_GROUPS)
QUARN_CME_MESSAGE_VIEW(AdminLogin15, 15, "A", FirstGeneration, QUARN_CME_ADMIN_LOGIN_ROOT, QUARN_CME_NO_GROUPS)
QUARN_CME_MESSAGE_VIEW(AdminLogout16, 16, "5", FirstGeneration, QUARN_CME_ADMIN_LOGOUT_ROOT, QUARN_CME_NO_GROUPS)

}
