/*
 * Feeds sequences of fragment wrappers to the processor and checks after each one whether a
 * message is complete. Once it is, the payload must equal the original bytes. The processor keeps
 * the partial message between calls, so the order of the pieces decides the result.
 */
#include "ice/feeds/FragmentWrapperProcessor.h"
#include "ice/feeds/tests/support/FeedRig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// One wrapper: the size of the whole message, the place and length of this piece in it, and
// whether `process` must return true for it.
struct Piece
{
    std::int16_t total;
    std::int16_t offset;
    std::int16_t length;
    bool complete;
};

// A message of `size` bytes: 'G', its length, then bytes counting up.
std::string wholeMessage(std::size_t size)
{
    std::string bytes(size, '\0');
    bytes[0] = 'G';
    // The length leaves out the 3 header bytes and is stored high byte first: 2500 gives 2497,
    // written as 9 and 193.
    bytes[1] = static_cast<char>((size - 3) >> 8);
    bytes[2] = static_cast<char>(size - 3);
    for (std::size_t i = 3; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7);
    return bytes;
}

TEST(FragmentWrapperProcessor, Sequences)
{
    struct Case
    {
        const char* name;
        std::vector<Piece> pieces;
        // The size of the message rebuilt by the last piece; 0: none.
        std::size_t rebuilt;
    };
    // A piece must have the running total and start where the last one ended. Otherwise the
    // partial message is dropped: after 100/0, a piece with total 120 makes even the fitting
    // 100/50 fail.
    const Case cases[] = {
        {"three pieces in order", {{2500, 0, 1200, false}, {2500, 1200, 1200, false}, {2500, 2400, 100, true}}, 2500},
        {"one piece", {{40, 0, 40, true}}, 40},
        {"lost middle", {{2500, 0, 1200, false}, {2500, 2400, 100, false}}, 0},
        {"missing first after a message of another size",
            {{40, 0, 40, true}, {2500, 1200, 1200, false}, {2500, 2400, 100, false}}, 0},
        {"missing first after a message of the same total",
            {{2500, 0, 2500, true}, {2500, 1200, 1200, false}, {2500, 2400, 100, false}}, 0},
        {"offset 0 starts afresh", {{2500, 0, 1200, false}, {50, 0, 20, false}, {50, 20, 30, true}}, 50},
        {"a piece beyond its total", {{2500, 0, 2400, false}, {2500, 2400, 200, false}}, 0},
        {"negative total", {{-1, 0, 10, false}}, 0},
        {"negative offset", {{100, -5, 10, false}}, 0},
        {"another total in the middle", {{100, 0, 50, false}, {120, 50, 50, false}, {100, 50, 50, false}}, 0},
        {"a repeated piece", {{100, 0, 50, false}, {100, 0, 50, false}, {100, 50, 50, true}}, 100},
        {"an overlapping piece", {{100, 0, 50, false}, {100, 40, 60, false}}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FragmentWrapperProcessor processor(nullptr, nullptr);
        bool complete = false;
        std::string whole;
        for (const Piece& piece : c.pieces)
        {
            // Totals of 3 or less, the negative one included, still get the 3 bytes that
            // `wholeMessage` writes.
            whole = wholeMessage(piece.total > 3 ? static_cast<std::size_t>(piece.total) : 3);
            const std::int32_t begin = piece.offset < 0 ? 0 : piece.offset;
            // A piece past the end gets filler. For offset 2400 and length 200 in 2500 bytes,
            // `substr` would give 100 bytes, and the wrapper would not have the length the case
            // asks for.
            const std::string bytes = whole.size() >= static_cast<std::size_t>(begin + piece.length)
                ? whole.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(piece.length))
                : std::string(static_cast<std::size_t>(piece.length), 'x');
            const std::vector<char> wrapper = fragment(piece.total, piece.offset, bytes);
            complete = processor.process(wrapper.data(), wrapper.size());
            EXPECT_EQ(complete, piece.complete) << piece.offset;
        }
        if (c.rebuilt != 0)
        {
            ASSERT_TRUE(complete);
            // `whole` was built from the last piece's total, which is the total of the rebuilt
            // message.
            EXPECT_EQ(std::string(processor.payload(), processor.payloadSize()), whole.substr(0, c.rebuilt));
        }
    }
}

TEST(FragmentWrapperProcessor, ResetDropsThePartialMessage)
{
    FragmentWrapperProcessor processor(nullptr, nullptr);
    const std::string whole = wholeMessage(100);
    const std::vector<char> first = fragment(100, 0, whole.substr(0, 50));
    const std::vector<char> second = fragment(100, 50, whole.substr(50));
    EXPECT_FALSE(processor.process(first.data(), first.size()));
    processor.reset();
    // The second half fits the first, so without the reset it would have completed the message.
    EXPECT_FALSE(processor.process(second.data(), second.size()));
}

TEST(FragmentWrapperProcessor, ShortWrapperThrowsAndChangesNothing)
{
    FragmentWrapperProcessor processor(nullptr, nullptr);
    const std::string whole = wholeMessage(100);
    const std::vector<char> first = fragment(100, 0, whole.substr(0, 50));
    const std::vector<char> second = fragment(100, 50, whole.substr(50));
    EXPECT_FALSE(processor.process(first.data(), first.size()));
    // First cut inside the wrapper, then one byte short. Both must throw and keep the first half,
    // or the last call could not complete.
    EXPECT_THROW(processor.process(second.data(), 8), Error);
    EXPECT_THROW(processor.process(second.data(), second.size() - 1), Error);
    EXPECT_TRUE(processor.process(second.data(), second.size()));
}

}
}
}
}
}
}
