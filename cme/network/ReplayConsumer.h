// ReplayConsumer: receives the packets a TCP replay delivers.
//
// Thread safety: called on the thread that runs the replay.
#pragma once

namespace Quarn::CME::Telq
{

class SharedPacket;

class ReplayConsumer
{
public:
    // One packet of the requested range, each sequence number once. The
    // packet is released after the call: a consumer that keeps it takes a
    // reference of its own.
    virtual void onReplay(SharedPacket& packet) = 0;

protected:
    ~ReplayConsumer() = default;
};

}
