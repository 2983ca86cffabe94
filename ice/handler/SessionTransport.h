// Where the product-definition session's bytes travel (internal): the TCP
// connection to a server, and the queue of bytes a log replay hands over.
//
// SessionTransport is the connection seen by the session: connect, send,
// receive exactly n bytes, close. TcpSessionTransport puts it on a TcpClient
// and can be interrupted from another thread: a blocked connect, send or
// receive then ends at once (the socket is shut down, a connect in progress
// gives up), so a stop need not wait for the session's time-outs. Tests and
// the fuzz target supply their own transports.
//
// ReplayQueue holds the byte strings of the recorded TCP lines: the log
// player's thread pushes, the session thread takes bytes across entries. One
// queue may serve the sessions of one replay in turn: what a session did not
// take stays for the next.
//
// Thread safety: a transport is used by the session thread; only
// interrupt() may be called from another thread. ReplayQueue may be pushed
// and woken from any thread while one thread reads.
#pragma once

#include "system/TcpClient.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

class SessionTransport
{
public:
    virtual ~SessionTransport();

    // Connects to ip:port from the local address (empty: any) within
    // timeoutMs. Throws on failure (the TcpClient texts).
    virtual void connect(const std::string& ip, int port, int timeoutMs, const std::string& localAddress) = 0;
    // Sends every byte: true when done, false on a time-out (timedOut set)
    // or when the connection is gone (timedOut clear). May throw on socket
    // failures.
    virtual bool send(const char* data, std::size_t size, int timeoutMs, bool& timedOut) = 0;
    // Receives exactly `size` bytes, each wait bounded by timeoutMs: true when
    // all came, false on a time-out (timedOut set) or a closed connection
    // (timedOut clear). May throw on socket failures.
    virtual bool receiveN(char* data, std::size_t size, int timeoutMs, bool& timedOut) = 0;
    // Closes the connection; nothing when closed. Never throws.
    virtual void close() noexcept = 0;
    // From any thread: makes the current and every later blocking call end
    // at once with a failure.
    virtual void interrupt() noexcept { }
};

class TcpSessionTransport : public SessionTransport
{
public:
    TcpSessionTransport();
    ~TcpSessionTransport() override;

    // Connects in attempts of 250 ms, doubling up to 2 s, within the
    // timeout, so that an interrupt is seen between them; a refused
    // connection fails at once.
    void connect(const std::string& ip, int port, int timeoutMs, const std::string& localAddress) override;
    bool send(const char* data, std::size_t size, int timeoutMs, bool& timedOut) override;
    bool receiveN(char* data, std::size_t size, int timeoutMs, bool& timedOut) override;
    void close() noexcept override;
    void interrupt() noexcept override;

private:
    Networking::TcpClient client_;
    // Guards the descriptor against a concurrent interrupt: the session
    // thread publishes it after a connect and withdraws it before the close.
    std::mutex mutex_;
    int descriptor_;
    // Written by interrupt() (any thread), read by the session thread.
    std::atomic<bool> interrupted_;
};

class ReplayQueue
{
public:
    // Appends one entry (empty ones are kept and skipped when read) and
    // wakes the reader.
    void push(const std::string& data);
    // Copies the next `size` bytes, across entries, into `data`. False when
    // no entry came within `timeout` of a wait, once wake() was called, or
    // when the queue is empty after end().
    bool read(char* data, std::size_t size, std::chrono::milliseconds timeout);
    // Makes the current and every later wait return false at once, until
    // resume().
    void wake();
    // Lets reads wait again after wake(): for the next reader, once the one
    // that was woken has ended.
    void resume();
    // No entry will come any more (the replayed input is used up): a read
    // that finds the queue empty returns false at once, now and later.
    void end();
    // Whether end() was called and every entry has been taken by the reader.
    bool exhausted();
    // Entries pushed so far.
    std::size_t pushed();
    // Entries the reader has taken so far (the one being read included).
    std::size_t taken();
    // The recorded messages cannot answer the replayed session (told to the
    // client already): the replay is to end without another session.
    void refuse();
    bool refused();

private:
    std::mutex mutex_;
    std::condition_variable signal_;
    std::deque<std::string> entries_;
    bool woken_ = false;
    bool ended_ = false;
    bool refused_ = false;
    std::size_t pushed_ = 0;
    // The entry being consumed and the read position in it: the reading
    // session thread only (readers follow each other, never overlap).
    std::string current_;
    std::size_t position_ = 0;
};

}
}
}
}
