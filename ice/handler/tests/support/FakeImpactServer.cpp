/*
 * Plays scripted answers to TCP clients, one connection per script, on a background thread that
 * runs from constructor to destructor. The thread blocks only in poll, which watches a socket
 * together with the read end of a pipe, so that the destructor can end any wait for input.
 * Recorded requests and the count of ended connections are shared with the caller's thread under
 * one mutex, and one condition variable announces changes to either.
 */
#include "ice/handler/tests/support/FakeImpactServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{
namespace Testing
{

namespace
{

Quarn::Testing::Socket listeningSocket()
{
    Quarn::Testing::Socket socket(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    // Port 0 lets the kernel pick a free port, so servers running side by side do not collide.
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket.get() < 0 || ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(socket.get(), 4) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    return socket;
}

}

FakeImpactServer::FakeImpactServer(std::vector<ConnectionScript> connections)
    : listener_(listeningSocket())
    , scripts_(std::move(connections))
    , accepted_(0)
{
    // The pipe must exist before the thread starts, because serve() polls its read end at once.
    if (::pipe(wake_) != 0)
        throw std::runtime_error("pipe failed");
    thread_ = std::thread([this] { serve(); });
}

FakeImpactServer::~FakeImpactServer()
{
    const char byte = 0;
    // Nobody reads this byte, so the pipe stays readable and each later poll sees the stop too:
    // one that interrupts a request also ends the wait for the next client.
    if (::write(wake_[1], &byte, 1) != 1)
        ADD_FAILURE() << "cannot wake the fake server";
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::vector<std::string> FakeImpactServer::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

bool FakeImpactServer::waitRequests(std::size_t count) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return closed_.wait_for(lock, std::chrono::seconds(10), [&] { return requests_.size() >= count; });
}

bool FakeImpactServer::waitClosed(std::size_t count) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return closed_.wait_for(lock, std::chrono::seconds(10), [&] { return closedCount_ >= count; });
}

bool FakeImpactServer::readExactly(int descriptor, char* data, std::size_t size)
{
    while (size != 0)
    {
        pollfd entries[2] = {{descriptor, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        // The stop wins even when data is waiting.
        if (entries[1].revents != 0)
            return false;
        const ssize_t count = ::recv(descriptor, data, size, 0);
        if (count <= 0)
            return false;
        data += count;
        size -= static_cast<std::size_t>(count);
    }
    return true;
}

void FakeImpactServer::serve()
{
    for (const ConnectionScript& script : scripts_)
    {
        // A client or the stop, whichever comes first.
        pollfd entries[2] = {{listener_.get(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        while (::poll(entries, 2, -1) < 0)
        {
            if (errno != EINTR)
                return;
        }
        if (entries[1].revents != 0)
            return;
        Quarn::Testing::Socket connection(::accept(listener_.get(), nullptr, nullptr));
        if (connection.get() < 0)
            return;
        ++accepted_;
        for (std::size_t index = 0;; ++index)
        {
            std::string request(3, '\0');
            if (!readExactly(connection.get(), &request[0], 3))
                break;
            // The header is one byte followed by the body length, high byte first: 0x01 0x02 gives
            // 256 + 2 = 258. The casts to unsigned char keep bytes from 0x80 up from turning
            // negative.
            const std::size_t length = static_cast<std::size_t>(static_cast<unsigned char>(request[1])) << 8
                | static_cast<unsigned char>(request[2]);
            request.resize(3 + length);
            if (length != 0 && !readExactly(connection.get(), &request[3], length))
                break;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(request);
                closed_.notify_all();
            }
            // Past the script's end requests are still read and recorded, until the client closes
            // or the server stops.
            if (index >= script.size())
                continue;
            const Answer& answer = script[index];
            std::size_t sent = 0;
            while (sent < answer.bytes.size())
            {
                // send may take only part of the bytes, hence the loop; MSG_NOSIGNAL turns a
                // vanished client into an error return instead of a SIGPIPE that would kill the
                // process.
                const ssize_t count
                    = ::send(connection.get(), answer.bytes.data() + sent, answer.bytes.size() - sent, MSG_NOSIGNAL);
                if (count <= 0)
                    break;
                sent += static_cast<std::size_t>(count);
            }
            if (answer.close)
                break;
        }
        // Closed before it is counted, so whoever waitClosed() releases finds the socket already
        // shut.
        connection.close();
        std::lock_guard<std::mutex> lock(mutex_);
        ++closedCount_;
        closed_.notify_all();
    }
}

}
}
}
}
}
