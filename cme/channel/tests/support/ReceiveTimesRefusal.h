// A socket layer that refuses the kernel's receive times, as a
// kernel-bypass layer may: while refused, setsockopt(SOL_SOCKET,
// SO_TIMESTAMPNS) fails with ENOPROTOOPT in this process; every other
// option, and this one otherwise, goes to the system's setsockopt.
//
// Thread safety: the switch is atomic; joins read it as they come.
#pragma once

namespace Quarn::CME::Telq::Testing
{

// Refuses the receive times while alive.
class ReceiveTimesRefusal
{
public:
    ReceiveTimesRefusal() noexcept;
    ~ReceiveTimesRefusal();
    ReceiveTimesRefusal(const ReceiveTimesRefusal&) = delete;
    ReceiveTimesRefusal& operator=(const ReceiveTimesRefusal&) = delete;
};

}
