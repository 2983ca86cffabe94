/*
 * Plays scripted TCP conversations to clients on the loopback interface and records the requests
 * they send. A test queues scripts first. One server thread then accepts a connection, copies the
 * next script, carries out its steps in order and closes the socket before accepting again. One
 * mutex guards the script queue, the counts and the recorded requests, which both threads use. A
 * pipe that becomes readable on destruction interrupts the thread's polls. The free functions at
 * the end build the packets that scripts send.
 */
#include "cme/network/tests/support/FakeReplayServer.h"

#include "cme/protocol/MessageDispatch.h"
#include "cme/protocol/tests/support/SbeEncoder.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace Quarn::CME::Telq::Testing
{

namespace
{

// Bounds each single wait for client bytes, not the whole script: every arrival starts a new wait.
constexpr int s_readLimitMs = 10000;

// The message reads errno, so the checked call must be the last system call made before this one.
void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("FakeReplayServer: ") + what + " failed: " + std::strerror(errno));
}

// The end of the first complete FIX request in `bytes` (one past the 0x01
// after the three checksum digits), or 0 when none is complete yet.
std::size_t requestEnd(const std::string& bytes)
{
    // Example: "35=A", 0x01, "10=123", 0x01 has the tag at index 5 and gives 5 + 7 = 12. The
    // checksum value itself is not verified.
    std::size_t at = 0;
    while ((at = bytes.find("10=", at)) != std::string::npos)
    {
        // The tag must open the buffer or follow a 0x01, otherwise the tail of a field such as
        // "110=" would pass for a checksum. The size test comes before the index that depends on
        // it.
        if ((at == 0 || bytes[at - 1] == '\x01') && at + 7 <= bytes.size() && bytes[at + 6] == '\x01')
            return at + 7;
        at += 3;
    }
    return 0;
}

// The list macro expands to one case per message, so sizes follow the message definitions. An id
// outside the list gets 0.
std::uint16_t minimumRootSize(std::uint16_t templateId)
{
    switch (templateId)
    {
#define QUARN_FAKE_REPLAY_ROOT_SIZE(Message)                                                                       \
    case Message::templateId_:                                                                                     \
        return static_cast<std::uint16_t>(Message::minimumRootSize_);
        QUARN_CME_MESSAGES(QUARN_FAKE_REPLAY_ROOT_SIZE)
#undef QUARN_FAKE_REPLAY_ROOT_SIZE
    default:
        return 0;
    }
}

}

// Like the other step methods, only appends to the script and returns it for chaining; nothing
// touches a socket until play() reaches the step.
FakeReplayServer::Script& FakeReplayServer::Script::expectRequest()
{
    steps_.push_back(Step {Kind::Expect, std::string(), 0});
    return *this;
}

FakeReplayServer::Script& FakeReplayServer::Script::send(std::string bytes)
{
    steps_.push_back(Step {Kind::Send, std::move(bytes), 0});
    return *this;
}

// The frame is built here, so an oversized packet throws in the test's thread and not in the
// server's.
FakeReplayServer::Script& FakeReplayServer::Script::sendFrame(const std::vector<char>& packet)
{
    return send(frame(packet));
}

// The pause falls between bytes: 4 bytes at 50 ms take three pauses, about 150 ms.
FakeReplayServer::Script& FakeReplayServer::Script::trickle(std::string bytes, int intervalMs)
{
    steps_.push_back(Step {Kind::Trickle, std::move(bytes), intervalMs});
    return *this;
}

FakeReplayServer::Script& FakeReplayServer::Script::stall()
{
    steps_.push_back(Step {Kind::Stall, std::string(), 0});
    return *this;
}

FakeReplayServer::FakeReplayServer()
{
    check(::pipe2(stopPipe_, O_CLOEXEC) == 0, "pipe");
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(listener_ >= 0, "socket");
    // The port stays zero, which makes bind() pick a free one; getsockname() below reads back
    // which.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    check(::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0, "bind");
    check(::listen(listener_, 8) == 0, "listen");
    socklen_t length = sizeof address;
    check(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0, "getsockname");
    port_ = ntohs(address.sin_port);
    // Started last, because serve() uses the listening socket and the pipe at once. Clients that
    // connect earlier wait in the listen backlog.
    thread_ = std::thread([this] { serve(); });
}

FakeReplayServer::~FakeReplayServer()
{
    // Nobody reads this byte, so the pipe stays readable and every later poll sees the stop too.
    // The join precedes the closes because the thread still uses these descriptors.
    const char stop = 's';
    [[maybe_unused]] const ssize_t written = ::write(stopPipe_[1], &stop, 1);
    thread_.join();
    ::close(listener_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

FakeReplayServer::Script& FakeReplayServer::connection()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Growing a deque at its end leaves references to its elements valid, so a test may keep one
    // script while adding another. The lock covers only this insertion, not the steps chained on
    // afterwards, hence the need to finish a script before its client connects.
    scripts_.emplace_back();
    return scripts_.back();
}

std::vector<std::string> FakeReplayServer::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

int FakeReplayServer::connections() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_;
}

