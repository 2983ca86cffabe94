// links: quarn_ice_protocol
// Decoding a packet of ICE order-book messages as the feed does: split by the
// three-byte header, pick the class by the type character, decode into one
// reused object per class, each given its own length. The packet is a
// realistic bundle: a start marker, order adds and changes, a delete, price
// level adds, changes and deletes, a trade and the end marker.
#include "ice/protocol/FieldCodec.h"
#include "ice/protocol/OrderBookMessages.h"
#include "ice/protocol/TradeMessages.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using namespace Quarn::ICE::iMpact::MarketData;

// Builds a packet by appending messages to one buffer. put() and byte() write into the message
// last started with message(), at offsets counted from its type character, so its fields begin at
// offset 3 and message() must come first.
class PacketWriter
{
public:
    // Starts a message of `size` bytes and returns its first byte.
    char* message(char type, std::size_t size)
    {
        start_ = bytes_.size();
        // The new bytes are zeroed, so a field that is not written reads as 0. Growing the buffer
        // may move it: a pointer returned by an earlier message() call is then invalid, while
        // start_, an index, stays good.
        bytes_.resize(start_ + size, '\0');
        bytes_[start_] = type;
        // The length field leaves out the three header bytes: a 61-byte message stores 58, and
        // decodePacket() adds the 3 back.
        Wire::store(&bytes_[start_ + 1], static_cast<std::uint16_t>(size - 3));
        return &bytes_[start_];
    }

    // T sets the width of the field, so callers name it: a bare literal such as 7001 would be
    // written as an int. The whole field must lie within the size given to message().
    template <typename T> PacketWriter& put(std::size_t offset, T value)
    {
        Wire::store(&bytes_[start_ + offset], value);
        return *this;
    }

    PacketWriter& byte(std::size_t offset, char value)
    {
        bytes_[start_ + offset] = value;
        return *this;
    }

    std::vector<char> bytes_;

private:
    std::size_t start_ = 0;
};

std::vector<char> orderBookPacket(std::int64_t& messageCount)
{
    PacketWriter w;
    const std::int64_t time = 1700000000123456789;
    w.message('T', 13);
    w.byte(3, 'S').put<std::int64_t>(4, 990001).byte(12, 'N');
    for (int i = 0; i < 4; ++i)
    {
        w.message('E', 61);
        w.put<std::int32_t>(3, 7001).put<std::int64_t>(7, 5000000 + i).put<std::int16_t>(15, 1);
        w.byte(17, i % 2 == 0 ? '1' : '2').put<std::int64_t>(18, 450025 + i).put<std::int32_t>(26, 10 + i);
        w.byte(30, 'N').byte(31, 'N').put<std::int64_t>(32, time).byte(40, 0).put<std::int32_t>(41, i);
        w.put<std::int64_t>(45, time).put<std::int64_t>(53, time);
    }
    w.message('F', 35);
    // Offset 7 repeats the id of the second 'E' message above, 5000000 + 1.
    w.put<std::int32_t>(3, 7001).put<std::int64_t>(7, 5000001).put<std::int64_t>(15, time);
    w.put<std::int32_t>(23, 5).put<std::int64_t>(27, time);
    for (int i = 0; i < 3; ++i)
    {
        // Gives 't', 's', 't'. Both types are written with one size and the same offsets, so the
        // lines below serve either; offset 9 takes 450000, 449975 and 449950.
        w.message(i == 1 ? 's' : 't', 37);
        w.put<std::int32_t>(3, 7002).byte(7, '1').byte(8, static_cast<char>(i + 1));
        w.put<std::int64_t>(9, 450000 - i * 25).put<std::int32_t>(17, 100).put<std::int16_t>(21, 4);
        w.put<std::int32_t>(23, 0).put<std::int16_t>(27, 0).put<std::int64_t>(29, time);
    }
    w.message('r', 17);
    w.put<std::int32_t>(3, 7002).byte(7, '2').byte(8, 5).put<std::int64_t>(9, time);
    w.message('G', 57);
    w.put<std::int32_t>(3, 7001).put<std::int64_t>(7, 880001).byte(15, 'N').put<std::int64_t>(16, 450025);
    w.put<std::int32_t>(24, 3).put<std::int64_t>(29, time).byte(37, ' ').byte(40, '1').byte(42, ' ');
    w.put<std::int32_t>(45, 9).put<std::int64_t>(49, time);
    w.message('T', 13);
    w.byte(3, 'E').put<std::int64_t>(4, 990001).byte(12, 'Y');
    // In order: 'E', 'F', 't' and 's' together, 'r', 'G', and the two 'T' markers, 12 in all. The
    // count is kept by hand and feeds the item rate, so it must change with the messages above.
    messageCount = 4 + 1 + 3 + 1 + 1 + 2;
    return w.bytes_;
}

