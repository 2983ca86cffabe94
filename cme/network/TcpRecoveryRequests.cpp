/*
 * Builds the request texts and renders them for logs. Each public builder hands appendRequest a
 * lambda that writes its own fields; appendRequest puts tags 35 and 34 before them and frames the
 * result. appendTraceText goes the other way and splits finished text at the separator. The
 * functions share no state beyond the caller's string.
 */
#include "cme/network/TcpRecoveryRequests.h"

#include "cme/protocol/IntegerText.h"
#include "cme/protocol/SerializationContexts.h"
#include "cme/protocol/StrRef.h"

#include <cstring>
#include <type_traits>

namespace Quarn::CME::Telq
{

namespace
{

constexpr char s_separator = '\x01';
// The '=' is part of the match, so a longer tag that starts with 554 is not taken for the
// password.
constexpr char s_passwordTag[] = "554=";

template <typename Value>
void appendField(std::string& out, const char* tag, const Value& value)
{
    out += tag;
    out += '=';
    if constexpr (std::is_integral_v<Value>)
        toStr(out, value);
    else
        out += value;
    out += s_separator;
}

// Frames the fields that follow tag 34 as one request of `type`.
template <typename Fields>
void appendRequest(std::string& out, const char* type, unsigned int sequenceNumber, Fields&& fields)
{
    // Tag 9 comes before the body yet states its size, so the body is built apart first.
    std::string body;
    appendField(body, "35", type);
    appendField(body, "34", sequenceNumber);
    fields(body);

    // `out` may already hold earlier requests; the checksum must cover only the bytes from here
    // on.
    const std::size_t start = out.size();
    appendField(out, "8", "FIXT.1.1");
    appendField(out, "9", static_cast<unsigned long>(body.size()));
    out += body;

    unsigned int sum = 0;
    for (std::size_t i = start; i < out.size(); ++i)
        sum += static_cast<unsigned char>(out[i]);
    sum %= 256;
    // A sum of 1234 leaves 210 and gives '2', '1', '0'; a remainder of 7 gives 007. The array has
    // no terminating zero, so its sizeof is exactly the seven bytes to append.
    const char checksum[] = {'1', '0', '=', static_cast<char>('0' + sum / 100), static_cast<char>('0' + sum / 10 % 10),
                             static_cast<char>('0' + sum % 10), s_separator};
    out.append(checksum, sizeof checksum);
}

}

void appendLogon(std::string& out, unsigned int sequenceNumber, const std::string& username,
                 const std::string& password)
{
    appendRequest(out, "A", sequenceNumber, [&](std::string& body) {
        appendField(body, "553", username);
        appendField(body, "554", password);
    });
}

void appendReplayRequest(std::string& out, unsigned int sequenceNumber, unsigned int channel, Timestamp requestTime,
                         unsigned int first, unsigned int last)
{
    appendRequest(out, "V", sequenceNumber, [&](std::string& body) {
        appendField(body, "1180", channel);
        appendField(body, "262", static_cast<unsigned long>(requestTime.ticks()));
        appendField(body, "1182", first);
        appendField(body, "1183", last);
    });
}

void appendLogout(std::string& out, unsigned int sequenceNumber)
{
    appendRequest(out, "5", sequenceNumber, [](std::string&) {});
}

void appendTraceText(std::string& out, const std::string& request)
{
    std::size_t field = 0;
    while (field < request.size())
    {
        std::size_t stop = request.find(s_separator, field);
        const bool terminated = stop != std::string::npos;
        if (!terminated)
            stop = request.size();
        const std::size_t tagLength = sizeof s_passwordTag - 1;
        // The length test is strict, so an empty password goes to the other branch and shows as a
        // bare 554=.
        if (stop - field > tagLength && request.compare(field, tagLength, s_passwordTag) == 0)
        {
            out += s_passwordTag;
            out += "******";
        }
        else
        {
            TextValues::appendValue(out, StrRef(request.data() + field, stop - field));
        }
        if (terminated)
            out += '|';
        field = stop + 1;
    }
}

}