// Counts from the server's start, so connections that ended before the call are included.
bool FakeReplayServer::waitForFinishedConnections(int count) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(s_readLimitMs), [&] { return finished_ >= count; });
}

std::string FakeReplayServer::frame(const std::vector<char>& packet)
{
    if (packet.size() > 0xFFFF)
        throw std::logic_error("FakeReplayServer: packet longer than a frame can say");
    std::string bytes;
    // Low byte first: 300 bytes is 0x012C and gives 0x2C, 0x01.
    bytes += static_cast<char>(packet.size() & 0xFF);
    bytes += static_cast<char>(packet.size() >> 8);
    bytes.append(packet.data(), packet.size());
    return bytes;
}

// True when `descriptor` became readable within the time; false on time-out
// or when the server is being stopped.
bool FakeReplayServer::waitReadable(int descriptor, int timeoutMs) const
{
    pollfd fds[2] = {{descriptor, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    int ready;
    do
        ready = ::poll(fds, 2, timeoutMs);
    while (ready < 0 && errno == EINTR);
    // A stop wins over waiting data. Any event on the descriptor counts, including hang-up, so the
    // caller's next call on it reports the close or error.
    return ready > 0 && fds[1].revents == 0 && fds[0].revents != 0;
}

void FakeReplayServer::serve()
{
    for (;;)
    {
        if (!waitReadable(listener_, -1))
            return;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        // Stays empty when the scripts have run out, so play() returns at once and the connection
        // is closed.
        Script script;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++accepted_;
            if (scriptsTaken_ < scripts_.size())
                script = scripts_[scriptsTaken_++];
        }
        play(connection, script);
        ::close(connection);
        {
            // Counted after the close, so a test that has waited for the count knows the server's
            // end is already shut.
            std::lock_guard<std::mutex> lock(mutex_);
            ++finished_;
        }
        changed_.notify_all();
    }
}

void FakeReplayServer::play(int connection, const Script& script)
{
    // Keeps bytes received beyond one request, so two requests arriving together satisfy two
    // Expect steps.
    std::string pending;
    for (const Script::Step& step : script.steps_)
    {
        switch (step.kind)
        {
        case Script::Kind::Expect:
            if (!readRequest(connection, pending))
                return;
            break;
        case Script::Kind::Send:
            if (!sendAll(connection, step.bytes.data(), step.bytes.size()))
                return;
            break;
        case Script::Kind::Trickle:
            for (std::size_t i = 0; i < step.bytes.size(); ++i)
            {
                // Pacing, not synchronisation: wake early only to stop.
                pollfd stop = {stopPipe_[0], POLLIN, 0};
                if (i != 0 && ::poll(&stop, 1, step.intervalMs) != 0)
                    return;
                if (!sendAll(connection, step.bytes.data() + i, 1))
                    return;
            }
            break;
        case Script::Kind::Stall:
            // Besides the client's close, an error, a stop or 10 s of silence ends the stall.
            for (;;)
            {
                if (!waitReadable(connection, s_readLimitMs))
                    return;
                char discard[256];
                if (::recv(connection, discard, sizeof discard, 0) <= 0)
                    return;
            }
        }
    }
}

bool FakeReplayServer::readRequest(int connection, std::string& pending)
{
    for (;;)
    {
        // Looks at the leftover bytes before reading: a request already received whole would
        // otherwise wait for data that may not come.
        if (const std::size_t end = requestEnd(pending))
        {
            {
                // Recorded before the script moves on, so a client that has seen the reply can
                // rely on requests() containing the request.
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(pending.substr(0, end));
            }
            changed_.notify_all();
            pending.erase(0, end);
            return true;
        }
        if (!waitReadable(connection, s_readLimitMs))
            return false;
        char buffer[512];
        const ssize_t received = ::recv(connection, buffer, sizeof buffer, 0);
        if (received <= 0)
            return false;
        pending.append(buffer, static_cast<std::size_t>(received));
    }
}

bool FakeReplayServer::sendAll(int connection, const char* data, std::size_t size)
{
    while (size != 0)
    {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return; SIGPIPE would by default end the test process.
        const ssize_t sent = ::send(connection, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

std::vector<char> replyPacket(std::uint32_t seqNumber, std::initializer_list<std::uint16_t> templateIds)
{
    SbeEncoder encoder(seqNumber, 1700000000000000000ull);
    // Messages are encoded in the order of the list, and a repeated id gives a repeated message.
    for (const std::uint16_t templateId : templateIds)
        encoder.message(templateId, minimumRootSize(templateId));
    return encoder.packet();
}

std::vector<char> logoutPacket(std::uint32_t seqNumber, const std::string& reason)
{
    SbeEncoder encoder(seqNumber, 1700000000000000000ull);
    encoder.message(AdminLogout16::templateId_, AdminLogout16::minimumRootSize_).setText(8, reason, 180);
    return encoder.packet();
}

std::vector<char> dataPacket(std::uint32_t seqNumber)
{
    return replyPacket(seqNumber, {ChannelReset4::templateId_});
}

}