struct Decoders
{
    AddModifyOrder addModifyOrder;
    DeleteOrder deleteOrder;
    AddPriceLevel addPriceLevel;
    ChangePriceLevel changePriceLevel;
    DeletePriceLevel deletePriceLevel;
    Trade trade;
    BundleMarker bundleMarker;
};

// Decodes every message of the packet; returns a sum over decoded fields so
// that nothing can be optimised away.
std::int64_t decodePacket(const std::vector<char>& packet, Decoders& d)
{
    std::int64_t sum = 0;
    std::size_t offset = 0;
    // Guarantees a whole header before it is read. An empty packet gives 0, and one or two
    // leftover bytes end the loop without an error.
    while (offset + 3 <= packet.size())
    {
        const char* data = packet.data() + offset;
        // At least 3 even when the stored length is 0, so the offset moves forward on every pass
        // and the loop ends.
        const std::size_t size = 3 + Wire::load<std::uint16_t>(data + 1);
        // The subtraction cannot wrap, because the loop condition keeps offset below the packet
        // size. Checking here keeps deserialize() from being given a size that reaches beyond the
        // buffer.
        if (size > packet.size() - offset)
            throw std::runtime_error("message runs past the packet");
        switch (data[0])
        {
        case 'E':
            d.addModifyOrder.deserialize(data, size);
            sum += d.addModifyOrder.price;
            break;
        case 'F':
            d.deleteOrder.deserialize(data, size);
            sum += d.deleteOrder.orderId;
            break;
        case 't':
            d.addPriceLevel.deserialize(data, size);
            sum += d.addPriceLevel.quantity;
            break;
        case 's':
            d.changePriceLevel.deserialize(data, size);
            sum += d.changePriceLevel.quantity;
            break;
        case 'r':
            d.deletePriceLevel.deserialize(data, size);
            sum += d.deletePriceLevel.priceLevelPosition;
            break;
        case 'G':
            d.trade.deserialize(data, size);
            sum += d.trade.quantity;
            break;
        case 'T':
            d.bundleMarker.deserialize(data, size);
            sum += d.bundleMarker.tradeTransactionId;
            break;
        // Other types add nothing to the sum and are stepped over by their length.
        default:
            break;
        }
        offset += size;
    }
    return sum;
}

void DecodeOrderBookPacket(benchmark::State& state)
{
    std::int64_t messages = 0;
    const std::vector<char> packet = orderBookPacket(messages);
    Decoders decoders;
    // This untimed pass gives the reference sum and uses each decoder once before timing starts.
    const std::int64_t expected = decodePacket(packet, decoders);
    std::int64_t sum = 0;
    for (auto _ : state)
    {
        sum = decodePacket(packet, decoders);
        benchmark::DoNotOptimize(sum);
    }
    if (sum != expected)
        state.SkipWithError("decoded values changed between runs");
    state.SetItemsProcessed(state.iterations() * messages);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(packet.size()));
}
BENCHMARK(DecodeOrderBookPacket);

// The text form of one order, as a debug log line would build it.
void AddModifyOrderText(benchmark::State& state)
{
    std::int64_t messages = 0;
    const std::vector<char> packet = orderBookPacket(messages);
    // The first 'E' message follows the 13-byte start marker and is 61 bytes long; both numbers
    // must match what orderBookPacket() writes.
    const AddModifyOrder order(packet.data() + 13, 61);
    std::size_t characters = 0;
    for (auto _ : state)
    {
        const std::string text = order.toString();
        characters += text.size();
        benchmark::DoNotOptimize(characters);
    }
    if (characters == 0)
        state.SkipWithError("empty text");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(AddModifyOrderText);

}
