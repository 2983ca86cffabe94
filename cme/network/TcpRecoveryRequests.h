// The FIX tag=value requests of the TCP replay service, and their trace text.
//
//   8=FIXT.1.1|9=<body length>|35=<type>|34=<sequence number>|<fields>|10=<checksum>|
//
// with | standing for the byte 0x01 that ends every field. The body length
// counts the bytes from the one after the 0x01 that ends tag 9 up to and
// including the 0x01 before tag 10; the checksum is the sum of every byte
// before tag 10, modulo 256, written as exactly three digits.
//
//   logon           35=A  553=<user name> 554=<password>
//   replay request  35=V  1180=<channel> 262=<request id> 1182=<first> 1183=<last>
//   logout          35=5
//
// Internal to the library. Thread safety: reentrant functions.
#pragma once

#include "cme/protocol/Timestamp.h"

#include <string>

namespace Quarn::CME::Telq
{

// Append one complete request to `out`; never clear it. The caller keeps
// the byte 0x01 out of the values (TcpRecoveryService refuses such
// credentials).
void appendLogon(std::string& out, unsigned int sequenceNumber, const std::string& username,
                 const std::string& password);
// requestTime is written as nanoseconds since 1970 and serves as request id;
// last is the last sequence number wanted (inclusive).
void appendReplayRequest(std::string& out, unsigned int sequenceNumber, unsigned int channel, Timestamp requestTime,
                         unsigned int first, unsigned int last);
void appendLogout(std::string& out, unsigned int sequenceNumber);

// Appends the request as it may appear in a log: each 0x01 as '|', the value
// of tag 554 (the password) as "******" unless it is empty, and any other
// byte outside printable ASCII as \xHH.
void appendTraceText(std::string& out, const std::string& request);

}
